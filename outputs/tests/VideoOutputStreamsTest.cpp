// The video output streams on the headless GPU: pictures converted and sent
// to the stand-in card and to network-video senders, their pacing, drops,
// errors and deletion; the senders and the audio sent through them.
//
// Network video runs through a recording runtime of the test (its table
// counts what it is handed) or the loopback runtime of the build, whose
// receiver reads the frames back from 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "core/tests/LogTestSupport.h"
#include "outputs/streams/CaptureCardOutputs.h"
#include "outputs/streams/NetworkVideoOutputs.h"
#include "outputs/streams/ZeloVideoOutput.h"
#include "platform/WorkQueue.h"
#include "platform/capturecard/StandInCard.h"
#include "platform/netvideo/NdiLibrary.h"
#include "render/gpu/ComputePasses.h"
#include "render/tests/RenderTestSupport.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;
using logtest::CaptureStdout;

constexpr uint64_t kSecond = 1'000'000'000;

// ---- A recording runtime ----

struct Recorded {
  std::mutex m;
  int creates = 0;
  bool refuseCreate = false;
  int receivers = 1;
  std::vector<NdiVideoFrame> video;
  std::vector<std::vector<uint8_t>> videoBytes;
  std::vector<std::pair<void*, NdiAudioFrame>> audio;
  std::vector<std::vector<float>> audioSamples;
};
Recorded gRec;
// Only the addresses matter: each successful create hands out a different element as its opaque
// sender handle.
int gSenderHandles[16];

// The table takes plain function pointers, so its lambdas capture nothing and keep their state in
// gRec. Entries that are not assigned stay null from the value initialisation.
const NdiLib* RecordingRuntime() {
  static const NdiLib lib = [] {
    NdiLib t{};
    t.version = kNdiLibVersion;
    t.size = sizeof(NdiLib);
    t.initialize = [] { return true; };
    t.send_create = [](const NdiSendCreate*) -> void* {
      std::lock_guard l(gRec.m);
      // Keeps creates within gSenderHandles. SetUp does not reset creates, because senders outlive
      // a test, so the 16 handles have to last for the whole process: a test that adds sender
      // names uses them up.
      if (gRec.refuseCreate || gRec.creates >= 16) return nullptr;
      return &gSenderHandles[gRec.creates++];
    };
    t.send_get_no_connections = [](void*, uint32_t) {
      std::lock_guard l(gRec.m);
      return gRec.receivers;
    };
    t.send_send_video_v2 = [](void*, const NdiVideoFrame* f) {
      std::lock_guard l(gRec.m);
      gRec.video.push_back(*f);
      // Copies whole rows with their padding, so tests address a row by the stride and not by the
      // width. The cast makes the product a size_t instead of an int.
      gRec.videoBytes.emplace_back(f->data, f->data + static_cast<size_t>(f->lineStrideBytes) * f->yres);
    };
    t.send_send_audio_v3 = [](void* s, const NdiAudioFrame* f) {
      std::lock_guard l(gRec.m);
      gRec.audio.push_back({s, *f});
      const auto* p = reinterpret_cast<const float*>(f->data);
      // Reads two planes lying back to back, 2 * samples floats: left sample i is at [i], right
      // sample i at [samples + i].
      gRec.audioSamples.emplace_back(p, p + 2 * f->samples);
    };
    return t;
  }();
  return &lib;
}

// Holds the serial output queue, so no completion runs until released. The
// held task keeps its own share of the state: it may still be waking when
// the hold has gone.
class QueueHold {
 public:
  QueueHold() : s_(std::make_shared<State>()) {
    // The output queue is serial, so this task blocks whatever is queued after it. The lambda
    // copies the shared pointer and does not capture this.
    SerialQueue::named(kDecklinkOutputQueue).async([s = s_] {
      std::unique_lock l(s->m);
      s->held = true;
      s->cv.notify_all();
      // The wait gives up the mutex while it sleeps, which lets the constructor see held and
      // release() set released.
      s->cv.wait(l, [&] { return s->released; });
    });
    // Returns only once the task is really running. Without this wait, work queued by a test could
    // still be finished before the hold takes effect.
    std::unique_lock l(s_->m);
    s_->cv.wait(l, [this] { return s_->held; });
  }
  // Leaving the scope lets the queue go on, also when an ASSERT returns early from the test.
  ~QueueHold() { release(); }
  void release() {
    std::lock_guard l(s_->m);
    s_->released = true;
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
  };
  std::shared_ptr<State> s_;
};

