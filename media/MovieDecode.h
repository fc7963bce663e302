#pragma once
// Decoding a movie on its player thread: the per-turn decode pass (at most
// two frames, Hap frames with our decoder and the other codecs through a
// decompression session of the codec library), and the player side of the
// library's player controller for the movies we do not read ourselves.
//
// Session frames arrive on the library's threads through the pixel-buffer
// callback; the requested and delivered frame numbers and the decode start
// are single words shared by the two sides.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/HapFrameBuffer.h"
#include "media/MovieHeader.h"
#include "media/PlayerFileThread.h"
#include "media/PlayerStatistics.h"
#include "platform/DecoderLibrary.h"

namespace zelo::media {

// The decode group of a player.
struct MovieDecodeState {
  std::unique_ptr<decoders::DecompressionService> service;  // for the life of the player
  std::unique_ptr<decoders::DecompressionSession> session;  // per movie
  std::unique_ptr<decoders::PlayerController> controller;   // for the life of the player
  uint32_t hapType = 0;
  std::shared_ptr<HapFrameBuffer> hapBuffers[2];  // made in state 7, decoded into in turn
  int32_t hapToggle = 0;
  uint32_t platformPlayerMode = 0;  // 1 while the controller plays the clip
  decoders::PlayerVideoRecord videoRecord;

  std::atomic<uint64_t> decodeStartNs{0};  // of the outstanding session decode; 0 none
  std::atomic<int32_t> requestedFrame{-1};
  std::atomic<int32_t> deliveredFrame{-1};
  uint64_t passDecodeStartNs = 0;
  uint64_t lastDecodeDisplayTime = 0;
};

// Limits of the pass.
inline constexpr int kMaxFramesPerPass = 2;
inline constexpr uint64_t kSessionDecodeTimeoutNs = 200'000'000;
inline constexpr uint64_t kDeckIdleNs = 500'000'000;
inline constexpr uint64_t kPassWaitNs = 45'000'000;

// Makes the session for a header that wants one (route Session), with the
// callback given; false (the header's route becomes Controller) when the
// service cannot make a valid one.
bool CreateMovieSession(MovieDecodeState& decode, MovieHeader& header, decoders::PixBufCallback callback,
                        void* inst);

// What the decode pass needs of the player that the player owns: its frame
// map, position and state.
class MovieDecodeClient {
 public:
  virtual ~MovieDecodeClient() = default;
  virtual bool frameMapEmpty() = 0;
  // Host time of the deck's last fetch from the frame map.
  virtual uint64_t lastFetchNs() = 0;
  // The frames to decode now, in order; firstWantedMissing gets the first
  // wanted frame that is missing (-1 none).
  virtual std::vector<int32_t> buildDecodeList(int32_t* firstWantedMissing) = 0;
  virtual int32_t currentFrame() = 0;
  virtual void setCurrentFrame(int32_t frame) = 0;
  virtual bool currentFrameReportedMissing() = 0;
  virtual bool randomMode() = 0;
  // The miss line of the read-ahead is left out while the deck's last
  // fetched frame lies outside the play range.
  virtual bool quietLookups() = 0;
  virtual uint64_t renderMidTime() = 0;
  virtual uint64_t renderDisplayTime() = 0;
  virtual int64_t displayStamp() = 0;  // of the position update
  virtual void putHapFrame(std::shared_ptr<HapFrameBuffer> frame, uint64_t displayTime, int32_t number) = 0;
  virtual void setFrameSize(int32_t width, int32_t height) = 0;
  // A sample that was read but does not decode (a damaged movie); true when
  // the movie is refused for it (the pass ends).
  virtual bool frameDoesNotDecode(int32_t /*frame*/, int /*error*/) { return false; }
  virtual void setState(uint32_t state) = 0;
  virtual void addCatchUp(int32_t n) = 0;
  virtual void updatePosition() = 0;
  virtual std::pair<int32_t, int32_t> computedPair() = 0;
};

enum class DecodePassEnd {
  Done,            // the list ran out or two frames were decoded
  SessionPending,  // a session decode is outstanding: wait 45 ms
  DeckIdle,        // the deck has not fetched for 500 ms: wait 45 ms
  OneFrame,        // a one-frame movie: state 10
  Refused,         // no frame of the movie decodes: it shows the unplayable image
};

struct DecodePassResult {
  DecodePassEnd end = DecodePassEnd::Done;
  int decoded = 0;
  uint64_t decodeNs = 0;  // spent decoding in this pass
};

// The decode pass of a playing movie (state 8, not in platform-player mode).
DecodePassResult RunDecodePass(MovieDecodeState& decode, const MovieHeader& header, PlayerFileContext& file,
                               const ReadAheadView& view, PlayerStatistics& stats, MovieDecodeClient& client);

// The pixel-buffer callback's decode-side step: records the delivered frame
// and ends the outstanding decode when it is the requested one. True then
// (the player is woken).
bool NoteDeliveredFrame(MovieDecodeState& decode, uint32_t frameNumber);

// The "show_video_info" lines of a parsed header: media record number
// (folder << 8 | file), clip name, the player thread's name and the clip's
// timecode start in seconds.
void LogMovieInfo(const MovieHeader& header, uint32_t mediaRecordNumber, const std::string& clipName,
                  const std::string& threadName, double tcStartSeconds);

// The player side of the player controller.

// The state-18 step: 0 when the controller was asked to open the clip, -1
// without a controller, -2 without a path (logged).
int OpenWithController(MovieDecodeState& decode, const std::string& fullPath, bool showVideoInfo,
                       uint64_t openTimeNs);

// What the controller's information step gives the player once the record is
// ready.
struct ControllerInfo {
  bool ready = false;
  int32_t error = 0;  // the record's, when not ready (logged, the clip is unplayable)
  uint64_t totalNs = 0;
  uint64_t framePeriodNs = 0;
  int32_t frameCount = 0;
  uint32_t codec = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rateCode = 0;  // 256 x frames per second
};
// The first step of every position update in platform-player mode.
ControllerInfo ReadControllerInformation(MovieDecodeState& decode, const std::string& clipName);

// What the playback step needs of the position.
struct ControllerPlaybackView {
  bool held = false;
  bool stopped = false;
  bool backward = false;
  bool looping = false;
  int32_t speedFactor = 0;  // 16.16
  int64_t positionNs = 0;
  int32_t frameCount = 0;
  int64_t lastUpdateNs = 0;
  bool frameShown = false;  // a frame display time is recorded
};
// The state-8 step in platform-player mode, after the position update.
// updatePosition runs the position update and answers the new view when the
// record has just become ready.
void UpdateControllerPlayback(MovieDecodeState& decode, const ControllerPlaybackView& view,
                              const std::function<ControllerPlaybackView()>& updatePosition);

}  // namespace zelo::media
