/*
 * Runs one input of a capture card, from choosing the card to handing its pictures to the owning
 * video input. Setup opens or keeps a card and starts its streams; the card then calls back with
 * frames and format changes. Frames without signal are dealt with in the callback, while pictures
 * go through a serial queue to ProcessFrame, which pushes them to the owner. A format change is
 * only noted in the owner, as a pending format and a deadline, under its two preference locks. The
 * converters at the end need no card: they turn 4:2:2 rows into 8-bit pixels or copy rows.
 */
#include "inputs/DeckLinkInput.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "core/ValueNumbers.h"
#include "inputs/VideoInput.h"
#include "platform/WorkQueue.h"
#include "platform/capturecard/CardQueries.h"

namespace zelo {
namespace {

constexpr uint32_t kFourCC2vuy = card::FourCC("2vuy");
constexpr uint32_t kFourCCr210 = card::FourCC("r210");
constexpr uint32_t kFourCCv210 = card::FourCC("v210");
// Card IDs of 1000 and below name no card: such an input goes by its position.
constexpr uint64_t kNoDeckLinkID = 1000;
// Lies above kRestartAfterNoSignal, so that the first picture after a missing device counts as the
// end of a long loss in ProcessFrame.
constexpr int32_t kMissingDeviceCount = 200;
constexpr int32_t kReleaseAfterNoSignal = 15;
constexpr int32_t kRestartAfterNoSignal = 150;
constexpr double kSwitchDelaySeconds = 1.0;
constexpr double kColourSwitchSpacingSeconds = 8.0;
// How long the format-change callback and the restart scheduling wait for
// the preference locks before they give the change up.
constexpr int kPrefLockTries = 2000;
// 2000 tries with a 1 ms sleep give up after two seconds or somewhat more, since a sleep may run
// long.
constexpr auto kPrefLockStep = std::chrono::milliseconds(1);

std::string TextOf(const Value& v) {
  const std::string* s = v.asString();
  return s ? *s : std::string();
}

// Text that is not exactly four bytes gives 0. "Hp30" gives 0x48703330; the casts through uint8_t
// keep bytes above 0x7F from spreading their sign into the higher bytes.
uint32_t CodeOf(const std::string& text) {
  if (text.size() != 4) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// The result has four characters even for code 0, which gives four NULs and so prints as nothing.
std::string TextOfCode(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
  return s;
}

// "SourceID" as a number; a value of the wrong type counts as absent.
bool SettingNumber(const Value& settings, const char* key, int64_t* out) {
  // Text that reads as a number is accepted too. When the result is false, *out is left as it was.
  const Value& v = settings[key];
  if (const std::string* s = v.asString()) {
    const auto n = TextInt64(*s);
    if (!n) return false;
    *out = *n;
    return true;
  }
  if (v.isNull() || v.isDictionary() || v.isArray()) return false;
  *out = ValueInt64(v);
  return true;
}

// Absent or unreadable gives 0, which is below kNoDeckLinkID, so such settings choose their card
// by position.
uint64_t DeckLinkUIDOf(const Value& settings) {
  const Value& v = settings["DeckLinkUID"];
  if (const std::string* s = v.asString()) return TextUInt64(*s).value_or(0);
  if (v.isNull() || v.isDictionary() || v.isArray()) return 0;
  return ValueUInt64(v);
}

// Remembers the last number per thread, so that the name is set when the number changes and not
// again with each frame.
void NameThreadOnce(const char* format, int number) {
  thread_local int named = -1;
  if (named == number) return;
  named = number;
  char name[48];
  std::snprintf(name, sizeof name, format, number);
  setCurrentThreadName(name);
}

SerialQueue& ProcessFrameQueue() {
  return SerialQueue::named("processFrameQueue");
}

// A frame converted to 8-bit BGRA by the card library's converter, made on
// first need and kept (made again for another backend); none when it fails.
card::VideoFramePtr ConvertToBGRA(const card::VideoFramePtr& frame) {
  static std::mutex lock;
  static std::weak_ptr<card::Api> madeBy;
  static card::VideoConversionPtr conversion;
  const card::ApiPtr api = card::CaptureCardApi();
  if (!api) return nullptr;
  card::VideoConversionPtr use;
  {
    std::lock_guard l(lock);
    // madeBy is weak, so that this cache does not itself keep an old backend alive. A failed
    // creation leaves conversion empty, and the next call tries again.
    if (!conversion || madeBy.lock() != api) {
      if (api->createVideoConversion(&conversion) != card::kOk) conversion.reset();
      madeBy = api;
    }
    // The copy keeps the converter alive while it works outside the lock, even if another thread
    // replaces the kept one.
    use = conversion;
  }
  card::VideoFramePtr out;
  if (!use || use->convertNewFrame(frame, card::kPixelFormatBGRA, card::kColourSpaceKept, &out) != card::kOk)
    return nullptr;
  return out;
}

// The card holds this, not the input: an input released by its video input
// is destroyed (and its card stopped) even while the card still knows it.
class CallbackForwarder final : public card::InputCallback {
 public:
  explicit CallbackForwarder(std::weak_ptr<DeckLinkInput> target) : target_(std::move(target)) {}
  card::Result videoInputFormatChanged(uint32_t events, const card::DisplayMode& mode, uint32_t flags) override {
    // The locked pointer keeps the input alive until the call returns; once the input is gone, the
    // card just gets kOk.
    if (auto t = target_.lock()) return t->VideoInputFormatChanged(events, mode, flags);
    return card::kOk;
  }
  card::Result videoInputFrameArrived(const card::VideoFramePtr& frame, int64_t, int64_t, int64_t) override {
    if (auto t = target_.lock()) return t->VideoInputFrameArrived(frame);
    return card::kOk;
  }

 private:
  std::weak_ptr<DeckLinkInput> target_;
};

class MemoryBuffer final : public card::VideoBuffer {
 public:
  // The memory is borrowed, neither copied nor freed, so its owner must keep it for as long as the
  // buffer is in use.
  explicit MemoryBuffer(void* data) : data_(data) {}
  card::Result startAccess(uint32_t) override { return card::kOk; }
  card::Result getBytes(void** bytes) override {
    if (!bytes) return card::kPointer;
    *bytes = data_;
    return card::kOk;
  }
  card::Result endAccess(uint32_t) override { return card::kOk; }

 private:
  void* data_;
};

}  // namespace

std::atomic<int32_t>& DeckLinkDeviceListGeneration() {
  static std::atomic<int32_t> generation{0};
  return generation;
}

// Splits the code into a two-letter family for the size and two digits for the rate: "Hp25" gives
// 1920 x 1080 with 1000/25000. The higher rates share the values of their halves, so "59" gives
// 1001/30000 as "29" does. If either part is unknown, the default-built info is returned.
DeckLinkModeInfo DeckLinkModeInfoFor(uint32_t mode) {
  DeckLinkModeInfo info;
  const std::string code = TextOfCode(mode);
  if (code == "ntsc") return {720, 486, true, false, 1001, 30000};
  if (code == "pal ") return {720, 576, true, false, 1000, 25000};
  std::string family = code.substr(0, 2), rate = code.substr(2, 2);
  // These two codes carry the rate in front. "23ps" becomes family "Hp" with rate "23"; split the
  // usual way it would match no family.
  if (code == "23ps" || code == "24ps") family = "Hp", rate = code.substr(0, 2);
  struct Family {
    const char* prefix;
    int32_t w, h;
    bool interlaced;
  };
  static const Family kFamilies[] = {{"Hi", 1920, 1080, true},  {"Hp", 1920, 1080, false}, {"hp", 1280, 720, false},
                                     {"2d", 2048, 1080, false}, {"2k", 2048, 1556, false}, {"4k", 3840, 2160, false},
                                     {"4d", 4096, 2160, false}, {"8k", 7680, 4320, false}, {"8d", 8192, 4320, false}};
  const Family* f = nullptr;
  for (const Family& c : kFamilies)
    if (family == c.prefix) f = &c;
  struct Rate {
    const char* digits;
    uint64_t duration, scale;
  };
  static const Rate kRates[] = {{"23", 1001, 24000}, {"47", 1001, 24000}, {"24", 1000, 24000}, {"48", 1000, 24000},
                                {"25", 1000, 25000}, {"50", 1000, 25000}, {"29", 1001, 30000}, {"59", 1001, 30000},
                                {"30", 1000, 30000}, {"60", 1000, 30000}};
  const Rate* r = nullptr;
  for (const Rate& c : kRates)
    if (rate == c.digits) r = &c;
  if (!f || !r) return info;
  info.width = f->w;
  info.height = f->h;
  info.interlaced = f->interlaced;
  info.duration = r->duration;
  info.timeScale = r->scale;
  return info;
}

DeckLinkInput::~DeckLinkInput() {
  if (deckLinkIn_) {
    // Raised before the streams stop, so that a format callback still trying for the preference
    // locks gives up. Unlike Stop(), the destructor makes no call to the owner.
    stopping_.store(true);
    deckLinkIn_->stopStreams();
    deckLinkIn_->disableVideoInput();
    deckLinkIn_.reset();
  }
  deckLink_.reset();
}

bool DeckLinkInput::IsOpen() const {
  return open_.load();
}

std::string DeckLinkInput::displayName() const {
  std::lock_guard l(textLock_);
  return displayName_;
}

// Works with nothing held, so callers need not check. The callback is taken off before the input
// is let go, and open_ falls so that frames still queued are dropped by ProcessFrame. Mode and
// label texts stay; Stop() clears more.
void DeckLinkInput::releaseCard() {
  if (deckLinkIn_) {
    stopping_.store(true);
    deckLinkIn_->stopStreams();
    deckLinkIn_->setCallback(nullptr);
    deckLinkIn_->disableVideoInput();
    deckLinkIn_.reset();
  }
  open_.store(false);
  deckLink_.reset();
  deviceID_.store(0);
}

// True means that a card is held for these settings. The input's own settings must still be the
// old ones during the call, because they are compared with the new ones to decide whether the card
// can be kept.
bool DeckLinkInput::Setup(const Value& settings, videoInput* input, int flags) {
  owner_ = input;
  if (!input) return false;
  const int64_t sourceID = [&] {
    int64_t n = 0;
    return SettingNumber(settings, "SourceID", &n) ? n : 0;
  }();
  const uint64_t uid = DeckLinkUIDOf(settings);
  const int colour = [&] {
    int64_t n = 0;
    return SettingNumber(settings, "ColorFormat", &n) ? static_cast<int>(n) : 0;
  }();
  // 1 is 10-bit RGB and 2 is 10-bit YUV, the tags of the panel's colour format list; other values
  // and a missing key fall to 8-bit YUV.
  const uint32_t newColour = colour == 1 ? kFourCCr210 : colour == 2 ? kFourCCv210 : kFourCC2vuy;
  const std::string newFormat = TextOf(settings["SourceFormat"]);
  // 1.
  const Value& working = input->settings;
  const bool hasWorking = working.isDictionary() && !working["SourceID"].isNull();
  if (hasWorking)
    LogPrintf("Blackmagic input #%d format change from '%s' to '%s' '%.4s' %s\n", static_cast<int>(sourceID + 1),
              TextOfCode(input->colourFormat).c_str(), TextOfCode(newColour).c_str(), newFormat.c_str(),
              AutoFormatDisable() ? " NOT autoswitching (DeckLink Disable AutoSwitch checked)"
                                  : "autoswitching (DeckLink Disable AutoSwitch unchecked)");
  // 2.
  bool keptCard = false;
  if (deckLinkIn_) {
    // The streams stop before mode and colour are touched. stopping_ stays up until step 8 starts
    // them again.
    stopping_.store(true);
    deckLinkIn_->stopStreams();
    int64_t workingID = -1;
    // Both the position and the card ID must agree with the working settings. A change of format
    // alone therefore keeps the card, while a first setup, with no working settings, does not.
    const bool same = hasWorking && SettingNumber(working, "SourceID", &workingID) && workingID == sourceID &&
                      DeckLinkUIDOf(working) == uid;
    if ((flags & kConfigureSourceChange) || !same) {
      releaseCard();
    } else {
      keptCard = true;
    }
  }
  if (!keptCard) {
    // Clears the old card's mode, so that it does not pass for the new card's when the settings
    // carry no four-character format. A kept card goes on with its present mode in that case.
    modeWidth_.store(0);
    modeHeight_.store(0);
    displayMode_.store(0);
  }
  // 3.
  input->SetErrorText("(Device Not Found)");
  if (newFormat.size() == 4) displayMode_.store(CodeOf(newFormat));
  input->colourFormat = newColour;
  deviceNumber_ = static_cast<int>(sourceID + 1);
  // Copied under textLock_ and handed over after it is released, so that the owner is not called
  // with the lock held.
  std::string line1, line2;
  {
    std::lock_guard l(textLock_);
    char name[32];
    std::snprintf(name, sizeof name, "Blackmagic #%d", deviceNumber_);
    nameText_ = name;
    line1 = nameText_;
    line2 = modeText_;
  }
  input->SetLabelLines(line1, line2);  // the label's first line is the card's number
  // 4.
  if (deckLink_ && ((flags & kConfigureSourceChange) || !deckLinkIn_)) releaseCard();
  modeUnsupported_.store(false);
  // 5. A card the history knows as offline.
  if (uid > kNoDeckLinkID) {
    // A card the history does not list at all counts as offline too. Setup then ends here without
    // asking the card library, and the release also covers a card kept in step 2.
    bool online = false;
    for (const Value& entry : GetDeckLinkHistory())
      if (entry.isDictionary() && DeckLinkUIDOf(entry) == uid && ValueInt32(entry["online"]) == 1) online = true;
    if (!online) {
      input->SetErrorText("(Device Not Found)");
      noSignal_.store(true);
      noSignalCount_.store(kMissingDeviceCount);
      input->SetSubstituteState(true, true);
      releaseCard();
      UpdateStatusText();
      return false;
    }
  }
  const uint32_t pixelFormat = input->colourFormat != 0 ? input->colourFormat : kFourCC2vuy;
  bool result = false;
  // The callback and formatDetection_ stay as they were at opening. The new mode is not asked
  // about beforehand, so it is enableVideoInput in step 8 that accepts or refuses it.
  if (deckLink_) {
    // 6. The same card, still held.
    SetModeInfo();
    input->setImageSize(modeWidth_.load(), modeHeight_.load());
    result = true;
  } else {
    // 7. Open a card.
    const card::ApiPtr api = card::CaptureCardApi();
    std::vector<card::DevicePtr> devices;
    if (!api || api->devices(&devices) != card::kOk) {
      LogPrintf("### Blackmagic input setup failed %d, %x\n", -1, 0);
      Stop();
    } else {
      card::DevicePtr device;
      if (uid > kNoDeckLinkID) {
        // A card ID that matches none of the devices does not fall back to the position, so
        // another card is not opened in its place.
        for (const card::DevicePtr& d : devices)
          if (d && card::GetDeckLinkDeviceID(d) == uid) {
            device = d;
            break;
          }
      } else if (sourceID >= 0 && static_cast<size_t>(sourceID) < devices.size()) {
        // Positions count from zero: SourceID 0 is the card shown as "Blackmagic #1".
        device = devices[static_cast<size_t>(sourceID)];
      }
      devices.clear();  // the cards passed over
      // How far the opening got, for the failure log: 1 no card matched, 2 no input on the card, 3
      // mode refused, 4 callback refused. At 1 the text "(Device Not Found)" from step 3 is still
      // in place.
      int step = 1;
      card::Result status = card::kOk;
      card::InputPtr in;
      bool ok = false;
      if (device) {
        formatDetection_.store(false);
        std::string name;
        if (device->displayName(&name) != card::kOk || name.empty()) name = "Unknown Blackmagic Device";
        {
          std::lock_guard l(textLock_);
          displayName_ = name;
        }
        step = 2;
        in = device->input(&status);
        if (in) {
          // Must be set before CheckFormatDetection, which leaves detection off when no card is
          // held. If a later step fails, Stop() lets the card go again.
          deckLink_ = device;
          if (std::shared_ptr<card::Attributes> attributes = device->attributes()) {
            deviceID_.store(card::GetDeckLinkDeviceID(device));
            CheckFormatDetection(attributes);
          }
          step = 3;
          bool supported = false;
          status = in->doesSupportVideoMode(card::kConnectionUnspecified, displayMode_.load(), pixelFormat,
                                            card::kConversionNone, 0, &supported);
          if (status != card::kOk) {
            LogPrintf("######## DoesSupportVideoMode error %d (0x%x)\n", status, static_cast<unsigned>(status));
            input->SetErrorText("(Format Not Supported)");
          } else if (!supported) {
            modeUnsupported_.store(true);
            input->SetErrorText("(Format Not Supported)");
          } else {
            step = 4;
            // Made once and used again for later cards. weak_from_this() is empty unless a
            // shared_ptr already owns this input, and the forwarder would then drop what the card
            // sends.
            if (!callback_) callback_ = std::make_shared<CallbackForwarder>(weak_from_this());
            status = in->setCallback(callback_);
            ok = status == card::kOk;
          }
        }
      }
      if (ok) {
        // Taken over only after the callback is accepted, so step 8 does not see a half-opened
        // card. open_ must rise before the streams start, or the first frames would be dropped.
        deckLinkIn_ = in;
        open_.store(true);
        SetModeInfo();
        input->setImageSize(modeWidth_.load(), modeHeight_.load());
        result = true;
      } else {
        LogPrintf("### Blackmagic input setup failed %d, %x\n", step, static_cast<unsigned>(status));
        Stop();
      }
    }
  }
  // 8.
  if (deckLinkIn_) {
    // Without the detection flag the card does not report format changes, and the input stays in
    // the mode set here.
    const card::Result r = deckLinkIn_->enableVideoInput(
        displayMode_.load(), pixelFormat, formatDetection_.load() ? card::kVideoInputEnableFormatDetection : 0);
    if (r != card::kOk) {
      LogPrintf("######## EnableVideoInput error %d (0x%x)\n", r, static_cast<unsigned>(r));
      if (r == card::kAccessDenied) {
        input->SetErrorText("(Already In Use)");
        Stop();
        result = false;
      } else if (r == card::kNotImplemented) {
        input->SetErrorText("(Format Not Supported)");
        Stop();
        result = false;
      } else if (modeUnsupported_.load()) {
        input->SetErrorText("");
      } else {
        if (r == card::kFail) LogLine("## Unspecified input enable failure, device may already be used as an output");
        input->SetErrorText("Error (see log)");
        Stop();
        result = false;
      }
    } else {
      // Lowered before the start, because a format change may come at once and lockPrefsWaiting
      // gives up after one failed try while the flag is up.
      stopping_.store(false);
      const card::Result s = deckLinkIn_->startStreams();
      if (s != card::kOk) {
        LogPrintf("######## StartStreams error %d (0x%x)\n", s, static_cast<unsigned>(s));
        if (modeUnsupported_.load()) {
          input->SetErrorText("");
        } else {
          input->SetErrorText("Error (see log)");
          Stop();
          result = false;
        }
      } else {
        input->SetErrorText("");
      }
    }
  }
  // 9.
  noSignal_.store(true);
  // The input counts as without signal until ProcessFrame gets a picture, which then reports the
  // real size. The count starts at 0, so that this wait is not taken for a long loss.
  reportSize_.store(true);
  noSignalCount_.store(0);
  UpdateStatusText();
  return result;
}

// Goes further than releaseCard: it also forgets the card's name and flags, has the owner release
// its frames and puts it into its substitute state. Setup calls it for failed openings, so it must
// work with no card held.
void DeckLinkInput::Stop() {
  releaseCard();
  {
    std::lock_guard l(textLock_);
    displayName_.clear();
  }
  formatDetection_.store(false);
  modeUnsupported_.store(false);
  if (owner_) {
    owner_->ReleaseFrames();
    owner_->SetSubstituteState(true, true);
  }
}

// Derives size, rate and label from displayMode_, so it has to run after that is stored. "Hp30"
// gives the label line "Hp30: 1920 x 1080" and a frame rate of 1000/30000.
void DeckLinkInput::SetModeInfo() {
  const uint32_t mode = displayMode_.load();
  const DeckLinkModeInfo info = DeckLinkModeInfoFor(mode);
  modeWidth_.store(info.width);
  modeHeight_.store(info.height);
  interlaced_.store(info.interlaced);
  hdColour_.store(info.hdColour);
  std::string line1, line2;
  {
    std::lock_guard l(textLock_);
    const std::string code = TextOfCode(mode);
    std::memcpy(modeCode_, code.data(), 4);
    modeCode_[4] = 0;
    char name[32], text[32];
    std::snprintf(name, sizeof name, "Blackmagic #%d", deviceNumber_);
    std::snprintf(text, sizeof text, "%s: %d x %d", modeCode_, info.width, info.height);
    nameText_ = name;
    modeText_ = text;
    line1 = nameText_;
    line2 = modeText_;
  }
  if (owner_) {
    owner_->SetFrameRate(info.duration, info.timeScale);
    owner_->SetLabelLines(line1, line2);
  }
}

void DeckLinkInput::CheckFormatDetection(std::shared_ptr<card::Attributes> attributes) {
  // Off first, so that the early returns below leave detection off. It goes on only when the card
  // itself says it can detect formats and switching is not disabled by preference.
  formatDetection_.store(false);
  if (!deckLink_) return;
  if (!attributes) attributes = deckLink_->attributes();
  if (!attributes) return;
  if (AutoFormatDisable()) {
    LogLine("\n## Warning: Blackmagic automatic format switching disabled!\n");
    return;
  }
  bool detects = false;
  if (attributes->flag(card::kAttrInputFormatDetection, &detects) == card::kOk && detects) {
    formatDetection_.store(true);
  } else {
    LogPrintf("\n### Warning: '%s' does not support automatic format switching!\n\n", displayName().c_str());
  }
}

void DeckLinkInput::UpdateStatusText() {
  if (!owner_) return;
  // A closed input shows its error in place of the mode line, if the owner has one to show.
  if (!IsOpen() && owner_->SetErrorAsSourceName()) return;
  std::string code;
  {
    std::lock_guard l(textLock_);
    code = modeCode_;
  }
  // An unsupported mode outranks an unsaved one. Without signal, a switched mode reads like "?
  // DLink 1: 1920x1080 'Hp25' (Temporary, not saved!)".
  const char* suffix = modeUnsupported_.load()              ? " (Mode not supported!)"
                       : displayMode_.load() == owner_->savedFormat ? ""
                                                                   : " (Temporary, not saved!)";
  char text[128];
  std::snprintf(text, sizeof text, "%s DLink %d: %dx%d '%.4s'%s", noSignal_.load() ? "?" : "\xE2\x88\x9A",
                deviceNumber_, modeWidth_.load(), modeHeight_.load(), code.c_str(), suffix);
  owner_->SetSourceName(text);
}

// The result tells whether the signal is missing, not whether the text changed.
bool DeckLinkInput::RefreshStatus() {
  if (owner_) owner_->SetSourceName("");
  UpdateStatusText();
  return noSignal_.load();
}

// True means that the card list and the input disagree: the card is there but the input is closed,
// or the input is open but its card is gone. Settings without a readable SourceID give false.
bool DeckLinkInput::CheckDevice(const Value& settings) {
  int64_t sourceID = 0;
  if (!SettingNumber(settings, "SourceID", &sourceID)) return false;
  const uint64_t uid = DeckLinkUIDOf(settings);
  const Value list = card::ListDeckLinkInterfaces(card::kDeckLinkInputs);
  bool found = false;
  if (const Array* entries = list.asArray())
    for (const Value& e : *entries) {
      if (!e.isDictionary()) continue;
      // A missing device_index reads as -1, so it matches no position from zero up. Card IDs from
      // 1 to 1000 may match either way.
      if (uid != 0 && DeckLinkUIDOf(e) == uid) found = true;
      // An input that names no card recognises its card by position.
      if (uid <= kNoDeckLinkID && ValueInt64(e["device_index"], -1) == sourceID) found = true;
      if (found) break;
    }
  if (found) return !IsOpen();
  if (!IsOpen()) return false;
  if (owner_) {
    owner_->SetErrorText("(Device Not Found)");
    owner_->SetSubstituteState(true, false);
  }
  // The card is not released here and open_ stays true. If pictures come again, the high count
  // makes ProcessFrame ask for a restart when AutoResetCameras() is on.
  noSignal_.store(true);
  noSignalCount_.store(kMissingDeviceCount);
  return true;
}

// Takes both locks or neither; on true the caller must unlock both. The first is given back before
// each sleep because ProcessFrame may hold prefLockB while it waits for prefLockA, and holding one
// here would block it.
bool DeckLinkInput::lockPrefsWaiting() {
  for (int i = 0; i < kPrefLockTries; ++i) {
    if (owner_->prefLockA.try_lock()) {
      if (owner_->prefLockB.try_lock()) return true;
      owner_->prefLockA.unlock();
    }
    if (stopping_.load()) return false;
    std::this_thread::sleep_for(kPrefLockStep);
  }
  return false;
}

card::Result DeckLinkInput::VideoInputFormatChanged(uint32_t events, const card::DisplayMode& mode,
                                                    uint32_t signalFlags) {
  if (!owner_) return card::kOk;
  // Stays 0 when the colour space did not change or is neither of the two below; the colour format
  // is then left alone.
  uint32_t wanted = 0;
  if (events & card::kFormatColourspaceChanged) {
    if (signalFlags == card::kDetectedYCbCr422) {
      wanted = kFourCC2vuy;
      LogPrintf("BlackMagic input #%d color space changed to YCbCr422\n", deviceNumber_);
    } else if (signalFlags == card::kDetectedRGB444) {
      wanted = kFourCCr210;
      LogPrintf("BlackMagic input #%d color space changed to RGB444\n", deviceNumber_);
    }
  }
  if (AutoFormatDisable()) return card::kOk;
  if (!lockPrefsWaiting()) return card::kOk;
  // A pending switch counts as a change too: if the signal returns to the running mode during the
  // wait, that mode must replace the pending one.
  const bool change =
      mode.mode != displayMode_.load() || owner_->switchDeadline != 0 || (wanted != 0 && wanted != owner_->colourFormat);
  if (change) {
    owner_->pendingSourceFormat = TextOfCode(mode.mode);
    if (wanted != 0) owner_->colourFormat = wanted;
    owner_->lastSwitchTime = VideoInputNowSeconds();
    // The first change sets the deadline and later ones only replace the target. Changes at 10.0 s
    // and 10.6 s lead to a switch due at 11.0 s with the second mode.
    if (owner_->switchDeadline == 0) owner_->switchDeadline = owner_->lastSwitchTime + kSwitchDelaySeconds;
  }
  owner_->prefLockB.unlock();
  owner_->prefLockA.unlock();
  return card::kOk;
}

void DeckLinkInput::SetScreenPreviewCallback(std::shared_ptr<card::ScreenPreviewCallback> preview) {
  std::lock_guard l(previewLock_);
  screenPreview_ = std::move(preview);
}

card::Result DeckLinkInput::VideoInputFrameArrived(const card::VideoFramePtr& frame) {
  if (!frame || !owner_ || !open_.load()) return card::kOk;
  if (!(frame->flags() & card::kFrameHasNoInputSource)) {
    // Copied out so that drawFrame runs without previewLock_. A callback replaced meanwhile lives
    // on until its drawing ends. Drawing comes before the preference lock, so the preview goes on
    // during configuration.
    std::shared_ptr<card::ScreenPreviewCallback> preview;
    {
      std::lock_guard l(previewLock_);
      preview = screenPreview_;
    }
    if (preview) preview->drawFrame(frame);
  }
  NameThreadOnce("VideoInputFrameArrived Input %i", deviceNumber_);
  // Does not wait: while the input is being configured, the frame is dropped and the card's
  // callback is not held up.
  if (!owner_->prefLockA.try_lock()) {
    owner_->SetErrorText("(Configuring)");
    return card::kOk;
  }
  owner_->active.store(true);
  if (frame->flags() & card::kFrameHasNoInputSource) {
    owner_->active.store(false);
    owner_->SetErrorText("(No Video Input)");
    owner_->SetSubstituteState(true, false);
    noSignal_.store(true);
    UpdateStatusText();
    const int32_t count = ++noSignalCount_;
    // The colour check: a card that detects the other colour space sends
    // frames without signal in it.
    const uint32_t have = owner_->colourFormat, got = frame->pixelFormat();
    uint32_t wanted = 0;
    if (got != have) {
      // Only a change between YUV and RGB matters here: an input set to v210 that gets 2vuy stays
      // as it is.
      if (have == kFourCCr210 && got == kFourCC2vuy)
        wanted = kFourCC2vuy;
      else if (have != kFourCCr210 && got != kFourCC2vuy)
        wanted = kFourCCr210;
    }
    if (wanted != 0) {
      // More than 8 seconds must have passed since lastSwitchTime, which a format-change callback
      // also sets. After a change at 20 s, the colour is not switched here until after 28 s;
      // before that, only the waiting text shows.
      const double now = VideoInputNowSeconds();
      if (AutoFormatDisable()) {
        owner_->SetErrorText("(Wrong Color RGB/YUV)");
      } else if (now - owner_->lastSwitchTime > kColourSwitchSpacingSeconds) {
        LogPrintf("Blackmagic RGB/YUV change input %d from '%.4s' to '%.4s'\n", deviceNumber_,
                  TextOfCode(have).c_str(), TextOfCode(wanted).c_str());
        owner_->colourFormat = wanted;
        // The switch applies only with a format to switch to: the working one.
        if (!owner_->pendingSourceFormat) owner_->pendingSourceFormat = TextOf(owner_->settings["SourceFormat"]);
        if (owner_->switchDeadline == 0) owner_->switchDeadline = now + kSwitchDelaySeconds;
      } else {
        owner_->SetErrorText("(Waiting for RGB/YUV)");
      }
    }
    // Tested for equality, so the frames are released once per loss and not with each further
    // frame. A count that starts at kMissingDeviceCount is already past it.
    if (count == kReleaseAfterNoSignal) owner_->ReleaseFrames();
  } else {
    // The job holds the frame but not the input: the pixels last until they are processed, while
    // an input released in the meantime is not kept alive and its job does nothing.
    std::weak_ptr<DeckLinkInput> self = weak_from_this();
    card::VideoFramePtr held = frame;
    ProcessFrameQueue().async([self, held] {
      if (auto in = self.lock()) in->ProcessFrame(held);
    });
  }
  owner_->prefLockA.unlock();
  return card::kOk;
}

void DeckLinkInput::ProcessFrame(const card::VideoFramePtr& frame) {
  if (!frame || !owner_ || !open_.load()) return;
  NameThreadOnce("ProcessBMDFrame Input %i", deviceNumber_);
  // Taken before locking and conversion, so that their duration does not shift the frame's time.
  const uint64_t t = VideoInputHostTimeNs();
  if (!owner_->prefLockB.try_lock()) {
    owner_->SetErrorText("(Configuring)");
    return;
  }
  bool report = reportSize_.load();
  if (noSignal_.load()) {
    // Needs at least 151 frames without signal, or the count that a missing device sets.
    if (AutoResetCameras() && noSignalCount_.load() > kRestartAfterNoSignal) {
      // A long loss of signal: the input restarts.
      bool locked = false;
      // prefLockB is held during this wait. The wait is bounded and ends early when the input
      // stops; without the lock the restart is skipped, but the frame is still processed.
      for (int i = 0; i < kPrefLockTries && !(locked = owner_->prefLockA.try_lock()) && !stopping_.load(); ++i)
        std::this_thread::sleep_for(kPrefLockStep);
      if (locked) {
        // A restart is a switch to the working format. A format or deadline already pending is
        // kept.
        if (!owner_->pendingSourceFormat) owner_->pendingSourceFormat = TextOf(owner_->settings["SourceFormat"]);
        if (owner_->switchDeadline == 0) owner_->switchDeadline = VideoInputNowSeconds() + kSwitchDelaySeconds;
        owner_->prefLockA.unlock();
      }
    }
    report = true;
  }
  noSignalCount_.store(0);
  noSignal_.store(false);
  reportSize_.store(false);
  owner_->cardBusy.store(true);
  owner_->SetErrorText("");

  InputFrameDesc d;
  d.srcRowBytes = frame->rowBytes();
  d.width = frame->width();
  d.height = frame->height();
  d.pixelFormat = frame->pixelFormat();
  d.interlaced = interlaced_.load() ? 1 : 0;
  d.hdColour = hdColour_.load() ? 1 : 0;
  d.gamma = 2.2f;
  d.sourceFrame = frame.get();
  // 10-bit RGB reaches the input as 8-bit BGRA through the card's
  // converter, with the converted frame's rows; the description keeps
  // 'r210' (a linear texture).
  card::VideoFramePtr pixels = frame;
  if (d.pixelFormat == kFourCCr210) {
    pixels = ConvertToBGRA(frame);
    if (!pixels) LogAtLevel(kLogWarning, "BMD input %i RGB10 conversion failed\n", deviceNumber_);
  }
  std::shared_ptr<card::VideoBuffer> buffer = pixels ? pixels->videoBuffer() : nullptr;
  bool accessed = false;
  if (pixels && !buffer) {
    LogAtLevel(kLogWarning, "BMD input %i create macVideoBuffer failed\n", deviceNumber_);
  } else if (buffer) {
    void* bytes = nullptr;
    accessed = buffer->startAccess(card::kBufferAccessRead) == card::kOk;
    // pixels and ready are set only when the bytes can be read. The frame is pushed even so, and
    // the owner then gets a description without pixels from here.
    if (accessed && buffer->getBytes(&bytes) == card::kOk && bytes) {
      d.pixels = bytes;
      // The converted frame has its own row length, so the one taken from the card's frame above
      // must be replaced.
      d.srcRowBytes = pixels->rowBytes();
      d.ready = 1;
      // Negative sizes become 0, since the cast to size_t would make them huge. 1920 x 1080 in
      // 2vuy has 3840 bytes a row, 4,147,200 in all.
      d.dataBytes = static_cast<size_t>(std::max(d.srcRowBytes, 0)) * static_cast<size_t>(std::max(d.height, 0));
    } else {
      LogAtLevel(kLogWarning, "BMD input %i create pixelBuffer failed\n", deviceNumber_);
    }
  }
  owner_->PushFrame(d, t);
  // Access ends only after PushFrame, because d.pixels points into the buffer. It is ended only if
  // it was begun.
  if (buffer && accessed) buffer->endAccess(card::kBufferAccessRead);
  if (report) {
    modeWidth_.store(frame->width());
    modeHeight_.store(frame->height());
    UpdateStatusText();
  }
  owner_->cardBusy.store(false);
  owner_->prefLockB.unlock();
}

// The buffer points at the frame's own memory, so the frame must outlive it. result may be null; a
// frame without data gives no buffer and kNoInterface.
std::shared_ptr<card::VideoBuffer> Zelo8BitVideoFrame::videoBuffer(card::Result* result) {
  if (!data_) {
    if (result) *result = card::kNoInterface;
    return nullptr;
  }
  if (result) *result = card::kOk;
  return std::make_shared<MemoryBuffer>(data_);
}

// ---- Software conversions ----
namespace {

// Factors in 1/256, undone by the shift in TermsOf: 459 stands for about 1.79. They have to stay
// within the range that ClampTable covers.
struct Coefficients {
  int rCr, gCb, gCr, bCb;
};
constexpr Coefficients kRec709{459, -55, -137, 541};
constexpr Coefficients kRec601{409, -100, -208, 517};

constexpr uint8_t Clamp255(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Y' of every luma value: max(Y - 16, 0) x 149 / 128.
struct LumaTable {
  int16_t v[256];
  constexpr LumaTable() : v() {
    // 16 and below give 0, 235 gives 254 and 255 gives 278; values above 255 are left for the
    // clamp table to cut.
    for (int y = 0; y < 256; ++y) v[y] = static_cast<int16_t>((y > 16 ? y - 16 : 0) * 149 / 128);
  }
};
constexpr LumaTable kLuma;

// Every sum of a Y' (0 to 278) and a chroma term (-271 to 268) clamped to 0-255,
// at the sum plus kClampBias.
constexpr int kClampBias = 384;
struct ClampTable {
  // The sums reach from -271 to 546, so the biased index runs from 113 to 930 and needs no check
  // at lookup.
  uint8_t v[1024];
  constexpr ClampTable() : v() {
    for (int i = 0; i < 1024; ++i) v[i] = Clamp255(i - kClampBias);
  }
};
constexpr ClampTable kClamp;

// A pair's chroma terms of R, G and B, each biased by kClampBias.
struct ChromaTerms {
  int r, g, b;
};
// u and v come with 128 already taken off. The shift rounds down, also below zero: 541 x -128 =
// -69248 gives -271.
inline ChromaTerms TermsOf(const Coefficients& k, int u, int v) {
  return {((k.rCr * v) >> 8) + kClampBias, ((k.gCb * u + k.gCr * v) >> 8) + kClampBias,
          ((k.bCb * u) >> 8) + kClampBias};
}

// One pixel from its Y' and its pair's chroma terms: bytes 255, R, G, B.
inline void PutPixel(int yy, const ChromaTerms& t, uint8_t* out) {
  out[0] = 255;
  out[1] = kClamp.v[yy + t.r];
  out[2] = kClamp.v[yy + t.g];
  out[3] = kClamp.v[yy + t.b];
}

// One row of `width` pixels into dst; with Blend, each source byte is
// first averaged (rounding up) with the byte of the row below.
template <bool ChromaFirst, bool Blend>
void ConvertRow(const uint8_t* row, const uint8_t* below, int width, const Coefficients& k, uint8_t* dst) {
  // Byte places within a pair's four bytes: Cb Y Cr Y with chroma first, Y Cb Y Cr with luma
  // first. They are fixed at compile time, so the loop does not test the order.
  constexpr int y0 = ChromaFirst ? 1 : 0, cbAt = ChromaFirst ? 0 : 1, y1 = ChromaFirst ? 3 : 2,
                crAt = ChromaFirst ? 2 : 3;
  // 10 and 13 give 12. Without Blend, below is not read and may be null.
  auto at = [&](int i) -> int {
    if constexpr (Blend)
      return (row[i] + below[i] + 1) >> 1;
    else
      return row[i];
  };
  const int pairs = width / 2;
  for (int p = 0; p < pairs; ++p) {
    const int base = p * 4;
    const ChromaTerms t = TermsOf(k, at(base + cbAt) - 128, at(base + crAt) - 128);
    PutPixel(kLuma.v[at(base + y0)], t, dst + p * 8);
    PutPixel(kLuma.v[at(base + y1)], t, dst + p * 8 + 4);
  }
  if (width & 1) {  // the last pixel's half pair: its luma and the pair's chroma
    // The half pair is still read as four bytes: a width of 5 reads bytes 8 to 11, so the row must
    // hold at least 12.
    const int base = pairs * 4;
    PutPixel(kLuma.v[at(base + y0)], TermsOf(k, at(base + cbAt) - 128, at(base + crAt) - 128), dst + pairs * 8);
  }
}

template <bool ChromaFirst>
void ConvertRowAny(const uint8_t* row, const uint8_t* below, int width, const Coefficients& k, uint8_t* dst) {
  // Chooses the template once per row, which keeps the test out of the pixel loop; a null below
  // means no blending.
  if (below)
    ConvertRow<ChromaFirst, true>(row, below, width, k, dst);
  else
    ConvertRow<ChromaFirst, false>(row, nullptr, width, k, dst);
}

template <bool ChromaFirst>
void Convert422(const InputFrameDesc& d) {
  if (!d.pixels || !d.destination || d.width <= 0 || d.height <= 0) return;
  const Coefficients& k = d.hdColour ? kRec709 : kRec601;
  const auto* src = static_cast<const uint8_t*>(d.pixels);
  auto* dst = static_cast<uint8_t*>(d.destination);
  if (d.halfSize) {
    std::vector<uint8_t> full(static_cast<size_t>(d.width) * 4);
    // Width rounds down and height up: 5 x 5 becomes 2 x 3, and the last column of an odd width is
    // dropped.
    const int outWidth = d.width / 2, outHeight = (d.height + 1) / 2;
    for (int r = 0; r < outHeight; ++r) {
      // With an odd height the last row is averaged with itself, which leaves it unchanged: for
      // height 5, the third output row uses row 4 twice.
      const int top = r * 2, bottom = std::min(top + 1, d.height - 1);
      const uint8_t* row = src + static_cast<ptrdiff_t>(top) * d.srcRowBytes;
      ConvertRowAny<ChromaFirst>(row, src + static_cast<ptrdiff_t>(bottom) * d.srcRowBytes, d.width, k, full.data());
      uint8_t* out = dst + static_cast<ptrdiff_t>(r) * d.dstRowBytes;
      for (int x = 0; x < outWidth; ++x)
        for (int c = 0; c < 4; ++c)
          out[x * 4 + c] = static_cast<uint8_t>((full[x * 8 + c] + full[x * 8 + 4 + c] + 1) >> 1);
    }
    return;
  }
  for (int r = 0; r < d.height; ++r) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(r) * d.srcRowBytes;
    // An interlaced picture keeps its height, but each row is mixed with the next one, which
    // belongs to the other field. The last row has none below and is converted alone.
    const uint8_t* below =
        d.interlaced && r + 1 < d.height ? src + static_cast<ptrdiff_t>(r + 1) * d.srcRowBytes : nullptr;
    ConvertRowAny<ChromaFirst>(row, below, d.width, k, dst + static_cast<ptrdiff_t>(r) * d.dstRowBytes);
  }
}

void CopyRows(const InputFrameDesc& d) {
  if (!d.pixels || !d.destination || d.width <= 0 || d.height <= 0 || d.srcRowBytes <= 0 || d.dstRowBytes <= 0)
    return;
  // The shortest of the three lengths wins, so neither row is overrun. Width 100 with rows of 512
  // and 384 bytes copies 384; longer destination rows keep their old bytes at the end.
  const size_t bytes = std::min({static_cast<size_t>(d.width) * 4, static_cast<size_t>(d.srcRowBytes),
                                 static_cast<size_t>(d.dstRowBytes)});
  const auto* src = static_cast<const uint8_t*>(d.pixels);
  auto* dst = static_cast<uint8_t*>(d.destination);
  for (int r = 0; r < d.height; ++r)
    std::memcpy(dst + static_cast<ptrdiff_t>(r) * d.dstRowBytes, src + static_cast<ptrdiff_t>(r) * d.srcRowBytes,
                bytes);
}

}  // namespace

void Convert422ChromaFirst(const InputFrameDesc& d) {
  Convert422<true>(d);
}
void Convert422LumaFirst(const InputFrameDesc& d) {
  Convert422<false>(d);
}
// Does the same as CopyRowsByRowBytes, since CopyRows already takes both the width and the row
// lengths into account.
void CopyRowsByWidth(const InputFrameDesc& d) {
  CopyRows(d);
}
void CopyRowsByRowBytes(const InputFrameDesc& d) {
  CopyRows(d);
}

}  // namespace zelo
