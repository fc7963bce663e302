// The image-remap editor in the running program: a headless ZeloPlayer in
// the test's network namespace, without "MultiScreenData.plist", starts its
// editor, whose retrieval from the program's own server on 127.0.0.1:6437
// has the server write the default file; an editor in this process then
// edits "texGain" live against that child and the child's file keeps it.
#include "app/tests/MainRoadFixture.h"
#include "imageremap/RemapData.h"
#include "ui/imageremap/tests/EditorTestSupport.h"

namespace {

using namespace mainroad;
using namespace zelo;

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
  ASSERT_FALSE(fs::exists(supportFile()));
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("MultiScreenEditor starting up...", std::chrono::seconds(60))) << p->log();
  ASSERT_TRUE(p->waitForLog("will retry MultiScreenEditor retrieval", std::chrono::seconds(60))) << p->log();
  // The retrieval made the server's data source, which wrote the default
  // data; the program's editor gave it its UIDs.
  ASSERT_TRUE(testkit::WaitFor([&] {
    std::optional<Value> d = childData();
    return d && (*d)["configurations"].size() == 1 && (*d)["configurations"][0]["UID"].stringValue() == "[0]";
  }, std::chrono::seconds(60))) << p->log();
  EXPECT_EQ(childData().value_or(Value())["configurations"][0]["name"].stringValue(), "No Name");

  // An editor of this process, live on the child through a status service
  // of its own.
  MainQueue::setMainThread();
  ZvO_Control_Status::Options options;
  options.startTimer = false;
  ServerNetworkSettings s;
  s.citpPort = 0;
  s.citpGroup = kLoopbackHost;
  s.citpSecondGroup = kLoopbackHost;
  SetServerNetworkSettings(s);
  auto service = std::make_unique<ZvO_Control_Status>(options);
  service->timerProc();
  ASSERT_TRUE(service->socketsValid());
  auto server = std::make_shared<ZeloObject>("App");
  server->setAddress(kLoopbackHost, kLoopbackHost);
  server->setIsRunning(true);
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
                                if (parts.size() >= 4 && parts[3] == "ack")
                                  if (std::optional<Value> a = readPropertyList(parts[2]))
                                    link->events.push_back("ack " + (*a)["edit_number"].stringValue());
                                core.receive(message);
                              },
                              Delivery::MainThread));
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
  EXPECT_EQ(core.outlineText({1, 0}), "[001] No Name 720,480");

  core.fields.textureGain = "2.5";
  core.actionProc(33);
  ASSERT_TRUE(pump([&] { return core.queuedEdits() == 0 && !core.editInFlight(); })) << p->log();
  EXPECT_NE(std::find(link->events.begin(), link->events.end(), "ack 1"), link->events.end());
  ASSERT_TRUE(testkit::WaitFor([&] {
    std::optional<Value> d = childData();
    return d && RemapReal((*d)["texGain"]) == 2.5;
  }, std::chrono::seconds(60))) << p->log();
  observer.reset();
  service.reset();
  MainQueue::drain();
  quitCleanly(*p);
}

}  // namespace
