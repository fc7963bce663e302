// The editor's dialogs offscreen, driven as the operator would through the
// editor's tags 58 to 61: import and export of CSV and SVG files, the quick
// builder, the renumbering and the live SVG import, with the refusals and
// what the live session sends afterwards.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>

#include "imageremap/RemapData.h"
#include "imageremap/tests/RemapTestSupport.h"
#include "outputs/model/MixRectangle.h"
#include "ui/imageremap/ImageRemapDialogs.h"
#include "ui/imageremap/MultiScreenCore.h"
#include "ui/imageremap/RemapImportExport.h"
#include "ui/imageremap/tests/EditorTestSupport.h"
#include "ui/toolkit/VEditableTextField.h"

namespace {

using namespace zelo;
using namespace remaptest;
using editortest::ScriptedPresenter;

// Keeps the edits the core sends (acknowledged at once by draining).
class EditsLink : public RemapServerLink {
 public:
  std::string name() const override { return "App"; }
  bool isRunning() const override { return true; }
  void sendContentEditorMessage(const std::string& text, bool set) override {
    const std::vector<std::string> parts = SplitMultiscreenText(text);
    // A set message carries its property list in the third part; queries, and parts that do not
    // parse as a property list, are left out of edits.
    if (set && parts.size() >= 3)
      if (std::optional<Value> v = readPropertyList(parts[2])) edits.push_back(*v);
  }
  void sendRemoteCommand(uint32_t) override {}
  std::vector<Value> edits;
};

// Binary mode keeps "\r\n" and "\n" as given on all platforms. The temporary stream closes at the
// end of the statement, so the file is complete when this returns.
void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAlertPresenter(&presenter);
    // The core reads its time from the fixture's clock, so time passes for it just as far as
    // drain() moves that clock.
    core = std::make_unique<MultiScreenCore>(link, [this] { return clock; });
    // Configuration 0 has one screen with two controls, at addresses 10 and 3 in that order;
    // configuration 1 has no screens. The tests count on these indices and addresses.
    Value data = Tree({Configuration({RectScreen("{{10, 20}, {100, 50}}", "{{0, 0}, {30, 40}}",
                                                 {Control(2, 1, 0, 2, 10, 0), Control(3, 1, 0, 2, 3, 0)})}),
                       Configuration({})},
                      {"1", "2"});
    AssignRemapUIDs(data);
    ASSERT_TRUE(core->loadFileFromPath(std::nullopt, data));
    RemapEditorView view;
    // Stands in for showing the dialog: it begins on the core's target, clicks the button a test
    // asked for and hands the status back. The enabled set is taken before the click, because an
    // import changes the data the target points into.
    view.runImportExport = [this](RemapImportTarget& target) {
      ImageRemapImportExport& d = ImageRemapImportExport::instance();
      d.begin(target);
      enabled = RemapImportExportEnabled(target);
      if (pressImport >= 0) d.importButton(pressImport)->click();
      if (pressExport >= 0) d.exportButton(pressExport)->click();
      return d.returnStatus();
    };
    // The test's hook plays the operator between begin() and saveChanges(); with no hook the
    // dialog is left as it began.
    view.runQuickBuilder = [this](Array& configurations, const std::string& gsSize,
                                  const std::vector<RemapBuilderMix>& mixes, const Value& universes) {
      ImageRemapQuickBuilder& d = ImageRemapQuickBuilder::instance();
      d.begin(configurations, gsSize, mixes, universes);
      if (builder) builder(d);
      return d.saveChanges();
    };
    view.runRenumber = [this](Array& controls, const Value& universes) {
      ImageRemapControlsRenumber& d = ImageRemapControlsRenumber::instance();
      d.begin(controls, universes);
      if (renumber) renumber(d);
      return d.saveChanges();
    };
    view.liveImportTimer = [this](bool on) { timerOn = on; };
    core->setView(view);
    // The session counts as loaded once a retrieval finished: do one.
    loaded();
  }
  // Ends with the fixture's own data in a core that counts as loaded, and with no edits left over
  // from getting there, so a later drain() shows what the test itself caused.
  void loaded() {
    // An answer to "0,0" with no configurations finishes a retrieval at once;
    // then the data is put back.
    const Value data = core->multidict();
    // The request has to go out before the answer is fed in; the answer then finishes the
    // retrieval that update() began.
    core->update();
    core->receive("multiscreen\v0,0\v<?xml version=\"1.0\"?><plist><dict><key>configurations</key><integer>0"
                  "</integer><key>x</key><string>1</string></dict></plist>");
    ASSERT_TRUE(core->dictLoaded());
    ASSERT_TRUE(core->loadFileFromPath(std::nullopt, data));
    drain();
  }
  // The presenter is a member of the fixture and dies with it, so the registered pointer is
  // cleared first.
  void TearDown() override { SetAlertPresenter(nullptr); }
  // Plays a server that acknowledges edits, and returns those sent during this call. Clearing
  // first keeps earlier edits out of the result, so two calls in a row tell whether something new
  // was sent.
  std::vector<Value> drain() {
    link->edits.clear();
    // 100 ticks of 0.01 make one second on the fake clock, with no real waiting. The answer echoes
    // the number of the latest edit, so the core can match it and go on to the next one.
    for (int i = 0; i < 100; ++i) {
      clock += 0.01;
      core->tick();
      if (!link->edits.empty() && core->editInFlight())
        core->receive("multiscreen\v0,0\v<?xml version=\"1.0\"?><plist><dict><key>edit_number</key><string>" +
                      link->edits.back()["edit_number"].stringValue() + "</string></dict></plist>\vack");
    }
    return link->edits;
  }
  // The item keys in the order the edits were sent, which lets a test compare both what was sent
  // and how often.
  static std::vector<std::string> keys(const std::vector<Value>& edits) {
    std::vector<std::string> out;
    for (const Value& e : edits) out.push_back(e["itemkey"].stringValue());
    return out;
  }
  // Refers into the core's live tree, so take it again after an action that inserts or replaces
  // configurations.
  const Value& config(size_t c) { return core->multidict()["configurations"][c]; }

  testkit::TempDir dir;
  ScriptedPresenter presenter;
  std::shared_ptr<EditsLink> link = std::make_shared<EditsLink>();
  std::unique_ptr<MultiScreenCore> core;
  double clock = 1000;
  // The index of the button to click, or -1 for none. The values stay set between actions, so a
  // test that turns from export to import must reset the first.
  int pressImport = -1, pressExport = -1;
  RemapImportExportButtons enabled;
  std::function<void(ImageRemapQuickBuilder&)> builder;
  std::function<void(ImageRemapControlsRenumber&)> renumber;
  bool timerOn = false;
};

