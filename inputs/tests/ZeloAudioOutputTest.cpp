/*
 * Plays sound files through a ZeloAudioOutput and checks what reaches the device, the graph and
 * the log. Most tests run on a device pulled by hand and a clock of their own: the fixture moves
 * the clock and pulls the frames due, while a Deck plays the part of the player engine, writing
 * its picture position, display time and speed into the record it shares with a slot and then
 * calling updateControls. Files open on worker threads, so a test waits for pending to fall before
 * it updates. Two tests use the null device instead and examine the WAV file it wrote.
 */
#include "inputs/ZeloAudioOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "core/HostTime.h"
#include "inputs/tests/AudioTestSupport.h"
#include "platform/WorkQueue.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;
using namespace zelo::audio;
using audiotest::ManualDevice;

constexpr double kRate = 48000;

// Counts the places where the fragment begins. The search resumes one character on, so overlapping
// matches count separately: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class AudioOutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartAudioDeviceListMonitoring(); }
  // The default is set through a free function and not on the fixture, so a choice made in one
  // test would otherwise carry over into the next.
  void TearDown() override { SetNullDefaultAudioOutput(""); }

  std::string plug(const std::string& name, NullAudioDeviceConfig config = {}) {
    return PlugNullAudioDevice((dir_ / name).string(), config);
  }
  std::string clip(const std::string& name, double seconds, int channels = 2, int subtype = SF_FORMAT_FLOAT) {
    const std::string path = (dir_ / name).string();
    // This has to be EXPECT: the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(
        audiotest::WriteWav(path, channels, 48000, size_t(seconds * kRate), audiotest::Signal, subtype));
    return path;
  }
  // An output on the hand-pulled device, on the test's clock.
  std::unique_ptr<ZeloAudioOutput> make(const std::string& uid, int channels = 2) {
    ZeloAudioOutput::Options o;
    // The lambda reads the fixture's clock through this, so the output must be destroyed before
    // the fixture. The tests keep it as a local for that reason.
    o.clock = [this] { return clock_.load(); };
    o.streams = device_.factory();
    o.outputUID = uid;
    o.requestedChannels = channels;
    return std::make_unique<ZeloAudioOutput>(o);
  }
  // The clock moves on and the device plays that much.
  void advance(ZeloAudioOutput& out, double seconds) {
    // The clock moves first, so the device is pulled with the time at the end of the step.
    clock_ += static_cast<uint64_t>(seconds * 1e9);
    owed_ += seconds * out.graphSampleRate();
    const auto frames = static_cast<uint32_t>(owed_);
    // The part of a frame that could not be pulled is carried over. At 44100 Hz a step of 0.1 ms
    // owes 4.41 frames: 4 are pulled and 0.41 waits, so many small steps do not lose time against
    // the clock.
    owed_ -= frames;
    if (frames) device_.pull(frames, clock_.load());
  }

  testkit::TempDir dir_;
  ManualDevice device_;
  std::atomic<uint64_t> clock_{1'000'000'000'000};
  double owed_ = 0;
};

// One deck of the player engine: its video position and the record it
// shares with its slot.
struct Deck {
  AudioOutputTest* test;
  ZeloAudioOutput& out;
  std::function<void(double)> advance;
  std::function<uint64_t()> now;
  // Null until open has claimed a slot. The other methods follow this pointer without a check, so
  // open comes first.
  AudioPlayerControls* c = nullptr;
  // The picture's position in seconds. Tests add to it directly to make the picture jump or run
  // ahead of the sound.
  double video = 0;
  double speed = 1;

  bool open(const std::string& path, float volume = 1.0f, bool noRateAdjust = false) {
    AudioPlayerControls r;
    // The deck's own address marks it as the owner, so a deck must not be moved once it is open.
    r.refCon.store(this);
    r.volume = volume;
    r.no_rate_adjust = noRateAdjust;
    c = out.playFileWithPath(path, r);
    // When pending falls the open is over, but it may have failed. A failed open frees its slot,
    // so busy is what tells success from failure.
    return c && testkit::WaitFor([&] { return !slot().pending.load(); }) && slot().busy.load();
  }
  AudioPlayerSlot& slot() { return out.slot(int(c->channel_number.load())); }
  int chain() const { return int(c->channel_number.load()); }
  // The count goes up each time the file is scheduled, so a test can tell a seek from a mere
  // change of rate.
  uint64_t regions() const { return out.graph().regionsScheduled(chain()); }
  void update() {
    // Seconds become nanoseconds. A negative position is raised to 0 first, because converting a
    // negative double to an unsigned integer is undefined.
    c->playhead = static_cast<uint64_t>(std::max(video, 0.0) * 1e9);
    c->machtime = now();
    // The rate is fixed-point with 16 fractional bits: speed 1 is 65536 and half speed is 32768.
    c->play_rate = static_cast<int32_t>(speed * 65536);
    out.updateControls(c, false);
    // The reader keeps ahead of a device that plays faster than the wall clock.
    testkit::WaitFor([&] {
      bool complete = false;
      // One second of sound at 48 kHz is enough to go on with. Near the end of a file that much
      // never arrives, so complete ends the wait as well.
      return out.graph().bufferedFrames(chain(), &complete) >= 48000 || complete;
    });
  }
  void step(double dt) {
    // The device plays the step before the picture moves and the controls are written, so both
    // have covered the same span when they are compared. While paused the clock runs on and the
    // picture stands still.
    advance(dt);
    if (!c->pause) video += dt * speed;
    update();
  }
  void run(double seconds, double dt) {
    // Adding up doubles can give one step more or fewer than seconds / dt, so tests leave a
    // margin, such as asking for 0.15 s of sound after a run of 0.2 s.
    for (double t = 0; t < seconds; t += dt) step(dt);
  }
};

