#pragma once
// The player of one deck: its handle, its command ring, its record and the
// operations on it. Each deck of a layer owns one PlayerHandle, each handle
// one qt_player with a thread of its own ("qt_player:<layer><deck> ") that
// drains the command ring, advances the state machine by one step and sleeps
// on its semaphore.
//
// Threads and sharing: the deck posts commands from the render thread's
// control update (one producer), the player thread drains them (one
// consumer). Fields that several threads write without a lock (state, busy,
// the handle's counters and file request, render times) are atomics. The
// frame map and the position have a recursive lock each; the position lock
// is always taken before the frame-map lock.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Noise.h"
#include "core/Value.h"
#include "media/MovieDecode.h"
#include "media/MovieHeader.h"
#include "media/PlayerFileThread.h"
#include "media/PlayerGLContext.h"
#include "media/PlayerStatistics.h"
#include "platform/PixelBuffer.h"

namespace zelo {
struct MediaRec;
class ZeloMediaReference;
}  // namespace zelo

namespace zelo::media {

class HapFrameBuffer;
struct qt_player;

// ---- Commands ----

enum PlayerCommandCode : uint32_t {
  kCmdNone = 0,
  kCmdOpen = 1,
  kCmdClose = 2,
  kCmdInFrame = 3,
  kCmdOutFrame = 4,
  kCmdSpeed = 5,
  kCmdPlayMode = 6,
  kCmdRestart = 7,
  kCmdMediaOption = 9,
  kCmdResume = 11,
  kCmdSuspend = 12,
  kCmdLayer = 13,
  kCmdActive = 14,
  kCmdTimecode = 15,
};

struct PlayerCommand {
  uint32_t code = 0;
  int32_t value = 0;           // open: the open-slot number, set by the poster
  const void* data = nullptr;  // open: the caller's MediaOpenDescriptor
  uint64_t time = 0;           // HostTimeNs when the command was made
};
static_assert(sizeof(PlayerCommand) == 24);

// The deck's options record: 0 timecode offset, 1 sync group, 2 frame-blend
// mode, 3 scale curve input.
struct MediaOptions {
  int32_t option[4] = {};
};

// What a deck hands its player with an open. The pointers are the deck's and
// the library's; the player copies what it keeps.
struct MediaOpenDescriptor {
  uint64_t stateWord = 0;  // 1 while it describes an open clip
  const MediaRec* record = nullptr;
  void* layer = nullptr;  // the deck's layer (render core), for kiosk switches and fades
  const MediaOptions* options = nullptr;
  uint64_t reserved0 = 0;
  const ZeloMediaReference* reference = nullptr;
  uint16_t selector = 0;  // folder << 8 | file
  uint16_t inFrame = 0;
  uint16_t outFrame = 0;
  uint16_t alternateLibrary = 0;
  uint8_t speed = 0;
  uint8_t playMode = 0;
  uint8_t reserved1[22] = {};
};

inline constexpr uint32_t kCommandRingSize = 128;
inline constexpr uint32_t kOpenSlotCount = 16;
inline constexpr uint32_t kNoJump = 0xFFFF;
inline constexpr uint32_t kIndexWordInitial = 0xFFFF0000;

// ---- States and error kinds ----

enum PlayerState : uint32_t {
  kStateOpening = 1,
  kStateWalkingAtoms = 2,
  kStateReadingHeader = 3,
  kStateHeaderRead = 4,
  kStatePrepare = 5,
  kStateFirstSamples = 6,
  kStateFirstSamplesRead = 7,
  kStatePlaying = 8,
  kStateStillTooLarge = 9,
  kStateOneFrame = 10,
  kStateReadingStill = 11,
  kStateStillRead = 12,
  kStateReposition = 13,
  kStateLive = 14,
  kStateErrorImage = 16,
  kStateController = 18,
  kStateNetworkVideo = 19,
  kStateAudioOnly = 22,
  kStateSequenceLoaded = 25,
  kStateSequencePlaying = 26,
  kStateClosedSequence = 27,
  kStateIdle = 28,
};

inline constexpr uint32_t kErrorUnplayable = 2;
inline constexpr uint32_t kErrorNotPlayable = 4;

// Status flag bits of a player (reported by the statistics).
inline constexpr uint32_t kStatusAudioDirection = 1u << 0;
inline constexpr uint32_t kStatusAudio = 1u << 2;
inline constexpr uint32_t kStatusError = 1u << 6;

inline constexpr int kPlayerWorkBufferCount = 5;
inline constexpr int kPlayerBufferSize = 64;  // the work buffers' width and height
inline constexpr uint32_t kNoMedia = 0xFFFF;
inline constexpr int64_t kDefaultFramePeriodNs = 33'333'333;
inline constexpr int32_t kUnknownFrameCount = 0x7FFFFFF;
inline constexpr int kMaxStillDimension = 16384;

// ---- The handle ----

struct PlayerHandle {
  std::atomic<qt_player*> player{nullptr};
  uint32_t number = 0;  // 1-based, in registration order
  int32_t width = 0, height = 0;
  uint8_t* bufferBase = nullptr;
  std::atomic<uint32_t> newFrame{0};
  std::atomic<uint32_t> frameState{0};  // 0 nothing, 1 frames expected, 2 delivered
  std::atomic<uint32_t> produced{0};
  std::atomic<uint32_t> consumed{0};
  std::atomic<uint8_t> open{0};
  double activeRect[4] = {};  // x, y, width, height
  std::atomic<uint8_t> cropEnabled{0};
  std::atomic<uint64_t> lastFrameTime{0};
  std::atomic<float> audioFadeLevel{0};
  PlayerHandle* next = nullptr;          // the global handle list
  std::atomic<uint32_t> fileRequest{0};  // 0 none, 1 open, 2 read, 3 close
  std::atomic<int32_t> frameWidth{0}, frameHeight{0};
  std::atomic<uint8_t> suppressed{0};
  std::atomic<uint8_t> awaitingFrame{0};
  std::atomic<float> scaleFactor{1.0f};
  std::atomic<uint8_t> liveFrameFlag{0};
  std::atomic<uint8_t> uvMap{0};
  // The clip's colour-space name; interned, never freed.
  std::atomic<const char*> colorSpace{nullptr};
};

// ---- Frames ----

enum FrameKind : uint32_t { kFramePixelBuffer = 0, kFrameHap = 1, kFrameData = 3, kFrameLive = 4 };

// One decoded frame in a player's frame map. The entry owns what it holds
// except a Hap buffer, which stays with its player.
struct FrameEntry {
  FrameEntry();
  ~FrameEntry();
  FrameEntry(const FrameEntry&) = delete;
  FrameEntry& operator=(const FrameEntry&) = delete;

