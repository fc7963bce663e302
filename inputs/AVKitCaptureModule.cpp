/*
 * Runs one video input's capture session from choosing the device to tearing it down.
 * setupVideoInput resolves the settings to a device and starts a session, whose frames reach
 * captureOutput on a serial queue and go on to the parent input, with some also passed to the main
 * queue as previews. releaseDevice parks the old session until its stop notification arrives; a
 * set-up that comes in between answers false and queues a retry. mutex_ guards the shared pointers
 * and texts, while the flags and times are atomics. The parent is a raw pointer, so
 * detachFromInput has to run before the input goes away.
 */
#include "inputs/AVKitCaptureModule.h"

#include <chrono>
#include <cstdio>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/SystemLog.h"
#include "core/ValueNumbers.h"
#include "inputs/VideoInput.h"
#include "media/VideoPreviewViewController.h"
#include "platform/WorkQueue.h"

namespace zelo {
namespace {

constexpr uint32_t k4KWidth = 3840, k4KHeight = 2160;
constexpr double k4KLowestRate = 4.9, k4KHighestRate = 30.1;
constexpr int32_t kHdWidth = 1024;
constexpr float kCameraGamma = 2.2f;
constexpr auto kLockRetry = std::chrono::milliseconds(10);

double (*gClock)() = nullptr;
// The last 4K wish of any capture-device input: one flag for all of them.
std::atomic<bool> gLast4K{false};

// At most 31 bytes, never cutting a character in two.
std::string Cut(const std::string& text) {
  // The limit counts a closing zero byte: 31 bytes pass whole, 32 are cut.
  if (text.size() < kSourceStringBytes) return text;
  size_t n = kSourceStringBytes - 1;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // n has stepped back to the start of a character. If a two-byte character fills bytes 30 and 31,
  // the cut moves from 31 to 30 and the whole character is left out.
  return text.substr(0, n);
}

// The format's whole rate range must lie within 4.9 to 30.1, not merely overlap it. A 3840 x 2160
// format of 5 to 30 frames a second counts; one of 5 to 60 does not.
bool Offers4K(const CaptureDevice& d) {
  for (const CaptureDeviceFormat& f : d.formats())
    if (f.width == k4KWidth && f.height == k4KHeight && f.minFrameRate >= k4KLowestRate &&
        f.maxFrameRate <= k4KHighestRate)
      return true;
  return false;
}

CaptureDevicePtr WithUniqueID(const std::vector<CaptureDevicePtr>& devices, const std::string& id) {
  // A settings entry without a unique ID gives an empty text here, which must not match a device.
  if (id.empty()) return nullptr;
  for (const CaptureDevicePtr& d : devices)
    if (d->uniqueID() == id) return d;
  return nullptr;
}

}  // namespace

void AVKitCaptureModule::SetClockForTesting(double (*now)()) {
  gClock = now;
}

double AVKitCaptureModule::Now() {
  return gClock ? gClock() : static_cast<double>(HostTimeNs()) * 1e-9;
}

// The observers are added here and not in the constructor because they need a weak pointer, which
// exists only once a shared_ptr owns the module. They hold it weakly so that a registered observer
// does not keep the module alive.
std::shared_ptr<AVKitCaptureModule> AVKitCaptureModule::initWithVideoInput(videoInput* parent) {
  auto m = std::shared_ptr<AVKitCaptureModule>(new AVKitCaptureModule(parent));
  std::weak_ptr<AVKitCaptureModule> weak = m;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  m->stopObserver_ = ScopedObserver(center, center.addObserver(kCaptureSessionDidStopRunningNotification,
                                                              [weak](const Notification& n) {
                                                                auto self = weak.lock();
                                                                if (!self) return;
                                                                std::lock_guard lock(self->mutex_);
                                                                // Only the session parked by the latest release ends
                                                                // the teardown. A late stop from an earlier session,
                                                                // or one that comes after the timeout dropped the
                                                                // parked session, must not clear the flag.
                                                                if (!self->stoppingSession_ ||
                                                                    n.object != self->stoppingSession_.get())
                                                                  return;
                                                                self->stoppingSession_.reset();
                                                                self->isTearingDownCapture_.store(false);
                                                              }));
  m->disconnectObserver_ = ScopedObserver(
      center, center.addObserver(
                  kCaptureDeviceWasDisconnectedNotification,
                  [weak](const Notification& n) {
                    auto self = weak.lock();
                    if (!self) return;
                    {
                      // The lock ends with this block, because deviceDisconnected takes mutex_
                      // again through videoDevice and releaseDevice, and a std::mutex cannot be
                      // locked twice by one thread.
                      std::lock_guard lock(self->mutex_);
                      if (!self->videoDevice_ || n.object != self->videoDevice_.get()) return;
                    }
                    self->deviceDisconnected();
                  },
                  Delivery::MainThread));
  m->interruptObserver_ =
      ScopedObserver(center, center.addObserver(kCaptureSessionWasInterruptedNotification, [](const Notification&) {}));
  m->errorObserver_ = ScopedObserver(
      center, center.addObserver(kCaptureSessionRuntimeErrorNotification, [weak](const Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->mutex_);
          if (!self->session_ || n.object != self->session_.get()) return;
        }
        // The pointer form of any_cast gives null when the notification carries something other
        // than a string, hence the fallback text.
        const std::string* why = std::any_cast<std::string>(&n.userInfo);
        SystemLog("sessionRuntimeError %@", why ? *why : std::string("(no reason)"));
      }));
  return m;
}

