/*
 * Joins a player record to the modules that read, decode and control its movie. The two client
 * classes let the file and decode modules act on the player, while a file thread walks the
 * engine's handles and works off their requests. Once a header lies in the still buffer it is
 * parsed and picks a route: Hap and session clips are decoded in passes, stills are read, and the
 * rest go to the library's controller. The steps hand over through the player's state value, so
 * the order of its stores matters. SetUpPlayerMovieSide has to run first, because the others use
 * the pointers it wires up.
 */
#include "media/PlayerMovie.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/RenderGate.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "media/MediaRec.h"
#include "media/MediaServices.h"
#include "media/PlayerEngine.h"

namespace zelo::media {

namespace {

// How many frames a prefetch looks ahead; a single call still loads at most two of them.
constexpr uint32_t kPrefetchAhead = 4;
// Frames of a movie that do not decode, with none decoded before them, that
// make it unplayable.
constexpr int32_t kUndecodedFramesRefused = 8;

// UpdatePlayerPositionAt sets timing.random from the same two values, so both places have to
// change together.
bool randomMode(const qt_player* p) {
  return p->timing.effectiveTens == 6 || p->timing.effectiveTens == 17;
}

// The timing values are copied, but the header is only pointed at, so a view must not outlive its
// player.
ReadAheadView viewOf(const qt_player* p) {
  ReadAheadView v;
  v.header = &p->header;
  v.frameCount = p->timing.frameCount;
  v.inIndex = p->timing.inIndex;
  v.outIndex = p->timing.outIndex;
  v.backward = p->timing.direction != 0;
  v.looping = p->timing.looping != 0;
  v.readBatch = p->header.readBatch;
  return v;
}

class FileClient final : public PlayerFileClient {
 public:
  explicit FileClient(qt_player* p) : p_(p) {}
  uint32_t playerState() const override { return p_->state.load(); }
  void setPlayerState(uint32_t s) override { p_->state.store(s); }
  int playerNumber() const override { return static_cast<int>(p_->number); }
  bool clipIsStill() const override { return p_->type == kTypeStillClip; }
  uint32_t mediaRecordNumber() const override { return p_->mediaRecNumber & 0xFFFF; }
  uint32_t mediaNumber() const override { return p_->mediaNumber; }
  std::string clipName() const override { return p_->name; }
  // PrepareMoviePlayback makes the same test to choose between decoding and plain reading; the two
  // have to agree.
  bool decodesItself() const override { return p_->decode.session || p_->decode.hapType != 0; }
  void showUnplayable() override { ShowUnplayable(p_); }
  void wake() override { p_->semaphore.signal(); }

