/*
 * Runs OSC commands and carries settings and packets to the device. Network packets and keyboard
 * macros both enter through parseOscPacket; each message then goes to processOscMessage, which
 * picks the thread, lets coreProcessOscMessage act on the path and records the answer as status.
 * In the other direction, settings and outgoing packets are posted as heap copies to
 * handleMsgInPlaythread, which creates the device on the first settings and queues packets on it.
 * The status globals share gStatusLock, a plain mutex, so code holding it must not call a method
 * that takes it again.
 */
#include "control/OscPlaythreadMgr.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "control/OscDevice.h"
#include "control/ZvHotkeyMgr.h"
#include "core/Clocks.h"
#include "platform/WorkQueue.h"

namespace zelo {

namespace {

constexpr int kMainThreadWaitStepMs = 1;
// With steps of 1 ms, one round of waiting lasts at least half a second before it gives up.
constexpr int kMainThreadWaitSteps = 500;

// Process-wide status, guarded by gStatusLock.
std::mutex gStatusLock;
std::string gCurrentStatus;
bool gHasStatus = false;
std::string gCurrentPath;
// Rises with new statuses and pings, so a reader can compare two values of currentPathIncrement to
// notice a change.
int gPathStatusCounter = 0;
std::string gPingText;
std::string gPingClient;
uint64_t gPingTimeMs = 0;
bool gHasPing = false;
int gWaitOnMainThread = 0;
std::string gLastButtonPath;
double gLastButtonValue = 0;
uint64_t gLastButtonTimeMs = 0;
// Counts keyboardMacro calls in progress, so that macros that start macros come to an end.
int gMacroDepth = 0;
std::atomic<uint64_t> gTotalPacketsSent{0};
std::atomic<int> gOutputConfigCounter{0};

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets a trailing slash yield a last empty part: "/zp/" gives "zp" and "", while
  // "/zp/scene/12" gives "zp", "scene" and "12". The empty part before the leading slash is
  // removed at the end.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  return parts;
}

std::string lowerCase(std::string s) {
  for (char& c : s) {
    // Only ASCII letters change, whatever the locale, so other bytes never trigger the lowercase
    // complaint.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

bool isClipPlayerCommand(const std::string& c) {
  static const char* const kCommands[] = {"take",   "kill",   "next",   "prev",
                                          "gotoin", "goto10", "goto20", "goto30"};
  return std::any_of(std::begin(kCommands), std::end(kCommands), [&](const char* k) { return c == k; });
}

bool isSceneCommand(const std::string& c) {
  return c == "scene" || c == "cue" || c == "clip" || c == "load" || c == "go";
}

}  // namespace

OscPlaythreadMgr& OscPlaythreadMgr::instance() {
  // Never deleted, so tasks that captured this stay valid until the process ends.
  static OscPlaythreadMgr* mgr = new OscPlaythreadMgr();  // lives for the process
  return *mgr;
}

void OscPlaythreadMgr::setHooks(OscHooks hooks) {
  // Stored without a lock, and other methods read hooks_ without one, so set the hooks before
  // messages start to flow.
  hooks_ = std::move(hooks);
}

bool OscPlaythreadMgr::onMainThread() const {
  return hooks_.isMainThread ? hooks_.isMainThread() : MainQueue::isMainThread();
}

void OscPlaythreadMgr::runOnMainThread(std::function<void()> fn) {
  if (hooks_.runOnMainThread) {
    hooks_.runOnMainThread(std::move(fn));
  } else {
    MainQueue::async(std::move(fn));
  }
}

bool OscPlaythreadMgr::parseOscPacket(std::span<const uint8_t> data, const std::optional<std::string>& client,
                                      size_t maxMessages, size_t* dropped) {
  const OscParseOutcome outcome = ParseOscPacket(
      data, client, [this](const OscMessage& m) { processOscMessage(m); }, maxMessages);
  if (dropped) *dropped = outcome.dropped;
  // Parse errors replace the status after the messages before them have run, so the error is what
  // remains visible.
  if (outcome.status) {
    std::lock_guard lock(gStatusLock);
    gCurrentStatus = *outcome.status;
    gHasStatus = true;
    ++gPathStatusCounter;
  }
  return outcome.complete;
}

void OscPlaythreadMgr::recordClient(const std::optional<std::string>& client, bool* isNew) {
  // Returns without touching isNew, so callers set it to false beforehand.
  if (!client || client->empty()) return;
  auto dev = device();
  const bool added = dev && dev->addFeedbackClient(*client);
  if (isNew) *isNew = added;
}

void OscPlaythreadMgr::processOscMessage(const OscMessage& message) {
  bool enabled = true;
  const bool allowed = hooks_.allowTriggerOnPlayThread ? hooks_.allowTriggerOnPlayThread(&enabled) : true;
  std::optional<std::string> result;
  // Three outcomes: disabled triggers are answered with a status and dropped; on the main thread,
  // or where the hook allows it, the command runs here; otherwise a copy of the message is queued
  // and this method runs again on the main thread, where it passes the same test.
  if (!enabled) {
    result = "temporarily ignoring";
  } else if (onMainThread() || allowed) {
    result = coreProcessOscMessage(message);
  } else {
    runOnMainThread([this, message] { processOscMessage(message); });
    return;
  }
  const bool isPing = result && result->rfind(kOscPingPrefix, 0) == 0;
  if (isPing || (message.client && message.path.rfind("/zp", 0) == 0)) recordClient(message.client, nullptr);
  // Taken only after the command has run, because ignoreButtonMouseUp and the wait for the main
  // thread lock the same mutex.
  std::lock_guard lock(gStatusLock);
  if (isPing) {
    gPingText = *result;
    gPingClient = message.client.value_or("");
    gPingTimeMs = GetUptimeMilliseconds();
    gHasPing = true;
    ++gPathStatusCounter;
    // A ping leaves the current path and status as they were; currentPath adds it to the status
    // text for a while.
    return;
  }
  if (result) {
    gCurrentStatus = *result;
    gHasStatus = true;
    ++gPathStatusCounter;
  }
  // A command without an answer still updates the path but keeps the previous status.
  gCurrentPath = message.path;
}

std::optional<std::string> OscPlaythreadMgr::coreProcessOscMessage(const OscMessage& message) {
  std::vector<std::string> parts = splitPath(message.path);
  const std::string first = parts.empty() ? "" : parts[0];
  if (first == "ping") return std::string(kOscPingPrefix) + message.client.value_or("");
  if (first != "zp") {
    char text[2200];
    std::snprintf(text, sizeof text, "'/zp' expected, got '%.1000s', path '%.1000s'", first.c_str(),
                  message.path.c_str());
    return std::string(text);
  }
  if (onMainThread() && message.client) {
    bool isNew = false;
    recordClient(message.client, &isNew);
    // A client added just now has received no values yet, so the next periodicFeedbackCache
    // rebuilds the caches and sends everything.
    if (isNew) refreshFeedback_ = true;
  }
  const std::string lower = lowerCase(message.path);
  if (lower != message.path) return "all OSC paths must be lowercase!\n" + message.path + "\n" + lower;
  // A bare "/zp" or "/zp/" is a request for a refresh, not an error.
  if (parts.size() < 2 || parts[1].empty()) {
    refreshFeedback_ = true;
    return std::nullopt;
  }
  const std::string& command = parts[1];
  if (command == "menu") {
    return ZvHotkeyMgr::instance().oscMessage(message, parts.size() > 2 ? parts[2] : std::string());
  }
  if (isClipPlayerCommand(command)) {
    if (ignoreButtonMouseUp(message)) return std::nullopt;
    // Earlier macro steps may still be at work on the main thread; waiting keeps this command
    // behind them.
    if (waitOnMainThreadCount() > 0) delayUntilMainThreadDone();
    if (hooks_.synchronizedCmd) hooks_.synchronizedCmd(command);
    return std::nullopt;
  }
  if (isSceneCommand(command)) {
    if (ignoreButtonMouseUp(message)) return std::nullopt;
    if (waitOnMainThreadCount() > 0) delayUntilMainThreadDone();
    std::string number;
    // A number in the path wins over an argument. "/zp/scene/12" passes "12", while "/zp/scene"
    // with the float 1.5 passes "1.50".
    if (parts.size() > 2) {
      number = parts[2];
    } else if (message.values && !message.values->empty()) {
      char text[64];
      std::snprintf(text, sizeof text, "%0.2f", message.firstValue());
      number = text;
    }
    std::string answer = "no scene number found";
    if (!number.empty() && hooks_.sceneOscMessage) answer = hooks_.sceneOscMessage(message, number);
    // Take follows only if the scene was found. The number is tested as well because "no scene
    // number found" doesn't contain "not found".
    if (command == "go" && !number.empty() && answer.find("not found") == std::string::npos &&
        hooks_.synchronizedCmd) {
      hooks_.synchronizedCmd("take");
    }
    return answer;
  }
  char text[1200];
  std::snprintf(text, sizeof text,
                "'/zp/?' unrecognized command '%.1000s', expecting '/zp/take' or '/zp/menu'",
                command.c_str());
  return std::string(text);
}

// Detects the release of a button whose press already ran: same path, a positive value before, 0
// now, within the window. So 1 then 0 runs once, while 0 then 0 runs twice, since the first 0 is
// stored as the last value. A message without arguments counts as 0, so repeated bare commands all
// run.
bool OscPlaythreadMgr::ignoreButtonMouseUp(const OscMessage& message) {
  const double value = message.firstValue();
  const uint64_t now = GetUptimeMilliseconds();
  std::lock_guard lock(gStatusLock);
  const bool release = message.path == gLastButtonPath && gLastButtonValue > 0 && value == 0 &&
                       now - gLastButtonTimeMs < kOscButtonReleaseWindowMs;
  gLastButtonPath = message.path;
  gLastButtonValue = value;
  gLastButtonTimeMs = now;
  return release;
}

void OscPlaythreadMgr::delayUntilMainThreadDone() {
  auto& self = instance();
  // The main thread would be waiting for its own work, which could then never finish.
  if (self.onMainThread()) return;
  while (waitOnMainThreadCount() > 0) {
    for (int i = 0; i < kMainThreadWaitSteps && waitOnMainThreadCount() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kMainThreadWaitStepMs));
    }
    if (waitOnMainThreadCount() > 0) {
      if (self.hooks_.warningStatus) {
        self.hooks_.warningStatus("Long delay.  OSC/MIDI macro no longer waiting on main thread to finish");
      }
      // Gives up on one waiter per round, so a count of 2 that nobody lowers ends after two rounds
      // and two warnings.
      waitOnMainThreadDecrement();
    }
  }
}

