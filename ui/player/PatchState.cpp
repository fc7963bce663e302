#include "ui/player/PatchState.h"

#include <algorithm>
#include <atomic>

#include "core/Prefs.h"
#include "core/UserDefaults.h"

namespace zelo {
namespace {
std::atomic<int> gUniverse{0}, gProfile{0}, gMasterCount{0}, gProtocol{0};

int ClampUniverse(int u) {
  return gProtocol.load() == 1 ? std::clamp(u, 1, 63999) : std::clamp(u, 0, 32767);
}
}  // namespace

void InitPatchPrefs() {
  gProtocol.store(GetIntPref("DMX_Protocol") == 1 ? 1 : 0);
  gUniverse.store(ClampUniverse(GetIntPref("DMX_Univ")));
  gProfile.store(GetIntPref("DMX_Profile"));
  gMasterCount.store(GetIntPref("DMX_MasterCount"));
}

void WakePatchController(const UserDefaults& machine) {
  constexpr int kDefaultProtocol = 1;  // sACN
  const int64_t stored =
      machine.contains("DMX_Protocol") ? machine.intValue("DMX_Protocol") : kDefaultProtocol;
  const int protocol = stored == 1 ? 1 : 0;
  SetDmxProtocol(protocol);
  SetIntPref("DMX_Protocol", protocol);
  if (machine.contains("DMX_Univ"))
    gUniverse.store(static_cast<int>(std::clamp<int64_t>(machine.intValue("DMX_Univ"), 0, 63999)));
  else
    gUniverse.store(GetIntPref("DMX_Univ"));
  SetDmxUniverse(gUniverse.load());
  SetIntPref("DMX_Univ", gUniverse.load());
}

int GetDmxUniverse() {
  return gUniverse.load();
}
int GetDmxProfile() {
  return gProfile.load();
}
int GetDmxMasterCount() {
  return gMasterCount.load();
}

void SetDmxUniverse(int universe) {
  gUniverse.store(ClampUniverse(universe));
}
void SetDmxProtocol(int protocol) {
  gProtocol.store(protocol == 1 ? 1 : 0);
  gUniverse.store(ClampUniverse(gUniverse.load()));
}
void SetDmxMasterCount(int count) {
  gMasterCount.store(count);
}
void SetDmxProfile(int profile) {
  gProfile.store(profile);
}

}  // namespace zelo
