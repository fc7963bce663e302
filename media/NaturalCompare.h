#pragma once
// The order names are shown and chosen in: case-insensitive, with runs of
// digits compared by their value ("clip_v10" after "clip_v9").
#include <string_view>

namespace zelo {

// -1, 0 or 1.
int NaturalCompare(std::string_view a, std::string_view b);

}  // namespace zelo