  PixelBufferRef pixelBuffer;         // kind 0
  HapFrameBuffer* hap = nullptr;      // kind 1, not owned
  std::shared_ptr<void> data;         // kind 3 (its deleter is its release routine)
  std::shared_ptr<void> live;         // kind 4: the live-source frame record
  std::shared_ptr<void> image;        // what the deck made of the frame
  std::shared_ptr<void> liveTexture;  // kind 4 from a shared-texture source
  uint64_t displayTime = 0;
  int64_t frameTime = 0;
  int32_t number = 0;
  int32_t produced = 0;
  uint8_t newLive = 0;
  uint32_t kind = kFramePixelBuffer;
  int32_t age = 0;
  uint8_t imageNotOwned = 0;
};
// Entries alive in the process.
int64_t LiveFrameEntryCount();

using FrameMap = std::map<int32_t, std::unique_ptr<FrameEntry>>;

// A frame handed to PutPlayerFrame: a pixel buffer or one of the player's Hap buffers.
struct PlayerFrame {
  PixelBufferRef pixelBuffer;
  HapFrameBuffer* hap = nullptr;
  bool empty() const { return !pixelBuffer && !hap; }
};

// ---- The player record ----

// Position and play-mode fields (all times in ns).
struct PlayerPositionState {
  int64_t framePeriod = kDefaultFramePeriodNs;
  int32_t frameCount = 0;
  int64_t total = 0;
  uint16_t inFrame = 0, outFrame = 0;
  uint16_t requestedIn = 0, requestedOut = 0;
  uint16_t appliedIn = 0, appliedOut = 0;
  int32_t inIndex = 0, outIndex = 0;
  int64_t start = 0, end = 0, length = 0;
  std::atomic<int64_t> position{0};
  std::atomic<int64_t> lastUpdateTime{0};
  int64_t startTime = 0;
  uint32_t rawSpeed = 0;
  int32_t speedFactor = 0;
  int32_t appliedSpeed = 0;
  int32_t signedSpeed = 0;
  double speedReal = 0;
  double shownFramePeriod = 0;  // seconds per shown frame
  uint8_t slow = 0;
  uint32_t paused = 0, pausedUpdates = 0;
  uint32_t direction = 0;  // 0 forward, 1 backward
  uint32_t requestedMode = 0, requestedTens = 0, requestedUnits = 0;
  uint32_t rememberedTens = 0xFFFFFFFF;
  uint32_t effectiveTens = 0, effectiveMode = 0xFFFFFFFF, effectiveUnits = 0;
  uint32_t slave = 0;
  int32_t chaseCorrection = 0;
  uint8_t held = 0, frozen = 0;
  std::atomic<uint8_t> stopped{0};
  uint8_t looping = 0;
  uint8_t random = 0;
  int32_t frameToShow = 0;
  int32_t lastIndex = 0;
  int64_t displayStamp = 0;
  int64_t lastPublish = 0;
  int64_t positionAfterUpdate = 0;
  std::atomic<uint32_t> updateCount{0};
  uint32_t force = 0;
  uint8_t modeChanged = 0;
  uint8_t directionAtEnd = 0;
  int32_t previousRandom = 0;
  int64_t suspendPosition = 0;
  uint8_t timecodeHours = 0, timecodeMinutes = 0, timecodeSeconds = 0, timecodeFrames = 0;
  int64_t timecodeStart = 0;  // ns
  uint32_t timecodeFlags = 0;
  uint32_t active = 0;
  int32_t activationCountdown = 0;
  uint8_t kioskGuard = 0;          // the file-switch guard: no chase jump while set
  uint8_t reloadGuard = 0;         // the guard's second byte: the chase asked for a reload
  int64_t lastChaseTimecode = 0;  // the synchronisation's last chase position (ns)
  // Chase fields of the synchronisation (media/PlayerSync.h), reset at open.
  uint8_t chasing = 0;      // a jump to a chased position was made and not yet ended
  uint8_t seenRunning = 0;  // a live record was followed since the mode changed
  int32_t lastNetworkCounter = 0;
  float audioVolume = 1.0f;       // remembered while the deck is inactive
};

// Display-pair and frame-fetch fields.
struct PlayerFrames {
  std::recursive_mutex lock;  // the frame-map lock
  FrameMap map;
  std::vector<FrameMap> retired;  // left by resets for the next purge to destroy
  std::atomic<int32_t> displayCurrent{0}, displayNext{0};
  int32_t computedCurrent = -1, computedNext = -1;
  int32_t previousCurrent = -1, previousNext = -1;
  std::array<std::atomic<int32_t>, 5> wanted{};  // current, next, second, third, fallback
  std::atomic<int64_t> positionAtDisplay{0};
  std::atomic<uint8_t> urgent{0};
  std::atomic<uint8_t> frameArrived{0};
  std::atomic<int32_t> lastDelivered{-1};
  std::atomic<int64_t> lastDeliveredTime{0};
  std::atomic<int32_t> deliveredFrame{-1};
  std::atomic<uint8_t> directionChanged{0};
  std::atomic<int32_t> catchUpCountdown{0};
  std::atomic<uint8_t> currentMissing{0};
  std::atomic<uint64_t> lastFetchTime{0};
  std::atomic<uint64_t> lastFrameDisplayTime{0};
  std::atomic<int64_t> frameDisplayDuration{0};
  std::atomic<int32_t> waitedFrame{-1};  // the frame the player thread waits for
  // Purge bookkeeping (render thread).
  uint32_t purgeUpdateCount = 0;
  int32_t purgeLastDelivered = -1;
  // Fetch statistics.
  int32_t lateness = 0, maxLateness = 0;
  int64_t totalLateness = 0, fetchCount = 0;
  int32_t missingCount = 0, lastMissing = -1, skippedCount = 0, lastFetched = -1;
};

// The player's wake-up: a condition with its mutex.
struct PlayerSemaphore {
  std::mutex mutex;
  std::condition_variable condition;
  bool signalled = false;
  void signal();
  // True when signalled before the time-out.
  bool waitNs(uint64_t ns);
};

struct qt_player {
  // Identity.
  uint32_t number = 0;
  PlayerHandle* handle = nullptr;
  std::string threadBaseName;
  std::atomic<uint32_t> lastShownState{0};