 private:
  static constexpr int32_t kTypeStillClip = 2;
  qt_player* p_;
};

class DecodeClient final : public MovieDecodeClient {
 public:
  explicit DecodeClient(qt_player* p) : p_(p) {}
  bool frameMapEmpty() override {
    // The frame map is shared between threads, so even the test for emptiness takes its lock.
    std::lock_guard lock(p_->frames.lock);
    return p_->frames.map.empty();
  }
  uint64_t lastFetchNs() override { return p_->frames.lastFetchTime.load(); }
  std::vector<int32_t> buildDecodeList(int32_t* firstWantedMissing) override {
    // Slots left at -1 mean nothing is missing there. The first slot holding a frame is reported,
    // so {-1, 12, 13, -1} gives 12, and four empty slots give -1.
    int32_t out[4] = {-1, -1, -1, -1};
    std::vector<int32_t> list = BuildDecodeList(p_, out);
    if (firstWantedMissing) {
      *firstWantedMissing = -1;
      for (int32_t f : out)
        if (f >= 0) {
          *firstWantedMissing = f;
          break;
        }
    }
    return list;
  }
  int32_t currentFrame() override { return p_->currentFrame.load(); }
  void setCurrentFrame(int32_t frame) override { p_->currentFrame.store(frame); }
  bool currentFrameReportedMissing() override { return p_->frames.currentMissing.load() != 0; }
  bool randomMode() override { return media::randomMode(p_); }
  // True while the last fetched frame lies outside the in and out points: with a range of 10 to
  // 20, a last fetch of 5 is quiet and one of 15 is not.
  bool quietLookups() override {
    const int32_t f = p_->frames.lastFetched;
    return f < p_->timing.inIndex || f > p_->timing.outIndex;
  }
  uint64_t renderMidTime() override { return FrameMidTimeNs(); }
  uint64_t renderDisplayTime() override { return CurrentFrameTimeNs(); }
  int64_t displayStamp() override { return p_->timing.displayStamp; }
  // The frame's time in the clip is its number times the frame period: frame 25 at 40 ms is
  // stamped 1 s.
  void putHapFrame(std::shared_ptr<HapFrameBuffer> frame, uint64_t displayTime, int32_t number) override {
    PutPlayerFrame(p_->handle, PlayerFrame{nullptr, frame.get()}, displayTime,
                   int64_t(number) * p_->timing.framePeriod, number);
  }
  // Logs the first failure of a clip and counts them all. Returns true once the player has been
  // made unplayable, which takes the eighth failure with nothing produced; a single produced frame
  // rules that out.
  bool frameDoesNotDecode(int32_t frame, int error) override {
    ++p_->undecodedFrames;
    if (!p_->damagedFrameLogged) {
      p_->damagedFrameLogged = true;
      LogPrintf("### Player %s damaged movie (%03d.%03d) '%s': frame %d does not decode (Hap error %d)\n",
                p_->threadBaseName.c_str(), MediaFolder(p_->mediaNumber), MediaFile(p_->mediaNumber),
                p_->fullPath.c_str(), int(frame), error);
    }
    // A movie that plays some of its frames keeps playing them; one of which
    // no frame has decoded yet is refused after a few, as an unreadable file is.
    if (p_->handle->produced.load() != 0 || p_->undecodedFrames < kUndecodedFramesRefused) return false;
    char why[96];
    std::snprintf(why, sizeof why, "none of its first %d frames decodes", p_->undecodedFrames);
    // The reason is stored before ShowUnplayable is called, in the same order as for a damaged
    // header.
    p_->io.failure = why;
    ShowUnplayable(p_);
    return true;
  }
  void setFrameSize(int32_t width, int32_t height) override {
    p_->handle->frameWidth.store(width);
    p_->handle->frameHeight.store(height);
  }
  void setState(uint32_t state) override { p_->state.store(state); }
  void addCatchUp(int32_t n) override { p_->frames.catchUpCountdown.fetch_add(n); }
  // UpdatePlayerPosition takes the position lock itself, so this must not be called with that lock
  // held.
  void updatePosition() override { UpdatePlayerPosition(p_, false); }
  std::pair<int32_t, int32_t> computedPair() override {
    return {p_->frames.computedCurrent, p_->frames.computedNext};
  }

