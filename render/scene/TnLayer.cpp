/*
 * Turns a layer's control record, a block of DMX bytes, into the state of its two media decks and
 * two visual-object sets. ProcessMediaSelection() runs first and notes a new clip;
 * ProcessControlRecord() then opens it on the deck not shown, puts a new object into the spare
 * set, starts the transitions and feeds both object and deck. Changes are found by comparing with
 * lastRecord, which is therefore replaced only at the end of a record. modelLock guards the sets'
 * object pointers when they are exchanged, while the status methods report what the shown deck and
 * the last record left behind.
 */
#include "render/scene/TnLayer.h"

#include <cstdio>

#include "app/AppController.h"
#include "control/DisplayObject.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "render/scene/RenderSupport.h"

namespace {

std::mutex gFactoryLock;
std::function<std::unique_ptr<zelo::TnMediaItem>()> gFactory;
std::atomic<bool> gDynamicFBOs{false};
std::atomic<bool> gTextureShortcut{true};

constexpr uint8_t kPlayModeRampsLevelA = 133;
constexpr uint8_t kPlayModeRampsLevelB = 137;
constexpr uint8_t kKeepInFrame = 254;
constexpr uint8_t kKeepOutFrame = 255;
constexpr uint8_t kPositionFadeBlock = 228;
constexpr uint8_t kRotationFadeBlock = 229;
constexpr double kFadeBlockSecondsPerStep = 0.033333;
constexpr double kDegreesPerStep = 0.010986328125;  // 360 / 32768
// The blocks start six bytes apart. FeedObject() reads the first three bytes of a block: its code
// and two parameters.
constexpr int kEffectBlockOffsets[4] = {55, 61, 67, 73};
constexpr uint8_t kNoMediaFlag = 128;

// High byte first: 0x12 followed by 0x34 gives 0x1234. The caller guarantees that at + 1 is still
// inside the record.
uint16_t Be16(const uint8_t* r, int at) {
  return static_cast<uint16_t>(r[at] << 8 | r[at + 1]);
}

bool MediaRescanRunning() {
  zelo::AppController* app = zelo::AppController::instance();
  return app && app->mediaScanBusy();
}

std::unique_ptr<zelo::TnMediaItem> MakeDeck() {
  // The factory is copied under the lock and run outside it, so a slow factory, or one that calls
  // SetMediaItemFactory(), cannot block on gFactoryLock. Without a factory, or when it returns
  // null, a plain TnMediaItem is used, so the result is not null.
  std::function<std::unique_ptr<zelo::TnMediaItem>()> factory;
  {
    std::lock_guard l(gFactoryLock);
    factory = gFactory;
  }
  std::unique_ptr<zelo::TnMediaItem> deck = factory ? factory() : nullptr;
  return deck ? std::move(deck) : std::make_unique<zelo::TnMediaItem>();
}

}  // namespace

// Affects only decks made afterwards; those a layer already holds stay as they are.
void SetMediaItemFactory(std::function<std::unique_ptr<zelo::TnMediaItem>()> factory) {
  std::lock_guard l(gFactoryLock);
  gFactory = std::move(factory);
}

void SetDynamicFrameBuffers(bool on) {
  gDynamicFBOs.store(on);
}
bool DynamicFrameBuffers() {
  return gDynamicFBOs.load();
}

void SetLayerTextureShortcut(bool on) {
  gTextureShortcut.store(on);
}
bool LayerTextureShortcut() {
  return gTextureShortcut.load();
}
float TnLayerVolume(int layerIndex) {
  return zelo::LayerVolume(layerIndex);
}

TnLayer::TnLayer() : ZeloValueNode(std::string()) {
  TnFrameBufferObject::CreateImage(&frameBufferA);
  TnFrameBufferObject::CreateImage(&frameBufferB);
  std::lock_guard l(modelLock);
  sets[0].object = sets[1].object = nullptr;
}

TnLayer::~TnLayer() {
  TnFrameBufferObject::Destroy(&frameBufferA);
  TnFrameBufferObject::Destroy(&frameBufferB);
}

