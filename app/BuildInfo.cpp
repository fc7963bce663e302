// The build texts, from the configure step (CMakeLists.txt).
#include "app/AppServices.h"

#ifndef ZELO_REVISION
#define ZELO_REVISION ""
#endif
#ifndef ZELO_BUILD_DATE
#define ZELO_BUILD_DATE ""
#endif
#ifndef ZELO_BUILD_USER
#define ZELO_BUILD_USER ""
#endif

namespace zelo {

namespace {
constexpr size_t kBuildTextBytes = 255;
// Cuts at 255 bytes, not characters, so a multi-byte character that straddles the limit is split;
// shorter text comes back whole.
std::string buildText(const char* text) {
  return std::string(text).substr(0, kBuildTextBytes);
}
}  // namespace

const std::string& BuildRevisionString() {
  // Built on the first call and kept until the process ends, so callers may hold the reference.
  static const std::string v = buildText(ZELO_REVISION);
  return v;
}
const std::string& BuildDateString() {
  static const std::string v = buildText(ZELO_BUILD_DATE);
  return v;
}
const std::string& BuildUserString() {
  static const std::string v = buildText(ZELO_BUILD_USER);
  return v;
}

}  // namespace zelo
