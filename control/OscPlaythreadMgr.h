#pragma once
// OSC show control: parses packets into messages, carries out the "/zp"
// commands, keeps the status the OSC preferences tab shows, and hands the
// feedback to the endpoint through the play thread (queue message kind 11).
//
// Upward calls (clip player, scene list, play gate, main thread, status
// line) go through OscHooks, registered by the application at start-up.
// Status and counters are guarded by the singleton's lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/OscPacket.h"
#include "core/Value.h"
#include "show/CueValueController.h"
#include "show/OscFeedbackCache.h"

namespace zelo {

class FixtureCell;
class OscDevice;

inline constexpr uintptr_t kOscPlaythreadMessageKind = 11;
inline constexpr uint64_t kOscButtonReleaseWindowMs = 5000;
inline constexpr uint64_t kOscPingShownMs = 5000;
inline constexpr int kOscMaxMacroDepth = 4;
inline constexpr const char* kOscPingPrefix = "got ping from ";

struct OscHooks {
  // Runs fn later on the main thread without waiting. Unset: the platform's
  // main queue (MainQueue::async), which the application binds to its loop.
  std::function<void(std::function<void()> fn)> runOnMainThread;
  std::function<bool()> isMainThread;  // unset: MainQueue::isMainThread
  // The play gate: sets *enabled (the play thread may run and is running) and
  // answers whether a trigger may run now on this thread.
  std::function<bool(bool* enabled)> allowTriggerOnPlayThread;
  // The clip player's synchronizedCmd: with {"cmd": command}.
  std::function<void(const std::string& command)> synchronizedCmd;
  // The scene list's recall by number; answers a status text.
  std::function<std::string(const OscMessage& message, const std::string& number)> sceneOscMessage;
  // Posts a kind 11 message to the play thread; settings and packet are
  // handed over (the play tick gives them back to handleMsgInPlaythread).
  // Unset: the message is handled at once on the calling thread.
  std::function<void(Value* settings, std::vector<uint8_t>* packet)> postToPlaythread;
  // A text in yellow on the show controller's status line.
  std::function<void(const std::string& text)> warningStatus;
  // The service name shown for a ping sender ("%@ (%@)"), from the
  // preferences' service table.
  std::function<std::string(const std::string& address)> serviceNameForAddress;
  // The server fixture numbered n (its channel spec's parentID), or null;
  // the feedback refresh pass finds the cells of its caches through it.
  std::function<FixtureCell*(uint32_t server)> serverFixture;
};

class OscPlaythreadMgr {
 public:
  static OscPlaythreadMgr& instance();

  void setHooks(OscHooks hooks);
  const OscHooks& hooks() const { return hooks_; }
  // Through the hook, or the platform's main queue.
  void runOnMainThread(std::function<void()> fn);

  // True when the whole packet was read (an empty packet counts as read).
  // Messages past maxMessages are not run; dropped, when given, counts them.
  bool parseOscPacket(std::span<const uint8_t> data, const std::optional<std::string>& client,
                      size_t maxMessages = SIZE_MAX, size_t* dropped = nullptr);
  void processOscMessage(const OscMessage& message);
  std::optional<std::string> coreProcessOscMessage(const OscMessage& message);
  bool ignoreButtonMouseUp(const OscMessage& message);

  static void delayUntilMainThreadDone();
  static void waitOnMainThreadIncrement();
  static void waitOnMainThreadDecrement();
  static int waitOnMainThreadCount();

  static std::string currentPath(std::string* status);
  static int currentPathIncrement();
  static uint64_t totalOscPacketsSent();
  static void addOscPacketsSent(uint64_t n);
  static int outputConfigIncrement();
  static void raiseOutputConfig();
  static void setCurrentPathStatusIfNeeded(const std::string& text);
  static bool isOutputtingFeedback();

  // Feedback: from the main thread through the play-thread queue, from any
  // other thread straight to the device.
  void sendCommand(std::vector<uint8_t> packet);
  // The play tick's side of kind 11 messages; takes ownership of both.
  void handleMsgInPlaythread(uintptr_t kind, Value* settings, std::vector<uint8_t>* packet);
  std::shared_ptr<OscDevice> deviceForInfo(const Value& settings);
  void periodicUpdatePlaythread();
  // Posts settings to the play thread, where the device is made or reconnected.
  void postSettings(const Value& settings);
  // The play tick drops kind 11 messages while its gate is closed: settings
  // posted then would never make the device. Called by the tick with the
  // gate open, this posts the last settings again until the play thread has
  // taken settings since they were posted.
  void repostUnhandledSettings();