// Reports the last processed record, not the live state: the opacity is byte 0 as received, which
// can differ from appliedLevel while modeFadeLevel is below 1.
std::string TnLayer::ToText(int) const {
  auto word = [this](int at) { return lastRecord[at] | lastRecord[at + 1] << 8; };
  char text[128];
  std::snprintf(text, sizeof text, "{\"layer\":%d,\"opacity\":%d,\"red\":%d,\"green\":%d,\"blue\":%d}",
                layerIndex, lastRecord[0], word(1), word(3), word(5));
  return text;
}

// Builds both decks and a background and a model for either set, but leaves the sets empty; the
// first control record chooses the objects. Frame buffers carry the layer number counted from 1,
// so index 0 is labelled 1.
void TnLayer::Setup(int index) {
  layerIndex = index;
  zelo::RampInit(transitionRamp);
  zelo::RampInit(objectFadeRamp);
  if (width == 0 || height == 0) width = height = kDefaultDeckSide;
  for (int d = 0; d < 2; ++d) {
    decks[d] = MakeDeck();
    decks[d]->SetupPlayer(width, height);
    decks[d]->SetLayer(index, d);
    std::lock_guard l(modelLock);
    VisualSet& s = sets[d];
    s.object = nullptr;
    for (zelo::ParamRamp* r : {&s.posX, &s.posY, &s.posZ, &s.size, &s.rotation}) zelo::RampInit(*r);
    s.angleX = s.angleY = 0;
    s.sizeFade = s.positionFade = s.rotationFade = 0;
  }
  for (int k = 0; k < 2; ++k) {
    backgrounds[k] = std::make_unique<TnBackground>();
    models[k] = std::make_unique<TnModel>();
  }
  frameBufferA.layerNumber = frameBufferB.layerNumber = index + 1;
  transitionSlot.setLayerIndex(index);
}

void TnLayer::ProcessMediaSelection(const uint8_t* r, uint64_t timeNs) {
  // During a media rescan the record is dropped before library and file are updated, so the clip
  // change is still seen when a later record arrives.
  if (!r || MediaRescanRunning() || !IsSetUp()) return;
  const bool clipChanged = r[11] != library || r[12] != file;
  if (!reloadRequested && !clipChanged) return;
  library = r[11];
  file = r[12];
  mediaChanged = true;
  // A requested reload counts from now, because its record may carry no change of its own; a clip
  // change keeps the record's own time.
  selectionTime = reloadRequested ? HostTimeNs() : timeNs;
  reloadRequested = false;
  fadeTime = ZeloDmxTimeValue(r[24]);
  // Folder 3 and file 7 give 3 * 256 + 7 = 775. On a plain reload the number is left alone, so one
  // set by RequestFile() survives; a clip change in the record overrides it.
  if (clipChanged) selection.fileNumber = Be16(r, 11);
  selection.inFrame = Be16(r, 15);
  selection.outFrame = Be16(r, 17);
  selection.flag = 0;
  selection.playSpeed = r[14];
  selection.playMode = r[13];
  selection.layer = layerIndex;
  modeFadeLevel = (r[13] == kPlayModeRampsLevelA || r[13] == kPlayModeRampsLevelB) ? 0.0f : 1.0f;
}

// The pointer stays owned by the layer's arrays; a set only borrows it.
TnVisualObject* TnLayer::SpareObject(int set, bool model) {
  return model ? static_cast<TnVisualObject*>(models[set].get()) : backgrounds[set].get();
}

