#include "control/ZeloObject.h"

namespace zelo {

int ZeloObject::profileCompatibility(int profile) {
  if (profile < 0 || profile > kMaxProfileType) return 0;
  if (profile >= 5 && profile <= 9) return 1;
  if (profile == 10 || profile == 11) return 2;
  if (profile == 12 || profile == 13) return 3;
  if (profile == 14 || profile == 15) return 4;
  if (profile >= 16 && profile <= 21) return profile - 11;  // 16 is class 5 ... 21 class 10
  return 0;
}

int ZeloObject::profileIsCompatible(int profile1, int profile2) {
  const int c = profileCompatibility(profile1);
  return c != 0 && c == profileCompatibility(profile2) ? c : 0;
}

}  // namespace zelo
