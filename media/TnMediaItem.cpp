// The deck's control side: its player handle, the commands it posts, the
// source it opens and the statistics it hands over. The image side is in
// TnMediaItemFrames.cpp.
#include "media/TnMediaItem.h"
#include "media/Player.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "control/LayerStatus.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "media/MediaLibrary.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "media/PlayerEngine.h"

namespace zelo {

namespace {

using namespace media;

// Seconds from 1970-01-01 to 2001-01-01.
constexpr uint64_t kReferenceDateOffset = 978307200;
// Timecodes whose high byte is one of these ask the player for in or out
// frames; the open does not send them again.
constexpr uint32_t kTimecodeInOutMarker = 0xFE;
// Layer media types a folder of 255 stands for (built-in copies and none).
constexpr int kBuiltinFolder = 255;
constexpr uint8_t kNoTimecodeOffsetByte = 127;

// The clamp keeps the unsigned result from wrapping when the clock stands before 2001: 978307205
// seconds since 1970 give 5, an earlier clock gives 0. CountHandedOver reads a stamp of 0 as not
// started.
uint64_t SystemWallClockSecond() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return s > static_cast<int64_t>(kReferenceDateOffset) ? static_cast<uint64_t>(s) - kReferenceDateOffset : 0;
}
uint64_t (*gWallClockSource)() = nullptr;

bool IsMovieKind(int kind) {
  return kind == kMediaKindMovie || kind == kMediaKindPlatformMovie;
}

// What the status answers need of the deck's player.
PlayerStatusView StatusView(const qt_player* p) {
  PlayerStatusView v;
  if (!p) return v;
  v.frameCount = p->timing.frameCount;
  v.totalNs = p->timing.total;
  v.positionNs = p->timing.position.load();
  v.startNs = p->timing.start;
  v.endNs = p->timing.end;
  v.tcStartNs = p->tcStart;
  v.tcFlags = p->tcFlags;
  v.hasOptions = p->options != nullptr;
  if (p->options) {
    v.option0 = static_cast<uint8_t>(p->options->option[0]);
    v.option1 = static_cast<uint8_t>(p->options->option[1]);
  }
  v.statusFlags = static_cast<uint8_t>(p->statusFlags.load());
  v.mediaRecordNumber = p->mediaRecNumber & 0xFFFF;
  v.codec = p->codec;
  v.frameWidth = p->handle ? p->handle->frameWidth.load() : 0;
  v.frameHeight = p->handle ? p->handle->frameHeight.load() : 0;
  v.clipName = p->name;
  v.effectiveTens = static_cast<uint8_t>(p->timing.effectiveTens);
  v.speedByte = static_cast<uint8_t>(p->timing.rawSpeed);
  v.rateCode = p->rateCode;
  v.errorKind = p->errorKind.load();
  return v;
}

}  // namespace

uint64_t WallClockSecond() {
  return gWallClockSource ? gWallClockSource() : SystemWallClockSecond();
}
void SetWallClockSecondSource(uint64_t (*source)()) {
  gWallClockSource = source;
}

bool FindScreenForMix(int mix) {
  const MediaDeckServices& s = DeckServices();
  return s.screenForMix && s.screenForMix(mix);
}

// handle_ is declared before ownedHandle_ and so is initialised first; swapping the two members
// would let the owner take an unset pointer. Afterwards handle_ stays the working pointer, and
// ownedHandle_ tells whether the deck still has to free it.
TnMediaItem::TnMediaItem()
    : descriptor_(std::make_unique<MediaOpenDescriptor>()),
      options_(std::make_unique<MediaOptions>()),
      handle_(new PlayerHandle),
      ownedHandle_(handle_) {
  descriptor_->options = options_.get();
}

TnMediaItem::~TnMediaItem() {
  if (ownedHandle_) return;
  // The player outlives its deck (the engine keeps every handle) and still
  // holds the addresses of the options and the descriptor: they stay too.
  Close();
  (void)options_.release();
  (void)descriptor_.release();
  (void)reference_.release();
}