  // Command ring.
  PlayerCommand commands[kCommandRingSize];
  std::atomic<uint32_t> readIndex{0};  // written by the player thread alone
  std::atomic<uint32_t> indexWord{kIndexWordInitial};
  MediaOpenDescriptor openSlots[kOpenSlotCount];
  uint32_t nextOpenSlot = 0;
  std::atomic<int32_t> layerIndex{-1};  // command 13; -1 until the deck names its layer

  // State.
  std::atomic<uint32_t> state{kStateIdle};
  std::atomic<uint32_t> errorKind{0};
  // The first frame of the open clip that did not decode was logged (once a clip).
  bool damagedFrameLogged = false;
  int32_t undecodedFrames = 0;  // frames of the open clip that did not decode
  std::atomic<uint32_t> stateBeforeError{0};
  const char* errorImage = "";
  std::atomic<uint32_t> statusFlags{0};

  // Clip.
  uint32_t mediaNumber = kNoMedia;
  void* layer = nullptr;
  const MediaOptions* options = nullptr;
  uint32_t mediaRecNumber = 0;
  uint32_t refMediaNumber = 0;
  int64_t tcStart = 0;
  uint32_t tcFlags = 0;
  uint8_t audio = 0;
  uint8_t noRateAdjust = 0;
  const void* data = nullptr;
  int32_t type = 0;
  int32_t channel = 0;  // the record's aux
  char name[64] = {};
  std::string fullPath;
  std::string audioPath;
  uint64_t fourCC = 0;
  uint64_t openTime = 0;
  uint64_t openHostTime = 0;
  uint32_t openCount = 0;
  float pixelAspect = 1.0f;