// A macro, because the two lambdas must capture the test's own this and locals. They refer to the
// output by reference, so it has to outlive the deck. The members not listed take their defaults.
#define DECK(out)                                                                      \
  Deck {                                                                               \
    this, *(out), [&](double s) { advance(*(out), s); }, [&] { return clock_.load(); } \
  }

TEST_F(AudioOutputTest, StartsUpAndANinthClaimGetsNoSlot) {
  const std::string uid = plug("ninth.wav");
  const std::string path = clip("ninth-clip.wav", 0.5);
  testing::internal::CaptureStdout();
  auto out = make(uid);
  std::vector<Deck> decks;
  // The nine decks are in place before the first one opens. Growing the vector later would move
  // them and leave the slots with stale owner addresses.
  for (int i = 0; i < 9; ++i) decks.push_back(DECK(out.get()));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(decks[size_t(i)].open(path)) << i;
  AudioPlayerControls r;
  EXPECT_EQ(out->playFileWithPath(path, r), nullptr);
  const std::string log = testing::internal::GetCapturedStdout();
  const size_t start = log.find("### Starting audio playback system");
  ASSERT_NE(start, std::string::npos) << log;
  // The search begins at the first message, so the two lines must come in this order.
  EXPECT_NE(log.find("Audio playback system startup done", start), std::string::npos) << log;
  EXPECT_NE(log.find("### No AudioFilePlayers available"), std::string::npos);
  EXPECT_EQ(out->busySlots(), 8);
  // The file has finished opening, so the slot is free as soon as this returns. It is the one free
  // slot, and the ninth deck must therefore get number 3.
  out->stopPlayer(decks[3].c);
  EXPECT_EQ(out->busySlots(), 7);
  ASSERT_TRUE(decks[8].open(path));
  EXPECT_EQ(decks[8].chain(), 3) << "the freed slot is claimed again";
  out->stopPlayer(&r);  // not one of the slots: ignored
  EXPECT_EQ(out->busySlots(), 8);
}

// The null device writes what it rendered: the clip at rate 1 comes back
// sample for sample at volume squared times master squared.
// Claims slot 0 for the file without rate trims and, once it is open,
// schedules it from its first frame. Playhead 0 belongs to a display time
// still to come, so the clip starts at its first frame however long this
// thread is held up before the update: a display time already past would
// start it that much later.
AudioPlayerControls* PlayFromTheStart(ZeloAudioOutput& out, const std::string& path, AudioPlayerControls& r) {
  // A non-null owner is stored here as well; the record's own address serves, since nothing reads
  // through it in these tests.
  r.refCon.store(&r);
  r.no_rate_adjust = true;
  AudioPlayerControls* c = out.playFileWithPath(path, r);
  // Slot 0 is named outright, so the output must be new, with nothing else playing on it.
  if (!c || !testkit::WaitFor([&] { return !out.slot(0).pending.load(); })) return nullptr;
  c->playhead = 0;
  c->machtime = HostTimeNs() + 1'000'000'000;
  out.updateControls(c, false);
  return c;
}

