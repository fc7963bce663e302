// The undo stack: groups by event, nesting, names through undo and redo,
// coalescing, levels, and targets that go away.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/UndoManager.h"

namespace {

using zelo::UndoManager;

// A value the actions put back, with the undo of each change registered as
// an editor would: the action restores the old value and registers its own
// inverse.
struct Document {
  UndoManager& undo;
  int value = 0;
  // Passing target through to the action keeps the inverse under the same target, so removing by
  // target still finds it after an undo or redo.
  void set(int v, const void* target = nullptr) {
    const int old = value;
    value = v;
    // The action goes through set() again, so running it registers the opposite change. Undoing 0
    // to 1 registers an action that sets 1, which is what redo later runs. It captures this, so
    // the document must outlive any undo or redo that reaches it.
    undo.registerUndo(target ? target : this, "set", [this, old, target] { set(old, target); });
  }
};

class UndoStack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The end-of-event callbacks are stored, not run, so that each test decides when its event is
    // over.
    undo.setEventEndScheduler([this](std::function<void()> f) { eventEnds.push_back(std::move(f)); });
  }
  // The run loop finishing the current event.
  void endEvent() {
    // The list is moved out before the calls, so a callback that asks for another event end
    // appends to the emptied member and not to the vector being walked.
    auto pending = std::move(eventEnds);
    eventEnds.clear();
    for (auto& f : pending) f();
  }
  UndoManager undo;
  std::vector<std::function<void()>> eventEnds;
};

TEST_F(UndoStack, OneEventIsOneStepAndRedoKeepsItsName) {
  Document doc{undo};
  doc.set(1);
  undo.setActionName("Edit Clip");
  doc.set(2);
  EXPECT_EQ(eventEnds.size(), 1u) << "one event end is asked for per automatic group";
  EXPECT_EQ(undo.groupingLevel(), 1);
  endEvent();
  EXPECT_EQ(undo.groupingLevel(), 0);
  doc.set(3);
  endEvent();
  // The first step holds 0 to 1 and 1 to 2, the second holds 2 to 3.
  ASSERT_EQ(undo.undoCount(), 2u);

  undo.undo();
  EXPECT_EQ(doc.value, 2);
  undo.undo();
  EXPECT_EQ(doc.value, 0) << "both changes of the first event go back in one step";
  EXPECT_FALSE(undo.canUndo());
  EXPECT_EQ(undo.redoActionName(), "Edit Clip");

  undo.redo();
  EXPECT_EQ(doc.value, 2);
  EXPECT_EQ(undo.undoActionName(), "Edit Clip");
  EXPECT_TRUE(undo.canRedo());
  undo.redo();
  EXPECT_EQ(doc.value, 3);

  // A new change after an undo forgets the redo.
  undo.undo();
  doc.set(7);
  endEvent();
  EXPECT_FALSE(undo.canRedo());
}

TEST_F(UndoStack, UndoClosesTheEventGroupButNotTheCallersGroup) {
  Document doc{undo};
  doc.set(5);
  EXPECT_TRUE(undo.canUndo()) << "the open automatic group counts";
  undo.undo();
  EXPECT_EQ(doc.value, 0);
  // undo() has already closed the automatic group, but the callback that doc.set(5) asked for is
  // still pending and must do no harm.
  endEvent();  // late: finds nothing open
  EXPECT_EQ(undo.groupingLevel(), 0);

  undo.beginUndoGrouping();
  doc.set(6);
  undo.undo();
  EXPECT_EQ(doc.value, 6) << "an undo inside an open group does nothing";
  undo.endUndoGrouping();
  undo.endUndoGrouping();  // unmatched: logged, nothing happens
  EXPECT_EQ(undo.groupingLevel(), 0);
  undo.undo();
  EXPECT_EQ(doc.value, 0);
}