  // Media description.
  uint8_t sampleDescription[256] = {};
  uint32_t codec = 0;
  char codecName[32] = {};
  int32_t frameSize[2] = {};
  int32_t generatedSize[4] = {};
  std::atomic<int32_t> decodedFrames{0};
  std::atomic<int32_t> currentFrame{-1};
  std::atomic<int32_t> lastPrefetched{-1};
  double platformFramePeriod = 0;
  int32_t rate = 0;       // the clip's sample duration in timescale units
  int32_t timescale = 0;  // units per second
  int32_t rateCode = 0;   // 256 x frames per second

  // Timing and frames.
  std::recursive_mutex positionLock;
  PlayerPositionState timing;
  PlayerFrames frames;
  NoiseCursor noise;

  // Reading.
  // The request block (busy: a file operation is in flight; still: the
  // still buffer a still file or a movie header is read into), the
  // read-ahead cache and the read statistics.
  std::unique_ptr<uint8_t[]> stillStorage;
  PlayerFileIO io;
  ReadAheadCache cache;
  PlayerReadStats readStats;
  PlayerFileContext fileContext;
  std::unique_ptr<PlayerFileClient> fileClient;

  // Decoding: the parsed header, the decompression service, session and
  // player controller, the Hap buffers; the statistics.
  MovieHeader header;
  MovieDecodeState decode;
  std::unique_ptr<MovieDecodeClient> decodeClient;
  PlayerStatistics stats;
  uint8_t controllerReady = 0;  // the controller's information was taken
  PlayerGLContext gl;           // made on the thread's first Hap clip

  // Image sequence: guarded by the frame-map lock (the file thread prefetches).
  Value sequenceInfo;
  std::vector<std::string> sequenceFiles;
  std::atomic<uint8_t> hasSequenceData{0};  // read by the close command
  std::map<int32_t, PixelBufferRef> prefetch;

  // Audio playback object of the live audio layer.
  std::shared_ptr<void> audioPlayback;

  // Live sources: the input (0-7) or shared-texture slot, -1 none.
  int32_t liveInput = -1;
  int32_t syphonSlot = -1;
  uint8_t noSource = 0;
  int32_t liveFormatCounter = 0;

  // Work buffers (never drawn into in this configuration).
  std::vector<uint8_t> workBuffers;