// Gives each test the recording runtime with one receiver and empty recordings. Tests of the card
// outputs get the hook too but make no use of it. gRec.creates and the senders made so far carry
// over from test to test.
class VideoOutputs : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    rendertest::RenderTest::SetUp();
    SetNetworkVideoRuntimeHook(RecordingRuntime);
    std::lock_guard l(gRec.m);
    gRec.refuseCreate = false;
    gRec.receivers = 1;
    gRec.video.clear();
    gRec.videoBytes.clear();
    gRec.audio.clear();
    gRec.audioSamples.clear();
  }
  // Takes the hook away so that no later test runs on it by accident, including the loopback hook
  // that one test puts in its place.
  void TearDown() override { SetNetworkVideoRuntimeHook({}); }

  // A w x h picture of one BGRA colour.
  static std::unique_ptr<rendertest::TestImage> Picture(uint32_t w, uint32_t h, rendertest::Bgra c) {
    auto img = std::make_unique<rendertest::TestImage>(w, h);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    // Writes four bytes per pixel in the order B, G, R, A; the size is a multiple of four, so the
    // last copy ends exactly at the end.
    for (size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + static_cast<long>(i));
    ZeloMTLImage::uploadRegion(&img->image, 0, 0, static_cast<int>(w), static_cast<int>(h), px.data());
    return img;
  }
  // Offers a frame and waits until everything offered has completed.
  static void Offer(const ZeloVideoOutputPtr& o, const gpu::TexturePtr& t, uint64_t frameTime) {
    // A frame held back by the pacing is not counted as submitted, so the wait then ends at once.
    // A timeout fails the test but returns only from this helper: the caller runs on.
    SubmitVideoOutputFrame(o, t, frameTime);
    ASSERT_TRUE(testkit::WaitFor([&] { return VideoOutputCompletions(o) == VideoOutputFramesSubmitted(o); }));
  }

  testkit::TempHome home_;
};

// Video range BT.709 of an 8-bit colour.
struct Yuv {
  int y, cb, cr;
};
// Adding 0.5 before the cast rounds to nearest, as the sums are positive. Orange (255, 128, 0) has
// a luma of 145.76, scaled to 125.18, so y is 141; cb comes to 59 and cr to 189.
Yuv To709(int r, int g, int b) {
  return {static_cast<int>(16 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219.0 / 255 + 0.5),
          static_cast<int>(128 + (-0.1146 * r - 0.3854 * g + 0.5 * b) * 224.0 / 255 + 0.5),
          static_cast<int>(128 + (0.5 * r - 0.4542 * g - 0.0458 * b) * 224.0 / 255 + 0.5)};
}

// Checks one group of four bytes, Cb Y Cr Y, that covers two pixels. Both lumas are compared with
// the same value because the pictures are of one colour. p has to point at the start of a group,
// an offset in the row divisible by 4; the tolerance of 2 leaves room for rounding in the
// conversion.
void ExpectUyvy(const uint8_t* p, const Yuv& want, const char* what) {
  EXPECT_NEAR(p[0], want.cb, 2) << what;
  EXPECT_NEAR(p[1], want.y, 2) << what;
  EXPECT_NEAR(p[2], want.cr, 2) << what;
  EXPECT_NEAR(p[3], want.y, 2) << what;
}

// ---- Rates and periods ----

TEST(VideoOutputRates, PeriodsGoOutAsRates) {
  struct Case {
    uint64_t period;
    int32_t n, d;
  };
  // The period is in nanoseconds: 16'683'350 is 59.94 Hz and goes out as 60000/1001, while
  // 16'666'667 is 60 Hz and goes out as 60000/1000.
  for (const Case& c : {Case{16'683'350, 60000, 1001}, Case{16'666'667, 60000, 1000}, Case{40'000'000, 25000, 1000},
                        Case{33'366'670, 30000, 1001}, Case{33'333'333, 30000, 1000}, Case{20'000'000, 50000, 1000},
                        Case{41'708'333, 23976, 1000}}) {
    const NdiFrameRate r = NdiFrameRateForPeriod(c.period);
    EXPECT_EQ(r.numerator, c.n) << c.period;
    EXPECT_EQ(r.denominator, c.d) << c.period;
  }
  struct Mode {
    const char* code;
    uint64_t period;
  };
  // The interlaced "pal " and "ntsc" give the field period, 20 ms for 50 fields a second, not the
  // frame period. The two segmented modes give 0, which means no pacing.
  for (const Mode& m : {Mode{"Hp23", 41'701'420}, Mode{"Hp24", 41'666'667}, Mode{"Hp25", 40'000'000},
                        Mode{"Hp29", 33'366'670}, Mode{"Hp30", 33'333'333}, Mode{"pal ", 20'000'000},
                        Mode{"hp59", 16'683'350}, Mode{"ntsc", 16'683'350}, Mode{"Hp60", 16'666'667},
                        Mode{"23ps", 0}, Mode{"24ps", 0}}) {
    // m.code is a pointer, so its characters are set out as a five-element array with a closing
    // zero, the shape a four-letter literal has. The space in "pal " is part of the code.
    const uint32_t code = card::FourCC({m.code[0], m.code[1], m.code[2], m.code[3], 0});
    EXPECT_EQ(DeckLinkModePeriodNs(code), m.period) << m.code;
  }
}

// ---- Network video ----