 private:
  qt_player* p_;
};

// Decoded frames of sessions and the controller, on the library's threads.
void pixBufCallback(void* image, void* inst, int64_t displayTime, int64_t frameTime, uint32_t frameNumber) {
  // The image is put into a reference before the player is looked up, so the early return below
  // releases it through the destructor too.
  PixelBufferRef buffer = decoders::DecoderLibrary::adoptImage(image);
  auto* h = static_cast<PlayerHandle*>(inst);
  // The library is given the handle, not the player, so a late frame finds a null player here and
  // is dropped.
  qt_player* p = h ? h->player.load() : nullptr;
  if (!p) return;
  PlayerPixelBufferCallback(std::move(buffer), h, static_cast<uint64_t>(displayTime), frameTime,
                            static_cast<int32_t>(frameNumber));
  // The player thread is woken only when the decode side says this delivery matters to it.
  if (NoteDeliveredFrame(p->decode, frameNumber)) p->semaphore.signal();
}

// The controller asks its player: 2 for code 1, else 0; -1 for no handle.
int controllerCallback(void* inst, int code) {
  if (!inst) return -1;
  return code == 1 ? 2 : 0;
}

}  // namespace

// Needs p->handle, whose request block is wired in here. The context holds plain pointers into the
// player, so the player must stay at its address for as long as the file side uses them. Without a
// decoder library the service and the controller stay null, which is why later code tests the
// controller before use.
void SetUpPlayerMovieSide(qt_player* p) {
  p->io.still = p->stillStorage.get();
  InitReadAheadCache(p->cache);
  p->fileClient = std::make_unique<FileClient>(p);
  p->decodeClient = std::make_unique<DecodeClient>(p);
  p->fileContext.io = &p->io;
  p->fileContext.cache = &p->cache;
  p->fileContext.readStats = &p->readStats;
  p->fileContext.decodeStats = &p->stats.record;
  p->fileContext.fileRequest = &p->handle->fileRequest;
  p->fileContext.client = p->fileClient.get();
  if (const decoders::DecoderLibrary* lib = PlayerDecoderLibrary()) {
    p->decode.service = lib->createDecompressionService();
    p->decode.controller = lib->createAVPlayerController();
    if (decoders::PlayerController* c = p->decode.controller.get()) {
      c->setPixBufCallback(pixBufCallback, p->handle);
      c->setPlayerCallback(controllerCallback, p->handle);
      c->setVidRec(&p->decode.videoRecord);
    }
  }
}

void NamePlayerMovieSide(qt_player* p) {
  p->cache.name = p->threadBaseName;
  if (p->decode.controller) p->decode.controller->setThreadName(p->threadBaseName.c_str());
}

// Clears the damage log flag and the failure count, so that each opened clip gets its own log line
// and its own eight failures.
void RequestMovieFileOpen(qt_player* p) {
  p->io.path = p->fullPath;
  p->damagedFrameLogged = false;
  p->undecodedFrames = 0;
  RequestFileOpen(p->fileContext, p->openHostTime);
}

// Dropping platformPlayerMode and controllerReady lets TakeControllerInformation report once more
// for the next clip. The cache lock is needed for the read-ahead bookkeeping alone.
void ResetMovieSide(qt_player* p) {
  ClearDecodeStatistics(p->stats);
  p->decode.hapType = 0;
  p->decode.platformPlayerMode = 0;
  p->decode.session.reset();
  p->controllerReady = 0;
  std::lock_guard lock(p->cache.lock);
  ResetReadAheadBookkeeping(p->cache);
}

// Turns the header bytes into the player's description and playing range. The error and controller
// routes leave early; the others fill in the fields and go straight on to PrepareMoviePlayback.
void ParsePlayerMovieHeader(qt_player* p) {
  PlayerPositionState& t = p->timing;
  ClearDecodeStatistics(p->stats);
  // Set before parsing, so that the early exits below also leave a usable period.
  t.framePeriod = kDefaultFramePeriodNs;
  MovieParseOptions options;
  options.fileSize = p->io.fileSize;
  options.stillCapacity = p->io.stillCapacity;
  // The parse is limited to what the still buffer can hold, even if the header is recorded as
  // longer.
  const size_t length = std::min<size_t>(p->io.headerSize, p->io.stillCapacity);
  p->header = ParseMovieHeader(std::span<const uint8_t>(p->io.still, length), options);
  MovieHeader& h = p->header;
  p->decode.session.reset();
  // Without a sound track in the movie or a separate audio file there is nothing to play, so audio
  // is switched off.
  if (p->audio && h.soundTracks == 0 && p->audioPath.empty()) p->audio = 0;
  switch (h.route) {
    case MovieRoute::Error:
      p->io.failure = "damaged movie header (atom '" + h.error + "')";
      return ShowUnplayable(p);
    case MovieRoute::Controller:
      p->state.store(kStateController);
      return;
    case MovieRoute::Hap:
      p->decode.hapType = h.hapType;
      break;
    case MovieRoute::Session:
      // A session that cannot be created is no failure of the clip: the controller is tried
      // instead.
      if (!CreateMovieSession(p->decode, h, pixBufCallback, p->handle)) {
        p->state.store(kStateController);
        return;
      }
      break;
    case MovieRoute::Still:
      break;
  }
  if (h.listedFrames > 0)
    LogPrintf("### Player %s movie cut short (%03d.%03d) '%s': the file holds %d of its %d frames\n",
              p->threadBaseName.c_str(), MediaFolder(p->mediaNumber), MediaFile(p->mediaNumber),
              p->fullPath.c_str(), h.frameCount, h.listedFrames);
  p->codec = h.codec;
  std::snprintf(p->codecName, sizeof p->codecName, "%.31s", h.codecName.c_str());
  // The field is cleared first and the copy cut to its size, so a shorter description leaves no
  // bytes of the previous clip behind.
  std::memset(p->sampleDescription, 0, sizeof p->sampleDescription);
  std::memcpy(p->sampleDescription, h.sampleDescription.data(),
              std::min(h.sampleDescription.size(), sizeof p->sampleDescription));
  p->pixelAspect = h.pixelAspectRatio;
  p->generatedSize[0] = p->generatedSize[2] = h.width;
  p->generatedSize[1] = p->generatedSize[3] = h.height;
  p->rate = h.rate;
  p->timescale = h.timescale;
  p->rateCode = h.rateCode;
  p->platformFramePeriod = h.platformFramePeriodNs;
  {
    // Range and period have to change together for whoever holds the lock. The scope ends before
    // PrepareMoviePlayback, because the position update there takes the same lock.
    std::lock_guard lock(p->positionLock);
    t.frameCount = h.frameCount;
    t.framePeriod = h.framePeriodNs > 0 ? h.framePeriodNs : kDefaultFramePeriodNs;
    t.inIndex = 0;
    // The out index is inclusive while end is the time after the last frame: 250 frames of 40 ms
    // give index 249 and an end of 10 s. An empty clip gets index 0.
    t.outIndex = std::max(h.frameCount - 1, 0);
    t.total = t.framePeriod * h.frameCount;
    t.start = 0;
    t.end = t.total;
    t.lastUpdateTime.store(t.startTime);
  }
  if (Engine().showVideoInfo.load())
    LogMovieInfo(h, p->mediaRecNumber & 0xFFFF, p->name, p->threadBaseName, double(t.timecodeStart) / 1e9);
  p->state.store(kStatePrepare);
  PrepareMoviePlayback(p);
}

// Finds the first frame through a position update, then starts the reads for it. A failed read
// set-up makes the clip unplayable. Clips that decode themselves also have their audio started
// here.
void PrepareMoviePlayback(qt_player* p) {
  PlayerHandle* hd = p->handle;
  const MovieHeader& h = p->header;
  p->decodedFrames.store(0);
  hd->frameWidth.store(h.width);
  hd->frameHeight.store(h.height);
  const int32_t first = UpdatePlayerPosition(p, true);
  // Stored as its complement, frame 7 as -8, so that tests for a frame of 0 or above find none
  // yet.
  p->currentFrame.store(~first);
  const bool decodesItself = p->decode.session || p->decode.hapType != 0;
  if (decodesItself) hd->frameState.store(1);
  // State 6 before the reads: their completion moves the player on.
  p->state.store(kStateFirstSamples);
  if (!PrepareMovieReads(p->fileContext, viewOf(p), h, first, decodesItself, randomMode(p), HostTimeNs()))
    return ShowUnplayable(p);
  if (decodesItself) StartAudioPlayback(p);
}

void MakeHapBuffers(qt_player* p) {
  if (p->decode.hapType == 0) return;
  // The Hap textures are written on this thread, in the renderer's share group.
  p->gl.makeCurrent();
  // A negative size is raised to 0 before the cast; -1 would otherwise become 4294967295.
  for (auto& b : p->decode.hapBuffers)
    b = HapFrameBuffer::initWithHapType(p->decode.hapType, uint32_t(std::max(p->header.width, 0)),
                                        uint32_t(std::max(p->header.height, 0)));
}

MovieTurn RunMovieDecodePass(qt_player* p) {
  MovieTurn turn;
  const DecodePassResult r =
      RunDecodePass(p->decode, p->header, p->fileContext, viewOf(p), p->stats, *p->decodeClient);
  turn.decodeNs = r.decodeNs;
  // Both ends mean that another pass right away would find nothing to do.
  turn.longWait = r.end == DecodePassEnd::SessionPending || r.end == DecodePassEnd::DeckIdle;
  return turn;
}

// The controller side gets a snapshot and a callback that updates the position and takes a new
// one, so it can ask for fresh values when it needs them.
void UpdateMovieController(qt_player* p) {
  auto view = [p] {
    const PlayerPositionState& t = p->timing;
    ControllerPlaybackView v;
    v.held = t.held;
    v.stopped = t.stopped.load();
    v.backward = t.direction != 0;
    v.looping = t.looping != 0;
    v.speedFactor = t.appliedSpeed;
    v.positionNs = t.position.load();
    v.frameCount = t.frameCount;
    v.lastUpdateNs = t.lastUpdateTime.load();
    v.frameShown = p->frames.lastFrameDisplayTime.load() != 0;
    return v;
  };
  UpdateControllerPlayback(p->decode, view(), [p, view] {
    UpdatePlayerPosition(p, false);
    return view();
  });
}

int OpenMovieWithController(qt_player* p) {
  return OpenWithController(p->decode, p->fullPath, Engine().showVideoInfo.load() != 0, p->openTime);
}

void CloseMovie(qt_player* p) {
  if (p->decode.controller) p->decode.controller->close();
  // With the platform player the clip was opened by path through the controller, so no file close
  // is requested.
  if (!p->decode.platformPlayerMode) RequestFileClose(p->fileContext);
}

// Runs inside UpdatePlayerPositionAt with the position lock held, and so writes the timing without
// locking. It returns true once per open, because controllerReady then blocks it until
// ResetMovieSide; an error reported by the controller makes the clip unplayable.
bool TakeControllerInformation(qt_player* p) {
  if (!p->decode.platformPlayerMode || p->controllerReady) return false;
  const ControllerInfo info = ReadControllerInformation(p->decode, p->name);
  if (!info.ready) {
    if (info.error != 0) ShowUnplayable(p);
    return false;
  }
  PlayerPositionState& t = p->timing;
  p->controllerReady = 1;
  t.frameCount = info.frameCount;
  t.framePeriod = static_cast<int64_t>(info.framePeriodNs);
  t.total = static_cast<int64_t>(info.totalNs);
  t.start = 0;
  t.end = t.total;
  // The clip runs from the open's time, as every other clip does: the time
  // the controller took to load it is not added to the take.
  t.lastUpdateTime.store(t.startTime);
  p->codec = info.codec;
  p->rateCode = info.rateCode;
  p->platformFramePeriod = double(info.framePeriodNs);
  p->handle->frameWidth.store(info.width);
  p->handle->frameHeight.store(info.height);
  return true;
}

// Clips that do not use the controller count as ready at once.
bool ControllerReady(const qt_player* p) {
  return !p->decode.platformPlayerMode || p->controllerReady;
}

// The result points into one of two buffers instead of owning a copy, so it must be used before
// that buffer is filled again.
std::span<const uint8_t> FirstStillSample(qt_player* p) {
  std::span<const uint8_t> s = ReadAheadLookup(p->cache, 0, true);
  if (!s.empty()) return s;
  return {p->io.still, std::min<size_t>(p->io.stillLength, p->io.stillCapacity)};
}

bool PrefetchSequenceFrames(qt_player* p) {
  const PlayerPositionState& t = p->timing;
  int32_t n = p->currentFrame.load();
  // One prefetch per current frame: while the same frame stays current there is nothing new to
  // load.
  if (n < 0 || n == p->lastPrefetched.load()) return false;
  p->lastPrefetched.store(n);
  int attempts = 0;
  for (uint32_t step = 0; step < kPrefetchAhead; ++step) {
    // The steps wrap at the range ends as a loop does: from frame 8 in a range of 0 to 9 they
    // visit 9, 0, 1 and 2.
    if (t.direction == 0)
      n = n >= t.outIndex ? t.inIndex : n + 1;
    else
      n = n <= t.inIndex ? t.outIndex : n - 1;
    if (n < 0 || n >= t.frameCount) continue;
    {
      std::lock_guard lock(p->frames.lock);
      if (p->prefetch.count(n)) continue;
    }
    // Loading is done without the frames lock, which is taken again only to store the result, so
    // slow file access does not hold up its other users.
    PixelBufferRef frame = LoadImageSequenceFrame(p, n);
    ++attempts;
    if (frame) {
      std::lock_guard lock(p->frames.lock);
      p->prefetch[n] = std::move(frame);
    }
    // Failed loads count as attempts as well, which bounds the time spent on one player before the
    // next gets its turn.
    if (attempts == 2) return true;
  }
  return attempts > 0;
}

// The thread object is static and started only if not running, so a second call changes nothing.
void StartPlayerFileThread() {
  static PlayerFileThread thread;
  PlayerFileThread::Hooks hooks;
  hooks.hasHandles = [] { return Engine().handleCount.load() > 0; };
  hooks.walkHandles = [] {
    bool work = false;
    for (PlayerHandle* h = Engine().handles.load(); h; h = h->next) {
      // Taken anew for each handle and held while its player is used; a handle whose player is
      // gone is skipped.
      std::lock_guard lock(LayerCreationLock());
      qt_player* p = h->player.load();
      if (!p) continue;
      // A playing image sequence has its frames prefetched; in any other state the player's file
      // requests are stepped.
      if (p->state.load() == kStateSequencePlaying && p->currentFrame.load() >= 0)
        work |= PrefetchSequenceFrames(p);
      else
        work |= FileThreadStep(p->fileContext);
    }
    return work;
  };
  if (!thread.running()) thread.start(std::move(hooks));
}

}  // namespace zelo::media