  PlayerSemaphore semaphore;
};

// ---- Player set-up and thread ----

// Makes the handle's qt_player and starts its thread; on any failure the
// handle's player stays null and "qt_player setup %d failed!\n" is logged.
void CreatePlayer(PlayerHandle* handle, int width, int height);
// The record alone, without its thread: CreatePlayer's first half.
qt_player* MakePlayerRecord(PlayerHandle* handle, int width, int height);
void StartPlayerThread(qt_player* player);
// "qt_player:%d%s " of a player number.
std::string PlayerThreadBaseName(uint32_t number);
// The thread's name for its state: base name, "[state] (idle)", the media
// number, the codec and the clip name.
std::string PlayerThreadName(const qt_player* player);
// One loop turn without the wait; returns the wait in ns.
uint64_t RunPlayerTurn(qt_player* player);
// The unplayable procedure: error kind 2, "/broken.jpg", state 16.
void ShowUnplayable(qt_player* player);
// Starts the clip's audio (its audio file, else the clip itself) when it has audio.
void StartAudioPlayback(qt_player* player);
// Signals the player's semaphore.
void WakePlayer(PlayerHandle* handle);

// ---- Commands (the deck's thread) ----

// -1 when the handle has no player; 0 otherwise (also when the command was
// dropped or carried out at once).
int PostPlayerCommand(PlayerHandle* handle, const PlayerCommand& command);
// The player thread's drain at the top of each loop turn.
void DrainPlayerCommands(qt_player* player);
// The frame of a timecode in/out value (hours 0xFE or 0xFF).
int32_t TimecodeInOutFrame(const qt_player* player, uint32_t value);

// Queries of the deck and the renderer (no lock).
int32_t GetPlayerFrameCount(const PlayerHandle* handle);
int64_t GetPlayerFrameOffset(const PlayerHandle* handle);
double GetPlayerFramePeriod(const PlayerHandle* handle);

// ---- Position and play modes (the player thread, under the position lock) ----

int32_t SpeedMap(qt_player* player, uint32_t speedByte);
int32_t SpeedMapValue(uint32_t speedByte);
int32_t UpdatePlayerPosition(qt_player* player, bool first);
// The same at a given display time (the engine's render times otherwise).
int32_t UpdatePlayerPositionAt(qt_player* player, bool first, int64_t now);
int64_t JumpTarget(qt_player* player, bool refresh);
void KioskStep(qt_player* player);
void PickRandomFrames(qt_player* player);
// In, out, speed and mode of an open descriptor.
void ApplyOpenPlayValues(qt_player* player, const MediaOpenDescriptor& d);

// ---- Frame map ----

void PutPlayerFrame(PlayerHandle* handle, PlayerFrame frame, uint64_t displayTime, int64_t frameTime,
                    int32_t number);
void PlayerPixelBufferCallback(PixelBufferRef frame, void* handle, uint64_t displayTime, int64_t frameTime,
                               int32_t number);
void ComputeDisplayPair(PlayerHandle* handle, uint64_t displayTime);
// The open procedure of command 1 (player thread).
void OpenPlayerClip(qt_player* player, const MediaOpenDescriptor& descriptor, uint64_t time);

struct PlayerFramesOut {
  double weight = 1.0;
  int64_t position = 0;
  FrameEntry* next = nullptr;     // the entry shown alone, or the pair's next
  FrameEntry* current = nullptr;  // filled only when both are shown
};
void GetPlayerFrames(PlayerFramesOut& out, PlayerHandle* handle, uint64_t displayTime);

struct CollectedFrames {
  uint64_t time = 0;
  bool isNew = false;
  bool platform = false;
  std::vector<FrameEntry*> list;
};
bool CollectPlayerFrames(PlayerHandle* handle, CollectedFrames& out);
// A live-source frame record: sequence -1 means no frame.
struct LiveFrameRecord {
  std::shared_ptr<void> frame;
  int32_t sequence = -1;
  int64_t time = 0;
  uint8_t flag = 0;
  int32_t width = 0, height = 0;
};
void PutLiveFrame(PlayerHandle* handle, const LiveFrameRecord& record, CollectedFrames& out, int type);
std::vector<int32_t> BuildDecodeList(qt_player* player, int32_t* out4 = nullptr);
int32_t NearestCachedFrame(qt_player* player);
void ResetFrameMap(qt_player* player);
void PurgeFrameMap(PlayerHandle* handle);
// Once per rendered frame, for every registered handle.
void PurgePlayerFrames();

// ---- Stills, generated images, image sequences ----

// The frame of the n-th file of the player's sequence; null when missing or
// malformed (logged).
PixelBufferRef LoadImageSequenceFrame(const qt_player* player, int32_t n);
PixelBufferRef LoadSequenceFrameFile(const std::string& path);

}  // namespace zelo::media
