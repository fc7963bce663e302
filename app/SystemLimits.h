#pragma once
// The largest numbers of layers and of output masters a server can be
// patched with; the Patch tab's count menus list 1 to these. The profiles
// themselves allow fewer (their layer limit, one output master here).
namespace zelo {

inline constexpr int kSystemMaxLayers = 6;
inline constexpr int kSystemMaxOutputMasters = 8;

inline int SystemMaxLayers() { return kSystemMaxLayers; }
inline int SystemMaxOutputMasters() { return kSystemMaxOutputMasters; }

}  // namespace zelo