TEST_F(Dialogs, TheImportExportButtonsFollowTheSelection) {
  // The first number of a selection is its level: 1 a configuration, 2 a screen, 3 a control. The
  // indices down to the item follow, so {2, 0, 0} is the first screen of the first configuration.
  core->select({1, 0});
  core->actionProc(60);
  EXPECT_TRUE(enabled.import[kRemapImportScreensNewConfiguration]);
  EXPECT_TRUE(enabled.import[kRemapImportScreensAppend]);
  EXPECT_TRUE(enabled.import[kRemapImportControlsAllScreensReplace]);
  EXPECT_FALSE(enabled.import[kRemapImportControlsAppend]);
  EXPECT_TRUE(enabled.exportType[kRemapExportScreensSvg]);
  EXPECT_FALSE(enabled.exportType[kRemapExportControlsCsv]);
  core->select({2, 0, 0});
  core->actionProc(60);
  EXPECT_TRUE(enabled.import[kRemapImportControlsReplace]);
  EXPECT_FALSE(enabled.import[kRemapImportScreensNewConfiguration]);
  EXPECT_TRUE(enabled.exportType[kRemapExportControlsCsv]);
  // With nothing selected a new configuration can still be made, but there is nothing to append
  // to.
  core->select({});
  core->actionProc(60);
  EXPECT_TRUE(enabled.import[kRemapImportScreensNewConfiguration]);
  EXPECT_FALSE(enabled.import[kRemapImportScreensAppend]);
  // A control selected: refused with the alert.
  presenter.alerts.clear();
  core->select({3, 0, 0, 0});
  core->actionProc(60);
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].message, "Image Remap Import/Export Error");
}