void TnMediaItem::RegisterHandle() {
  // Repeated calls do nothing: the first one empties ownedHandle_, while handle_ goes on pointing
  // to the same handle.
  if (!ownedHandle_) return;
  RegisterPlayerHandle(ownedHandle_.release());
}

void TnMediaItem::SetupPlayer(int width, int height) {
  if (!handle_) return;
  RegisterHandle();
  CreatePlayer(handle_, width, height);
}

// The command carries the bare address in data, so what it points to has to outlive the call; the
// deck's own descriptor, which OpenMedia passes, meets this. Before a player exists the command is
// dropped and the answer is false.
bool TnMediaItem::PostCommand(uint32_t code, int32_t value, const void* data, uint64_t timeNs) {
  if (!handle_ || !handle_->player.load()) return false;
  PlayerCommand c;
  c.code = code;
  c.value = value;
  c.data = data;
  c.time = timeNs;
  return PostPlayerCommand(handle_, c) == 0;
}

bool TnMediaItem::SetLayer(int layerIndex, int flag) {
  layerIndex_ = layerIndex;
  char text[16];
  std::snprintf(text, sizeof text, "%d%s", layerIndex + 1, flag != 0 ? "a" : "b");
  name_ = text;
  layerBit_ = layerIndex >= 0 && layerIndex < 32 ? 1u << layerIndex : 0;
  return PostCommand(kCmdLayer, layerIndex, nullptr, HostTimeNs());
}

// A clip ends in a posted open command, while the two copy kinds return before that and leave the
// player closed. Either way the former source is gone by then, because Close comes first and
// resets the deck even when the new selection fails.
bool TnMediaItem::OpenMedia(const MediaSelection& selection, const std::array<uint8_t, 4>& options,
                            uint64_t selectionTimeNs) {
  Close();
  const uint16_t selector = selection.fileNumber;
  MediaRec* rec = GetMediaRec(0, selector, selection.flag ? 0 : 1);
  if (!rec) {
    mediaKind = 0;
    mediaNumber_ = 0;
    timecode_ = 0;
    return false;
  }
  mediaKind = static_cast<int>(rec->type);
  mediaNumber_ = rec->number;
  contentGroup_ = MediaGroup(rec->number);
  // Selector 261 splits into folder 1 and file 5. Both are set before the test for type 0, so an
  // empty item still reports its place in the status records.
  folder_ = selector >> 8;
  file_ = selector & 0xFF;
  if (mediaKind == 0) {
    timecode_ = 0;
    return false;
  }

  open_ = true;
  pending = true;
  // Built from scratch and then assigned whole, so no field of the former clip survives. The
  // reference is filled in later, for clips alone.
  MediaOpenDescriptor d{};
  d.selector = selection.fileNumber;
  d.inFrame = selection.inFrame;
  d.outFrame = selection.outFrame;
  d.alternateLibrary = selection.flag;
  d.speed = selection.playSpeed;
  d.playMode = selection.playMode;
  if (const MediaDeckServices& s = DeckServices(); s.layerAt) d.layer = s.layerAt(layerIndex_);
  d.record = rec;
  d.stateWord = 1;
  d.options = options_.get();
  *descriptor_ = d;
  for (int i = 0; i < 4; ++i) options_->option[i] = options[i];

  if (mediaKind == kMediaKindCopyOutput || mediaKind == kMediaKindCopyLayer) {
    copySpec_ = rec->aux;
    // Copies all 64 bytes and then overwrites the last with a terminator, since a name that fills
    // its field may lack one.
    std::memcpy(sourceName_, rec->name, sizeof sourceName_);
    sourceName_[sizeof sourceName_ - 1] = 0;
  }
  if (mediaKind == kMediaKindCopyOutput) {
    // The source byte counts mixes from 0 and the services count from 1: a low byte of 2 means mix
    // 3.
    copyOutputMix_ = static_cast<int>(copySpec_ & kCopySourceMask) + 1;
    if (!FindScreenForMix(copyOutputMix_)) {
      mediaKind = 0;
      return false;
    }
    return true;
  }
  if (mediaKind == kMediaKindCopyLayer) {
    copyLayer_ = nullptr;
    const int source = static_cast<int>(copySpec_ & kCopySourceMask);
    const MediaDeckServices& s = DeckServices();
    if (source != layerIndex_ && s.layerAt) copyLayer_ = s.layerAt(source);
    if (!copyLayer_) {
      mediaKind = 0;
      return false;
    }
    return true;
  }

  // The assignment frees the former clip's reference, so the close command posted at the top has
  // to come first. The descriptor holds a bare pointer to the new one, which must be set before
  // the open is posted.
  reference_ = ZeloMediaReference::createMediaRefWithMediaRec(*rec);
  descriptor_->reference = reference_.get();
  PostCommand(kCmdOpen, 0, descriptor_.get(), selectionTimeNs);
  // SetTimecode drops an unchanged value, so a timecode that stays the same across a clip change
  // reaches the new clip from here. 0x01000000 is sent again; 0xFE000000 and 0xFF000000 are not,
  // nor is 0.
  if (timecode_ != 0 && (timecode_ >> 24) < kTimecodeInOutMarker)
    PostCommand(kCmdTimecode, static_cast<int32_t>(timecode_), nullptr, HostTimeNs());
  return true;
}

