#pragma once
// Image sequences: a folder of numbered stills converted once, ahead of
// playback, into a cache folder of raw frames ("%06d.cvbuf") indexed by
// "_seq_data.plist", so the player never decodes a compressed still.
//
// Preparation runs on the serial queue "Image Sequence Queue", one sequence
// at a time; results reach the rest of the program only through the files
// and the notification below.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Value.h"

namespace zelo {

// Posted from the preparation queue. Its object points at, and its user
// information holds (as a zelo::Value), the dictionary {"path", "ready",
// "changed", "progress"}; observers on another thread must use the copy.
inline constexpr const char* kImageSequencePreparedNotification = "ZeloImageSequencePreparedNotification";
inline constexpr const char* kImageSequenceQueueName = "Image Sequence Queue";
inline constexpr const char* kSequenceCacheListName = "_seq_data.plist";

// Frame formats of a cache frame file.
inline constexpr uint32_t kSeqFormatRGBA8 = 8;    // premultiplied RGBA, 4 bytes a pixel
inline constexpr uint32_t kSeqFormatRGBX16 = 16;  // 16-bit little-endian R G B and an unused fourth
inline constexpr uint32_t kSeqFormatUVMap = 264;  // 12-bit red and green packed in 4 bytes

// The 16-byte little-endian header of a frame file; the pixel rows follow.
struct SequenceFrameHeader {
  uint32_t width;
  uint32_t height;
  uint32_t rowBytes;
  uint32_t format;
};
static_assert(sizeof(SequenceFrameHeader) == 16);

// A holder of one frame as read from a cache file; nothing makes one yet.
struct ZeloImageSeqFrame {
  uint32_t width = 0, height = 0, rowbytes = 0, format = 0;
  Data data;
};

// The frame number of a still-image name ("shot_0042.png" 42, "0007.tif" 7,
// "12b.jpg" 12, "cover.png" -1); -1 for other extensions.
int ImageFrameNumber(std::string_view fileName);

// The order of "files": by the leading number of "dest_path" (-1 without).
bool CompareSequenceEntries(const Value& a, const Value& b);

// "<folder without extension>.seqdata".
std::string SequenceCacheFolder(const std::string& sequencePath);

// The frame duration text "%d/%d" of a frame rate text ("29.97" gives
// "1001/30000", "25" "1000/25000"); a rate that reads as 0 counts as 30.
std::string SequenceFrameDuration(const std::string& fpsText);

// Prepares one sequence: a request dictionary {"path", "fps", "mediainfo"}
// or a bare path text.
void PrepareImageSequence(const Value& request);

// Set once at quit; preparation stops after the frame in progress.
void SetImageSequenceStopFlag();
bool ImageSequenceStopFlag();
void StopImageSequencePreparation();

}  // namespace zelo
