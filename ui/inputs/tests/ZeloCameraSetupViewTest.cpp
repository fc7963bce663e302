// The camera setup panel as real widgets on the offscreen platform: the
// marks of a switched mode, the reports of each control, the close and
// reveal animations and the preview pop-over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "media/VideoPreviewViewController.h"
#include "testkit/WaitFor.h"
#include "ui/inputs/ZeloCameraSetupView.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"

using namespace zelo;

namespace {

Value Modes(std::initializer_list<const char*> codes) {
  Array a;
  for (const char* c : codes) a.push_back(Value::dictionary({{"mode", c}}));
  return Value(std::move(a));
}

// The history knows two modes of card 77, while the live list in CardSettings has only Hp59. An
// Hp60 item in the mode list can therefore only come from the history.
Value History() {
  return Value::array({Value::dictionary({{"DeckLinkUID", "77"}, {"display_modes", Modes({"Hp59", "Hp60"})}})});
}

// format is the mode saved in the settings, and status is the text that tells which signal the
// card really sees. The two differ when the card has switched by itself.
Value CardSettings(const char* format, const char* status) {
  return Value::dictionary({{"SourceType", "Blackmagic"},
                            {"DeckLinkUID", "77"},
                            {"SourceFormat", format},
                            {"SourceDescription", status},
                            {"decklink_sources", Value::array({Value::dictionary(
                                                     {{"DeckLinkUID", "77"}, {"device_name", "Mini"}, {"online", "1"},
                                                      {"display_modes", Modes({"Hp59"})}})})}});
}

class CameraSetupViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The services read the fixture's members when they are called, so a test can change history
    // and the next reading sees it.
    view = std::make_unique<ZeloCameraSetupView>(nullptr, ZeloCameraSetupView::Services{
                                                              .selectPreview =
                                                                  [this](const media::VideoPreviewViewController* c) {
                                                                    selected = c;
                                                                  },
                                                              .releasePreviews = [this] { ++releases; },
                                                              .decklinkHistory = [this] { return history; },
                                                          });
    // Each report is stored as the whole dictionary at that moment, so reports.size() counts the
    // calls to the owner.
    view->setAction([this](CameraSettingsPanel* p) { reports.push_back(p->dictionary()); });
    view->show();
  }
  template <typename T>
  T* control(const char* name) {
    return view->findChild<T*>(name);
  }
  QString itemText(const char* code) {
    auto* box = control<QComboBox>("modeButton");
    for (int i = 0; i < box->count(); ++i)
      if (box->itemData(i).toLongLong() == FourCharCode(code)) return box->itemText(i);
    return "<none>";
  }
  // Setting the index from code does not send activated, so it is sent by hand, as after a click.
  // The index comes first, since actionProc reads it from the widget.
  void choose(const char* name, int index) {
    auto* box = control<QComboBox>(name);
    box->setCurrentIndex(index);
    emit box->activated(index);
  }

  Value history = History();
  std::unique_ptr<ZeloCameraSetupView> view;
  std::vector<Value> reports;
  const media::VideoPreviewViewController* selected = nullptr;
  int releases = 0;
};