// GetOutputImage falls back on composedImage_ while the player has no image to give, so a picture
// left here would show up again after a clip change or restart.
void TnMediaItem::ReleaseImages() {
  outputImage_ = {};
  composedImage_ = {};
}

// Also runs on a deck with nothing open, as OpenMedia calls it first. The timecode, play mode,
// play speed and effect blocks are not reset. The other state is, even when no player takes the
// command.
bool TnMediaItem::Close() {
  ReleaseImages();
  copyLayer_ = nullptr;
  sourceName_[0] = 0;
  copyOutputMix_ = -1;
  copySpec_ = 0;
  folder_ = file_ = -1;
  mediaKind = 0;
  open_ = false;
  pending = false;
  descriptor_->stateWord = 0;
  lastFrameTime_ = 0;
  for (TnEffect& e : effects_) e.Clear();
  // The player stops at once; the reference the open gave it is the
  // player's copy, so ours can go with the next open.
  return PostCommand(kCmdClose, 0, nullptr, HostTimeNs());
}

bool TnMediaItem::SetPlayMode(int mode) {
  playMode = mode;
  return PostCommand(kCmdPlayMode, mode, nullptr, HostTimeNs());
}

bool TnMediaItem::SetPlaySpeed(int speed) {
  playSpeed_ = speed;
  return PostCommand(kCmdSpeed, speed, nullptr, HostTimeNs());
}

bool TnMediaItem::SetMediaOption3(int value) {
  options_->option[3] = value;
  return PostCommand(kCmdMediaOption, value, nullptr, HostTimeNs());
}

bool TnMediaItem::SetInFrame(int frame) {
  return PostCommand(kCmdInFrame, frame & 0xFFFF, nullptr, HostTimeNs());
}

bool TnMediaItem::SetOutFrame(int frame) {
  return PostCommand(kCmdOutFrame, frame & 0xFFFF, nullptr, HostTimeNs());
}

bool TnMediaItem::SetTimecode(uint32_t packed) {
  if (packed == timecode_) return false;
  timecode_ = packed;
  return PostCommand(kCmdTimecode, static_cast<int32_t>(packed), nullptr, HostTimeNs());
}

// Only case 2 posts a command. The others write into options_ in place; its address went to the
// player with the descriptor, so the object must not be replaced during the deck's life.
void TnMediaItem::SetOption(int which, int value) {
  // The record's bytes 19, 20, 21 and 22 are the options' values 1, 0, 3 and 2.
  switch (which) {
    case 0:
      options_->option[1] = value;
      break;
    case 1:
      options_->option[0] = value;
      break;
    case 2:
      SetMediaOption3(value);
      break;
    case 3:
      // GetOutputImage reads this as the mode for FrameBlendAmount, so a change shows in the next
      // composed image.
      options_->option[2] = value;
      break;
    default:
      break;
  }
}