AVKitCaptureModule::~AVKitCaptureModule() {
  // After detachFromInput this returns at once, so a module that outlives its input does not reach
  // for it.
  releaseDevice();
}

// Returns its own reference, taken under the lock, so the caller's device stays alive even if
// another thread releases it meanwhile. session does the same.
CaptureDevicePtr AVKitCaptureModule::videoDevice() const {
  std::lock_guard lock(mutex_);
  return videoDevice_;
}

CaptureSessionPtr AVKitCaptureModule::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

std::string AVKitCaptureModule::sourceString() const {
  std::lock_guard lock(mutex_);
  return sourceString_;
}

CaptureDevicePtr AVKitCaptureModule::FindDevice(const Value& settings) {
  const std::string* text = settings["AVFoundationSource"].asString();
  if (!text || text->empty()) return nullptr;
  const std::vector<CaptureDevicePtr> devices = CaptureDevices();
  // "Name (bus)": the bus is what the last " (" opens, without its ")".
  const size_t open = text->rfind(" (");
  // The last " (" is the one that counts, so a name may hold brackets: "Cam (Left) (usb-1)" gives
  // the name "Cam (Left)" and the bus "usb-1".
  if (open != std::string::npos) {
    const std::string name = text->substr(0, open);
    std::string bus = text->substr(open + 2);
    std::erase(bus, ')');
    const Value* chosen = nullptr;
    if (const Array* live = settings["av_sources_live"].asArray()) {
      for (const Value& e : *live)
        if (e.isDictionary() && e["name"].stringValue() == name && e["busInfo"].stringValue() == bus) {
          chosen = &e;
          break;
        }
      if (!chosen)
        for (const Value& e : *live)
          if (e.isDictionary() && e["name"].stringValue() == name) {
            // No entry had both name and bus, so the first with the right name is taken. A camera
            // moved to another port is still found this way.
            chosen = &e;
            break;
          }
    }
    // The entry must also belong to a device present now, or the result is null. A text with " ("
    // ends here and is not tried in the older form.
    return chosen ? WithUniqueID(devices, (*chosen)["uniqueID"].stringValue()) : nullptr;
  }
  // "Name:uniqueID".
  for (size_t colon = text->find(':'); colon != std::string::npos; colon = text->find(':', colon + 1))
    if (CaptureDevicePtr d = WithUniqueID(devices, text->substr(colon + 1))) return d;
  return nullptr;
}

