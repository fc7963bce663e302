// The editor window offscreen: fields, tables, keys, clipboard and the
// visibility rules drive the core as the operator would.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>

#include "app/AppServices.h"
#include "control/ZeloObject.h"
#include "imageremap/RemapData.h"
#include "imageremap/tests/RemapTestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"
#include "ui/imageremap/MultiScreenEditor.h"
#include "ui/player/OpenGLView.h"
#include "ui/imageremap/tests/EditorTestSupport.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/VEditableTextField.h"

namespace {

using namespace zelo;
using namespace remaptest;
using editortest::ScriptedPresenter;

class CountingLink : public RemapServerLink {
 public:
  std::string name() const override { return "App"; }
  bool isRunning() const override { return true; }
  void sendContentEditorMessage(const std::string& text, bool) override { sent.push_back(text); }
  void sendRemoteCommand(uint32_t) override {}
  std::vector<std::string> sent;
};

class EditorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAlertPresenter(&presenter);
    editor = std::make_unique<MultiScreenEditor>(link, [this] { return clock; });
    Value data = Tree({Configuration({RectScreen("{{10, 20}, {100, 50}}", "{{0, 0}, {30, 40}}",
                                                 {Control(2, 1, 0, 2, 4, 9)})})},
                      {"1", "2"});
    ASSERT_TRUE(editor->core().loadFileFromPath(std::nullopt, data));
    editor->reloadOutline();
    editor->resize(900, 700);
    editor->QWidget::show();
  }
  void TearDown() override {
    editor.reset();
    SetAlertPresenter(nullptr);
  }
  template <typename W>
  W* get(const char* name) {
    W* w = qobject_cast<W*>(editor->control(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Types into a field and presses Return.
  void type(const char* name, const QString& text) {
    VEditableTextField* e = get<VEditableTextField>(name);
    e->setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(e, &press);
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(editor->outline(), &press);
  }

  ScriptedPresenter presenter;
  std::shared_ptr<CountingLink> link = std::make_shared<CountingLink>();
  std::unique_ptr<MultiScreenEditor> editor;
  double clock = 1000;
};

TEST_F(EditorWindow, TypedSizesAreLimitedAndThePanelsFollowTheSelection) {
  editor->selectItem({1, 0});
  EXPECT_TRUE(editor->control("toConfigEditor")->isVisibleTo(editor.get()));
  EXPECT_FALSE(editor->control("toScreenEditor")->isVisibleTo(editor.get()));
  type("toConfigWidth", "20000");
  EXPECT_EQ(editor->core().multidict()["configurations"][0]["texSize"].stringValue(), "{16384, 100}");
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].message, "The value you entered is too large!");
  EXPECT_EQ(get<QLineEdit>("toConfigWidth")->text(), "16384.0");
  // A control with a universe index out of range shows "No Universe".
  editor->selectItem({3, 0, 0, 0});
  EXPECT_TRUE(editor->control("toControlEditor")->isVisibleTo(editor.get()));
  EXPECT_EQ(get<QComboBox>("toUniverse")->currentText(), "No Universe");
  EXPECT_EQ(get<QLineEdit>("toAddress")->text(), "5");
  editor->selectItem({});
  EXPECT_TRUE(editor->control("toGlobalSettings")->isVisibleTo(editor.get()));
}

TEST_F(EditorWindow, FieldsTakeArithmeticAndThePreviewFollowsTheSelection) {
  openGLview* preview = editor->preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->configIndex(), -1);
  editor->selectItem({2, 0, 0});
  EXPECT_EQ(preview->configIndex(), 0);
  EXPECT_EQ(preview->state().canvas.width, 800);
  const int version = preview->dictVersion();
  type("toActWidth", "10*12");
  EXPECT_EQ(editor->core().multidict()["configurations"][0]["screens"][0]["activeRect"].stringValue(),
            "{{10, 20}, {120, 50}}");
  EXPECT_GT(preview->dictVersion(), version) << "the preview draws the changed data";
  // The vertex table's selection is the screen's "vertexindex".
  editor->core().fields.addTitle = "Convert to Fan";
  editor->core().actionProc(16);
  editor->reloadOutline();
  editor->selectItem({2, 0, 0});
  auto* vertices = get<QTableWidget>("toVertexList");
  ASSERT_EQ(vertices->rowCount(), 6);
  vertices->selectRow(2);
  EXPECT_EQ(RemapInt(editor->core().multidict()["configurations"][0]["screens"][0]["vertexindex"]), 2);
  vertices->clearSelection();
  EXPECT_FALSE(editor->core().multidict()["configurations"][0]["screens"][0].contains("vertexindex"));
}