TEST_F(VideoOutputs, A30HzStreamFedAt60HzSendsEverySecondFrame) {
  auto pic = Picture(16, 8, {0, 0, 255, 255});
  // After the size and pixel format comes the frame period in nanoseconds, here 30 Hz; a card
  // output takes its display mode in that place. The last three arguments are the buffer count,
  // the playback group and the number of outputs the group requires. A network output has no
  // device, hence nullptr.
  ZeloVideoOutputPtr o = createZeloVideoOutput(kNDIStream, nullptr, "Pace", 16, 8, kVideoOutputNdiUYVY, 33'333'333, 1, 0, 0);
  ASSERT_TRUE(o);
  const uint64_t t0 = 10 * kSecond;
  // Two steps of 16'666'667 make 33'333'334 ns, just over the period, so the offers with even k
  // pass: 0, 2, up to 58, which is 30 frames.
  for (int k = 0; k < 60; ++k) Offer(o, pic->image.texture, t0 + static_cast<uint64_t>(k) * 16'666'667);
  EXPECT_EQ(VideoOutputFramesSubmitted(o), 30u);
  EXPECT_EQ(VideoOutputFramesSent(o), 30u);
  // A gap of more than 0.5 s: the next frame goes at once and the pacing
  // starts again from it.
  const uint64_t t1 = t0 + 60 * 16'666'667 + 600'000'000;
  // Of these three offers the first restarts the pacing, the second comes half a period later and
  // is held back, and the third is a full period after the first. That takes the count from 30 to
  // 32.
  Offer(o, pic->image.texture, t1);
  Offer(o, pic->image.texture, t1 + 16'666'667);
  Offer(o, pic->image.texture, t1 + 33'333'334);
  EXPECT_EQ(VideoOutputFramesSubmitted(o), 32u);
  // Frames held back by the pacing are not drops; a drop is a frame that was due while another was
  // still in flight.
  EXPECT_EQ(VideoOutputDroppedSubmissions(o), 0);
  EXPECT_GT(VideoOutputLastCompletionNs(o), 0u);
  DeleteZeloVideoOutput(o);
}

TEST_F(VideoOutputs, WithoutReceiversNothingIsSubmitted) {
  {
    std::lock_guard l(gRec.m);
    gRec.receivers = 0;
  }
  auto pic = Picture(16, 8, {0, 0, 255, 255});
  ZeloVideoOutputPtr o = createZeloVideoOutput(kNDIStream, nullptr, "Nobody", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0);
  ASSERT_TRUE(o);
  // The offers are a full period of 1000 ns apart, so it is the missing receiver and not the
  // pacing that keeps the count at zero. Nothing is submitted, so there is no completion to wait
  // for.
  for (int k = 0; k < 5; ++k) SubmitVideoOutputFrame(o, pic->image.texture, kSecond + k * 1000ull);
  EXPECT_EQ(VideoOutputFramesSubmitted(o), 0u);
  EXPECT_EQ(VideoOutputDroppedSubmissions(o), 0);
  DeleteZeloVideoOutput(o);
}

TEST_F(VideoOutputs, NetworkFramesCarryThePictureInTheirFormat) {
  const Yuv orange = To709(255, 128, 0);
  struct Case {
    uint32_t format;
    uint64_t period;
    int32_t n, d;
  };
  for (const Case& c : {Case{kVideoOutputNdiUYVY, 16'683'350, 60000, 1001}, Case{kVideoOutputNdiRGBA, 40'000'000, 25000, 1000}}) {
    {
      // Both cases record into the same vectors; clearing them makes video[0] the frame of this
      // case.
      std::lock_guard l(gRec.m);
      gRec.video.clear();
      gRec.videoBytes.clear();
    }
    auto pic = Picture(32, 4, {0, 128, 255, 255});  // B, G, R, A: orange
    ZeloVideoOutputPtr o = createZeloVideoOutput(kNDIStream, nullptr, "Format", 32, 4, c.format, c.period, 1, 0, 0);
    ASSERT_TRUE(o);
    Offer(o, pic->image.texture, kSecond);
    // Offer has waited for the completion, so no send is outstanding while this lock is kept,
    // which is until the end of the loop body.
    std::lock_guard l(gRec.m);
    ASSERT_EQ(gRec.video.size(), 1u);
    const NdiVideoFrame& f = gRec.video[0];
    EXPECT_EQ(f.xres, 32);
    EXPECT_EQ(f.yres, 4);
    EXPECT_EQ(f.fourCC, c.format);
    EXPECT_EQ(f.frameRateN, c.n);
    EXPECT_EQ(f.frameRateD, c.d);
    EXPECT_EQ(f.pictureAspectRatio, 0.0f);
    EXPECT_EQ(f.frameFormatType, kNdiFrameProgressive);
    EXPECT_EQ(f.timecode, kNdiTimecodeSynthesize);
    const std::vector<uint8_t>& px = gRec.videoBytes[0];
    if (c.format == kVideoOutputNdiUYVY) {
      // 32 pixels at 2 bytes each make 64 bytes; the stride may be longer, so it is a lower bound.
      EXPECT_GE(f.lineStrideBytes, 64);
      // Row 3, byte 8: the fifth pixel, at the start of a four-byte group.
      ExpectUyvy(px.data() + f.lineStrideBytes * 3 + 8, orange, "UYVY");
    } else {
      EXPECT_GE(f.lineStrideBytes, 128);
      // Row 2, byte 16: again the fifth pixel, now at 4 bytes each. The channels are only
      // reordered from B, G, R, A, so they are compared exactly, without a tolerance.
      const uint8_t* p = px.data() + f.lineStrideBytes * 2 + 16;
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 128, 0, 255}));
    }
    DeleteZeloVideoOutput(o);
  }
}

