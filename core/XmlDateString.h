#pragma once
// Dates as profile and configuration files write them: an XML date and
// time ("2010-05-04T12:34:56+01:00", optionally with a fraction of a
// second, which is dropped) or the plain form "2010-05-04 12:34:56 +0100".
#include <optional>
#include <string_view>

#include "core/Value.h"

namespace zelo {

// The instant the text names, to the second; nothing when it is neither form
// or names no real date and time.
std::optional<Date> DateWithXMLDateString(std::string_view text);

}  // namespace zelo
