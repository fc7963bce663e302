/*
 * Brings video frames from capture devices to a handler, and offers software test patterns as
 * devices beside the V4L2 ones. A registry holds the pattern devices; a stream opened on one runs
 * a detached thread that copies a prepared picture into pooled buffers and draws a moving square
 * on it. A session joins one input to one output: startRunning opens the stream, and each frame
 * then goes through deliver to the output's queue, where the handler runs. A generation number,
 * raised by every start and stop, drops frames of an earlier run. The session calls stop and posts
 * notifications with its mutex released, so observers may call back into it.
 */
#include "platform/VideoCapture.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "platform/NotificationCenter.h"
#include "platform/VideoCaptureV4L2.h"
#include "platform/WorkQueue.h"

namespace zelo {
namespace {

constexpr uint32_t k4KWidth = 3840, k4KHeight = 2160;
constexpr double k4KMinRate = 5, k4KMaxRate = 30;
constexpr double kMinPatternRate = 1, kMaxPatternRate = 240;
constexpr uint32_t kMaxPatternSize = 8192;
constexpr int kBars = 8;
// 75 % bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr uint8_t kBarRGB[kBars][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                       {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
constexpr size_t kPatternBuffers = 4;
constexpr uint32_t kHdWidth = 1024;

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Any code but BGRA gives UYVY, the same choice PatternPicture makes for its bytes.
PixelFormat PatternPixelFormat(uint32_t fourcc) {
  return fourcc == fourCC("BGRA") ? PixelFormat::BGRA32 : PixelFormat::UYVY422;
}

// One frame of the pattern, drawn once per stream; the moving square is
// drawn over a copy for every frame.
class PatternPicture {
 public:
  // The two-byte form is drawn in pairs of pixels and so needs an even width; ReadSize and
  // RegisterTestPatternDevice round odd widths up for this.
  PatternPicture(uint32_t width, uint32_t height, uint32_t fourcc)
      : width_(width), height_(height), bgra_(fourcc == fourCC("BGRA")) {
    rowBytes_ = width * (bgra_ ? 4 : 2);
    bytes_.resize(static_cast<size_t>(rowBytes_) * height);
    // The lowest eighth is a black band for the square to move in. Of 1080 lines the bars take 945
    // and the band 135.
    const uint32_t barsHeight = height - height / 8;
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row = bytes_.data() + static_cast<size_t>(y) * rowBytes_;
      for (uint32_t x = 0; x < width; x += bgra_ ? 1 : 2) {
        // The 64-bit product cannot overflow, and x < width keeps the result within 0 to 7. At a
        // width of 1920 each bar is 240 pixels wide: x 239 gives bar 0, x 240 gives bar 1.
        const int bar = static_cast<int>(static_cast<uint64_t>(x) * kBars / width);
        const uint8_t* rgb = y < barsHeight ? kBarRGB[bar] : kBarRGB[kBars - 1];
        put(row, x, rgb);
      }
    }
    // Even, so that each position of the square starts on a pixel pair, and at least 2, so that
    // drawFrame never divides by zero. A height of 1080 gives 135, made even as 134.
    square_ = std::max<uint32_t>(2, (height / 8) & ~1u);
  }

  void drawFrame(uint8_t* dst, uint32_t dstRowBytes, uint64_t frame) const {
    // Copied row by row, because the rows of the destination may be longer than those of the
    // picture.
    for (uint32_t y = 0; y < height_; ++y)
      std::memcpy(dst + static_cast<size_t>(y) * dstRowBytes, bytes_.data() + static_cast<size_t>(y) * rowBytes_,
                  rowBytes_);
    // The square of the bottom band, one square further each frame.
    const uint32_t steps = std::max<uint32_t>(1, width_ / square_);
    // A width of 1920 and a square of 134 give 14 whole steps. Frame 13 stands at x 1742, frame 14
    // is back at 0 and frame 15 at 134.
    const uint32_t x0 = static_cast<uint32_t>(frame % steps) * square_;
    const uint8_t white[3] = {255, 255, 255};
    for (uint32_t y = height_ - std::min(square_, height_); y < height_; ++y)
      for (uint32_t x = x0; x < std::min(width_, x0 + square_); x += bgra_ ? 1 : 2)
        put(dst + static_cast<size_t>(y) * dstRowBytes, x, white);
  }