bool TnMediaItem::SetActive(bool shown) {
  const bool posted = PostCommand(kCmdActive, shown ? 1 : 0, nullptr, HostTimeNs());
  // The command goes out on every call, but activeChanged_ marks real changes alone; CollectStats
  // relies on it to pass over a deck that has just been hidden.
  if (shown != active_) {
    active_ = shown;
    activeChanged_ = true;
  }
  return posted;
}

bool TnMediaItem::SuspendPlayback() {
  if (!IsMovieKind(mediaKind)) return false;
  return PostCommand(kCmdSuspend, 0, nullptr, HostTimeNs());
}

bool TnMediaItem::ResumePlayback() {
  // A clip of fewer than two frames has nothing to resume, and its picture must stay, so this
  // leaves before ReleaseImages.
  if (!IsMovieKind(mediaKind) || GetPlayerFrameCount(handle_) < 2) return false;
  pending = true;
  ReleaseImages();
  return PostCommand(kCmdResume, 0, nullptr, HostTimeNs());
}

bool TnMediaItem::Restart() {
  if (!IsMovieKind(mediaKind)) return false;
  ReleaseImages();
  pending = true;
  return PostCommand(kCmdRestart, 0, nullptr, HostTimeNs());
}

// An effect takes five values from its own block, and ten when the next slot's block starts with
// 0xFF and continues it. With slot 0 holding 7,1,2,3,4,5 and slot 1 holding 255,10,20,30,40,50,
// effect 0 gets the values 1,2,3,4,5,10,20,30,40,50. A change to either block sends all ten again.
void TnMediaItem::SetEffectSlot(const uint8_t* block, int slot) {
  if (!block || slot < 0 || slot > 3) return;
  // Has to compare before the copy below overwrites the stored block. Values that change under the
  // same effect number do not select the effect again.
  if (block[0] != blocks_[slot][0]) {
    effects_[slot].SelectEffect(block[0], true);
    effects_[slot].setLayerIndex(layerIndex_);
  }
  std::copy(block, block + 6, blocks_[slot].begin());
  auto tenValues = [this](int first) {
    uint8_t values[10];
    std::copy(blocks_[first].begin() + 1, blocks_[first].end(), values);
    std::copy(blocks_[first + 1].begin() + 1, blocks_[first + 1].end(), values + 5);
    effects_[first].SetControlValues(values, 10);
  };
  if (block[0] != 0xFF) {
    effects_[slot].ApplyDmxBlock(block);
    if (slot < 3 && blocks_[slot + 1][0] == 0xFF) tenValues(slot);
  } else if (slot > 0) {
    tenValues(slot - 1);
  }
  effectsAccumulate_ = false;
  for (const TnEffect& e : effects_) effectsAccumulate_ = effectsAccumulate_ || e.SupportsClear();
}

void TnMediaItem::SetAudioFadeLevel(float level) {
  audioFade_ = std::clamp(level, 0.0f, 1.0f);
  if (handle_) handle_->audioFadeLevel.store(audioFade_);
}

bool TnMediaItem::HasFrame() const {
  if (mediaKind == kMediaKindCopyLayer) {
    const MediaDeckServices& s = DeckServices();
    return copyLayer_ && s.layerSourceValid && s.layerSourceValid(copyLayer_);
  }
  return open_ && !pending;
}

bool TnMediaItem::IsOutputSuppressed() const {
  if (!open_) return false;
  if (copyLayer_ && mediaKind == kMediaKindCopyLayer) return false;
  return handle_ && handle_->suppressed.load() != 0;
}

bool TnMediaItem::IsAwaitingFrame() const {
  return handle_ && handle_->awaitingFrame.load() != 0;
}

