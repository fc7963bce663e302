#pragma once
// A preference store, one output master and the DMX input store for the
// master and output tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/AppCommandRing.h"
#include "app/PrefStore.h"
#include "app/RenderDebugState.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/HostTime.h"
#include "core/Prefs.h"
#include "render/scene/MasterControl.h"

namespace mastertest {

// Prefs registered, one output master allowed by the profile, master "1".
class MasterFixture {
 public:
  MasterFixture() {
    SetPrefsProvider(&prefs);
    SetIntPref("DMX_MasterCount", 1);
    zelo::AllocateDmxControlRecords();
    ZeloMasterControl::removeAllMasterControls();
    master = ZeloMasterControl::ZeloAddMasterControl("1");
    zelo::GetAppCommandRing().clear();
    zelo::ClearKeyboardTestModes();
    zelo::ClearKeyDebugValue();
  }
  ~MasterFixture() {
    ZeloMasterControl::removeAllMasterControls();
    zelo::ClearKeyboardTestModes();
    SetPrefsProvider(nullptr);
  }
  zelo::PrefStore prefs;
  ZeloMasterControl* master = nullptr;
};

// Every queued command word, in order.
inline std::vector<int32_t> drainCommands() {
  std::vector<int32_t> out;
  while (auto w = zelo::GetAppCommandRing().pop()) out.push_back(*w);
  return out;
}

// Stores one Art-Net frame for universe 0 (the base universe) received now.
inline void receiveDmxNow() {
  std::vector<uint8_t> p(18 + 512, 0);
  std::memcpy(p.data(), "Art-Net", 8);
  p[9] = 0x50;
  p[11] = 14;
  p[16] = 0x02;  // 512 channels
  ASSERT_TRUE(zelo::StoreDmxDatagram(p.data(), p.size(), 0x0100007F, HostTimeNs()));
}

// A master block at its defaults.
struct Block {
  uint8_t b[kMasterBlockBytes] = {};
  Block() {
    b[0] = 255;
    for (size_t at : {1, 3, 5, 7, 9}) set16(at, 32767);
    for (size_t at = 24; at <= 37; at += 2) set16(at, 32767);
    set16(37, 32767);
    for (size_t at : {39, 41, 43, 45, 47, 49}) set16(at, 32767);
    for (size_t at = 57; at < 77; at += 2) set16(at, 32767);
  }
  void set16(size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
  }
};

}  // namespace mastertest