TEST_F(CameraSetupViewTest, SwitchedModeIsMarkedInYellowUntilChosen) {
  // Hp60 is saved but the card reports Hp59. The saved mode gets the warning sign, the mode in use
  // gets the stars, and the status line turns yellow.
  view->setDictionary(CardSettings("Hp60", "\xE2\x88\x9A DLink 1: 1920x1080 'Hp59'"));
  auto* status = control<QLabel>("toStatusText");
  // The card's name in front of the mode is dropped from the shown text.
  EXPECT_EQ(status->text().toStdString(), "\xE2\x88\x9A 1920x1080 'Hp59'");
  EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(255, 255, 0));
  EXPECT_TRUE(itemText("Hp60").startsWith(QChar(0x26A0)));
  EXPECT_EQ(itemText("Hp59").toStdString(), "*** 1080p59.94 (AutoSwitched, must select to save permanently)");
  EXPECT_TRUE(control<QComboBox>("modeButton")->isVisible());
  EXPECT_FALSE(control<QComboBox>("avfSourceList")->isVisible());
  EXPECT_FALSE(view->grab().isNull());

  // Choosing the switched mode is what saves it: one report, with Hp59 as the new format.
  choose("modeButton", control<QComboBox>("modeButton")->findText(itemText("Hp59")));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["SourceFormat"].stringValue(), "Hp59");
  // Now the saved and the reported mode agree, so the marks go and the status returns to its dim
  // colour.
  view->setDictionary(CardSettings("Hp59", "\xE2\x88\x9A DLink 1: 1920x1080 'Hp59'"));
  EXPECT_EQ(itemText("Hp60").toStdString(), "1080p60");
  EXPECT_EQ(itemText("Hp59").toStdString(), "1080p59.94");
  EXPECT_EQ(status->palette().color(QPalette::WindowText), ToQColor(Color::dimTextColor()));
  EXPECT_EQ(reports.size(), 1u);  // loading reports nothing
}

TEST_F(CameraSetupViewTest, EachControlReportsOnceWithItsKey) {
  // The constructor reads the history, so the panel is dropped and built again by SetUp after the
  // history has been emptied.
  history = Value();
  view = nullptr;
  SetUp();
  EXPECT_EQ(control<QComboBox>("modeButton")->count(), 0);  // no "decklinkHistory"
  view->setDictionary(Value::dictionary({{"SourceType", "Blackmagic"},
                                         {"SourceID", "9"},
                                         {"SubstituteImage", "/media/sub.png"},
                                         {"decklink_sources", Value::array({Value::dictionary(
                                                                  {{"DeckLinkUID", "5"}, {"device_name", "Mini"}, {"online", "0"}})})}}));
  EXPECT_EQ(control<QComboBox>("cardNumber")->currentIndex(), 0);
  // A card that is offline stays in the list and stays selected, with its state in the title.
  EXPECT_EQ(control<QComboBox>("cardNumber")->itemText(0).toStdString(), "1 : offline (Mini)");

  auto* path = control<QLineEdit>("substitutePath");
  path->setFocus();
  // The field finishes without a new text, so the rules turn the change down and nothing is
  // reported.
  emit path->editingFinished();  // the same path
  EXPECT_TRUE(reports.empty());

  choose("colorFormat", 2);
  QTest::mouseClick(control<QCheckBox>("showSubstitute"), Qt::LeftButton);
  path->setText("/media/other.png");
  emit path->editingFinished();
  // Three changes give three reports: the path counts once, for the new text only.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0]["ColorFormat"].stringValue(), "2");
  EXPECT_EQ(reports[1]["ShowSubstitute"].stringValue(), "1");
  EXPECT_EQ(reports[2]["SubstituteImage"].stringValue(), "/media/other.png");

  // The capture device: only a choice inside the live list reports.
  view->setDictionary(Value::dictionary(
      {{"SourceType", "AVFoundation"},
       {"AVFoundationSource", "Cam (USB Bus 1 Port 2)"},
       {"av_sources_live", Value::array({Value::dictionary({{"name", "Cam"}, {"busInfo", "USB Bus 1 Port 4"}})})}}));
  auto* sources = control<QComboBox>("avfSourceList");
  EXPECT_TRUE(sources->isVisible());
  EXPECT_EQ(sources->currentIndex(), 0);
  // Index 0 was already current, yet choosing it reports. The saved name ended in "Port 2"; the
  // report carries the live device's bus, "Port 4".
  choose("avfSourceList", 0);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3]["AVFoundationSource"].stringValue(), "Cam (USB Bus 1 Port 4)");
  QTest::mouseClick(control<QCheckBox>("avf4kCheckbox"), Qt::LeftButton);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[4]["AVFoundation4K"].stringValue(), "1");

  // The first item switches the source off. The panel then asks for a refresh and hides the device
  // list.
  choose("APIButton", 0);
  ASSERT_EQ(reports.size(), 6u);
  EXPECT_EQ(reports[5]["SourceType"].stringValue(), "Disabled");
  EXPECT_TRUE(view->needsRefresh());
  EXPECT_FALSE(sources->isVisible());
}