 private:
  // In the two-byte form x must be even: the four bytes written cover pixels x and x + 1 with one
  // colour.
  void put(uint8_t* row, uint32_t x, const uint8_t rgb[3]) const {
    if (bgra_) {
      uint8_t* p = row + x * 4;
      p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0], p[3] = 255;
      return;
    }
    const YCbCr8 c = TestPatternYCbCr(rgb[0], rgb[1], rgb[2], width_);
    uint8_t* p = row + x * 2;  // Cb Y0 Cr Y1
    p[0] = c.cb, p[1] = c.y, p[2] = c.cr, p[3] = c.y;
  }

  uint32_t width_, height_, rowBytes_ = 0, square_ = 2;
  bool bgra_;
  std::vector<uint8_t> bytes_;
};

// The state a pattern stream's thread shares with its handle; it outlives
// the handle so that a stop in progress finishes after the session is gone.
struct PatternState {
  std::mutex m;
  std::condition_variable cv;
  bool stopRequested = false;
  bool ended = false;  // the thread has left its frame loop
  // Left here by a stop that finds the thread still running; the thread takes it out and calls it.
  std::function<void()> done;
};

class TestPatternStream final : public CaptureStream {
 public:
  TestPatternStream(const TestPatternSettings& s, uint32_t width, uint32_t height, CaptureDevice::Deliver deliver,
                    std::function<void()> disconnected)
      : state_(std::make_shared<PatternState>()) {
    auto pool = PixelBufferPool::create(PatternPixelFormat(s.fourcc), width, height, {true}, kPatternBuffers);
    // The thread works on its own copies and on the shared state, not on this object, which may be
    // destroyed while the thread still runs.
    thread_ = std::thread([state = state_, s, width, height, pool, deliver = std::move(deliver),
                           disconnected = std::move(disconnected)] {
      Run(*state, s, width, height, pool, deliver, disconnected);
    });
    thread_.detach();  // it ends by itself once stopped (see PatternState)
  }
  ~TestPatternStream() override { stop(nullptr); }

  // Only the first call counts; a later one, such as the destructor's after an explicit stop,
  // returns and its done is not called. If the thread has already ended, as after an unplugging,
  // done runs here on the caller's thread; otherwise it is left for the pattern thread.
  void stop(std::function<void()> done) override {
    std::function<void()> now;
    {
      std::lock_guard lock(state_->m);
      if (state_->stopRequested) return;
      state_->stopRequested = true;
      if (state_->ended)
        now = std::move(done);
      else
        state_->done = std::move(done);
    }
    // Wakes the thread from its wait for the next frame, so a stop need not last out the period.
    state_->cv.notify_all();
    if (now) now();
  }