TEST(AudioOutputOnTheNullDevice, AWavClipComesBackSampleForSample) {
  testkit::TempDir dir;
  const std::string wav = (dir / "out.wav").string();
  const std::string uid = PlugNullAudioDevice(wav);
  const std::string path = (dir / "clip.wav").string();
  const size_t frames = 24000;
  ASSERT_TRUE(audiotest::WriteWav(path, 2, 48000, frames, audiotest::Signal));
  ZeloAudioOutput::Options o;
  o.outputUID = uid;
  auto out = std::make_unique<ZeloAudioOutput>(o);
  ASSERT_TRUE(out->deviceValid());
  // 0.5 squared is 0.25, and the clip's 0.8 squared is 0.64. Together they scale the samples by
  // 0.16.
  out->setMasterVolume(0.5f);
  EXPECT_FLOAT_EQ(out->graph().outputVolume(), 0.25f);
  AudioPlayerControls r;
  r.volume = 0.8f;
  ASSERT_TRUE(PlayFromTheStart(*out, path, r));
  EXPECT_FLOAT_EQ(out->graph().inputVolume(0), 0.64f);
  // Waiting a tenth of a second past the end of the clip makes sure that some of the silence after
  // it is in the file too.
  ASSERT_TRUE(testkit::WaitFor([&] { return out->graph().currentPlayTime(0) > double(frames) + 4800; },
                               std::chrono::seconds(60)));
  // The output goes before the file is read, so the device is no longer being played into while
  // the samples are compared.
  out.reset();
  const audiotest::Wav got = audiotest::ReadWav(wav);
  ASSERT_EQ(got.channels, 2);
  ASSERT_EQ(got.rate, 48000);
  // The device writes silence before the clip starts, and the comparison begins at the first
  // audible frame. The test signal must therefore not begin with silence of its own, or the
  // samples would be lined up wrongly.
  size_t onset = 0;
  while (onset < got.frames() && std::fabs(got.at(onset, 0)) < 1e-7f) ++onset;
  ASSERT_GE(got.frames(), onset + frames) << "the whole clip was written";
  const float gain = 0.64f * 0.25f;
  // Wrong samples are counted and reported once. A check inside the loop could print up to 48,000
  // failures.
  size_t off = 0;
  for (size_t k = 0; k < frames; ++k)
    for (int ch = 0; ch < 2; ++ch)
      if (std::fabs(got.at(onset + k, ch) - gain * audiotest::Signal(k, ch)) > 1e-6f) ++off;
  EXPECT_EQ(off, 0u);
  for (size_t k = onset + frames; k < std::min(got.frames(), onset + frames + 2000); ++k)
    EXPECT_EQ(got.at(k, 0), 0.0f) << "silence after the clip, at " << k;
}

TEST(AudioOutputOnTheNullDevice, AFileFarAboveTheGraphsRateIsConvertedToIt) {
  // 192 kHz on a 44.1 kHz device: more than four file frames to a graph
  // frame. The sound comes out at its pitch.
  testkit::TempDir dir;
  const std::string wav = (dir / "out.wav").string();
  const std::string uid = PlugNullAudioDevice(wav, {2, 44100});
  const std::string path = (dir / "high.wav").string();
  constexpr double kHz = 1000, kFileRate = 192000;
  // 96,000 file frames are half a second, which becomes 22,050 frames at the graph's rate.
  const size_t frames = size_t(kFileRate * 0.5);
  ASSERT_TRUE(audiotest::WriteWav(path, 2, int(kFileRate), frames, [&](size_t k, int) {
    return float(0.5 * std::sin(2 * M_PI * kHz * double(k) / kFileRate));
  }));
  ZeloAudioOutput::Options o;
  o.outputUID = uid;
  auto out = std::make_unique<ZeloAudioOutput>(o);
  ASSERT_EQ(out->graphSampleRate(), 44100.0);
  out->setMasterVolume(1.0f);
  AudioPlayerControls r;
  ASSERT_TRUE(PlayFromTheStart(*out, path, r));
  // 0.6 s is 26,460 graph frames, past the end of the half-second clip.
  ASSERT_TRUE(testkit::WaitFor([&] { return out->graph().currentPlayTime(0) > 44100 * 0.6; },
                               std::chrono::seconds(60)));
  out.reset();
  const audiotest::Wav got = audiotest::ReadWav(wav);
  ASSERT_EQ(got.rate, 44100);
  size_t onset = 0;
  while (onset < got.frames() && std::fabs(got.at(onset, 0)) < 1e-4f) ++onset;
  ASSERT_GE(got.frames(), onset + 11025) << "a quarter second of sound";
  // A quarter second from 10 ms in: the sine at 1 kHz and amplitude 0.5.
  double sc = 0, cc = 0, xx = 0;
  // The first 10 ms are skipped to get past the onset. The 10,584 frames left are exactly 240
  // periods of 1 kHz at 44.1 kHz, so the sine and cosine sums do not leak into each other.
  const size_t from = onset + 441, n = 11025 - 441;
  for (size_t k = 0; k < n; ++k) {
    const double x = got.at(from + k, 0), w = 2 * M_PI * kHz * double(k) / 44100;
    sc += x * std::sin(w), cc += x * std::cos(w), xx += x * x;
  }
  // Combining the two sums gives the amplitude whatever the phase, so the exact onset does not
  // matter.
  const double amplitude = 2 * std::hypot(sc, cc) / double(n);
  EXPECT_NEAR(amplitude, 0.5, 0.01);
  // A sine of amplitude 0.5 has a mean square of 0.5 * 0.5 / 2 = 0.125. Noise or aliases from the
  // conversion would add to it without showing in the amplitude.
  EXPECT_NEAR(xx / double(n), 0.125, 0.003) << "nothing but the sine";
}

