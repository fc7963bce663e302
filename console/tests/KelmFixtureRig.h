#pragma once
// A fixture cell in miniature for the fixture tests: a generic profile
// table filled entry by entry, a build record and a 512-slot frame.
#include <memory>

#include "console/KelmFixture.h"
#include "console/tests/KelmRig.h"

namespace kelmtest {

inline ProfileParamEntry TableEntry(uint8_t id, int8_t offset, uint16_t max = 255, uint16_t home = 0,
                                    uint8_t flags = 0, int8_t fine = -1) {
  ProfileParamEntry e;
  e.mParamID = id;
  e.mDmxChannelOffset = offset;
  e.mEncoderMaxVal = max;
  e.mHomeVal = home;
  e.mParamFlags = flags;
  e.mExtraDMXAddressOffset = fine;
  e.mEncoderSensitivity = 1;
  return e;
}

struct Cell {
  Frame frame;
  kelm::GenericProfileTable table;
  kelm::FixtureBuildInfo info;

  Cell() {
    table.profileNumber = 42;
    table.channelCount = 8;
  }
  void Add(const ProfileParamEntry& e) { table.entries[table.entryCount++] = e; }
  // Intensity at 0, 16-bit pan at 1/2, 16-bit tilt at 3/4, Blue at 5.
  void AddMover() {
    Add(TableEntry(1, 0, 255, 200));
    Add(TableEntry(2, 1, 65535, 0x1234, kParamFlag16Bit, 2));
    Add(TableEntry(3, 3, 65535, 0x5678, kParamFlag16Bit, 4));
    Add(TableEntry(5, 5, 255, 77));
  }
  // Built the way the cells build: a zeroed record with number, table,
  // address and the frame twice.
  std::unique_ptr<kelm::DmxFixture> Build(uint16_t dmxBase = 10) {
    info.fixtureNumber = 3;
    info.profile = &table;
    info.dmxBase = dmxBase;
    info.dmxFrame = info.intensityFrame = &frame.frame;
    return std::unique_ptr<kelm::DmxFixture>(new kelm::DmxFixture(info, info.fixtureNumber));
  }
};

inline std::unique_ptr<VMsgMax> Instruction(uint8_t code,
                                            std::initializer_list<std::pair<int, uint16_t>> words) {
  auto m = std::make_unique<VMsgMax>(kCmdManualCommand, code, 0, 0);
  m->SetLength(40);
  for (const auto& [offset, value] : words) m->PutWord(offset, value);
  return m;
}

}  // namespace kelmtest
