// A video input whose source is a capture device, with test-pattern devices
// standing in for cameras: which device a source text opens, the missing
// device, the set-up that keeps the running session, the source name of a
// new size, the set-up deferred while an old session is still tearing down,
// and unplugging.
#include <gtest/gtest.h>

#include <filesystem>

#include "inputs/AVKitCaptureModule.h"
#include "inputs/tests/VideoInputTestSupport.h"
#include "media/MediaServices.h"
#include "media/VideoPreviewViewController.h"
#include "platform/VideoCapture.h"

namespace {

namespace fs = std::filesystem;
using namespace zelo;
using namespace vinputtest;

std::atomic<double> gModuleClock{0};

class CameraSource : public GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    MainQueue::setMainThread();
  }
  void SetUp() override {
    GpuTest::SetUp();
    // Two cameras of one name on two buses, and one slow to stop.
    RegisterTestPatternDevice(pattern("Cam", "cam-1", "bus-1"));
    RegisterTestPatternDevice(pattern("Cam", "cam-2", "bus-2"));
    TestPatternSettings slow = pattern("Slow Cam", "cam-slow", "bus-3");
    slow.stopDelaySeconds = -1;  // never says it stopped
    RegisterTestPatternDevice(slow);
  }
  void TearDown() override {
    for (const char* id : {"cam-1", "cam-2", "cam-slow"}) RemoveTestPatternDevice(id);
    AVKitCaptureModule::SetClockForTesting(nullptr);
  }
  static TestPatternSettings pattern(const std::string& name, const std::string& id, const std::string& bus) {
    TestPatternSettings s;
    s.name = name;
    s.uniqueID = id;
    s.busInfo = bus;
    s.width = 320;
    s.height = 240;
    s.frameRate = 30;
    return s;
  }
  // The input's settings for a source text, with the live device list.
  static Value camera(const std::string& source, bool want4K = false) {
    Array live;
    for (const CaptureDevicePtr& d : CaptureDevices())
      live.push_back(Value::dictionary(
          {{"name", d->localizedName()}, {"busInfo", d->busInfo()}, {"uniqueID", d->uniqueID()}}));
    return Value::dictionary({{"SourceType", "AVFoundation"},
                              {"AVFoundationSource", source},
                              {"AVFoundation4K", want4K ? "1" : "0"},
                              {"av_sources_live", Value(live)}});
  }
  static void configure(videoInput& in, const Value& settings) {
    std::scoped_lock locks(in.prefLockA, in.prefLockB);
    in.Configure(settings, kConfigureFromPrefs);
  }
  static std::string deviceOf(videoInput& in) {
    const CaptureDevicePtr d = in.captureModule ? in.captureModule->videoDevice() : nullptr;
    return d ? d->uniqueID() : "";
  }
  // Fetches like a layer until `done`.
  static bool fetchUntil(videoInput& in, const std::function<bool()>& done) {
    return testkit::WaitFor([&] {
      {
        std::lock_guard lock(GlobalMediaLock());
        in.GetCurrentFrame();
      }
      return done();
    });
  }
};

TEST_F(CameraSource, SourceTextOpensTheDeviceItNames) {
  struct Case {
    const char* source;
    const char* device;
  };
  for (const Case c : {Case{"Cam (bus-2)", "cam-2"}, Case{"Cam (bus-1)", "cam-1"},
                       Case{"Cam (bus-9)", "cam-1"},  // a matching name on another bus: the first of that name
                       Case{"Cam:cam-2", "cam-2"}, Case{"Slow Cam:cam-slow", "cam-slow"}}) {
    SCOPED_TRACE(c.source);
    auto in = MakeInput();
    configure(*in, camera(c.source));
    EXPECT_TRUE(in->active.load());
    EXPECT_EQ(deviceOf(*in), c.device);
    EXPECT_EQ(in->GetErrorText(), "");
    in->dropCaptureModule();
  }
}

// A session's notification may hold the module when its input lets it go
// and then goes itself: the capture stops when the input lets go, and the
// module's last release does not reach for the input.
TEST_F(CameraSource, AModuleHeldPastItsInputLeavesTheInputAlone) {
  auto in = MakeInput();
  configure(*in, camera("Cam:cam-2"));
  ASSERT_EQ(deviceOf(*in), "cam-2");
  std::shared_ptr<AVKitCaptureModule> held = in->captureModule;
  const CaptureSessionPtr session = held->session();
  ASSERT_TRUE(session);
  in->dropCaptureModule();
  EXPECT_FALSE(held->session()) << "the capture outlived the input's hold on it";
  EXPECT_FALSE(session->isRunning());
  EXPECT_FALSE(in->CaptureSession());
  in.reset();
  held->releaseDevice();
  held.reset();  // its destructor must not read the input
}

TEST_F(CameraSource, MissingDeviceIsNamedWithItsErrorAndA640x480Substitute) {
  for (const char* source : {"Nowhere (bus-1)", "Cam:no-such-id"}) {
    SCOPED_TRACE(source);
    auto in = MakeInput();
    configure(*in, camera(source));
    EXPECT_TRUE(in->active.load());
    EXPECT_EQ(deviceOf(*in), "");
    EXPECT_EQ(in->GetSourceName(), std::string("N/A: ") + source);
    EXPECT_EQ(in->GetErrorText(), "(Device Not Found)");
    EXPECT_EQ(in->substituteWidth, 640);
    EXPECT_EQ(in->substituteHeight, 480);
  }
}