 private:
  static void Run(PatternState& state, const TestPatternSettings& s, uint32_t width, uint32_t height,
                  const std::shared_ptr<PixelBufferPool>& pool, const CaptureDevice::Deliver& deliver,
                  const std::function<void()>& disconnected) {
    setCurrentThreadName("testPattern");
    const PatternPicture picture(width, height, s.fourcc);
    // 30 frames a second give a period of 33,333,333 ns.
    const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / s.frameRate));
    auto next = std::chrono::steady_clock::now();
    uint64_t frame = 0;
    bool unplugged = false;
    for (;;) {
      {
        std::unique_lock lock(state.m);
        // True only for a stop; a time-out goes on to draw a frame. The first deadline is the
        // current time, so the first frame comes without a wait.
        if (state.cv.wait_until(lock, next, [&] { return state.stopRequested; })) break;
      }
      // With a period of 40 ms, a thread that wakes 100 ms late finds the new deadline 60 ms in
      // the past. It is then set 40 ms from now, so no burst of frames follows.
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now + period;  // late: keep the rate, skip what was missed
      if (!s.presenceFile.empty() && !FileExists(s.presenceFile)) {
        unplugged = true;
        break;
      }
      PixelBufferRef buffer = pool ? pool->makeBuffer() : nullptr;
      // Without a buffer only this frame is lost: the deadline has already moved on, so the next
      // try comes a period later, and the square does not skip a step.
      if (!buffer || !buffer->lock(LockMode::ReadWrite)) continue;
      picture.drawFrame(static_cast<uint8_t*>(buffer->baseAddress()), buffer->bytesPerRow(), frame++);
      buffer->unlock(LockMode::ReadWrite);
      deliver({std::move(buffer), HostTimeNs()});
    }
    // Called before ended is set and with the mutex free. A stop made from inside the callback
    // therefore stores its done, and the code below picks it up.
    if (unplugged && disconnected) disconnected();
    std::function<void()> done;
    {
      std::unique_lock lock(state.m);
      state.ended = true;
      if (!state.stopRequested) return;  // unplugged: the stop comes later and finishes at once
      // A negative delay ends the thread without calling done, so the stop is never reported as
      // finished.
      if (s.stopDelaySeconds < 0) return;
      done = std::move(state.done);
    }
    if (s.stopDelaySeconds > 0)
      std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(s.stopDelaySeconds * 1e9)));
    if (done) done();
  }

  std::shared_ptr<PatternState> state_;
  std::thread thread_;
};

class TestPatternDevice final : public CaptureDevice {
 public:
  explicit TestPatternDevice(const TestPatternSettings& s)
      : CaptureDevice(s.uniqueID, s.name, s.busInfo, "Zelo", true), settings_(s) {}

  // A stream already open keeps the copy of the settings it was opened with; the change shows at
  // the next openStream.
  void update(const TestPatternSettings& s) {
    std::lock_guard lock(mutex_);
    settings_ = s;
  }
  TestPatternSettings settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }

  std::vector<CaptureDeviceFormat> formats() const override {
    const TestPatternSettings s = settings();
    std::vector<CaptureDeviceFormat> out{{s.width, s.height, s.frameRate, s.frameRate}};
    // Left out when the device's own size is already 4K, so that the size is not listed twice.
    if (s.offers4K && !(s.width == k4KWidth && s.height == k4KHeight))
      out.push_back({k4KWidth, k4KHeight, k4KMinRate, k4KMaxRate});
    return out;
  }
  bool connected() const override {
    const TestPatternSettings s = settings();
    return s.presenceFile.empty() || FileExists(s.presenceFile);
  }
  std::unique_ptr<CaptureStream> openStream(const CaptureStreamRequest& request, Deliver deliver,
                                            std::function<void()> disconnected) override {
    TestPatternSettings s = settings();
    uint32_t w = s.width, h = s.height;
    if (request.width && request.height) {
      // A size that is not offered is no error: the stream then runs at the device's own size. The
      // frame rate is the one of the settings in either case.
      const bool offered = (request.width == s.width && request.height == s.height) ||
                           (s.offers4K && request.width == k4KWidth && request.height == k4KHeight);
      if (offered) w = request.width, h = request.height;
    }
    if (!connected()) {
      LogPrintf("### %s: not connected\n", s.name.c_str());
      return nullptr;
    }
    return std::make_unique<TestPatternStream>(s, w, h, std::move(deliver), std::move(disconnected));
  }

 private:
  mutable std::mutex mutex_;
  TestPatternSettings settings_;
};

struct Registry {
  std::mutex m;
  std::map<std::string, std::shared_ptr<TestPatternDevice>> patterns;
  // Ids in order of registration. Each id here has its entry in patterns, so the two must change
  // together.
  std::vector<std::string> patternOrder;
  bool defaultMade = false;
};

Registry& Devices() {
  static Registry* r = new Registry;  // lives for the process
  return *r;
}

// Needs r.m held. The functions that use the registry call it first, which puts the default
// pattern at the head of the order. defaultMade stays true after a removal, so a removed default
// does not come back.
void MakeDefaultPattern(Registry& r) {
  if (r.defaultMade) return;
  r.defaultMade = true;
  const char* env = std::getenv("ZELO_TEST_PATTERN");
  const TestPatternSettings s = TestPatternSettingsFromText(env ? env : "");
  r.patterns[s.uniqueID] = std::make_shared<TestPatternDevice>(s);
  r.patternOrder.push_back(s.uniqueID);
}