void OscPlaythreadMgr::waitOnMainThreadIncrement() {
  std::lock_guard lock(gStatusLock);
  ++gWaitOnMainThread;
}

void OscPlaythreadMgr::waitOnMainThreadDecrement() {
  std::lock_guard lock(gStatusLock);
  // Stays at 0 when the main thread reports its end after the wait has already given up on it.
  if (gWaitOnMainThread > 0) --gWaitOnMainThread;
}

int OscPlaythreadMgr::waitOnMainThreadCount() {
  std::lock_guard lock(gStatusLock);
  return gWaitOnMainThread;
}

std::string OscPlaythreadMgr::currentPath(std::string* status) {
  std::string pingClient;
  bool showPing = false;
  std::string path;
  {
    // Only copies are made under the lock; the name lookup below is a hook and runs without it, so
    // it may call back into this class.
    std::lock_guard lock(gStatusLock);
    path = gCurrentPath;
    if (status) *status = gCurrentStatus;
    showPing = gHasPing && GetUptimeMilliseconds() - gPingTimeMs < kOscPingShownMs;
    pingClient = gPingClient;
  }
  if (status && showPing) {
    const auto& hooks = instance().hooks_;
    const std::string name =
        hooks.serviceNameForAddress ? hooks.serviceNameForAddress(pingClient) : pingClient;
    *status += "\n" + std::string(kOscPingPrefix) + name;
  }
  return path;
}