bool AVKitCaptureModule::setupVideoInput(const Value& settings) {
  setupWasNoOp_.store(false);
  // Each call takes a new number, which makes a retry queued by an earlier call out of date.
  const uint64_t generation = ++setupGeneration_;
  if (isTearingDownCapture_.load()) {
    // With a release at 10.0 s, a set-up at 10.2 s is put off to about 10.7, 11.2 and 11.7 s. At
    // the last, 1.7 s have passed, more than the 1.5 allowed, and the rebuild is forced.
    if (Now() - tearDownStartTime_.load() <= kTeardownTimeoutSeconds) {
      // The old session has not said it stopped: try again in a moment, on
      // the main queue, unless another set-up comes first.
      std::weak_ptr<AVKitCaptureModule> weak = weak_from_this();
      MainQueue::after(std::chrono::milliseconds(static_cast<int>(kTeardownRetrySeconds * 1000)),
                       [weak, settings, generation] {
                         auto self = weak.lock();
                         // detached_ is looked at before parent_ is used, since the input may be
                         // gone by the time the retry runs.
                         if (!self || self->detached_.load() || self->setupGeneration_.load() != generation) return;
                         videoInput* input = self->parent_;
                         std::scoped_lock locks(input->prefLockA, input->prefLockB);
                         // The input may have moved on to another capture module while the retry
                         // was waiting.
                         if (input->captureModule.get() != self.get()) return;
                         // The input counts as active from what this set-up answers.
                         input->active.store(self->setupVideoInput(settings));
                       });
      return false;
    }
    LogLine("AVF Video Input teardown timeout — forcing rebuild");
    isTearingDownCapture_.store(false);
    std::lock_guard lock(mutex_);
    // With the parked session gone, its late stop notification matches nothing and cannot end a
    // later teardown early.
    stoppingSession_.reset();
  }
  {
    std::lock_guard lock(mutex_);
    setupDict_ = settings;
  }
  const CaptureDevicePtr device = FindDevice(settings);
  const bool want4K = ValueBool(settings["AVFoundation4K"]);
  const bool has4K = device && Offers4K(*device);
  // The running session is kept when the device is the same and the 4K wish either has not changed
  // or makes no difference. Switching 4K on for a camera that does not offer it therefore causes
  // no restart.
  if (device && device == videoDevice()) {
    if (want4K == gLast4K.load() || !has4K) {
      if (!has4K) gLast4K.store(want4K);
      setupWasNoOp_.store(true);
      return true;
    }
  }
  gLast4K.store(want4K);
  if (parent_->CaptureSession() || session()) releaseDevice();
  {
    std::lock_guard lock(mutex_);
    // Set after the release above, which clears this member. With no device found it becomes null.
    videoDevice_ = device;
  }
  if (device) {
    CaptureSessionPtr session = CaptureSession::create();
    parent_->SetCaptureSession(session);
    {
      std::lock_guard lock(mutex_);
      session_ = session;
    }
    // A lost connection is only logged here; canAddInput below decides whether the set-up goes on.
    if (!device->connected()) LogLine("## Error allocating AVCaptureDeviceInput for AVCaptureSession");
    if (want4K && has4K) session->setPreset(CaptureSession::Preset::UHD3840x2160);
    if (!session->canAddInput(device)) {
      LogLine("## Could not add input to AVCaptureSession");
      return false;
    }
    session->beginConfiguration();
    session->addInput(device);
    auto queue = std::make_shared<SerialQueue>(kVideoInputQueueName);
    // The module owns the output and the output owns this callback, so a strong pointer would form
    // a cycle and neither would be freed.
    std::weak_ptr<AVKitCaptureModule> weak = weak_from_this();
    auto output = std::make_shared<CaptureVideoOutput>(queue, [weak](const CaptureFrame& frame) {
      if (auto self = weak.lock()) self->captureOutput(frame);
    });
    session->addOutput(output);
    // The label and sourceString_ get the cut name, while the source name gets the full one.
    const std::string name = Cut(device->localizedName());
    {
      std::lock_guard lock(mutex_);
      queue_ = queue;
      videoOutput_ = output;
      sourceString_ = name;
    }
    parent_->SetLabelLines(name, parent_->GetLabelLine2());
    parent_->SetSourceName(device->localizedName());
    parent_->SetErrorText("");
    session->commitConfiguration();
    // Reset before the session starts, as frames then arrive on another thread. The 0 lets the
    // first frame be previewed at once, and the zero size makes it count as a size change, which
    // publishes the name with its dimensions.
    lastPreviewDeliveryTime_.store(0);
    width_.store(0);
    height_.store(0);
    session->startRunning();
    avfCaptureActive_.store(false);
    // The release above may have set this. The new session runs already, so the next set-up need
    // not wait for the old one to report its stop.
    isTearingDownCapture_.store(false);
    return true;
  }
  // No such device: the input stays active and says so.
  const std::string* wanted = settings["AVFoundationSource"].asString();
  std::string line1 = "AVFoundation";
  if (wanted) {
    parent_->SetSourceName("N/A: " + *wanted);
    line1 = Cut(*wanted);
    std::lock_guard lock(mutex_);
    sourceString_ = line1;
  }
  parent_->SetLabelLines(line1, "");
  parent_->SetErrorText("(Device Not Found)");
  parent_->setImageSize(kMissingDeviceSubstituteWidth, kMissingDeviceSubstituteHeight);
  parent_->SetSubstituteState(ValueBool(settings["ShowSubstitute"]), true);
  return true;
}

