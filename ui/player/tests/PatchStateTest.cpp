// The patch controller's start-up: the machine's control protocol and
// universe become the preferences the DMX input is configured from.
#include "ui/player/PatchState.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "testkit/TempDir.h"

namespace {

using zelo::Value;

struct Case {
  const char* what;
  // Protocol 0 is Art-Net and 1 is sACN. Their lowest universes differ, so a seed of 0 stays 0
  // under Art-Net but becomes 1 under sACN.
  std::optional<int> protocol, universe;  // the machine's values, none = unset
  int seededUniverse;                      // the start-up's seed of "DMX_Univ"
  int wantProtocol, wantUniverse;
};

TEST(PatchState, WakeAppliesTheMachinesProtocolAndUniverse) {
  const Case cases[] = {
      {"nothing set: sACN, universe 1", std::nullopt, std::nullopt, 0, 1, 1},
      {"Art-Net kept with universe 0", 0, std::nullopt, 0, 0, 0},
      {"an unknown protocol is Art-Net", 5, std::nullopt, 0, 0, 0},
      {"the machine's universe", 1, 7, 0, 1, 7},
      {"Art-Net clamps to 32767", 0, 40000, 0, 0, 32767},
      {"sACN clamps up to 1", 1, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    testkit::TempHome home;
    zelo::UserDefaults machine(home.config() / "machine.plist");
    // Tests whether a value is present, not whether it is nonzero, so a protocol or universe of 0
    // is still written as a real setting.
    if (c.protocol) machine.set("DMX_Protocol", Value(*c.protocol));
    if (c.universe) machine.set("DMX_Univ", Value(*c.universe));
    zelo::PrefStore prefs;
    SetPrefsProvider(&prefs);
    // Seeded before the wake, which must replace it when the machine has its own universe: 7 wins
    // over 0.
    SetIntPref("DMX_Univ", c.seededUniverse);
    zelo::InitPatchPrefs();
    zelo::WakePatchController(machine);
    EXPECT_EQ(GetIntPref("DMX_Protocol"), c.wantProtocol) << c.what;
    EXPECT_EQ(GetIntPref("DMX_Univ"), c.wantUniverse) << c.what;
    EXPECT_EQ(zelo::GetDmxUniverse(), c.wantUniverse) << c.what;
    // The provider is a raw pointer to this iteration's local store, so it is detached before that
    // store is destroyed.
    SetPrefsProvider(nullptr);
  }
}

}  // namespace
