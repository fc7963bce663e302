// A show of real media, taken scene after scene as an operator takes it:
// movies in the codecs and containers users bring (H.264 and HEVC in .mov
// and .mp4, ProRes 422 and 4444 with alpha, Hap, Hap Alpha, Hap Q, Motion
// JPEG, MPEG-4; unusual sizes, 23.976 to 50 fps, with and without sound),
// stills (PNG with alpha, 16-bit PNG and TIFF, JPEG, large JPEG and PNG),
// PNG and JPEG sequences and damaged movies, all made here with ffmpeg by
// tools/make_take_show.py, one looping scene each, taken in order by OSC
// "/zp/go/N" while the show output is read back from this process.
//
// Every picture carries its clip's number and its frame number as bands of
// black and white, so a read-back tells which clip and which of its frames
// is on the output: each take must show its own clip, and a movie or
// sequence must step through its frames at its own rate, in step with the
// time since the take. A damaged movie logs why it cannot play and shows
// black; the takes after it play.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <iostream>
#include <sstream>

#include "app/tests/MainRoadFixture.h"
#include "core/Json.h"

namespace {

using namespace mainroad;
using namespace std::chrono_literals;

// How long a scene is watched once its clip shows, and how long a take may
// take to show it (the sanitizers on a loaded 2-core machine).
constexpr auto kWatch = 2500ms;
constexpr auto kTakeDeadline = 20s;
// A clip's rate on the output, as a share of its own, that passes: a frozen
// clip, or one at half or double its rate, does not.
constexpr double kSlowest = 0.7, kFastest = 1.4;
// Seconds from the take's OSC message to its first frame on the output.
constexpr double kTakeLatency = 1.2;
constexpr int kBands = 8;

struct Take {
  int cue = 0;
  std::string kind, file;
  int id = 0, width = 0, height = 0, frames = 0;
  double fps = 0;
  bool alpha = false;
  bool plays() const { return kind == "movie" || kind == "sequence" || kind == "cut"; }
};

std::vector<Take> ReadTakes(const fs::path& path) {
  std::vector<Take> takes;
  const std::optional<zelo::Value> list = zelo::readJsonFile(path);
  if (!list || !list->asArray()) return takes;
  for (const zelo::Value& e : *list->asArray()) {
    Take t;
    t.cue = int(e["cue"].intValue());
    t.kind = e["kind"].stringValue();
    t.file = e["file"].stringValue();
    t.id = int(e["id"].intValue());
    t.width = int(e["width"].intValue());
    t.height = int(e["height"].intValue());
    t.frames = int(e["frames"].intValue());
    t.fps = e["fps"].doubleValue();
    t.alpha = e["alpha"].boolValue();
    takes.push_back(t);
  }
  return takes;
}

// The grey of the output pixel at (x, y) from the top-left corner, as shown.
int Grey(const zelo::SharedTextureFrame& f, double x, double y) {
  const uint32_t px = uint32_t(std::clamp(x, 0.0, double(f.width - 1)));
  const uint32_t py = uint32_t(std::clamp(y, 0.0, double(f.height - 1)));
  const auto p = f.pixel(px, f.flipped ? py : f.height - 1 - py);
  return (p[0] + p[1] + p[2]) / 3;
}

// What a frame of the output shows of a clip, which the layer draws in the
// middle at the output's height: its number, its frame number, and whether
// it is clean (every band plainly black or white).
struct Code {
  bool clean = false;
  int id = -1, frame = -1;
  bool alphaCut = false;  // the bottom right is black where the clip's alpha is 0
  bool black = false;     // nothing but black where the clip would be
};

Code ReadCode(const zelo::SharedTextureFrame& f, int clipWidth, int clipHeight) {
  Code c;
  const double height = f.height, width = clipWidth * height / clipHeight;
  const double left = f.width / 2.0 - width / 2.0, top = 0;
  bool clean = true, black = true;
  auto bits = [&](double y) {
    int v = 0;
    for (int k = 0; k < kBands; ++k) {
      const int g = Grey(f, left + (k + 0.5) * width / kBands, y);
      if (g > 60 && g < 195) clean = false;
      if (g > 40) black = false;
      if (g >= 128) v |= 1 << k;
    }
    return v;
  };
  c.frame = bits(top + height / 6.0);
  c.id = bits(top + height / 2.0);
  const int bottomLeft = Grey(f, left + width / 4.0, top + height * 5 / 6.0);
  const int bottomRight = Grey(f, left + width * 3 / 4.0, top + height * 5 / 6.0);
  if (bottomLeft > 40 || bottomRight > 40) black = false;
  c.alphaCut = bottomRight < 60;
  c.clean = clean && bottomLeft >= 195 && (bottomRight < 60 || bottomRight >= 195);
  c.black = black;
  return c;
}

struct Seen {
  double t = 0;  // seconds since the take
  Code code;
  bool errorImage = false;
};

bool ShowsTheErrorImage(const zelo::SharedTextureFrame& f);

class MainRoadTakes : public MainRoad {
 protected:
  void SetUp() override {
    MainRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string source = EnvOr("ZELO_SOURCE_DIR", ".");
    const int made = RunCommand({"python3", source + "/tools/make_take_show.py", (work / "Takes").string()});
    if (made == 77) TESTKIT_SKIP_OR_FAIL("ffmpeg with libx264, libx265, prores_ks and hap is needed");
    ASSERT_EQ(made, 0);
    fs::remove(resources() / "Plugins");
    fs::create_directory_symlink(work / "Takes/Media", resources() / "Plugins");
    takes_ = ReadTakes(work / "Takes/takes.json");
    ASSERT_GE(takes_.size(), 20u);
    artifacts_ = fs::weakly_canonical(fs::path(EnvOr("ZELO_BIN_DIR", "bin")) / ".." / "takes-run" /
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(artifacts_);
    fs::create_directories(artifacts_);
  }

  void savePng(const zelo::SharedTextureFrame& f, const std::string& name) const {
    QImage image(f.pixels.data(), int(f.width), int(f.height), int(f.width) * 4, QImage::Format_RGB32);
    image.copy().mirrored(false, !f.flipped).save(QString::fromStdString((artifacts_ / (name + ".png")).string()),
                                                 "PNG");
  }

  // Frames of the output from the take on, until `enough` holds of what was
  // seen or the time is up; a fresh connection follows the server through
  // a rebuild.
  std::vector<Seen> watch(const Program& p, const Take& t, Clock::time_point taken,
                          const std::function<bool(const std::vector<Seen>&)>& enough,
                          std::chrono::milliseconds limit, std::optional<zelo::SharedTextureFrame>* last) {
    std::vector<Seen> seen;
    uint64_t number = 0;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && p.alive()) {
      if (!client_) client_ = ConnectOutput(p);
      if (!client_) continue;
      auto f = client_->readFrame();
      if (!f || f->frameNumber == number) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      number = f->frameNumber;
      seen.push_back({std::chrono::duration<double>(Clock::now() - taken).count(), ReadCode(*f, t.width, t.height),
                      ShowsTheErrorImage(*f)});
      *last = std::move(f);
      if (enough(seen)) break;
    }
    return seen;
  }