void TnLayer::ProcessControlRecord(const uint8_t* r) {
  controlSeen = true;
  if (!r || !IsSetUp()) return;
  auto changed = [&](int at) { return firstRecord || r[at] != lastRecord[at]; };
  // Taken before step 2 clears mediaChanged, because FeedDeck() needs it in step 6.
  const bool newMedia = mediaChanged || firstRecord;

  // 1. Transition type and time.
  if (changed(23)) transitionType = r[23];
  if (changed(24)) transitionTime = ZeloDmxTimeValue(r[24]);

  // 2. A new clip opens on the deck that is not shown.
  bool opened = false;
  if (newMedia) {
    mediaChanged = false;
    shownFile = selection.fileNumber;
    transitionTime = fadeTime;
    // An unfinished transition is closed first, since its flags are about to describe the new
    // clip.
    if (transitionPending || transitionRunning) FinishTransition();
    const int other = currentDeck ^ 1;
    const std::array<uint8_t, 4> options = {r[20], r[19], r[22], r[21]};
    if (decks[other]->OpenMedia(selection, options, selectionTime)) {
      opened = true;
      deckSwitchPending = true;
      newDeck = other;
      fadeFromBlack = r[0] != 0 && appliedLevel == 0;
      // Nothing is visible to fade from or to when either the new or the applied level is 0. With
      // level 200 after 0, both this flag and fadeFromBlack are set; with level 0 only this one
      // is.
      waitingForNewDeck = r[0] == 0 || appliedLevel == 0;
    } else {
      CurrentDeck()->Close();
      waitingForNewDeck = false;
    }
  }
  // Object changes fade over the layer's transition time.
  objectTransitionTime = transitionTime;

  // 3. A new object goes into the other set.
  bool objectChanged = false;
  bool forced = false;
  const int other = currentSet ^ 1;
  if (changed(25) || changed(26)) {
    objectLibrary = r[25];
    objectFile = r[26];
    // Ends the earlier fade at once, which releases the object still held by the spare set before
    // that set is filled again.
    if (objectTransitionRunning) EndObjectTransition();
    {
      std::lock_guard l(modelLock);
      sets[other].object = SpareObject(other, r[25] != 0 || r[26] != 0);
    }
    setSwapped = true;
    sets[other].object->SetObject(this, r[25], r[26]);
    objectChanged = true;
    // Without a new clip and without a fade time the sets swap on the spot. The old object goes
    // first, while currentSet still names its set.
    if (!opened && objectTransitionTime == 0) {
      DeleteModel(currentSet);
      currentSet = other;
      setSwapped = false;
    } else if (objectTransitionTime > 0) {
      objectTransitionRunning = true;
      if (opened) {
        // The object change joins the new clip's transition: step 4 takes the effect path whatever
        // the type, and setSwapped stays true so the controls go to the incoming object.
        forced = true;
      } else {
        transitionRunning = false;
        // The time is scaled by 0.001, so 1500 gives a fade of 1.5 seconds. The new object becomes
        // current at once, and the outgoing one remains in the other set until
        // EndObjectTransition() releases it.
        zelo::RampStartFadeOut(objectFadeRamp, objectTransitionTime * 0.001);
        currentSet = other;
        setSwapped = false;
      }
    }
  }

  // 4. The transition of a new clip: an effect, or the built-in curves that
  // swap the visual object.
  if ((opened || forced) && transitionTime > 0) {
    // Types 250 to 255 reach the other branch only when the object itself did not change, as a
    // changed one sets forced. The same object is then loaded again into the spare set, so the
    // outgoing and incoming clips have an object each.
    if (forced || transitionType < 250) {
      transitionPending = true;
      transitionRunning = true;
    } else {
      transitionPending = false;
      if (objectTransitionRunning) EndObjectTransition();
      const int spare = currentSet ^ 1;
      DeleteModel(spare);
      objectTransitionRunning = true;
      transitionRunning = true;
      {
        std::lock_guard l(modelLock);
        sets[spare].object = SpareObject(spare, r[25] != 0 || r[26] != 0);
      }
      setSwapped = true;
      sets[spare].object->SetObject(this, r[25], r[26]);
      objectChanged = true;
    }
  }

  // 5. The visual object's controls.
  const int fedSet = setSwapped ? (currentSet ^ 1) : currentSet;
  if (sets[fedSet].object) FeedObject(r, objectChanged);

  // 6. The deck's play settings.
  FeedDeck(r, newMedia);

  // 7. Volume.
  if (!deckSwitchPending) {
    float volume = 0;
    if (r[0] != 0) {
      const bool doubled = zelo::UserDefaults::standard().boolValue("volume_doubled");
      // Byte 127 gives 1.0 when doubled and 255 about 2.0; otherwise 255 gives 1.0.
      volume = static_cast<float>(r[79] * (doubled ? 1.0 / 127.0 : 1.0 / 255.0));
    }
    zelo::SetLayerVolume(layerIndex, volume);
  }

  // 8. Kept for the drawing and the next record.
  mixIndex = r[50];
  objectType = r[51];
  byte54 = r[54];
  // Must follow all the feeding above, which compares the new record with this copy.
  std::copy(r, r + kLayerRecordBytes, lastRecord.begin());
  firstRecord = false;
}

