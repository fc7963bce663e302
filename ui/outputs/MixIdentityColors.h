#pragma once
// Mix colour identities: the small number, unique across all mixes, that
// picks a mix's colour on the map, in its row and its label texture slot.
// Identities 1 to 9 have fixed colours; later ones are derived from those by
// shifting hue, saturation and brightness, generation by generation.
//
// The colour table is one process-wide, growing list (at most 256 entries),
// built at first use; one mutex guards it, so any thread may ask.
#include <QColor>
#include <cstdint>
#include <vector>

namespace zelo {

class MixRectangles;

inline constexpr int32_t kFirstColorIdentity = 1;
inline constexpr int32_t kLastFreeColorIdentity = 254;  // the last one handed out uniquely
inline constexpr int32_t kSharedColorIdentity = 255;    // given to every mix once 1..254 are taken
inline constexpr int32_t kLastColorIdentity = 255;

// The identities after assignment, in the order given: an identity below 1,
// or one already taken earlier in the list, becomes the least number from 1
// to 254 not taken (then taken), or 255 when all are.
std::vector<int32_t> AssignUniqueColorIds(const std::vector<int32_t>& identities);

// Gives every mix of the model a unique identity (the registry's order).
void UpdateUniqueUiColorIds(MixRectangles& model);

// The colour of an identity; one outside 1..255 gets identity 1's colour.
QColor MixIdentityColor(int32_t identity);

}  // namespace zelo
