// The capture service with the test-pattern device: frames of the known
// picture reach the output's handler on its queue, in the format asked for;
// removing the presence file unplugs the device; a stop is reported once the
// stream has stopped. The V4L2 side's row conversions and node listing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/NotificationCenter.h"
#include "platform/VideoCapture.h"
#include "platform/VideoCaptureV4L2.h"
#include "platform/WorkQueue.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using namespace zelo;

// What the output handler saw, written on the queue's thread and read by the test. The mutex
// guards the plain fields; the atomics can be polled without it.
struct Seen {
  std::mutex m;
  std::atomic<int> frames{0};
  std::atomic<bool> onQueue{true};
  uint32_t width = 0, height = 0;
  PixelFormat format{};
  std::vector<uint8_t> firstRow;
  // Starts at zero, so the first frame too must carry a time above zero.
  uint64_t lastTime = 0;
  std::atomic<bool> timesRise{true};
};

// The handler shares ownership of the record, so a frame delivered late still writes to live
// memory.
struct Running {
  CaptureSessionPtr session;
  std::shared_ptr<SerialQueue> queue;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

// Builds a session with one device and one output and starts it. The preset, input and output are
// all in place before startRunning, so the first frame already has the wanted size and a handler.
Running Start(const CaptureDevicePtr& device, bool want4K = false) {
  Running r;
  r.queue = std::make_shared<SerialQueue>("videoInputQueue");
  r.session = CaptureSession::create();
  if (want4K) r.session->setPreset(CaptureSession::Preset::UHD3840x2160);
  EXPECT_TRUE(r.session->addInput(device));
  auto seen = r.seen;
  auto queue = r.queue;
  r.session->addOutput(std::make_shared<CaptureVideoOutput>(queue, [seen, queue](const CaptureFrame& f) {
    if (!queue->isCurrent()) seen->onQueue = false;
    std::lock_guard lock(seen->m);
    // Equal times count as a failure too: each frame must be strictly later than the one before.
    if (f.hostTimeNs <= seen->lastTime) seen->timesRise = false;
    seen->lastTime = f.hostTimeNs;
    seen->width = f.buffer->width();
    seen->height = f.buffer->height();
    seen->format = f.buffer->format();
    if (f.buffer->lock(LockMode::ReadOnly)) {
      const auto* p = static_cast<const uint8_t*>(f.buffer->baseAddress());
      // The row is copied because the pixel address holds only until the unlock; the copy includes
      // any row padding.
      seen->firstRow.assign(p, p + f.buffer->bytesPerRow());
      f.buffer->unlock(LockMode::ReadOnly);
    }
    // Counted last, so whoever sees the new count and then takes the mutex finds that frame's
    // fields filled in.
    ++seen->frames;
  }));
  r.session->startRunning();
  return r;
}

TestPatternSettings Pattern(const std::string& id, uint32_t w, uint32_t h, const std::string& presence = "") {
  TestPatternSettings s;
  s.name = "Pattern " + id;
  s.uniqueID = id;
  s.width = w;
  s.height = h;
  s.frameRate = 60;
  s.presenceFile = presence;
  return s;
}

TEST(VideoCapture, TestPatternFramesReachTheOutputQueueInTheKnownPicture) {
  struct Case {
    uint32_t width, height;
    const char* format;
    uint32_t fourcc;
  };
  // The widths lie on both sides of 1024, where the pattern changes its colour space.
  for (const Case c : {Case{320, 240, "2vuy", fourCC("2vuy")}, Case{1280, 720, "2vuy", fourCC("2vuy")},
                       Case{320, 240, "BGRA", fourCC("BGRA")}}) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.format);
    // Format and width go into the id, so each case registers a device of its own.
    TestPatternSettings s = Pattern(std::string("pattern-known-") + c.format + std::to_string(c.width), c.width, c.height);
    s.fourcc = c.fourcc;
    RegisterTestPatternDevice(s);
    CaptureDevicePtr device = CaptureDeviceWithUniqueID(s.uniqueID);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isTestPattern());
    EXPECT_EQ(device->localizedName(), s.name);
    Running r = Start(device);
    EXPECT_TRUE(r.session->isRunning());
    // At least three frames, so the check for rising times has real neighbours to compare.
    ASSERT_TRUE(testkit::WaitFor([&] { return r.seen->frames >= 3; }));
    r.session->stopRunning();
    // A handler may still be at work after the stop, so the plain fields are read under the mutex.
    std::lock_guard lock(r.seen->m);
    EXPECT_TRUE(r.seen->onQueue);
    EXPECT_TRUE(r.seen->timesRise);
    EXPECT_EQ(r.seen->width, c.width);
    EXPECT_EQ(r.seen->height, c.height);
    EXPECT_EQ(static_cast<uint32_t>(r.seen->format), c.fourcc);
    // The top-left pixel is the first bar.
    uint8_t rgb[3];
    TestPatternBarColour(0, rgb);
    ASSERT_GE(r.seen->firstRow.size(), 4u);
    // BGRA stores blue first, so the bar's colour is compared in reverse.
    if (std::string(c.format) == "BGRA") {
      EXPECT_EQ(r.seen->firstRow[0], rgb[2]);
      EXPECT_EQ(r.seen->firstRow[1], rgb[1]);
      EXPECT_EQ(r.seen->firstRow[2], rgb[0]);
    } else {
      // A 2vuy row begins Cb, Y, Cr. One step of difference is allowed for rounding.
      const YCbCr8 want = TestPatternYCbCr(rgb[0], rgb[1], rgb[2], c.width);
      EXPECT_NEAR(r.seen->firstRow[0], want.cb, 1);
      EXPECT_NEAR(r.seen->firstRow[1], want.y, 1);
      EXPECT_NEAR(r.seen->firstRow[2], want.cr, 1);
    }
    RemoveTestPatternDevice(s.uniqueID);
  }
  // Bar 5 (red) codes apart in the two colour spaces.
  uint8_t red[3];
  TestPatternBarColour(5, red);
  // Width 1024 still uses one colour space and 1025 the other, so the same red gets a different
  // luma.
  EXPECT_NE(TestPatternYCbCr(red[0], red[1], red[2], 1024).y, TestPatternYCbCr(red[0], red[1], red[2], 1025).y);
}

