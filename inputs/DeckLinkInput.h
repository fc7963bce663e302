#pragma once
// The capture-card source of one video input: one input of a card of the
// capture-card backend (platform/capturecard), its frames handed to the
// input's PushFrame, its status line, and the decisions to reopen it when
// the incoming format changes or the card comes and goes.
//
// Threads: Setup, Stop and CheckDevice run with both preference locks of the
// input held (main thread, or the render thread for switches and card-list
// changes). Frames arrive on the card's input thread and are processed one
// at a time, for every card, on the serial queue "processFrameQueue". The
// frame callbacks only try the preference locks and drop the frame while
// they are held; the format-change callback waits for them, but gives up
// once the input is being stopped (whoever stops it holds them and waits for
// the card's thread).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Value.h"
#include "platform/capturecard/CaptureCard.h"

namespace zelo {

class videoInput;
struct InputFrameDesc;

// Raised whenever a card arrives or leaves; the inputs of kind 1 look at
// their cards again when it changes.
std::atomic<int32_t>& DeckLinkDeviceListGeneration();

// What a display mode is (by its FourCC, first character in the top byte):
// size, scanning, colour and the frame duration the input's frame rate
// takes. Codes not known are 1920 x 1080 progressive at 1/30 s.
struct DeckLinkModeInfo {
  int32_t width = 1920, height = 1080;
  bool interlaced = false;
  bool hdColour = true;              // Rec. 709; only NTSC and PAL are Rec. 601
  uint64_t duration = 1000, timeScale = 30000;
};
DeckLinkModeInfo DeckLinkModeInfoFor(uint32_t mode);

class DeckLinkInput : public std::enable_shared_from_this<DeckLinkInput> {
 public:
  DeckLinkInput() = default;
  virtual ~DeckLinkInput();
  DeckLinkInput(const DeckLinkInput&) = delete;
  DeckLinkInput& operator=(const DeckLinkInput&) = delete;

  // Opens or re-opens the card input for the settings (flag 1: reopen the
  // card, flag 2: settings from the preferences), with both preference
  // locks of the input held. Answers whether the input is usable. The
  // object must be held by a shared_ptr.
  virtual bool Setup(const Value& settings, videoInput* input, int flags);
  // After a change of the card list: whether the input must be reconfigured.
  virtual bool CheckDevice(const Value& settings);
  // Clears the source name, rebuilds the status text; answers noSignal.
  virtual bool RefreshStatus();
  void UpdateStatusText();
  void SetModeInfo();
  void CheckFormatDetection(std::shared_ptr<card::Attributes> attributes);
  virtual bool HasNoInputSource() const { return noSignal_.load(); }
  virtual bool IsOpen() const;
  virtual void Stop();
  // Stops the streams and lets go of the card, touching nothing of the
  // input: before the input lets go of this object.
  void ReleaseCard() { releaseCard(); }

  // The screen preview every received frame of the enabled input is drawn
  // through (none: no preview); kept across reopens. Any thread.
  void SetScreenPreviewCallback(std::shared_ptr<card::ScreenPreviewCallback> preview);

  // The card's callbacks (forwarded from the card's threads).
  card::Result VideoInputFormatChanged(uint32_t events, const card::DisplayMode& mode, uint32_t signalFlags);
  card::Result VideoInputFrameArrived(const card::VideoFramePtr& frame);
  // On "processFrameQueue".
  void ProcessFrame(const card::VideoFramePtr& frame);

  // ---- What the status line and the tests read ----
  uint32_t displayMode() const { return displayMode_.load(); }
  int deviceNumber() const { return deviceNumber_; }
  uint64_t deviceID() const { return deviceID_.load(); }
  bool formatDetection() const { return formatDetection_.load(); }
  bool modeUnsupported() const { return modeUnsupported_.load(); }
  int32_t noSignalCount() const { return noSignalCount_.load(); }
  std::string displayName() const;

 private:
  void releaseCard();
  bool lockPrefsWaiting();

  videoInput* owner_ = nullptr;
  int deviceNumber_ = 0;
  std::atomic<uint32_t> displayMode_{0};
  std::atomic<bool> modeUnsupported_{false};
  std::atomic<bool> interlaced_{false};
  std::atomic<bool> hdColour_{true};
  std::atomic<bool> noSignal_{true};
  std::atomic<int32_t> noSignalCount_{0};
  std::atomic<bool> reportSize_{false};
  std::atomic<bool> formatDetection_{false};
  std::atomic<bool> open_{false};      // the input interface is enabled
  std::atomic<bool> stopping_{false};  // streams are being stopped: callbacks give up waiting
  std::atomic<int32_t> modeWidth_{0}, modeHeight_{0};
  std::atomic<uint64_t> deviceID_{0};

  std::mutex previewLock_;  // screenPreview_
  std::shared_ptr<card::ScreenPreviewCallback> screenPreview_;

  mutable std::mutex textLock_;  // the texts below
  std::string displayName_;
  std::string nameText_, modeText_;
  char modeCode_[8] = {0};

  // The card and its input interface: changed only with the input's
  // preference locks held; the callbacks never touch them.
  card::DevicePtr deckLink_;
  card::InputPtr deckLinkIn_;
  std::shared_ptr<card::InputCallback> callback_;
};
using DeckLinkInputPtr = std::shared_ptr<DeckLinkInput>;

// ---- Software conversions of the capture-card path ----

// 8-bit YCbCr 4:2:2 to 32-bit ARGB (bytes 255, R, G, B), video range, by
// the Rec. 709 coefficients when hdColour is set, else Rec. 601. Chroma
// first: Cb Y0 Cr Y1 ('2vuy'); luma first: Y0 Cb Y1 Cr ('yuvs'). Plain,
// interlaced (each row but the last blended with the row below) or half
// size (half width and height, two source rows a destination row).
void Convert422ChromaFirst(const InputFrameDesc& desc);
void Convert422LumaFirst(const InputFrameDesc& desc);
// Copies rows of a four-byte-a-pixel frame: exactly min(width x 4, both
// row bytes) bytes a row, 64-byte blocks first and the tail after.
void CopyRowsByWidth(const InputFrameDesc& desc);
void CopyRowsByRowBytes(const InputFrameDesc& desc);

}  // namespace zelo

namespace zelo {

// A frame of 8-bit pixels in memory the owner keeps, readable by the card
// interface (for a card output or a conversion). Not counted: the owner
// keeps it alive while the card uses it.
class Zelo8BitVideoFrame final : public card::VideoFrame {
 public:
  Zelo8BitVideoFrame(int64_t width, int64_t height, uint32_t pixelFormat, uint32_t flags)
      : width_(width), height_(height), pixelFormat_(pixelFormat), flags_(flags) {}
  void setRowBytes(int64_t rowBytes) { rowBytes_ = rowBytes; }
  void setData(void* data) { data_ = data; }
  void* data() const { return data_; }

  int32_t width() const override { return static_cast<int32_t>(width_); }
  int32_t height() const override { return static_cast<int32_t>(height_); }
  int32_t rowBytes() const override { return static_cast<int32_t>(rowBytes_); }
  uint32_t pixelFormat() const override { return pixelFormat_; }
  uint32_t flags() const override { return flags_; }
  // The data pointer through a buffer; kNoInterface without data.
  std::shared_ptr<card::VideoBuffer> videoBuffer(card::Result* result = nullptr) override;

 private:
  int64_t width_ = 0, height_ = 0, rowBytes_ = 0;
  uint32_t pixelFormat_ = 0, flags_ = 0;
  void* data_ = nullptr;
};

}  // namespace zelo
