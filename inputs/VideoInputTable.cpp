// The table of the eight video inputs and the functions through which the
// application core, the outputs, the players and the preview reach them.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/Json.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "core/ValueNumbers.h"
#include "inputs/AVKitCaptureModule.h"
#include "inputs/LiveInputs.h"
#include "inputs/VideoInput.h"
#include "inputs/VideoSnapShot.h"
#include "media/MediaServices.h"
#include "media/VideoPreviewViewController.h"
#include "platform/VideoCapture.h"
#include "platform/WorkQueue.h"
#include "render/gpu/VideoTexture.h"

namespace zelo {
namespace {

// Matched with its trailing space against the start of a device's name, so a device named
// "Blackmagic Mini" is left out of the first history while one named "BlackmagicX" stays in.
constexpr const char* kCaptureCardPrefix = "Blackmagic ";
// Card IDs of 1000 and below (and a "DeckLinkUID" that is no number) name no card.
constexpr uint64_t kNoDeckLinkID = 1000;

// The slots and the flag are atomic because readers take no lock here. The flag is stored last by
// SetupVideoInputs, and VideoInputAt hands out nothing before it is set, so a half-filled table is
// not visible through the accessors.
struct Table {
  std::array<std::atomic<videoInput*>, kVideoInputCount> inputs{};
  std::atomic<bool> ready{false};
};
// The pointer is made at first use, which C++ guards against two threads arriving together. As the
// table is not destroyed at exit, threads still running then can go on reading it.
Table& Inputs() {
  static Table* t = new Table;  // created once, never freed
  return *t;
}

std::atomic<int> gCameraSyncSource{0};
std::atomic<bool> gAutoResetCameras{false};
std::atomic<bool> gAutoFormatDisable{false};
std::atomic<double> gAutoFormatChangeTime{0};

std::string KeyFor(int number) {
  return "VideoInput" + std::to_string(number);
}

// The number of a "VideoInput%d" key, or 0.
int NumberOfKey(const std::string& key) {
  constexpr std::string_view prefix = "VideoInput";
  // The bare prefix is refused along with foreign keys, so the substring passed on has at least
  // one character. The result 0 is what ApplyVideoInputPref takes as "no such input".
  if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::optional<uint32_t> n = TextWholeNumber(std::string_view(key).substr(prefix.size()));
  return n && *n >= kFirstVideoInput && *n <= kLastVideoInput ? static_cast<int>(*n) : 0;
}

// JSON is tried only when the property list parser gives nothing. A text that parses as a list or
// a number ends as nullopt too, since a videoInput is configured from a dictionary; the parsers'
// error texts are dropped.
std::optional<Value> ParseDictionaryText(const std::string& text) {
  std::string error;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::optional<Value> v = parsePropertyList(std::span<const uint8_t>(bytes, text.size()), &error);
  if (!v) v = parseJson(text, &error);
  if (v && v->isDictionary()) return v;
  return std::nullopt;
}

// Writes the stored description of every matching preference back through SetPrefFromString. The
// videoInput objects are not touched here, and inputs whose stored value is missing or is no
// dictionary are passed over.
void RefreshInputsOfType(const char* type) {
  for (int n = kFirstVideoInput; n <= kLastVideoInput; ++n) {
    const std::string key = KeyFor(n);
    const Value stored = GetPrefObject(key);
    if (!stored.isDictionary() || stored["SourceType"].stringValue() != type) continue;
    const std::optional<std::string> text = GetPrefDescription(key.c_str());
    if (text) SetPrefFromString(key.c_str(), text->c_str(), true);
  }
}

// A missing or wrongly typed value is replaced in the defaults by an empty list, so the next call
// finds a list and the complaint is not logged again.
Array HistoryOrEmpty(const char* key) {
  UserDefaults& d = UserDefaults::standard();
  const Value v = d.value(key);
  if (const Array* a = v.asArray()) return *a;
  if (!v.isNull()) LogPrintf("### user default '%s' is not a list, ignored\n", key);
  d.set(key, Value(Array{}));
  d.synchronize();
  return {};
}

}  // namespace

void SetupVideoInputs() {
  Table& t = Inputs();
  // Slot 0 is filled well before the flag is set. Testing both also turns away a call that comes
  // while the first one is still configuring inputs.
  if (t.ready.load() || t.inputs[0].load()) return;
  gCameraSyncSource.store(GetIntPref("cam_sync"));
  LogPrintf("gCameraSyncSource %d\n", gCameraSyncSource.load());
  for (int i = 0; i < kVideoInputCount; ++i) {
    const int number = kFirstVideoInput + i;
    Value stored = GetPrefObject(KeyFor(number));
    // Configure gets a dictionary in every case: an absent preference silently becomes an empty
    // one, a value of another type does so with a log line.
    if (!stored.isDictionary()) {
      if (!stored.isNull()) LogPrintf("### preference '%s' is not a dictionary, ignored\n", KeyFor(number).c_str());
      stored = Value(Dictionary{});
    }
    auto* input = new videoInput;  // lives for the process
    input->SetInputNumber(number);
    t.inputs[static_cast<size_t>(i)].store(input);
    // Both preference locks are held around Configure, here and in ApplyVideoInputPref.
    // std::scoped_lock takes the pair without risk of deadlock against another scoped_lock on the
    // same two.
    std::scoped_lock locks(input->prefLockA, input->prefLockB);
    input->Configure(stored, kConfigureFromPrefs);
  }
  t.ready.store(true);
}

bool VideoInputsReady() {
  return Inputs().ready.load();
}

// Takes an index from 0, unlike VideoInputNumbered, which takes the number used in the preference
// keys. The result is null for an index out of range and until setup has finished, so callers must
// test it.
videoInput* VideoInputAt(int index) {
  if (index < 0 || index >= kVideoInputCount || !VideoInputsReady()) return nullptr;
  return Inputs().inputs[static_cast<size_t>(index)].load();
}

videoInput* VideoInputNumbered(int number) {
  // A number below the first gives a negative index and one above the last gives an index past the
  // end; VideoInputAt answers both with null.
  return VideoInputAt(number - kFirstVideoInput);
}

int CameraSyncSource() {
  return gCameraSyncSource.load();
}

// Accepts the dictionary itself or its text form. A bad key or value is logged and leaves the
// input's present configuration as it was.
void ApplyVideoInputPref(const std::string& key, const Value& value) {
  const int number = NumberOfKey(key);
  if (number == 0) {
    LogPrintf("### video input preference '%s': no input of that number, ignored\n", key.c_str());
    return;
  }
  std::optional<Value> dict;
  if (value.isDictionary())
    dict = value;
  else if (const std::string* text = value.asString())
    dict = ParseDictionaryText(*text);
  if (!dict) {
    LogPrintf("### video input preference '%s': the value is not a dictionary, ignored\n", key.c_str());
    return;
  }
  videoInput* input = VideoInputNumbered(number);
  if (!input) return;  // set up later, from the stored preference
  std::scoped_lock locks(input->prefLockA, input->prefLockB);
  input->Configure(*dict, kConfigureFromPrefs);
}

void RefreshAVFoundationInputs() {
  RefreshInputsOfType("AVFoundation");
}

void RefreshBlackmagicInputs() {
  RefreshInputsOfType("Blackmagic");
}

std::string GetVideoInputDescription(int number) {
  videoInput* input = VideoInputNumbered(number);
  return input ? input->GetSourceName() : std::string();
}

bool IsDeckLinkInputInUse(uint64_t deviceID) {
  // An ID of 1000 is answered without reading a preference, 1001 is the first to be looked up.
  // This keeps a stored ID of 0 from matching a caller's 0.
  if (deviceID <= kNoDeckLinkID) return false;
  for (int n = kFirstVideoInput; n <= kLastVideoInput; ++n) {
    // The answer comes from the stored preferences and not from the videoInput objects, so it can
    // be had before SetupVideoInputs has run.
    const Value v = GetPrefObject(KeyFor(n));
    if (!v.isDictionary()) continue;
    const std::string type = v["SourceType"].stringValue();
    if (type == "Disabled" || (type != "Blackmagic" && type != "DeckLink")) continue;
    if (ValueUInt64(v["DeckLinkUID"]) == deviceID) return true;
  }
  return false;
}

std::shared_ptr<media::VideoPreviewViewController> GetVideoInputPreview(int index) {
  // Off the main thread nothing is changed. On it, the previewShown flags of all inputs are
  // cleared first, so a bad index hides every preview and returns null, and a good one leaves just
  // its own flag set.
  if (!MainQueue::isMainThread()) return nullptr;
  for (int i = 0; i < kVideoInputCount; ++i)
    if (videoInput* in = VideoInputAt(i)) in->previewShown.store(false);
  videoInput* input = VideoInputAt(index);
  if (!input) return nullptr;
  // Made at the first request and kept in the input, so later calls refresh and return the same
  // controller. SelectVideoInputPreview relies on this when it compares addresses.
  if (!input->previewController) input->previewController = std::make_shared<media::VideoPreviewViewController>();
  media::VideoPreviewViewController& c = *input->previewController;
  input->previewShown.store(true);
  const std::string error = input->GetErrorText();
  // An empty error text becomes nullopt, which also removes a message left by an earlier call.
  c.statusString = error.empty() ? std::nullopt : std::optional<std::string>(error);
  c.captureSession = input->CaptureSession();
  c.decklinkInputPointer = input->deckLinkInput;
  switch (input->sourceKind.load()) {
    case 0: {
      c.previewSource = media::VideoPreviewViewController::kPreviewCaptureSession;
      // The static cast is not checked at run time: for source kind 0 the pointer from
      // CaptureSession() must really be a zelo::CaptureSession, or be null.
      const auto session = std::static_pointer_cast<zelo::CaptureSession>(c.captureSession);
      c.inputIsValid = session && session->isRunning();
      break;
    }
    case 1:
      c.previewSource = media::VideoPreviewViewController::kPreviewCaptureCard;
      c.inputIsValid = input->deckLinkInput && !input->deckLinkInput->HasNoInputSource();
      break;
    default:
      c.previewSource = media::VideoPreviewViewController::kPreviewNone;
      c.inputIsValid = false;
      break;
  }
  return input->previewController;
}

// Null turns all previews off. It is tested apart because an input without a controller also holds
// null and would otherwise compare equal.
void SelectVideoInputPreview(const media::VideoPreviewViewController* controller) {
  for (int i = 0; i < kVideoInputCount; ++i)
    if (videoInput* in = VideoInputAt(i)) in->previewShown.store(controller && in->previewController.get() == controller);
}

void ReleaseVideoInputPreviews() {
  for (int i = 0; i < kVideoInputCount; ++i) {
    videoInput* in = VideoInputAt(i);
    if (!in) continue;
    in->previewShown.store(false);
    {
      // The surface is dropped under its own lock on the calling thread, while the controller's
      // contents are cleared on the main thread. Called from elsewhere, this function can
      // therefore return before the contents are gone; the controllers themselves are kept.
      std::lock_guard lock(in->previewLock);
      in->previewSurface.reset();
    }
    auto clear = [in] {
      if (in->previewController) in->previewController->setAvfPreviewContents(nullptr);
    };
    if (MainQueue::isMainThread())
      clear();
    else
      MainQueue::async(clear);
  }
}

void SetAutoResetCameras(int on) {
  gAutoResetCameras.store(on != 0);
}

bool AutoResetCameras() {
  return gAutoResetCameras.load();
}

void SetAutoFormatDisable(int on) {
  // exchange returns the former state, so the time moves only on a real change: going from 0 to 5
  // stamps it, a following 1 does not.
  if (gAutoFormatDisable.exchange(on != 0) != (on != 0)) gAutoFormatChangeTime.store(ReferenceDateSeconds());
}

bool AutoFormatDisable() {
  return gAutoFormatDisable.load();
}

double AutoFormatDisableChangeTime() {
  return gAutoFormatChangeTime.load();
}

Array GetAVKitHistory() {
  UserDefaults& d = UserDefaults::standard();
  const Value v = d.value("avkitHistory");
  if (const Array* a = v.asArray()) return *a;
  // First use: the capture devices present now, capture cards left out.
  Array history;
  for (const CaptureDevicePtr& device : CaptureDevices())
    if (!device->localizedName().starts_with(kCaptureCardPrefix))
      history.push_back(Value(device->localizedName() + ":" + device->uniqueID()));
  d.set("avkitHistory", Value(history));
  d.synchronize();
  return history;
}

Array GetAVKitHistoryLive() {
  return HistoryOrEmpty("avkitHistoryLive");
}

Array GetDeckLinkHistory() {
  return HistoryOrEmpty("decklinkHistory");
}

VideoInputTickState VideoInputTick(int index) {
  videoInput* in = VideoInputAt(index);
  if (!in) return {};
  // This query also writes: each call puts the input's keepAlive back to its full value.
  in->keepAlive.store(kVideoInputKeepAlive);
  VideoInputTickState s;
  s.exists = true;
  // A signal needs all four: an active input, at least one delivered frame, a known pixel format
  // and no substitute picture on show.
  s.hasSignal = in->active.load() && in->framesDelivered.load() > 0 && in->texFourCC.load() != 0 &&
                !in->substituteShowing.load();
  s.frameCounter = in->frameCounter.load();
  s.formatCounter = in->sourceChangeCount.load();
  s.width = in->texWidth.load();
  s.height = in->texHeight.load();
  return s;
}

VideoInputFrame GetVideoInputFrame(int index) {
  videoInput* in = VideoInputAt(index);
  if (!in) return {};
  std::shared_ptr<video_texture> frame;
  {
    std::lock_guard lock(GlobalMediaLock());
    frame = in->GetCurrentFrame();
  }
  // The substitute goes out with its own serial and a time of 0. If there is none to be had, the
  // current frame fetched above is used after all.
  if (in->substituteShowing.load()) {
    int32_t serial = -1;
    if (std::shared_ptr<video_texture> substitute = in->GetSubstituteFrame(&serial))
      return {substitute, serial, 0, static_cast<int32_t>(substitute->width), static_cast<int32_t>(substitute->height)};
  }
  if (!frame) return {};
  // Held while the result is built, so serial, time and size belong to one frame. The lock is
  // declared after the pointer and so is released before the texture can be.
  std::lock_guard lock(frame->mutex);
  return {frame, frame->serial, static_cast<int64_t>(frame->timeStamp), static_cast<int32_t>(frame->width),
          static_cast<int32_t>(frame->height)};
}

}  // namespace zelo
