// A clip's sound in the running program: the demo's movie with a linear PCM
// track (and ".audio." in its name), taken on layer 1 by OSC, plays through the stand-in output device
// "null:<file>" chosen in the user defaults, which writes what the audio
// output rendered into a WAV file. The file must hold the movie's samples.
// With "ndi_audio_output" on and the loopback network-video runtime, the same
// sound reaches a network-video receiver in this process on 127.0.0.1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>

#include "app/tests/MainRoadFixture.h"
#include "app/tests/NetVideoReceiverSupport.h"

namespace {

using namespace mainroad;

constexpr int kRate = 48000;
constexpr int kFrames = 2 * kRate;

// A rising sweep (no stretch of it repeats) on the left, a softer falling
// one on the right.
double Sweep(int frame, int channel) {
  const double t = double(frame) / kRate;
  return channel == 0 ? 0.5 * std::sin(2 * M_PI * (200 * t + 300 * t * t))
                      : 0.3 * std::sin(2 * M_PI * (1500 * t - 250 * t * t) + 1.0);
}
int16_t Sample16(int frame, int channel) {
  return int16_t(std::lround(Sweep(frame, channel) * 32767.0));
}

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutU16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}

// A 16-bit stereo WAV of the sweep.
bool WriteSweepWav(const fs::path& path) {
  std::string data;
  for (int i = 0; i < kFrames; ++i)
    for (int c = 0; c < 2; ++c) PutU16(data, uint16_t(Sample16(i, c)));
  std::string f = "RIFF";
  PutU32(f, uint32_t(36 + data.size()));
  f += "WAVEfmt ";
  PutU32(f, 16);
  PutU16(f, 1);
  PutU16(f, 2);
  PutU32(f, kRate);
  PutU32(f, kRate * 4);
  PutU16(f, 4);
  PutU16(f, 16);
  f += "data";
  PutU32(f, uint32_t(data.size()));
  f += data;
  std::ofstream out(path, std::ios::binary);
  out << f;
  return bool(out);
}

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
  return v;
}

