/*
 * Runs one live video input, from its settings to the texture that players fetch. Configure picks
 * a capture card, a capture module or no source; the source then hands its frames to PushFrame,
 * which uploads into the older of two textures and swaps it to the front. CheckSourceState runs
 * along with rendering: it shows the substitute when frames stay away, carries out delayed format
 * switches and counts the keep-alive down. GetCurrentFrame sets that count again, and at zero
 * PushFrame lets its textures go. GlobalMediaLock comes before the lock of the frames wherever
 * both are held.
 */
#include "inputs/VideoInput.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/AppServices.h"
#include "app/RenderGate.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/ValueNumbers.h"
#include "inputs/AVKitCaptureModule.h"
#include "inputs/LiveInputs.h"
#include "inputs/VideoSnapShot.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "media/TnMediaItem.h"
#include "media/VideoPreviewViewController.h"
#include "platform/WorkQueue.h"
#include "render/gpu/VideoTexture.h"

namespace zelo {
namespace {

VideoInputClocks gClocks;

constexpr auto kFormatChangeWait = std::chrono::milliseconds(10);
constexpr auto kCardBusyStep = std::chrono::microseconds(100);
// 500 steps of 100 microseconds let Configure wait at least 50 ms for a busy card before it goes
// on regardless.
constexpr int kCardBusySteps = 500;
constexpr int kCardSetupAttempts = 3;
constexpr auto kCardSetupRetry = std::chrono::milliseconds(2);
constexpr double kFormatSwitchDelaySeconds = 1.0;
constexpr size_t kLabelBytes = 64;
// Four characters packed with the first in the highest byte, the same way Configure packs
// "SourceFormat".
constexpr uint32_t kFourCC2vuy = 0x32767579, kFourCCr210 = 0x72323130, kFourCCv210 = 0x76323130,
                   kFourCCBGRA = 0x42475241;

// Each clock can be replaced on its own for tests; an unset one falls back to the real clock.
uint64_t RenderTimeNs() {
  return gClocks.renderFrameTimeNs ? gClocks.renderFrameTimeNs() : CurrentFrameTimeNs();
}

double NowSeconds() {
  return gClocks.referenceSeconds ? gClocks.referenceSeconds() : ReferenceDateSeconds();
}

std::string TextOf(const Value& v) {
  const std::string* s = v.asString();
  return s ? *s : std::string();
}

void Wait(std::chrono::microseconds d) {
  std::this_thread::sleep_for(d);
}

}  // namespace

double VideoInputNowSeconds() {
  return NowSeconds();
}

void SetVideoInputClocksForTesting(VideoInputClocks clocks) {
  gClocks = clocks;
}

uint64_t VideoInputHostTimeNs() {
  return gClocks.hostTimeNs ? gClocks.hostTimeNs() : HostTimeNs();
}

// ---- StringHolder ----

StringHolder::StringHolder() : string_("default") {}

bool StringHolder::setString(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged text counts as no change, so neither the status counter nor the caller's change
    // count moves.
    if (string_ == text) return false;
    string_ = text;
  }
  // The counter is raised after the mutex is released and the text is stored, so code that reacts
  // to it can call string() and gets the new text. A negative type means that no counter belongs
  // to this text.
  const int32_t type = prefIncrType_.load();
  if (type >= 0) IncrementStatusCounter(type, true);
  return true;
}

std::string StringHolder::string() const {
  std::lock_guard lock(mutex_);
  return string_;
}

// ---- videoInput ----

videoInput::videoInput() {
  sourceName.setString("Disabled");
  SetAutoFormatDisable(GetIntPrefNamed("auto_format_disable", false));
}

videoInput::~videoInput() {
  dropCaptureModule();
}

void videoInput::dropCaptureModule() {
  // The capture goes now: a notification of the session may still hold the
  // module for a moment, and this input may be gone by the time it lets go.
  if (captureModule) captureModule->detachFromInput();
  captureModule.reset();
}

// The schema gives the counter's number as hexadecimal text: "1A" becomes 26. A missing entry, a
// text without leading hex digits or a value beyond 31 bits leaves -1, which turns the counting
// off.
void videoInput::SetInputNumber(int number) {
  inputNumber.store(number);
  int32_t type = -1;
  const Value entry = GetPrefSchema()["VideoInput" + std::to_string(number)];
  if (const std::string* hex = entry["_pref_incr_t"].asString()) {
    char* end = nullptr;
    const long v = std::strtol(hex->c_str(), &end, 16);
    if (end != hex->c_str() && v >= 0 && v <= INT32_MAX) type = static_cast<int32_t>(v);
  }
  sourceName.setPrefIncrType(type);
}