// The rectangle fields carry captions (the value above, the rectangle to
// the left) and each field of the screen and configuration panels says
// what it holds.
TEST_F(EditorWindow, TheRectangleFieldsAreCaptionedAndEveryFieldSaysWhatItHolds) {
  editor->selectItem({2, 0, 0});
  auto* box = editor->control("toRectEditor");
  ASSERT_NE(box, nullptr);
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  ASSERT_NE(grid, nullptr);
  const auto caption = [&](int row, int column) {
    QLayoutItem* item = grid->itemAtPosition(row, column);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label ? label->text().toStdString() : std::string();
  };
  const char* const act[] = {"toActTop", "toActLeft", "toActWidth", "toActHeight"};
  const char* const tex[] = {"toTexTop", "toTexLeft", "toTexWidth", "toTexHeight"};
  const char* const value[] = {"Top", "Left", "Width", "Height"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(caption(0, i + 1), value[i]);
    EXPECT_EQ(grid->itemAtPosition(1, i + 1)->widget(), editor->control(act[i])) << act[i];
    EXPECT_EQ(grid->itemAtPosition(2, i + 1)->widget(), editor->control(tex[i])) << tex[i];
  }
  EXPECT_EQ(caption(1, 0), "Output");
  EXPECT_EQ(caption(2, 0), "Texture");
  for (const char* name : {"toActTop", "toActLeft", "toActWidth", "toActHeight", "toTexTop", "toTexLeft", "toTexWidth",
                           "toTexHeight", "toTexCntrX", "toTexCntrY", "toPosCntrX", "toPosCntrY", "toTexCntrX_3D",
                           "toTexCntrY_3D", "toZ_Position", "toConfigWidth", "toConfigHeight", "toDisplayWidth",
                           "toDisplayHeight"})
    EXPECT_FALSE(get<QLineEdit>(name)->toolTip().isEmpty()) << name;
  EXPECT_EQ(get<QLineEdit>("toActTop")->toolTip(), "Top of the screen on the output");
}

TEST_F(EditorWindow, AReloadKeepsTheExpansionAndTheSelectedRowByNumber) {
  editor->outline()->topLevelItem(0)->setExpanded(true);
  editor->selectItem({2, 0, 0});
  ASSERT_EQ(editor->selectedRow(), 1);
  // The same shape again: expanded, the screen selected.
  editor->reloadOutline();
  editor->recallExpansion(true);
  EXPECT_TRUE(editor->outline()->topLevelItem(0)->isExpanded());
  EXPECT_EQ(editor->selectedItem(), (RemapItem{2, 0, 0}));
  // Another count of configurations: nothing expanded, row 1 is the second
  // configuration now.
  Value two = Tree({Configuration({RectScreen("{{0, 0}, {1, 1}}")}), Configuration({})});
  ASSERT_TRUE(editor->core().loadFileFromPath(std::nullopt, two));
  editor->reloadOutline();
  editor->recallExpansion(true);
  EXPECT_FALSE(editor->outline()->topLevelItem(0)->isExpanded());
  EXPECT_EQ(editor->selectedItem(), (RemapItem{1, 1}));
  EXPECT_EQ(editor->core().editType(), 1);
}

// "+ Screen" with the configuration selected: the configuration's title
// counts the new screen, and its rows open to show it; the configuration
// stays selected. With a screen selected the new one follows it.
TEST_F(EditorWindow, AScreenAddedShowsInTheOpenedConfiguration) {
  QTreeWidget* outline = editor->outline();
  editor->selectItem({1, 0});
  ASSERT_FALSE(outline->topLevelItem(0)->isExpanded());
  auto* add = get<QPushButton>("toAddScreenObject");
  ASSERT_NE(add, nullptr);
  add->click();
  EXPECT_EQ(editor->core().fields.configBoxTitle, "Configuration (2 screens)");
  EXPECT_EQ(editor->control("toConfigEditor")->property("title").toString(), "Configuration (2 screens)");
  EXPECT_EQ(editor->selectedItem(), (RemapItem{1, 0}));
  ASSERT_EQ(outline->topLevelItem(0)->childCount(), 2);
  EXPECT_TRUE(outline->topLevelItem(0)->isExpanded());
  EXPECT_FALSE(outline->visualItemRect(outline->topLevelItem(0)->child(0)).isEmpty()) << "the new row is not shown";
  editor->selectItem({2, 0, 1});
  add->click();
  ASSERT_EQ(outline->topLevelItem(0)->childCount(), 3);
  EXPECT_EQ(editor->selectedItem(), (RemapItem{2, 0, 1}));
  EXPECT_EQ(editor->core().multidict()["configurations"][0]["screens"][2]["activeRect"].stringValue(),
            "{{0, 0}, {100, 100}}");
}

