// The clip player's layer block: its initial contents, the render side's
// tick entry, the channel-block mapping, the frame time of the tick, and the
// synchronized commands that reach it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "app/ZeloPlayerController.h"
#include "core/tests/LogTestSupport.h"
#include "show/ScenesPlaythread.h"

using zelo::LayerControlBlock;
using zelo::ZeloPlayerController;

namespace {

// A wall clock the test moves.
struct StepClock {
  uint64_t us = 1'000'000'000;
  uint64_t ns = 5'000'000'000;
  // Both closures read this object through its address, so the clock must stay alive and in place
  // while a controller can still call them.
  zelo::PlayerClocks clocks() {
    return {[this] { return us; }, [this] { return ns; }};
  }
};

class PlayerRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The play thread object is shared by the whole process. Without the reset, the recalled scene
    // key 42 set in the last test could reach another one.
    zelo::DScenesPlaythread::instance().setHooks({});
    zelo::DScenesPlaythread::instance().reset();
  }
  // The registered controllers are locals of the test bodies and already destroyed here, so the
  // pointer is cleared before another test can follow it.
  void TearDown() override { ZeloPlayerController::setInstance(nullptr); }
};

}  // namespace

TEST_F(PlayerRecordsTest, TheTickEntryCopiesTheBlockOnlyWithAController) {
  std::array<uint8_t, 252> out;
  out.fill(0xAB);
  int size = -7;
  zelo::RunPlayerControllerTick(0, &size, out.data());
  EXPECT_EQ(size, -7) << "no controller: size untouched";
  EXPECT_EQ(out[0], 0xAB) << "no controller: destination untouched";

  ZeloPlayerController controller;
  ZeloPlayerController::setInstance(&controller);
  zelo::RunPlayerControllerTick(0, &size, out.data());
  // Three layer records of 84 bytes each.
  EXPECT_EQ(size, 252);
  EXPECT_EQ(std::memcmp(out.data(), &controller.layerBlock(), 252), 0);
  zelo::RunPlayerControllerTick(0, nullptr, nullptr);  // both optional

  // The serve path of the DMX input gets the same block.
  size_t served = 0;
  const uint8_t* copy = zelo::CopyPlayerLayerRecords(&served);
  EXPECT_EQ(served, 252u);
  EXPECT_EQ(std::memcmp(copy, &controller.layerBlock(), 252), 0);
}

TEST_F(PlayerRecordsTest, ANewBlockHoldsTheDefaults) {
  LayerControlBlock block;
  // Filled with 0x5A first, so that a default of 0 has to be written and can't pass on memory that
  // happened to be clear.
  for (auto& layer : block.layers) std::memset(layer.bytes, 0x5A, sizeof layer.bytes);
  ZeloPlayerController::fillBlockDefaults(block);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const uint8_t* r = block.layers[n].bytes;
    EXPECT_EQ(r[0], 0);
    // Five 16-bit values cover bytes 1 to 10, each at 0x7FFF, the middle of its range. The loop
    // over 27 to 45 below checks ten more, up to byte 46.
    for (int at = 1; at <= 9; at += 2) EXPECT_EQ(zelo::ReadControlU16(r + at), 0x7FFF);
    EXPECT_EQ(r[11], 0);
    EXPECT_EQ(r[12], 0);
    EXPECT_EQ(r[13], 0);
    EXPECT_EQ(r[14], 0x7F);
    EXPECT_EQ(zelo::ReadControlU16(r + 15), 0x0000);
    EXPECT_EQ(r[17], 0xFF);
    EXPECT_EQ(r[18], 0xFF);
    EXPECT_EQ(r[22], 0xFF);
    for (int at = 27; at <= 45; at += 2) EXPECT_EQ(zelo::ReadControlU16(r + at), 0x7FFF) << at;
    EXPECT_EQ(r[47], 0x7F);
    EXPECT_EQ(r[49], 0x7F);
    EXPECT_EQ(r[50], n == 0 ? 30 : 31);
    EXPECT_EQ(r[51], 10);
    EXPECT_EQ(r[52], 0);
    EXPECT_EQ(r[55], 0xDD);
    for (int at = 56; at < 84; ++at) EXPECT_EQ(r[at], 0) << at;
  }
}

TEST_F(PlayerRecordsTest, TheChannelBlockMapsIntoARecord) {
  uint8_t block[81];
  // The bytes run from 100 to 180, all different and none 0xFF, so a misplaced byte or a missing
  // 0xFF filler shows.
  for (int i = 0; i < 81; ++i) block[i] = static_cast<uint8_t>(i + 100);
  block[3] = 0x40;
  uint8_t record[84];
  std::memset(record, 0xEE, sizeof record);
  zelo::MapPlayerChannelBlock(block, record);
  EXPECT_EQ(record[0], block[0]);
  EXPECT_EQ(record[5], 0x40);
  EXPECT_EQ(record[6], 0xFF);
  // Block bytes 1 to 5 each widen to two record bytes, the value first and 0xFF second. That adds
  // five bytes and the two dropped ones take two away, so 81 bytes become 84.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(record[1 + 2 * i], block[1 + i]);
    EXPECT_EQ(record[2 + 2 * i], 0xFF);
  }
  // After the widening the offset is 5, so 6 to 21 fill 11 to 26. Past the dropped bytes it is 3,
  // so 24 to 80 fill 27 to 83 without a gap.
  for (int i = 6; i <= 21; ++i) EXPECT_EQ(record[i + 5], block[i]) << i;
  for (int i = 24; i <= 80; ++i) EXPECT_EQ(record[i + 3], block[i]) << i;
  // Bytes 22-23 reach no record byte: changing them changes nothing.
  uint8_t again[84];
  block[22] ^= 0xFF;
  block[23] ^= 0xFF;
  zelo::MapPlayerChannelBlock(block, again);
  EXPECT_EQ(std::memcmp(record, again, sizeof record), 0);
}