TEST_F(AudioOutputTest, MasterVolumeIsTheLevelSquaredAndNoneIsSilent) {
  const std::string uid = plug("master.wav");
  auto out = make(uid);
  // The level is held between 0 and 1 before it is squared, so 2 gives 1 and -1 gives 0. NaN ends
  // up silent and does not reach the mixer.
  struct Case {
    float level, gain;
  } cases[] = {{0.5f, 0.25f}, {1.0f, 1.0f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}, {0.1f, 0.01f}};
  for (const Case& c : cases) {
    out->setMasterVolume(c.level);
    EXPECT_FLOAT_EQ(out->graph().outputVolume(), c.gain) << c.level;
  }
  out->setOutputDeviceUID(std::string("None"));
  EXPECT_FALSE(out->deviceValid());
  EXPECT_TRUE(out->graph().isRunning());
  // A level set while there is no device is stored as 0, not kept for later.
  out->setMasterVolume(1.0f);
  EXPECT_EQ(out->masterVolume(), 0.0f);
  EXPECT_EQ(out->graph().outputVolume(), 0.0f);
  // A UID of no device selects none the same way.
  out->setOutputDeviceUID(std::string("no such device"));
  EXPECT_FALSE(out->deviceValid());
}

TEST_F(AudioOutputTest, FollowsTheChosenDeviceAwayAndBack) {
  const std::string a = plug("follow-a.wav");
  const std::string path = clip("follow.wav", 4);
  auto out = make(a);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path));
  deck.step(0.02);
  EXPECT_EQ(deck.regions(), 1u);
  out->setMasterVolume(1.0f);
  UnplugNullAudioDevice(a);
  ASSERT_TRUE(testkit::WaitFor([&] { return !out->deviceValid(); }));
  // The level is set again because the rule applies at the moment of setting: without a valid
  // device it becomes 0.
  out->setMasterVolume(1.0f);
  EXPECT_EQ(out->masterVolume(), 0.0f) << "a vanished device gives master volume 0";
  // The same name gives the same path and with it the UID the output is still looking for, so the
  // return value is not needed.
  plug("follow-a.wav");
  ASSERT_TRUE(testkit::WaitFor([&] { return out->deviceValid() && !out->switching(); }));
  // A switch gives the slot no new region by itself. It leaves this mark, and the next update does
  // the scheduling, which is why the count reaches 2 only after the step.
  EXPECT_TRUE(deck.slot().just_loaded.load()) << "the busy slot is scheduled anew";
  deck.step(0.02);
  EXPECT_EQ(deck.regions(), 2u);
  out->setMasterVolume(1.0f);
  EXPECT_EQ(out->masterVolume(), 1.0f);
}

TEST_F(AudioOutputTest, DefaultFollowsANewSystemDefaultAndNoneStaysRunning) {
  const std::string b = plug("default-b.wav"), c = plug("default-c.wav");
  SetNullDefaultAudioOutput(b);
  // The new default becomes visible some time after the call. An output made too early could still
  // pick up the old one.
  ASSERT_TRUE(testkit::WaitFor([&] { return GetDefaultAudioOutputDeviceUID() == b; }));
  auto out = make("Default");
  EXPECT_EQ(out->deviceUID(), b);
  EXPECT_TRUE(out->isDefaultDevice());
  SetNullDefaultAudioOutput(c);
  // The follow-up runs on the device-event thread: its switch is over once
  // the flag is down.
  ASSERT_TRUE(testkit::WaitFor([&] { return out->deviceUID() == c && !out->switching(); }));
  EXPECT_EQ(device_.device(), AudioDeviceForUID(c));
  EXPECT_TRUE(out->isDefaultDevice());

  const std::string path = clip("none.wav", 2);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path));
  deck.step(0.02);
  out->setOutputDeviceUID(std::string("None"));
  EXPECT_FALSE(out->deviceValid());
  EXPECT_FALSE(out->isDefaultDevice());
  EXPECT_TRUE(out->graph().isRunning());
  // The graph keeps its time: the slot plays on, silent.
  deck.step(0.02);
  const double before = out->graph().currentPlayTime(deck.chain());
  deck.run(0.2, 0.02);
  // In 0.2 s at 48 kHz about 9,600 frames pass; asking for more than 7,200 leaves room for
  // rounding in the run.
  EXPECT_GT(out->graph().currentPlayTime(deck.chain()), before + 0.15 * kRate);
  out->setMasterVolume(1.0f);
  EXPECT_EQ(out->graph().outputVolume(), 0.0f);
}