TEST_F(VideoOutputs, AFrameOfferedWhileOneIsInFlightIsDropped) {
  auto pic = Picture(16, 8, {0, 0, 255, 255});
  ZeloVideoOutputPtr o = createZeloVideoOutput(kNDIStream, nullptr, "Busy", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0);
  ASSERT_TRUE(o);
  {
    // With the queue held, the first frame cannot complete and stays in flight. The next two come
    // 1 ms apart, far beyond the period of 1000 ns, so the pacing lets them through and they count
    // as drops.
    QueueHold hold;
    SubmitVideoOutputFrame(o, pic->image.texture, kSecond);
    SubmitVideoOutputFrame(o, pic->image.texture, kSecond + 1'000'000);
    SubmitVideoOutputFrame(o, pic->image.texture, kSecond + 2'000'000);
    EXPECT_EQ(VideoOutputFramesSubmitted(o), 1u);
    EXPECT_EQ(VideoOutputDroppedSubmissions(o), 2);
  }
  // The hold ended with the scope above, so the one submitted frame can now complete; the dropped
  // ones never add a completion.
  ASSERT_TRUE(testkit::WaitFor([&] { return VideoOutputCompletions(o) == 1; }));
  DeleteZeloVideoOutput(o);
}

TEST_F(VideoOutputs, DeletingWhileAConversionHangsReturnsAndTheLateCompletionFrees) {
  auto pic = Picture(16, 8, {0, 0, 255, 255});
  ZeloVideoOutputPtr o = createZeloVideoOutput(kNDIStream, nullptr, "Late", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0);
  ASSERT_TRUE(o);
  // Shows when the output is really freed, without keeping it alive.
  std::weak_ptr<ZeloVideoOutput> watch = o;
  // On the heap, so that the hold can be released in the middle of the test.
  auto hold = std::make_unique<QueueHold>();
  SubmitVideoOutputFrame(o, pic->image.texture, kSecond);
  const auto start = std::chrono::steady_clock::now();
  DeleteZeloVideoOutput(o);
  const auto took = std::chrono::steady_clock::now() - start;
  // The deletion waits about 500 ms for the frame in flight and then gives up. The lower bound
  // allows 10 ms of timer slack, the upper one only catches a deletion that hangs.
  EXPECT_GE(took, std::chrono::milliseconds(490));
  EXPECT_LT(took, std::chrono::seconds(10));
  // The deletion clears the caller's pointer, so what keeps the object alive from here on is the
  // pending conversion.
  EXPECT_FALSE(o);
  EXPECT_FALSE(watch.expired());  // the conversion keeps it
  hold.reset();
  // The completion comes, sends nothing for a deleted output, and frees it.
  ASSERT_TRUE(testkit::WaitFor([&] { return watch.expired(); }));
  std::lock_guard l(gRec.m);
  EXPECT_TRUE(gRec.video.empty());
}

