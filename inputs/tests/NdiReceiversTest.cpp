// The network-video receivers on the loopback runtime: senders of this
// process on 127.0.0.1 found, the program's own output ignored, reserved
// streams activated when they appear, frames and their colour spaces,
// fetches before the first frame, the source lists, and a lost sender; on
// a runtime of the test's own, the 8K limit, malformed frames, snapshots,
// and a lost source's frames with and without "hold_dropped_ndi".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "app/AppServices.h"
#include "control/ZeloValueNode.h"
#include "inputs/NdiReceivers.h"
#include "inputs/tests/VideoInputTestSupport.h"
#include "platform/netvideo/NdiLibrary.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace zelo;
using namespace vinputtest;

std::string BinDir() {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  return bin ? bin : "bin";
}

bool PortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Four free ports on 127.0.0.1 for this test's runtime.
bool UseFreePortRange() {
  std::mt19937 rng(static_cast<unsigned>(getpid()) * 7u);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t base = static_cast<uint16_t>(20000 + rng() % 20000);
    if (PortFree(base) && PortFree(base + 1) && PortFree(base + 2) && PortFree(base + 3)) {
      const std::string range = std::to_string(base) + "-" + std::to_string(base + 3);
      setenv("ZELO_NETVIDEO_PORTS", range.c_str(), 1);
      return true;
    }
  }
  return false;
}

std::vector<std::string> TreeList() {
  ValueTreeLock lock;
  std::vector<std::string> out;
  if (ZeloValueNode* node = ZeloValueTreeFind("sources/NDI", false))
    for (const ZeloValueNode* e : node->Elements()) out.push_back(e->Text());
  return out;
}

class NdiReceivers : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(UseFreePortRange());
    lib_ = LoadNdiLibrary(BinDir() + "/resources/" + kNdiLibraryFileName);
    ASSERT_TRUE(lib_);
    NdiReceiverHooks hooks;
    const NdiLib* lib = lib_;
    hooks.library = [lib] { return lib; };
    hooks.baseName = "Zelo Player test/host";
    hooks.storeNdiSources = [this](const Value& v) { stored_ = v; };
    SetNdiReceiverHooks(hooks);
  }
  void TearDown() override {
    ShutdownNdiReceivers();
    for (void* s : senders_) lib_->send_destroy(s);
    SetNdiReceiverHooks({});
  }
  void* sender(const char* name) {
    const NdiSendCreate settings{name, nullptr, false, false};
    void* s = lib_->send_create(&settings);
    senders_.push_back(s);
    return s;
  }
  void send(void* s, int w, int h) {
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i + 3 < picture.size(); i += 4) picture[i] = 128, picture[i + 1] = 180, picture[i + 2] = 128, picture[i + 3] = 180;
    NdiVideoFrame f{};
    f.xres = w, f.yres = h, f.fourCC = kNdiFourCCUYVY, f.frameRateN = 30000, f.frameRateD = 1001;
    f.frameFormatType = kNdiFrameProgressive, f.timecode = kNdiTimecodeSynthesize;
    f.data = picture.data(), f.lineStrideBytes = w * 2;
    lib_->send_send_video_v2(s, &f);
  }
  // Sends frames of that size until slot 0 shows one.
  std::shared_ptr<video_texture> frameOf(void* s, int w, int h) {
    std::shared_ptr<video_texture> got;
    testkit::WaitFor([&] {
      send(s, w, h);
      got = GetNdiReceiverImage(0);
      return got && got != GetZeroVideoTexture() && got->width == static_cast<uint32_t>(w);
    });
    return got;
  }

  const NdiLib* lib_ = nullptr;
  std::vector<void*> senders_;
  Value stored_;
};