  // Keyboard macros: the path (and number) parsed as if it had arrived;
  // at most kOscMaxMacroDepth nested levels.
  void keyboardMacro(const std::string& path, std::optional<float> number);
  static int macroDepth();

  // ---- Feedback of the fixtures' parameters ----
  // Builds the value prefix of an address into the entry; false (logged
  // "ERROR: OSC address too long %@") when it does not fit.
  static bool setupPrefixForPath(const std::string& address, OscFeedbackEntry& entry);
  // Stamps the entry and the process-wide last-feedback time, and posts the
  // value message (prefix + 4 bytes) and the DMX message ("<address>/dmx",
  // built on first use) to the play thread. An entry without an address
  // sends nothing.
  static void sendParamFeedback(OscFeedbackEntry& entry, float value, float dmxValue);
  // GetUptimeMilliseconds of the last parameter feedback sent, 0 before.
  static uint64_t lastFeedbackMs();
  // Any encoded packet to the play thread as a kind 11 message (at once on
  // this thread while nothing routes them through the play tick).
  void postFeedbackPacket(std::vector<uint8_t> packet);
  // Sets up the cache entry of the ident, when the fixture's channel spec is
  // active in the channel status and the fixture has an OSC name for it: the
  // address and value prefix, and the label prefix when the control has
  // labelled values.
  void initControlIdent(int ident, const FixtureCell& cell, OscFeedbackCache& cache, bool selected);
  // A new cache with every ident of the profile library set up, or null when
  // the fixture's channel spec is not active.
  std::shared_ptr<OscFeedbackCache> initCache(const FixtureCell& cell, bool selected);
  // The fixture's caches, made on first use: the selection's keyed by
  // fixture id (null for no fixture), the fixture's own by
  // "server.part.layer". Null while the fixture is not active.
  std::shared_ptr<OscFeedbackCache> selectedCache(const FixtureCell* cell);
  std::shared_ptr<OscFeedbackCache> fixtureCache(const FixtureCell& cell);
  // The refresh pass over the fixture caches: a feedback-all change or a
  // refresh request makes every cache anew and forces all feedback out, as
  // does a moved output configuration; each cached fixture then sends what
  // changed (or all, when forced), and a forced pass sends the scene list's
  // feedback too.
  void periodicFeedbackCache();
  size_t fixtureCacheCount();
  size_t selectedCacheCount();

  std::shared_ptr<OscDevice> device();
  bool refreshFeedback() const { return refreshFeedback_; }
  void clearRefreshFeedback() { refreshFeedback_ = false; }
  bool feedbackAll() const { return feedbackAll_; }
  bool feedbackAllChanged() const { return feedbackAllChanged_; }
  // Closes the device and forgets status, counters and hooks' state (the
  // hooks stay).
  void reset();

 private:
  OscPlaythreadMgr() = default;
  bool onMainThread() const;
  void recordClient(const std::optional<std::string>& client, bool* isNew);

  OscHooks hooks_;
  std::mutex deviceLock_;
  std::shared_ptr<OscDevice> device_;
  std::atomic<bool> refreshFeedback_{false};
  std::atomic<bool> feedbackAll_{false};
  std::atomic<bool> feedbackAllChanged_{false};
  std::mutex pendingLock_;
  std::optional<Value> pendingSettings_;  // posted, not yet taken by the play thread
  std::atomic<bool> hasPendingSettings_{false};  // the tick's check without the lock
  // The feedback caches and the output configuration the last refresh pass saw.
  std::recursive_mutex feedbackLock_;
  struct FixtureFeedback {
    DChannelSpec spec;  // the fixture the cache is for
    std::shared_ptr<OscFeedbackCache> cache;
  };
  std::map<std::string, FixtureFeedback> fixtureCaches_;  // by "server.part.layer"
  std::map<int, std::shared_ptr<OscFeedbackCache>> selectedCaches_;
  int lastOutputConfig_ = 0;
};

}  // namespace zelo