// Requires an object in the fed set; ProcessControlRecord() checks that before calling.
void TnLayer::FeedObject(const uint8_t* r, bool objectChanged) {
  const int fedSet = setSwapped ? (currentSet ^ 1) : currentSet;
  VisualSet& s = sets[fedSet];
  TnVisualObject* obj = s.object;
  auto changed = [&](int at) { return firstRecord || r[at] != lastRecord[at]; };
  auto changed16 = [&](int at) { return changed(at) || changed(at + 1); };

  if (r[0] != appliedLevel || objectChanged || modeFadeLevel < 1) {
    // The product is cut to a whole number: 0.5 * 255 gives 127. While modeFadeLevel is below 1
    // this runs on each record, so the level follows the ramp even if byte 0 stands still.
    appliedLevel = static_cast<uint8_t>(modeFadeLevel * r[0]);
    obj->SetLevel(appliedLevel);
  }
  const int orientation = zelo::GetAppMirrors().screenOrientation.load();
  // In these two orientations the channels trade places: X is read from byte 29 and Y from byte
  // 27.
  const bool swapAxes = orientation == 1 || orientation == 3;
  const int xAt = swapAxes ? 29 : 27;
  const int yAt = swapAxes ? 27 : 29;

  // Cleared for each record, so a fade lasts only as long as its effect block is present. A
  // parameter of 30 gives about one second, and a later block overrides an earlier one.
  s.sizeFade = s.positionFade = s.rotationFade = 0;
  for (int at : kEffectBlockOffsets) {
    if (r[at] == kPositionFadeBlock)
      s.positionFade = static_cast<float>(r[at + 1] * kFadeBlockSecondsPerStep);
    if (r[at] == kRotationFadeBlock)
      s.rotationFade = static_cast<float>(r[at + 1] * kFadeBlockSecondsPerStep);
    if (r[at] == kPositionFadeBlock || r[at] == kRotationFadeBlock)
      s.sizeFade = static_cast<float>(r[at + 2] * kFadeBlockSecondsPerStep);
  }

  zelo::RampSetFromDmx(s.posX, r + xAt, zelo::kPositionRampMode, zelo::kFadeEveryChange, zelo::kFullScale16,
                       s.positionFade);
  zelo::RampSetFromDmx(s.posY, r + yAt, zelo::kPositionRampMode, zelo::kFadeEveryChange, zelo::kFullScale16,
                       s.positionFade);
  zelo::RampSetFromDmx(s.posZ, r + 31, zelo::kZPositionRampMode, zelo::kZPositionJumpThreshold,
                       zelo::kFullScale16, zelo::kZPositionFadeSeconds);
  obj->SetPosition(static_cast<uint16_t>(zelo::RampStep(s.posX)),
                   static_cast<uint16_t>(zelo::RampStep(s.posY)),
                   static_cast<uint16_t>(zelo::RampStep(s.posZ)));

  obj->SetType(r[51]);
  obj->remapConfiguration = r[54];

  // 0x7FFF is the zero angle; 0 gives about -360 degrees and 0xFFFF gives exactly 360.
  if (changed16(43) || objectChanged) s.angleX = static_cast<float>((Be16(r, 43) - 0x7FFF) * kDegreesPerStep);
  if (changed16(45) || objectChanged) s.angleY = static_cast<float>((Be16(r, 45) - 0x7FFF) * kDegreesPerStep);
  // Started only on a change; starting it again with each record would keep restarting a running
  // fade.
  if (changed16(41) || objectChanged)
    zelo::RampStart(s.rotation, zelo::kRampEaseOut,
                    static_cast<float>((Be16(r, 41) - 0x7FFF) * kDegreesPerStep), s.rotationFade);
  // The ramped values are handed over on every record, so fades run on
  // after the channel stops changing.
  obj->SetRotation(s.angleX, s.angleY, zelo::RampStep(s.rotation));

  if (changed16(35) || changed16(37) || changed16(39) || objectChanged)
    obj->SetScale(Be16(r, 35), Be16(r, 37), Be16(r, 39));
  if (changed16(33) || objectChanged)
    zelo::RampSetFromDmx(s.size, r + 33, zelo::kPositionRampMode, zelo::kFadeEveryChange, zelo::kFullScale16,
                         s.sizeFade);
  obj->SetOverallScale(static_cast<uint16_t>(zelo::RampStep(s.size)));

  // The spin bytes are not in axis order: Z comes first at 47, then X and Y.
  obj->spinDmxX = r[48];
  obj->spinDmxY = r[49];
  obj->spinDmxZ = r[47];
  obj->spinFadeCode = r[24];

  if (changed16(1) || changed16(3) || changed16(5) || objectChanged) {
    for (double& c : colour) c = 255;
    obj->SetColour(255, 255, 255, 255);
  }
  for (int i = 0; i < kEffectSlots; ++i) obj->SetEffect(r + kEffectBlockOffsets[i], i);
  byte53 = r[53];
  byte52 = r[52];
  obj->maskCode = r[53];
  obj->meshBlendingMode = r[52];
}

