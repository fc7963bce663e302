/*
 * Feeds messages to SetPlaybackContextFromMsg and checks the global playback context and the
 * submaster table entry it fills from them. The recall and oneWord helpers build the messages; the
 * fixture clears the context and console table before each test and restores the submaster table
 * after it. Later steps in a test often rely on what earlier messages left behind, such as a
 * stored rate or a recall kind, so their order matters. The last test covers the calls that set
 * the context without a message.
 */
#include "console/PlaybackContext.h"

#include <gtest/gtest.h>

#include <memory>

#include "console/ConsoleEffect.h"
#include "console/ConsoleLibrary.h"
#include "console/ConsoleTable.h"
#include "console/SubmasterTable.h"

namespace {

// The cue model's recall: five host-order words.
std::unique_ptr<VMsgMax> recall(uint16_t submaster, uint16_t wordA, uint16_t wordB, uint16_t time,
                                uint16_t percent, uint8_t subcode = 0, uint16_t source = 0) {
  // The last argument is the destination, which these tests leave at 0; the source address is what
  // names the sending console.
  auto m = std::make_unique<VMsgMax>(kMsgSubmasterCueRecall, subcode, source, 0);
  const uint16_t words[5] = {submaster, wordA, wordB, time, percent};
  m->Append(words, sizeof words);
  return m;
}

std::unique_ptr<VMsgMax> oneWord(uint8_t id, uint16_t w, uint8_t subcode = 0, uint16_t source = 0) {
  auto m = std::make_unique<VMsgMax>(id, subcode, source, 0);
  m->Append(&w, 2);
  return m;
}

class PlaybackContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitConsoleLibrary();
    for (SubmasterState& s : gSubmasterTable) {
      s.ratePercent = 100;
      s.manualRate = 0;
      s.sourceConsole = 0;
      s.recalledFlag = 0;
      s.fadeState = 0;
    }
    // A fresh context also restarts the message counters, so the tests can expect exact counts.
    gPlaybackContext = PlaybackContext{};
    gConsoleTable = ConsoleTable{};
  }
  // Gives the table back its start values, numbers kept.
  void TearDown() override {
    for (SubmasterState& s : gSubmasterTable) {
      // InitConsoleEffect resets the entry, number included, so the number is saved and put back
      // around it.
      const uint32_t number = s.submasterNumber;
      InitConsoleEffect(s);
      s.submasterNumber = number;
      s.contextByte = 0;
    }
  }
};

}  // namespace

TEST_F(PlaybackContextTest, CueModelRecallAtFullRate) {
  gSubmasterTable[4].fadeState = kFadeIn;
  gSubmasterTable[4].contextByte = 9;
  // Held for the whole test because the context keeps the address of the message, not a copy, and
  // lastRecallMessage is compared with it below.
  std::unique_ptr<VMsgMax> recalled = recall(4, 100, 0, 0x4000, 100);
  const VMsgMax& m = *recalled;
  EXPECT_EQ(SetPlaybackContextFromMsg(m), 0);
  const PlaybackContext& c = gPlaybackContext;
  EXPECT_EQ(c.submaster, 4);
  EXPECT_EQ(c.submasterByte, 9);
  EXPECT_EQ(c.recallKind, kRecallSubmaster);
  // A rate of 1024 is full speed: 50 percent gives 512 and 25 percent gives 256.
  EXPECT_EQ(c.rate, 1024);
  EXPECT_EQ(c.timingMode, kTimingUnchanged);
  EXPECT_EQ(c.time, 0x4000);
  EXPECT_EQ(c.messageSerial, 1);
  EXPECT_EQ(c.lastRecallMessage, &m);
  const SubmasterState& s = gSubmasterTable[4];
  EXPECT_EQ(s.recallWordA, 100);
  EXPECT_EQ(s.recalledFlag, 1);
  EXPECT_EQ(s.fadeState, kFadeIdle);
  EXPECT_EQ(s.recallTime, 0x4000);
}

