#pragma once
// The eight live video inputs, 241 to 248 (index 0 to 7 is the number minus
// 241). A layer whose media is a live input shows the newest frame of that
// input, fetched once per rendered frame by its player. Each input takes its
// picture from one source at a time: nothing ("Disabled"), a capture device
// (AVKitCaptureModule, "AVFoundation") or a capture card (DeckLinkInput,
// "Blackmagic" or "DeckLink"), as the settings dictionary of its preference
// "VideoInput%d" says.
//
// Threads: the settings are applied with prefLockA then prefLockB held (the
// render thread for live changes and format switches, the main thread at
// start-up and for deferred camera set-ups); CheckSourceState runs on the
// render thread once per frame; frames arrive on the source's queue
// ("videoInputQueue" for a capture device) through PushFrame; players fetch
// with GetCurrentFrame under GlobalMediaLock. Frame textures are created,
// swapped and released under GlobalMediaLock, always taken before
// framesLock. The preview functions belong to the main thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ImageLoading.h"
#include "core/Value.h"
#include "inputs/DeckLinkInput.h"
#include "platform/PixelBuffer.h"
#include "platform/SharedSurface.h"

struct video_texture;

namespace zelo {

class AVKitCaptureModule;
namespace media {
class VideoPreviewViewController;
}

inline constexpr int kFirstVideoInput = 241;
inline constexpr int kVideoInputCount = 8;
inline constexpr int kLastVideoInput = kFirstVideoInput + kVideoInputCount - 1;
inline constexpr int kVideoInputKeepAlive = 5;  // rendered frames a fetch keeps an input going
inline constexpr uint64_t kDefaultFrameDurationNs = 33'333'333;
inline constexpr int kSubstituteWidth = 512, kSubstituteHeight = 384;
inline constexpr int kMissingDeviceSubstituteWidth = 640, kMissingDeviceSubstituteHeight = 480;
inline constexpr int kSubstituteImages = 4;
inline constexpr size_t kSubstituteQueueLength = 2;
// Substitute timing: shown after more than 1 s without a frame, gone once a
// frame is less than 0.1 s old; 2 s of grace after a reconfiguration of an
// input that had frames in the last 5 s.
inline constexpr int64_t kSubstituteAfterNs = 1'000'000'000;
inline constexpr int64_t kSubstituteClearNs = 99'999'999;
inline constexpr uint64_t kReconfigureGraceNs = 2'000'000'000;
inline constexpr uint64_t kGraceRecentFrameNs = 5'000'000'000;
inline constexpr int kConfigureSourceChange = 1;  // Configure flag: open the capture card again
inline constexpr int kConfigureFromPrefs = 2;     // Configure flag: the settings come from the preferences
// The serials of substitute frames handed to the layers lie above every
// camera frame's.
inline constexpr int32_t kSubstituteSerialBase = 0x40000000;

// One received frame as a source hands it over. PushFrame uploads `pixels`
// with `srcRowBytes` a row.
struct InputFrameDesc {
  const void* pixels = nullptr;
  void* destination = nullptr;  // the target of a source's own conversion
  int32_t srcRowBytes = 0;
  int32_t dstRowBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixelFormat = 0;  // FourCC
  float gamma = 2.2f;
  const void* sourceFrame = nullptr;
  uint8_t hdColour = 0;  // Rec. 709, else Rec. 601
  uint8_t interlaced = 0;
  uint8_t halfSize = 0;
  uint8_t ready = 0;     // pixel data is present
  size_t dataBytes = 0;  // the bytes behind pixels; 0 when the source does not say
};

// A text that raises a preference status counter when it changes.
class StringHolder {
 public:
  StringHolder();  // "default", no counter
  // True only when the text changed; then raises the status counter of
  // prefIncrType (when 0 or more) so preference views read it again.
  bool setString(const std::string& text);
  std::string string() const;
  void setPrefIncrType(int32_t type) { prefIncrType_.store(type); }
  int32_t prefIncrType() const { return prefIncrType_.load(); }