TEST_F(AudioOutputTest, ChannelWidth) {
  struct Clamp {
    int asked, given;
  } clamps[] = {{1, 2}, {2, 2}, {3, 3}, {-5, 2}, {24, 24}, {30, 24}};
  // Requests are held between 2 and 24 channels, so 1 and -5 both give 2 and 30 gives 24.
  for (const Clamp& c : clamps) EXPECT_EQ(ClampAudioOutputChannelCount(c.asked), c.given) << c.asked;
  testing::internal::CaptureStdout();
  SetAudioOutputChannelCount(1);
  SetAudioOutputChannelCount(30);
  SetAudioOutputChannelCount(2);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Set Audio multi-channel output: 2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Set Audio multi-channel output: 24\n"), std::string::npos) << log;

  // In these rows the mixer is as wide as the larger of device and request, but never under 4: a
  // stereo device with a stereo request gets 4, and 2 against 6 gets 6. The warning belongs to the
  // row where the request exceeds the device.
  struct Case {
    uint32_t deviceChannels;
    int requested;
    uint32_t mixerChannels;
    bool warned;
  } cases[] = {{2, 2, 4, false}, {8, 2, 8, false}, {2, 6, 6, true}, {6, 6, 6, false}};
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name for each row plugs in a new device with its own channel count.
    const std::string uid = plug("width" + std::to_string(n++) + ".wav", {c.deviceChannels, 48000});
    testing::internal::CaptureStdout();
    auto out = make(uid, c.requested);
    log = testing::internal::GetCapturedStdout();
    StreamFormat mixer, player;
    ASSERT_EQ(out->graph().getFormat(FormatPoint::MixerOutput, 0, &mixer), 0);
    // Slot 7 is the last of the eight, so the width has reached the far end of the row of players.
    ASSERT_EQ(out->graph().getFormat(FormatPoint::PlayerOutput, 7, &player), 0);
    EXPECT_EQ(mixer.channels, c.mixerChannels) << c.deviceChannels << "/" << c.requested;
    EXPECT_EQ(player.channels, c.mixerChannels);
    EXPECT_EQ(out->deviceChannelCount(), int(c.deviceChannels));
    EXPECT_EQ(device_.channels(), c.deviceChannels) << "the device gets its own channels";
    char warning[128];
    std::snprintf(warning, sizeof warning,
                  "Warning: Audio output device has fewer channels (%u) than playback system (%d)\n",
                  c.deviceChannels, c.requested);
    EXPECT_EQ(log.find(warning) != std::string::npos, c.warned) << log;
  }
  // A new request on a running output rebuilds it.
  const std::string uid = plug("width-live.wav");
  auto out = make(uid, 2);
  out->setRequestedChannelCount(6);
  // The UID is the one already in use, yet setting it again has to apply the new width.
  out->setOutputDeviceUID(uid);
  StreamFormat mixer;
  out->graph().getFormat(FormatPoint::MixerOutput, 0, &mixer);
  EXPECT_EQ(mixer.channels, 6u);
  EXPECT_EQ(out->graphWidth(), 6);
}

TEST_F(AudioOutputTest, ADeviceRateChangeRebuildsTheGraphAtTheDeviceRate) {
  // This thread takes the part of the main thread, since it is the one that drains the main queue
  // below.
  MainQueue::setMainThread();
  const std::string a = plug("rate-a.wav");
  SetNullDefaultAudioOutput(a);
  ASSERT_TRUE(testkit::WaitFor([&] { return GetDefaultAudioOutputDeviceUID() == a; }));
  auto out = make("Default");
  ASSERT_TRUE(out->isDefaultDevice());
  EXPECT_EQ(out->graphSampleRate(), 48000.0);
  const std::string path = clip("rate.wav", 3);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path));
  deck.step(0.02);
  const uint64_t regions = deck.regions();

  testing::internal::CaptureStdout();
  // The change is 0.3 Hz. Had it caused a rebuild, the message counted below would appear twice.
  SetNullAudioDeviceNominalRate(a, 48000.3);  // within 0.5 Hz: nothing to do
  SetNullAudioDeviceNominalRate(a, 44100);
  const bool rebuilt = testkit::WaitFor([&] {
    // Closures for the main thread run only when this thread drains them, so a plain wait on the
    // rate would hold them up until it timed out.
    MainQueue::drain(std::chrono::milliseconds(5));
    return out->graphSampleRate() == 44100.0;
  });
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rebuilt) << log;
  EXPECT_EQ(Count(log, "External output sample-rate change:"), 1u) << log;
  EXPECT_NE(log.find("External output sample-rate change: graph 48000.0 -> device 44100.0Hz\n"),
            std::string::npos);
  EXPECT_NE(log.find("### AUDIO OUTPUT SAMPLE RATE CHANGED"), std::string::npos);
  EXPECT_NE(
      log.find("Configuring audio graph for 2 channel output at 44100.0 Hz (previous graph rate 48000.0 Hz)"),
      std::string::npos);
  EXPECT_FALSE(out->isDefaultDevice()) << "the device's own UID is chosen now";
  EXPECT_EQ(device_.rate(), 44100.0);
  deck.step(0.02);
  EXPECT_EQ(deck.regions(), regions + 1) << "the playing slot is scheduled anew";
}

// Guards the two records below, since the sender may be called from a thread other than the
// test's.
std::mutex gSentMutex;
std::vector<std::pair<uint32_t, double>> gSent;
std::vector<float> gSentFrames;
void RecordNdiAudio(const float* frames, uint32_t count, double rate) {
  std::lock_guard lock(gSentMutex);
  gSent.emplace_back(count, rate);
  // Two floats a frame, left and right in turn. Each call replaces the samples, so they belong to
  // the latest block, while gSent keeps an entry for each call.
  gSentFrames.assign(frames, frames + 2 * count);
}