// Three recalls of the same submaster, each building on the one before. The messages are
// temporaries that die at the end of their statement, so lastRecallMessage must not be read here.
TEST_F(PlaybackContextTest, RecallRatesAndTimingModes) {
  SetPlaybackContextFromMsg(*recall(2, 1, 0, 0x8001, 50));
  EXPECT_EQ(gPlaybackContext.rate, 512);
  EXPECT_EQ(gPlaybackContext.timingMode, kTimingScaled);
  EXPECT_EQ(gSubmasterTable[2].ratePercent, 50);

  // No rate: the stored one, held for the fader.
  SetPlaybackContextFromMsg(*recall(2, 1, 0, 0x8001, 0));
  EXPECT_EQ(gPlaybackContext.rate, 512);
  EXPECT_EQ(gPlaybackContext.timingMode, kTimingManual);
  EXPECT_EQ(gSubmasterTable[2].manualRate, 1);
  EXPECT_EQ(gSubmasterTable[2].ratePercent, 50);

  // Subcode bit 0: at once, whatever the rate; bit 1: effects paused.
  SetPlaybackContextFromMsg(*recall(2, 1, 0, 0x8001, 50, 0x03));
  EXPECT_EQ(gPlaybackContext.timingMode, kTimingAtOnce);
  EXPECT_EQ(gPlaybackContext.effectsRun, 0);
}

// Submasters run from 1 to 32, so 0, 33 and 40 are refused with -1. The recalls carry 40 percent,
// which would show up as a changed ratePercent if an entry had been written.
TEST_F(PlaybackContextTest, OutOfRangeSubmasterIsRefusedAndTableUntouched) {
  EXPECT_EQ(SetPlaybackContextFromMsg(*recall(33, 100, 0, 0x8005, 40)), -1);
  EXPECT_EQ(SetPlaybackContextFromMsg(*recall(0, 100, 0, 0x8005, 40)), -1);
  EXPECT_EQ(SetPlaybackContextFromMsg(*oneWord(kCmdSubmasterDeselect, 40)), -1);
  EXPECT_EQ(SetPlaybackContextFromMsg(*oneWord(kCmdEffectTriggerStep, 0)), -1);
  for (const SubmasterState& s : gSubmasterTable) {
    EXPECT_EQ(s.ratePercent, 100);
    EXPECT_EQ(s.recalledFlag, 0);
  }
}

// Addresses 9001 to 9032 give consoles 1 to 32, the address less 9000; anything else, 9000 itself
// included, gives 0.
TEST_F(PlaybackContextTest, SourceConsoleOnlyForConsoleAddresses) {
  const std::pair<uint16_t, uint16_t> cases[] = {{9000, 0}, {9001, 1}, {9032, 32}, {9033, 0}, {8000, 0}};
  for (auto [source, console] : cases) {
    SetPlaybackContextFromMsg(*oneWord(kCmdManualCommand, 0, 0, source));
    EXPECT_EQ(gPlaybackContext.sourceConsole, console) << source;
  }
}

