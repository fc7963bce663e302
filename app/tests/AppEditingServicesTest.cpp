// The editing fields' undo grouping in the program: a numeric drag is one
// group of the application's undo stack, which is the show document's, so
// one undo takes the whole drag back and the show's edited mark follows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "app/AppEditingServices.h"
#include "app/ShowEditUndo.h"
#include "show/ZvUndoManager.h"
#include "ui/toolkit/VNumericTextField.h"
#include "ui/toolkit/ZvDocument.h"

namespace {

using namespace zelo;

// The value editor's part: every change of a drag is applied to the value
// and registered for undo (coalesced: the first keeps the value before).
struct ValueDelegate : QObject, VNumericTextFieldDelegate {
  double value = 10;
  int applied = 0;
  void numericFieldApplyDelta(VNumericTextField*, float delta, float origValue, int) override {
    UndoManager* undo = ZvUndoManager::applicationUndoManager();
    ASSERT_NE(undo, nullptr);
    const double before = value;
    undo->registerUndo(this, "value", [this, before] { value = before; });
    value = double(origValue) + delta;
    ++applied;
  }
  int abortEditingIncrement() override { return 0; }
  void captureScenesToBeEdited() override {}
  void updateTextColorForField(VNumericTextField*) override {}
  std::string customInfobarToolTip(VNumericTextField*, ColorRef*) override { return ""; }
};

void MoveTo(QWidget& w, int x) {
  QMouseEvent e(QEvent::MouseMove, QPointF(x, 10), w.mapToGlobal(QPointF(x, 10)), Qt::NoButton, Qt::LeftButton,
                Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

class AppEditingServicesTest : public testing::Test {
 protected:
  void SetUp() override {
    ZvDocument::Io io;
    io.makeUndoManager = []() -> std::shared_ptr<UndoManager> { return MakeShowUndoManager(); };
    ZvDocument::setIo(io);
    document.init();
    document.registerForUndoGrouping();
    ZvUndoManager::setApplicationUndoManager(document.sharedUndoManager());
    SetEditingServices(&services);
  }
  void TearDown() override {
    SetEditingServices(nullptr);
    ZvUndoManager::setApplicationUndoManager(nullptr);
    ZvDocument::setIo({});
  }
  ZvDocument document;
  AppEditingServices services;
};

TEST_F(AppEditingServicesTest, ANumericDragIsOneUndoStepOfTheShowAndMarksItEdited) {
  ASSERT_NE(document.undoManager(), nullptr);
  UndoManager& undo = *document.undoManager();
  EXPECT_TRUE(undo.isUndoTaskCoalescingEnabled());
  EXPECT_EQ(undo.levelsOfUndo(), 1000u);

  VNumericTextField field;
  field.resize(200, 22);
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  ValueDelegate d;
  field.setNumericDelegate(&d);
  field.setText("10");

  QTest::mousePress(&field, Qt::LeftButton, {}, QPoint(100, 10));
  MoveTo(field, 105);
  EXPECT_EQ(services.undoGroupingLevel(), 0) << "no group inside the dead zone";
  MoveTo(field, 130);
  EXPECT_EQ(services.undoGroupingLevel(), 1) << "the drag holds a group of the show's undo stack";
  MoveTo(field, 160);
  MoveTo(field, 170);
  QTest::mouseRelease(&field, Qt::LeftButton, {}, QPoint(170, 10));
  EXPECT_EQ(d.applied, 3);
  EXPECT_EQ(d.value, 10 + 62);
  EXPECT_EQ(undo.groupingLevel(), 0);
  EXPECT_EQ(undo.undoCount(), 1u) << "the whole drag is one step";
  EXPECT_EQ(document.changeCount(), 1) << "the show is edited once";

  undo.undo();
  EXPECT_EQ(d.value, 10) << "one undo takes the drag back to the value before it";
  EXPECT_FALSE(document.isDocumentEdited());
}

TEST_F(AppEditingServicesTest, WithoutAnUndoStackNothingIsGrouped) {
  ZvUndoManager::setApplicationUndoManager(nullptr);
  services.beginUndoGrouping();
  EXPECT_EQ(services.undoGroupingLevel(), 0);
  services.endUndoGrouping();  // nothing to close, nothing logged as an error
  EXPECT_EQ(document.undoManager()->groupingLevel(), 0);
}

}  // namespace