int OscPlaythreadMgr::currentPathIncrement() {
  std::lock_guard lock(gStatusLock);
  return gPathStatusCounter;
}

uint64_t OscPlaythreadMgr::totalOscPacketsSent() {
  return gTotalPacketsSent.load();
}
void OscPlaythreadMgr::addOscPacketsSent(uint64_t n) {
  gTotalPacketsSent += n;
}
int OscPlaythreadMgr::outputConfigIncrement() {
  return gOutputConfigCounter.load();
}
void OscPlaythreadMgr::raiseOutputConfig() {
  ++gOutputConfigCounter;
}

void OscPlaythreadMgr::setCurrentPathStatusIfNeeded(const std::string& text) {
  std::lock_guard lock(gStatusLock);
  // Sets only the first status: once one exists, later calls change nothing until reset clears the
  // flag.
  if (gHasStatus) return;
  gCurrentStatus = text;
  gHasStatus = true;
  ++gPathStatusCounter;
}

bool OscPlaythreadMgr::isOutputtingFeedback() {
  auto dev = instance().device();
  return dev && dev->isOutputtingFeedback();
}

std::shared_ptr<OscDevice> OscPlaythreadMgr::device() {
  std::lock_guard lock(deviceLock_);
  return device_;
}

void OscPlaythreadMgr::sendCommand(std::vector<uint8_t> packet) {
  // The main thread hands the packet over to the play-thread; other threads give it to the device
  // directly. Without a device the packet is dropped.
  if (onMainThread()) {
    auto* copy = new std::vector<uint8_t>(std::move(packet));
    if (hooks_.postToPlaythread) {
      hooks_.postToPlaythread(nullptr, copy);
    } else {
      handleMsgInPlaythread(kOscPlaythreadMessageKind, nullptr, copy);
    }
    return;
  }
  if (auto dev = device()) dev->sendCommand(&packet);
}