void TnLayer::FeedDeck(const uint8_t* r, bool newMedia) {
  // During a pending switch the settings belong to the incoming deck; the shown one keeps its own
  // until then.
  zelo::TnMediaItem* deck = deckSwitchPending ? decks[newDeck].get() : CurrentDeck();
  // A new clip counts as a change of everything, because the deck fed now may not be the one that
  // got the earlier records.
  auto changed = [&](int at) { return newMedia || firstRecord || r[at] != lastRecord[at]; };
  auto changed16 = [&](int at) { return changed(at) || changed(at + 1); };
  if (changed(13)) {
    deck->SetPlayMode(r[13]);
    modeFadeLevel = (r[13] == kPlayModeRampsLevelA || r[13] == kPlayModeRampsLevelB) ? 0.0f : 1.0f;
  }
  if (changed(14)) deck->SetPlaySpeed(r[14]);
  if (changed(21)) deck->SetOption(2, r[21]);
  if (changed(22)) deck->SetOption(3, r[22]);
  // Byte 80 does double duty: 254 here and 255 below hold back the in or out frame, and it is also
  // the top byte of the timecode.
  if (changed16(15) && r[80] != kKeepInFrame) deck->SetInFrame(Be16(r, 15));
  if (changed16(17) && r[80] != kKeepOutFrame) deck->SetOutFrame(Be16(r, 17));
  if (changed(19)) deck->SetOption(0, r[19]);
  if (changed(20)) deck->SetOption(1, r[20]);
  for (int i = 0; i < kEffectSlots; ++i) deck->SetEffectSlot(r + kEffectBlockOffsets[i], i);
  deck->SetTimecode(static_cast<uint32_t>(r[80]) << 24 | static_cast<uint32_t>(r[81]) << 16 |
                    static_cast<uint32_t>(r[82]) << 8 | r[83]);
}

// Only marks the request; the next ProcessMediaSelection() acts on it. Number 0 is ignored, and
// with onlyIfSame a number other than the selected one is too.
void TnLayer::RequestFile(int fileNumber, bool onlyIfSame) {
  if (fileNumber == 0) return;
  if (!onlyIfSame) {
    selection.fileNumber = static_cast<uint16_t>(fileNumber);
  } else if (fileNumber != selection.fileNumber) {
    return;
  }
  reloadRequested = true;
}

double TnLayer::PlaySpeedFactor(int which) const {
  if (which > 1 || !CurrentDeck()) return 1.0;
  return CurrentDeck()->GetPlaySpeedFactor(which);
}

