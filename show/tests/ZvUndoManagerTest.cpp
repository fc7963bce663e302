// The edit bracket of show edits: nesting, stale edits, applies without a
// prepare and aborts, on a clock the test moves.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/VLogFrontEnds.h"
#include "show/ZvUndoManager.h"
#include "show/tests/SystemLogLines.h"

namespace {

using zelo::ZvUndoManager;

// The manager is called through static functions, so its state outlives a single test. The fixture
// resets it on both sides and puts a hand-moved clock, a breakpoint flag and counting callbacks in
// place of the real ones.
class EditBracket : public ::testing::Test {
 protected:
  void SetUp() override {
    ZvUndoManager::resetForTesting();
    ResetVLogFlood();
    // The hooks capture this fixture, so they must not be called once it is gone.
    ZvUndoManager::setClockForTesting([this] { return clock; });
    ZvUndoManager::setBreakpointProbeForTesting([this] { return stuckOnBreakpoint; });
    ZvUndoManager::setEditTransaction(
        {[this] { ++prepared; },
         [this](const std::optional<std::string>& name) {
           ++applied;
           EXPECT_FALSE(name) << "the transaction itself is applied without a name";
           namesSeen.push_back(ZvUndoManager::customUndoActionName().value_or("<none>"));
         }});
  }
  void TearDown() override { ZvUndoManager::resetForTesting(); }

  double clock = 1000;
  bool stuckOnBreakpoint = false;
  int prepared = 0, applied = 0;
  std::vector<std::string> namesSeen;
  SystemLogLines log;
};

TEST_F(EditBracket, NestedEditsWithinASecondMakeOneTransaction) {
  ZvUndoManager::safePrepareForApplyEdits();
  clock += 0.5;
  ZvUndoManager::safePrepareForApplyEdits();
  EXPECT_EQ(prepared, 1);
  // Applying returns the depth still open: 2 becomes 1 here, and the transaction hook stays silent
  // until the outer call brings it to 0. The inner name is dropped in favour of the outer one.
  EXPECT_EQ(ZvUndoManager::safeApplyEdits(std::string("inner")), 1);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(ZvUndoManager::safeApplyEdits(std::string("Edit Clip")), 0);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(namesSeen, std::vector<std::string>{"Edit Clip"}) << "the name is held while the transaction ends";
  EXPECT_FALSE(ZvUndoManager::customUndoActionName());
  EXPECT_EQ(log.count("Undo may not be available"), 0);
}

TEST_F(EditBracket, AnEditLeftOpenForTwoSecondsIsStale) {
  ZvUndoManager::safePrepareForApplyEdits();
  // The clock goes from 1000 to 1002, so a gap of exactly two seconds already counts as stale.
  clock += 2;
  ZvUndoManager::safePrepareForApplyEdits();
  EXPECT_EQ(log.count("ERROR: invalid edit.  Undo may not be available."), 1);
  // The depth is 1 rather than 2 because the stale edit is forgotten, not nested into.
  EXPECT_EQ(ZvUndoManager::editNesting(), 1);
  EXPECT_EQ(prepared, 2) << "a fresh transaction begins";
  EXPECT_EQ(ZvUndoManager::safeApplyEdits(std::nullopt), 0);
  EXPECT_EQ(applied, 1);

  // Stopped in a debugger meanwhile: the edit still nests.
  stuckOnBreakpoint = true;
  ZvUndoManager::safePrepareForApplyEdits();
  // Five seconds would be stale without the flag. The first prepare raised the count from 2 to 3,
  // and this one only nests.
  clock += 5;
  ZvUndoManager::safePrepareForApplyEdits();
  EXPECT_EQ(prepared, 3);
  EXPECT_EQ(ZvUndoManager::editNesting(), 2);
}

TEST_F(EditBracket, AnApplyWithoutPrepareStillEndsTheTransaction) {
  // With nothing open the depth stays at 0 instead of going negative, and the hook still runs
  // once.
  EXPECT_EQ(ZvUndoManager::safeApplyEdits(std::string("Store Clip")), 0);
  EXPECT_EQ(log.count("ERROR: invalid edit action.  Undo may not be available."), 1);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(ZvUndoManager::editNesting(), 0);
}

TEST_F(EditBracket, AfterAnAbortAPrepareAlwaysBegins) {
  ZvUndoManager::safePrepareForApplyEdits();
  ZvUndoManager::safePrepareForApplyEdits();
  // One abort drops both levels. The clock has not moved, so staleness cannot explain the fresh
  // transaction that follows.
  ZvUndoManager::safeAbortEdits();
  ZvUndoManager::safePrepareForApplyEdits();
  EXPECT_EQ(prepared, 2);
  EXPECT_EQ(ZvUndoManager::editNesting(), 1);

  // The block form brackets its block.
  ZvUndoManager::safeAbortEdits();
  // Starting at -1 makes the test fail if the block never runs.
  int inside = -1;
  ZvUndoManager::applyEdits(std::string("Delete Preset"), [&] { inside = ZvUndoManager::editNesting(); });
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(ZvUndoManager::editNesting(), 0);
  EXPECT_EQ(namesSeen.back(), "Delete Preset");
}

TEST(ZvUndoManagerStack, TheApplicationStackCoalescesAndKeepsAThousandLevels) {
  auto manager = ZvUndoManager::make();
  EXPECT_TRUE(manager->isUndoTaskCoalescingEnabled());
  EXPECT_EQ(manager->levelsOfUndo(), 1000u);
}

}  // namespace