TEST_F(PlaybackContextTest, CuesDeselectManualAndTrigger) {
  // A cue recall plays at once while its console's mode byte is 0.
  SetPlaybackContextFromMsg(*oneWord(kCmdCue, 0, 3, 9002));
  EXPECT_EQ(gPlaybackContext.recallKind, kRecallSubmaster);
  EXPECT_EQ(gPlaybackContext.timingMode, kTimingAtOnce);
  // Index 2 is the sending console, taken from source address 9002.
  gConsoleTable.cueMode[2] = 1;
  SetPlaybackContextFromMsg(*oneWord(kCmdCue, 0, 3, 9002));
  EXPECT_EQ(gPlaybackContext.timingMode, kTimingUnchanged);
  // The subcode picks the kind: 3 was a submaster recall, 1 is a cue recall.
  SetPlaybackContextFromMsg(*oneWord(kCmdCue, 0, 1, 9002));
  EXPECT_EQ(gPlaybackContext.recallKind, kRecallCue);

  gSubmasterTable[6].ratePercent = 25;
  gSubmasterTable[6].manualRate = 1;
  SetPlaybackContextFromMsg(*oneWord(kCmdSubmasterDeselect, 6));
  EXPECT_EQ(gPlaybackContext.submaster, 6);
  EXPECT_EQ(gPlaybackContext.rate, 256);
  EXPECT_EQ(gPlaybackContext.timingMode, kTimingManual);
  EXPECT_EQ(gPlaybackContext.recallKind, kRecallCue);  // left as it was

  // A manual command belongs to no submaster, so the rate of 256 left by submaster 6 goes back to
  // full speed.
  SetPlaybackContextFromMsg(*oneWord(kCmdManualCommand, 0));
  EXPECT_EQ(gPlaybackContext.submaster, 0);
  EXPECT_EQ(gPlaybackContext.rate, 1024);
  EXPECT_EQ(gPlaybackContext.recallKind, kRecallNone);

  gSubmasterTable[7].recallTime = 0x8003;
  // A trigger carries no time of its own: the context takes the recallTime stored for submaster 7,
  // and the sending console is noted in the table entry.
  SetPlaybackContextFromMsg(*oneWord(kCmdEffectTriggerStep, 7, 0, 9003));
  EXPECT_EQ(gSubmasterTable[7].sourceConsole, 3);
  EXPECT_EQ(gPlaybackContext.submaster, 7);
  EXPECT_EQ(gPlaybackContext.time, 0x8003);
  // Three cues, one deselect, one manual command and one trigger.
  EXPECT_EQ(gPlaybackContext.messageCount, 6u);
}

TEST_F(PlaybackContextTest, SubmasterSelectionsAndRateRefresh) {
  gConsoleTextRing = ConsoleTextRing{};
  // With the link up, the refusal of submaster 40 is queued as text and can be read back; the
  // submaster in the context stays 0.
  gConsoleTextRing.linkWord = 1;
  SelectSubmasterContext(40);
  EXPECT_EQ(gPlaybackContext.submaster, 0);
  std::unique_ptr<VMsgMax> text = FlushConsoleText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(text->Payload()), "msg ID 0, invalid submaster id 40");
  gConsoleTextRing = ConsoleTextRing{};

  gSubmasterTable[3].ratePercent = 50;
  gSubmasterTable[3].sourceConsole = 2;
  // Sets the context as an effect trigger would, but with the source console taken from the table
  // entry, as there is no message to give one.
  SetSubmasterContext(3);
  EXPECT_EQ(gPlaybackContext.messageId, kCmdEffectTriggerStep);
  EXPECT_EQ(gPlaybackContext.sourceConsole, 2);
  EXPECT_EQ(gPlaybackContext.rate, 512);
  EXPECT_EQ(gPlaybackContext.timingMode, kTimingScaled);

  uint16_t level = 0;
  // Neither start value is a result expected below, so both checks prove that the call wrote them.
  uint8_t mode = 9;
  RefreshSubmasterRate(3, &level, &mode);
  EXPECT_EQ(level, 100);
  EXPECT_EQ(mode, kTimingScaled);
  // Despite its name this holds the entry's ratePercent, 50, not the level of 100 handed back
  // above.
  EXPECT_EQ(gPlaybackContext.lastSubmasterLevel, 50);
  // A frozen submaster gets manual timing, although its rate is still 50 percent.
  gSubmasterTable[3].frozen = 1;
  RefreshSubmasterRate(3, &level, &mode);
  EXPECT_EQ(gPlaybackContext.timingMode, kTimingManual);
  // SetUp does not clear this field, so the test puts it back itself.
  gSubmasterTable[3].frozen = 0;

  EXPECT_EQ(ResetPlaybackContext(), 1);
  EXPECT_EQ(gPlaybackContext.rate, 1024);
  EXPECT_EQ(gPlaybackContext.time, 0x4000);
}