void AVKitCaptureModule::detachFromInput() {
  // The release has to come first, because releaseDevice does nothing once detached_ is set.
  releaseDevice();
  setupGeneration_.fetch_add(1);  // a set-up retry still queued does nothing
  detached_.store(true);
}

void AVKitCaptureModule::releaseDevice() {
  // Detached, everything was released with the input.
  if (detached_.load()) return;
  // A local reference keeps the session alive through the stop and lets stopRunning be called
  // without mutex_, which the stop observer needs.
  CaptureSessionPtr s = session();
  if (!s && !parent_->CaptureSession()) return;
  isTearingDownCapture_.store(true);
  tearDownStartTime_.store(Now());
  avfCaptureActive_.store(false);
  if (s) {
    {
      std::lock_guard lock(mutex_);
      // Parked before stopRunning, so that a stop notification sent during that call already finds
      // its match.
      stoppingSession_ = s;
    }
    s->stopRunning();
    s->removeInput();
    s->removeOutput();
  }
  parent_->ClearCaptureSession(s.get());
  std::lock_guard lock(mutex_);
  session_.reset();
  videoOutput_.reset();
  queue_.reset();
  // Cleared so that a later set-up for the same device builds a new session and does not take it
  // as unchanged.
  videoDevice_.reset();
}

void AVKitCaptureModule::deviceDisconnected() {
  // Main thread: the input's locks are taken without waiting, since whoever
  // holds them may be waiting for this very call to end.
  if (detached_.load()) return;
  videoInput* input = parent_;
  std::unique_lock a(input->prefLockA, std::try_to_lock);
  std::unique_lock b(input->prefLockB, std::try_to_lock);
  // If only one lock was free, it is given back on return. The attempt is repeated every 10 ms
  // until both are free.
  if (!a.owns_lock() || !b.owns_lock()) {
    std::weak_ptr<AVKitCaptureModule> weak = weak_from_this();
    // The retry remembers which device went. If a set-up has chosen another by then, the new one
    // is left alone.
    const CaptureDevicePtr device = videoDevice();
    MainQueue::after(kLockRetry, [weak, device] {
      auto self = weak.lock();
      if (self && device && self->videoDevice() == device) self->deviceDisconnected();
    });
    return;
  }
  LogPrintf("video_input %d: capture device '%s' disconnected\n", input->inputNumber.load(),
            sourceString().c_str());
  releaseDevice();
}