void OscPlaythreadMgr::postSettings(const Value& settings) {
  {
    // Marked as pending before the post: the handler clears the mark, and in the other order it
    // could run first and leave handled settings marked.
    std::lock_guard lock(pendingLock_);
    pendingSettings_ = settings;
    hasPendingSettings_ = true;
  }
  auto* copy = new Value(settings);
  if (hooks_.postToPlaythread) {
    hooks_.postToPlaythread(copy, nullptr);
  } else {
    handleMsgInPlaythread(kOscPlaythreadMessageKind, copy, nullptr);
  }
}

void OscPlaythreadMgr::handleMsgInPlaythread(uintptr_t kind, Value* settings, std::vector<uint8_t>* packet) {
  // Ownership is taken before the kind is checked, so a message of another kind is freed too.
  std::unique_ptr<Value> ownedSettings(settings);
  std::unique_ptr<std::vector<uint8_t>> ownedPacket(packet);
  if (kind != kOscPlaythreadMessageKind) return;
  std::shared_ptr<OscDevice> dev;
  if (ownedSettings) {
    {
      std::lock_guard lock(pendingLock_);
      pendingSettings_.reset();
      hasPendingSettings_ = false;
    }
    if ((*ownedSettings)["kOscEnabledKey"].boolValue(false)) {
      const bool all = (*ownedSettings)["kOscFeedbackAllKey"].boolValue(false);
      // Only a change raises the flag, so posting the same settings again doesn't rebuild the
      // feedback caches.
      if (all != feedbackAll_) {
        feedbackAll_ = all;
        feedbackAllChanged_ = true;
      }
    }
    dev = deviceForInfo(*ownedSettings);
  } else {
    // A packet alone never creates a device; only settings do.
    dev = device();
  }
  if (dev && ownedPacket) dev->sendCommand(ownedPacket.get());
}