TEST_F(Dialogs, ACsvFileBecomesANewConfigurationSentWhole) {
  const auto path = dir.path() / "stage left.csv";
  // One data row, so the new configuration gets one screen; the file's stem, "stage left", becomes
  // its name.
  Write(path, StandardScreensImportHeader() + "\r\nwall,0,0,640,360,0,0,640,360,nil,nil,nil,nil,nil\r\n");
  presenter.openPath = path.string();
  pressImport = kRemapImportScreensNewConfiguration;
  core->select({1, 0});
  LogCapture log;
  core->actionProc(60);
  EXPECT_NE(log.take().find("Image Remap import/export successful"), std::string::npos);
  // The import lands right after the selected configuration 0, at index 1, and pushes the former
  // index 1 to 2.
  ASSERT_EQ(core->multidict()["configurations"].size(), 3u);
  EXPECT_EQ(config(1)["name"].stringValue(), "stage left");
  EXPECT_EQ(config(1)["screens"][0]["activeRect"].stringValue(), "{{0, 0}, {640, 360}}");
  EXPECT_EQ(config(2)["UID"].stringValue(), "[2]") << "renumbered after the insertion";
  EXPECT_EQ(config(1)["screens"][0]["UID"].stringValue(), "[1.0]");
  const std::vector<Value> edits = drain();
  EXPECT_EQ(keys(edits), (std::vector<std::string>{"__compressed_kitchen_sink"}));
  // The single edit holds the whole tree, so unpacking it must give back exactly what the core
  // has.
  EXPECT_EQ(*editortest::UnpackKitchenSink(edits.back()), core->multidict());
}

TEST_F(Dialogs, FilesThatCannotBeImportedSayWhy) {
  struct Case {
    std::string file, text;
    int type;  // 1 configuration, 2 screen selected
    std::string status;
  };
  const Case cases[] = {
      {"shapes.txt", "x", 1, "Wrong file extension error"},
      {"missing.csv", "", 1, ""},
      {"blank.csv", "\n\n", 1, "Attempting import\n Empty File or Formatting Issue"},
      {"none.svg", "<svg>\n</svg>\n", 1, "csv parsing failed to create array"},
      {"any.svg", "<rect x=\"1\"/>", 2, "Fail, wrong type selected for import"},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / c.file;
    if (c.file != "missing.csv") Write(path, c.text);
    presenter.openPath = path.string();
    presenter.alerts.clear();
    RemapImportTarget target;
    // A fresh copy for each case. The selected pointer leads into this copy, so the copy must stay
    // in place until the import returns.
    Value data = core->multidict();
    target.data = &data;
    target.selectionType = c.type;
    target.selected = c.type == 1 ? &data.find("configurations")->asArray()->at(0)
                                  : &data.find("configurations")->asArray()->at(0).find("screens")->asArray()->at(0);
    const Value before = data;
    const std::string status = RemapImportData(target, kRemapImportScreensAppend);
    // The rest of this status is the system's own error text, which differs between platforms, so
    // just the start is compared.
    if (c.file == "missing.csv")
      EXPECT_EQ(status.rfind("Attempting import\n Error:", 0), 0u) << status;
    else
      EXPECT_EQ(status, c.status) << c.file;
    // A refused import must leave the data as it was.
    EXPECT_EQ(data, before) << c.file;
  }
  // The SVG refusals come with their alerts.
  ASSERT_FALSE(presenter.alerts.empty());
  // The alerts are cleared at the start of each case, so this one belongs to the last case, the
  // SVG with a screen selected. Adding a case after it would change what is checked here.
  EXPECT_EQ(presenter.alerts.back().informative, "Cannot import .svg data if a control is selected!");
  // An empty optional plays a cancelled panel, which ends the import before the action or the
  // selection is looked at.
  presenter.openPath.reset();
  RemapImportTarget target;
  Value data = core->multidict();
  target.data = &data;
  EXPECT_EQ(RemapImportData(target, 2), "Cancel");
}

