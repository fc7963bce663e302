#include "ui/player/ScenesViewController.h"

#include <QGuiApplication>
#include <algorithm>

#include "app/PlaySide.h"
#include "app/PlaythreadLock.h"
#include "app/ZeloPlayerController.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "core/UndoManager.h"
#include "platform/NotificationCenter.h"
#include "show/CueValueController.h"
#include "show/SceneIDs.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "show/ZeloTimeCodeInput.h"
#include "show/ZvUndoManager.h"

namespace zelo {

DScenesViewController& DScenesViewController::instance() {
  static DScenesViewController controller;
  return controller;
}

void DScenesViewController::reset() {
  scenes_.clear();
  selectedRows_.clear();
  applyEditsDataChanged_ = false;
  sceneToRecall_.reset();
  manualUndoRefSceneKey_ = 0;
  undoEnabled_ = redoEnabled_ = undoInProgress_ = false;
  afTitle_ = "AF\nPaused";
  afOn_ = false;
  afEnabled_ = true;
  takeManualRow_ = programRow_ = kNotFound;
  programIncrement_ = takeManualIncrement_ = -1;
  submasterIncrement_ = UINT64_MAX;
  for (SubmasterRow& r : submasterRows_) r = {};
}

void DScenesViewController::setScenes(const Value& scenes, std::recursive_mutex* lock) {
  std::vector<std::shared_ptr<DScene>> list;
  if (const Dictionary* entries = scenes.asDictionary()) {
    for (const auto& [key, data] : *entries) {
      if (!data.isDictionary()) continue;  // not a scene: left out
      list.push_back(std::make_shared<DScene>(std::make_shared<Value>(data)));
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a->sortIndex() != b->sortIndex() ? a->sortIndex() < b->sortIndex() : a->uniqueID() < b->uniqueID();
  });
  for (size_t row = 0; row < list.size(); ++row) list[row]->setSortIndex(static_cast<int64_t>(row));
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (lock) engine.setPlaythreadLock(lock);
  std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
  scenes_ = std::move(list);
  selectedRows_.clear();
  engine.initScenes(scenes_);
}

void DScenesViewController::setSelectedRows(std::vector<int64_t> rows) {
  selectedRows_ = std::move(rows);
}

std::shared_ptr<DScene> DScenesViewController::firstAndOnlySelectedSceneInTable() const {
  if (selectedRows_.size() != 1) return nullptr;
  const int64_t row = selectedRows_.front();
  if (row < 0 || row >= static_cast<int64_t>(scenes_.size())) return nullptr;
  return scenes_[static_cast<size_t>(row)];
}

void DScenesViewController::applyEdits(const std::optional<std::string>&) {
  applyEditsDataChanged_ = true;
  if (side_) side_->unlockPlaythreadApplyEdits();
}

void DScenesViewController::setLastRecalledSceneKey(uint64_t id) {
  DScenesPlaythread::instance().setLastRecalledSceneKey(id);
}

uint64_t DScenesViewController::lastRecalledSceneKey() const {
  const uint64_t key = DScenesPlaythread::instance().previewSceneKey();
  return key ? key : kManualChangeSceneID;
}

void DScenesViewController::setSceneToRecall(const std::shared_ptr<DScene>& scene) {
  if (scene && (scene->uniqueID() == kManualChangeSceneID || scene->uniqueID() == kReservedSceneID1)) return;
  sceneToRecall_ = scene;
}

void DScenesViewController::updateUndoButtons() {
  const UndoManager* undo = ZvUndoManager::applicationUndoManager();
  undoEnabled_ = undo && undo->canUndo();
  redoEnabled_ = undo && undo->canRedo();
}

void DScenesViewController::setIsPlaying(bool playing) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if (playing) {
    afTitle_ = "AF Play";
    afEnabled_ = false;
    afOn_ = true;
    engine.setMayNeedAutofollowKickstart(1);
  } else {
    afTitle_ = "AF\nPaused";
    afEnabled_ = true;
    afOn_ = false;
  }
  engine.setAutofollowCheckboxEnabled(afOn_);
}

