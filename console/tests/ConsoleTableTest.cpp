/*
 * Checks how registrations, ageing ticks, slot claims and console texts change the global console
 * tables. A registration goes into UpdateConsoleRegistration, which answers whether it was
 * accepted and may change the primary console, move submasters or log a text; AgeConsoleCounters
 * stands for passing time. Texts enter a ring through ConsoleText while linkWord is set, and leave
 * it as messages through FlushConsoleText. The fixture resets these globals around each test, so
 * the tests do not depend on their order.
 */
#include "console/ConsoleTable.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstring>
#include <string>

#include "console/SubmasterTable.h"
#include "console/tests/ConsoleLogRecorder.h"

namespace {

// A registration message; a machine id makes the payload the 40-byte form.
std::unique_ptr<VMsgMax> registration(uint8_t state, uint32_t machine) {
  auto m = std::make_unique<VMsgMax>(kMsgConsoleRegistration, state, 0, kAddressSystem);
  if (machine) {
    uint8_t payload[40] = {};
    // The machine id lies at offset 4 in host byte order. A machine of 0 leaves the message
    // without any payload.
    std::memcpy(payload + 4, &machine, 4);
    m->Append(payload, sizeof payload);
  }
  return m;
}

class ConsoleTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gConsoleTable = ConsoleTable{};
    gConsoleTextRing = ConsoleTextRing{};
    for (SubmasterState& s : gSubmasterTable) s.sourceConsole = 0;
  }
  // Resets again so that no table state reaches tests outside this fixture. Of each submaster only
  // sourceConsole is put back, so a test that changes more of it must restore that itself.
  void TearDown() override { SetUp(); }
  ConsoleLogRecorder log;
};

}  // namespace

TEST_F(ConsoleTableTest, FirstPrimaryThenConflictHeldBackForTenAgeingTicks) {
  EXPECT_TRUE(UpdateConsoleRegistration(1, *registration(kRegistrationPrimary, 111)));
  EXPECT_EQ(gConsoleTable.primaryConsole, 1);
  EXPECT_EQ(log.count("changing"), 0);

  const char* kConflict = "QUARTemporarily ignoring conflicting console 3 (machine 333)";
  EXPECT_FALSE(UpdateConsoleRegistration(3, *registration(kRegistrationPrimary, 333)));
  EXPECT_EQ(log.count(kConflict), 1);
  EXPECT_EQ(log.entries().back().first, 0xE4);
  EXPECT_EQ(gConsoleTable.registrationState[3], 0);  // ignored

  // Nine ticks are one short of the hold-back. Console 1 registers again before console 3 tries,
  // because four silent ticks are already enough to lose the primary role, as the next test shows.
  for (int tick = 0; tick < 9; ++tick) AgeConsoleCounters();
  UpdateConsoleRegistration(1, *registration(kRegistrationPrimary, 111));  // console 1 still heard
  EXPECT_FALSE(UpdateConsoleRegistration(3, *registration(kRegistrationPrimary, 333)));
  EXPECT_EQ(log.count(kConflict), 1);

  AgeConsoleCounters();  // the tenth
  UpdateConsoleRegistration(1, *registration(kRegistrationPrimary, 111));
  EXPECT_FALSE(UpdateConsoleRegistration(3, *registration(kRegistrationPrimary, 333)));
  EXPECT_EQ(log.count(kConflict), 2);
  EXPECT_EQ(gConsoleTable.primaryConsole, 1);
}

TEST_F(ConsoleTableTest, SilentPrimaryIsReplacedWithConsoleText) {
  gConsoleTextRing.linkWord = 1;
  UpdateConsoleRegistration(1, *registration(kRegistrationPrimary, 111));
  for (int tick = 0; tick < 4; ++tick) AgeConsoleCounters();
  EXPECT_TRUE(UpdateConsoleRegistration(3, *registration(kRegistrationPrimary, 333)));
  EXPECT_EQ(gConsoleTable.primaryConsole, 3);
  EXPECT_EQ(gConsoleTable.primaryMachineId, 333u);
  std::unique_ptr<VMsgMax> text = FlushConsoleText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(text->Payload()), "Primary console changing from 1 to 3");
}

TEST_F(ConsoleTableTest, TakeoverByAnotherConsoleReportsTheChange) {
  UpdateConsoleRegistration(1, *registration(kRegistrationPrimary, 111));
  // A takeover succeeds while console 1 is still fresh, where a plain kRegistrationPrimary from
  // another console would be held off as a conflict.
  EXPECT_TRUE(UpdateConsoleRegistration(2, *registration(kRegistrationPrimaryTakeover, 222)));
  EXPECT_EQ(log.count("Primary console changing from 1 to 2"), 1);
  EXPECT_EQ(gConsoleTable.primaryConsole, 2);
  EXPECT_EQ(gConsoleTable.primaryMachineId, 222u);
}