TEST_F(NdiReceivers, AReservedStreamActivatesWhenItAppearsAndItsFramesReachItsSlot) {
  EXPECT_EQ(CleanNdiOwnName("Zelo Player test/host"), "Zelo Player testhost");
  EXPECT_EQ(CleanNdiOwnName("Zelo Player a-very-long-computer-name"), "Zelo Player a-very-long-c");
  CaptureStdout log;
  SetNdiSources(Value(Array{Value("Stage Left"), Value("Later")}));
  EXPECT_TRUE(log.waitFor("  reserved 101: (missing) 'Stage Left'\n"));
  EXPECT_TRUE(log.waitFor("  reserved 102: (missing) 'Later'\n"));
  EXPECT_TRUE(IsNdiReceiverSlotValid(1));
  EXPECT_FALSE(IsNdiReceiverSlotValid(2));
  EXPECT_EQ(GetNdiReceiverImage(0), GetZeroVideoTexture());  // never started
  EXPECT_EQ(GetNdiReceiverImage(2), nullptr);

  void* stage = sender("Stage Left");
  sender("Zelo Player testhost (Output)");
  ASSERT_TRUE(testkit::WaitFor([&] {
    CheckNdiSources();
    return log.text().find("activateNDIStream 'Stage Left' ident") != std::string::npos &&
           log.text().find("  ignoring Zelo NDI Output: Zelo Player testhost (Output)\n") != std::string::npos;
  })) << log.text();
  EXPECT_EQ(GetNdiReceiverState(0), 2);
  EXPECT_EQ(GetNdiReceiverState(1), 0);
  // Receiving, no frame yet: none, not the zero texture.
  EXPECT_EQ(GetNdiReceiverImage(0), nullptr);
  EXPECT_EQ(GetNdiReceiverImage(1), GetZeroVideoTexture());

  struct Case {
    int w, h;
    uint32_t colourSpace;
  };
  for (const Case& c : {Case{720, 576, kColourSpaceRec601}, Case{1920, 1080, kColourSpaceRec709},
                        Case{1922, 2, kColourSpaceRec2020}}) {
    std::shared_ptr<video_texture> vt = frameOf(stage, c.w, c.h);
    ASSERT_TRUE(vt) << c.w;
    EXPECT_EQ(vt->height, static_cast<uint32_t>(c.h));
    EXPECT_EQ(vt->colourSpace, c.colourSpace) << c.w << " x " << c.h;
    EXPECT_TRUE(vt->isNDI);
    EXPECT_GT(vt->serial, 0);
  }
  EXPECT_NE(log.text().find("NDI stream 101 format change to 'UYVY', 1920 x 1080\n"), std::string::npos);

  const std::vector<std::string> names = ListNdiSourceNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "-");
  EXPECT_NE(std::find(names.begin(), names.end(), "Stage Left"), names.end());
  for (const std::string& n : names) EXPECT_EQ(n.find("Zelo"), std::string::npos) << n;
  const std::vector<std::string> tree = TreeList();
  EXPECT_NE(std::find(tree.begin(), tree.end(), "Later"), tree.end());
  EXPECT_NE(std::find(tree.begin(), tree.end(), "Stage Left"), tree.end());
  EXPECT_TRUE(stored_.isNull());  // the reservation is what was asked
  // A list with entries that are no names is stored again without them.
  SetNdiSources(Value(Array{Value("Stage Left"), Value(7), Value("Later")}));
  void* other = sender("Another");
  ASSERT_TRUE(testkit::WaitFor([&] {
    CheckNdiSources();
    return !stored_.isNull();
  })) << log.text();
  EXPECT_EQ(stored_, Value(Array{Value("Stage Left"), Value("Later")}));
  EXPECT_NE(log.text().find("updating NDI_sources\n"), std::string::npos);
  lib_->send_destroy(other);
  senders_.erase(std::find(senders_.begin(), senders_.end(), other));

  // Nobody fetches: the thread stops capturing.
  EXPECT_TRUE(log.waitFor("stopping NDI 101\n"));

  // The sender goes: lost, then deactivated two frame times later.
  lib_->send_destroy(stage);
  senders_.erase(std::find(senders_.begin(), senders_.end(), stage));
  ASSERT_TRUE(testkit::WaitFor([&] {
    CheckNdiSources();
    return log.text().find("deactivateNDIStream 'Stage Left'") != std::string::npos;
  })) << log.text();
  EXPECT_NE(log.text().find("  lost NDI src: Stage Left\n"), std::string::npos);
  EXPECT_TRUE(log.waitFor("End NDI 101 Stage Left\n"));
  EXPECT_EQ(GetNdiReceiverState(0), 1);
  EXPECT_EQ(GetNdiReceiverImage(0), GetZeroVideoTexture());  // its frames dropped
}