TEST_F(Dialogs, ExportsWriteFilesTheReadersTakeBack) {
  core->select({1, 0});
  presenter.savePath = (dir.path() / "screens.svg").string();
  pressExport = kRemapExportScreensSvg;
  core->actionProc(60);
  std::ifstream in(*presenter.savePath);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(svg.c_str())) << svg;
  // The screen's rectangle {{10, 20}, {100, 50}} comes out as x 10, y 20, width 100 and height 50.
  EXPECT_NE(svg.find("<rect x=\"10\" y=\"20\" class=\"st0\" width=\"100\" height=\"50\"/>"), std::string::npos);
  EXPECT_EQ(presenter.proposedNames, (std::vector<std::string>{"Config - conf - Screens.svg"}));
  // Controls of the screen as CSV, then read back into it in place of them.
  core->select({2, 0, 0});
  presenter.savePath = (dir.path() / "controls.csv").string();
  pressExport = kRemapExportControlsCsv;
  core->actionProc(60);
  // A copy, not a reference, because the import below replaces this list in the tree.
  const Value before = config(0)["screens"][0]["controls"];
  presenter.openPath = presenter.savePath;
  // Without this reset the next action would export again after the import.
  pressExport = -1;
  pressImport = kRemapImportControlsReplace;
  core->actionProc(60);
  const Value& after = config(0)["screens"][0]["controls"];
  ASSERT_EQ(after.size(), before.size());
  // Compared as integers, so a value that comes back from the file as text still matches the
  // number it was written from.
  for (size_t k = 0; k < after.size(); ++k)
    for (const char* key : {"address", "parameter", "format", "universe"})
      EXPECT_EQ(RemapInt(after[k][key]), RemapInt(before[k][key])) << key;
}

TEST_F(Dialogs, TheQuickBuilderAddsAnArrayTheLiveServerGetsWhole) {
  builder = [](ImageRemapQuickBuilder& d) {
    // Taken from the display size of the selected configuration, 800 x 600.
    EXPECT_EQ(d.field("toGsWidth")->text(), "800");
    // Three columns of 100 with two gaps of 5 from origin 10 end at 10 + 300 + 10 = 320, one more
    // than the 319 set here.
    for (auto [name, value] : {std::pair{"toArrayRows", "2"}, {"toArrayColumns", "3"}, {"toScreenWidth", "100"},
                               {"toScreenHeight", "50"}, {"toOriginX", "10"}, {"toOriginY", "20"},
                               {"toHorizGap", "5"}, {"toVertGap", "8"}, {"toGsWidth", "319"}})
      d.field(name)->setText(value);
    // The preview follows a field when its edit ends: the grid's last
    // column passes the 319-wide surface and shows red, the others magenta.
    d.keyFocusEnding(d.field("toGsWidth"));
    EXPECT_EQ(d.preview()->settings().columns, 3);
    // A fixed size gives the grabbed image enough pixels of each colour, whatever layout the
    // dialog had.
    d.preview()->resize(640, 400);
    const QImage shown = d.preview()->grab().toImage();
    // Every second pixel is enough to find filled areas, and the tolerances absorb small
    // differences in how colours are drawn.
    bool red = false, magenta = false;
    for (int y = 0; y < shown.height(); y += 2)
      for (int x = 0; x < shown.width(); x += 2) {
        const QColor c = shown.pixelColor(x, y);
        red = red || (c.red() > 240 && c.green() < 10 && c.blue() < 10);
        magenta = magenta || (std::abs(c.red() - 176) < 4 && c.green() < 10 && std::abs(c.blue() - 176) < 4);
      }
    EXPECT_TRUE(red);
    EXPECT_TRUE(magenta);
    d.makeArray();  // too wide: the alert, the dialog stays
    EXPECT_FALSE(d.saveChanges());
    // The right edge of 320 now just fits, so the same array is accepted.
    d.field("toGsWidth")->setText("320");
    d.setControlsOn(true);
    // Picked by the data behind the entry, so the test does not depend on the popup's order or
    // wording.
    d.parameterPopup(0)->setCurrentIndex(d.parameterPopup(0)->findData(kRemapDimmer));
    d.formatPopup(0)->setCurrentIndex(d.formatPopup(0)->findData(kRemapFormat8Unsigned));
    EXPECT_EQ(d.universePopup()->itemText(d.universePopup()->count() - 1), "No universe");
    d.universePopup()->setCurrentIndex(1);
    d.makeArray();
  };
  core->select({1, 0});  // its display size, 800 x 600
  core->actionProc(59);
  ASSERT_FALSE(presenter.alerts.empty());
  // This alert comes from the first makeArray(), at width 319; the second one succeeded.
  EXPECT_EQ(presenter.alerts[0].message, "Cannot Create Array");
  ASSERT_EQ(core->multidict()["configurations"].size(), 3u);
  const Value& built = config(2);
  EXPECT_EQ(built["name"].stringValue(), "Config 3 - Array");
  ASSERT_EQ(built["screens"].size(), 6u);
  // The last of 2 x 3 screens: x = 10 + 2 * (100 + 5) = 220 and y = 20 + 1 * (50 + 8) = 78.
  EXPECT_EQ(built["screens"][5]["activeRect"].stringValue(), "{{220, 78}, {100, 50}}");
  EXPECT_EQ(built["screens"][1]["controls"][0]["address"].stringValue(), "1");
  EXPECT_EQ(built["screens"][1]["controls"][0]["universe"].stringValue(), "1");
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"__compressed_kitchen_sink"}))
      << "its own UIDs change nothing, yet the server gets it";
  // Cancel adds nothing; without a configurations list the editor refuses.
  builder = [](ImageRemapQuickBuilder& d) { d.cancel(); };
  core->actionProc(59);
  EXPECT_EQ(core->multidict()["configurations"].size(), 3u);
  // Taken out of the tree directly, to reach the refusal that comes before the dialog.
  core->mutableMultidict().remove("configurations");
  presenter.alerts.clear();
  core->actionProc(59);
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].message, "Image Remap Quickbuilder Error");
}