TEST_F(VideoOutputs, OutputsOfOneNameShareOneSender) {
  // Senders live for the process: the earlier tests' names are still there.
  const size_t before = NdiSenderCount();
  ZeloVideoOutputPtr a = createZeloVideoOutput(kNDIStream, nullptr, "Shared", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0);
  ZeloVideoOutputPtr b = createZeloVideoOutput(kNDIStream, nullptr, "Shared", 16, 8, kVideoOutputNdiRGBA, 1000, 1, 0, 0);
  ZeloVideoOutputPtr c = createZeloVideoOutput(kNDIStream, nullptr, "Other", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(VideoOutputStream(a), VideoOutputStream(b));
  EXPECT_NE(VideoOutputStream(a), VideoOutputStream(c));
  // Three outputs add two senders, "Shared" and "Other". The count is compared with the one
  // before, and both names must be new to the process for the difference to come out.
  EXPECT_EQ(NdiSenderCount(), before + 2);
  DeleteZeloVideoOutput(a);
  // The sender stays after the deletion of a, so a new output of that name finds the same one
  // instead of creating another.
  ZeloVideoOutputPtr again = createZeloVideoOutput(kNDIStream, nullptr, "Shared", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0);
  EXPECT_EQ(VideoOutputStream(again), VideoOutputStream(b));
  // A runtime that makes no sender: no output.
  {
    std::lock_guard l(gRec.m);
    // Takes effect on a name without a sender, as no create is asked for otherwise; hence
    // "Refused" below.
    gRec.refuseCreate = true;
  }
  CaptureStdout out;
  EXPECT_FALSE(createZeloVideoOutput(kNDIStream, nullptr, "Refused", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0));
  const std::string log = out.take();
  EXPECT_NE(log.find("### NDI send instance for Refused could not be created!"), std::string::npos) << log;
  EXPECT_NE(log.find("ZeloVideoOutput - failed to create stream of type 3"), std::string::npos) << log;
  // Without a runtime no network output is made at all.
  SetNetworkVideoRuntimeHook({});
  // Refused even though "Shared" already has a sender.
  EXPECT_FALSE(createZeloVideoOutput(kNDIStream, nullptr, "Shared", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0));
}

TEST_F(VideoOutputs, AudioGoesToEverySenderAsPlanarFloat) {
  std::vector<float> block(2 * 4096);
  // Interleaved stereo: sample i is +i on the left and -i on the right, so block[10] is 5 and
  // block[11] is -5. The sign shows the channel and the size the position after the split.
  for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i / 2);
  // Holds only if no network output was made earlier in this process, which depends on the tests
  // run and their order; otherwise this part is skipped.
  if (!NdiSenderDictionaryExists()) {
    // Before any video output was made, audio is ignored.
    SendNdiAudioToSenders(block.data(), 4096, 48000.0);
    std::lock_guard l(gRec.m);
    EXPECT_TRUE(gRec.audio.empty());
  }
  ZeloVideoOutputPtr a = createZeloVideoOutput(kNDIStream, nullptr, "Audio A", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0);
  ZeloVideoOutputPtr b = createZeloVideoOutput(kNDIStream, nullptr, "Audio B", 16, 8, kVideoOutputNdiUYVY, 1000, 1, 0, 0);
  ASSERT_TRUE(a && b);
  // Includes the senders left by earlier tests, since these receive the audio too.
  const size_t senders = NdiSenderCount();
  CaptureStdout out;
  SendNdiAudioToSenders(block.data(), 4096, 48000.0);
  // This call and the next two have no rate, no block and no samples in turn; they send nothing.
  SendNdiAudioToSenders(block.data(), 4096, 0.0);
  SendNdiAudioToSenders(nullptr, 4096, 48000.0);
  SendNdiAudioToSenders(block.data(), 0, 48000.0);
  SendNdiAudioToSenders(block.data(), 10, 44100.9);
  const std::string log = out.take();
  std::lock_guard l(gRec.m);
  // Of the five calls only the first and the last are sent, once to each sender.
  ASSERT_EQ(gRec.audio.size(), 2 * senders);
  const NdiAudioFrame& f = gRec.audio[0].second;
  EXPECT_EQ(f.sampleRate, 48000);
  EXPECT_EQ(f.channels, 2);
  // The call offered 4096 samples per channel; a frame carries at most 2048 of them. The 10 of the
  // last call go out whole.
  EXPECT_EQ(f.samples, 2048);
  EXPECT_EQ(f.fourCC, kNdiFourCCFLTp);
  EXPECT_EQ(f.channelStrideBytes, 4 * 2048);
  EXPECT_EQ(f.timecode, kNdiTimecodeSynthesize);
  // Left first, the right channel 4n bytes after it.
  const std::vector<float>& s = gRec.audioSamples[0];
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(s[5], 5.0f);
  EXPECT_EQ(s[2048 + 5], -5.0f);
  EXPECT_EQ(s[2047], 2047.0f);
  // The records of one call stand together, one per sender, so index senders is the first record
  // of the second call that was sent. Its rate of 44100.9 is cut, not rounded, to 44100.
  EXPECT_EQ(gRec.audio[senders].second.sampleRate, 44100);
  EXPECT_EQ(gRec.audio[senders].second.samples, 10);
  EXPECT_NE(log.find("NDI audio: sending to"), std::string::npos) << log;
  DeleteZeloVideoOutput(a);
  DeleteZeloVideoOutput(b);
}