void videoInput::SetCaptureSession(std::shared_ptr<void> session) {
  std::lock_guard lock(sessionLock_);
  captureSession_ = std::move(session);
}

std::shared_ptr<void> videoInput::CaptureSession() const {
  std::lock_guard lock(sessionLock_);
  return captureSession_;
}

void videoInput::ClearCaptureSession(const void* session) {
  std::lock_guard lock(sessionLock_);
  // Clears only the session the caller means, so the late end of an old session cannot remove a
  // newer one.
  if (captureSession_.get() == session) captureSession_.reset();
}

void videoInput::applySubstituteImage(const std::string& text) {
  substituteImage.reset();
  if (text.empty()) return;
  std::string path = text;
  // "library.file" names a file of the media library; anything else is a path.
  const size_t dot = text.find('.');
  // Needs exactly one dot, with a digit at the start and right after the dot. "3.7" is library 3,
  // file 7, so media number 3 * 256 + 7 = 775, whereas "1.png" stays a path. Numbers above 255 or
  // without a file in the library are tried as a path too.
  if (dot != std::string::npos && text.find('.', dot + 1) == std::string::npos && dot > 0 &&
      dot + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[0])) &&
      std::isdigit(static_cast<unsigned char>(text[dot + 1]))) {
    const int library = std::atoi(text.c_str()), file = std::atoi(text.c_str() + dot + 1);
    if (library >= 0 && library <= 255 && file >= 0 && file <= 255) {
      if (std::optional<std::string> found = GetMediaFilePath(static_cast<MediaNumber>(library * 256 + file), 0))
        path = *found;
    }
  }
  substituteImage = CreateImageFromFile(path, true);
  if (!substituteImage)
    LogPrintf("### video_input %d: substitute image '%s' is no PNG or JPEG file, none shown\n", inputNumber.load(),
              path.c_str());
}