// A runtime of the test's own, for frames the loopback cannot carry
// whole (an 8K frame is 66 MB of datagrams) and for a finder that loses a
// source at a moment of the test's choosing: one source list the test
// sets, and receivers that hand out the frames the test queues (their
// bytes stay the test's).
namespace script {
std::mutex m;
std::condition_variable cv;
std::vector<NdiSource> sources;
std::deque<NdiVideoFrame> queued;
int finder = 0, receiver = 0;
std::atomic<int> captures{0};

bool Initialize() {
  return true;
}
void Destroy() {}
const char* Version() {
  return "scripted";
}
void* FindCreate(const NdiFindCreate*) {
  return &finder;
}
void FindDestroy(void*) {}
const NdiSource* FindCurrent(void*, uint32_t* count) {
  std::lock_guard l(m);
  *count = static_cast<uint32_t>(sources.size());
  return sources.empty() ? nullptr : sources.data();
}
bool FindWait(void*, uint32_t) {
  return false;
}
void* RecvCreate(const NdiRecvCreate*) {
  return &receiver;
}
void RecvDestroy(void*) {}
void RecvConnect(void*, const NdiSource*) {}
int32_t RecvCapture(void*, NdiVideoFrame* video, NdiAudioFrame*, uint32_t timeoutMs) {
  ++captures;
  std::unique_lock l(m);
  if (!cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [] { return !queued.empty(); })) return kNdiFrameNone;
  *video = queued.front();
  queued.pop_front();
  return kNdiFrameVideo;
}
void RecvFree(void*, const NdiVideoFrame*) {}

const NdiLib kTable = {kNdiLibVersion, sizeof(NdiLib), Initialize,  Destroy,     Version,  FindCreate, FindDestroy,
                       FindCurrent,    FindWait,       nullptr,     nullptr,     nullptr,  nullptr,    nullptr,
                       RecvCreate,     RecvDestroy,    RecvConnect, RecvCapture, RecvFree, nullptr};

void Queue(const NdiVideoFrame& f) {
  {
    std::lock_guard l(m);
    queued.push_back(f);
  }
  cv.notify_all();
}
void SetSources(std::vector<NdiSource> list) {
  std::lock_guard l(m);
  sources = std::move(list);
}
}  // namespace script

struct Picture {
  std::vector<uint8_t> bytes;
  NdiVideoFrame frame{};
};

// A grey UYVY picture of that size (bytes of stride x height, when given).
Picture Uyvy(int w, int h, int stride = 0, size_t bytes = 0) {
  Picture p;
  stride = stride ? stride : w * 2;
  p.bytes.assign(bytes ? bytes : static_cast<size_t>(stride) * h, 128);
  p.frame.xres = w, p.frame.yres = h, p.frame.fourCC = kNdiFourCCUYVY;
  p.frame.frameRateN = 30000, p.frame.frameRateD = 1001, p.frame.frameFormatType = kNdiFrameProgressive;
  p.frame.data = p.bytes.data(), p.frame.lineStrideBytes = stride;
  return p;
}

