// The image-remap editor in the running program: a headless ZeloPlayer in
// the test's network namespace, without "MultiScreenData.plist", starts its
// editor, whose retrieval from the program's own server on 127.0.0.1:6437
// has the server write the default file; an editor in this process then
// edits "texGain" live against that child and the child's file keeps it;
// then it imports a screens CSV as a new configuration, builds an array with
// the quick builder and renumbers a screen's controls, each reaching the
// child's file through the kitchen sink.
#include <QComboBox>
#include <QPushButton>
#include <fstream>

#include "app/tests/MainRoadFixture.h"
#include "imageremap/RemapCsv.h"
#include "imageremap/RemapData.h"
#include "ui/imageremap/ImageRemapDialogs.h"
#include "ui/imageremap/tests/EditorTestSupport.h"
#include "ui/toolkit/VEditableTextField.h"

namespace {

using namespace mainroad;
using namespace zelo;

// childData reads the file afresh on each call, so a poll sees the child's latest write. It gives
// nullopt while the file is not there, and the error_code form of exists keeps a failed lookup
// from throwing.
class MainRoadRemapEditor : public MainRoad {
 protected:
  fs::path supportFile() const { return home() / "data/Zelo/MultiScreenData.plist"; }
  std::optional<Value> childData() const {
    std::error_code ec;
    if (!fs::exists(supportFile(), ec)) return std::nullopt;
    return readPropertyListFile(supportFile());
  }
};

TEST_F(MainRoadRemapEditor, TheProgramsEditorRetrievesAndAnEditorHereEditsTheChildLive) {
  // The file has to be missing at the start, or its later presence would not show that the
  // retrieval had it written.
  ASSERT_FALSE(fs::exists(supportFile()));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("MultiScreenEditor starting up...", std::chrono::seconds(60))) << p->log();
  ASSERT_TRUE(p->waitForLog("will retry MultiScreenEditor retrieval", std::chrono::seconds(60))) << p->log();
  // The retrieval made the server's data source, which wrote the default
  // data; the program's editor gave it its UIDs.
  ASSERT_TRUE(testkit::WaitFor([&] {
    // The poll waits for the UID and not just for the file: a file written without UIDs, or read
    // before it is complete, keeps it going.
    std::optional<Value> d = childData();
    return d && (*d)["configurations"].size() == 1 && (*d)["configurations"][0]["UID"].stringValue() == "[0]";
  }, std::chrono::seconds(60))) << p->log();
  EXPECT_EQ(childData().value_or(Value())["configurations"][0]["name"].stringValue(), "No Name");