// Rebuilds the input from a settings dictionary; anything else counts as empty settings and so
// disables the source. The input is made inactive before the old source is taken down, so frames
// arriving meanwhile are not uploaded. CheckSourceState calls this with an edited copy of the
// settings for format switches and device changes.
void videoInput::Configure(const Value& given, int flags) {
  const Value& s = given.isDictionary() ? given : Value::null();
  // 1. Frames the players still hold for a deferred release go now.
  {
    std::lock_guard lock(GlobalMediaLock());
    ResetPixelBufferCleanup();
  }
  // 2.
  const bool wasActive = active.exchange(false);
  const bool wasShown = previewShown.exchange(false);
  {
    std::lock_guard lock(previewLock);
    previewSurface.reset();
  }
  MainQueue::async([this] {
    if (previewController) previewController->setAvfPreviewContents(nullptr);
  });
  // 3.
  snapshotSerialSeen.store(SnapshotRequestCounter().load());
  formatPrefChangeSeen = AutoFormatDisableChangeTime();
  // 4.
  for (int i = 0; i < kCardBusySteps && cardBusy.load(); ++i) Wait(kCardBusyStep);
  // 5.
  frameDurationKnown.store(false);
  showSubstitute.store(ValueBool(s["ShowSubstitute"]));
  // The old state is kept for the grace decision at the end, because the flag itself is cleared
  // here.
  const bool wasShowing = substituteShowing.exchange(false);
  // A new count makes GetLabel build its text again.
  ++sourceChangeCount;
  // 6.
  applySubstituteImage(TextOf(s["SubstituteImage"]));
  // 7.
  setImageSize(kSubstituteWidth, kSubstituteHeight);
  // 8.
  const std::string type = TextOf(s["SourceType"]);
  // 1 is a capture card, 0 the capture module and -1 no source; an unknown type is logged and
  // treated like "Disabled".
  const int kind = type == "Blackmagic" || type == "DeckLink" ? 1 : type == "AVFoundation" ? 0 : -1;
  if (kind == -1 && !type.empty() && type != "Disabled")
    LogPrintf("### video_input %d: source type '%s' unknown, no source\n", inputNumber.load(), type.c_str());
  sourceKind.store(kind);
  // 9.
  if (flags & kConfigureFromPrefs) {
    const std::string format = TextOf(s["SourceFormat"]);
    // "2vuy" becomes 0x32767579. Each character passes through uint8_t first, as a negative char
    // would otherwise spread its sign over the higher bytes.
    if (format.size() == 4)
      savedFormat = static_cast<uint32_t>(static_cast<uint8_t>(format[0])) << 24 |
                    static_cast<uint32_t>(static_cast<uint8_t>(format[1])) << 16 |
                    static_cast<uint32_t>(static_cast<uint8_t>(format[2])) << 8 |
                    static_cast<uint32_t>(static_cast<uint8_t>(format[3]));
    else if (!format.empty())
      LogPrintf("### video_input %d: source format '%s' is not four characters, ignored\n", inputNumber.load(),
                format.c_str());
  }
  // 10.
  if (deckLinkInput) {
    SetErrorText("");
    SetLabelLines("", "");
    // The card goes now: a frame callback of the card may still hold the
    // object for a moment, and the next set-up opens the same card.
    deckLinkInput->ReleaseCard();
    deckLinkInput.reset();
    deviceListGenerationSeen.store(DeckLinkDeviceListGeneration().load());
  }
  // 11.
  if (kind == 1) {
    dropCaptureModule();
    deviceListGenerationSeen.store(DeckLinkDeviceListGeneration().load());
    if (!deckLinkInput) deckLinkInput = std::make_shared<DeckLinkInput>();
    // Tries up to three times, 2 ms apart, until the card is open. An open card ends the loop even
    // if Setup answered false, and active keeps the answer of the last attempt.
    for (int attempt = 0; attempt < kCardSetupAttempts; ++attempt) {
      active.store(deckLinkInput->Setup(s, this, flags));
      if (deckLinkInput->IsOpen()) break;
      std::this_thread::sleep_for(kCardSetupRetry);
    }
  } else if (kind == -1) {
    dropCaptureModule();
    sourceName.setString("Disabled");
    if (wasActive) ++sourceChangeCount;
    active.store(false);
    SetLabelLines("Disabled", "");
    SetErrorText("");
    ReleaseFrames();
    // Has to be set here, because CheckSourceState returns at once for an inactive input and would
    // not turn the substitute on.
    if (showSubstitute.load()) {
      substituteShowing.store(true);
      substituteChanged.store(true);
    }
  } else {
    if (!captureModule) captureModule = AVKitCaptureModule::initWithVideoInput(this);
    const bool ok = captureModule->setupVideoInput(s);
    active.store(ok);
    // The flag was cleared at the top; when the module found nothing to change, a preview that was
    // shown counts as shown again.
    if (ok && captureModule->setupWasNoOp() && wasShown) previewShown.store(true);
  }
  // 12.
  settings = s.isDictionary() ? s : Value(Dictionary{});
  // 13. Grace for an input that was delivering.
  const uint64_t now = VideoInputHostTimeNs();
  const uint64_t last = lastFrameTimeNs.load();
  // Moves the last frame time into the future, so CheckSourceState sees a negative gap and holds
  // the substitute back while the source restarts. This applies if no frame ever came or the last
  // one is recent, but not if the substitute was already up. A time still ahead from an earlier
  // grace counts as age 0 instead of wrapping around.
  if (!wasShowing && (last == 0 || (now > last ? now - last : 0) < kGraceRecentFrameNs))
    lastFrameTimeNs.store(now + kReconfigureGraceNs);
}