 private:
  mutable std::mutex mutex_;
  std::string string_;
  std::atomic<int32_t> prefIncrType_{-1};
};

// The clocks the inputs read; tests replace them.
struct VideoInputClocks {
  uint64_t (*renderFrameTimeNs)() = nullptr;  // the frame being rendered (CurrentFrameTimeNs)
  uint64_t (*hostTimeNs)() = nullptr;         // HostTimeNs
  double (*referenceSeconds)() = nullptr;     // seconds since 1 January 2001 UTC
};
void SetVideoInputClocksForTesting(VideoInputClocks clocks);
uint64_t VideoInputHostTimeNs();
// Seconds since 1 January 2001 UTC, the clock of the format switches.
double VideoInputNowSeconds();

class videoInput {
 public:
  videoInput();
  ~videoInput();
  videoInput(const videoInput&) = delete;
  videoInput& operator=(const videoInput&) = delete;

  void SetInputNumber(int number);
  // Applies the settings; always entered with prefLockA and prefLockB held.
  void Configure(const Value& settings, int flags);
  void CheckSourceState();
  void PushFrame(const InputFrameDesc& desc, uint64_t hostTimeNs);
  // Keeps the input alive and answers the newest frame, or the zero texture.
  std::shared_ptr<video_texture> GetCurrentFrame();
  void ReleaseFrames();
  void setImageSize(int width, int height);
  std::string GetSourceName() const { return sourceName.string(); }
  void SetSourceName(const std::string& text);
  // "Video In %d %s", rebuilt when the source changed.
  std::string GetLabel();
  std::string GetErrorText() const;  // "" for none
  void SetErrorText(const std::string& text);
  std::string GetLabelLine1() const;
  std::string GetLabelLine2() const;
  void SetLabelLines(const std::string& line1, const std::string& line2);
  bool SetErrorAsSourceName();
  void SetSubstituteState(bool showing, bool activate);
  void SetFrameRate(uint64_t duration, uint64_t timeScale);
  void RenderSubstitute();
  void PrepareForQuit() {}

  // The substitute picture as the layers get it: the newest rendered
  // substitute frame as a texture (rendered first when due), null when the
  // substitute is not showing. Media update threads.
  std::shared_ptr<video_texture> GetSubstituteFrame(int32_t* serial);
  // The newest queued substitute frame (32-bit ARGB), or null.
  PixelBufferRef NewestSubstituteBuffer();
  // The texts the substitute picture shows, with their point size and
  // place (bottom-left origin), in drawing order.
  struct SubstituteText {
    std::string text;
    double size;
    double x, y;
  };
  std::vector<SubstituteText> SubstituteTexts() const;