// The loopback runtime of the build: the frames arrive at a receiver on
// 127.0.0.1 as the rendered picture.
TEST_F(VideoOutputs, ALoopbackReceiverGetsTheRenderedPicture) {
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  // The base lies between 30000 and 49999 and the range covers eight ports. Seeding with the
  // process id makes it unlikely that test processes running side by side choose the same ports.
  const unsigned base = 30000 + rng() % 20000;
  // Set before the runtime is loaded, so the range is in place whenever the runtime reads it.
  setenv("ZELO_NETVIDEO_PORTS", (std::to_string(base) + "-" + std::to_string(base + 7)).c_str(), 1);
  const char* bin = std::getenv("ZELO_BIN_DIR");
  const NdiLib* lib = LoadNdiLibrary(std::string(bin ? bin : "bin") + "/resources/" + kNdiLibraryFileName);
  ASSERT_TRUE(lib);
  // Replaces the recording runtime from SetUp and must come before the outputs are created, which
  // take their senders from the hooked runtime.
  SetNetworkVideoRuntimeHook([lib] { return lib; });
  const NdiFindCreate find{true, nullptr, nullptr};
  void* finder = lib->find_create(&find);
  const Yuv green = To709(0, 200, 40);
  for (uint32_t format : {kVideoOutputNdiUYVY, kVideoOutputNdiRGBA}) {
    // The names must not occur in the other tests: senders are shared by name for the whole
    // process, and a reused name would bring back a handle of the recording runtime.
    const std::string name = format == kVideoOutputNdiUYVY ? "Loop UYVY" : "Loop RGBA";
    auto pic = Picture(64, 16, {40, 200, 0, 255});
    ZeloVideoOutputPtr o = createZeloVideoOutput(kNDIStream, nullptr, name, 64, 16, format, 1000, 1, 0, 0);
    ASSERT_TRUE(o);
    std::string url;
    // The sender shows up in the finder's list some time after its creation, so the list is polled
    // until the name appears with its address.
    ASSERT_TRUE(testkit::WaitFor([&] {
      uint32_t n = 0;
      const NdiSource* s = lib->find_get_current_sources(finder, &n);
      for (uint32_t i = 0; i < n; ++i)
        if (name == s[i].name) url = s[i].url;
      return !url.empty();
    }));
    NdiRecvCreate rc{};
    void* receiver = lib->recv_create(&rc);
    // Points into name and url, which live until the end of this pass.
    const NdiSource source{name.c_str(), url.c_str()};
    lib->recv_connect(receiver, &source);
    NdiVideoFrame got{};
    bool received = false;
    uint64_t t = kSecond;
    // Frames offered before the sender sees the receiver are not submitted, so a new one is
    // offered on each attempt. With 50 ms per capture the loop gives up after about 30 s.
    for (int attempt = 0; attempt < 600 && !received; ++attempt) {
      SubmitVideoOutputFrame(o, pic->image.texture, t += 20'000'000);
      received = lib->recv_capture(receiver, &got, nullptr, 50) == kNdiFrameVideo;
    }
    ASSERT_TRUE(received) << name;
    EXPECT_EQ(got.xres, 64);
    EXPECT_EQ(got.yres, 16);
    EXPECT_EQ(got.fourCC, format);
    const uint8_t* row = got.data + got.lineStrideBytes * 8;
    if (format == kVideoOutputNdiUYVY) {
      // Byte 40 at 2 bytes per pixel and byte 80 at 4 are the same pixel, number 20 of row 8.
      ExpectUyvy(row + 40, green, "UYVY");
    } else {
      EXPECT_EQ((std::vector<int>{row[80], row[81], row[82], row[83]}), (std::vector<int>{0, 200, 40, 255}));
    }
    // The frame's bytes belong to the receiver: they are read before this call, and the frame is
    // given back before the receiver is destroyed.
    lib->recv_free_video(receiver, &got);
    lib->recv_destroy(receiver);
    DeleteZeloVideoOutput(o);
  }
  lib->find_destroy(finder);
}

// ---- Capture cards ----

constexpr uint32_t kTiny = card::FourCC("tny2");   // 64 x 16, its period 0: every frame passes
constexpr uint32_t kTinyPs = card::FourCC("t2ps");

// A card with one device and two modes of 64 x 16. The last two numbers of a mode are the frame
// duration and the time scale: 1000 / 25000 is 25 frames a second. Playback groups are off unless
// asked for.
std::shared_ptr<card::StandInCard> Card(bool playbackGroups = false) {
  card::StandInDeviceSpec d;
  d.displayName = "Card (1)";
  d.modelName = "Card";
  d.persistentId = 501;
  d.outputModes = {{kTiny, "tiny", 64, 16, 1000, 25000}, {kTinyPs, "tiny PsF", 64, 16, 1000, 24000}};
  d.supportsPlaybackGroup = playbackGroups;
  d.deviceGroupId = 7;
  card::StandInCardSpec spec;
  spec.devices = {d};
  return card::StandInCard::create(spec);
}