class ScriptedNdiReceivers : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    script::SetSources({{"Scripted", "script:1"}});
    NdiReceiverHooks hooks;
    hooks.library = [] { return &script::kTable; };
    hooks.holdDroppedNdi = [this] { return hold_.load(); };
    hooks.baseName = "Zelo Player test";
    SetNdiReceiverHooks(hooks);
    SetNdiSources(Value(Array{Value("Scripted")}));
    ASSERT_TRUE(testkit::WaitFor([] {
      CheckNdiSources();
      return GetNdiReceiverState(0) == 2;
    }));
  }
  void TearDown() override {
    ShutdownNdiReceivers();
    SetNdiReceiverHooks({});
    std::lock_guard l(script::m);
    script::queued.clear();
  }
  // Queues the picture's frame; the picture lives as long as the test (the
  // receive thread reads it after the capture).
  const Picture& queue(Picture p) {
    Picture& kept = pictures_.emplace_back(std::move(p));
    if (kept.frame.data) kept.frame.data = kept.bytes.data();  // a copy's own bytes
    script::Queue(kept.frame);
    return kept;
  }
  // Queues the frame and fetches until slot 0 shows a frame of its width.
  std::shared_ptr<video_texture> shown(Picture picture) {
    const Picture& p = queue(std::move(picture));
    std::shared_ptr<video_texture> got;
    testkit::WaitFor(
        [&] {
          got = GetNdiReceiverImage(0);
          return got && got != GetZeroVideoTexture() && got->width == static_cast<uint32_t>(p.frame.xres);
        },
        std::chrono::seconds(60));
    return got;
  }

  std::atomic<bool> hold_{false};
  std::list<Picture> pictures_;
};

// Frames above 7680 x 4320 pixels and frames whose rows are shorter than
// their width are logged and dropped; an 8K frame is taken.
TEST_F(ScriptedNdiReceivers, EightKIsTakenLargerAndInconsistentFramesAreDropped) {
  CaptureStdout log;
  GetNdiReceiverImage(0);                 // fetched: the thread captures
  queue(Uyvy(7680, 4321, 7680 * 2, 64));  // refused before its bytes are read
  queue(Uyvy(320, 180, 320 * 2 - 2));
  Picture noData = Uyvy(320, 180);
  noData.frame.data = nullptr;
  queue(std::move(noData));
  EXPECT_TRUE(log.waitFor("NDI stream > 8K!, 7680 x 4321\n")) << log.text();
  EXPECT_TRUE(log.waitFor("### NDI 101: a frame of 320 x 180, 'UYVY', 638 bytes a row, dropped\n")) << log.text();
  EXPECT_TRUE(log.waitFor("### NDI 101: a frame of 320 x 180, 'UYVY', 640 bytes a row, dropped\n")) << log.text();
  EXPECT_EQ(GetNdiReceiverImage(0), nullptr);  // receiving, nothing taken

  const std::shared_ptr<video_texture> vt = shown(Uyvy(7680, 4320));
  ASSERT_TRUE(vt);
  EXPECT_EQ(vt->height, 4320u);
  EXPECT_EQ(vt->colourSpace, kColourSpaceRec2020);
}

// A fetch keeps the stream capturing for 20 more captures; then it logs
// that it stops and idles until the next fetch.
TEST_F(ScriptedNdiReceivers, AFetchKeepsTheStreamCapturingForTwentyCaptures) {
  // Started without a fetch, the stream stops capturing on its own: no
  // capture for longer than a capture and an idle pause take.
  int idle = script::captures.load();
  ASSERT_TRUE(testkit::WaitFor([&] {
    const int before = script::captures.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    idle = script::captures.load();
    return idle == before;
  }));
  CaptureStdout log;
  EXPECT_EQ(GetNdiReceiverImage(0), nullptr);  // receiving, no frame yet
  ASSERT_TRUE(log.waitFor("stopping NDI 101\n")) << log.text();
  EXPECT_EQ(script::captures.load() - idle, kNdiKeepAlive);
  EXPECT_EQ(kNdiKeepAlive, 20);
}