  // An editor of this process, live on the child through a status service
  // of its own.
  MainQueue::setMainThread();
  ZvO_Control_Status::Options options;
  // With the timer off, the test calls timerProc itself once and can check the sockets right after
  // it. The network settings are set before the service is constructed.
  options.startTimer = false;
  ServerNetworkSettings s;
  s.citpPort = 0;
  s.citpGroup = kLoopbackHost;
  s.citpSecondGroup = kLoopbackHost;
  SetServerNetworkSettings(s);
  auto service = std::make_unique<ZvO_Control_Status>(options);
  service->timerProc();
  ASSERT_TRUE(service->socketsValid());
  // The server object is filled in by hand: both addresses are loopback and it is marked as
  // running, so the link has its target without any discovery.
  auto server = std::make_shared<ZeloObject>("App");
  server->setAddress(kLoopbackHost, kLoopbackHost);
  server->setIsRunning(true);
  // The recording link wraps the real one. Its events list also takes the "ack" entries that the
  // observer below adds.
  auto link = std::make_shared<editortest::RecordingLink>(std::make_shared<ZeloServerLink>(server, service.get()));
  MultiScreenCore core(link);
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              kZeloContentEditorNotification,
                              [&](const Notification& n) {
                                const auto* info = std::any_cast<Value>(&n.userInfo);
                                if (!info) return;
                                const std::string message = (*info)["message"].stringValue();
                                const std::vector<std::string> parts = SplitMultiscreenText(message);
                                // An ack has the word "ack" as its fourth part and a property list
                                // with the edit's number as its third. Acks are only noted here;
                                // every message, ack or not, goes on to the core.
                                if (parts.size() >= 4 && parts[3] == "ack")
                                  if (std::optional<Value> a = readPropertyList(parts[2]))
                                    link->events.push_back("ack " + (*a)["edit_number"].stringValue());
                                core.receive(message);
                              },
                              Delivery::MainThread));
  // Nothing runs on its own in this process: drain delivers the main-thread notifications, through
  // which replies reach the core, and tick moves the core on. A plain WaitFor on the core's state
  // would wait in vain.
  const auto pump = [&](const std::function<bool()>& done) {
    return testkit::WaitFor([&] {
      MainQueue::drain(std::chrono::milliseconds(5));
      core.tick();
      return done();
    }, std::chrono::seconds(60));
  };
  core.update();
  ASSERT_TRUE(pump([&] { return core.dictLoaded(); })) << p->log();
  EXPECT_EQ(core.childCount({}), 1);
  // A path starts with its length, so {1, 0} is the single index 0, the first configuration. {2,
  // 2, 0} further down has two indexes: configuration 2, screen 0.
  EXPECT_EQ(core.outlineText({1, 0}), "[001] No Name 720,480");

  core.fields.textureGain = "2.5";
  core.actionProc(33);
  // Both conditions are needed: the queue can already be empty while the last edit is still in
  // flight.
  ASSERT_TRUE(pump([&] { return core.queuedEdits() == 0 && !core.editInFlight(); })) << p->log();
  EXPECT_NE(std::find(link->events.begin(), link->events.end(), "ack 1"), link->events.end());
  // The file is polled separately, because an acknowledged edit need not have reached the disk
  // yet.
  ASSERT_TRUE(testkit::WaitFor([&] {
    std::optional<Value> d = childData();
    return d && RemapReal((*d)["texGain"]) == 2.5;
  }, std::chrono::seconds(60))) << p->log();

  // The dialogs as the operator presses them.
  editortest::ScriptedPresenter presenter;
  // The presenter is a local of this test, so it is taken out again at the end, before it goes out
  // of scope.
  SetAlertPresenter(&presenter);
  RemapEditorView view;
  // These hooks take the place of dialogs run by hand: each begins the shared dialog, works its
  // controls and returns the dialog's own result to the core.
  view.runImportExport = [](RemapImportTarget& target) {
    ImageRemapImportExport& d = ImageRemapImportExport::instance();
    d.begin(target);
    d.importButton(kRemapImportScreensNewConfiguration)->click();
    return d.returnStatus();
  };
  view.runQuickBuilder = [](Array& configurations, const std::string& gsSize,
                            const std::vector<RemapBuilderMix>& mixes, const Value& universes) {
    ImageRemapQuickBuilder& d = ImageRemapQuickBuilder::instance();
    d.begin(configurations, gsSize, mixes, universes);
    // One row of two columns gives two screens of 400 by 300, which is why screen 1 is looked up
    // in the file afterwards.
    for (auto [name, value] : {std::pair{"toGsWidth", "1920"}, {"toGsHeight", "1080"}, {"toArrayRows", "1"},
                               {"toArrayColumns", "2"}, {"toScreenWidth", "400"}, {"toScreenHeight", "300"}})
      d.field(name)->setText(value);
    d.setControlsOn(true);
    // Items are found by their data, so the order of the pop-up's entries does not matter.
    d.parameterPopup(0)->setCurrentIndex(d.parameterPopup(0)->findData(kRemapDimmer));
    d.parameterPopup(1)->setCurrentIndex(d.parameterPopup(1)->findData(kRemapOpacity));
    for (int slot : {0, 1}) d.formatPopup(slot)->setCurrentIndex(d.formatPopup(slot)->findData(kRemapFormat8Unsigned));
    d.makeArray();
    return d.saveChanges();
  };
  view.runRenumber = [](Array& controls, const Value& universes) {
    ImageRemapControlsRenumber& d = ImageRemapControlsRenumber::instance();
    d.begin(controls, universes);
    // The field counts addresses from 1 and the file from 0: "101" here becomes 100 for the first
    // control and 101 for the second.
    d.fromField()->setText("101");
    d.autoRenumber();
    d.commit();
    return d.saveChanges();
  };
  core.setView(view);
  const auto settled = [&] { return core.queuedEdits() == 0 && !core.editInFlight(); };
  const fs::path csv = home() / "projection.csv";
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // the import opens it. The row's 10,20,640,360 comes back as the screen's activeRect, and the
  // file's base name becomes the configuration's name.
  std::ofstream(csv) << StandardScreensImportHeader() << "\nwall,10,20,640,360,0,0,640,360,nil,nil,nil,nil,nil\n";
  presenter.openPath = csv.string();
  core.select({1, 0});
  core.actionProc(60);
  // The new configuration is in the local core as soon as the action returns; only the child's
  // copy has to be waited for.
  ASSERT_EQ(core.childCount({}), 2);
  ASSERT_TRUE(pump(settled)) << p->log();
  ASSERT_TRUE(testkit::WaitFor([&] {
    std::optional<Value> d = childData();
    return d && (*d)["configurations"].size() == 2 &&
           (*d)["configurations"][1]["screens"][0]["activeRect"].stringValue() == "{{10, 20}, {640, 360}}";
  }, std::chrono::seconds(60))) << p->log();
  EXPECT_EQ(childData().value_or(Value())["configurations"][1]["name"].stringValue(), "projection");

  core.actionProc(59);
  ASSERT_EQ(core.childCount({}), 3);
  ASSERT_TRUE(pump(settled)) << p->log();
  ASSERT_TRUE(testkit::WaitFor([&] {
    std::optional<Value> d = childData();
    // Two 8-bit controls on each of two screens take addresses 0 and 1, then 2 and 3, so the last
    // control of the second screen has 3.
    return d && (*d)["configurations"].size() == 3 &&
           (*d)["configurations"][2]["screens"][1]["controls"][1]["address"].stringValue() == "3";
  }, std::chrono::seconds(60))) << p->log();

  core.select({2, 2, 0});
  core.actionProc(58);
  ASSERT_TRUE(pump(settled)) << p->log();
  ASSERT_TRUE(testkit::WaitFor([&] {
    std::optional<Value> d = childData();
    return d && RemapInt((*d)["configurations"][2]["screens"][0]["controls"][0]["address"]) == 100 &&
           RemapInt((*d)["configurations"][2]["screens"][0]["controls"][1]["address"]) == 101;
  }, std::chrono::seconds(60))) << p->log();
  SetAlertPresenter(nullptr);
  // The observer refers to the core and the link, so it goes before the service is taken down. The
  // drain then runs what is still queued, and the child quits last.
  observer.reset();
  service.reset();
  MainQueue::drain();
  quitCleanly(*p);
}

}  // namespace