// Writes w and h only on success, so a bad text leaves the caller's size as it was. "641x480"
// gives 642 by 480; "640x" and "640x480p" are refused.
bool ReadSize(const std::string& v, uint32_t& w, uint32_t& h) {
  const size_t x = v.find('x');
  if (x == std::string::npos) return false;
  char* end = nullptr;
  const unsigned long a = std::strtoul(v.c_str(), &end, 10);
  if (end != v.c_str() + x) return false;
  const char* rest = v.c_str() + x + 1;
  const unsigned long b = std::strtoul(rest, &end, 10);
  if (end == rest || *end || a < 2 || b < 1 || a > kMaxPatternSize || b > kMaxPatternSize) return false;
  // The largest size allowed is even, so rounding up cannot exceed it.
  w = static_cast<uint32_t>(a + (a & 1));
  h = static_cast<uint32_t>(b);
  return true;
}

}  // namespace

// ---- The pattern's colours ----

YCbCr8 TestPatternYCbCr(uint8_t r, uint8_t g, uint8_t b, uint32_t width) {
  // Widths above 1024 use the BT.709 weights, others those of BT.601. The results are in video
  // range, with Y from 16 to 235 and both chroma values centred on 128. The red bar (191, 0, 0) at
  // a width of 640 gives Y 65, Cb 100 and Cr 212.
  const bool hd = width > kHdWidth;
  const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
  const double Y = kr * R + kg * G + kb * B;
  const double cb = (B - Y) / (2 * (1 - kb)), cr = (R - Y) / (2 * (1 - kr));
  auto clamp8 = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return {clamp8(16 + 219 * Y), clamp8(128 + 224 * cb), clamp8(128 + 224 * cr)};
}

void TestPatternBarColour(int bar, uint8_t rgb[3]) {
  // An index out of range takes the nearest bar: -1 gives white, 9 gives black.
  const int i = std::clamp(bar, 0, kBars - 1);
  std::memcpy(rgb, kBarRGB[i], 3);
}

// Fields are read from left to right, and a later one overrides an earlier one of the same key. A
// refused field leaves its setting untouched: "size=1280x720,fps=500" sets the size, logs the
// second field and keeps the default rate.
TestPatternSettings TestPatternSettingsFromText(const std::string& text) {
  TestPatternSettings s;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string field = text.substr(at, end - at);
    at = end + 1;
    if (field.empty()) continue;
    const size_t eq = field.find('=');
    const std::string key = field.substr(0, eq), value = eq == std::string::npos ? "" : field.substr(eq + 1);
    bool ok = eq != std::string::npos;
    if (ok && key == "size") {
      ok = ReadSize(value, s.width, s.height);
    } else if (ok && key == "fps") {
      char* e = nullptr;
      const double v = std::strtod(value.c_str(), &e);
      // The whole value must be a number, so "25x" is refused because *e is not the end. NaN is
      // refused too, as it fails the comparisons.
      ok = e != value.c_str() && !*e && v >= kMinPatternRate && v <= kMaxPatternRate;
      if (ok) s.frameRate = v;
    } else if (ok && key == "format") {
      ok = value == "2vuy" || value == "BGRA";
      if (ok) s.fourcc = value == "BGRA" ? fourCC("BGRA") : fourCC("2vuy");
    } else if (ok && key == "present") {
      s.presenceFile = value;
    } else if (ok && key == "4k") {
      ok = value == "0" || value == "1";
      if (ok) s.offers4K = value == "1";
    } else {
      ok = false;
    }
    if (!ok) LogPrintf("### ZELO_TEST_PATTERN: field '%s' not understood, ignored\n", field.c_str());
  }
  return s;
}