  std::unique_ptr<Program> startShow(bool diagnostics);
  std::string take(const Program& p, Udp& tx, const Take& t, bool diagnostics);
  std::string failures(const std::vector<std::string>& list, const Program& p) const;

  std::vector<Take> takes_;
  fs::path artifacts_;
  std::unique_ptr<zelo::SharedTextureClient> client_;
  std::ostringstream report_;
};

// What went wrong with one take, empty when it played.
std::string JudgeMovie(const Take& t, const std::vector<Seen>& seen, size_t firstShown) {
  std::ostringstream why;
  std::vector<Seen> mine;
  for (size_t i = firstShown; i < seen.size(); ++i)
    if (seen[i].code.clean && seen[i].code.id == t.id) mine.push_back(seen[i]);
  if (mine.size() < 3) {
    why << "only " << mine.size() << " clean frames of its own after it showed";
    return why.str();
  }
  // Frames advanced over the watch, unwrapped at the loop (samples lie far
  // less than a loop apart).
  double advanced = 0;
  for (size_t i = 1; i < mine.size(); ++i) {
    int d = mine[i].code.frame - mine[i - 1].code.frame;
    if (d < -t.frames / 2) d += t.frames;
    advanced += d;
  }
  const double span = mine.back().t - mine.front().t;
  const double rate = span > 0 ? advanced / span : 0;
  if (rate < kSlowest * t.fps || rate > kFastest * t.fps) {
    why << "advanced " << advanced << " frames in " << span << " s: " << rate << " fps for its " << t.fps;
    return why.str();
  }
  // In step with the take: the first frame of its own is what the time since
  // the take asks for, less the take's latency (a loop of a clip of two
  // seconds or more tells up to 1.5 s behind from ahead).
  const double behind = std::fmod(mine.front().t * t.fps - mine.front().code.frame + 0.5 * t.fps + 100.0 * t.frames,
                                  double(t.frames)) - 0.5 * t.fps;
  if (t.frames >= 2 * t.fps && behind > kTakeLatency * t.fps) {
    why << "showed frame " << mine.front().code.frame << " " << mine.front().t << " s after the take (" << behind
        << " frames behind the clock)";
    return why.str();
  }
  if (t.alpha && !mine.back().code.alphaCut) why << "its alpha was not honoured";
  return why.str();
}

// The error image (resources/broken.jpg, 16:9) where the clip would be: its
// dark red ground left of the middle and its light bar in the middle.
bool ShowsTheErrorImage(const zelo::SharedTextureFrame& f) {
  const double height = f.height, width = height * 16 / 9, left = f.width / 2.0 - width / 2.0;
  const auto ground = f.pixel(uint32_t(left + width / 4), f.height / 2);
  const auto bar = f.pixel(uint32_t(left + width / 2), f.height / 2);
  const int r = ground[2], g = ground[1], b = ground[0];  // BGRA
  return r > 45 && r < 110 && g < 70 && b < 70 && r > g + 15 && (bar[0] + bar[1] + bar[2]) / 3 > 170;
}

// Takes a scene by OSC and tells what went wrong with it, empty when it
// played as it should; a damaged movie shows black, or the error image with
// the diagnostics on.
std::string MainRoadTakes::take(const Program& p, Udp& tx, const Take& t, bool diagnostics) {
  const size_t logBefore = p.log().size();
  const auto taken = Clock::now();
  tx.send(kOscPort, OscMessage("/zp/go/" + std::to_string(t.cue)));
  std::optional<zelo::SharedTextureFrame> last;
  std::string why;
  const std::string name = fs::path(t.file).filename().string();
  const auto logged = [&](const std::string& line) {
    return testkit::WaitFor(
        [&] {
          const std::string log = p.log().substr(logBefore);
          const size_t at = log.find(line);
          return at != std::string::npos && log.find(name, at) != std::string::npos;
        },
        kTakeDeadline, 50ms);
  };
  if (t.kind == "cut" && !logged("movie cut short")) why = "no line that it is cut short; ";
  if (t.kind == "damaged") {
    // Its failure line, then black or the error image where it would be.
    const bool unplayable = logged("unplayable file");
    const auto shown = [&](const Seen& s) { return diagnostics ? s.errorImage : s.code.black; };
    std::vector<Seen> seen = watch(
        p, t, taken,
        [&](const std::vector<Seen>& s) { return shown(s.back()) && s.size() >= 2 && s.back().t - s[0].t > 1.0; },
        kTakeDeadline, &last);
    if (!unplayable)
      why = "no failure line";
    else if (seen.empty() || !shown(seen.back()))
      why = diagnostics ? "not the error image" : "not black";
  } else {
    // The clip's first clean frame, then the watch.
    size_t first = SIZE_MAX;
    std::vector<Seen> seen = watch(
        p, t, taken,
        [&](const std::vector<Seen>& s) {
          if (first == SIZE_MAX && s.back().code.clean && s.back().code.id == t.id) first = s.size() - 1;
          return first != SIZE_MAX && (s.back().t - s[first].t) * 1000 >= double(kWatch.count());
        },
        kTakeDeadline + kWatch, &last);
    if (first == SIZE_MAX) {
      why += "its clip never showed";
      if (!seen.empty())
        why += " (last: id " + std::to_string(seen.back().code.id) + " frame " +
               std::to_string(seen.back().code.frame) + (seen.back().code.clean ? "" : ", not clean") + ")";
    } else if (t.plays()) {
      why += JudgeMovie(t, seen, first);
    } else if (seen.back().code.id != t.id || seen.back().code.frame != 0) {
      why = "the still did not stay";
    } else if (t.alpha && !seen.back().code.alphaCut) {
      why = "its alpha was not honoured";
    }
    report_ << "cue " << t.cue << " " << t.file << ": shown after " << (first == SIZE_MAX ? -1 : seen[first].t)
            << " s, " << seen.size() << " frames read\n";
  }
  if (last) savePng(*last, "take-" + std::to_string(t.cue) + (diagnostics ? "-diagnostics" : ""));
  if (why.empty()) return why;
  // The players' thread names tell their states.
  std::string threads;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(p.pid()) + "/task")) {
    const std::string comm = testkit::readFile(e.path() / "comm");
    if (comm.rfind("qt_player", 0) == 0) threads += " [" + comm.substr(0, comm.size() - 1) + "]";
  }
  return "cue " + std::to_string(t.cue) + " (" + t.file + "): " + why + threads;
}

