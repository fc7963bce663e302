#pragma once
// The image-remap editor against a real server in the test process: the
// server's status listener with the image remap's receipt on 127.0.0.1 (an
// ephemeral port), the frames that answer it, a status service whose
// socket sends the editor's messages and reads the replies, and the editor's
// core wired to it through ZeloServerLink. The clock of the core is the
// test's, so that re-sending is a matter of moving it on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Alerts.h"
#include "control/ServerNetworkSettings.h"
#include "control/StatusInfoHooks.h"
#include "control/StatusListener.h"
#include "control/StatusReader.h"
#include "control/StatusService.h"
#include "control/ZeloObject.h"
#include "core/DataCompression.h"
#include "app/AppServices.h"
#include "core/PropertyList.h"
#include "imageremap/ImageRemapWiring.h"
#include "imageremap/MultiscreenDataSource.h"
#include "imageremap/RemapData.h"
#include "imageremap/RemapMessages.h"
#include "imageremap/tests/RemapTestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"
#include "render/objects/TnBackground.h"
#include "render/scene/MixOutput.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"
#include "ui/imageremap/MultiScreenCore.h"
#include "ui/imageremap/ZeloServerLink.h"

namespace editortest {

using namespace zelo;

// Answers alerts and panels as the test says and keeps what was asked.
class ScriptedPresenter : public AlertPresenter {
 public:
  AlertAnswer runAlert(const AlertRequest& r) override {
    alerts.push_back(r);
    return {answer, false};
  }
  std::optional<std::string> runSavePanel(const std::string& title) override {
    panels.push_back(title);
    return savePath;
  }
  std::optional<std::string> runSavePanel(const std::string& title, const std::string& proposed) override {
    proposedNames.push_back(proposed);
    return runSavePanel(title);
  }
  std::vector<std::string> proposedNames;
  std::optional<std::string> runOpenPanel(const std::string& message, const std::vector<std::string>&) override {
    panels.push_back(message);
    return openPath;
  }
  // A held sheet stays open until the test ends it.
  void beginSheet(const AlertRequest& r, QWidget* window, std::function<void(const AlertAnswer&)> done) override {
    if (!holdSheets) return AlertPresenter::beginSheet(r, window, std::move(done));
    alerts.push_back(r);
    heldSheets.push_back(std::move(done));
  }
  std::vector<AlertRequest> alerts;
  std::vector<std::string> panels;
  int answer = kAlertFirstButton;
  std::optional<std::string> savePath, openPath;
  bool holdSheets = false;
  std::vector<std::function<void(const AlertAnswer&)>> heldSheets;
};

// The real link, with what went through it kept; it can hold edits back (a
// server that does not answer them).
class RecordingLink : public RemapServerLink {
 public:
  explicit RecordingLink(std::shared_ptr<RemapServerLink> real) : real_(std::move(real)) {}
  std::string name() const override { return real_->name(); }
  bool isRunning() const override { return real_->isRunning(); }
  void sendContentEditorMessage(const std::string& text, bool set) override {
    sent.push_back({text, set});
    const std::vector<std::string> parts = SplitMultiscreenText(text);
    if (set && parts.size() >= 3) {
      std::optional<Value> edit = readPropertyList(parts[2]);
      events.push_back("send " + (edit ? (*edit)["edit_number"].stringValue() : std::string("?")));
    }
    if (set ? holdEdits : holdRequests) return;
    real_->sendContentEditorMessage(text, set);
  }
  void sendRemoteCommand(uint32_t command) override {
    commands.push_back(command);
    real_->sendRemoteCommand(command);
  }
  // The retrieval keys asked, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (auto& [text, set] : sent)
      if (!set) out.push_back(SplitMultiscreenText(text).at(1));
    return out;
  }
  // The edit messages sent, in order.
  std::vector<Value> edits() const {
    std::vector<Value> out;
    for (auto& [text, set] : sent) {
      const std::vector<std::string> parts = SplitMultiscreenText(text);
      if (set && parts.size() >= 3)
        if (std::optional<Value> v = readPropertyList(parts[2])) out.push_back(*v);
    }
    return out;
  }
  std::vector<std::pair<std::string, bool>> sent;
  std::vector<std::string> events;
  std::vector<uint32_t> commands;
  bool holdEdits = false, holdRequests = false;

 private:
  std::shared_ptr<RemapServerLink> real_;
};

// The kitchen sink's data as the server unpacks it.
inline std::optional<Value> UnpackKitchenSink(const Value& edit) {
  const Data* d = edit["value"].asData();
  if (!d) return std::nullopt;
  std::optional<std::vector<uint8_t>> once = decompress(std::span(d->data(), d->size()));
  std::optional<std::vector<uint8_t>> twice = once ? decompress(*once) : std::nullopt;
  if (!twice) return std::nullopt;
  return readPropertyList(std::span<const uint8_t>(twice->data(), twice->size()));
}

class LiveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::setMainThread();
    SetAlertPresenter(&presenter);
    StopStatusListener();
    ServerNetworkSettings s;
    s.statusPort = 0;
    s.statusListenAddress = kLoopbackHost;
    s.citpPort = 0;
    s.citpGroup = kLoopbackHost;
    s.citpSecondGroup = kLoopbackHost;
    SetServerNetworkSettings(s);
    ClearStatusInfoHandlers();
    ClearMultiscreenMessages();
    ZeloResetRemapDataSource();
  }
  // Starts the server on the data (written as its file first) and the editor.
  void start(const Value& serverData, bool withDataSource = true) {
    ASSERT_TRUE(writePropertyListFile(serverData, SupportFilePath(kRemapFileName), PlistFormat::Xml));
    InstallImageRemap();
    ASSERT_TRUE(StatusListenerRunning());
    ServerNetworkSettings s = GetServerNetworkSettings();
    s.statusPort = StatusListenerPort();
    SetServerNetworkSettings(s);
    if (withDataSource) {
      ZeloRequestRemapDataSource();
      RefreshRemapConfigurations();
      ASSERT_NE(ZeloMultiscreenDataSource::shared(), nullptr);
    }
    ZvO_Control_Status::Options options;
    options.startTimer = false;
    service = std::make_unique<ZvO_Control_Status>(options);
    service->timerProc();  // opens its sockets
    ASSERT_TRUE(service->socketsValid());
    server = std::make_shared<ZeloObject>("App");
    server->setAddress(kLoopbackHost, kLoopbackHost);
    server->setIsRunning(true);
    link = std::make_shared<RecordingLink>(std::make_shared<ZeloServerLink>(server, service.get()));
    core = std::make_unique<MultiScreenCore>(link, [this] { return clock; });
    observer = ScopedObserver(NotificationCenter::defaultCenter(),
                              NotificationCenter::defaultCenter().addObserver(
                                  kZeloContentEditorNotification,
                                  [this](const Notification& n) {
                                    const auto* info = std::any_cast<Value>(&n.userInfo);
                                    if (!info) return;
                                    const std::string message = (*info)["message"].stringValue();
                                    const std::vector<std::string> parts = SplitMultiscreenText(message);
                                    if (parts.size() >= 4 && parts[3] == "ack")
                                      if (std::optional<Value> a = readPropertyList(parts[2]))
                                        link->events.push_back("ack " + (*a)["edit_number"].stringValue());
                                    core->receive(message);
                                  },
                                  Delivery::MainThread));
  }
  void TearDown() override {
    observer.reset();
    core.reset();
    service.reset();
    StopStatusListener();
    ClearStatusInfoHandlers();
    SetMultiscreenReplySender({});
    SetImageRemapHooks({});
    ZeloSetRemapDataSourceFactory(nullptr);
    ZeloSetRemapFrameStep(nullptr);
    ZeloResetRemapDataSource();
    MainQueue::drain();
    SetAlertPresenter(nullptr);
  }
  // One turn of both sides: the server's frame, the main loop, the editor's
  // timer (the clock stands still).
  void pump() {
    RefreshRemapConfigurations();
    MainQueue::drain(std::chrono::milliseconds(2));
    core->tick();
  }
  bool pumpUntil(const std::function<bool()>& done) {
    return testkit::WaitFor([&] {
      pump();
      return done();
    });
  }
  // The editor retrieves the server's data.
  void retrieve() {
    core->update();
    clock += 0.6;
    ASSERT_TRUE(pumpUntil([&] { return core->dictLoaded(); }));
  }
  // Waits until nothing is queued or in flight.
  bool settle() {
    return pumpUntil([&] { return core->queuedEdits() == 0 && !core->editInFlight(); });
  }
  const Value& serverData() {
    static const Value none;
    ZeloMultiscreenDataSource* s = ZeloMultiscreenDataSource::shared();
    held = s ? s->dict() : nullptr;
    return held ? *held : none;
  }

  testkit::TempHome home;
  ScriptedPresenter presenter;
  std::unique_ptr<ZvO_Control_Status> service;
  std::shared_ptr<ZeloObject> server;
  std::shared_ptr<RecordingLink> link;
  std::unique_ptr<MultiScreenCore> core;
  ScopedObserver observer;
  double clock = 1000;
  std::shared_ptr<const Value> held;
};

// Two configurations, of one screen (with one control) and of none, UIDs
// given as the editor gives them.
inline Value TwoConfigurations() {
  using namespace remaptest;
  Value tree = Tree({Configuration({RectScreen("{{0, 0}, {100, 50}}", "{{0, 0}, {0, 0}}", {Control(2, 1, 0)})}),
                     Configuration({})});
  tree.find("configurations")->asArray()->at(0).find("screens")->asArray()->at(0).set("tcentre", "{5, 6}");
  AssignRemapUIDs(tree);
  return tree;
}

}  // namespace editortest