void AVKitCaptureModule::captureOutput(const CaptureFrame& frame) {
  if (!frame.buffer || detached_.load()) return;
  avfCaptureActive_.store(true);
  const double now = Now();
  lastAvfFrameTime_.store(now);
  // The frame's time is taken on arrival, before the preview work and the buffer lock can delay
  // it.
  const uint64_t t = VideoInputHostTimeNs();
  videoInput* input = parent_;
  // The preview: at most 15 pictures a second, the frame's own surface.
  const double lastPreview = lastPreviewDeliveryTime_.load();
  // A last time of 0 means no preview yet. At 25 frames a second, a frame 40 ms after the last
  // preview is too early and the one at 80 ms passes, so every second frame is shown.
  if (input->previewShown.load() && (lastPreview == 0 || now - lastPreview >= kPreviewIntervalSeconds)) {
    if (const SharedSurfaceRef& surface = frame.buffer->surface()) {
      lastPreviewDeliveryTime_.store(now);
      {
        std::lock_guard lock(input->previewLock);
        input->previewSurface = surface;
      }
      // At most one drain task is outstanding. While it is, newer surfaces just replace the one in
      // previewSurface, so a busy main thread shows the latest picture and builds up no backlog.
      if (!input->previewPending.exchange(true)) {
        MainQueue::async([input] {
          for (;;) {
            SharedSurfaceRef shown;
            {
              std::lock_guard lock(input->previewLock);
              shown = std::move(input->previewSurface);
              // The slot must be truly empty after the move, because the check for a waiting
              // surface below tests it.
              input->previewSurface.reset();
            }
            const auto& c = input->previewController;
            if (shown && input->previewShown.load() && c && c->hasAvfPreviewView()) c->setAvfPreviewContents(shown);
            input->previewPending.store(false);
            bool waiting;
            {
              std::lock_guard lock(input->previewLock);
              waiting = static_cast<bool>(input->previewSurface);
            }
            bool expected = false;
            // A surface stored just before the flag was cleared had no task queued for it, so this
            // loop claims the flag again and shows it. If the claim fails, a newer frame has set
            // the flag and queued its own task, which takes over.
            if (!waiting || !input->previewPending.compare_exchange_strong(expected, true)) break;
          }
        });
      }
    }
  }
  // The frame, straight from the buffer's memory.
  PixelBuffer& buffer = *frame.buffer;
  const CaptureSessionPtr s = session();
  if (!buffer.lock(LockMode::ReadOnly)) return;
  InputFrameDesc d;
  d.pixels = buffer.baseAddress();
  d.srcRowBytes = static_cast<int32_t>(buffer.bytesPerRow());
  d.width = static_cast<int32_t>(buffer.width());
  d.height = static_cast<int32_t>(buffer.height());
  d.pixelFormat = static_cast<uint32_t>(buffer.format());
  d.gamma = kCameraGamma;
  // The width must exceed 1024: a 1024-wide picture gives 0, a 1280-wide one gives 1.
  d.hdColour = d.width > kHdWidth ? 1 : 0;
  // A frame that arrives after the session was released or stopped is still passed on, but marked
  // not ready.
  d.ready = s && s->isRunning() ? 1 : 0;
  d.dataBytes = buffer.dataSize();
  // Must stay between lock and unlock, since d.pixels points straight into the buffer's memory.
  input->PushFrame(d, t);
  buffer.unlock(LockMode::ReadOnly);
  // The source name is rewritten only when the size changes, for example to "Cam 1280x720", and
  // not for each frame. A very long device name is cut to fit the 160-byte buffer.
  if (d.width != width_.load() || d.height != height_.load()) {
    width_.store(d.width);
    height_.store(d.height);
    const CaptureDevicePtr device = videoDevice();
    char name[160];
    std::snprintf(name, sizeof name, "%s %dx%d", device ? device->localizedName().c_str() : "", d.width, d.height);
    input->SetSourceName(name);
  }
}

}  // namespace zelo