TEST_F(VideoOutputs, TheCardShowsTheTwoVuyPictureOfTheFrame) {
  auto c = Card();
  auto pic = Picture(64, 16, {200, 60, 30, 255});
  ZeloVideoOutputPtr o = createZeloVideoOutput(kDeckLinkStream, c->device(0), "Card", 64, 16,
                                               kVideoOutputPixelFormat2vuy, kTiny, 2, 0, 0);
  ASSERT_TRUE(o);
  EXPECT_TRUE(VideoOutputCopyMode(o));
  EXPECT_EQ(VideoOutputBufferCount(o), 2u);
  EXPECT_EQ(VideoOutputFramePeriodNs(o), 0u);
  card::StandInOutputState s = c->outputState(0);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.enableFlags, 0u);
  EXPECT_TRUE(s.callbackSet);
  EXPECT_GE(s.stops, 1u);
  // Period 0: every frame offered passes.
  for (int k = 0; k < 3; ++k) Offer(o, pic->image.texture, kSecond + static_cast<uint64_t>(k));
  EXPECT_EQ(VideoOutputFramesSent(o), 3u);
  s = c->outputState(0);
  EXPECT_EQ(s.framesShown, 3u);
  EXPECT_EQ(s.pixelFormat, card::kPixelFormat2vuy);
  ASSERT_EQ(s.lastFrame.size(), static_cast<size_t>(s.rowBytes) * 16);
  const Yuv want = To709(30, 60, 200);
  // First, middle and last row, each at byte 16, the ninth pixel: a wrong stride or a partly
  // copied frame would show in one of them.
  for (int y : {0, 7, 15}) ExpectUyvy(s.lastFrame.data() + y * s.rowBytes + 16, want, "2vuy");
  int64_t t = 0, duration = 0, scale = 0;
  // Duration and scale are those of the card's mode, even though the pacing period of this output
  // is 0.
  EXPECT_TRUE(VideoOutputStreamTime(o, &t, &duration, &scale));
  EXPECT_EQ(duration, 1000);
  EXPECT_EQ(scale, 25000);
  DeleteZeloVideoOutput(o);
}

// The screen's tear-down: the output stops, then the card is disabled; a
// frame completing after that is neither shown nor counted as an error.
TEST_F(VideoOutputs, AStoppedOutputSendsNothingToTheDisabledCard) {
  auto c = Card();
  auto pic = Picture(64, 16, {200, 60, 30, 255});
  ZeloVideoOutputPtr o = createZeloVideoOutput(kDeckLinkStream, c->device(0), "Card", 64, 16,
                                               kVideoOutputPixelFormat2vuy, kTiny, 1, 0, 0);
  ASSERT_TRUE(o);
  CaptureStdout out;
  {
    // Keeps the frame in flight across both the stop and the disabling of the card; its completion
    // runs when the scope ends and finds the output stopped.
    QueueHold hold;
    SubmitVideoOutputFrame(o, pic->image.texture, kSecond);
    StopZeloVideoOutput(o);  // gives up waiting after 500 ms
    card::OutputPtr output = c->device(0)->output();
    ASSERT_TRUE(output);
    (void)output->disableVideoOutput();
  }
  ASSERT_TRUE(testkit::WaitFor([&] { return VideoOutputCompletions(o) == 1; }));
  SubmitVideoOutputFrame(o, pic->image.texture, 2 * kSecond);
  // The offer made after the stop is not taken, so the count stays at the one frame from before
  // it.
  EXPECT_EQ(VideoOutputFramesSubmitted(o), 1u);
  EXPECT_EQ(VideoOutputFrameErrors(o), 0);
  EXPECT_EQ(c->outputState(0).framesShown, 0u);
  EXPECT_EQ(out.take().find("[BMD] ERROR"), std::string::npos);
  DeleteZeloVideoOutput(o);
}