void RegisterTestPatternDevice(const TestPatternSettings& settings) {
  Registry& r = Devices();
  std::lock_guard lock(r.m);
  MakeDefaultPattern(r);
  TestPatternSettings s = settings;
  s.width = std::clamp<uint32_t>(s.width + (s.width & 1), 2, kMaxPatternSize);
  s.height = std::clamp<uint32_t>(s.height, 1, kMaxPatternSize);
  // Written as a negated range so that NaN, for which both comparisons are false, also becomes 30.
  if (!(s.frameRate >= kMinPatternRate && s.frameRate <= kMaxPatternRate)) s.frameRate = 30;
  if (s.fourcc != fourCC("BGRA")) s.fourcc = fourCC("2vuy");
  auto it = r.patterns.find(s.uniqueID);
  if (it != r.patterns.end()) {
    // The device object stays the same, so a session that already holds it gets the new settings
    // at its next start.
    it->second->update(s);
    return;
  }
  r.patterns[s.uniqueID] = std::make_shared<TestPatternDevice>(s);
  r.patternOrder.push_back(s.uniqueID);
}

void RemoveTestPatternDevice(const std::string& uniqueID) {
  Registry& r = Devices();
  std::lock_guard lock(r.m);
  // Makes the default before the removal; otherwise removing its id early would find nothing, and
  // the default would still appear later.
  MakeDefaultPattern(r);
  // A session that has this device as its input keeps it alive; it is only no longer listed or
  // found.
  r.patterns.erase(uniqueID);
  std::erase(r.patternOrder, uniqueID);
}

std::vector<CaptureDevicePtr> CaptureDevices(const std::string& devRoot) {
  std::vector<CaptureDevicePtr> out = V4L2CaptureDevices(devRoot);
  Registry& r = Devices();
  std::lock_guard lock(r.m);
  MakeDefaultPattern(r);
  for (const std::string& id : r.patternOrder) {
    const auto& d = r.patterns[id];
    // An unplugged pattern stays registered and is listed again once its presence file is back.
    if (d->connected()) out.push_back(d);
  }
  return out;
}

CaptureDevicePtr CaptureDeviceWithUniqueID(const std::string& uniqueID, const std::string& devRoot) {
  if (uniqueID.empty()) return nullptr;
  {
    Registry& r = Devices();
    std::lock_guard lock(r.m);
    MakeDefaultPattern(r);
    auto it = r.patterns.find(uniqueID);
    // An id in the registry is decided here: while its pattern is unplugged the answer is null,
    // with no search among the V4L2 devices.
    if (it != r.patterns.end()) return it->second->connected() ? it->second : nullptr;
  }
  for (const CaptureDevicePtr& d : V4L2CaptureDevices(devRoot))
    if (d->uniqueID() == uniqueID) return d;
  return nullptr;
}

// ---- Sessions ----

CaptureVideoOutput::CaptureVideoOutput(std::shared_ptr<SerialQueue> queue, Handler handler)
    : queue_(std::move(queue)), handler_(std::move(handler)) {}

std::shared_ptr<CaptureSession> CaptureSession::create() {
  return std::shared_ptr<CaptureSession>(new CaptureSession());
}

CaptureSession::~CaptureSession() {
  // A stream still open is asked to stop; its stop finishes on its own.
  std::unique_ptr<CaptureStream> stream;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the mutex, so that stop below is called with the mutex released.
    stream = std::move(stream_);
  }
  if (stream) stream->stop(nullptr);
}

void CaptureSession::setPreset(Preset preset) {
  std::lock_guard lock(mutex_);
  preset_ = preset;
}

CaptureSession::Preset CaptureSession::preset() const {
  std::lock_guard lock(mutex_);
  return preset_;
}

bool CaptureSession::canAddInput(const CaptureDevicePtr& device) const {
  std::lock_guard lock(mutex_);
  return device && !input_ && device->connected();
}

bool CaptureSession::addInput(const CaptureDevicePtr& device) {
  if (!canAddInput(device)) return false;
  std::lock_guard lock(mutex_);
  input_ = device;
  return true;
}

// A running stream is not touched; startRunning is where the input is read.
void CaptureSession::removeInput() {
  std::lock_guard lock(mutex_);
  input_.reset();
}