TEST(VideoCapture, FourKPresetStreamsTheOffered3840x2160) {
  // The device's own size is small, so a 4K frame below can only come from the preset.
  RegisterTestPatternDevice(Pattern("pattern-4k", 320, 240));
  CaptureDevicePtr device = CaptureDeviceWithUniqueID("pattern-4k");
  ASSERT_TRUE(device);
  bool offers4K = false;
  for (const CaptureDeviceFormat& f : device->formats()) offers4K |= f.width == 3840 && f.height == 2160;
  EXPECT_TRUE(offers4K);
  Running r = Start(device, true);
  ASSERT_TRUE(testkit::WaitFor([&] { return r.seen->frames >= 1; }));
  r.session->stopRunning();
  std::lock_guard lock(r.seen->m);
  EXPECT_EQ(r.seen->width, 3840u);
  EXPECT_EQ(r.seen->height, 2160u);
  RemoveTestPatternDevice("pattern-4k");
}

TEST(VideoCapture, RemovingThePresenceFileUnplugsTheDeviceAndStopIsReported) {
  testkit::TempDir dir;
  const fs::path presence = dir.write("present", "");
  RegisterTestPatternDevice(Pattern("pattern-unplug", 64, 48, presence));
  CaptureDevicePtr device = CaptureDeviceWithUniqueID("pattern-unplug");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->connected());

  std::atomic<int> disconnected{0}, stopped{0};
  NotificationCenter& centre = NotificationCenter::defaultCenter();
  // The centre is shared by the whole process, so the observers count only notices about this
  // test's own device and session.
  ScopedObserver a(centre, centre.addObserver(kCaptureDeviceWasDisconnectedNotification, [&](const Notification& n) {
    if (n.object == device.get()) ++disconnected;
  }));
  Running r = Start(device);
  ScopedObserver b(centre, centre.addObserver(kCaptureSessionDidStopRunningNotification, [&](const Notification& n) {
    if (n.object == r.session.get()) ++stopped;
  }));
  ASSERT_TRUE(testkit::WaitFor([&] { return r.seen->frames >= 2; }));
  fs::remove(presence);
  ASSERT_TRUE(testkit::WaitFor([&] { return disconnected.load() == 1; }));
  // Unplugging alone ends the run; stopRunning has not been called yet.
  EXPECT_FALSE(r.session->isRunning());
  EXPECT_FALSE(device->connected());
  EXPECT_EQ(CaptureDeviceWithUniqueID("pattern-unplug"), nullptr);
  for (const CaptureDevicePtr& d : CaptureDevices()) EXPECT_NE(d->uniqueID(), "pattern-unplug");
  // A device that is gone cannot be added or streamed.
  EXPECT_FALSE(CaptureSession::create()->canAddInput(device));

  // Stopping a session whose device has already gone must still bring the notice.
  r.session->stopRunning();
  EXPECT_TRUE(testkit::WaitFor([&] { return stopped.load() == 1; }));
  // Plugged in again, it is the same device object.
  { std::ofstream(presence.string()) << ""; }
  EXPECT_EQ(CaptureDeviceWithUniqueID("pattern-unplug"), device);
  RemoveTestPatternDevice("pattern-unplug");
}

