/*
 * Feeds compressed movie samples to a decoder one pass at a time, and drives the platform player
 * for clips that take the controller route. A session decode may finish on another thread, so both
 * sides meet in three atomics: the requested frame, the delivered frame and the start time, where
 * a nonzero start blocks further decodes. The session has to be made before a pass can use it. On
 * the controller route the clip is opened first, its information is polled until ready, and
 * playback is then updated on each turn through the shared video record.
 */
#include "media/MovieDecode.h"

#include <cmath>

#include "core/HostTime.h"
#include "core/LogPrintf.h"

namespace zelo::media {

// Clears the shared words along with the old session, so a decode left outstanding by the previous
// movie cannot hold up the first pass of the next. Without a service it returns false and leaves
// the route as it was.
bool CreateMovieSession(MovieDecodeState& decode, MovieHeader& header, decoders::PixBufCallback callback,
                        void* inst) {
  decode.session.reset();  // a session serves one movie
  decode.requestedFrame = -1;
  decode.deliveredFrame = -1;
  decode.decodeStartNs = 0;
  if (!decode.service) return false;
  // The decoder may need a wider picture than the movie shows: a ProRes movie 1919 wide has a
  // decodeWidth of 1920, and the session gets both numbers.
  const int32_t width = header.decodeWidth > 0 ? header.decodeWidth : header.width;
  std::unique_ptr<decoders::DecompressionSession> session(
      decode.service->decompressionSessionForFormat(header.codec, width, header.height, header.width));
  if (!session || !session->valid()) {
    header.route = MovieRoute::Controller;
    return false;
  }
  session->setPixBufCallback(callback, inst);
  decode.session = std::move(session);
  return true;
}

// Leaves decodeStartNs alone; RunDecodePass clears it once it sees the delivered number equal the
// requested one. A late frame of an earlier request is recorded too, but returns false.
bool NoteDeliveredFrame(MovieDecodeState& decode, uint32_t frameNumber) {
  decode.deliveredFrame.store(int32_t(frameNumber), std::memory_order_release);
  return int32_t(frameNumber) == decode.requestedFrame.load(std::memory_order_acquire);
}

namespace {

bool sessionDecodeOutstanding(MovieDecodeState& decode) {
  return decode.decodeStartNs.load(std::memory_order_acquire) != 0;
}

}  // namespace

// Each turn of the loop takes one frame from the list, reads its sample, decodes it and then asks
// the client for a new list, since the position moves on while decoding. The OneFrame and Refused
// ends return at once, without the drop count and the read-ahead at the bottom.
DecodePassResult RunDecodePass(MovieDecodeState& decode, const MovieHeader& header, PlayerFileContext& file,
                               const ReadAheadView& view, PlayerStatistics& stats,
                               MovieDecodeClient& client) {
  DecodePassResult result;
  uint64_t now = HostTimeNs();
  decode.passDecodeStartNs = 0;
  if (sessionDecodeOutstanding(decode)) {
    const uint64_t start = decode.decodeStartNs.load(std::memory_order_acquire);
    // Two things release an outstanding decode: its frame has arrived, or 200 ms have passed, so a
    // frame the library never delivers cannot stall the movie. Taking the smaller of now and start
    // makes the age 0, not a huge unsigned number, if start is the later one.
    if (decode.deliveredFrame.load() == decode.requestedFrame.load() ||
        now - std::min(now, start) > kSessionDecodeTimeoutNs) {
      decode.decodeStartNs.store(0, std::memory_order_release);
    } else {
      result.end = DecodePassEnd::SessionPending;
      return result;
    }
  }
  // A deck that does not fetch (hidden, idle) costs nothing.
  if (!client.frameMapEmpty() && now - std::min(now, client.lastFetchNs()) > kDeckIdleNs) {
    result.end = DecodePassEnd::DeckIdle;
    return result;
  }

  int32_t firstMissing = -1;
  std::vector<int32_t> list = client.buildDecodeList(&firstMissing);
  const int32_t before = client.currentFrame();
  const bool random = client.randomMode();
  while (!list.empty()) {
    const int32_t frame = list.front();
    list.erase(list.begin());
    std::span<const uint8_t> sample;
    if (random) {
      sample = ReadSampleSync(file, view, frame, HostTimeNs());
    } else {
      sample = ReadAheadLookup(*file.cache, frame, client.quietLookups());
      // A read-ahead miss costs a blocking read on this thread, but the frame still gets its
      // chance in this pass.
      if (sample.empty()) sample = ReadSampleSync(file, view, frame, HostTimeNs());
    }
    if (!sample.empty()) {
      decode.lastDecodeDisplayTime = client.renderMidTime();
      stats.record.bytesRead += sample.size();
      const uint64_t t0 = HostTimeNs();
      if (decode.session) {
        decode.session->setFrameTime(client.displayStamp());
        decode.session->setFramePlayheadTime(0);
        decode.session->setFrameNumber(uint32_t(frame));
        // These three stores come before decompressImage because the callback can run during that
        // call. Resetting the delivered frame to -1 keeps an earlier delivery of the same number,
        // as in a loop, from passing for this one.
        decode.requestedFrame.store(frame, std::memory_order_release);
        decode.deliveredFrame.store(-1, std::memory_order_release);
        decode.decodeStartNs.store(t0, std::memory_order_release);
        if (decode.passDecodeStartNs == 0) decode.passDecodeStartNs = t0;
        decode.session->decompressImage(sample.data(), uint32_t(sample.size()));
        // When the callback has already delivered the frame, the decode is over and the loop may
        // go on to a second frame; otherwise the check further down ends the pass.
        if (decode.deliveredFrame.load(std::memory_order_acquire) == frame)
          decode.decodeStartNs.store(0, std::memory_order_release);
      } else if (decode.hapType != 0) {
        // Switching before decoding leaves the buffer handed over last untouched while the other
        // one is filled.
        decode.hapToggle = decode.hapToggle == 0 ? 1 : 0;
        const std::shared_ptr<HapFrameBuffer>& buffer = decode.hapBuffers[decode.hapToggle];
        // A frame that does not decode is dropped; the next pass tries the next one.
        if (buffer) {
          const int r = DecodeHapFrameIntoBuffer(sample.data(), sample.size(), buffer.get());
          if (r == kHapResultNoError) {
            buffer->setFrame(uint32_t(frame));
            client.setFrameSize(header.width, header.height);
            client.putHapFrame(buffer, client.renderDisplayTime(), frame);
          } else if (client.frameDoesNotDecode(frame, r)) {
            result.end = DecodePassEnd::Refused;
            return result;
          }
        }
      }
      const uint64_t dt = HostTimeNs() - t0;
      result.decodeNs += dt;
      // Counts samples handled, so a Hap frame that failed without the movie being refused also
      // uses up one of the two places in the pass.
      stats.record.framesDecoded += 1;
      stats.record.decodeTimeNs += dt;
      stats.record.decodeTimeUs += uint32_t(dt / 1000);
      ++result.decoded;
      if (header.frameCount < 2) {
        // The one frame stays on show.
        client.setState(kPlayerStateOneFrame);
        result.end = DecodePassEnd::OneFrame;
        return result;
      }
      if (result.decoded == 1 || !client.currentFrameReportedMissing()) client.setCurrentFrame(frame);
    } else if (firstMissing != -1) {
      // Counts as missing only when the client named a wanted frame that it lacks.
      stats.counters.missingSample.store(1, std::memory_order_relaxed);
    }
    if (sessionDecodeOutstanding(decode)) {
      // The library still works on it: never queue more.
      client.addCatchUp(2);
      result.end = DecodePassEnd::SessionPending;
      break;
    }
    if (result.decoded >= kMaxFramesPerPass || list.empty()) break;
    client.updatePosition();
    std::vector<int32_t> next = client.buildDecodeList(&firstMissing);
    // The frame just handled can still head the new list; removing it avoids taking it twice in a
    // row.
    if (!next.empty() && next.front() == frame) next.erase(next.begin());
    list = std::move(next);
  }

  const int32_t current = client.currentFrame();
  // Frames the position passed without a decode: from 10 to 14 with 2 decoded gives 14 - (10 + 2)
  // = 2. Backward play and a jump back to the start come out negative and are not counted.
  const int32_t dropped = current - (before + result.decoded);
  if (dropped > 0 && before >= 0 && current >= 0 && !random)
    stats.counters.framesDropped.fetch_add(uint32_t(dropped), std::memory_order_relaxed);
  if (!random) {
    const auto pair = client.computedPair();
    // Decoding may have taken many milliseconds, so the read-ahead gets a fresh time and not that
    // of the pass start.
    now = HostTimeNs();
    ScheduleReadAhead(file, view, 0, pair, {-1, -1}, now);
  }
  return result;
}

void LogMovieInfo(const MovieHeader& h, uint32_t mediaRecordNumber, const std::string& clipName,
                  const std::string& threadName, double tcStartSeconds) {
  const char codec[5] = {char(h.codec >> 24), char(h.codec >> 16), char(h.codec >> 8), char(h.codec), 0};
  LogPrintf("\n");
  // Only the folder part of the record number is printed: 0x0305 gives 003.
  LogPrintf("## movie info for: %03d:%s\n", int((mediaRecordNumber >> 8) & 0xFF), clipName.c_str());
  LogPrintf("   %s\n", threadName.c_str());
  LogPrintf("   codec '%.4s' '%s'\n", codec, h.codecName.c_str());
  LogPrintf("   depth %i\n", int(h.depth));
  LogPrintf("   size %d x %d\n", h.width, h.height);
  LogPrintf("   %d samples\n", h.frameCount);
  LogPrintf("   %0.2f seconds at %0.2f fps\n", h.movieSeconds, h.framesPerSecond());
  LogPrintf("   %0.2f MB, %0.1f Mbit/s\n", double(h.fileSize) * 1e-6, double(h.bytesPerSecond) * 8e-6);
  LogPrintf("   rate %d, timescale %d\n", h.rate, h.timescale);
  LogPrintf("   TC start %0.2f\n", tcStartSeconds);
  if (h.route == MovieRoute::Controller) LogPrintf(" *will open using AVPlayer...\n");
  if (h.cropped)
    LogPrintf(" *track duration (%0.2fs) cropped to movie duration (%0.2fs)\n", h.trackSeconds,
              h.movieSeconds);
  LogPrintf("\n");
}

int OpenWithController(MovieDecodeState& decode, const std::string& fullPath, bool showVideoInfo,
                       uint64_t openTimeNs) {
  if (!decode.controller) return -1;
  if (fullPath.empty()) {
    LogPrintf("ERROR: path nil.  Should not happen after Remote sync + auto-rescan (avoid crash)\n");
    return -2;
  }
  // The record is prepared before the controller is asked to open, so a flag left by the previous
  // clip is not taken for this one.
  decode.videoRecord.opened.store(0);
  decode.videoRecord.showInfo.store(showVideoInfo ? 1 : 0);
  decode.controller->openPlayerWithPath(fullPath.c_str(), openTimeNs);
  decode.platformPlayerMode = 1;
  return 0;
}

// Polled until ready. A result with neither ready nor error set means that the clip is still
// opening, or that its frame period is not known yet.
ControllerInfo ReadControllerInformation(MovieDecodeState& decode, const std::string& clipName) {
  ControllerInfo info;
  decoders::PlayerVideoRecord& r = decode.videoRecord;
  if (decode.controller && decode.controller->updateInOutPoints() && r.ready.load()) {
    const uint64_t period = r.frameDurationNs.load();
    if (period == 0) return info;
    info.ready = true;
    info.totalNs = r.durationNs.load();
    info.framePeriodNs = period;
    // The period divides here and in the rate code, hence the zero test above. A clip of 10 s with
    // 40 ms frames gives 250 frames and 256e9 / 40e6 = 6400, which is 25 x 256.
    info.frameCount = int32_t(std::min<uint64_t>(info.totalNs / period, INT32_MAX));
    info.codec = r.codec.load();
    info.width = int32_t(r.width.load());
    info.height = int32_t(r.height.load());
    info.rateCode = int32_t(256'000'000'000ull / period);
    return info;
  }
  info.error = r.error.load();
  if (info.error != 0) {
    const char* what = info.error == decoders::kControllerErrorNoVideoTrack ? "no video track found"
                       : info.error == decoders::kControllerErrorLoadFailed ? "failed to load file"
                                                                            : "unspecified error";
    LogPrintf("### AVPlayer error: %s\n   for file:'%s'\n", what, clipName.c_str());
  }
  return info;
}

void UpdateControllerPlayback(MovieDecodeState& decode, const ControllerPlaybackView& view,
                              const std::function<ControllerPlaybackView()>& updatePosition) {
  decoders::PlayerVideoRecord& r = decode.videoRecord;
  // 65536 is normal speed: 32768 gives 0.5, or -0.5 backward, and a held or stopped clip gives 0.
  auto rateOf = [](const ControllerPlaybackView& v) {
    if (v.held || v.stopped) return 0.0f;
    const float rate = float(v.speedFactor) / 65536.0f;
    return v.backward ? -rate : rate;
  };
  r.rate.store(rateOf(view));
  // Aims the seek one and a half frames ahead in the direction of play: with 40 ms frames,
  // position 1.000 s asks for 1.060 s forward and 0.940 s backward.
  const double lead = view.held || view.stopped ? 0.0 : (view.backward ? -1.5 : 1.5);
  // Taken before runPlayback, which can make the record ready; the comparison below relies on the
  // old value.
  const bool wasReady = r.ready.load() != 0;
  if (wasReady) {
    const int64_t seek = view.positionNs + int64_t(lead * double(r.frameDurationNs.load()));
    r.seekNs.store(seek);
    r.seekSeconds.store(double(seek) * 1e-9);
  }
  r.firstFrameRequest.store(wasReady && !view.frameShown ? 1 : 0);
  r.startTime.store(view.lastUpdateNs);
  r.inFrame.store(0);
  r.outFrame.store(view.frameCount - 1);
  r.looping.store(view.looping ? 1 : 0);
  if (!decode.controller) return;
  decode.controller->runPlayback();
  if (!wasReady && r.ready.load() && updatePosition) {
    // The view passed in dates from before the clip was ready, so the position is worked out
    // again, without the lead, before the first seek.
    const ControllerPlaybackView now = updatePosition();
    r.rate.store(rateOf(now));
    r.seekNs.store(now.positionNs);
    r.seekSeconds.store(double(now.positionNs) * 1e-9);
    decode.controller->seekToInFrame();
    decode.controller->runPlayback();
  }
}

}  // namespace zelo::media