void videoInput::CheckSourceState() {
  if (!active.load() || keepAlive.load() <= 0) return;
  const uint64_t now = RenderTimeNs();
  // Works once per render frame: a further call with the same frame time ends here, so the
  // keep-alive is not counted down twice.
  if (lastTickSeen.exchange(now) == now) return;
  // 2.
  const int64_t gap = static_cast<int64_t>(now - lastFrameTimeNs.load());
  // The gap is signed, so a frame time ahead of the render time counts as recent. Showing and
  // clearing have limits of their own, and substituteChanged is set only when the state flips.
  if (!substituteShowing.load() && gap > kSubstituteAfterNs) {
    substituteShowing.store(true);
    substituteChanged.store(true);
  } else if (substituteShowing.load() && gap <= kSubstituteClearNs) {
    substituteShowing.store(false);
    substituteChanged.store(true);
  }
  // 3. A pending format switch falls due.
  if (switchDeadline != 0) {
    // While a switch is waiting, the steps below are skipped too, so the keep-alive stands still
    // until the deadline has passed.
    if (!(NowSeconds() > switchDeadline && pendingSourceFormat)) return;
    std::scoped_lock locks(prefLockA, prefLockB);
    // Works on a copy, since Configure replaces settings with what it is given.
    Value copy = settings;
    copy.set("SourceFormat", Value(*pendingSourceFormat));
    copy.set("ColorFormat", Value(colourFormat == kFourCCr210 ? "1" : colourFormat == kFourCCv210 ? "2" : "0"));
    pendingSourceFormat.reset();
    lastSwitchTime = switchDeadline;
    // Cleared before Configure runs, so the same switch is not carried out again on the next tick.
    switchDeadline = 0;
    Configure(copy, 0);
    substituteDirty.store(true);
  }
  // 4. Capture cards.
  if (sourceKind.load() == 1) {
    const int32_t generation = DeckLinkDeviceListGeneration().load();
    if (generation != deviceListGenerationSeen.load()) {
      std::scoped_lock locks(prefLockA, prefLockB);
      // Noted before the check, so each change of the device list is looked at once, whatever
      // CheckDevice answers.
      deviceListGenerationSeen.store(generation);
      Value copy = settings;
      if (deckLinkInput && deckLinkInput->CheckDevice(copy)) {
        Configure(copy, kConfigureSourceChange);
        substituteDirty.store(true);
      }
    }
    const double changed = AutoFormatDisableChangeTime();
    if (formatPrefChangeSeen == 0) formatPrefChangeSeen = changed;
    if (formatPrefChangeSeen < changed) {
      formatPrefChangeSeen = changed;
      if (deckLinkInput && deckLinkInput->RefreshStatus() && switchDeadline == 0 && !pendingSourceFormat &&
          AutoResetCameras()) {
        if (AutoFormatDisable()) {
          LogLine("BlackMagic lost source. BlackMagic AutoSwitch pref disabled!");
        } else if (changed > lastSwitchTime) {
          LogLine("BlackMagic lost source. Forcing BlackMagic AutoSwitch due to preference change");
          std::scoped_lock locks(prefLockA, prefLockB);
          // Asks for the format already set: the aim is a full Configure with the same settings
          // once the delay is over. Requested at 100.0 s, it runs on the first tick after 101.0 s.
          pendingSourceFormat = TextOf(settings["SourceFormat"]);
          lastSwitchTime = NowSeconds();
          if (switchDeadline == 0) switchDeadline = lastSwitchTime + kFormatSwitchDelaySeconds;
        }
      }
    }
  }
  // 5. Keep-alive.
  int32_t k = keepAlive.load();
  // A fetch may store a fresh count between the load and the exchange. The exchange then fails and
  // reloads k, so the fetch's value is counted down instead of being overwritten with an old one.
  while (k > 0 && !keepAlive.compare_exchange_weak(k, k - 1)) {
  }
  // Here k is the value before the decrement, so going from 1 to 0 already means not alive. It has
  // to be published on this tick, because at 0 the next call returns at the top.
  const bool alive = k > 1;
  if (alive != aliveState.load()) {
    aliveState.store(alive);
    if (deckLinkInput) deckLinkInput->RefreshStatus();
    if (sourceKind.load() == -1 && alive && showSubstitute.load()) {
      substituteShowing.store(true);
      substituteChanged.store(true);
    }
  }
}

