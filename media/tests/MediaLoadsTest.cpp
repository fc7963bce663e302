/*
 * Drives whole-file loads through their slots. Starting a load takes a slot and lets a worker
 * measure the file; a pump call then allocates the buffer and starts the read, and a later pump
 * closes the slot and marks the data ready. The tests alternate between waiting for the worker and
 * pumping, which makes each state visible at a known point. The slots are shared by the whole
 * process, so the fixture resets them around each test.
 */
#include "media/MediaLoads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "media/MediaStore.h"
#include "media/tests/MediaTestSupport.h"

namespace fs = std::filesystem;
using namespace zelo;
using mediatest::CapturedLog;

namespace {

struct MediaLoads : testing::Test {
  testkit::TempDir dir;
  std::deque<MediaRec> recs;  // records that do not move
  MediaLoads() { InitMediaLoadSlots(); }
  // Pumps for at most 600 rounds while slot 0 still has a record, because the loader works on
  // records and buffers that are about to be freed. The slots are then cleared for the next test.
  ~MediaLoads() override {
    for (int i = 0; i < 600 && MediaLoadSlotRecord(0); ++i) {
      WaitForMediaLoadWorker();
      CapturedLog([] { PumpMediaFileLoads(); });
    }
    // The buffers belong to the records and are freed here by hand; std::free accepts the null of
    // a record that was never loaded.
    for (auto& r : recs) std::free(r.data);
    InitMediaLoadSlots();
  }
  // Writes the file first, then fills the record from it. The reference stays good when more
  // records are added, because growing a deque at its end does not move its elements.
  MediaRec& rec(const std::string& name, const std::string& contents, MediaNumber n) {
    MediaRec& r = recs.emplace_back();
    const fs::path p = dir.write(name, contents);
    MakeFileRef(p.string(), r.fileRef);
    r.fullPath = p.string();
    r.number = n;
    r.setName(name);
    return r;
  }
  // Pumps (waiting for the worker between frames) until done() or a bound.
  template <typename F>
  void pumpUntil(F done) {
    // The bound of 200 rounds turns a load that never finishes into a failed check instead of an
    // endless test.
    for (int i = 0; i < 200 && !done(); ++i) {
      WaitForMediaLoadWorker();
      PumpMediaFileLoads();
    }
  }
};

TEST_F(MediaLoads, AFileIsReadWholeThroughItsStates) {
  MediaRec& r = rec("001.model.vtxa", "vertex bytes", 0x01000201);
  StartMediaFileLoad(r);
  // The exact state cannot be checked here, since the worker may already have moved it on.
  EXPECT_NE(r.loadState.load(), kLoadIdle);
  WaitForMediaLoadWorker();
  EXPECT_EQ(r.loadState.load(), kLoadSized);
  EXPECT_EQ(r.data, nullptr);  // the pump allocates, not the worker
  pumpUntil([&] { return MediaLoadSlotRecord(0) == nullptr; });
  EXPECT_EQ(r.loadState.load(), kLoadDone);
  EXPECT_EQ(r.dataReady, 1u);
  EXPECT_EQ(r.loadFlags.load() & kLoadFlagNewData, kLoadFlagNewData);
  ASSERT_EQ(r.dataSize, 12u);
  EXPECT_EQ(std::memcmp(r.data, "vertex bytes", 12), 0);
  // The record lets go of its slot when the load closes, leaving the slot free for another record.
  EXPECT_EQ(r.loadSlot, nullptr);
}

TEST_F(MediaLoads, The257thLoadOfAFrameIsDeferred) {
  // Nothing pumps in this loop, so no slot is given back, however quickly the worker finishes.
  for (int i = 0; i < kMediaLoadSlots; ++i) StartMediaFileLoad(rec("f" + std::to_string(i), "x", 0x0100 + i));
  MediaRec& last = rec("last.vtxa", "x", 0x0205);
  const std::string log = CapturedLog([&] { StartMediaFileLoad(last); });
  EXPECT_NE(log.find("  Error: no free load_rec (deferred) for 002:005 'last.vtxa'"), std::string::npos);
  // The refused record stays idle without a slot, so it can simply be started again in a later
  // frame.
  EXPECT_EQ(last.loadState.load(), kLoadIdle);
  EXPECT_EQ(last.loadSlot, nullptr);
}

TEST_F(MediaLoads, FailedLoadsInSlotsZeroAndOneCloseInConsecutivePumps) {
  MediaRec& a = rec("a", "x", 0x0101);
  MediaRec& b = rec("b", "x", 0x0102);
  // The files vanish after their records were made, so the failure arises in the worker's first
  // step and not in rec().
  fs::remove(a.fullPath);
  fs::remove(b.fullPath);
  const std::string started = CapturedLog([&] {
    StartMediaFileLoad(a);
    StartMediaFileLoad(b);
    WaitForMediaLoadWorker();
  });
  EXPECT_NE(started.find("  media file error -2, phase 1"), std::string::npos);
  ASSERT_EQ(a.loadState.load(), kLoadFailed);
  ASSERT_EQ(b.loadState.load(), kLoadFailed);
  // One pump closes one failed load: a leaves slot 0 here while b keeps slot 1 until the next
  // call.
  std::string log = CapturedLog([] { PumpMediaFileLoads(); });
  EXPECT_NE(log.find("  Error: can't load file for 001:001 'a'"), std::string::npos);
  EXPECT_EQ(MediaLoadSlotRecord(0), nullptr);
  EXPECT_EQ(MediaLoadSlotRecord(1), &b);
  log = CapturedLog([] { PumpMediaFileLoads(); });
  EXPECT_NE(log.find("'b'"), std::string::npos);
  EXPECT_EQ(MediaLoadSlotRecord(1), nullptr);
  EXPECT_EQ(a.dataReady, 0u);
}

TEST_F(MediaLoads, FilesOfTwoGigabytesAreRefusedWithoutBlockingTheSlots) {
  MediaRec& big = rec("big.vtxa", "", 0x0301);
  // Sets the length to 2^31 + 16 = 2147483664 bytes without writing them, so the test needs hardly
  // any disk space.
  ASSERT_EQ(truncate(big.fullPath.c_str(), (int64_t{1} << 31) + 16), 0);  // sparse
  MediaRec& small = rec("small.vtxa", "ok", 0x0302);
  StartMediaFileLoad(big);
  StartMediaFileLoad(small);
  WaitForMediaLoadWorker();
  std::string log = CapturedLog([] { PumpMediaFileLoads(); });
  EXPECT_NE(log.find("  Error: can't allocate RAM ("), std::string::npos);
  EXPECT_NE(log.find("for 003:001 'big.vtxa'"), std::string::npos);
  EXPECT_EQ(big.data, nullptr);
  // The small file sits behind the refused one and still has to finish.
  CapturedLog([&] { pumpUntil([&] { return small.loadState.load() == kLoadDone; }); });
  EXPECT_EQ(small.dataReady, 1u);
  EXPECT_EQ(big.dataReady, 0u);
}

// A rescan takes the slots back: a load in progress is dropped and its
// record can be loaded again later; nothing is read into freed memory.
TEST_F(MediaLoads, CancelFreesEverySlot) {
  MediaRec& a = rec("a.vtxa", "aaaa", 0x0101);
  MediaRec& b = rec("b.vtxa", "bbbb", 0x0102);
  StartMediaFileLoad(a);
  StartMediaFileLoad(b);
  WaitForMediaLoadWorker();
  PumpMediaFileLoads();  // a: allocated, read started
  // After this call both slots are empty and b is idle again, which is what allows it to be
  // started a second time.
  CancelMediaFileLoads();
  EXPECT_EQ(MediaLoadSlotRecord(0), nullptr);
  EXPECT_EQ(MediaLoadSlotRecord(1), nullptr);
  EXPECT_EQ(b.loadState.load(), kLoadIdle);
  EXPECT_EQ(b.loadSlot, nullptr);
  StartMediaFileLoad(b);
  pumpUntil([&] { return b.loadState.load() == kLoadDone; });
  EXPECT_EQ(b.dataReady, 1u);
}

}  // namespace