TEST_F(CameraSetupViewTest, RevealStartsFromAStripAndCloseReportsNothing) {
  // Inside the list's window, as the panel is shown.
  QWidget host;
  host.resize(400, 300);
  view->setParent(&host);
  host.show();
  testing::internal::CaptureStdout();
  view->revealFromRect(QRect(10, 40, 80, 20), QRect(0, 60, 360, 196));
  // The button's middle is at 40 + 20 / 2 = 50, and the strip takes its x and width from the
  // panel.
  EXPECT_EQ(view->buttonRect(), QRect(0, 50, 360, 1));
  EXPECT_EQ(view->geometry().height(), 1);
  // The animation runs on the event loop, so events must be processed while waiting for its end
  // value.
  EXPECT_TRUE(testkit::WaitFor([&] {
    QApplication::processEvents();
    return view->geometry() == QRect(0, 60, 360, 196);
  }));
  // Closing goes back to the same strip, now with height 0.
  QTest::mouseClick(control<QPushButton>("closeButton"), Qt::LeftButton);
  EXPECT_TRUE(testkit::WaitFor([&] {
    QApplication::processEvents();
    return view->geometry() == QRect(0, 50, 360, 0);
  }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("animateFrom {{0, 50}, {360, 1}} to {{0, 60}, {360, 196}}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("animateFrom {{0, 60}, {360, 196}} to {{0, 50}, {360, 0}}\n"), std::string::npos) << out;
  // The close tag returns from actionProc before anything is reported.
  EXPECT_TRUE(reports.empty());
  // The host is destroyed at the end of this test and would delete the panel as its child, after
  // which the fixture's unique_ptr would delete it a second time.
  view->setParent(nullptr);
}

TEST_F(CameraSetupViewTest, PreviewPopoverShowsThePreviewAndClosesItself) {
  QTest::mouseClick(control<QPushButton>("previewButton"), Qt::LeftButton);
  // Without a preview controller the button does nothing, so selectPreview is not called either.
  EXPECT_EQ(view->cameraPopover(), nullptr);  // no preview to show
  auto controller = std::make_shared<media::VideoPreviewViewController>();
  view->setPreviewController(controller);
  auto* preview = new QLabel("preview", view.get());
  view->setPopoverContent(preview);
  // A short life lets the pop-over's own timer close it during the test.
  view->setPopoverLifetimeMs(200);
  QTest::mouseClick(control<QPushButton>("previewButton"), Qt::LeftButton);
  ASSERT_NE(view->cameraPopover(), nullptr);
  EXPECT_EQ(selected, controller.get());
  // The pop-over's layout has taken the label over from the panel.
  EXPECT_EQ(preview->parentWidget(), view->cameraPopover());
  EXPECT_TRUE(view->cameraPopover()->isVisible());
  // Two things need the event loop here: the timer that closes the pop-over and the deletion that
  // clears cameraPopover().
  EXPECT_TRUE(testkit::WaitFor([&] {
    QApplication::processEvents();
    return view->cameraPopover() == nullptr;
  }));
  // The previews are released once for each closed pop-over.
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(preview->parentWidget(), view.get());  // the list's view survives the pop-over

  // The button closes an open pop-over too.
  view->setPopoverLifetimeMs(ZeloCameraSetupView::kPopoverLifetimeMs);
  QTest::mouseClick(control<QPushButton>("previewButton"), Qt::LeftButton);
  ASSERT_NE(view->cameraPopover(), nullptr);
  QTest::mouseClick(control<QPushButton>("previewButton"), Qt::LeftButton);
  EXPECT_TRUE(testkit::WaitFor([&] {
    QApplication::processEvents();
    return view->cameraPopover() == nullptr;
  }));
  EXPECT_EQ(releases, 2);
  // Opening and closing the preview changes no setting, so the owner gets no report.
  EXPECT_TRUE(reports.empty());
}

}  // namespace