// Takes one frame from a source and makes it the newest texture. The time is stored before any
// test, so even a frame that is dropped keeps the substitute away.
void videoInput::PushFrame(const InputFrameDesc& d, uint64_t t) {
  lastFrameTimeNs.store(t);
  if (IsQuitting()) return;
  const int number = inputNumber.load();
  const bool hasPixels = d.ready && d.pixels;
  // A dataBytes of 0 skips only the length test. Otherwise rows times row bytes, multiplied in 64
  // bits, must fit: 1080 rows of 3840 bytes need 4,147,200. The first misfit is logged and later
  // ones are dropped in silence.
  if (hasPixels && (d.width <= 0 || d.height <= 0 || d.srcRowBytes <= 0 ||
                    (d.dataBytes != 0 && static_cast<uint64_t>(d.srcRowBytes) * d.height > d.dataBytes))) {
    if (!loggedOversize_)
      LogPrintf("### video_input %d: a frame of %d rows of %d bytes does not fit its %zu bytes; dropped\n", number,
                d.height, d.srcRowBytes, d.dataBytes);
    loggedOversize_ = true;
    return;
  }
  // 2. One snapshot for each new request.
  const int32_t request = SnapshotRequestCounter().load();
  // Comes before the keep-alive test, so a snapshot also works for an input that nobody shows.
  if (request != snapshotSerialSeen.load()) {
    snapshotSerialSeen.store(request);
    if (hasPixels) {
      // A card's 10-bit RGB arrives converted to 8-bit BGRA: the file says what its bytes are.
      const uint32_t format = d.pixelFormat == kFourCCr210 ? kFourCCBGRA : d.pixelFormat;
      VideoSnapShot::submitFrame(static_cast<uint32_t>(d.width), static_cast<uint32_t>(d.height), format, d.pixels,
                                 static_cast<size_t>(d.height) * static_cast<size_t>(d.srcRowBytes), "Camera", number);
    }
  }
  // 3. Nobody fetches: pause once, then drop without a word.
  const int32_t alive = keepAlive.load();
  // The first frame at count 0 passes on to the release below and sets paused; the following ones
  // end here until a fetch raises the count.
  if (alive == 0 && paused.load()) return;
  paused.store(alive == 0);
  // 4.
  if (!hasPixels) {
    std::this_thread::sleep_for(kFormatChangeWait);
    ReleaseFrames();
    ++frameCounter;
    return;
  }
  // 5.
  if (!active.load() || alive == 0) {
    LogPrintf("pausing video_input %d\n", number);
    std::this_thread::sleep_for(kFormatChangeWait);
    ReleaseFrames();
    return;
  }
  // 6. A new size or format makes new textures.
  const auto w = static_cast<uint32_t>(d.width), h = static_cast<uint32_t>(d.height);
  // ReleaseFrames sets texFourCC to 0, so the first frame after any release takes this branch as
  // well. For the same reason the new values are stored after the call, not before it.
  if (d.width != texWidth.load() || d.height != texHeight.load() || d.pixelFormat != texFourCC.load()) {
    std::this_thread::sleep_for(kFormatChangeWait);
    ReleaseFrames();
    texWidth.store(d.width);
    texHeight.store(d.height);
    texFourCC.store(d.pixelFormat);
  }
  // Read after the release above, so that only a release during the upload makes the comparison at
  // the swap fail.
  const uint64_t generation = releaseGeneration_.load();
  // 7. Into the texture that is not the newest.
  const int32_t serial = ++frameCounter;
  std::shared_ptr<video_texture> target;
  {
    std::scoped_lock locks(GlobalMediaLock(), framesLock_);
    // Players are given frames_[0], so the upload goes into the other texture. The copied pointer
    // keeps it alive if the frames are released meanwhile.
    target = frames_[1];
    if (!target) target = std::make_shared<video_texture>();
  }
  video_texture::setupInputTexture(target.get(), w, h, d.pixelFormat);
  {
    std::lock_guard lock(target->mutex);
    target->serial = serial;
    target->colourSpace = d.hdColour ? kColourSpaceRec709 : kColourSpaceRec601;
    target->timeStamp = t;
    target->flip = 1;
    target->gamma = d.gamma;
    target->deinterlace = d.interlaced != 0;
    target->isBMDyuv8 = d.pixelFormat == kFourCC2vuy;
    target->sRGB = d.pixelFormat != kFourCCr210;
  }
  // After a failed upload there is no swap, and players keep the previous frame.
  if (!video_texture::loadTexture(target.get(), d.pixels, static_cast<uint32_t>(d.srcRowBytes))) return;
  // 8. The swap, unless the frames were let go meanwhile.
  {
    std::scoped_lock locks(GlobalMediaLock(), framesLock_);
    if (releaseGeneration_.load() == generation) {
      // The newest becomes the spare first, which overwrites the slot the target came from; then
      // the target takes its place at the front.
      frames_[1] = std::move(frames_[0]);
      frames_[0] = std::move(target);
      ++framesDelivered;
    }
  }
  // 9. The camera-sync input paces the render loop and keeps itself going.
  if (number == CameraSyncSource()) {
    CameraSyncRenderTick(number);
    keepAlive.store(kVideoInputKeepAlive);
  }
}