void TnLayer::RefreshMediaInfo() {
  // For a hidden object the previous mediaInfo is kept rather than cleared.
  if (!ObjectVisible(currentSet) || !CurrentDeck()) return;
  zelo::control::LayerMediaStatus info{};
  if (CurrentDeck()->HasFrame()) {
    infoFlags = 0;
    const zelo::PlaybackStatus s = CurrentDeck()->GetPlaybackStatus();
    position = s.position;
    length = s.length;
    // Splits the number again: 775 gives folder 3 and file 7.
    info.media_folder = static_cast<uint8_t>(shownFile >> 8);
    info.media_file = static_cast<uint8_t>(shownFile);
    CurrentDeck()->FillMediaStatus(info);
  } else {
    infoFlags = kNoMediaFlag;
    position = length = 0;
    info.flags = kNoMediaFlag;
  }
  info.level = appliedLevel;
  info.object_folder = objectLibrary;
  info.object_file = objectFile;
  mediaInfo = info;
}

void TnLayer::GetStatusRecord(uint8_t* status, size_t size) {
  // The highest byte written here is 13, hence the minimum of 14. On an early return the caller's
  // buffer is left untouched.
  if (!status || size < 14 || !CurrentDeck() || !CurrentDeck()->HasFrame()) return;
  CurrentDeck()->FillLayerDetail(status, size);
  // Written after FillLayerDetail(), so the layer's own values win over whatever the deck put in
  // these bytes.
  status[0] = appliedLevel;
  status[7] = objectLibrary;
  status[8] = objectFile;
  status[12] = static_cast<uint8_t>(byte53);
  status[10] = infoFlags;
  status[13] = static_cast<uint8_t>(mode);
  zelo::TnMediaItem* shown = deckSwitchPending ? decks[newDeck].get() : CurrentDeck();
  if (shown->IsPlaying()) status[5] |= 0x10;
}

void TnLayer::UpdateStats() {
  if (!CurrentDeck()) return;
  if (ObjectVisible(currentSet)) {
    CurrentDeck()->CollectStats(layerIndex);
  } else {
    CurrentDeck()->ClearStats(layerIndex);
  }
}

void TnLayer::FinishTransition() {
  transitionPending = false;
  transitionRunning = false;
  if (DynamicFrameBuffers()) TnFrameBufferObject::ReleaseDynamic(&frameBufferA);
}

void TnLayer::EndObjectTransition() {
  objectTransitionRunning = false;
  zelo::RampStart(objectFadeRamp, 0, 0.0f, 0);
  // A clip transition that is still pending keeps running; only the object's part ends.
  if (!transitionPending) transitionRunning = false;
  if (DynamicFrameBuffers()) TnFrameBufferObject::ReleaseDynamic(&frameBufferA);
  DeleteModel(currentSet ^ 1);
}

void TnLayer::DeleteModel(int set) {
  set &= 1;
  if (!sets[set].object) return;
  // Does not wait for a holder of modelLock: the object then stays in its set and only a log line
  // tells of it. The callers here have let go of the lock before calling.
  std::unique_lock l(modelLock, std::try_to_lock);
  if (!l.owns_lock()) {
    LogPrintf("DeleteModel already locked\n");
    return;
  }
  TnVisualObject* obj = sets[set].object;
  // Cleared before the object is destroyed below, so whoever takes modelLock next finds null and
  // not a dangling pointer.
  sets[set].object = nullptr;
  // The layer owns its objects: a released one is replaced by a fresh one of
  // its kind, ready for the next object change.
  for (int k = 0; k < 2; ++k) {
    if (obj == backgrounds[k].get()) backgrounds[k] = std::make_unique<TnBackground>();
    if (obj == models[k].get()) models[k] = std::make_unique<TnModel>();
  }
}

void setupLayerStats(TnLayer* const* layers, int count) {
  LogPrintf("setupLayerStats %d\n", count);
  // Held for the whole loop, so the lookup and the attaching happen as one step.
  ValueTreeLock lock;
  ZeloValueNode* node = ZeloValueTreeFind("status/layers", true);
  if (!node) return;
  for (int i = 0; i < count; ++i) {
    if (!layers[i]) continue;
    const std::string name = "layer" + std::to_string(i + 1);
    // A layer already attached under its name is skipped, which makes repeated calls harmless. The
    // layer itself is the tree node, so index 0 appears as "layer1".
    if (node->Child(name, false) == layers[i]) continue;
    node->SetChild(name, layers[i]);
  }
}