CaptureDevicePtr CaptureSession::input() const {
  std::lock_guard lock(mutex_);
  return input_;
}

bool CaptureSession::addOutput(const CaptureVideoOutputPtr& output) {
  std::lock_guard lock(mutex_);
  if (!output || output_) return false;
  output_ = output;
  return true;
}

// deliver looks up the output for each frame, so this takes effect on a running stream: later
// frames are dropped until an output is added.
void CaptureSession::removeOutput() {
  std::lock_guard lock(mutex_);
  output_.reset();
}

CaptureVideoOutputPtr CaptureSession::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

// Nothing to group: each setter takes effect by itself under the mutex, and the preset and input
// are read when startRunning is called.
void CaptureSession::beginConfiguration() {}
void CaptureSession::commitConfiguration() {}

void CaptureSession::startRunning() {
  CaptureDevicePtr device;
  CaptureStreamRequest request;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // After an unplugging stream_ is still set, so stopRunning has to release it before a new
    // start can do anything.
    if (stream_ || !input_) return;
    device = input_;
    if (preset_ == Preset::UHD3840x2160) request = {k4KWidth, k4KHeight};
    generation = ++generation_;
  }
  // The callbacks hold the session weakly, so a stream's thread does not keep it alive and does
  // nothing with a session that is gone.
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  const void* deviceId = device.get();
  auto stream = device->openStream(
      request,
      [weak, generation](CaptureFrame frame) {
        if (auto self = weak.lock()) self->deliver(generation, std::move(frame));
      },
      [weak, deviceId] {
        if (auto self = weak.lock()) self->running_.store(false);
        NotificationCenter::defaultCenter().post(kCaptureDeviceWasDisconnectedNotification, deviceId);
      });
  if (!stream) {
    NotificationCenter::defaultCenter().post(kCaptureSessionRuntimeErrorNotification, this,
                                             std::string("the device cannot stream"));
    return;
  }
  std::lock_guard lock(mutex_);
  stream_ = std::move(stream);
  // Frames that arrive before this are dropped, because deliver tests running_.
  running_.store(true);
}

void CaptureSession::stopRunning() {
  std::unique_ptr<CaptureStream> stream;
  {
    std::lock_guard lock(mutex_);
    stream = std::move(stream_);
    // Outdates the frames still waiting on the output's queue. If the start gave 1, this makes it
    // 2, and a waiting frame marked 1 no longer reaches the handler.
    ++generation_;
    running_.store(false);
  }
  // Without an open stream no notification is posted.
  if (!stream) return;
  // The stream may finish its stop after the session is gone: the
  // notification carries the session only as its name.
  const void* self = this;
  // stop may run the callback at once on this thread, which is why mutex_ is free by now. The
  // stream is destroyed at the end of this function, and its destructor's own stop leaves the
  // callback given here in place for a pattern stream.
  CaptureStream* s = stream.get();
  s->stop([self] { NotificationCenter::defaultCenter().post(kCaptureSessionDidStopRunningNotification, self); });
}

bool CaptureSession::isRunning() const {
  return running_.load();
}

// Called by the stream for each frame. The mutex covers only the checks and the lookup of the
// output, not the handler, so a slow handler does not hold up stopRunning.
void CaptureSession::deliver(uint64_t generation, CaptureFrame frame) {
  CaptureVideoOutputPtr output;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_.load() || !running_.load()) return;
    output = output_;
  }
  // busy_ lets one frame at a time wait or be handled. The exchange stands last, so an output
  // without a queue is not marked busy with nothing left to clear it.
  if (!output || !output->queue_ || output->busy_.exchange(true)) return;  // late: dropped
  output->queue_->async([weak = weak_from_this(), generation, output, frame = std::move(frame)] {
    const auto self = weak.lock();
    // Tested again because a stop may have come while the frame waited. self also keeps the
    // session alive until the handler returns.
    if (self && self->generation_.load() == generation && output->handler_) output->handler_(frame);
    // Cleared for a skipped frame as well, or the output would take no further frames.
    output->busy_.store(false);
  });
}

}  // namespace zelo