void DScenesViewController::setAutoFollowCheckbox(bool on) {
  if (!afEnabled_) return;
  afOn_ = on;
  DScenesPlaythread::instance().setAutofollowCheckboxEnabled(on);
}

void DScenesViewController::executeCueForTime(const TCVal& time, uint32_t pbmode, bool isPlaying) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  if ((pbmode & kTickJumpFlag) || isPlaying) {
    engine.executeCueForTime(time, pbmode);
  } else if (engine.autofollowCheckboxEnabled()) {
    for (int sub = 1; sub <= kSceneSubmasters; ++sub) engine.executeAutoFollow(time, pbmode, false, sub);
  }
}

void DScenesViewController::timecodeRestarting(double seconds) {
  DScenesPlaythread::instance().timecodeRestarting(seconds);
}

TCVal DScenesViewController::minTCVal() const {
  return DScenesPlaythread::instance().minTCVal();
}

TCVal DScenesViewController::maxTCVal() const {
  return DScenesPlaythread::instance().maxTCVal();
}

int64_t DScenesViewController::rowForUniqueID(uint64_t id) const {
  if (id == 0) return kNotFound;
  for (size_t row = 0; row < scenes_.size(); ++row)
    if (scenes_[row]->uniqueID() == id) return static_cast<int64_t>(row);
  return kNotFound;
}

bool DScenesViewController::selectSceneWithKey(const std::string& key) {
  for (size_t row = 0; row < scenes_.size(); ++row)
    if (scenes_[row]->key() == key) {
      selectedRows_ = {static_cast<int64_t>(row)};
      return true;
    }
  return false;
}

void DScenesViewController::deselectRow() {
  selectedRows_.clear();
}

void DScenesViewController::handleSceneTriggeredNotification(const Value& event) {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  const Value& keyValue = event["SceneKey"];
  std::optional<std::string> key;
  if (const std::string* text = keyValue.asString()) key = *text;
  const Value& increment = event["lastRecalledSceneKeyIncrement"];
  if (increment.isNumber() &&
      static_cast<uint64_t>(increment.intValue()) == engine.previewSceneKeyIncrement()) {
    if (!event["NullOutPreview"].isNull()) deselectRow();
  } else {
    // The playback has moved on since it posted this.
    std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
    if (engine.previewSceneKeyMainThread()) {
      TnLog::logAllowingFlood(kLogInfo, "Note: ignoring stale playthread notification...");
      key.reset();
    } else {
      const uint64_t preview = engine.previewSceneKey();
      key =
          preview ? std::optional<std::string>(std::to_string(static_cast<uint32_t>(preview))) : std::nullopt;
    }
  }
  if (key) selectSceneWithKey(*key);
  updateTakeManualRow();
}

void DScenesViewController::updateTakeManualRow() {
  const ZeloPlayerController* player = ZeloPlayerController::instance();
  takeManualRow_ = rowForUniqueID(player ? player->takeActionSpecificClip() : 0);
}

DScenesViewController::SubmasterRow DScenesViewController::submasterRow(int sub) const {
  return sub >= 2 && sub <= 8 ? submasterRows_[sub - 1] : SubmasterRow{};
}

void DScenesViewController::updateDisplay() {
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  // The play tick writes what is read here.
  std::lock_guard<std::recursive_mutex> guard(engine.playthreadLock());
  if (const ZeloPlayerController* player = ZeloPlayerController::instance()) {
    if (player->programIncrement() != programIncrement_) {
      programIncrement_ = player->programIncrement();
      programRow_ = player->isProgramActive() ? rowForUniqueID(engine.programSceneKey()) : kNotFound;
    }
    if (player->takeManualIncrement() != takeManualIncrement_) {
      takeManualIncrement_ = player->takeManualIncrement();
      updateTakeManualRow();
    }
  }
  const uint64_t count = GetSubmasterChangeCount();
  if (count != submasterIncrement_) {
    submasterIncrement_ = count;
    for (int sub = 2; sub <= 8; ++sub) {
      const DSubmaster* s = DScenesPlaythread::sub(sub);
      submasterRows_[sub - 1] =
          s ? SubmasterRow{s->selected(), rowForUniqueID(s->sceneUniqueID())} : SubmasterRow{};
    }
  }
}