TEST_F(CameraSource, FramesFlowAndTheSameSetUpKeepsTheRunningSession) {
  auto in = MakeInput();
  configure(*in, camera("Cam (bus-1)"));
  ASSERT_TRUE(fetchUntil(*in, [&] { return in->framesDelivered.load() >= 3; }));
  EXPECT_TRUE(fetchUntil(*in, [&] { return in->GetSourceName() == "Cam 320x240"; })) << in->GetSourceName();
  {
    std::lock_guard lock(GlobalMediaLock());
    const auto frame = in->GetCurrentFrame();
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->colourSpace, kColourSpaceRec601);
  }
  const CaptureSessionPtr session = in->captureModule->session();
  ASSERT_TRUE(session && session->isRunning());

  configure(*in, camera("Cam (bus-1)"));
  EXPECT_TRUE(in->captureModule->setupWasNoOp());
  EXPECT_EQ(in->captureModule->session(), session);
  EXPECT_TRUE(session->isRunning());
  const int32_t delivered = in->framesDelivered.load();
  EXPECT_TRUE(fetchUntil(*in, [&] { return in->framesDelivered.load() > delivered + 2; }));

  // Another 4K wish on a device that offers 4K opens it again, at that size.
  configure(*in, camera("Cam (bus-1)", true));
  EXPECT_FALSE(in->captureModule->setupWasNoOp());
  EXPECT_NE(in->captureModule->session(), session);
  EXPECT_TRUE(fetchUntil(*in, [&] { return in->GetSourceName() == "Cam 3840x2160"; })) << in->GetSourceName();
}

TEST_F(CameraSource, ShownPreviewGetsTheCamerasPicturesOnTheMainThread) {
  auto in = MakeInput();
  in->previewController = std::make_shared<media::VideoPreviewViewController>();
  std::atomic<int> pictures{0};
  std::atomic<bool> offMain{false};
  SharedSurfaceRef last;
  in->previewController->setAvfPreviewSink([&](const SharedSurfaceRef& surface) {
    if (!MainQueue::isMainThread()) offMain = true;
    if (surface) {
      last = surface;
      ++pictures;
    }
  });
  configure(*in, camera("Cam (bus-2)"));
  // Not shown: no pictures.
  ASSERT_TRUE(fetchUntil(*in, [&] { return in->framesDelivered.load() >= 3; }));
  MainQueue::drain();
  EXPECT_EQ(pictures.load(), 0);
  in->previewShown = true;
  EXPECT_TRUE(DrainUntil([&] {
    std::lock_guard lock(GlobalMediaLock());
    in->GetCurrentFrame();
    return pictures.load() >= 3;
  }));
  EXPECT_FALSE(offMain.load());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->width(), 320u);
  EXPECT_EQ(in->previewController->avfPreviewContents(), last);
}

TEST_F(CameraSource, SetUpDuringAnUnfinishedTeardownIsRetriedThenForced) {
  AVKitCaptureModule::SetClockForTesting([] { return gModuleClock.load(); });
  gModuleClock = 100;
  auto in = MakeInput();
  configure(*in, camera("Slow Cam (bus-3)"));
  ASSERT_EQ(deviceOf(*in), "cam-slow");
  // The slow camera goes: its session never reports the stop.
  configure(*in, camera("Nowhere (bus-3)"));
  ASSERT_TRUE(in->captureModule->isTearingDownCapture());

  CaptureStdout out;
  gModuleClock = 101;  // 1 s into the teardown
  configure(*in, camera("Cam (bus-2)"));
  EXPECT_FALSE(in->active.load());
  EXPECT_EQ(deviceOf(*in), "");
  // Retried on the main queue half a second on, still too early.
  // Retried on the main queue half a second on, still too early: nothing
  // happens through the first retries.
  EXPECT_FALSE(DrainUntil([&] { return in->active.load(); }, std::chrono::milliseconds(1200)));
  EXPECT_EQ(out.count("teardown timeout"), 0);

  gModuleClock = 101.6;  // past 1.5 s: the next retry proceeds
  ASSERT_TRUE(DrainUntil([&] { return in->active.load(); }));
  EXPECT_EQ(deviceOf(*in), "cam-2");
  EXPECT_EQ(out.count("AVF Video Input teardown timeout — forcing rebuild"), 1);
  EXPECT_FALSE(in->captureModule->isTearingDownCapture());
}

TEST_F(CameraSource, UnpluggingTheDeviceStopsTheFramesAndTheSubstituteShows) {
  testkit::TempDir dir;
  const fs::path presence = dir.write("present", "");
  TestPatternSettings s = pattern("Plug Cam", "cam-plug", "bus-4");
  s.presenceFile = presence.string();
  RegisterTestPatternDevice(s);
  ManualClocks clocks;
  auto in = MakeInput();
  Value settings = camera("Plug Cam (bus-4)");
  settings.set("ShowSubstitute", Value("1"));
  configure(*in, settings);
  ASSERT_TRUE(fetchUntil(*in, [&] { return in->framesDelivered.load() >= 2; }));
  CaptureStdout out;
  fs::remove(presence);
  EXPECT_TRUE(DrainUntil([&] { return !in->CaptureSession(); })) << out.text();
  EXPECT_EQ(out.count("capture device 'Plug Cam' disconnected"), 1);
  // No frames: after a second of render frames the substitute is up.
  const uint64_t start = VideoInputHostTimeNs();
  EXPECT_FALSE(in->substituteShowing.load());
  EXPECT_TRUE(fetchUntil(*in, [&] {
    ManualClocks::advance(20'000'000);
    in->CheckSourceState();
    return in->substituteShowing.load();
  }));
  EXPECT_GT(VideoInputHostTimeNs() - start, 1'000'000'000u);
  RemoveTestPatternDevice("cam-plug");
}

}  // namespace