void OscPlaythreadMgr::repostUnhandledSettings() {
  if (!hasPendingSettings_) return;
  std::optional<Value> settings;
  {
    std::lock_guard lock(pendingLock_);
    if (!pendingSettings_) return;
    // Copied, not moved: the settings stay pending until a handler clears them, so they can be
    // posted again if this copy gets lost.
    settings = pendingSettings_;
  }
  // A copy still on its way is harmless: the device takes the same
  // settings twice.
  auto* copy = new Value(std::move(*settings));
  if (hooks_.postToPlaythread) {
    hooks_.postToPlaythread(copy, nullptr);
  } else {
    handleMsgInPlaythread(kOscPlaythreadMessageKind, copy, nullptr);
  }
}

std::shared_ptr<OscDevice> OscPlaythreadMgr::deviceForInfo(const Value& settings) {
  std::shared_ptr<OscDevice> dev;
  {
    // The lock covers only the creation. Configuring and connecting work on the local pointer,
    // which keeps the device alive even if reset takes it out meanwhile.
    std::lock_guard lock(deviceLock_);
    if (!device_) device_ = OscDevice::make();
    dev = device_;
  }
  dev->setConfigDict(settings);
  dev->connect(settings);
  return dev;
}

void OscPlaythreadMgr::periodicUpdatePlaythread() {
  auto dev = device();
  if (!dev) return;
  dev->writeCommands();
  dev->resetPacketsSentThisCycle();
}

void OscPlaythreadMgr::keyboardMacro(const std::string& path, std::optional<float> number) {
  {
    std::lock_guard lock(gStatusLock);
    // At the limit the macro is dropped without a status.
    if (gMacroDepth >= kOscMaxMacroDepth) return;
    ++gMacroDepth;
  }
  const std::vector<uint8_t> packet = OscMessageForPath(path, number);
  // No client is passed, so a macro never registers a feedback receiver.
  parseOscPacket(packet, std::nullopt);
  std::string status;
  currentPath(&status);
  {
    std::lock_guard lock(gStatusLock);
    --gMacroDepth;
  }
  // An answer that begins with "success" is left out; other non-empty statuses are shown as a
  // warning.
  if (!status.empty() && status.rfind("success", 0) != 0 && hooks_.warningStatus)
    hooks_.warningStatus(status);
}

int OscPlaythreadMgr::macroDepth() {
  std::lock_guard lock(gStatusLock);
  return gMacroDepth;
}

void OscPlaythreadMgr::reset() {
  std::shared_ptr<OscDevice> dev;
  {
    std::lock_guard lock(deviceLock_);
    // The move leaves device_ null, so the next settings create a new device. Closing happens
    // after the lock is released, and other holders keep the old one alive.
    dev = std::move(device_);
  }
  if (dev) dev->close();
  {
    std::lock_guard lock(pendingLock_);
    pendingSettings_.reset();
    hasPendingSettings_ = false;
  }
  refreshFeedback_ = false;
  feedbackAll_ = false;
  feedbackAllChanged_ = false;
  {
    std::lock_guard lock(feedbackLock_);
    fixtureCaches_.clear();
    selectedCaches_.clear();
    // Set to the current count, so the next periodic pass doesn't take older configuration changes
    // for new ones.
    lastOutputConfig_ = outputConfigIncrement();
  }
  // The change counter isn't reset, so its values never repeat for a reader that compares them;
  // the packet total and the output configuration count stay too.
  std::lock_guard lock(gStatusLock);
  gCurrentStatus.clear();
  gHasStatus = false;
  gCurrentPath.clear();
  gPingText.clear();
  gPingClient.clear();
  gHasPing = false;
  gWaitOnMainThread = 0;
  gLastButtonPath.clear();
  gLastButtonValue = 0;
  gLastButtonTimeMs = 0;
  gMacroDepth = 0;
}

}  // namespace zelo
