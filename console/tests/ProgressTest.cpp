/*
 * Checks when the progress logic passes a change on to its display. RecordingProgress overrides
 * the display calls and writes them down as strings, so a test can compare which calls came and in
 * what order. Begin opens an entry, Step moves it and End closes it; VProgressScope and
 * VProgressCountdown are tested on top of these.
 */
#include "console/Progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the display calls.
class RecordingProgress : public VProgress {
 public:
  std::vector<std::string> calls;
  // Create returns this as the display's ID. 1 << 24 is accepted, while the 5 used in a later test
  // makes Begin fail.
  uint32_t nextId = 1u << 24;

 protected:
  void Show(uint32_t, uint32_t start, uint32_t total) override {
    calls.push_back("show " + std::to_string(start) + "/" + std::to_string(total));
  }
  void Update(uint32_t, uint32_t value) override { calls.push_back("update " + std::to_string(value)); }
  void SetTotal(uint32_t, uint32_t total) override { calls.push_back("total " + std::to_string(total)); }
  void Hide(uint32_t) override { calls.push_back("hide"); }
  uint32_t Create(const char*, int, uint32_t, uint32_t) override { return nextId; }
};

}  // namespace

TEST(VProgress, RefreshesOnlyWhenMovedMoreThanThreeOf280Steps) {
  RecordingProgress p;
  const int entry = p.Begin("load", 0, 0, 280);
  EXPECT_EQ(entry, 1);
  p.Step(entry, 3);
  EXPECT_EQ(p.calls, (std::vector<std::string>{"show 0/280"}));
  p.Step(entry, 4);
  EXPECT_EQ(p.calls.back(), "update 4");
  p.Step(entry, 1);  // back by 3: no refresh
  EXPECT_EQ(p.calls.size(), 2u);
  p.Step(entry, 100, 1000);
  // calls[2] is the first call made by this Step, so the new total reaches the display before any
  // new value.
  EXPECT_EQ(p.calls[2], "total 1000");
  p.End(entry);
  EXPECT_EQ(p.calls.back(), "hide");
  p.Step(entry, 999);  // closed: ignored
  p.End(0);
  EXPECT_EQ(p.calls.back(), "hide");
}

// Entries are numbered 1 to 31 and 0 means failure. Once all are taken, only the closed entry 7
// can be given out again. An invalid display ID also gives 0, and nothing is shown.
TEST(VProgress, EntriesRunOutAndInvalidIdsFail) {
  RecordingProgress p;
  for (int i = 1; i <= 31; ++i) EXPECT_EQ(p.Begin("x", 0, 0, 10), i);
  EXPECT_EQ(p.Begin("x", 0, 0, 10), 0);
  p.End(7);
  EXPECT_EQ(p.Begin("x", 0, 0, 10), 7);

  RecordingProgress bad;
  bad.nextId = 5;
  EXPECT_EQ(bad.Begin("x", 0, 0, 10), 0);
  EXPECT_TRUE(bad.calls.empty());
}

TEST(VProgress, ScopeAndCountdown) {
  RecordingProgress p;
  {
    // The 3 asks for that entry by number. Leaving the block closes it, which gives the final
    // hide.
    VProgressScope scope(&p, "scan", 3, 0, 280);
    EXPECT_EQ(scope.Entry(), 3);
    scope.Step(10);
  }
  EXPECT_EQ(p.calls, (std::vector<std::string>{"show 0/280", "update 10", "hide"}));

  p.calls.clear();
  VProgressCountdown down(&p, 0, "queue", 5);
  down.Update(3);  // below the threshold
  EXPECT_TRUE(p.calls.empty());
  down.Update(50);
  EXPECT_EQ(p.calls.back(), "show 50/0");
  down.Update(60);  // grows: a new total
  EXPECT_EQ(p.calls.back(), "update 0");
  // Counted from the new total of 60, 60 left was a value of 0 and 30 left is a value of 30.
  down.Update(30);
  EXPECT_EQ(p.calls.back(), "update 30");
  down.Update(0);
  EXPECT_EQ(p.calls.back(), "hide");
}