TEST_F(EditorWindow, ThePreviewShowsTheSelectedConfiguration) {
  openGLview* preview = editor->preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->objectName(), "toOpenGlView");
  editor->selectItem({2, 0, 0});
  EXPECT_EQ(preview->configIndex(), 0);
  // The display size (the texture size when it has none) is the canvas.
  EXPECT_EQ(preview->state().canvas, (Size2D{800, 600}));
  ASSERT_NE(preview->descriptionField(), nullptr);
  preview->drawFrame();
  EXPECT_EQ(preview->descriptionField()->text().left(14), "Preview Scale ");
  // With nothing selected the preview keeps what it shows.
  editor->selectItem({});
  EXPECT_EQ(preview->configIndex(), 0);
}

// A configuration selected shows whole in the preview, fitted with 4
// points to spare on each side, and stays fitted as the window is resized;
// a zoom of the operator's own is kept.
TEST_F(EditorWindow, TheSelectedConfigurationIsFittedIntoThePreview) {
  openGLview* preview = editor->preview();
  ASSERT_NE(preview, nullptr);
  const auto fitted = [preview] {
    return std::min((preview->width() - 8) / 800.0, (preview->height() - 8) / 600.0);
  };
  editor->selectItem({1, 0});
  QApplication::processEvents();
  ASSERT_GT(preview->width(), 100);
  EXPECT_TRUE(preview->state().fitted);
  EXPECT_NEAR(preview->zoomFactor(), fitted(), 1e-9);
  editor->resize(1300, 1000);
  QApplication::processEvents();
  EXPECT_NEAR(preview->zoomFactor(), fitted(), 1e-9) << "not fitted to the larger view";
  const double canvasWidth = 800 * preview->zoomFactor();
  EXPECT_NEAR(preview->state().origin.x, (preview->width() - canvasWidth) / 2, 1e-6);
  preview->adjustScale(0.5);
  editor->resize(1000, 800);
  QApplication::processEvents();
  EXPECT_NEAR(preview->zoomFactor(), 0.5, 1e-9);
}

TEST_F(EditorWindow, TheUniverseTableRefusesDuplicatesAndIgnoresTheOutOfRange) {
  auto* table = get<QTableWidget>("toUniverses");
  ASSERT_EQ(table->rowCount(), 2);
  table->item(0, 0)->setText("64000");
  EXPECT_EQ(editor->core().universeText(0), "1");
  EXPECT_EQ(table->item(0, 0)->text(), "1");
  EXPECT_TRUE(presenter.alerts.empty());
  table->item(0, 0)->setText("2");
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].message, "The universe entered already exists!");
  EXPECT_EQ(editor->core().universeText(0), "1");
}

TEST_F(EditorWindow, KeysAndTheClipboardWorkOnTheOutline) {
  editor->selectItem({2, 0, 0});
  // Control-up on the first item: nothing moves, the same item stays.
  key(Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(editor->selectedItem(), (RemapItem{2, 0, 0}));
  EXPECT_EQ(editor->core().multidict()["configurations"][0]["screens"].size(), 1u);
  key(Qt::Key_C, Qt::ControlModifier);
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  ASSERT_TRUE(mime->hasFormat(kRemapPasteboardType));
  key(Qt::Key_V, Qt::ControlModifier);
  const Value& screens = editor->core().multidict()["configurations"][0]["screens"];
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1]["name"].stringValue(), "screen (copy)");
  EXPECT_EQ(editor->outline()->topLevelItem(0)->childCount(), 2);
  // Delete removes the selected screen.
  editor->selectItem({2, 0, 1});
  key(Qt::Key_Delete);
  EXPECT_EQ(editor->core().multidict()["configurations"][0]["screens"].size(), 1u);
  EXPECT_EQ(editor->outline()->topLevelItem(0)->childCount(), 1);
}

