#include "control/OscWiring.h"

#include <mutex>

#include "app/PlaySide.h"
#include "app/ZvOController.h"
#include "control/OscPlaythreadMgr.h"
#include "control/OscPrefs.h"
#include "control/ScenePlaybackOsc.h"
#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "platform/WorkQueue.h"
#include "show/FixtureCell.h"
#include "show/OscFeedbackCache.h"

namespace zelo {

namespace {

struct ShowDataStore {
  std::mutex lock;
  UserDefaults* defaults = nullptr;
  ZvOController* controller = nullptr;
  // The last value of each key read or written, for readers off the main
  // thread (with a controller connected).
  Dictionary seen;
};

ShowDataStore& store() {
  static ShowDataStore* s = new ShowDataStore();  // lives for the process
  return *s;
}

struct ClipPlayerSlot {
  std::mutex lock;
  std::function<void(const std::string&)> synchronizedCmd;
};

ClipPlayerSlot& clipPlayer() {
  static ClipPlayerSlot* s = new ClipPlayerSlot();
  return *s;
}

Value readShowValue(const std::string& key) {
  ShowDataStore& s = store();
  std::lock_guard lock(s.lock);
  if (!s.controller) return s.defaults ? s.defaults->value(key) : Value();
  if (MainQueue::isMainThread()) {
    Value v = s.controller->showDataDictForKey(key, true);
    s.seen[key] = v;
    return v;
  }
  if (auto it = s.seen.find(key); it != s.seen.end()) return it->second;
  // Never handed out yet: the copy the document keeps in the user defaults.
  return s.defaults ? s.defaults->value(key) : Value();
}

void writeShowValueOnMain(const std::string& key, const Value& value) {
  ShowDataStore& s = store();
  std::lock_guard lock(s.lock);
  s.seen[key] = value;
  if (s.controller) {
    s.controller->setShowDataDict(value, key, true);
  } else if (s.defaults) {
    s.defaults->set(key, value);
  }
}

void writeShowValue(const std::string& key, const Value& value) {
  bool later = false;
  {
    ShowDataStore& s = store();
    std::lock_guard lock(s.lock);
    if (s.controller && !MainQueue::isMainThread()) {
      s.seen[key] = value;
      later = true;
    }
  }
  if (later) {
    MainQueue::async([key, value] { writeShowValueOnMain(key, value); });
  } else {
    writeShowValueOnMain(key, value);
  }
}

void runClipPlayerCommand(const std::string& command) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(clipPlayer().lock);
    fn = clipPlayer().synchronizedCmd;
  }
  if (fn) {
    fn(command);
  } else {
    LogPrintf("OSC command '%s' dropped: no clip player\n", command.c_str());
  }
}

}  // namespace

void InstallOscShowData(UserDefaults& defaults) {
  {
    ShowDataStore& s = store();
    std::lock_guard lock(s.lock);
    s.defaults = &defaults;
  }
  // The document controller marks its show changed itself when a value
  // differs; the user defaults need no mark.
  OscPrefs::setShowDataHooks({readShowValue, writeShowValue, nullptr});
}

void ConnectOscShowData(ZvOController* controller) {
  {
    ShowDataStore& s = store();
    std::lock_guard lock(s.lock);
    s.controller = controller;
    s.seen.clear();
    // Read here on the main thread, so the play tick's first read finds the
    // show's own settings.
    if (controller) s.seen[kOscPrefsKey] = controller->showDataDictForKey(kOscPrefsKey, true);
  }
  OscPrefs::resetCache();
}

void ConnectOscClipPlayer(std::function<void(const std::string& command)> synchronizedCmd) {
  std::lock_guard lock(clipPlayer().lock);
  clipPlayer().synchronizedCmd = std::move(synchronizedCmd);
}

void InstallFixtureOscFeedback(PlaySide& side) {
  CellOscFeedbackHooks cell;
  cell.isOutputtingFeedback = [] { return OscPlaythreadMgr::isOutputtingFeedback(); };
  cell.setupPrefixForPath = OscPlaythreadMgr::setupPrefixForPath;
  cell.sendParamFeedback = OscPlaythreadMgr::sendParamFeedback;
  cell.sendPacket = [](std::vector<uint8_t> packet) {
    OscPlaythreadMgr::instance().postFeedbackPacket(std::move(packet));
  };
  // A cell's OSC parameter messages set up their feedback entries and watch
  // for feedback coming straight back.
  cell.initControlIdent = [](int ident, const FixtureCell& c, OscFeedbackCache& cache, bool selected) {
    OscPlaythreadMgr::instance().initControlIdent(ident, c, cache, selected);
  };
  cell.lastFeedbackMs = OscPlaythreadMgr::lastFeedbackMs;
  cell.feedbackLoopDetection = OscPrefs::feedbackLoopDetection;
  SetCellOscFeedbackHooks(std::move(cell));

  OscPlaythreadMgr& mgr = OscPlaythreadMgr::instance();
  OscHooks osc = mgr.hooks();
  osc.serverFixture = [&side](uint32_t server) -> FixtureCell* {
    for (const auto& root : side.rootFixtures()) {
      auto* c = dynamic_cast<FixtureCell*>(root.get());
      if (c && c->channelSpec().parentID == server) return c;
    }
    return nullptr;
  };
  mgr.setHooks(osc);
}

void InstallOscControl(PlaySide& side, UserDefaults& defaults) {
  InstallOscShowData(defaults);
  RouteOscThroughPlayTick(side);
  InstallFixtureOscFeedback(side);
  OscPlaythreadMgr& mgr = OscPlaythreadMgr::instance();
  OscHooks osc = mgr.hooks();
  osc.synchronizedCmd = runClipPlayerCommand;
  osc.serviceNameForAddress = OscPrefs::serviceNameForIpAddress;
  mgr.setHooks(osc);
}

}  // namespace zelo
