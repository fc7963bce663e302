#pragma once
// Every byte a player reads from a movie or still file goes through one
// request block per player. The player thread fills the block and raises its
// handle's file request; the process-wide file thread "qt_player_file_thread"
// performs the request with open/pread/close and runs the player's
// completion, which walks the top-level atoms, reads the header or the still
// and keeps the read statistics. Movie samples are read ahead in runs into
// three buffers per player (ReadAheadCache); a sample that is not there is
// read at once on the player thread into the single-frame buffer.
//
// Requests of one player are serialised by its busy flag: the requester sets
// it before raising a request, the completion clears it. Every read is
// bounded by the buffer it goes to.
#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zelo::media {

struct MovieHeader;
struct DecodeStatistics;

// The handle's file request word.
enum FileRequestKind : uint32_t {
  kFileRequestNone = 0,
  kFileRequestOpen = 1,
  kFileRequestRead = 2,
  kFileRequestClose = 3,
};

// Player states the file side reads or sets (the player's state machine owns
// the full list).
enum PlayerFileState : uint32_t {
  kPlayerStateForkOpened = 1,
  kPlayerStateAtomWalk = 2,
  kPlayerStateHeaderRead = 3,
  kPlayerStateParseHeader = 4,
  kPlayerStatePrepare = 5,
  kPlayerStateFirstSamples = 6,
  kPlayerStateSetUpDecoding = 7,
  kPlayerStatePlaying = 8,
  kPlayerStateStillTooLarge = 9,
  kPlayerStateOneFrame = 10,
  kPlayerStateStillRead = 11,
  kPlayerStateStillData = 12,
  kPlayerStateClosed = 27,
  kPlayerStateIdle = 28,
};

// Result codes of the fork calls: 0, a negative errno, or end of file.
inline constexpr int16_t kFileResultNoError = 0;
inline constexpr int16_t kFileResultEndOfFile = -39;  // a read past the end of the file
inline constexpr int16_t kFileResultNotOpen = -51;    // a read or close without an open fork
inline constexpr int16_t kFileResultBadParam = -50;   // no buffer, or a read larger than it

// The request block, and the fields of the open beside it.
struct PlayerFileIO {
  // The request.
  int16_t result = 0;
  int fd = -1;       // the open fork; -1 none
  std::string path;  // the clip's file
  uint8_t* buffer = nullptr;
  uint64_t bufferCapacity = 0;  // bytes the request may write into buffer
  uint32_t requestCount = 0;
  uint32_t actualCount = 0;
  uint64_t positionOffset = 0;  // from the start of the fork

  std::atomic<uint32_t> busy{0};  // a request is in flight
  uint64_t readStartNs = 0;
  uint64_t atomOffset = 0;  // the next top-level atom to look at
  uint32_t headerSize = 0;  // of the 'moov' atom
  uint64_t fileSize = 0;

  // The still buffer: the header, or a whole still, is read into it.
  uint8_t* still = nullptr;
  uint32_t stillCapacity = 0;
  uint32_t stillLength = 0;

  // Why the last open failed, in words, for the unplayable line (cleared at
  // each open request).
  std::string failure;

  bool forkOpen() const { return fd >= 0; }
};

// Read statistics, published into the decode statistics every ten reads.
struct PlayerReadStats {
  uint64_t readTimeTotalNs = 0;
  int32_t framesReadTotal = 0;
  int32_t readCount = 0;
  uint64_t lastCompletionNs = 0;  // the open's host time at first
  int32_t readRateMbps = 0;
};

// One read-ahead buffer.
struct ReadAheadEntry {
  // Set by the completion once the run's bytes are in (on the file thread),
  // read by the player thread's look-ups.
  std::atomic<int16_t> valid{0};
  uint16_t index = 0;
  int32_t first = -1;
  int32_t last = -1;
  int32_t epoch = 0;  // loop pass of the run
  uint8_t* data = nullptr;
  uint64_t capacity = 0;
  // (offset in data, length) of each frame of the run, then (run length, 0).
  std::vector<std::pair<int32_t, int32_t>> samples;
};

inline constexpr int kReadAheadEntries = 3;
inline constexpr uint64_t kReadAheadBlockUnit = 12ull << 20;  // the block grows in 12 MiB steps
inline constexpr uint32_t kSingleFrameUnit = 64u << 10;       // single-frame buffer in 64 KiB steps
inline constexpr int kReadAheadMaxRun = 17;                   // samples per read
inline constexpr uint32_t kReadAheadMissReset = 3;            // misses in a row before starting afresh

struct ReadAheadCache {
  ReadAheadCache();
  ~ReadAheadCache();
  ReadAheadCache(const ReadAheadCache&) = delete;
  ReadAheadCache& operator=(const ReadAheadCache&) = delete;

  ReadAheadEntry entries[kReadAheadEntries];
  std::mutex lock;  // try-locked by the readers that issue requests
  int32_t current = 0;
  std::string name;  // the player thread's name, for log lines

  uint8_t* block = nullptr;
  uint64_t blockSize = 0;
  uint8_t* singleFrame = nullptr;
  uint32_t singleFrameCapacity = 0;
  int32_t singleFrameNumber = -1;
  uint32_t singleFrameLength = 0;
  uint32_t missCount = 0;
  int32_t lastHitEpoch = 0;
};

// The initial state: every entry invalid, no data, counters 0.
void InitReadAheadCache(ReadAheadCache& cache);
// At prepare: the block for bytesPerSecond (in 12 MiB steps, split in
// three) and the single-frame buffer for bytesPerTwoFrames.
void SizeReadAheadBuffers(ReadAheadCache& cache, uint32_t bytesPerSecond, uint32_t bytesPerTwoFrames);
void ResizeSingleFrameBuffer(ReadAheadCache& cache, uint32_t size);