// A copy layer asks its source layer, one level deeper each time, and at depth 8 the answer is
// 1.0. Otherwise the player's factor counts once it is open with frame state 2; until then the
// neutral 1.0 goes back.
double TnMediaItem::GetPlaySpeedFactor(int depth) const {
  if (open_ && mediaKind == kMediaKindCopyLayer && copyLayer_ && !pending) {
    const MediaDeckServices& s = DeckServices();
    // A chain of copies that loops back on itself ends here.
    if (s.layerPlaySpeedFactor && depth < 8) return s.layerPlaySpeedFactor(copyLayer_, depth + 1);
    return 1.0;
  }
  if (handle_ && handle_->open.load() && handle_->frameState.load() == 2) return handle_->scaleFactor.load();
  return 1.0;
}

bool TnMediaItem::GetFrameSize(int* width, int* height) const {
  if (!handle_ || !handle_->open.load() || handle_->frameState.load() != 2) return false;
  if (width) *width = handle_->frameWidth.load();
  if (height) *height = handle_->frameHeight.load();
  return true;
}

bool TnMediaItem::IsPlaying() const {
  const qt_player* p = handle_ ? handle_->player.load() : nullptr;
  return p && PlayerIsOpening(p->mediaRecNumber & 0xFFFF, p->state.load()) != 0;
}

// Counts within one wall-clock second. The call that starts the count drops its own n: in second
// 100, calls with 2, 1 and 1 leave 2; a call with 1 in second 101 starts over and leaves 1.
void TnMediaItem::CountHandedOver(int n) {
  const uint64_t now = WallClockSecond();
  if (handoverSecond_ == 0) {
    handoverSecond_ = now;
    return;
  }
  if (handoverSecond_ != now) {
    handoverSecond_ = now;
    frameCount_ = 0;
  }
  frameCount_ += n;
}

// A count from an earlier second is stale and comes back as 0. Clearing the stamp makes the next
// CountHandedOver start afresh.
int TnMediaItem::TakeHandoverCount() {
  const int n = handoverSecond_ == WallClockSecond() ? frameCount_ : 0;
  handoverSecond_ = 0;
  frameCount_ = 0;
  activeChanged_ = true;
  return n;
}

// A count of 0 leaves the deck's own count alone. Stamping the present second lets CountHandedOver
// add to the number taken over instead of dropping its first call.
void TnMediaItem::SetHandoverCount(int count) {
  if (count == 0) return;
  frameCount_ = count;
  handoverSecond_ = WallClockSecond();
  activeChanged_ = true;
}

void TnMediaItem::CollectStats(int slot) {
  PlayerStatsBlock& block = GetPlayerStats();
  if (slot < 0 || slot >= kStatsLayerSlots) return;
  if (mediaKind == 0) {
    block.slots[slot].mediaNumber = -1;
  } else if (active_ || !activeChanged_) {
    qt_player* p = handle_ ? handle_->player.load() : nullptr;
    if (p) CollectPlayerStats(p->stats, static_cast<int32_t>(mediaNumber_), nullptr, block.slots[slot]);
    block.inputFramesDelivered[slot] = frameCount_;
  }
  activeChanged_ = false;
  frameCount_ = 0;
}

void TnMediaItem::ClearStats(int slot) {
  PlayerStatsBlock& block = GetPlayerStats();
  if (slot < 0 || slot >= kStatsLayerSlots) return;
  block.slots[slot] = DecodeStatistics{};
  block.slots[slot].mediaNumber = -1;
  block.inputFramesDelivered[slot] = 0;
  block.perLayerValue[slot] = 0;
}