std::unique_ptr<Program> MainRoadTakes::startShow(bool diagnostics) {
  // The take trace puts each take's steps into the log a failure prints.
  fs::create_directories(home() / "config/ZeloPlayer");
  EXPECT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"take_trace_time", 2.0}}),
                                          home() / "config/ZeloPlayer/ZeloPlayer.plist"));
  const fs::path prefs = home() / "launch-prefs.plist";
  EXPECT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"showDiagnostics", diagnostics ? 1 : 0}}), prefs));
  auto p = start({(work / "Takes/Take.zeloplayer").string()}, {"ZELO_PREFERENCES=" + prefs.string()});
  EXPECT_TRUE(p->waitForLog("launch preferences '" + prefs.string() + "': 1 set", std::chrono::seconds(90)))
      << p->log();
  EXPECT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(90))) << p->log();
  EXPECT_TRUE(p->waitForLog("prepareImageSequencesDone", std::chrono::seconds(120))) << p->log();
  EXPECT_TRUE(p->waitForLog("Finished Loading Show.", std::chrono::seconds(120))) << p->log();
  return p;
}

std::string MainRoadTakes::failures(const std::vector<std::string>& list, const Program& p) const {
  std::string all;
  for (const std::string& f : list) all += f + "\n";
  return all + report_.str() + "\n" + p.log();
}