TEST_F(ConsoleTableTest, OutOfRangeConsolesAndLongPayloadsAreIgnored) {
  EXPECT_FALSE(UpdateConsoleRegistration(0, *registration(kRegistrationPrimary, 1)));
  EXPECT_FALSE(UpdateConsoleRegistration(33, *registration(kRegistrationPrimary, 1)));
  VMsgMax longOne(kMsgConsoleRegistration, kRegistrationPrimary, 0, 0);
  uint8_t payload[896] = {};
  longOne.Append(payload, sizeof payload);
  EXPECT_FALSE(UpdateConsoleRegistration(4, longOne));
  EXPECT_EQ(gConsoleTable.primaryConsole, 0);
}

TEST_F(ConsoleTableTest, MachineUnderANewNumberTakesItsSubmastersAlong) {
  UpdateConsoleRegistration(2, *registration(7, 42));  // machine 42 as console 2
  gSubmasterTable[5].sourceConsole = 2;
  // Gives console 4 a known machine first, so that the next call is a change from 99 to 42 and not
  // a first registration. That change clears machine 42 at console 2 and hands submaster 5 over.
  UpdateConsoleRegistration(4, *registration(7, 99));  // console 4 briefly another machine
  UpdateConsoleRegistration(4, *registration(7, 42));
  EXPECT_EQ(gConsoleTable.machineId[2], 0u);
  EXPECT_EQ(gConsoleTable.machineId[4], 42u);
  EXPECT_EQ(gSubmasterTable[5].sourceConsole, 4);
}

TEST_F(ConsoleTableTest, SlotsModesAndReset) {
  EXPECT_EQ(AssignConsoleSlot(3, 1), 0);
  // The answer is the console that lost its last slot, or 0 if none did; here slot 1 passes from
  // console 3 to 4.
  EXPECT_EQ(AssignConsoleSlot(4, 1), 3);  // console 3 lost its last slot
  EXPECT_EQ(gConsoleTable.consoleInUse[3], 0);
  EXPECT_EQ(gConsoleTable.consoleInUse[4], 1);
  EXPECT_EQ(AssignConsoleSlot(40, 1), 0);

  VMsgSimple mode(kCmdCue, 7, 0);
  // Source 9005 stands for console 5; 9033 further down would be console 33, which is out of
  // range.
  mode.SetSource(9005);
  StoreConsoleMode(mode);
  EXPECT_EQ(gConsoleTable.cueMode[5], 7);
  EXPECT_EQ(gConsoleTable.consoleFlags[5], 2);
  mode.SetSource(9033);
  StoreConsoleMode(mode);  // ignored
  ClearConsoleFlags();
  EXPECT_EQ(gConsoleTable.consoleFlags[1], 0);

  ResetConsoleTables();
  EXPECT_EQ(gConsoleTable.consoleInUse[0], 1);
  // A reset does not zero everything: levels, masters and channel words get all bits set, while
  // the cue modes are cleared.
  EXPECT_EQ(gConsoleTable.faderLevel[7][9], 255);
  EXPECT_EQ(gConsoleTable.consoleMaster[32], 255);
  EXPECT_EQ(gConsoleTable.silence[1], 255);
  EXPECT_EQ(gConsoleTable.consoleChannels[2][62], 0xFFFFFFFFu);
  EXPECT_EQ(gConsoleTable.cueMode[5], 0);
}

TEST_F(ConsoleTableTest, ConsoleTextIsDroppedWithoutALink) {
  ConsoleText("out of memory", 2);
  EXPECT_EQ(FlushConsoleText(), nullptr);
  EXPECT_EQ(gConsoleTextRing.writeIndex, 0);
}

TEST_F(ConsoleTableTest, RingHoldsFourTextsInOrder) {
  gConsoleTextRing.linkWord = 1;
  for (int i = 1; i <= 6; ++i) ConsoleTextf(i % 3, "text %d", i);
  // Text 6 is found here but is not among the four texts flushed below, so a true answer from
  // IsQueuedText is no promise that the text will be sent.
  EXPECT_TRUE(IsQueuedText("text 6"));  // in the slot at writeIndex, to be overwritten
  for (int i = 1; i <= 4; ++i) {
    std::unique_ptr<VMsgMax> m = FlushConsoleText();
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(m->Id(), kMsgLog);
    EXPECT_EQ(m->Destination(), kAddressAllConsoles);
    EXPECT_EQ(m->Subcode(), i % 3);
    const std::string want = "text " + std::to_string(i);
    EXPECT_EQ(m->Length(), want.size());
    // Compares one byte more than Length reports, because the terminating zero is in the payload
    // but is not counted.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->Payload()), want.size() + 1),
              std::string(want.c_str(), want.size() + 1));
  }
  EXPECT_EQ(FlushConsoleText(), nullptr);
}

TEST_F(ConsoleTableTest, LongTextIsCutTo79AndPercentIsData) {
  gConsoleTextRing.linkWord = 1;
  ConsoleText(std::string(100, 'a').c_str(), 0);
  ConsoleText("50% %s %n", 0);
  std::unique_ptr<VMsgMax> m = FlushConsoleText();
  EXPECT_EQ(m->Length(), 79);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(m->Payload())), 79u);
  m = FlushConsoleText();
  EXPECT_STREQ(reinterpret_cast<const char*>(m->Payload()), "50% %s %n");
}