TEST_F(AudioOutputTest, NdiTapSendsTheFirst2048FramesOfEachBlock) {
  std::atomic<bool> on{false};
  SetNdiAudioOutputSwitch(&on);
  SetNdiAudioSender(RecordNdiAudio);
  const std::string uid = plug("ndi.wav");
  const std::string path = clip("ndi-clip.wav", 2);
  auto out = make(uid);
  out->setMasterVolume(1.0f);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path));
  // This step schedules the clip and pulls 960 frames with the tap still off, so the blocks below
  // carry sound.
  deck.step(0.02);
  std::vector<float> block;
  ASSERT_TRUE(device_.pull(4096, clock_.load(), &block));
  {
    std::lock_guard lock(gSentMutex);
    EXPECT_TRUE(gSent.empty()) << "switched off: nothing is sent";
  }
  on = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(device_.pull(4096, clock_.load(), &block));
  ASSERT_TRUE(device_.pull(4096, clock_.load()));
  const std::string log = testing::internal::GetCapturedStdout();
  // Two blocks went through the tap, but the line appears once.
  EXPECT_EQ(Count(log, "NDI audio tap: buffers=4 frames=4096\n"), 1u) << log;
  {
    std::lock_guard lock(gSentMutex);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[0].first, 2048u);
    EXPECT_EQ(gSent[0].second, 48000.0);
  }
  // The tap holds the address of a local and a plain function. Both are taken back here so that
  // neither is used once the test has returned.
  on = false;
  SetNdiAudioSender(nullptr);
  SetNdiAudioOutputSwitch(nullptr);
  // What went out is the block's first 2048 frames of channels 0 and 1.
  ASSERT_EQ(block.size(), 4096u * 2);
  std::vector<float> first(block.begin(), block.begin() + 2048 * 2);
  std::lock_guard lock(gSentMutex);
  EXPECT_NE(gSentFrames.size(), 0u);
  // The samples kept are from the second pull and block is from the first, so the lengths are
  // compared, not the contents: 2048 frames of two channels.
  ASSERT_EQ(gSentFrames.size(), first.size());
  EXPECT_NE(first[100], 0.0f);
}

// ---- The slots, on the test's clock ----

TEST_F(AudioOutputTest, InBandTheTrimEngagesAndLetsGoWithoutASeek) {
  const std::string uid = plug("trim.wav");
  // The loop below can run 700 steps of 40 ms, which is 28 s, so the clip has to be longer than
  // that.
  const std::string path = clip("trim-clip.wav", 30, 2, SF_FORMAT_PCM_16);
  auto out = make(uid);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path));
  deck.step(0.04);  // scheduled here
  const double scheduled = clock_.load() * 1e-9;
  // The offset is just above the 20 ms at which the trim engages and small enough not to count as
  // a jump.
  deck.video += 0.021;  // the picture 21 ms ahead: within the threshold
  bool engaged = false, released = false;
  double previous = 0;
  for (int i = 0; i < 700 && !released; ++i) {
    deck.step(0.04);
    const AudioPlayerSlot& s = deck.slot();
    const double now = clock_.load() * 1e-9;
    // The trim may change the speed by at most half a percent. At that rate, closing the gap from
    // 21 ms to 10 ms takes at least 2.2 s.
    ASSERT_GE(s.applied_corr, 0.995f);
    ASSERT_LE(s.applied_corr, 1.005f);
    if (now < scheduled + 1.0) {
      ASSERT_EQ(s.applied_corr, 1.0f) << "no trim in the first second after scheduling";
      ASSERT_EQ(s.err_filt, 0.0);
    }
    if (!engaged && s.drift_correction_active) {
      engaged = true;
      EXPECT_GE(std::fabs(s.err_filt), 0.02);
      // The error one step earlier was still below the limit, so the trim engaged on the very step
      // that crossed it.
      EXPECT_LT(std::fabs(previous), 0.02);
      EXPECT_GE(now, scheduled + 1.0);
    } else if (engaged && !s.drift_correction_active) {
      released = true;
      // It lets go at 10 ms and not at the 20 ms where it engaged. The gap keeps it from switching
      // on and off around a single value.
      EXPECT_LE(std::fabs(s.err_filt), 0.01);
      EXPECT_GT(std::fabs(previous), 0.01);
    }
    if (engaged && !released) {
      // The picture is ahead, so the sound has to run faster than 1 to catch up.
      EXPECT_GT(out->graph().playbackRate(deck.chain()), 1.0);
    }
    previous = s.err_filt;
  }
  EXPECT_TRUE(engaged);
  EXPECT_TRUE(released);
  EXPECT_EQ(deck.regions(), 1u) << "within the threshold nothing re-seeks";
}