TEST_F(MainRoadTakes, EveryTakeOfALongShowShowsItsClipAtItsRate) {
  auto p = startShow(false);
  ASSERT_FALSE(HasFailure());
  Udp tx;
  std::vector<std::string> failed;
  for (const Take& t : takes_)
    if (std::string why = take(*p, tx, t, false); !why.empty()) failed.push_back(why);
  EXPECT_TRUE(failed.empty()) << failures(failed, *p);
  std::cout << report_.str();  // each take's time to its first frame, for the run's log
  quitCleanly(*p);
}

// With the diagnostics on, a movie that cannot play shows the error image,
// and the take after it plays.
TEST_F(MainRoadTakes, ADamagedTakeShowsTheErrorImageWithTheDiagnosticsOn) {
  auto p = startShow(true);
  ASSERT_FALSE(HasFailure());
  Udp tx;
  std::vector<std::string> failed;
  for (size_t i = 0; i + 1 < takes_.size(); ++i) {
    if (takes_[i].kind != "damaged") continue;
    for (const Take& t : {takes_[i], takes_[i + 1]})
      if (std::string why = take(*p, tx, t, true); !why.empty()) failed.push_back(why);
  }
  EXPECT_TRUE(failed.empty()) << failures(failed, *p);
  std::cout << report_.str();  // each take's time to its first frame, for the run's log
  quitCleanly(*p);
}

}  // namespace