// Each stream keeps two textures and fills the older one again.
TEST_F(ScriptedNdiReceivers, TwoTexturesAtMostTheOlderFilledAgain) {
  CaptureStdout log;
  GetNdiReceiverImage(0);
  std::set<const video_texture*> seen;
  int32_t serial = 0;
  for (int i = 0; i < 6; ++i) {
    queue(Uyvy(64, 4));
    std::shared_ptr<video_texture> vt;
    ASSERT_TRUE(testkit::WaitFor([&] {
      vt = GetNdiReceiverImage(0);
      return vt && vt != GetZeroVideoTexture() && vt->serial > serial;
    }));
    serial = vt->serial;
    seen.insert(vt.get());
  }
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(log.count("NDI 101 created tex "), 2);
}

// A snapshot request takes the next frame into the home folder, named
// after the stream, its format first character first.
TEST_F(ScriptedNdiReceivers, ASnapshotRequestWritesTheNextFrame) {
  testkit::TempHome home;
  GetNdiReceiverImage(0);
  ASSERT_TRUE(shown(Uyvy(64, 4)));
  ++SnapshotRequestCounter();
  const fs::path file = home.home() / "ZeloSnapShot[NDI 101].zeloimg";
  ASSERT_TRUE(testkit::WaitFor([&] {
    queue(Uyvy(64, 4));
    return fs::exists(file) && fs::file_size(file) == 16 + 4 * 128;
  }));
  const std::string bytes = testkit::readFile(file);
  EXPECT_EQ(bytes.substr(8, 4), "UYVY");
  EXPECT_EQ(bytes.substr(16, 4), std::string(4, '\x80'));
}

// A source the finder loses goes two frame times after its last frame,
// though the source list stands still meanwhile; "hold_dropped_ndi" keeps
// its last frame on the slot, without it the slot falls to the zero texture.
TEST_F(ScriptedNdiReceivers, ALostSourceGoesAfterTwoFrameTimesItsFrameHeldOnlyWhenAsked) {
  for (const bool hold : {true, false}) {
    hold_.store(hold);
    CaptureStdout log;
    Picture slow = Uyvy(hold ? 64 : 32, 4);                // a width of its own: the frame held from before is not it
    // 1 fps, or half of one (a rate below 1 in whole numbers is 0): two
    // frame times are 2 s or 4 s.
    slow.frame.frameRateN = 1, slow.frame.frameRateD = hold ? 2 : 1;
    GetNdiReceiverImage(0);
    const std::shared_ptr<video_texture> last = shown(slow);
    ASSERT_TRUE(last);
    script::SetSources({});
    CheckNdiSources();
    EXPECT_TRUE(log.waitFor("  lost NDI src: Scripted\n"));
    EXPECT_EQ(log.count("deactivateNDIStream"), 0) << "too soon";
    ASSERT_TRUE(testkit::WaitFor([&] {
      CheckNdiSources();
      return log.count("deactivateNDIStream 'Scripted'") == 1;
    })) << log.text();
    EXPECT_EQ(log.count("  lost NDI src: Scripted\n"), 1);  // logged when the list changed
    EXPECT_EQ(GetNdiReceiverState(0), 1);
    if (hold)
      EXPECT_EQ(GetNdiReceiverImage(0), last);
    else
      EXPECT_EQ(GetNdiReceiverImage(0), GetZeroVideoTexture());
    // The source returns: active again.
    script::SetSources({{"Scripted", "script:1"}});
    ASSERT_TRUE(testkit::WaitFor([] {
      CheckNdiSources();
      return GetNdiReceiverState(0) == 2;
    }));
  }
}

TEST(NdiReceiversWithoutRuntime, AnswerNothing) {
  SetNdiReceiverHooks({});
  CheckNdiSources();
  EXPECT_FALSE(IsNdiReceiverSlotValid(0));
  EXPECT_EQ(GetNdiReceiverState(0), 0);
  EXPECT_EQ(GetNdiReceiverImage(0), nullptr);
  EXPECT_EQ(ListNdiSourceNames(), std::vector<std::string>{"-"});
  ShutdownNdiReceivers();
}

}  // namespace