void InstallSceneListController(PlaySide& side, ZeloTimeCodeInput* generator) {
  DScenesViewController& table = DScenesViewController::instance();
  table.setPlaySide(&side);
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  engine.setPlaythreadLock(&PlaythreadLock());

  side.editHooks([&table](PlayHooks& h) {
    h.firstAndOnlySelectedSceneInTable = [&table] { return table.firstAndOnlySelectedSceneInTable(); };
    h.isAutoApplyingEdits = [&table] { return table.isAutoApplyingEdits(); };
    h.sceneListApplyEdits = [&table](const std::optional<std::string>& name) { table.applyEdits(name); };
    h.setLastRecalledSceneKey = [&table](uint64_t key) { table.setLastRecalledSceneKey(key); };
    h.executeCueForTime = [&table](const TCVal& t, uint32_t mode, bool playing) {
      table.executeCueForTime(t, mode, playing);
    };
    h.timecodeRestarting = [&table](double s) { table.timecodeRestarting(s); };
  });

  // The cells' undo records and replays ask the list.
  EditCueModelHooks([&table](CueModelHooks& h) {
    h.setApplyEditsDataChanged = [&table] { table.setApplyEditsDataChanged(); };
    h.updateUndoButtons = [&table] { table.updateUndoButtons(); };
    h.manualUndoRefSceneKey = [&table] { return table.manualUndoRefSceneKey(); };
    h.setSceneToRecall = [&table](const std::shared_ptr<DScene>& scene) { table.setSceneToRecall(scene); };
    h.previewSceneKey = [] { return DScenesPlaythread::instance().previewSceneKey(); };
    h.programSceneKey = [] { return DScenesPlaythread::instance().programSceneKey(); };
    h.firstAndOnlySelectedSceneInTable = [&table] { return table.firstAndOnlySelectedSceneInTable(); };
    h.lastRecalledSceneKey = [&table] { return table.lastRecalledSceneKey(); };
    h.setLastRecalledSceneKey = [&table](uint64_t key) { table.setLastRecalledSceneKey(key); };
    h.setUndoInProgress = [&table](bool raised) { table.setUndoInProgress(raised); };
  });

  engine.editHooks([&side, &table, generator](ScenesPlaythreadHooks& h) {
    h.recallScene = [&side](const std::string& key, uint32_t mode) {
      side.recallScene(std::optional<std::string>(key), nullptr, mode);
    };
    h.stackSubmDeselect = [&side](int sub, bool finished) { return side.stackSubmDeselect(sub, finished); };
    h.safeReadPlayHeadTime = [&side] { return side.safeReadPlayHeadTime(); };
    h.calculateTimingRange = [&table, generator](bool) {
      // The scene list's range is the generator's chase window.
      if (generator) generator->allowChasing(false, false, table.minTCVal(), table.maxTCVal());
    };
    h.optionKeyHeld = [] {
      return QGuiApplication::instance() && (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
    };
    h.firstAndOnlySelectedSceneID = [&table]() -> uint64_t {
      const std::shared_ptr<DScene> scene = table.firstAndOnlySelectedSceneInTable();
      return scene ? scene->uniqueID() : 0;
    };
    h.postNotification = [](const Value& info) {
      NotificationCenter::defaultCenter().post(kConsoleFixtureControllerNotification,
                                               &DScenesPlaythread::instance(), info);
    };
    h.timecodePlaying = [generator] { return generator && generator->isPlaying(); };
  });

  if (generator) {
    TimeCodeHooks th;
    th.getPref = [&side](const std::string& key) { return side.getTimeCodePrefForKey(key); };
    th.setPref = [&side](const Value& value, const std::string& key) { side.setTimeCodePref(value, key); };
    th.sceneListSetIsPlaying = [&table](bool playing) { table.setIsPlaying(playing); };
    th.postConsoleNotification = [generator](int type) {
      Value info = Value::dictionary();
      info.set("NotificationType", Value(int64_t{type}));
      NotificationCenter::defaultCenter().post(kConsoleFixtureControllerNotification, generator, info);
    };
    generator->setHooks(std::move(th));
    generator->allowChasing(false, false, table.minTCVal(), table.maxTCVal());
  }
}

}  // namespace zelo