// Each fetch renews the keep-alive, even when only the zero texture can be given, and that is what
// makes PushFrame resume after a pause.
std::shared_ptr<video_texture> videoInput::GetCurrentFrame() {
  std::lock_guard lock(framesLock_);
  keepAlive.store(kVideoInputKeepAlive);
  if (frames_[0]) return frames_[0];
  return GetZeroVideoTexture();
}

void videoInput::ReleaseFrames() {
  // GlobalMediaLock first, as a fetch takes them.
  std::array<std::shared_ptr<video_texture>, 2> gone;
  std::scoped_lock locks(GlobalMediaLock(), framesLock_);
  gone.swap(frames_);
  texFourCC.store(0);
  // Tells a PushFrame in the middle of an upload not to put its texture back into the emptied
  // pair.
  ++releaseGeneration_;
  gone = {};  // destroyed under GlobalMediaLock
}

void videoInput::setImageSize(int width, int height) {
  width = std::clamp(width, 1, 8192);
  height = std::clamp(height, 1, 8192);
  std::lock_guard lock(substituteLock_);
  // The same size keeps the buffer and its contents; an empty buffer is always allocated.
  if (!substituteBuffer_.empty() && width == substituteWidth && height == substituteHeight) return;
  LogPrintf(" videoInput::setImageSize %dx%d -> %dx%d\n", substituteWidth, substituteHeight, width, height);
  substituteDirty.store(true);
  substituteWidth = width;
  substituteHeight = height;
  substituteRowBytes = width * 4;
  // One zeroed block holds all the substitute images. At 1920 x 1080 a row takes 7,680 bytes and
  // an image 8,294,400. The multiplication runs in size_t, because several images of 8192 x 8192
  // would overflow an int.
  substituteBuffer_.assign(static_cast<size_t>(substituteRowBytes) * height * kSubstituteImages, 0);
  substituteReadIndex_ = 0;
  substituteWriteIndex_ = 0;
}

void videoInput::SetSourceName(const std::string& text) {
  if (sourceName.setString(text)) ++sourceChangeCount;
}

// The text is cached and built again only when sourceChangeCount has moved, so code that changes
// the source has to raise that count. Labels longer than 63 characters are cut.
std::string videoInput::GetLabel() {
  std::lock_guard lock(textLock_);
  const int32_t changes = sourceChangeCount.load();
  if (labelCount_ != changes) {
    labelCount_ = changes;
    char text[kLabelBytes];
    std::snprintf(text, sizeof text, "Video In %d %s", inputNumber.load(), sourceName.string().c_str());
    label_ = text;
  }
  return label_;
}

std::string videoInput::GetErrorText() const {
  std::lock_guard lock(textLock_);
  return errorText_;
}

void videoInput::SetErrorText(const std::string& text) {
  std::lock_guard lock(textLock_);
  errorText_ = text;
}

std::string videoInput::GetLabelLine1() const {
  std::lock_guard lock(textLock_);
  return labelLine1_;
}

std::string videoInput::GetLabelLine2() const {
  std::lock_guard lock(textLock_);
  return labelLine2_;
}

void videoInput::SetLabelLines(const std::string& line1, const std::string& line2) {
  std::lock_guard lock(textLock_);
  labelLine1_ = line1;
  labelLine2_ = line2;
}

bool videoInput::SetErrorAsSourceName() {
  // Works on a copy, so textLock_ is free again before SetSourceName takes the name's own lock and
  // may raise a status counter.
  const std::string error = GetErrorText();
  if (error.empty()) return false;
  SetSourceName(error);
  return true;
}

void videoInput::SetSubstituteState(bool showing, bool activate) {
  // Can only switch the input on; false leaves active as it was.
  if (activate) active.store(true);
  substituteShowing.store(showing);
  substituteChanged.store(true);
}

void videoInput::SetFrameRate(uint64_t duration, uint64_t timeScale) {
  if (timeScale == 0) return;
  // Multiplies before dividing to keep the fraction: 1001 / 30000 gives 33,366,666 ns, where
  // dividing first would give 0. The known flag is set last, so whoever sees it also finds the
  // duration. A time scale of 0 changes nothing.
  frameDurationNs.store(duration * 1'000'000'000ull / timeScale);
  frameDurationKnown.store(true);
}

}  // namespace zelo