TEST_F(AudioOutputTest, AJumpMutesOneUpdateThenSeeksWithAFadeIn) {
  const std::string uid = plug("jump.wav");
  const std::string path = clip("jump-clip.wav", 5);
  auto out = make(uid);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path, 0.5f));
  deck.run(0.4, 0.02);
  EXPECT_FLOAT_EQ(out->graph().inputVolume(deck.chain()), 0.25f);
  deck.video += 2.0;
  // The first update that sees the jump only mutes and marks it. The seek waits for the next one,
  // so the cut falls in silence.
  deck.step(0.02);
  EXPECT_EQ(out->graph().inputVolume(deck.chain()), 0.0f) << "muted for one update";
  EXPECT_TRUE(deck.slot().seek_pending.load());
  EXPECT_EQ(deck.regions(), 1u);
  deck.step(0.02);
  EXPECT_EQ(deck.regions(), 2u) << "the seek";
  // The file is started at the picture's position in this update, not at the one where the jump
  // was first seen.
  EXPECT_NEAR(deck.slot().start_posn, deck.video, 1e-6);
  EXPECT_EQ(out->graph().inputVolume(deck.chain()), 0.0f);
  // The fade rises by 0.4 for each 20 ms step and stops at 1. It multiplies the volume before
  // squaring, so the gains are 0.04, 0.16 and then 0.25.
  const float fade[] = {0.4f, 0.8f, 1.0f, 1.0f};
  for (float f : fade) {
    deck.step(0.02);
    EXPECT_NEAR(out->graph().inputVolume(deck.chain()), (0.5f * f) * (0.5f * f), 1e-5) << f;
  }
  EXPECT_FALSE(deck.slot().seek_fade_active);
  EXPECT_EQ(deck.regions(), 2u);
}

TEST_F(AudioOutputTest, AJumpThatVanishesBringsTheVolumeBackWithoutASeek) {
  const std::string uid = plug("vanish.wav");
  const std::string path = clip("vanish-clip.wav", 3);
  auto out = make(uid);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path, 0.5f));
  deck.run(0.2, 0.02);
  deck.video += 2.0;
  deck.step(0.02);
  EXPECT_EQ(out->graph().inputVolume(deck.chain()), 0.0f);
  // The picture is back in line before the second update, so the pending seek must be called off
  // and the volume restored at once, without a fade.
  deck.video -= 2.0;
  deck.step(0.02);
  EXPECT_FALSE(deck.slot().seek_pending.load());
  EXPECT_FLOAT_EQ(out->graph().inputVolume(deck.chain()), 0.25f);
  EXPECT_EQ(deck.regions(), 1u);
}

TEST_F(AudioOutputTest, PauseStopsRateAndVolumeAndResumeReschedules) {
  const std::string uid = plug("pause.wav");
  const std::string path = clip("pause-clip.wav", 3);
  auto out = make(uid);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path));
  deck.run(0.3, 0.02);
  deck.c->pause = true;
  deck.step(0.02);
  EXPECT_EQ(out->graph().playbackRate(deck.chain()), 0.0);
  EXPECT_EQ(out->graph().inputVolume(deck.chain()), 0.0f);
  // The device is still pulled while paused, so an unchanged play time shows that the rate of 0
  // really holds the file.
  const double held = out->graph().currentPlayTime(deck.chain());
  deck.run(0.3, 0.02);
  EXPECT_EQ(out->graph().currentPlayTime(deck.chain()), held) << "paused, the audio holds";
  const uint64_t regions = deck.regions();
  deck.c->pause = false;
  deck.step(0.02);
  // Resuming does not carry on with the old region. The file is scheduled anew, as the picture may
  // have been moved in the meantime.
  EXPECT_EQ(deck.regions(), regions + 1) << "resuming schedules the file at the picture";
  EXPECT_NEAR(deck.slot().start_posn, deck.video, 1e-6);
  EXPECT_EQ(out->graph().playbackRate(deck.chain()), 1.0);
  EXPECT_FLOAT_EQ(out->graph().inputVolume(deck.chain()), 1.0f);
}

TEST_F(AudioOutputTest, NoRateAdjustKeepsTheFactorButStillSeeks) {
  const std::string uid = plug("norate.wav");
  const std::string path = clip("norate-clip.wav", 6);
  auto out = make(uid);
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path, 1.0f, true));
  deck.step(0.04);
  // 30 ms is beyond the 20 ms at which the trim would engage, and 75 steps of 40 ms last 3 s, well
  // past the first second in which it is held off anyway.
  deck.video += 0.03;
  for (int i = 0; i < 75; ++i) {
    deck.step(0.04);
    ASSERT_EQ(deck.slot().applied_corr, 1.0f);
    ASSERT_FALSE(deck.slot().drift_correction_active);
    ASSERT_EQ(out->graph().playbackRate(deck.chain()), 1.0);
  }
  EXPECT_EQ(deck.regions(), 1u);
  deck.video += 2.0;
  // A jump takes two updates, one to mute and one to seek, with rate changes switched off as well.
  deck.step(0.04);
  deck.step(0.04);
  EXPECT_EQ(deck.regions(), 2u);
}

