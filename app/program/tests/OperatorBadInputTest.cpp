// What the operator's mistakes do to the running program: foreign data
// pasted into the scene list and a show file truncated on disk, chosen from
// File > Open.... Each gives its message and changes nothing else: the
// scene list, the open show and the program stay as they were.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTest>

#include <fstream>
#include <iterator>

#include "app/StatusLine.h"
#include "ui/toolkit/ZvDocument.h"
#include "app/program/tests/OperatorFixture.h"

namespace {

using namespace operatorrun;

// The texts of the modal window shown now (main thread).
QString ModalText() {
  QWidget* modal = QApplication::activeModalWidget();
  QString text;
  if (modal)
    for (QLabel* l : modal->findChildren<QLabel*>()) text += l->text() + "\n";
  return text;
}

QString StatusText() {
  zelo::StatusLine* line = zelo::GetStatusLine();
  return line ? line->text() : QString();
}

// Ctrl+V on the scene table, as the operator pastes into the list.
void PasteIntoSceneList() {
  QPointer<zelo::DScenesView> table(SceneTable());
  if (!table) return;
  Operator::activate(table);
  table->setFocus();
  QMetaObject::invokeMethod(
      qApp, [table] { if (table) QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier); }, Qt::QueuedConnection);
}

TEST_F(OperatorRun, PastedGarbageAndATruncatedShowChangeNothing) {
  // The garbage is logged as it is dropped.
  allowErrorLines({"Unreadable Show File", "Could not open show file", "archive unreadable"});
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    const std::vector<std::string> cues = op.onMain(SceneCues);
    ASSERT_FALSE(cues.empty());
    const auto openShow = [] {
      zelo::ZvDocument* doc = zelo::ZvDocumentController::shared().currentDocument();
      return doc ? doc->filePath() : std::string();
    };
    ASSERT_EQ(op.onMain(openShow), show().string());

    // Foreign data on the clipboard: plain text, then bytes under the scene
    // list's own type that are no archive at all, an archive of the wrong
    // shape and an oversized one. None is a scene: the status line says so.
    const std::vector<std::function<void(QMimeData&)>> clipboards = {
        [](QMimeData& m) { m.setText("Red still\t1\tnot a scene"); },
        [](QMimeData& m) { m.setData("kDScenesViewPasteboardType", QByteArray(4096, '\x7f')); },
        [](QMimeData& m) {
          const auto bytes = zelo::serializePropertyList(zelo::Value::dictionary({{"orderedSceneIDs", 7}}),
                                                         zelo::PlistFormat::Binary, nullptr);
          if (bytes) m.setData("kDScenesViewPasteboardType", QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                                                           qsizetype(bytes->size())));
        },
        // An oversized archive: 16 MB of data and no scenes in it.
        [](QMimeData& m) {
          const auto bytes = zelo::serializePropertyList(
              zelo::Value::dictionary({{"blob", zelo::Value(zelo::Data(size_t(16) << 20, 0x5a))}}),
              zelo::PlistFormat::Binary, nullptr);
          if (bytes) m.setData("kDScenesViewPasteboardType", QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                                                           qsizetype(bytes->size())));
        },
    };
    for (size_t i = 0; i < clipboards.size(); ++i) {
      SCOPED_TRACE("clipboard " + std::to_string(i));
      op.onMain([&] {
        auto* mime = new QMimeData;
        clipboards[i](*mime);
        QApplication::clipboard()->setMimeData(mime);
        if (zelo::StatusLine* line = zelo::GetStatusLine()) line->showStatusText(zelo::StatusText::plain(""));
      });
      op.onMain(PasteIntoSceneList);
      EXPECT_TRUE(op.until([] { return StatusText() == "No clip(s) to paste"; }, 20s))
          << op.onMain(StatusText).toStdString();
      EXPECT_EQ(op.onMain(SceneCues), cues);
      EXPECT_TRUE(op.question().isEmpty()) << op.question().toStdString();
    }

    // The show file truncated on disk, opened from the File menu: the
    // alert names it and the open show stays, with its scenes and title.
    const fs::path truncated = home() / "Truncated.zeloplayer";
    {
      std::ifstream in(show(), std::ios::binary);
      const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_GT(whole.size(), 64u);
      std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    const size_t logAt = op.logSize();
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "File", "Open"));
    ASSERT_TRUE(TypeIntoFilePanel(op, truncated)) << "no open panel came";
    // The program asks before it leaves the open show.
    EXPECT_TRUE(op.until([] { return ModalText().contains("Switch to show file"); }, 30s))
        << op.question().toStdString();
    EXPECT_TRUE(op.answer("Switch"));
    EXPECT_TRUE(op.until([] { return ModalText().contains("Unreadable Show File"); }, 30s))
        << op.question().toStdString();
    op.onMain([&op] { op.savePng(QApplication::activeModalWidget(), "unreadable-show-alert"); });
    EXPECT_TRUE(op.answer("OK"));
    EXPECT_TRUE(op.waitForLog("Unreadable Show File", 10s, logAt));
    op.settle(1s);
    EXPECT_EQ(op.onMain(SceneCues), cues);
    EXPECT_EQ(op.onMain(openShow), show().string());
    EXPECT_FALSE(op.ended());
  });
  EXPECT_TRUE(ran);
}

}  // namespace