TEST_F(UndoStack, NestedGroupsFlattenAndEmptyGroupsVanish) {
  Document doc{undo};
  std::vector<int> levelsOpened;
  // Recording the level at each opening shows groups that leave no step behind, which undoCount()
  // alone cannot show.
  const int token = undo.addObserver([&](UndoManager& m, UndoManager::Event e) {
    if (e == UndoManager::Event::DidOpenUndoGroup) levelsOpened.push_back(m.groupingLevel());
  });
  undo.beginUndoGrouping();
  doc.set(1);
  undo.beginUndoGrouping();
  doc.set(2);
  undo.setActionName("Drag");
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoActionName(), "Drag") << "the inner name names the top-level group";
  doc.set(3);
  undo.endUndoGrouping();
  undo.beginUndoGrouping();
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoCount(), 1u);
  // The last 1 is the empty pair, which opened a group but added no step. The list starts 1, 2
  // because an explicit begin at level 0 opens no automatic group around itself.
  EXPECT_EQ(levelsOpened, (std::vector<int>{1, 2, 1}));
  // The observer holds a reference to levelsOpened, a local that dies before the fixture's
  // manager, so it is taken off while the vector still exists.
  undo.removeObserver(token);
  undo.undo();
  EXPECT_EQ(doc.value, 0);
}

TEST_F(UndoStack, CoalescingKeepsTheFirstStateOfARunPerTarget) {
  int a = 0, b = 0;
  undo.enableUndoTaskCoalescing();
  // Unlike Document::set, these actions put the value back without registering an inverse, so
  // undoing them gives nothing to redo.
  auto setA = [&](int v) {
    const int old = a;
    a = v;
    undo.registerUndo(&a, "set", [&a, old] { a = old; });
  };
  auto setB = [&](int v) {
    const int old = b;
    b = v;
    undo.registerUndo(&b, "set", [&b, old] { b = old; });
  };
  setA(1);
  setA(2);
  setA(3);  // coalesced with the first
  setB(9);
  // This registers the old value 3 as a separate action. Undo runs the newest first: a becomes 3,
  // b becomes 0, then the first action sets a to 0. In the other order a would end at 3.
  setA(4);  // after another target's: kept
  endEvent();
  undo.undo();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);

  undo.disableUndoTaskCoalescing();
  setA(5);
  // Both actions are kept now, with old values 0 and 5, and running them backwards still ends at
  // 0.
  setA(6);
  endEvent();
  undo.undo();
  EXPECT_EQ(a, 0);
}

TEST_F(UndoStack, LevelsTargetsAndDisabledRegistration) {
  undo.setLevelsOfUndo(2);
  Document doc{undo};
  // The four steps would restore 0, 1, 2 and 3. With two levels only the last two remain, so the
  // third undo below finds nothing and the value stays at 2.
  for (int v = 1; v <= 4; ++v) {
    doc.set(v);
    endEvent();
  }
  EXPECT_EQ(undo.undoCount(), 2u) << "only the last two steps are kept";
  undo.undo();
  undo.undo();
  undo.undo();
  EXPECT_EQ(doc.value, 2);

  int other = 0;
  Document first{undo}, second{undo};
  // Only the address of other matters, as a target distinct from both documents. The two changes
  // share one step, so the removal has to take out a single action and leave the rest of the step.
  first.set(1, &other);
  second.set(1);
  endEvent();
  undo.removeAllActionsWithTarget(&other);
  undo.undo();
  EXPECT_EQ(first.value, 1) << "the gone target's action was removed";
  EXPECT_EQ(second.value, 0);

  // Earlier steps are cleared first, so that canUndo() at the end can only reflect the change made
  // while registration was off.
  undo.removeAllActions();
  undo.disableUndoRegistration();
  doc.set(9);
  undo.enableUndoRegistration();
  endEvent();
  EXPECT_FALSE(undo.canUndo());
}

TEST(UndoStackWithoutEventGroups, ARegistrationOutsideAGroupIsDropped) {
  UndoManager undo;
  undo.setGroupsByEvent(false);
  int v = 1;
  undo.registerUndo(&v, "set", [&v] { v = 0; });
  EXPECT_FALSE(undo.canUndo());
  undo.beginUndoGrouping();
  undo.registerUndo(&v, "set", [&v] { v = 0; });
  undo.endUndoGrouping();
  undo.undo();
  EXPECT_EQ(v, 0);
}

TEST(UndoStackLifetime, AnEventEndAfterTheManagerIsGoneDoesNothing) {
  // Declared outside the inner scope so that the callback outlives the manager. The registration
  // opens the automatic group, which is what hands the callback over.
  std::function<void()> late;
  {
    UndoManager undo;
    undo.setEventEndScheduler([&late](std::function<void()> f) { late = std::move(f); });
    undo.registerUndo(&late, "x", [] {});
  }
  ASSERT_TRUE(late);
  late();
}

}  // namespace