TEST_F(Dialogs, TheRenumberingPacksTheScreensControlsAndTheServerGetsThem) {
  renumber = [](ImageRemapControlsRenumber& d) {
    EXPECT_EQ(d.countLabel()->text(), "2");
    // The dialog shows addresses counted from 1 while the data counts from 0: the lowest stored
    // address, 3, reads as 4.
    EXPECT_EQ(d.fromField()->text(), "4");
    d.fromField()->setText("511");
    d.autoRenumber();  // 510 + 1 + 1 = 512 fits
    EXPECT_EQ(d.lastAddressLabel()->text(), "512");
    // Starting at 512, the second of the two controls would land on 513, past the last address of
    // 512.
    d.fromField()->setText("512");
    d.autoRenumber();  // refused
    EXPECT_EQ(d.fromField()->text(), "511") << "back to the first control's address";
    // Universes are shown from 1 as well, so "2" is stored as 1.
    d.universePopup()->setCurrentIndex(d.universePopup()->findText("2"));
    d.commit();
  };
  core->select({2, 0, 0});
  core->actionProc(58);
  ASSERT_FALSE(presenter.alerts.empty());
  EXPECT_EQ(presenter.alerts[0].message, "Cannot Readdress");
  const Value& controls = config(0)["screens"][0]["controls"];
  // By address: the one at 3 first.
  EXPECT_EQ(controls[1]["address"], Value(int64_t{510}));
  EXPECT_EQ(controls[0]["address"], Value(int64_t{511}));
  EXPECT_EQ(controls[0]["universe"], Value(int64_t{1}));
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"__compressed_kitchen_sink"}));
  // A screen with fewer than two controls is refused.
  presenter.alerts.clear();
  core->select({2, 0, 0});
  // Leaves the screen with one control.
  core->mutableMultidict().find("configurations")->asArray()->at(0).find("screens")->asArray()->at(0).find(
      "controls")->asArray()->pop_back();
  core->actionProc(58);
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].message, "Image Remap Re-Address Screen Controls Error");
}