TEST_F(VideoOutputs, AfterOneFailedDisplayEveryCompletionLogsTheRunningCount) {
  auto c = Card();
  auto pic = Picture(64, 16, {200, 60, 30, 255});
  ZeloVideoOutputPtr o = createZeloVideoOutput(kDeckLinkStream, c->device(0), "Card", 64, 16,
                                               kVideoOutputPixelFormat2vuy, kTiny, 1, 0, 0);
  ASSERT_TRUE(o);
  // The last argument is how often the call fails: 1 means just the next one, -1 means from now
  // on.
  c->failCall(0, card::StandInOp::DisplayVideoFrameSync, card::kFail, 1);
  CaptureStdout out;
  // The display fails for this frame and the count becomes 1. The second frame is shown, but as
  // the count is no longer zero its completion logs it again, with empty brackets for the reason.
  // The third fails in the buffer copy and makes it 2, so one frame of three is sent.
  Offer(o, pic->image.texture, kSecond);
  Offer(o, pic->image.texture, kSecond + 1);
  c->failCall(0, card::StandInOp::VideoBuffer, card::kNoInterface, 1);
  Offer(o, pic->image.texture, kSecond + 2);
  const std::string log = out.take();
  EXPECT_EQ(VideoOutputFrameErrors(o), 2);
  EXPECT_EQ(VideoOutputFramesSent(o), 1u);
  EXPECT_NE(log.find("[BMD] ERROR: 'Card', 1 videoStreamCompletion errors (DisplayVideoFrameSync failed)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[BMD] ERROR: 'Card', 1 videoStreamCompletion errors ()"), std::string::npos) << log;
  EXPECT_NE(log.find("[BMD] ERROR: 'Card', DeckLink buffer-copy update failed "
                     "(QueryInterface(IID_IDeckLinkVideoBuffer))"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[BMD] ERROR: 'Card', 2 videoStreamCompletion errors"), std::string::npos) << log;
  DeleteZeloVideoOutput(o);
}

TEST_F(VideoOutputs, GroupedOutputsJoinTheCardsPlaybackGroup) {
  {
    auto c = Card(true);
    CaptureStdout out;
    ZeloVideoOutputPtr o = createZeloVideoOutput(kDeckLinkStream, c->device(0), "Card", 64, 16,
                                                 kVideoOutputPixelFormat2vuy, kTiny, 1, 2, 2);
    const std::string log = out.take();
    ASSERT_TRUE(o);
    EXPECT_TRUE(VideoOutputGrouped(o));
    EXPECT_EQ(VideoOutputGroupID(o), 2u);
    EXPECT_EQ(VideoOutputRequiredCount(o), 2u);
    EXPECT_EQ(c->outputState(0).playbackGroup, 2);
    EXPECT_EQ(c->outputState(0).enableFlags, card::kVideoOutputSynchronizeToPlaybackGroup);
    EXPECT_NE(log.find("[BMDPlaybackGroup] name=Card QuerySupport err=0x00000000 supports=1 deviceGroupErr=0x00000000 "
                       "deviceGroupID=7 playbackGroupID=2 required=2 genlockRequired=1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[BMDPlaybackGroup] name=Card SetInt(bmdDeckLinkConfigPlaybackGroup) err=0x00000000"),
              std::string::npos);
    // Creating a grouped output also resets the group's playback record; hadRecord=0 says that the
    // group had none yet.
    EXPECT_NE(log.find("reset StartScheduledPlayback record groupID=2 reason=createZeloVideoOutput "
                       "StopScheduledPlayback hadRecord=0"),
              std::string::npos)
        << log;
    DeleteZeloVideoOutput(o);
  }
  struct Case {
    bool supports;
    card::StandInOp fail;
    uint32_t group, required;
  };
  // No 'stpg', a refused configuration, a group of one: not in the card's group.
  for (const Case& k : {Case{false, card::StandInOp::kCount, 2, 2}, Case{true, card::StandInOp::Configuration, 2, 2},
                        Case{true, card::StandInOp::kCount, 3, 1}}) {
    auto c = Card(k.supports);
    if (k.fail != card::StandInOp::kCount) c->failCall(0, k.fail, card::kNoInterface, -1);
    ZeloVideoOutputPtr o = createZeloVideoOutput(kDeckLinkStream, c->device(0), "Card", 64, 16,
                                                 kVideoOutputPixelFormat2vuy, kTiny, 1, k.group, k.required);
    ASSERT_TRUE(o);
    // The output is still created and enabled, but without the synchronise flag and without a
    // group on the card.
    EXPECT_EQ(c->outputState(0).enableFlags, 0u);
    EXPECT_EQ(c->outputState(0).playbackGroup, 0);
    EXPECT_TRUE(c->outputState(0).enabled);
    DeleteZeloVideoOutput(o);
  }
}

TEST_F(VideoOutputs, ModesAndFailuresOfTheCardOutput) {
  auto c = Card();
  // A progressive-segmented mode has no pacing period.
  ZeloVideoOutputPtr ps = createZeloVideoOutput(kDeckLinkStream, c->device(0), "Card", 64, 16,
                                                kVideoOutputPixelFormat2vuy, kTinyPs, 1, 0, 0);
  ASSERT_TRUE(ps);
  EXPECT_EQ(VideoOutputFramePeriodNs(ps), 0u);
  DeleteZeloVideoOutput(ps);
  // No card frame: every frame is an error; a failed enable does not stop
  // the creation.
  c->failCall(0, card::StandInOp::CreateVideoFrame, card::kOutOfMemory, -1);
  // Fails once, for the enable of the next output. Both failures are set after ps was deleted, so
  // they do not touch it.
  c->failCall(0, card::StandInOp::EnableVideoOutput, card::kAccessDenied, 1);
  CaptureStdout out;
  ZeloVideoOutputPtr o = createZeloVideoOutput(kDeckLinkStream, c->device(0), "Card", 64, 16,
                                               kVideoOutputPixelFormat2vuy, kTiny, 1, 0, 0);
  ASSERT_TRUE(o);
  auto pic = Picture(64, 16, {1, 2, 3, 255});
  Offer(o, pic->image.texture, kSecond);
  // With no card frame to copy into, the frame still completes, but as an error.
  EXPECT_EQ(VideoOutputFrameErrors(o), 1);
  EXPECT_NE(out.take().find("[BMD] ERROR: 'Card' CreateVideoFrame failed for DeckLink buffer-copy mode (80000002)"),
            std::string::npos);
  DeleteZeloVideoOutput(o);
  // A device without an output makes no stream.
  card::StandInDeviceSpec d;
  d.persistentId = 9;
  d.hasOutput = false;
  auto noOutput = card::StandInCard::create({{d}, false});
  // The device is there but offers no output, so the creation returns null.
  EXPECT_FALSE(createZeloVideoOutput(kDeckLinkStream, noOutput->device(0), "None", 64, 16,
                                     kVideoOutputPixelFormat2vuy, kTiny, 1, 0, 0));
}

}  // namespace