// What the stand-in device wrote: 32-bit float WAV, read up to the end of
// the file (it grows while the program runs).
struct Rendered {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;
  size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
  float at(size_t frame, int c) const { return samples[frame * size_t(channels) + size_t(c)]; }
};
Rendered ReadRendered(const fs::path& path) {
  Rendered r;
  const std::string s = testkit::readFile(path);
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return r;
  for (size_t at = 12; at + 8 <= s.size();) {
    const std::string id = s.substr(at, 4);
    const size_t size = U32(s, at + 4);
    if (id == "fmt " && at + 16 <= s.size()) {
      r.channels = uint8_t(s[at + 10]) | uint8_t(s[at + 11]) << 8;
      r.rate = int(U32(s, at + 12));
    } else if (id == "data") {
      const size_t n = (s.size() - at - 8) / 4;
      r.samples.resize(n - n % size_t(std::max(r.channels, 1)));
      std::memcpy(r.samples.data(), s.data() + at + 8, r.samples.size() * 4);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return r;
}

// The first frame with sound, the rendered length when none.
size_t FirstSound(const Rendered& r) {
  for (size_t i = 0; i < r.frames(); ++i)
    if (std::fabs(r.at(i, 0)) > 1e-3f) return i;
  return r.frames();
}

// Where a stretch of the output lies in the movie, its gain and how far it
// is from the movie's samples.
struct Match {
  bool found = false;
  int movieFrame = -1;
  double gain = 0;
  double residual = 1;
};
constexpr int kProbe = 256, kWindow = 9600;

// A window of the output at `at`: a short probe is looked for in the whole
// sweep (gain fitted), then the whole window is checked on both channels,
// within the resampler's tolerance (1 % of its level).
Match MatchWindow(const Rendered& r, size_t at, int window = kWindow) {
  Match m;
  if (r.channels < 2 || at + size_t(window) > r.frames() || window < kProbe) return m;
  double bestResidual = std::numeric_limits<double>::max();
  for (int o = 0; o + window < kFrames; ++o) {
    double xs = 0, ss = 0, xx = 0;
    for (int i = 0; i < kProbe; ++i) {
      const double x = r.at(at + size_t(i), 0), s = Sample16(o + i, 0) / 32768.0;
      xs += x * s, ss += s * s, xx += x * x;
    }
    if (ss <= 0 || xs <= 0 || xx <= 0) continue;
    const double residual = (xx - xs * xs / ss) / xx;
    if (residual < bestResidual) bestResidual = residual, m.movieFrame = o;
  }
  if (m.movieFrame < 0) return m;
  m.found = true;
  m.residual = 0;
  for (int c = 0; c < 2; ++c) {
    double xs = 0, ss = 0, xx = 0;
    for (int i = 0; i < window; ++i) {
      const double x = r.at(at + size_t(i), c), s = Sample16(m.movieFrame + i, c) / 32768.0;
      xs += x * s, ss += s * s, xx += x * x;
    }
    const double gain = ss > 0 ? xs / ss : 0;
    double err = 0;
    for (int i = 0; i < window; ++i) {
      const double x = r.at(at + size_t(i), c), s = Sample16(m.movieFrame + i, c) / 32768.0;
      err += (x - gain * s) * (x - gain * s);
    }
    const double residual = xx > 0 ? std::sqrt(err / xx) : 1;
    if (c == 0) m.gain = gain;
    m.residual = std::max(m.residual, residual);
    if (!(residual < 0.01 && gain > 0.05 && std::fabs(gain - m.gain) < 0.01)) m.found = false;
  }
  return m;
}

const char* const kDemoMovie = "Demo/Media/002.Movies/001.Countdown.mov";

// The demo's movie again, now with a linear PCM track of the sweep; the
// name marks it as a clip with sound.
bool MakeSoundMovie(const fs::path& work) {
  const fs::path demo = work / kDemoMovie;
  const fs::path movie = work / "Demo/Media/002.Movies/001.Countdown.audio.mov";
  const fs::path silent = work / "silent.mov", sweep = work / "sweep.wav";
  fs::rename(demo, silent);
  return WriteSweepWav(sweep) &&
         RunCommand({"ffmpeg",       "-loglevel", "error",     "-y",   "-i",  silent.string(), "-i",
                     sweep.string(), "-map",      "0:v",       "-map", "1:a", "-c:v",          "copy",
                     "-c:a",         "pcm_s16le", "-shortest", "-f",   "mov", movie.string()}) == 0;
}

// The machine settings: the stand-in output device writing into `rendered`.
bool ChooseNullOutput(const fs::path& home, const fs::path& rendered, zelo::Value settings = zelo::Value()) {
  if (!settings.isDictionary()) settings = zelo::Value::dictionary({});
  settings.set("audio_output_device", zelo::Value("Null Output"));
  settings.set("audio_output_uid", zelo::Value("null:" + rendered.string()));
  fs::create_directories(home / "config/ZeloPlayer");
  return zelo::writePropertyListFile(settings, home / "config/ZeloPlayer/ZeloPlayer.plist");
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST_F(MainRoad, AMoviesSoundPlaysThroughTheNullOutput) {
  if (!fs::exists(work / kDemoMovie)) TESTKIT_SKIP_OR_FAIL("no ffmpeg Hap encoder for the demo movie");
  ASSERT_TRUE(MakeSoundMovie(work.path()));
  const fs::path rendered = home() / "rendered.wav";
  ASSERT_TRUE(ChooseNullOutput(home(), rendered));

  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("Audio playback system startup done", std::chrono::seconds(60))) << p->log();
  ExpectInOrder(p->log(), {"### Starting audio playback system", "Audio playback system startup done"});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  const std::vector<OscSeen> seen = SendOscUntilSeen(tx, feedback, "/zp/go/2", "/zp/clip/2");
  ASSERT_TRUE(HasOsc(seen, "/zp/clip/2", "1.000000")) << p->log();

  // Sound arrives. The slot follows the deck's picture, and a picture that
  // falls behind on a loaded machine makes it seek (a short mute, then a
  // fade-in), so the stretches between seeks are looked at one by one until
  // one holds the sweep.
  Rendered r;
  Match m;
  size_t next = 0;
  const auto end = Clock::now() + std::chrono::seconds(90);
  while (!m.found && Clock::now() < end) {
    r = ReadRendered(rendered);
    if (next == 0 && FirstSound(r) < r.frames()) next = FirstSound(r) + 2400;
    for (; next != 0 && next + kWindow <= r.frames() && !m.found; next += kWindow / 2)
      m = MatchWindow(r, next);
    if (!m.found) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(m.found) << (next == 0 ? "no sound rendered" : "no stretch of the sweep") << " in "
                       << r.frames() << " frames, last: movie frame " << m.movieFrame << ", gain " << m.gain
                       << ", residual " << m.residual << "\n"
                       << p->log();
  EXPECT_EQ(r.rate, kRate);
  // The deck's volume squared times the master's ("ZeloMasterVolume" / 256)
  // squared: 1 and 255/256 here.
  EXPECT_NEAR(m.gain, (255.0 / 256) * (255.0 / 256), 0.002);
  EXPECT_EQ(p->log().find("Error: failed to start audio playback"), std::string::npos) << p->log();
  quitCleanly(*p);
}

TEST_F(MainRoad, WithNdiAudioOnTheMoviesSoundReachesANetworkVideoReceiver) {
  if (!fs::exists(work / kDemoMovie)) TESTKIT_SKIP_OR_FAIL("no ffmpeg Hap encoder for the demo movie");
  ASSERT_TRUE(MakeSoundMovie(work.path()));
  // The network mix 003 gives the program its sender; the switch is a
  // launch preference.
  ASSERT_TRUE(
      ChooseNullOutput(home(), home() / "rendered.wav", zelo::Value::dictionary({{"ndi_output_enable", 1}})));
  const fs::path prefs = home() / "prefs.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"ndi_audio_output", 1}}), prefs));
  constexpr const char* kPorts = "5960-5969";
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  setenv("ZELO_NETVIDEO_PORTS", kPorts, 1);
  auto p =
      start({show().string()}, {"ZELO_NETWORK_VIDEO=loopback", std::string("ZELO_NETVIDEO_PORTS=") + kPorts,
                                "ZELO_PREFERENCES=" + prefs.string()});
  LoopbackReceiver net;
  ASSERT_TRUE(net.connect(EnvOr("ZELO_BIN_DIR", "bin") + "/resources/" + zelo::kNdiLibraryFileName,
                          std::chrono::seconds(90), [&] { return p->alive(); }))
      << (net.lib ? "no sender found\n" : "no runtime\n") << p->log();
  const NdiLib* lib = net.lib;
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  const std::vector<OscSeen> seen = SendOscUntilSeen(tx, feedback, "/zp/go/2", "/zp/clip/2");
  ASSERT_TRUE(HasOsc(seen, "/zp/clip/2", "1.000000")) << p->log();

  // Blocks of the mix's first two channels arrive as planar float; one of
  // them must be a stretch of the sweep at the output's gain (a block cut
  // by a seek's mute or fade does not match and the next is looked at).
  Match m;
  int blocks = 0;
  NdiAudioFrame last{};
  const auto end = Clock::now() + std::chrono::seconds(90);
  while (!m.found && Clock::now() < end && p->alive()) {
    NdiAudioFrame a{};
    if (lib->recv_capture(net.receiver, nullptr, &a, 200) != kNdiFrameAudio) continue;
    ++blocks;
    last = a;
    Rendered r;
    r.channels = 2;
    r.rate = a.sampleRate;
    const float* planar = reinterpret_cast<const float*>(a.data);
    const size_t stride = size_t(a.channelStrideBytes) / sizeof(float);
    if (a.channels == 2 && a.fourCC == kNdiFourCCFLTp && a.samples >= kProbe && stride >= size_t(a.samples)) {
      for (int i = 0; i < a.samples; ++i) {
        r.samples.push_back(planar[i]);
        r.samples.push_back(planar[stride + size_t(i)]);
      }
      m = MatchWindow(r, 0, a.samples);
    }
    last.data = nullptr;
    lib->recv_free_audio(net.receiver, &a);
  }
  ASSERT_TRUE(m.found) << blocks << " blocks, none a stretch of the sweep; last: " << last.channels
                       << " channels, " << last.samples << " samples, rate " << last.sampleRate << ", gain "
                       << m.gain << ", residual " << m.residual << "\n"
                       << p->log();
  EXPECT_EQ(last.sampleRate, kRate);
  EXPECT_EQ(last.fourCC, kNdiFourCCFLTp);
  EXPECT_LE(last.samples, 2048);
  EXPECT_EQ(last.channelStrideBytes, 4 * last.samples);
  EXPECT_NEAR(m.gain, (255.0 / 256) * (255.0 / 256), 0.002);
  const std::string log = p->log();
  EXPECT_EQ(Occurrences(log, "NDI audio tap: buffers="), 1u) << log;
  EXPECT_NE(log.find("NDI audio: sending to 1 NDI sender(s)"), std::string::npos) << log;
  quitCleanly(*p);
}

}  // namespace
