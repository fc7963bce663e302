#pragma once
// The network-video runtime as our code sees it: one table of functions that
// a runtime library hands out from its entry "NDIlib_v5_load", with the
// records those functions take. The table and the records are ours; the
// runtime we ship (platform/netvideo/loopback, built as resources/libndi.so)
// sends and receives over UDP on 127.0.0.1 and finds its peers there. A
// runtime for real networks would fill the same table.
//
// The layout is plain C: the table crosses a shared-object boundary.
//
// Threads: every entry may be called from any thread. A sender's video
// send returns once its frame's bytes have been consumed; a receiver's
// capture waits at most its time-out. Frames a capture returns belong to
// the caller until handed back with the matching free entry.
#include <cstdint>

extern "C" {

inline constexpr uint32_t kNdiLibVersion = 1;
inline constexpr const char* kNdiLibEntryName = "NDIlib_v5_load";

// FourCCs of frames, first character in the lowest byte.
inline constexpr uint32_t kNdiFourCCUYVY = 0x59565955;  // 'UYVY'
inline constexpr uint32_t kNdiFourCCRGBA = 0x41424752;  // 'RGBA'
inline constexpr uint32_t kNdiFourCCBGRA = 0x41524742;  // 'BGRA'
inline constexpr uint32_t kNdiFourCCFLTp = 0x70544c46;  // 'FLTp': planar 32-bit float audio
// "Make the time code yourself."
inline constexpr int64_t kNdiTimecodeSynthesize = INT64_MAX;

enum NdiFrameType : int32_t {
  kNdiFrameNone = 0,
  kNdiFrameVideo = 1,
  kNdiFrameAudio = 2,
  kNdiFrameError = 4,
  kNdiFrameStatusChange = 100,
};
enum NdiFrameFormat : int32_t { kNdiFrameInterleaved = 0, kNdiFrameProgressive = 1 };
enum NdiRecvColourFormat : int32_t { kNdiRecvUYVYorBGRA = 0, kNdiRecvFastest = 100 };
enum NdiRecvBandwidth : int32_t { kNdiRecvBandwidthHighest = 100 };

struct NdiSource {
  const char* name;
  const char* url;  // "127.0.0.1:<port>" for the loopback runtime
};

struct NdiFindCreate {
  bool showLocalSources;
  const char* groups;
  const char* extraIps;
};

struct NdiSendCreate {
  const char* name;  // UTF-8
  const char* groups;
  bool clockVideo;
  bool clockAudio;
};

struct NdiRecvCreate {
  NdiSource source;  // name null: connect later
  int32_t colourFormat;
  int32_t bandwidth;
  bool allowVideoFields;
  const char* name;
};

struct NdiVideoFrame {
  int32_t xres, yres;
  uint32_t fourCC;
  int32_t frameRateN, frameRateD;
  float pictureAspectRatio;  // 0: xres / yres
  int32_t frameFormatType;
  int64_t timecode;
  uint8_t* data;
  int32_t lineStrideBytes;
  const char* metadata;
  int64_t timestamp;
};

struct NdiAudioFrame {
  int32_t sampleRate;
  int32_t channels;
  int32_t samples;
  int64_t timecode;
  uint32_t fourCC;
  uint8_t* data;
  int32_t channelStrideBytes;
  const char* metadata;
  int64_t timestamp;
};

struct NdiLib {
  uint32_t version;  // kNdiLibVersion
  uint32_t size;     // sizeof(NdiLib)
  bool (*initialize)(void);
  void (*destroy)(void);
  const char* (*versionText)(void);

  void* (*find_create)(const NdiFindCreate* settings);
  void (*find_destroy)(void* finder);
  // The sources seen now; the array stays valid until the next call or the
  // finder's destruction.
  const NdiSource* (*find_get_current_sources)(void* finder, uint32_t* count);
  bool (*find_wait_for_sources)(void* finder, uint32_t timeoutMs);

  void* (*send_create)(const NdiSendCreate* settings);
  void (*send_destroy)(void* sender);
  // Receivers connected now; waits up to the time-out for one when none is.
  int32_t (*send_get_no_connections)(void* sender, uint32_t timeoutMs);
  void (*send_send_video_v2)(void* sender, const NdiVideoFrame* frame);
  void (*send_send_audio_v3)(void* sender, const NdiAudioFrame* frame);

  void* (*recv_create)(const NdiRecvCreate* settings);
  void (*recv_destroy)(void* receiver);
  void (*recv_connect)(void* receiver, const NdiSource* source);
  // A video frame, an audio frame (when audio is not null), a status change,
  // or none within the time-out.
  int32_t (*recv_capture)(void* receiver, NdiVideoFrame* video, NdiAudioFrame* audio, uint32_t timeoutMs);
  void (*recv_free_video)(void* receiver, const NdiVideoFrame* frame);
  void (*recv_free_audio)(void* receiver, const NdiAudioFrame* frame);
};

typedef const NdiLib* (*NdiLibLoadFunction)(void);

}  // extern "C"