TEST(VideoCapture, SettingsTextReadsEveryFieldAndLeavesBadOnesAtDefault) {
  const TestPatternSettings s = TestPatternSettingsFromText("size=641x480,fps=25,format=BGRA,present=/x/y,4k=0");
  // An odd width is raised to the next even one: in 4:2:2 formats two neighbouring pixels share
  // their chroma.
  EXPECT_EQ(s.width, 642u);  // even
  EXPECT_EQ(s.height, 480u);
  EXPECT_EQ(s.frameRate, 25);
  EXPECT_EQ(s.fourcc, fourCC("BGRA"));
  EXPECT_EQ(s.presenceFile, "/x/y");
  EXPECT_FALSE(s.offers4K);
  // Compared with a fresh object, so the test holds whatever the defaults are.
  const TestPatternSettings d;
  // One fault of each kind: a zero size, a rate that is no number, a format not offered, a switch
  // other than 0 or 1, an unknown key and a word without a value.
  const TestPatternSettings bad = TestPatternSettingsFromText("size=0x0,fps=abc,format=YUYV,4k=2,colour=red,junk");
  EXPECT_EQ(bad.width, d.width);
  EXPECT_EQ(bad.height, d.height);
  EXPECT_EQ(bad.frameRate, d.frameRate);
  EXPECT_EQ(bad.fourcc, d.fourcc);
  EXPECT_EQ(bad.offers4K, d.offers4K);
}

TEST(VideoCaptureV4L2, RowConversionsAndNodesThatAreNoCaptureDevices) {
  const uint8_t yuyv[8] = {10, 20, 30, 40, 50, 60, 70, 80};  // Y0 U Y1 V
  uint8_t uyvy[8] = {};
  // Four pixels are eight bytes. Luma and chroma swap places within each pair, so 10, 20 becomes
  // 20, 10.
  ConvertYuyvRowToUyvy(yuyv, uyvy, 4);
  EXPECT_EQ(std::vector<uint8_t>(uyvy, uyvy + 8), (std::vector<uint8_t>{20, 10, 40, 30, 60, 50, 80, 70}));
  const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
  uint8_t bgra[8] = {};
  ConvertRgb24RowToBgra(rgb, bgra, 2, false);
  EXPECT_EQ(std::vector<uint8_t>(bgra, bgra + 8), (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  // With the flag set the source is already in blue-first order, so the three bytes keep their
  // places and only the opaque alpha is added.
  ConvertRgb24RowToBgra(rgb, bgra, 2, true);
  EXPECT_EQ(std::vector<uint8_t>(bgra, bgra + 8), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  // Files named like nodes are no devices; the test pattern is still listed.
  testkit::TempDir dev;
  // The names fit, but these are ordinary files, so listing must look at more than the name.
  dev.write("video0", "not a device");
  dev.write("audio0", "");
  EXPECT_TRUE(ListV4L2Nodes(dev.path().string()).empty());
  bool pattern = false;
  for (const CaptureDevicePtr& d : CaptureDevices(dev.path().string())) pattern |= d->isTestPattern();
  EXPECT_TRUE(pattern);
}

}  // namespace