TEST_F(PlayerRecordsTest, FrameTimeClampsLateAndBackwardFramesAndCarriesRests) {
  ZeloPlayerController controller;
  StepClock clock;
  controller.setClocks(clock.clocks());
  // Both tests that call runController hold this lock around it. The mutex is recursive, so the
  // tick may take it again on the same thread.
  std::lock_guard<std::recursive_mutex> held(controller.playthreadLock());

  controller.runController(0);
  EXPECT_NEAR(controller.lastStepSeconds(), 0.033333, 1e-6) << "the first tick counts 33,333 us";
  EXPECT_EQ(controller.lastTickMilliseconds(), 33u);

  clock.us += 1'000'000;  // a frame 1 s late
  controller.runController(0);
  // Only the step in seconds is capped, at 0.2; the millisecond count keeps the full 1000, so
  // neither can be computed from the other.
  EXPECT_DOUBLE_EQ(controller.lastStepSeconds(), 0.2);
  EXPECT_EQ(controller.lastTickMilliseconds(), 1000u);

  controller.runController(0);  // no time passed
  EXPECT_DOUBLE_EQ(controller.lastStepSeconds(), 0.2);
  EXPECT_EQ(controller.lastTickMilliseconds(), 0u);
  // The tick still takes the earlier time as its new reference: the next frame measures 16.6 ms
  // from it.
  clock.us -= 5000;  // the clock stepped back
  controller.runController(0);
  EXPECT_DOUBLE_EQ(controller.lastStepSeconds(), 0.2);

  // 16.6 ms frames: the 0.6 ms rests (plus the first tick's 0.333 ms) add a
  // millisecond whenever they pass one.
  std::vector<uint64_t> ms;
  for (int i = 0; i < 5; ++i) {
    clock.us += 16'600;
    controller.runController(0);
    EXPECT_NEAR(controller.lastStepSeconds(), 0.0166, 1e-9);
    ms.push_back(controller.lastTickMilliseconds());
  }
  // In microseconds, with 333 carried in: 16,933 gives 16 and leaves 933, 17,533 gives 17 and
  // leaves 533, 17,133 gives 17 and leaves 133, 16,733 gives 16 and leaves 733, 17,333 gives 17.
  EXPECT_EQ(ms, (std::vector<uint64_t>{16, 17, 17, 16, 17}));
}

TEST_F(PlayerRecordsTest, SynchronizedCommands) {
  ZeloPlayerController controller;
  ZeloPlayerController::setInstance(&controller);
  StepClock clock;
  controller.setClocks(clock.clocks());

  logtest::CaptureStdout out;
  zelo::ZeloSynchronizedCmd(zelo::Value(int64_t{3}));  // no dictionary
  zelo::ZeloSynchronizedCmd(zelo::Value::dictionary({{"cmd", zelo::Value(int64_t{1})}}));
  zelo::ZeloSynchronizedCmdText("dance");
  const std::string log = out.take();
  EXPECT_NE(log.find("ERROR: player command without a \"cmd\" text, dropped"), std::string::npos);
  EXPECT_NE(log.find("OSC OR synchronizedCmd: 'dance' ???"), std::string::npos);

  struct Goto {
    const char* cmd;
    int32_t seconds;
  };
  for (const Goto& g : {Goto{"goto20", 20}, Goto{"Go20", 20}, Goto{"Go10", 10}, Goto{"goto30", 30},
                        Goto{"GoIn", 250}, Goto{"gotoin", 250}}) {
    // Clears the pending time, since neighbouring cases expect the same number and could pass on
    // the value left by the one before.
    controller.requestGoto(0);
    zelo::ZeloSynchronizedCmdText(g.cmd);
    EXPECT_EQ(controller.pendingGotoTime(), g.seconds) << g.cmd;
  }

  // "take" -2 only stamps the start time; it lives ten ticks.
  zelo::Value take = zelo::Value::dictionary();
  take.set("cmd", zelo::Value(std::string("take")));
  take.set("take", zelo::Value(int64_t{-2}));
  take.set("machtime", zelo::Value(int64_t{123456789}));
  zelo::ZeloSynchronizedCmd(take);
  EXPECT_EQ(controller.syncedClipStartTime(), 123456789u);
  EXPECT_FALSE(controller.isTakePending());
  {
    std::lock_guard<std::recursive_mutex> held(controller.playthreadLock());
    for (int i = 0; i < 10; ++i) {
      clock.us += 16'000;
      controller.runController(0);
    }
    EXPECT_EQ(controller.syncedClipStartTime(), 123456789u);
    // The eleventh tick clears the stamp. The clock has not moved since the tenth, so its life is
    // counted in ticks, not in time.
    controller.runController(0);
    EXPECT_EQ(controller.syncedClipStartTime(), 0u);
  }

  // A plain take with nothing on preview takes nothing; "kill" asks once.
  zelo::ZeloSynchronizedCmdText("take");
  EXPECT_FALSE(controller.isTakePending());
  // A recalled scene key in the play thread is all it needs to turn the same command into a
  // pending take.
  zelo::DScenesPlaythread::instance().setLastRecalledSceneKey(42);
  zelo::ZeloSynchronizedCmdText("take");
  EXPECT_TRUE(controller.isTakePending());
  EXPECT_EQ(controller.takeAction(), zelo::kTakeNormal);
  zelo::ZeloSynchronizedCmdText("kill");
  EXPECT_FALSE(controller.isTakePending()) << "a kill replaces the pending take";
}
