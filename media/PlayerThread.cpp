// The player thread and its state machine: each turn drains the command
// ring, advances the state by one step and sleeps on the semaphore for a time
// the state chooses. Failures show an error image and set an error kind; the
// thread never ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "app/AppServices.h"
#include "app/RenderGate.h"
#include "core/AtomicFile.h"
#include "core/HostTime.h"
#include "core/ImageLoading.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/ThreadNames.h"
#include "media/ImageSequence.h"
#include "media/MediaFileRef.h"
#include "media/MediaLibrary.h"
#include "media/MediaRec.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/PlayerMovie.h"
#include "media/StillImages.h"

namespace zelo::media {

namespace {

constexpr uint64_t kIdleWaitNs = 45'000'000;
constexpr uint64_t kOneFrameWaitNs = 33'333'333;
// Lower bound of the wait between playing turns. A decode pass that uses up its whole time still
// sleeps this long, so the thread cannot spin.
constexpr uint64_t kMinPlayWaitNs = 3'333'333;
constexpr uint32_t kRandomSeed = 17081;
// Length given to a clip that is only one picture, so that the position update has a range to move
// in while the same image stays up.
constexpr int32_t kOneFrameCount = 65535;
constexpr int32_t kOneFrameRateCode = 7680;  // 256 x 30

// Colour-space names live for the process: handles point at them.
const char* internName(const std::string& s) {
  static std::mutex m;
  // Entries are never erased and a set does not move its nodes, so the returned pointer stays
  // valid while later names are added. A name seen before gives back the same pointer.
  static std::set<std::string> names;
  std::lock_guard lock(m);
  return names.insert(s).first->c_str();
}

bool showVideoInfo() {
  return Engine().showVideoInfo.load() != 0;
}

int64_t renderDisplayTime() {
  return static_cast<int64_t>(CurrentFrameTimeNs());
}

// Hands a frame over as frame 0 of a one-frame clip.
void handOver(qt_player* p, PixelBufferRef frame) {
  PutPlayerFrame(p->handle, PlayerFrame{std::move(frame), nullptr},
                 static_cast<uint64_t>(renderDisplayTime()), 0, 0);
}

// The size is kept twice, in the player's own fields and in the handle's atomics. Changes go
// through here so that the two stay equal.
void setFrameSize(qt_player* p, int w, int h) {
  p->frameSize[0] = w;
  p->frameSize[1] = h;
  p->handle->frameWidth.store(w);
  p->handle->frameHeight.store(h);
}

// The end of every generated image.
void showGenerated(qt_player* p, PixelBufferRef frame, int w, int h) {
  // The counters restart at zero and the state becomes one-frame before the picture is handed
  // over. From the next turn on only the position moves; the picture is not drawn again.
  PlayerHandle* hd = p->handle;
  p->timing.frameCount = 1;
  p->generatedSize[0] = p->generatedSize[2] = w;
  p->generatedSize[1] = p->generatedSize[3] = h;
  hd->produced.store(0);
  hd->consumed.store(0);
  hd->frameState.store(1);
  setFrameSize(p, w, h);
  p->state.store(kStateOneFrame);
  handOver(p, std::move(frame));
}

// Shares the engine's black frame when there is one and makes a small buffer otherwise. The
// reported size is 128 x 128 in both cases.
void showBlack(qt_player* p) {
  PixelBufferRef black = Engine().blackFrame;
  if (!black) black = PixelBuffer::create(PixelFormat::BGRA32, 128, 128);
  setFrameSize(p, 128, 128);
  p->state.store(kStateOneFrame);
  handOver(p, std::move(black));
}

// Ends in the one-frame state with the error status bit set, whether the picture loads or not.
// With preference 1 at zero, no image name, an unreadable file or no canvas it falls back to
// black. The error kind set earlier stays, and oneFrameStep leaves the position alone because of
// it.
void showErrorImage(qt_player* p) {
  // One leading slash is cut off, because joining an absolute path to the resource path would
  // replace the resource path instead of extending it.
  const std::string name = p->errorImage[0] == '/' ? p->errorImage + 1 : p->errorImage;
  std::optional<DecodedStill> img;
  if (GetUserPrefById(1) != 0 && !name.empty()) {
    if (auto bytes = readFileBytes(std::filesystem::path(GetResourcePath()) / name))
      img = DecodeStillImage(*bytes);
  }
  if (img) {
    FrameCanvas fc(img->width, img->height, "Error Image");
    if (fc.valid()) {
      fc.copyImage(*img);
      char text[16];
      std::snprintf(text, sizeof text, "%03d:%03d", MediaFolder(p->mediaNumber), MediaFile(p->mediaNumber));
      // The text is normally seven characters, such as 012:005 for folder 12, file 5. The fixed
      // 132 to the left of the middle suits that length; a longer number would extend to the
      // right.
      fc.drawText(text, kMonospaceFont, 64, img->width / 2.0 - 132, 10, 0.15f, 0.15f, 0.15f);
      setFrameSize(p, img->width, img->height);
      p->state.store(kStateOneFrame);
      handOver(p, fc.finish());
      p->statusFlags.fetch_or(kStatusError);
      return;
    }
  }
  showBlack(p);
  p->statusFlags.fetch_or(kStatusError);
}

struct GeneratedColour {
  const char* label;
  float r, g, b;
};
// Indexed by aux - 2, so the order is part of the media numbering: aux 2 is black, 4 is red and 11
// is lime. A new colour goes at the end, and the upper bound in showGeneratedImage must grow with
// it.
constexpr GeneratedColour kGenerated[] = {
    {"CG color black", 0, 0, 0},     {"CG color white", 1, 1, 1},  {"CG color red", 1, 0, 0},
    {"CG color green", 0, 1, 0},     {"CG color blue", 0, 0, 1},   {"CG color cyan", 0, 1, 1},
    {"CG color magenta", 1, 0, 1},   {"CG color yellow", 1, 1, 0}, {"CG color amber", 1, 0.751f, 0},
    {"CG color lime", 0.751f, 1, 0},
};

// Aux 1 draws the bars and 2 to 11 a plain colour; every other value, 0 included, draws the patch
// picture. A canvas that cannot be made turns the clip into an unplayable one.
void showGeneratedImage(qt_player* p, int aux) {
  if (aux == 1) {
    static constexpr float kBars[7][3] = {{1, 1, 1},       {.75f, .75f, 0}, {0, .75f, .75f}, {0, .75f, 0},
                                          {.75f, 0, .75f}, {.75f, 0, 0},    {0, 0, .75f}};
    FrameCanvas fc(720, 480, "CG colour bars");
    if (!fc.valid()) return ShowUnplayable(p);
    // The width is fractional, about 102.86. Whole bars of 102 would end at 714 and leave six
    // columns unpainted at the right.
    const double bar = 720.0 / 7.0;
    for (int i = 0; i < 7; ++i) fc.fillRect(i * bar, 0, bar, 480, kBars[i][0], kBars[i][1], kBars[i][2]);
    return showGenerated(p, fc.finish(), 720, 480);
  }
  if (aux >= 2 && aux <= 11) {
    const GeneratedColour& c = kGenerated[aux - 2];
    FrameCanvas fc(1920, 1080, c.label);
    if (!fc.valid()) return ShowUnplayable(p);
    fc.fill(c.r, c.g, c.b);
    return showGenerated(p, fc.finish(), 1920, 1080);
  }
  FrameCanvas fc(400, 256, "DMX Patch Info");
  if (!fc.valid()) return ShowUnplayable(p);
  fc.fill(0.2f, 0.2f, 1);
  fc.drawText("   Start", kMonospaceFont, 64, 0, 190, 1, 1, 1);
  fc.drawText(" Universe:", kMonospaceFont, 64, 0, 112, 1, 1, 1);
  char text[16];
  // The preference is read once, while the picture is drawn. A later change shows only when the
  // clip is opened again.
  std::snprintf(text, sizeof text, "   %03d", GetUserPrefById(4));
  fc.drawText(text, kMonospaceFont, 64, 20, 30, 1, 1, 1);
  showGenerated(p, fc.finish(), 400, 256);
}

}  // namespace

// Does nothing for a clip without the audio mark. A missing play service counts as a failed start:
// the error status bit is set and a line logged, but the error kind and state stay, so the picture
// goes on without sound.
void StartAudioPlayback(qt_player* p) {
  if (!p->audio) return;
  const PlayerServices& s = GetPlayerServices();
  // A separate sound file wins; without one the sound is taken from the clip's own file.
  const std::string& path = p->audioPath.empty() ? p->fullPath : p->audioPath;
  AudioControls c;
  c.owner = p->handle;
  c.rateAdjust = p->noRateAdjust;
  p->audioPlayback = s.playFile ? s.playFile(path, c) : nullptr;
  if (p->audioPlayback) {
    p->statusFlags.fetch_or(kStatusAudio);
  } else {
    p->statusFlags.fetch_or(kStatusError);
    LogPrintf("Error: failed to start audio playback from:\n  %s\n", path.c_str());
  }
}

namespace {

// Common start for movie files and stills. It resets what the last clip left in the timing,
// applies the play values and asks for the file; later states continue once the file has been
// read.
void movieOpen(qt_player* p, const MediaOpenDescriptor& d, uint64_t time) {
  PlayerPositionState& t = p->timing;
  ++p->openCount;
  t.rememberedTens = 0xFFFFFFFF;
  t.chaseCorrection = 0;
  t.pausedUpdates = 0;
  ResetNoiseGenerator(p->noise);
  // The phase starts from a fixed number, so random play begins from the same point at each open.
  p->noise.phase = kRandomSeed;
  ApplyOpenPlayValues(p, d);
  // A nonzero override gives clips opened under it one common start time in place of their own.
  // Zero means there is none.
  const int64_t override = Engine().syncStartOverride.load();
  t.startTime = override != 0 ? override : static_cast<int64_t>(time);
  p->handle->newFrame.store(0);
  // Set before the request goes out. The other way round, a state set in answer to the request
  // could be overwritten here.
  p->state.store(kStateOpening);
  RequestMovieFileOpen(p);
}

// For an image sequence the full path already names the cache folder that holds the list and the
// frames, so nothing is cut off.
std::string parentFolder(const std::string& path) {
  return std::filesystem::path(path).string();
}

// Turns the list in the cache folder into file names, a frame rate and a time range. No pixels are
// read here; frames are loaded while playing. A list that is missing or is not a dictionary makes
// the clip unplayable.
void loadImageSequence(qt_player* p) {
  PlayerPositionState& t = p->timing;
  const std::filesystem::path folder = parentFolder(p->fullPath);
  std::optional<Value> info = readPropertyListFile(folder / kSequenceCacheListName);
  if (!info || !info->isDictionary()) {
    LogPrintf("### image sequence list unreadable: %s\n", (folder / kSequenceCacheListName).c_str());
    return ShowUnplayable(p);
  }
  // Expects text such as 1920,1080. Text that does not parse leaves the zeros in place.
  double w = 0, h = 0;
  std::sscanf((*info)["size"].stringValue().c_str(), "%lf,%lf", &w, &h);
  setFrameSize(p, static_cast<int>(w), static_cast<int>(h));
  std::vector<std::string> files;
  if (const Array* list = (*info)["files"].asArray()) {
    for (const Value& e : *list) {
      const Value* dest = e.find("dest_path");
      // Entries without a usable name are left out altogether, so frame numbers count the accepted
      // files and not the entries of the list.
      if (!dest || !dest->isString()) continue;
      const std::string name = dest->stringValue();
      // Only plain file names of the cache folder: a list is outside data.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        LogPrintf("### image sequence entry skipped: '%s'\n", name.c_str());
        continue;
      }
      files.push_back((folder / name).string());
    }
  }
  // "rate/timescale"; a missing key or a zero part plays at 30.
  int rate = 100, timescale = 3000;
  // The two numbers form the frame duration in seconds as a fraction: 1001/30000 gives 33,366,666
  // ns a frame. Text with more than one slash is ignored and keeps the default of 100/3000.
  const std::string duration = (*info)["frame_duration"].stringValue();
  if (!duration.empty()) {
    const size_t slash = duration.find('/');
    // A single number is frames per second: 25 becomes 1/25, or 40 ms a frame.
    if (slash == std::string::npos) {
      timescale = std::atoi(duration.c_str());
      rate = 1;
    } else if (duration.find('/', slash + 1) == std::string::npos) {
      rate = std::atoi(duration.substr(0, slash).c_str());
      timescale = std::atoi(duration.substr(slash + 1).c_str());
    }
  }
  // Text that is not a number reads as 0. The timescale is a divisor below, so a zero must not get
  // past this line.
  if (rate <= 0 || timescale <= 0) rate = 100, timescale = 3000;
  {
    // The info, the file list and the prefetched frames change together under the lock, so
    // LoadImageSequenceFrame on another thread sees the old list or the new one. Prefetched frames
    // are keyed by index and would show wrong pictures with a new list.
    std::lock_guard lock(p->frames.lock);
    p->sequenceInfo = std::move(*info);
    p->sequenceFiles = std::move(files);
    p->prefetch.clear();
    p->hasSequenceData.store(1);
  }
  p->rate = rate;
  p->timescale = timescale;
  t.frameCount = static_cast<int32_t>(p->sequenceFiles.size());
  // The product is formed in 64 bits, since 100 x 1,000,000,000 does not fit in 32. The division
  // drops the fraction: at 100/3000 a frame is 33,333,333 ns, and 90 frames total 2,999,999,970
  // ns.
  t.framePeriod = int64_t(rate) * 1'000'000'000 / timescale;
  t.total = t.framePeriod * t.frameCount;
  t.start = 0;
  t.end = t.total;
  t.lastUpdateTime.store(t.startTime);
  if (showVideoInfo()) {
    const double fps = double(timescale) / rate;
    LogPrintf("\n## image sequence info for: %03d:%s\n", MediaFolder(p->mediaNumber), p->name);
    LogPrintf("  player %d\n", p->number);
    LogPrintf("  size %d x %d\n", p->frameSize[0], p->frameSize[1]);
    LogPrintf("  %d samples\n", t.frameCount);
    LogPrintf("  %0.2f seconds at %0.2f fps\n", t.frameCount / fps, fps);
    LogPrintf("  rate %d, timescale %d\n", rate, timescale);
    LogPrintf("  TC start %0.2f\n", double(t.timecodeStart) / 1e9);
    LogLine("");
  }
  // The next turn takes it from here: it starts the sound and shows the first frames.
  p->state.store(kStateSequenceLoaded);
}

// One playing step of an image sequence. The position moves first, so that the decode list is
// built from this turn's position; then the listed frames are handed over in list order. A frame
// that does not load is logged and skipped, and playing goes on.
void sequenceFrames(qt_player* p) {
  UpdatePlayerPosition(p, false);
  const std::vector<int32_t> list = BuildDecodeList(p);
  PlayerPositionState& t = p->timing;
  for (int32_t l : list) {
    if (l < 0 || l >= t.frameCount) continue;
    // Set even when the frame then fails to load, because the trimming of the prefetched frames
    // below counts from it.
    p->currentFrame.store(l);
    PixelBufferRef frame;
    {
      std::lock_guard lock(p->frames.lock);
      auto it = p->prefetch.find(l);
      // A prefetched frame is used once. It is moved out and its entry erased, so a loop coming
      // round again needs a new load.
      if (it != p->prefetch.end()) {
        frame = std::move(it->second);
        p->prefetch.erase(it);
      }
    }
    // Outside the block above on purpose: LoadImageSequenceFrame takes the frames lock itself, and
    // reading a file should not hold up others who need it.
    if (!frame) frame = LoadImageSequenceFrame(p, l);
    if (frame) {
      PutPlayerFrame(p->handle, PlayerFrame{std::move(frame), nullptr},
                     static_cast<uint64_t>(renderDisplayTime()), int64_t(l) * t.framePeriod, l);
    } else {
      LogPrintf(" no image (%d of %d)\n", l, static_cast<int>(p->sequenceFiles.size()));
    }
  }
  std::lock_guard lock(p->frames.lock);
  if (p->prefetch.size() > 5) {
    // Keep the next four frames in the play direction.
    std::set<int32_t> keep;
    int32_t n = p->currentFrame.load();
    for (int i = 0; i < 4; ++i) {
      // Steps wrap at the in and out points. Playing forward from 98 with in 0 and out 99 keeps
      // 99, 0, 1 and 2; playing backward from 1 keeps 0, 99, 98 and 97.
      if (t.direction == 0)
        n = n >= t.outIndex ? t.inIndex : n + 1;
      else
        n = n <= t.inIndex ? t.outIndex : n - 1;
      keep.insert(n);
    }
    for (auto it = p->prefetch.begin(); it != p->prefetch.end();)
      it = keep.count(it->first) ? std::next(it) : p->prefetch.erase(it);
  }
}

// Makes the single frame of a still from data read earlier. Every path leaves the still state, for
// the one-frame or the error state, except an RTF that does not read, which is tried again on a
// later turn.
void decodeStill(qt_player* p) {
  const std::string ext = std::filesystem::path(p->fullPath).extension().string();
  char code[5] = "    ";
  // The first four characters after the dot, padded with blanks, serve as the codec: .png gives
  // png and one blank, .jpeg gives jpeg, and no extension gives four blanks.
  for (size_t i = 1; i < ext.size() && i <= 4; ++i) code[i - 1] = ext[i];
  p->codec = (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
             (uint32_t(uint8_t(code[2])) << 8) | uint8_t(code[3]);
  std::snprintf(p->codecName, sizeof p->codecName, "Still Image");
  // JPEG and PNG files are read whole; frames of other stills come from the
  // first sample.
  const std::span<const uint8_t> data =
      p->channel == 1 || p->channel == 2 || p->channel == 3
          ? std::span<const uint8_t>(p->io.still, std::min(p->io.stillLength, p->io.stillCapacity))
          : FirstStillSample(p);
  // Text files are drawn rather than decoded. The canvas size follows from the measured text, and
  // each line is painted in white.
  if (p->channel == 3) {
    std::optional<RtfText> rtf = ReadRtf(data);
    if (!rtf) return;  // stays in state 12; the turn waits before trying again
    double w = 0, h = 0;
    MeasureRtfText(*rtf, w, h);
    FrameCanvas fc(RtfFrameWidth(w), RtfFrameHeight(h), "RTF Image");
    if (!fc.valid()) return ShowUnplayable(p);
    fc.fill(0, 0, 0, 0);
    const double line = rtf->fontSize * 1.2;
    for (size_t i = 0; i < rtf->lines.size(); ++i) {
      // Baselines are measured from the bottom, with a margin of 32, so later lines get smaller
      // values. With size 50 and a text height of 120, the line step is 60 and two lines sit at
      // 104.5 and 44.5.
      const double baseline = 32 + h - (double(i) + 1) * line + rtf->fontSize * 0.25;
      fc.drawText(rtf->lines[i], kRtfFont, rtf->fontSize, 32, baseline, 1, 1, 1);
    }
    p->timing.frameCount = 1;
    p->handle->suppressed.store(0);
    p->handle->awaitingFrame.store(0);
    setFrameSize(p, fc.width(), fc.height());
    p->state.store(kStateOneFrame);
    return handOver(p, fc.finish());
  }
  int w = 0, h = 0;
  // The size is looked up before the full decode, so an oversized picture is refused without
  // decoding it. A side of exactly the limit is still accepted.
  if (!StillImageSize(data, w, h)) {
    LogPrintf("### still image does not decode: %s\n", p->fullPath.c_str());
    return ShowUnplayable(p);
  }
  if (w > kMaxStillDimension || h > kMaxStillDimension) {
    LogPrintf("Error: Still image is larger than 16k limit: %i x %i\n", w, h);
    return ShowUnplayable(p);
  }
  std::optional<DecodedStill> img = DecodeStillImage(data);
  if (!img) {
    LogPrintf("### still image does not decode: %s\n", p->fullPath.c_str());
    return ShowUnplayable(p);
  }
  FrameCanvas fc(img->width, img->height, "Still Image");
  if (!fc.valid()) return ShowUnplayable(p);
  fc.copyImage(*img);
  setFrameSize(p, img->width, img->height);
  p->state.store(kStateOneFrame);
  PixelBufferRef frame = fc.finish();
  // The one-frame state is already set at this point, so ShowUnplayable records it as the state
  // before the error and then replaces it.
  if (!frame) return ShowUnplayable(p);
  handOver(p, std::move(frame));
}

// Runs every turn while the network source is selected. A slot that is not valid, or a missing
// service, goes straight to the error state with its own picture and without ShowUnplayable's log
// line.
void networkVideo(qt_player* p) {
  const PlayerServices& s = GetPlayerServices();
  PlayerHandle* h = p->handle;
  if (!s.ndiSlotValid || !s.ndiSlotValid(p->channel)) {
    p->errorKind.store(kErrorUnplayable);
    p->errorImage = kNoNdiImage;
    p->state.store(kStateErrorImage);
    return;
  }
  // Asks for a picture only while the handle is open and its frame state is 0; taking one sets the
  // state to 2, so nothing more is taken until it is 0 again. The picture itself is not passed on
  // here, only its size, its time and the new-frame marks.
  if (h->open.load() && h->frameState.load() == 0 && s.ndiFrame) {
    const LiveFrameRecord r = s.ndiFrame(p->channel);
    if (r.frame) {
      setFrameSize(p, r.width, r.height);
      h->produced.fetch_add(1);
      h->newFrame.store(1);
      h->frameState.store(2);
      h->lastFrameTime.store(static_cast<uint64_t>(renderDisplayTime()));
    }
  }
}

// Gives a clip without a picture a black frame. showBlack sets the one-frame state, so this step
// runs once per open.
void audioOnlyFrame(qt_player* p) {
  PlayerHandle* h = p->handle;
  p->timing.frameCount = 1;
  p->generatedSize[0] = p->generatedSize[2] = 128;
  p->generatedSize[1] = p->generatedSize[3] = 128;
  h->suppressed.store(0);
  h->awaitingFrame.store(1);
  h->produced.store(0);
  h->consumed.store(0);
  showBlack(p);
}

// Keeps time running for a single picture. With no media or with an error set, the position stays
// where it is.
void oneFrameStep(qt_player* p) {
  PlayerPositionState& t = p->timing;
  if (p->mediaNumber == kNoMedia || p->errorKind.load() != 0) return;
  // OpenPlayerClip sets the total to 0, so this block runs on the first turn after an open and
  // gives the clip its artificial range. A total set before is left alone.
  if (t.total == 0) {
    // Held only for setting the range and released at the end of the block, before
    // UpdatePlayerPosition, whose own work also runs under the position lock.
    std::lock_guard lock(p->positionLock);
    t.framePeriod = kDefaultFramePeriodNs;
    t.frameCount = kOneFrameCount;
    t.total = t.framePeriod * t.frameCount;
    p->rateCode = kOneFrameRateCode;
    t.start = 0;
    t.end = t.total;
    // Time counts from the current frame time, so the time spent loading the picture is not added
    // to the first step.
    t.lastUpdateTime.store(Engine().playerFrameTime.load());
    t.position.store(0);
    if (showVideoInfo()) LogPrintf("   size %d x %d\n", p->frameSize[0], p->frameSize[1]);
  }
  UpdatePlayerPosition(p, false);
}

}  // namespace

// The flag remembers a signal sent while the player is busy. It does not count: several signals
// before the next wait cause one wake-up.
void PlayerSemaphore::signal() {
  std::lock_guard lock(mutex);
  signalled = true;
  condition.notify_one();
}

// Returns true when signalled and false when the time ran out. A signal given before the call
// makes it return at once, and the condition check keeps stray wake-ups from ending the wait
// early.
bool PlayerSemaphore::waitNs(uint64_t ns) {
  std::unique_lock lock(mutex);
  const bool got = condition.wait_for(lock, std::chrono::nanoseconds(ns), [this] { return signalled; });
  signalled = false;
  return got;
}

void WakePlayer(PlayerHandle* h) {
  if (qt_player* p = h ? h->player.load() : nullptr) p->semaphore.signal();
}

// Numbers pair up as the two players of one layer: 1 gives 1a, 2 gives 1b and 3 gives 2a. The
// blank at the end separates the name from the suffix that PlayerThreadName adds.
std::string PlayerThreadBaseName(uint32_t number) {
  char name[48];
  std::snprintf(name, sizeof name, "qt_player:%u%s ", (number + 1) >> 1, (number + 1) % 2 == 0 ? "a" : "b");
  return name;
}

// Builds a complete record without starting its thread. The handle's pointer is null from the
// start and is set in the last step, so WakePlayer finds either no player or a finished one. On
// failure it stays null.
qt_player* MakePlayerRecord(PlayerHandle* h, int, int) {
  if (!h) return nullptr;
  h->player.store(nullptr);
  auto* p = new (std::nothrow) qt_player();
  if (!p) return nullptr;
  p->number = h->number;
  p->io.stillCapacity = Engine().stillBufferSize ? Engine().stillBufferSize : StillBufferSizeForPref(0);
  p->stillStorage.reset(new (std::nothrow) uint8_t[p->io.stillCapacity]);
  p->io.still = p->stillStorage.get();
  ResetNoiseGenerator(p->noise);
  if (!p->io.still) {
    LogPrintf("qt_player setup %d failed!\n", h->number);
    delete p;
    return nullptr;
  }
  p->handle = h;
  h->width = kPlayerBufferSize;
  h->height = kPlayerBufferSize;
  p->indexWord.store(kIndexWordInitial);
  p->readIndex.store(0);
  // Rounds the row up to a multiple of 16. Adding 12 is enough because four-byte pixels make the
  // length a multiple of 4: 20 bytes become 32, while 16 stay 16.
  const size_t rowBytes = std::min<size_t>((size_t(kPlayerBufferSize) * 4 + 12) & ~size_t(15), 0x3FFF0);
  p->workBuffers.assign(rowBytes * kPlayerBufferSize * kPlayerWorkBufferCount, 0);
  // The handle keeps a bare pointer into the player's vector, so the vector must not be resized
  // after this.
  h->bufferBase = p->workBuffers.data();
  for (auto& w : p->frames.wanted) w.store(-1);
  p->threadBaseName = PlayerThreadBaseName(p->number);
  p->io.stillCapacity = static_cast<uint32_t>(std::min<uint64_t>(p->io.stillCapacity, UINT32_MAX));
  SetUpPlayerMovieSide(p);
  h->player.store(p);
  return p;
}

// The thread is detached and its loop has no exit, so the record must stay alive as long as the
// process.
void StartPlayerThread(qt_player* p) {
  std::thread([p] {
    SetCurrentThreadName(p->threadBaseName);
    NamePlayerMovieSide(p);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (;;) {
      // A turn that returns 0 is followed by the next one at once. A signal given meanwhile is not
      // lost; it stays set until the next real wait.
      const uint64_t wait = RunPlayerTurn(p);
      if (wait) p->semaphore.waitNs(wait);
    }
  }).detach();
}

void CreatePlayer(PlayerHandle* h, int width, int height) {
  if (!h) return;
  qt_player* p = MakePlayerRecord(h, width, height);
  if (!p) {
    LogPrintf("qt_player setup %d failed!\n", h->number);
    return;
  }
  StartPlayerThread(p);
}

// Builds the thread name from the base name, state number, media number, codec and clip name. Text
// beyond the suffix buffer is cut off.
std::string PlayerThreadName(const qt_player* p) {
  const uint32_t state = p->state.load();
  char suffix[160];
  char codec[5];
  for (int i = 0; i < 4; ++i) {
    // The highest byte is the first character, as decodeStill packs it. Bytes that do not print
    // become blanks, so a codec of 0 shows as four blanks.
    const char c = static_cast<char>(p->codec >> (24 - 8 * i));
    codec[i] = c >= 32 && c < 127 ? c : ' ';
  }
  codec[4] = 0;
  std::snprintf(suffix, sizeof suffix, "[%d] %s %03d.%03d '%.4s' %s", state,
                state == kStateIdle ? "(idle)" : "", MediaFolder(p->mediaNumber), MediaFile(p->mediaNumber),
                codec, p->name);
  return p->threadBaseName + suffix;
}

// Does one step and returns how long to sleep in nanoseconds, with 0 for going on at once.
// Commands are drained before the state is looked at, so an open or close among them takes effect
// in the same turn.
uint64_t RunPlayerTurn(qt_player* p) {
  PlayerHandle* h = p->handle;
  // Read before the commands run, so a state they set shows in the thread name one turn later.
  const uint32_t seen = p->state.load();
  if (seen != p->lastShownState.load()) {
    p->lastShownState.store(seen);
    if (!CurrentThreadName().empty()) SetCurrentThreadName(PlayerThreadName(p));
  }
  DrainPlayerCommands(p);
  float scale = p->pixelAspect;
  if (p->options) {
    const int c = p->options->option[3];
    // The factor is the square of (c + 33) / 160. 127 would give exactly 1 and is skipped as
    // neutral; 47 gives 6400 / 25600 = 0.25. 0 counts as not set, where the formula would shrink
    // the picture to about 0.04.
    if (c != 0 && c != 127) scale *= float((c + 33) * (c + 33)) / 25600.0f;
  }
  h->scaleFactor.store(scale);
  // While catching up the countdown is held at 10. After that it runs down by one a turn, so the
  // effect outlasts the flag by some turns.
  if (Engine().catchUp.load())
    p->frames.catchUpCountdown.store(10);
  else if (p->frames.catchUpCountdown.load() > 0)
    p->frames.catchUpCountdown.fetch_sub(1);

  uint64_t wait = kIdleWaitNs;
  switch (p->state.load()) {
    case kStateHeaderRead:
      wait = 0;
      ParsePlayerMovieHeader(p);
      break;
    case kStateFirstSamplesRead:
    case kStatePlaying:
      // The first playing turn runs on into a normal one. Setting consumed equal to produced makes
      // frames counted before this point no longer look outstanding.
      if (p->state.load() == kStateFirstSamplesRead) {
        p->state.store(kStatePlaying);
        h->consumed.store(h->produced.load());
        MakeHapBuffers(p);
      }
      {
        // Taken before the position update, so that its time and the decode time both come off the
        // wait below.
        const uint64_t began = HostTimeNs();
        UpdatePlayerPosition(p, false);
        bool pending = false;
        if (p->decode.platformPlayerMode) {
          UpdateMovieController(p);
          wait = kIdleWaitNs;
        } else {
          pending = RunMovieDecodePass(p).longWait;
        }
        if (!p->decode.platformPlayerMode) {
          // Aims at two turns per shown frame. At 30 fps half a frame is 16.7 ms, and 5 ms of work
          // leaves 11.7 ms. At 60 fps 7 ms of work leaves 1.3 ms, raised to 3.3 ms; at 10 fps the
          // 50 ms are cut to 45.
          const double half = p->timing.shownFramePeriod * 0.5e9;
          const uint64_t spent = HostTimeNs() - began;
          double w = half - double(spent);
          w = std::clamp(w, double(kMinPlayWaitNs), double(kIdleWaitNs));
          wait = pending ? kIdleWaitNs : static_cast<uint64_t>(w);
        }
        if (p->decode.platformPlayerMode && !p->frames.urgent.load())
          wait = std::min<uint64_t>(wait, static_cast<uint64_t>(p->timing.shownFramePeriod * 0.5e9));
      }
      break;
    case kStateOneFrame:
      oneFrameStep(p);
      wait = kOneFrameWaitNs;
      break;
    case kStateStillRead:
      decodeStill(p);
      // An RTF that does not read stays here: try again after the idle wait.
      wait = p->state.load() == kStateStillRead ? kIdleWaitNs : 0;
      break;
    case kStateReposition:
      p->state.store(kStatePrepare);
      // The clock restarts at the clip's start time before playback is prepared, so the next
      // update measures from there and not from an older turn.
      p->timing.lastUpdateTime.store(p->timing.startTime);
      PrepareMoviePlayback(p);
      wait = 0;
      break;
    case kStateErrorImage:
      // Leaves the one-frame state behind, so the picture is drawn once and shown without a wait
      // in between.
      showErrorImage(p);
      wait = 0;
      break;
    case kStateController:
      wait = 0;
      if (OpenMovieWithController(p) != 0) {
        LogPrintf("movie %s failed to load!\n", p->name);
        // Only fills in a reason when the open gave none, because ShowUnplayable adds the path and
        // cause to its log line only when there is one.
        if (p->io.failure.empty()) p->io.failure = "no decoder opens it";
        ShowUnplayable(p);
      } else {
        StartAudioPlayback(p);
        p->state.store(kStatePlaying);
      }
      break;
    case kStateNetworkVideo:
      networkVideo(p);
      wait = 0;
      break;
    case kStateAudioOnly:
      audioOnlyFrame(p);
      wait = 0;
      break;
    case kStateSequenceLoaded:
      h->consumed.store(h->produced.load());
      UpdatePlayerPosition(p, true);
      // No frame shown or prefetched yet; 0 would stand for the first frame.
      p->currentFrame.store(-1);
      p->lastPrefetched.store(-1);
      p->state.store(kStateSequencePlaying);
      StartAudioPlayback(p);
      // Comes after the position update above and overrides its result, so the sequence begins at
      // the start of its range.
      p->timing.position.store(p->timing.start);
      sequenceFrames(p);
      break;
    case kStateSequencePlaying:
      sequenceFrames(p);
      break;
    case kStateClosedSequence: {
      // The file list and prefetched frames go away under the same lock that readers take, so a
      // load running at this moment finds either a name or an empty list.
      std::lock_guard lock(p->frames.lock);
      p->sequenceInfo = Value();
      p->sequenceFiles.clear();
      p->prefetch.clear();
      p->hasSequenceData.store(0);
      p->state.store(kStateIdle);
      break;
    }
    case kStateIdle:
      ResetFrameMap(p);
      break;
    case kStateStillTooLarge:
      wait = 0;
      break;
    default:
      break;
  }
  return wait;
}

// Marks the clip as failed and logs why. It draws nothing itself: the next turn in the error state
// shows the picture chosen here.
void ShowUnplayable(qt_player* p) {
  // With the reason, when the open found one: the file and why, in one line.
  const std::string why = p->io.failure.empty() ? std::string() : " - '" + p->fullPath + "': " + p->io.failure;
  LogPrintf("### Player %s unplayable file (%03d.%03d): %s, error: %i, err_state: %i%s\n",
            p->threadBaseName.c_str(), MediaFolder(p->mediaNumber), MediaFile(p->mediaNumber), p->name,
            p->io.result, p->state.load(), why.c_str());
  p->errorKind.store(kErrorUnplayable);
  // Must come before the next line, which overwrites the state.
  p->stateBeforeError.store(p->state.load());
  p->state.store(kStateErrorImage);
  p->errorImage = kBrokenImage;
}

// Replaces the current clip. It copies the clip's identity, waits for running file work to end,
// clears what the old clip left behind and then picks the first state from the media type. The
// slower work is left to later turns, apart from generated pictures, the sequence list and the
// start of sound for some types.
void OpenPlayerClip(qt_player* p, const MediaOpenDescriptor& d, uint64_t time) {
  PlayerHandle* h = p->handle;
  PlayerPositionState& t = p->timing;
  const ZeloMediaReference* ref = d.reference;
  const MediaRec* rec = d.record;
  if (ref) {
    p->refMediaNumber = ref->mediaNumber;
    p->mediaNumber = ref->mediaNumber;
    p->tcStart = static_cast<int64_t>(ref->tcStart);
    p->tcFlags = ref->tcFlags;
    p->audio = ref->audio;
    p->noRateAdjust = ref->noRateAdjust;
    p->data = ref->data;
    p->type = ref->type;
    p->channel = ref->channel;
    ref->copyName(p->name, sizeof p->name);
    p->fullPath = ref->fullPath;
    p->audioPath = ref->audioPath;
    // A clip that is only sound may have no name; the sound file's name is shown instead.
    if (!p->name[0] && !p->audioPath.empty())
      std::snprintf(p->name, sizeof p->name, "%s", std::filesystem::path(p->audioPath).filename().c_str());
    const Value& info = ref->mediaInfo;
    h->uvMap.store(info["uv_map"].boolValue() ? 1 : 0);
    h->colorSpace.store(info["colorspace"].isString() ? internName(info["colorspace"].stringValue())
                                                      : nullptr);
    // Expects text such as {{0, 0}, {960, 540}}. What does not parse stays 0, and four zeros mean
    // that no cropping applies.
    double r[4] = {};
    if (info["activerect"].isString())
      std::sscanf(info["activerect"].stringValue().c_str(), "{{%lf, %lf}, {%lf, %lf}}", &r[0], &r[1], &r[2],
                  &r[3]);
    std::copy(r, r + 4, h->activeRect);
    h->cropEnabled.store(r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0);
  } else if (rec) {
    p->mediaNumber = rec->number;
    p->type = static_cast<int32_t>(rec->type);
    p->channel = static_cast<int32_t>(rec->aux);
    p->fullPath = rec->fullPath;
    std::snprintf(p->name, sizeof p->name, "%s", rec->name);
  }
  p->openTime = time;
  p->layer = d.layer;
  p->codec = 0;
  while (p->io.busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Taken after the wait for the file work above, so that wait never holds the lock. It is then
  // held to the end of the open, and position updates see the old clip or the new one but no
  // mixture.
  std::lock_guard positionGuard(p->positionLock);
  p->options = d.options;
  p->state.store(kStateIdle);
  h->suppressed.store(0);
  h->awaitingFrame.store(0);
  h->produced.store(0);
  h->consumed.store(0);
  p->liveInput = -1;
  p->syphonSlot = -1;
  // The old sound is let go and the status bits cleared before the new clip may start its own.
  // Later than this, they would wipe out what StartAudioPlayback sets.
  p->audioPlayback.reset();
  p->statusFlags.store(0);
  t.held = t.frozen = 0;
  t.stopped.store(0);
  {
    // Frames left from an earlier sequence would otherwise be found under the same numbers in the
    // new one.
    std::lock_guard lock(p->frames.lock);
    p->sequenceInfo = Value();
    p->sequenceFiles.clear();
    p->prefetch.clear();
    p->hasSequenceData.store(0);
  }
  t.kioskGuard = 0;
  t.reloadGuard = 0;
  t.chasing = 0;
  t.seenRunning = 0;
  t.lastChaseTimecode = 0;
  t.lastNetworkCounter = 0;
  p->errorKind.store(0);
  p->openHostTime = HostTimeNs();
  p->pixelAspect = 1.0f;
  p->decode.platformPlayerMode = 0;
  p->rate = 0;
  p->timescale = 0;
  t.timecodeStart = p->tcStart;
  t.timecodeFlags = p->tcFlags;
  t.position.store(0);
  // Zero marks the range as not known yet. oneFrameStep relies on it to give a single picture its
  // range.
  t.total = 0;
  t.startTime = static_cast<int64_t>(time);
  p->mediaRecNumber = rec ? rec->number : p->mediaNumber;
  ResetFrameMap(p);
  ResetMovieSide(p);

  // When both a reference and a record are given, the record decides the type, aux and
  // four-character code, although name and path came from the reference.
  const uint32_t type = rec ? rec->type : static_cast<uint32_t>(p->type);
  const uint32_t aux = rec ? rec->aux : static_cast<uint32_t>(p->channel);
  const uint64_t fourCC = rec ? rec->fourCC : 0;
  p->fourCC = fourCC;
  // Has to be tested before the general branch for this type further down, which would send the
  // file to the controller instead.
  if (type == kTypeOtherMovie && fourCC == FourCC("mov ")) {
    movieOpen(p, d, time);
  } else if (type == kTypeMovie) {
    movieOpen(p, d, time);
  } else if (type == kTypeStill) {
    // Needs a separate sound file. Without this test StartAudioPlayback would fall back to the
    // picture file itself.
    if (p->audio && !p->audioPath.empty()) StartAudioPlayback(p);
    ApplyOpenPlayValues(p, d);
    if (showVideoInfo()) {
      LogLine("");
      LogPrintf("## still image info for: %03d:%s\n", MediaFolder(p->mediaNumber), p->name);
      LogPrintf("   %s\n", p->threadBaseName.c_str());
    }
    movieOpen(p, d, time);
  } else if (type == kTypeVideoInput) {
    // Inputs 0 to 7 exist. A higher number leaves the player idle, without an error picture.
    if (aux <= 7) {
      p->liveInput = static_cast<int32_t>(aux);
      t.frameCount = 1000;
      p->state.store(kStateLive);
      p->decodedFrames.store(-1);
      const PlayerServices& s = GetPlayerServices();
      if (s.videoInputTick) {
        const auto in = s.videoInputTick(p->liveInput, Engine().videoInputTick.load());
        // Frames already counted by the input are taken as seen. With none so far the count stays
        // at -1.
        if (in.frameCounter > 0) p->decodedFrames.store(in.frameCounter);
      }
      h->produced.store(0);
      h->consumed.store(0);
    }
  } else if (type == 4) {
    ShowUnplayable(p);
  } else if (type == kTypeNull) {
    if (p->audio && !p->audioPath.empty()) StartAudioPlayback(p);
    p->state.store(kStateAudioOnly);
  } else if (type == kTypeGenerated) {
    showGeneratedImage(p, static_cast<int>(aux));
  } else if (type == kTypeOtherMovie) {
    ApplyOpenPlayValues(p, d);
    const int64_t override = Engine().syncStartOverride.load();
    t.startTime = override != 0 ? override : static_cast<int64_t>(time);
    // A placeholder length for the time before the real one is known. loadImageSequence replaces
    // the count, the period and the total.
    t.frameCount = kUnknownFrameCount;
    t.framePeriod = kDefaultFramePeriodNs;
    t.total = int64_t(kUnknownFrameCount) * kDefaultFramePeriodNs;
    if (fourCC == FourCC("sequ"))
      loadImageSequence(p);
    else
      p->state.store(kStateController);
  } else if (type == kTypeSyphon) {
    p->syphonSlot = static_cast<int32_t>(aux);
    t.frameCount = 1000;
    p->state.store(kStateLive);
    p->decodedFrames.store(0);
    const PlayerServices& s = GetPlayerServices();
    const auto slot = s.syphonSlotTick ? s.syphonSlotTick(p->syphonSlot) : PlayerServices::SyphonSlotState{};
    // A slot that exists but has no server counts as having no source, just like a missing slot.
    p->noSource = (!slot.exists || !slot.hasServer) ? 1 : 0;
    h->produced.store(0);
    h->consumed.store(0);
  } else if (type == kTypeNdi) {
    // Numbers below 256 leave the player idle and show no error.
    if (aux >= 256) {
      p->state.store(kStateNetworkVideo);
      p->openHostTime = HostTimeNs();
    }
  } else {
    p->errorKind.store(kErrorNotPlayable);
    p->errorImage = kNoCamImage;
    p->state.store(kStateErrorImage);
  }
  if (p->audioPlayback) p->statusFlags.fetch_or(kStatusAudio);
}

// Reads one cached frame: a 16-byte header followed by the raw rows. Returns null, after a log
// line unless the file does not open, when something does not fit. It takes no lock and touches no
// player, so it can run on other threads.
PixelBufferRef LoadSequenceFrameFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Closes the file on every way out, including the early returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  uint8_t header[sizeof(SequenceFrameHeader)];
  if (::read(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
    LogPrintf("### image sequence frame too short: %s\n", path.c_str());
    return nullptr;
  }
  auto le = [&](int i) {
    return uint32_t(header[i]) | uint32_t(header[i + 1]) << 8 | uint32_t(header[i + 2]) << 16 |
           uint32_t(header[i + 3]) << 24;
  };
  const uint32_t w = le(0), h = le(4), rowBytes = le(8), format = le(12);
  const bool deep = (format & 0xFF) == kSeqFormatRGBX16;
  struct stat st {};
  const bool known = format == kSeqFormatRGBA8 || format == kSeqFormatRGBX16 || format == kSeqFormatUVMap;
  const uint64_t pixels = uint64_t(rowBytes) * h;
  // The sides are limited before the row length is compared, so w x 8 cannot overflow. The file
  // size must match exactly: 1920 x 1080 with four bytes a pixel has rows of 7,680 bytes and a
  // file of 8,294,416. This also bounds the allocation by what is really on disk.
  if (!known || w < 1 || h < 1 || w > uint32_t(kMaxStillDimension) || h > uint32_t(kMaxStillDimension) ||
      rowBytes != w * (deep ? 8u : 4u) || fstat(fd, &st) != 0 || uint64_t(st.st_size) != 16 + pixels) {
    LogPrintf("### image sequence frame malformed (%u x %u, row bytes %u, format %u): %s\n", w, h, rowBytes,
              format, path.c_str());
    return nullptr;
  }
  auto* memory = static_cast<uint8_t*>(std::malloc(pixels));
  if (!memory) {
    LogPrintf("createImageSequenceFrame error %d\n", -1);
    return nullptr;
  }
  uint64_t got = 0;
  // One read may deliver less than was asked for, so it repeats until the frame is full. The end
  // of the file or an error ends the loop early, and the count below tells the two outcomes apart.
  while (got < pixels) {
    const ssize_t n = ::read(fd, memory + got, pixels - got);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  if (got != pixels) {
    // Until the buffer has been wrapped the memory belongs to this function; afterwards the
    // release callback frees it together with the last use of the frame.
    std::free(memory);
    LogPrintf("### image sequence frame short read: %s\n", path.c_str());
    return nullptr;
  }
  // The writer's layouts as they stand: premultiplied RGBA bytes, or 16-bit
  // little-endian RGBA whose fourth component the writer sets to 1.
  PixelBufferRef buffer = PixelBuffer::wrap(deep ? PixelFormat::RGBA64 : PixelFormat::RGBA32, w, h, rowBytes,
                                            memory, [memory] { std::free(memory); });
  if (!buffer) {
    LogPrintf("createImageSequenceFrame error %d\n", -2);
    return nullptr;
  }
  return buffer;
}

// Returns null for a number outside the list, which includes a list emptied by a close or a new
// open.
PixelBufferRef LoadImageSequenceFrame(const qt_player* p, int32_t n) {
  std::string path;
  {
    // Held only to copy the path, so a slow disk does not block the player. The copy also stays
    // usable if the list is replaced during the read.
    std::lock_guard lock(const_cast<qt_player*>(p)->frames.lock);
    if (n < 0 || static_cast<size_t>(n) >= p->sequenceFiles.size()) return nullptr;
    path = p->sequenceFiles[n];
  }
  return LoadSequenceFrameFile(path);
}

}  // namespace zelo::media