TEST_F(AudioOutputTest, AFileWiderThanTheGraphWarnsInYellow) {
  std::mutex m;
  std::string shown;
  // The hook refers to two locals of this test and has to be removed before they go. The lock is
  // there because the open that raises the warning runs on a worker.
  SetAudioWarningTextHook([&](const std::string& text) {
    std::lock_guard lock(m);
    shown = text;
  });
  const std::string uid = plug("wide.wav");
  const std::string path = clip("wide-clip.wav", 0.5, 6);
  auto out = make(uid);
  testing::internal::CaptureStdout();
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(path));
  const std::string log = testing::internal::GetCapturedStdout();
  SetAudioWarningTextHook(nullptr);
  EXPECT_NE(log.find(" *Warning: Audio file has more channels (6) than playback system! (2)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("## sound info for: wide-clip.wav\n"), std::string::npos);
  EXPECT_NE(log.find("   codec 'lpcm', 6 channel audio\n"), std::string::npos);
  std::lock_guard lock(m);
  EXPECT_EQ(shown,
            "Warning: audio file has more channels (6) than playback system (2), audio output limited!\n");
}

TEST_F(AudioOutputTest, AStopDuringTheOpenFreesTheSlotAtItsNextCheck) {
  const std::string uid = plug("abort.wav");
  const std::string path = clip("abort-clip.wav", 0.5);
  auto out = make(uid);
  // Every worker busy: the open waits in the queue until the stop is in.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  WorkerPool& pool = WorkerPool::shared();
  WorkGroup blockers;
  std::atomic<unsigned> waiting{0};
  // One blocker for each worker thread, since a single idle worker would be enough to start the
  // open too soon.
  for (unsigned i = 0; i < pool.threadCount(); ++i)
    pool.async(blockers, [gate, &waiting] {
      ++waiting;
      gate.wait();
    });
  // The blockers must be running, not just queued, before the file is handed in.
  ASSERT_TRUE(testkit::WaitFor([&] { return waiting.load() == pool.threadCount(); }));
  AudioPlayerControls r;
  int owner = 0;
  r.refCon.store(&owner);
  AudioPlayerControls* c = out->playFileWithPath(path, r);
  ASSERT_TRUE(c);
  out->stopPlayer(c);
  // The stop cannot take the slot away from an open that still holds it. It leaves word, and the
  // open frees the slot when it gets to run.
  EXPECT_TRUE(out->slot(0).busy.load()) << "still opening";
  release.set_value();
  blockers.wait();
  ASSERT_TRUE(testkit::WaitFor([&] { return !out->slot(0).busy.load(); }));
  EXPECT_EQ(c->refCon.load(), nullptr);
  // A stop is not a failure: the slot is given up with an error of 0, unlike the files that fail
  // to open in the next test.
  EXPECT_EQ(c->audioError.load(), 0);
  EXPECT_FALSE(out->slot(0).file_id);
}

TEST_F(AudioOutputTest, FilesThatDoNotOpenFailThroughTheBailCheck) {
  const std::string uid = plug("bad.wav");
  auto out = make(uid);
  const std::string good = clip("bad-good.wav", 0.2);
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Each variant starts from the good file and overwrites header bytes. In a WAV header the
  // channel count is at byte 22 and the sample rate at byte 24, low byte first, so {200, 0} means
  // 200 channels.
  auto patched = [&](const std::string& name, size_t at, std::initializer_list<uint8_t> values) {
    std::string b = bytes;
    size_t i = at;
    for (uint8_t v : values) b[i++] = static_cast<char>(v);
    return dir_.write(name, b).string();
  };
  struct Case {
    std::string what, path;
  } cases[] = {
      {"missing", (dir_ / "nothing-here.wav").string()},
      {"empty path", ""},
      {"not audio", dir_.write("text.wav", "this is not a sound file at all").string()},
      {"header cut short", dir_.write("cut.wav", bytes.substr(0, 30)).string()},
      {"no channels", patched("zero.wav", 22, {0, 0})},
      {"too many channels", patched("many.wav", 22, {200, 0})},
      {"no rate", patched("norate.wav", 24, {0, 0, 0, 0})},
      {"a folder", dir_.path().string()},
  };
  for (const Case& c : cases) {
    AudioPlayerControls r;
    int owner = 0;
    r.refCon.store(&owner);
    AudioPlayerControls* slot = out->playFileWithPath(c.path, r);
    // Even an empty path gets a slot. The failure comes later, through audioError, once the open
    // has been tried.
    ASSERT_TRUE(slot) << c.what;
    // Each failure frees the slot again, so the next case also lands in slot 0.
    ASSERT_TRUE(testkit::WaitFor([&] { return !out->slot(0).busy.load(); })) << c.what;
    EXPECT_EQ(slot->refCon.load(), nullptr) << c.what;
    EXPECT_NE(slot->audioError.load(), 0) << c.what;
  }
  // A file whose data ends early plays what there is.
  const std::string shortData = dir_.write("short.wav", bytes.substr(0, bytes.size() / 2)).string();
  Deck deck = DECK(out.get());
  ASSERT_TRUE(deck.open(shortData));
  deck.run(0.4, 0.02);
  EXPECT_EQ(deck.c->audioError.load(), 0);
  EXPECT_EQ(out->busySlots(), 1);
}

}  // namespace
