#pragma once
// What the player engine and the decompression library (libZeloDecoders.so)
// share: the host table the library makes its images with, the callbacks, the
// video record of the player controller, the session, service and controller
// interfaces and the three C entry points.
//
// The library links no layer of ours, so this header uses plain types only.
// Objects made by the library are deleted through their virtual destructors.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelo::decoders {

// An image the host made for the library to write into.
struct DecoderImage {
  void* owner = nullptr;  // the host's; handed back through the callback or released
  uint8_t* base = nullptr;
  uint32_t bytesPerRow = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct DecoderHost {
  void* context = nullptr;
  // A BGRA image of width x height, writable until handed on; false when none.
  bool (*acquireImage)(void* context, uint32_t width, uint32_t height, DecoderImage* image) = nullptr;
  // An image the library does not hand on.
  void (*releaseImage)(void* context, void* owner) = nullptr;
  // One log line (no trailing newline needed).
  void (*log)(void* context, const char* line) = nullptr;
};

// The frame callback: takes over image (the host's owner pointer).
using PixBufCallback = void (*)(void* image, void* inst, int64_t displayTime, int64_t frameTime,
                                uint32_t frameNumber);
// The controller's player callback.
using PlayerCallback = int (*)(void* inst, int code);

// The record a player shares with its controller; both sides read and write
// it without a lock, so every field is a lock-free atomic of its plain size.
struct PlayerVideoRecord {
  std::atomic<float> rate{0};      // speed factor; 0 held or stopped; negative backward
  std::atomic<uint8_t> opened{0};  // cleared when the clip is opened
  uint8_t pad5[11] = {};
  std::atomic<double> seekSeconds{0};
  std::atomic<int64_t> seekNs{0};
  std::atomic<int32_t> inFrame{0};
  std::atomic<int32_t> outFrame{0};
  std::atomic<uint8_t> ready{0};  // by the controller: the information below is valid
  std::atomic<uint8_t> showInfo{0};
  std::atomic<uint8_t> looping{0};
  uint8_t pad43 = 0;
  std::atomic<int32_t> error{0};  // 0 none, 1 no video track, 2 failed to load
  std::atomic<double> width{0};
  std::atomic<double> height{0};
  std::atomic<uint64_t> durationNs{0};
  std::atomic<uint64_t> frameDurationNs{0};
  std::atomic<uint32_t> codec{0};
  uint8_t pad84[12] = {};
  std::atomic<int64_t> startTime{0};  // the player's last update time
  uint8_t pad104[16] = {};
  std::atomic<uint8_t> firstFrameRequest{0};
  uint8_t pad121[15] = {};
};
static_assert(sizeof(PlayerVideoRecord) == 136);
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

inline constexpr int32_t kControllerErrorNoVideoTrack = 1;
inline constexpr int32_t kControllerErrorLoadFailed = 2;

// Every object the library makes; releaseDecoderObject deletes one given as
// a plain pointer.
class DecoderObject {
 public:
  virtual ~DecoderObject() = default;
};

class DecompressionSession : public DecoderObject {
 public:
  virtual void setPixBufCallback(PixBufCallback callback, void* inst) = 0;
  virtual bool valid() const = 0;
  virtual void setFrameTime(int64_t displayStampNs) = 0;
  virtual void setFramePlayheadTime(int64_t ns) = 0;
  virtual void setFrameNumber(uint32_t frame) = 0;
  // Decodes one sample; its frame reaches the callback before this returns
  // (or not at all, for a sample that does not decode).
  virtual void decompressImage(const uint8_t* bytes, uint32_t length) = 0;
};

class DecompressionService : public DecoderObject {
 public:
  // Null for a codec the library cannot decode.
  virtual DecompressionSession* decompressionSessionForFormat(uint32_t codec, int32_t width, int32_t height,
                                                              int32_t originalWidth) = 0;
};

class PlayerController : public DecoderObject {
 public:
  virtual void setPixBufCallback(PixBufCallback callback, void* inst) = 0;
  virtual void setPlayerCallback(PlayerCallback callback, void* inst) = 0;
  virtual void setVidRec(PlayerVideoRecord* record) = 0;
  virtual void setThreadName(const char* name) = 0;
  virtual void openPlayerWithPath(const char* path, uint64_t timeNs) = 0;
  virtual void runPlayback() = 0;
  virtual void seekToInFrame() = 0;
  // True when the record's information is current.
  virtual bool updateInOutPoints() = 0;
  virtual double mediaFrameRate() = 0;
  virtual void close() = 0;
};

// The entry points, as exported by the library.
// The three create functions take no arguments; the host table is given once,
// right after the library is opened, with setDecoderHost. Objects made before
// (or without) it make no images and deliver no frames.
extern "C" {
using SetDecoderHostFn = void (*)(const DecoderHost* host);
using CreateDecompressionServiceFn = DecompressionService* (*)();
using CreateDecompressionSessionFn = int (*)(uint32_t codec, int32_t width, int32_t height);
using CreateAVPlayerControllerFn = PlayerController* (*)();
using ReleaseDecoderObjectFn = void (*)(void* object);
}
}  // namespace zelo::decoders
