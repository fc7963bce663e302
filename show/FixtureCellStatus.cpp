// A cell's display state (solo, temporary hide, passthrough), the state of
// its patched server taken from the server's status object, the control
// panel hooks, and the labels of effect controls redirected to the next
// effect.
//
// Main thread. Views read the status word and counters without a lock.
#include <algorithm>
#include <cstring>

#include "core/Clocks.h"
#include "core/StringFormat.h"
#include "core/UndoManager.h"
#include "show/FixtureCell.h"
#include "show/ZvUndoManager.h"

namespace zelo {

namespace {

constexpr DValueStatus kStatusHiddenBit = kStatusParentTempHide;  // the parameter's hidden bit (0x40)
// Longest age in seconds of the server's last status for updateZeloObject to take over a changed
// address, state or network.
constexpr double kRecentStatusSeconds = 5;
constexpr int kV3DualProfile = 9;
constexpr int kDualIndependentProfileType = 7;
constexpr uint32_t kPbSetSnap = 6;

bool hidden(DValueStatus s) { return (s & kStatusHiddenMask) != 0; }

// In seconds, to be comparable with the server's generalStatusArrived.
double wallSeconds() { return static_cast<double>(GetWallClockMicroseconds()) / 1e6; }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, since an empty string is found at
  // every position and the loop would not end.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

// The labels are made once per run.
const EffectControlLabel& cantExtendLabel() {
  // The words "next effect" are a slot: updateActiveSetMods puts the effect's name there in a
  // copy, so this shared label stays unchanged. The same holds for extendedLabel.
  static const EffectControlLabel l{"can't extend controls to next effect", "warning"};
  return l;
}
const EffectControlLabel& extendedLabel() {
  static const EffectControlLabel l{"extended fx controls in next effect", "green"};
  return l;
}
const EffectControlLabel& notAvailableLabel() {
  static const EffectControlLabel l{"extended fx controls N/A", "warning"};
  return l;
}

// The effect a redirected target name selects, or nothing.
std::optional<std::string> redirectedEffect(const std::string& target) {
  static const struct {
    const char* a;
    const char* b;
    const char* effect;
  } kEffects[] = {{"$fx2", "$effect_2", "Effect 2"}, {"$fx3", "$effect_3", "Effect 3"}, {"$fx4", "$effect_4", "Effect 4"}};
  // Searching backwards from position 0 tests for a prefix, so text may follow the marker. A
  // target that begins with "$fx3" or "$effect_3" gives "Effect 3".
  for (const auto& e : kEffects)
    if (target.rfind(e.a, 0) == 0 || target.rfind(e.b, 0) == 0) return std::string(e.effect);
  return std::nullopt;
}

// The range and value of ranges that hold v.
const VProfileValueRange* rangeHolding(const VProfileValueRanges& ranges, float v) {
  // Both limits belong to the range. Where ranges overlap, the first in the list wins.
  for (const auto& r : ranges)
    if (r && v >= r->lowLimit && v <= r->highLimit) return r.get();
  return nullptr;
}

const VProfileValue* valueHolding(const VProfileValueRange& range, float v) {
  // The value is cut to a whole number before the test, so 127.6 is looked up as 127, whereas
  // rangeHolding compares the full float.
  for (const auto& value : range.values)
    if (value && value->IsInRange(static_cast<uint16_t>(v))) return value.get();
  return nullptr;
}

}  // namespace

// ---- Display state ----

void FixtureCell::setValueStatus(DValueStatus s) {
  // Applies a wanted status word in steps: settle the solo bit, pass a change of visibility to the
  // parent and the matching control, write the bits that differ, then let the parent adjust the
  // sibling layers.
  if (isBackup()) return;
  const bool fromParent = statusFromParent_;
  const DValueStatus now = loadValueStatus();
  if ((s & kStatusSolo) != (now & kStatusSolo)) {
    ++statusIncrement;
    // A layer put in solo cannot stay hidden by another layer's solo, so that bit goes at the same
    // moment.
    if (s & kStatusSolo) s &= ~DValueStatus(kStatusTempHideByOtherSolo);
  }
  FixtureCell* parent = parentName_.empty() ? nullptr : parentCell();
  // Solo only has meaning among sibling layers, so other cells lose the bit. soloChanged is worked
  // out after this, which keeps a dropped solo request from reaching the siblings.
  if (!(isLayer() && parent)) s &= ~DValueStatus(kStatusSolo);
  const bool soloChanged = (s & kStatusSolo) != (now & kStatusSolo);
  if (hidden(s) != hidden(now)) {
    ++statusIncrement;
    if (parent) parent->incrementStatus();
    CueValueController* c = nullptr;
    std::string error;
    if (isGlobalMaster() || isOutputMaster()) {
      c = getControllerByName("Intensity", &error);
      if (!c) c = getControllerByName("Global Intensity", &error);
    } else if (isLayer()) {
      c = getControllerByName("Opacity", &error);
    }
    // Copies the visibility into the control that stands for it, Intensity or Global Intensity for
    // masters and Opacity for layers. Its other flags stay as they are.
    if (c) c->SetStatusFlags((c->StatusFlags() & ~kStatusHiddenBit) | (hidden(s) ? kStatusHiddenBit : 0));
  }
  // Only the bits that change: the play tick may be setting others.
  const DValueStatus current = loadValueStatus();
  // With 0110 stored and 0011 wanted, this clears 0100 and the next line sets 0001. The shared bit
  // 0010 is not written at all.
  clearValueStatusBits(current & ~s);
  setValueStatusBits(s & ~current);
  // When the call came from parentSetValueStatus, statusFromParent_ was set and the change stops
  // here. Otherwise each sibling would report back to the parent and the calls would go round in
  // circles.
  if (soloChanged && !fromParent && parent) parent->parentSetValueStatus(s, this);
}

// Brings the sibling layers in line with one layer's solo. With three layers, solo on layer 2
// takes solo from 1 and 3 and hides them; solo off removes only that hide bit, so a layer hidden
// for another reason stays hidden.
void FixtureCell::parentSetValueStatus(DValueStatus s, FixtureCell* layerChild) {
  for (FixtureCell* layer : layers_) {
    if (layer == layerChild) continue;
    layer->statusFromParent_ = true;
    if (s & kStatusSolo) {
      layer->setValueStatus((layer->loadValueStatus() & ~DValueStatus(kStatusSolo)) | kStatusTempHideByOtherSolo);
    } else {
      layer->setValueStatus(layer->loadValueStatus() & ~DValueStatus(kStatusTempHideByOtherSolo));
    }
    layer->statusFromParent_ = false;
  }
}

void FixtureCell::updateParentValueStatus() {
  bool all = true, live = true, any = false;
  for (int k = 0; k < numCellChildren(); ++k) {
    const FixtureCell* c = cellChild(k);
    if (!c) continue;
    if (c->loadValueStatus() & kStatusPassthroughAny)
      any = true;
    else
      all = false;
    if (!(c->loadValueStatus() & kStatusPassthroughLive)) live = false;
  }
  // With no children the loop never clears all, so it is cleared here. With three children of
  // which two have passthrough, any is true and all is false.
  if (!any) all = false;
  setPassthroughBits(all, any, live);
  ++statusIncrement;
}

// ---- The patched server's state ----

void FixtureCell::updateImageRequest(ZvReqV4* request, ServerStatusSource* server) {
  // The request is zeroed first, so a missing server, one whose status has not yet arrived, or a
  // cell without a net location leaves an empty request rather than the previous one.
  if (!request) return;
  *request = ZvReqV4{0, 0, 0};
  if (!server || server->generalStatusArrived() == 0 || !netLocation_) return;
  server->imageRequestV4(*request, layerNumOneBased(), isDeprecatedZEloV3_ ? 0 : outputMasterOneBased(), 0,
                         universe());
}

// Returns true when the displayed server state changed. The image request has to be rebuilt first
// because both thumbnail reads use it. A layer only follows its progress; other cells follow the
// server's counts, and a cell without a parent also its name, its network state and its children.
bool FixtureCell::updateZeloObject(ServerStatusSource* server) {
  updateImageRequest(&imageRequest, server);
  auto refreshThumbnails = [&] {
    if (!server) return;
    std::shared_ptr<const RgbaImage> first = server->imageWithRequest(imageRequest);
    // Compares pointers, not pixels, so a thumbnail is replaced only when the server hands out
    // another image object. A new image alone does not make updateZeloObject return true.
    if (first != thumbnail) thumbnail = first;
    if (isDeprecatedZEloV3_ && isDualImageV3()) {
      std::shared_ptr<const RgbaImage> second = server->imageWithRequest2(imageRequest);
      if (second != thumbnail2) thumbnail2 = second;
    }
  };
  if (isLayer()) {
    LayerProgress progress{};
    // The server counts layers from zero, so layer 1 is asked for as 0. A result other than 0
    // means there is no progress for this layer.
    if (!server || server->layerProgressInfo(progress, layerNumOneBased() - 1) != 0) {
      std::memset(&layerProg, 0, sizeof layerProg);
      generalStatusProfile = 0;
      generalStatusLayerCount = 0;
      generalStatusDMX_MasterCount = 0;
      // Only the first call after the progress is lost reports a change, and only if a picture was
      // showing. Later calls find both thumbnails gone and return false.
      if (!thumbnail && !thumbnail2) return false;
      ++statusIncrement;
      thumbnail.reset();
      thumbnail2.reset();
      return true;
    }
    refreshThumbnails();
    if (std::memcmp(&progress, &layerProg, sizeof progress) == 0) return false;
    // The panel receives the new and the previous progress, so this must come before layerProg is
    // overwritten.
    if (toFixtureController_) toFixtureController_->updateLayerProgress(progress, layerProg);
    layerProg = progress;
    ++statusIncrement;
    return true;
  }

  bool changed = false;
  refreshThumbnails();
  const ServerChanges now = server ? server->changes() : ServerChanges{};
  if (now.generalStatusMajorChangeIncrement != serverChanges.generalStatusMajorChangeIncrement) {
    // Only this counter is copied. Copying all of now would hide a changed address, state or
    // network from the comparison further down.
    serverChanges.generalStatusMajorChangeIncrement = now.generalStatusMajorChangeIncrement;
    generalStatusLayerCount = server ? server->layerCount() : 0;
    generalStatusDMX_MasterCount = server ? server->dmxMasterCount() : 0;
    generalStatusProfile = server ? server->generalStatusProfile() : 0;
    ++statusIncrement;
    changed = true;
  }
  if (!parentName_.empty()) return changed;

  // A server without a name leaves the last known name in place.
  if (std::optional<std::string> name = server ? server->name() : std::nullopt;
      name && *name != lastKnownServerName()) {
    setLastKnownServerName(name);
    ++statusIncrement;
    changed = true;
  }
  // The changed values are taken only while the status is fresh. A status from second 100 is
  // accepted at 104 but not at 106; the difference then remains and is tested again on the next
  // call.
  if (server && server->ethIfName() &&
      (now.address != serverChanges.address || now.state != serverChanges.state ||
       now.network != serverChanges.network) &&
      wallSeconds() - server->generalStatusArrived() <= kRecentStatusSeconds) {
    serverChanges = now;
  }
  for (int k = 0; k < numCellChildren(); ++k) {
    FixtureCell* c = cellChild(k);
    // The child is updated inside the condition, and changed is not tested before it, so one
    // changed child does not keep the others from being updated.
    if (c && c->updateZeloObject(server)) {
      ++statusIncrement;
      changed = true;
    }
  }
  return changed;
}

void FixtureCell::updateLayerProgress(const LayerProgress& progress) {
  if (toFixtureController_) toFixtureController_->updateLayerProgress(progress, layerProg);
  layerProg = progress;
  ++statusIncrement;
}

// The question climbs to the cell without a parent, whose patched profile type decides. Type 9
// gives true for a layer and false for an output. A parent that cannot be found gives false.
bool FixtureCell::isDualImageExpected(bool layer) const {
  if (!parentName_.empty()) {
    const FixtureCell* parent = parentCell();
    return parent ? parent->isDualImageExpected(layer) : false;
  }
  const int type = patchedZeloProfileType_;
  if (type == kDualIndependentProfileType) return false;
  if (layer) {
    if (type == 5 || type == 6 || type == 11 || type == 13 || type == 15) return false;
    if (type == kV3DualProfile) return true;
  }
  // The server model answers one output for every profile type.
  return false;
}

// ---- The control panel ----

void FixtureCell::showFixtureController(bool show, void* superview) {
  // Panels belong to primary cells without children. A backup passes the call to its primary and a
  // parent passes it to its first child, both before the tool tip capture is switched on, so on
  // and off stay paired.
  if (isBackup()) {
    if (FixtureCell* primary = primaryServerCell()) primary->showFixtureController(show, superview);
    return;
  }
  if (numCellChildren() > 0) {
    if (FixtureCell* first = cellChild(0)) first->showFixtureController(show, superview);
    return;
  }
  const auto& hooks = GetCueModelHooks();
  if (hooks.setPseudoToolTipCapture) hooks.setPseudoToolTipCapture(true);
  // Remembered before the panel is made, because afterwards toFixtureController_ no longer tells
  // whether this call created it. The controls are set up once, after the first show.
  const bool first = !toFixtureController_ && hooks.makeFixtureController;
  if (first) toFixtureController_ = hooks.makeFixtureController(*this);
  if (toFixtureController_) {
    toFixtureController_->show(show, superview);
    if (first && fixdata_) toFixtureController_->finishInitWithControls(*fixdata_, profileRef_, *this);
  }
  if (hooks.setPseudoToolTipCapture) hooks.setPseudoToolTipCapture(false);
}

FixtureControlPanel* FixtureCell::fixtureController() const {
  return isBackup() ? nullptr : toFixtureController_.get();
}

void FixtureCell::sceneSelected(DScene* scene, bool isPreview, bool isStillImage) {
  if (!toFixtureController_) return;
  toFixtureController_->sceneSelected(scene, isPreview, isStillImage);
  // Makes updateDisplay refresh on each tick until the next multiple of eight. Without a panel the
  // flag is not set.
  sceneSelectedSinceRefresh_ = true;
}

void FixtureCell::updateDisplay(int counter) {
  // Every eighth tick; after a take or a new preview on each tick up to the
  // next of those, so the panel shows the scene's values as soon as the
  // play side has them rather than the last scene's for an eighth of ticks.
  if (!toFixtureController_) return;
  // If a scene is selected before tick 13, ticks 13, 14 and 15 refresh through the flag. Tick 16
  // refreshes as a periodic one and clears it, and the next refresh is at 24.
  const bool periodic = counter % 8 == 0;
  if (!periodic && !sceneSelectedSinceRefresh_) return;
  if (periodic) sceneSelectedSinceRefresh_ = false;
  toFixtureController_->updateValues(0);
}

std::string FixtureCell::description() const {
  return StringWithFormat("<FixtureCell: %p> %@", static_cast<const void*>(this), fixName_);
}

void FixtureCell::cleanup() {
  // Undo entries that target this cell must go before it does, or a later undo would call into a
  // destroyed object.
  if (UndoManager* undo = ZvUndoManager::applicationUndoManager()) undo->removeAllActionsWithTarget(this);
  if (toFixtureController_) {
    toFixtureController_->cleanup();
    toFixtureController_.reset();
  }
}

// ---- Effect-control labels ----

std::optional<EffectControlLabel> FixtureCell::updateActiveSetMods(CueValueController* p, bool send) {
  // Labels the controls that the current value of p gives a meaning to, and returns the label for
  // p itself, if any. With send set, it may also switch the next effect to 255.
  if (!p) return std::nullopt;
  p->ValueText();
  // An override of 0 counts as no override, and the current value is used.
  const float v = p->overrideValue != 0 ? p->overrideValue : p->currentValue;
  const VProfileValueRange* range = rangeHolding(p->valueRanges, v);
  if (!range) return std::nullopt;
  const bool small = isSmallServer();
  std::optional<EffectControlLabel> answer;
  const std::vector<std::string> targets = range->forActiveSetMods.value_or(std::vector<std::string>{});
  const VProfileValue* value = valueHolding(*range, v);
  std::string error;
  CueValueController* nextEffect = nullptr;
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string& target = targets[i];
    std::string label;
    // Labels and targets are matched by position. The label list may be shorter than the target
    // list, and targets beyond its end get an empty label.
    if (value && value->forActiveSetMods && i < value->forActiveSetMods->size()) label = (*value->forActiveSetMods)[i];
    // Only on a small server, and only from the third target on, may controls move to the next
    // effect. nextEffect stays set for later targets until another name is resolved.
    const bool redirecting = small && i >= 2 && !target.empty();
    if (redirecting)
      if (std::optional<std::string> effect = redirectedEffect(target))
        if (CueValueController* c = getControllerByName(*effect, &error)) nextEffect = c;
    if (!label.empty()) answer = cantExtendLabel();
    if (target.empty()) continue;
    if (redirecting && nextEffect) {
      const int nv = nextEffect->CurrentValue();
      // At 0 the next effect is free and at 255 it already serves as the extension. Values from 1
      // to 254 mean it runs an effect of its own, so it is left alone and its controls are not
      // relabelled below.
      if (nv == 0 || nv == 255) {
        if (send) nextEffect->SetValue(kPbSetSnap, 255, FadeTiming{});
        const std::string& effectName = nextEffect->name.empty() ? nextEffect->profileName : nextEffect->name;
        // The value is read again because SetValue may just have changed it. For "Effect 2" at 255
        // the text becomes "extended fx controls in Effect 2".
        EffectControlLabel l = nextEffect->CurrentValue() == 255 ? extendedLabel() : cantExtendLabel();
        replaceAll(l.text, "next effect", effectName);
        answer = l;
      }
    }
    for (CueValueController* c : controlList_) {
      if (!c->activeSetTarget || c->valueRanges.empty() || !c->valueRanges.front() ||
          c->valueRanges.front()->forActiveSetTarget != target)
        continue;
      if (redirecting && nextEffect) {
        const int nv = nextEffect->CurrentValue();
        if (nv > 0 && nv < 255) continue;
      }
      const std::string& pName = p->name.empty() ? p->profileName : p->name;
      if (small && p->CurrentValue() == 255 && pName == "Effect 1") {
        answer = notAvailableLabel();
        continue;
      }
      // The order matters. "brightness" first becomes "Brght", which the "right" entry cannot
      // match, and the last entry turns it into "Bright". Going straight to "Bright" would end as
      // "BRight".
      static const std::pair<const char*, const char*> kShort[] = {
          {"red", "Red"},        {"blue", "Blue"},   {"green", "Green"},     {"contrast", "Contrast"},
          {"brightness", "Brght"}, {"hue", "Hue"},   {"saturation", "Sat"},  {"value", "Val"},
          {"left", "Left"},      {"right", "Right"}, {"bottom", "Bttm"},     {"top", "Top"},
          {"Brght", "Bright"}};
      for (const auto& [from, to] : kShort) replaceAll(label, from, to);
      c->SetActiveSetLabel(Value(label));
    }
  }
  if (small) {
    const std::string& pName = p->name.empty() ? p->profileName : p->name;
    static const std::pair<const char*, const char*> kPrevious[] = {
        {"Effect 2", "Effect 1"}, {"Effect 3", "Effect 2"}, {"Effect 4", "Effect 3"}};
    // A change of one effect can alter what the effect before it shows, so that control is marked
    // as changed: for "Effect 3" it is "Effect 2". The count is raised before it is copied to
    // paramData so that both agree.
    for (const auto& [mine, previous] : kPrevious) {
      if (pName != mine) continue;
      if (CueValueController* c = getControllerByName(previous, &error)) {
        RelaxedStore(c->changeCount, c->changeCount + 1);
        ++c->textChangeCount;
        c->paramData->changeCount = c->changeCount;
        c->MarkDisplayChanged();
      }
    }
  }
  return answer;
}

}  // namespace zelo