// What the file side needs of its player that the player owns.
class PlayerFileClient {
 public:
  virtual ~PlayerFileClient() = default;
  virtual uint32_t playerState() const = 0;
  virtual void setPlayerState(uint32_t state) = 0;
  virtual int playerNumber() const = 0;
  virtual bool clipIsStill() const = 0;            // media type 2
  virtual uint32_t mediaRecordNumber() const = 0;  // folder << 8 | file
  virtual uint32_t mediaNumber() const = 0;
  virtual std::string clipName() const = 0;
  // State 6: a decompression session or a Hap type is set up.
  virtual bool decodesItself() const = 0;
  virtual void showUnplayable() = 0;
  virtual void wake() = 0;
};

// The player's file side, as the file thread and the readers see it.
struct PlayerFileContext {
  PlayerFileIO* io = nullptr;
  ReadAheadCache* cache = nullptr;
  PlayerReadStats* readStats = nullptr;
  DecodeStatistics* decodeStats = nullptr;
  std::atomic<uint32_t>* fileRequest = nullptr;  // the handle's
  PlayerFileClient* client = nullptr;
};

// The fork calls, synchronous. Each sets io.result (and actualCount).
void OpenFork(PlayerFileIO& io);
void ReadFork(PlayerFileIO& io);
void CloseFork(PlayerFileIO& io);

// One handle's turn of the file thread (the engine does the image-sequence
// prefetch before it): takes the request word and performs it. True when it
// did work.
bool FileThreadStep(PlayerFileContext& ctx);
// After every request, also for reads done on the player thread.
void PlayerFileCompletion(PlayerFileContext& ctx);

// Raises the open of io.path (the player has set path and cleared its
// state to 1): waits in 1 ms steps while busy is set.
void RequestFileOpen(PlayerFileContext& ctx, uint64_t openHostTimeNs);
// Raises the close (command 2 of the ring).
void RequestFileClose(PlayerFileContext& ctx);

// What the read-ahead needs of the position and the header.
struct ReadAheadView {
  const MovieHeader* header = nullptr;  // sample offsets and sizes
  int32_t frameCount = 0;
  int32_t inIndex = 0;
  int32_t outIndex = 0;
  bool backward = false;
  bool looping = false;
  int32_t readBatch = 0;  // frames per read when the caller passes 0
};

struct ReadAheadResult {
  int result = 0;  // 1 a read was issued, 255 not one sample fits a buffer, 0 nothing
  int32_t first = -1;
  int32_t count = 0;
};
inline constexpr int kReadAheadIssued = 1;
inline constexpr int kReadAheadTooLarge = 255;

// On the player thread: reads the next run into a free buffer. The pairs are
// frame numbers (-1 none).
ReadAheadResult ScheduleReadAhead(PlayerFileContext& ctx, const ReadAheadView& view, int batch,
                                  std::pair<int32_t, int32_t> a, std::pair<int32_t, int32_t> b,
                                  uint64_t nowNs);
// A run of one frame into the current entry (the first frame at prepare).
// 0 when issued, -1 otherwise.
int ScheduleSampleRead(PlayerFileContext& ctx, const ReadAheadView& view, int32_t frame, uint64_t nowNs);
// Reads one frame at once into the single-frame buffer, on the calling
// thread. Null span when it cannot (busy, locked, out of range, failed).
std::span<const uint8_t> ReadSampleSync(PlayerFileContext& ctx, const ReadAheadView& view, int32_t frame,
                                        uint64_t nowNs);
// The bytes of frame in the buffers or the single-frame buffer; an empty
// span when none (a miss, logged unless quiet).
std::span<const uint8_t> ReadAheadLookup(ReadAheadCache& cache, int32_t frame, bool quiet);

// At every open: nothing the buffers hold belongs to the new clip.
void ResetReadAheadBookkeeping(ReadAheadCache& cache);

// The reading steps of the prepare (after the header parse or a
// reposition), with the player in state 6: sizes the buffers from the header
// and reads from firstFrame. decodesItself: a session or a Hap type; then in
// random mode the frame is read at once, else a run of half the read batch
// is read ahead and waited for. Otherwise the one sample is read into the
// current buffer (the completion makes it a still). False (logged) when no
// read could be made; the player then shows the clip as unplayable.
bool PrepareMovieReads(PlayerFileContext& ctx, const ReadAheadView& view, const MovieHeader& header,
                       int32_t firstFrame, bool decodesItself, bool randomMode, uint64_t nowNs);

// The file thread. The engine gives it a walk over its handles (each step
// under the layer-creation lock) that answers whether any did work.
class PlayerFileThread {
 public:
  struct Hooks {
    std::function<bool()> hasHandles;   // a handle is registered
    std::function<bool()> walkHandles;  // one walk; true when a step did work
  };
  static constexpr uint64_t kIdleWaitMs = 10;
  static constexpr uint64_t kNoHandleWaitMs = 1000;
  static constexpr size_t kStackBytes = 512u << 10;

  PlayerFileThread() = default;
  ~PlayerFileThread();
  PlayerFileThread(const PlayerFileThread&) = delete;
  PlayerFileThread& operator=(const PlayerFileThread&) = delete;

  bool start(Hooks hooks);
  // Ends the thread after its current walk (for shutdown and tests).
  void stop();
  // Ends the wait of an idle thread early.
  void signal();
  bool running() const { return started_; }

 private:
  static void* entry(void* self);
  void run();
  Hooks hooks_;
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace zelo::media