  // ---- State (names as the design has them) ----
  std::atomic<int32_t> sourceKind{-1};  // -1 none, 0 capture device, 1 capture card
  std::atomic<int32_t> inputNumber{0};
  std::atomic<bool> substituteChanged{false};
  std::atomic<bool> substituteShowing{false};
  std::atomic<uint64_t> frameDurationNs{kDefaultFrameDurationNs};
  std::atomic<bool> frameDurationKnown{false};
  std::atomic<int32_t> snapshotSerialSeen{0};
  std::shared_ptr<AVKitCaptureModule> captureModule;
  // Lets the module go, its capture released here and then, whoever else
  // still holds it.
  void dropCaptureModule();
  int32_t substituteWidth = kSubstituteWidth, substituteHeight = kSubstituteHeight;
  int32_t substituteRowBytes = kSubstituteWidth * 4;
  StringHolder sourceName;
  std::optional<RgbaImage> substituteImage;
  std::atomic<bool> showSubstitute{false};
  std::recursive_mutex prefLockA, prefLockB;
  std::atomic<int32_t> deviceListGenerationSeen{0};
  double formatPrefChangeSeen = 0;
  PixelBufferRef substitutePixelBuffer;
  std::atomic<bool> substituteQueued{false};
  std::atomic<bool> active{false};
  std::atomic<int32_t> keepAlive{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> substituteDirty{true};
  std::atomic<bool> aliveState{false};
  std::atomic<int32_t> frameCounter{0};
  std::atomic<int32_t> texHeight{0}, texWidth{0};
  std::atomic<uint32_t> texFourCC{0};
  std::atomic<int32_t> framesDelivered{0};
  double switchDeadline = 0;
  double lastSwitchTime = 0;
  Value settings{Dictionary{}};
  std::optional<std::string> pendingSourceFormat;
  uint32_t savedFormat = 0;
  uint32_t colourFormat = 0x32767579;  // '2vuy'
  std::atomic<bool> cardBusy{false};
  std::atomic<int32_t> sourceChangeCount{0};
  std::atomic<uint64_t> lastTickSeen{0};
  std::atomic<uint64_t> lastFrameTimeNs{0};
  DeckLinkInputPtr deckLinkInput;
  std::shared_ptr<media::VideoPreviewViewController> previewController;
  std::atomic<bool> previewShown{false};
  std::atomic<bool> previewPending{false};
  std::mutex previewLock;
  SharedSurfaceRef previewSurface;  // under previewLock

  // The capture session the preview shows (the capture device's); set and
  // cleared by the capture module.
  void SetCaptureSession(std::shared_ptr<void> session);
  std::shared_ptr<void> CaptureSession() const;
  // Clears the session only while it is this one.
  void ClearCaptureSession(const void* session);

 private:
  void releaseFramesLocked();
  void applySubstituteImage(const std::string& text);
  std::string substituteSignature() const;

  mutable std::mutex textLock_;  // the label lines, the error text, the label
  std::string labelLine1_, labelLine2_, errorText_;
  std::string label_;
  int32_t labelCount_ = -1;

  std::mutex framesLock_;
  std::array<std::shared_ptr<video_texture>, 2> frames_;  // newest first
  std::atomic<uint64_t> releaseGeneration_{0};
  bool loggedOversize_ = false;

  mutable std::mutex sessionLock_;
  std::shared_ptr<void> captureSession_;

  // The substitute images (four, ARGB) and their queue.
  std::mutex substituteLock_;
  std::vector<uint8_t> substituteBuffer_;
  int32_t substituteReadIndex_ = 0, substituteWriteIndex_ = 0;
  std::mutex substituteQueueLock_;
  std::deque<PixelBufferRef> substituteQueue_;
  // What the layers get of it.
  std::shared_ptr<video_texture> substituteTexture_;
  PixelBufferRef substituteUploaded_;
  int32_t substituteVersion_ = 0;
  std::string substituteRendered_;  // the signature of the last rendering
};

// ---- The table of inputs ----
// A number outside 241 to 248 or an index outside 0 to 7 is ignored or
// answers the empty value.

// Once, when the display object is made: "cam_sync" (logged as
// "gCameraSyncSource %d\n"), then the eight inputs from their preferences.
void SetupVideoInputs();
bool VideoInputsReady();
videoInput* VideoInputAt(int index);
videoInput* VideoInputNumbered(int number);
int CameraSyncSource();
// The live handler of "VideoInput%d": a dictionary (or its text) applied
// to that input with both its locks held; anything else is ignored.
void ApplyVideoInputPref(const std::string& key, const Value& value);
void RefreshAVFoundationInputs();
void RefreshBlackmagicInputs();
std::string GetVideoInputDescription(int number);
bool IsDeckLinkInputInUse(uint64_t deviceID);
// Main thread only.
std::shared_ptr<media::VideoPreviewViewController> GetVideoInputPreview(int index);
void SelectVideoInputPreview(const media::VideoPreviewViewController* controller);
void ReleaseVideoInputPreviews();
void SetAutoResetCameras(int on);
bool AutoResetCameras();
void SetAutoFormatDisable(int on);
bool AutoFormatDisable();
double AutoFormatDisableChangeTime();
// The user-default device histories (created empty and saved when missing).
Array GetAVKitHistory();
Array GetAVKitHistoryLive();
Array GetDeckLinkHistory();

// What the player engine asks of an input once per rendered frame: its
// keep-alive is set and its state answered.
struct VideoInputTickState {
  bool exists = false;
  bool hasSignal = false;
  int32_t frameCounter = 0;
  int32_t formatCounter = 0;
  int32_t width = 0, height = 0;
};
VideoInputTickState VideoInputTick(int index);
// The frame a layer shows: the substitute while it is showing, else the
// newest frame (or the zero texture), taken under GlobalMediaLock.
struct VideoInputFrame {
  std::shared_ptr<video_texture> texture;
  int32_t serial = -1;
  int64_t time = 0;
  int32_t width = 0, height = 0;
};
VideoInputFrame GetVideoInputFrame(int index);

}  // namespace zelo