TEST_F(EditorWindow, AFileModeEditorMadeVisibleUnhidesItsPanelsAndAsksTheServerNothing) {
  editor->core().actionProc(37);  // a new file
  ASSERT_TRUE(editor->core().fileMode());
  for (QObject* child : editor->container()->children())
    if (auto* w = qobject_cast<QWidget*>(child)) w->hide();
  editor->privateUpdateVisible(true);
  EXPECT_TRUE(editor->menu()->menuAction()->isVisible());
  for (QObject* child : editor->container()->children())
    if (auto* w = qobject_cast<QWidget*>(child); w && w->objectName() != "serverStatusView") {
      EXPECT_TRUE(w->isVisibleTo(editor.get())) << w->objectName().toStdString();
    }
  for (int i = 0; i < 5; ++i) {
    clock += 0.6;
    editor->core().tick();
  }
  EXPECT_TRUE(link->sent.empty());
  EXPECT_TRUE(editor->core().hasData());
  // Live, visible: it retrieves from the server.
  presenter.answer = kAlertFirstButton + 1;
  editor->core().buttonProc(1);
  EXPECT_FALSE(editor->core().fileMode());
  clock += 0.6;
  editor->core().tick();
  ASSERT_FALSE(link->sent.empty());
  EXPECT_EQ(link->sent.back(), "multiscreen\v0,0");
  // The re-send label shows the core's text and colour.
  editor->privateUpdateVisible(false);
  EXPECT_FALSE(editor->menu()->menuAction()->isVisible());
}

// In a tab of the main window the editor counts as visible, and shows its
// menu, only while its tab is the chosen one (the tab view keeps its pages
// in a stack of its own, between the page and the view).
TEST_F(EditorWindow, InATabItIsVisibleWhileItsTabIsChosen) {
  QTabWidget tabs;
  tabs.addTab(new QWidget, "General");
  auto* page = new QWidget;
  tabs.addTab(page, "Image Remap");
  tabs.show();
  editor->show(page);
  EXPECT_FALSE(editor->isEditorVisible());
  EXPECT_FALSE(editor->menu()->menuAction()->isVisible());
  tabs.setCurrentWidget(page);
  EXPECT_TRUE(editor->isEditorVisible());
  editor->show(page);
  EXPECT_TRUE(editor->menu()->menuAction()->isVisible());
  tabs.setCurrentIndex(0);
  EXPECT_FALSE(editor->isEditorVisible());
  tabs.setCurrentWidget(page);
  tabs.hide();
  EXPECT_FALSE(editor->isEditorVisible());
  editor->setParent(nullptr);  // the fixture's to delete
}

// The status-counter notice of type 11 (a preference change) makes a live
// editor reload, unless it comes from a server other than the current one:
// the application posts its own with its controller as object, the current
// server with itself.
TEST_F(EditorWindow, PreferenceNoticesReloadUnlessAnotherServerSentThem) {
  editor->privateUpdateVisible(true);
  ASSERT_TRUE(editor->menu()->menuAction()->isVisible());
  ASSERT_FALSE(editor->core().fileMode());
  const Value data = Tree({Configuration({RectScreen("{{0, 0}, {10, 10}}", "{{0, 0}, {10, 10}}", {})})}, {"1"});
  const int applicationController = 0;  // any sender that is no server object
  const auto other = std::make_shared<ZeloObject>("Other");
  const ZeloObject* current = ZvOutputsIFDEFs::zelo().get();
  ASSERT_TRUE(ZeloObject::isServerObject(current));
  ASSERT_TRUE(ZeloObject::isServerObject(other.get()));
  EXPECT_FALSE(ZeloObject::isServerObject(&applicationController));

  struct Case {
    const char* what;
    std::function<void()> post;
    bool reloads;
  };
  const auto notice = [](const void* object, int type) {
    return [object, type] {
      NotificationCenter::defaultCenter().post(
          kZeloPrefIncrNotification, object,
          Value::dictionary(
              {{"notificationName", kZeloPrefIncrNotification}, {"type", type}, {"statusIncrement", 1}}));
    };
  };
  const Case cases[] = {
      {"the application's own", notice(&applicationController, 11), true},
      // (no application controller in this process: its object is null)
      {"the application's status counter", [] { IncrementStatusCounter(11, true); }, true},
      {"the current server's", notice(current, 11), true},
      {"another server's", notice(other.get(), 11), false},
      {"another type", notice(&applicationController, 10), false},
  };
  for (const Case& c : cases) {
    // Data shown, nothing pending, no edit sent in the last 5 seconds.
    editor->core().tick();
    ASSERT_TRUE(editor->core().loadFileFromPath(std::nullopt, data)) << c.what;
    clock += 10;
    ASSERT_FALSE(editor->core().needsUpdate()) << c.what;
    c.post();
    // The status counter posts through the Qt loop; main-thread observers
    // are queued to the main queue.
    QApplication::processEvents();
    MainQueue::drain();
    // The reload drops the data it asks the server for again.
    const bool reloaded = editor->core().needsUpdate() || !editor->core().hasData();
    EXPECT_EQ(reloaded, c.reloads) << c.what;
  }
}

}  // namespace