void TnMediaItem::FillLayerDetail(uint8_t* status, size_t size) const {
  if (!status) return;
  control::LayerDetail d{};
  const qt_player* p = handle_ ? handle_->player.load() : nullptr;
  // The player's answer goes in first and is overwritten below for built-in items. Those do not
  // open the player, so it may still carry the times, codec and name of an earlier clip.
  if (p) FillPlayerLayerDetail(StatusView(p), d);
  if (folder_ == kBuiltinFolder && (mediaKind == kMediaKindCopyLayer || mediaKind == 0)) {
    d.texlib = kBuiltinFolder;
    d.texnum = static_cast<uint8_t>(file_);
    d.codec[0] = 0;
    control::PutStatusBE16(d.width, static_cast<uint16_t>(width_));
    control::PutStatusBE16(d.height, static_cast<uint16_t>(height_));
    std::memset(d.length, 0, sizeof d.length);
    std::memset(d.posn, 0, sizeof d.posn);
    std::memset(d.in_pt, 0, sizeof d.in_pt);
    std::memset(d.out_pt, 0, sizeof d.out_pt);
    std::memset(d.tc_start, 0, sizeof d.tc_start);
    std::memset(d.file_fps, 0, sizeof d.file_fps);
    std::memset(d.play_fps, 0, sizeof d.play_fps);
    std::memset(d.decomp_mS, 0, sizeof d.decomp_mS);
    std::memset(d.file_mS, 0, sizeof d.file_mS);
    d.tc_offset = kNoTimecodeOffsetByte;
    std::memset(d.texname, 0, sizeof d.texname);
    if (mediaKind == kMediaKindCopyLayer) {
      // texname must not be longer than the 64 bytes of sourceName_, as its size rules the copy; a
      // longer name is cut at the terminator.
      std::memcpy(d.texname, sourceName_, sizeof d.texname);
      d.texname[sizeof d.texname - 1] = 0;
    }
    d.tex_error_code = 0;
  }
  uint8_t* effectFields[4] = {d.texEffect1, d.texEffect2, d.objEffect1, d.objEffect2};
  for (int i = 0; i < 4; ++i) {
    effectFields[i][0] = blocks_[i][0];
    effectFields[i][1] = blocks_[i][1];
    effectFields[i][2] = blocks_[i][2];
  }
  std::memcpy(status, &d, std::min(size, sizeof d));
}

PlaybackStatus TnMediaItem::GetPlaybackStatus() const {
  PlaybackStatus out;
  if (folder_ == kBuiltinFolder && (mediaKind == kMediaKindCopyLayer || mediaKind == 0)) return out;
  const qt_player* p = handle_ ? handle_->player.load() : nullptr;
  if (!p) return out;
  out.position = p->timing.position.load();
  out.length = p->timing.length;
  return out;
}

void TnMediaItem::FillMediaStatus(control::LayerMediaStatus& s) const {
  if (folder_ == kBuiltinFolder && (mediaKind == kMediaKindCopyLayer || mediaKind == 0)) {
    s = control::LayerMediaStatus{};
    s.media_folder = kBuiltinFolder;
    s.media_file = static_cast<uint8_t>(file_);
    return;
  }
  const qt_player* p = handle_ ? handle_->player.load() : nullptr;
  // Without a player, and outside the built-in folder, s stays as the caller passed it.
  if (p) FillPlayerMediaStatus(StatusView(p), s);
}

void TnMediaItem::DebugDump() const {
  LogPrintf("    TnMediaItem: 0x%lx\n", reinterpret_cast<unsigned long>(this));
  LogPrintf("      Media: %03d.%03d type %d\n", folder_, file_, mediaKind);
  LogPrintf("      Size: %dx%d\n", width_, height_);
  LogPrintf("      Flags: Open:%d, Pending:%d, Updated:%d\n", open_, pending, updated_);
  LogPrintf("      CopyLayer: 0x%lx : 0x%04X\n", reinterpret_cast<unsigned long>(copyLayer_), copySpec_);
  LogPrintf("      CopyOutput: %i : 0x%04X\n", copyOutputMix_, copySpec_);
  LogPrintf("      Image: 0x%lx\n", reinterpret_cast<unsigned long>(outputImage_.node().get()));
  if (copyLayer_) {
    const MediaDeckServices& s = DeckServices();
    const bool valid = s.layerSourceValid && s.layerSourceValid(copyLayer_);
    const bool pendingSource = s.layerSourcePending && s.layerSourcePending(copyLayer_);
    LogPrintf("        Source: Valid:%d, Pending:%d\n", valid, pendingSource);
  }
  std::printf("\n");
}

}  // namespace zelo