TEST_F(Dialogs, TheLiveSvgImportRebuildsTheConfigurationWhenTheFileChanges) {
  const auto svg = dir.path() / "wall.svg";
  Write(svg, "<svg viewBox=\"0 0 1920 1080\">\n<rect x=\"10\" y=\"20\" width=\"300\" height=\"200\"/>\n</svg>\n");
  presenter.openPath = svg.string();
  // Keeps the sheet open instead of answering it at once, as the live import runs until its sheet
  // is answered.
  presenter.holdSheets = true;
  // Refusals first: a screen selected, file mode.
  core->select({2, 0, 0});
  core->actionProc(61);
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].message, "Image Remap Live .svg Import Error");
  // The second configuration becomes the target; the later checks on config(1) depend on this
  // choice.
  core->select({1, 1});
  // The panel cancelled, a file that does not read: nothing runs.
  presenter.openPath.reset();
  // Called directly rather than through the tag, because the returned status is what is checked
  // here.
  EXPECT_EQ(core->importSvgConstantPeriodicUpdate(), "Cancel");
  presenter.openPath = (dir.path() / "gone.svg").string();
  EXPECT_EQ(core->importSvgConstantPeriodicUpdate().rfind(" Error:", 0), 0u);
  EXPECT_FALSE(core->liveImportRunning());
  presenter.openPath = svg.string();
  {
    LogCapture log;
    core->actionProc(61);
    EXPECT_NE(log.take().find("Image Remap Live .svg Import completed successfully"), std::string::npos);
  }
  ASSERT_TRUE(core->liveImportRunning());
  EXPECT_TRUE(timerOn);
  ASSERT_EQ(presenter.heldSheets.size(), 1u);
  EXPECT_EQ(presenter.alerts.back().message, "Image Remap Live .svg Import");
  EXPECT_NE(presenter.alerts.back().informative.find(svg.string()), std::string::npos);
  drain();
  // The first tick imports.
  core->performPeriodicSvgImport();
  EXPECT_EQ(config(1)["name"].stringValue(), "wall");
  // The size comes from the viewBox, 0 0 1920 1080, and the rebuilt configuration has no
  // displaySize beside it.
  EXPECT_EQ(config(1)["texSize"].stringValue(), "{1920, 1080}");
  EXPECT_FALSE(config(1).contains("displaySize"));
  EXPECT_EQ(config(1)["screens"][0]["activeRect"].stringValue(), "{{10, 20}, {300, 200}}");
  EXPECT_EQ(keys(drain()), (std::vector<std::string>{"__compressed_kitchen_sink"}));
  // Unchanged: nothing. Saved twice before the next tick: one import.
  core->performPeriodicSvgImport();
  EXPECT_TRUE(drain().empty());
  // The time is set five seconds ahead by hand, since two writes close together can get the same
  // stamp on a coarse file clock.
  const auto later = std::filesystem::last_write_time(svg) + std::chrono::seconds(5);
  Write(svg, "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/>\n");
  Write(svg, "<rect x=\"5\" y=\"6\" width=\"7\" height=\"8\"/>\n");
  // Must follow both writes, because a write sets the time anew.
  std::filesystem::last_write_time(svg, later);
  core->performPeriodicSvgImport();
  // The second tick sees the same file as the first, so one edit in all is expected; the rectangle
  // at 1, 2 was overwritten before a tick could read it.
  core->performPeriodicSvgImport();
  EXPECT_EQ(config(1)["screens"][0]["activeRect"].stringValue(), "{{5, 6}, {7, 8}}");
  EXPECT_EQ(keys(drain()).size(), 1u);
  // A second start changes nothing; "Stop Live Import" stops it.
  core->actionProc(61);
  EXPECT_EQ(presenter.heldSheets.size(), 1u);
  // Calling the held answer plays the operator's press on the sheet's button.
  presenter.heldSheets[0](AlertAnswer{});
  EXPECT_FALSE(core->liveImportRunning());
  EXPECT_FALSE(timerOn);
  // In file mode it is not offered.
  core->actionProc(37);
  presenter.alerts.clear();
  core->actionProc(61);
  ASSERT_EQ(presenter.alerts.size(), 1u);
  EXPECT_EQ(presenter.alerts[0].informative, "Image Remap live .svg import is not available in file mode!");
}

}  // namespace
