#pragma once
// Hap frames: one or two block-compressed textures (DXT1, DXT5, scaled
// YCoCg in DXT5, RGTC1), each optionally snappy-compressed and split into
// chunks. The decoder unpacks a frame into planes that already have the GPU's
// block layout, so the upload is a plain copy.
//
// Every length read from a frame is checked against the section that holds
// it before use; sums of lengths are 64-bit. Nothing here allocates a plane.
#include <cstddef>
#include <cstdint>

namespace zelo::media {

// Result codes of every decoder operation.
enum HapResult : int {
  kHapResultNoError = 0,
  kHapResultBadArguments = 1,  // also a texture index the frame does not have
  kHapResultBufferTooSmall = 2,
  kHapResultBadFrame = 3,
  kHapResultInternalError = 4,  // snappy failure, out of memory
};

// Section types.
inline constexpr uint8_t kHapSectionMultipleImages = 0x0D;
inline constexpr uint8_t kHapSectionDecodeInstructions = 0x01;
inline constexpr uint8_t kHapSectionChunkCompressorTable = 0x02;
inline constexpr uint8_t kHapSectionChunkSizeTable = 0x03;
inline constexpr uint8_t kHapSectionChunkOffsetTable = 0x04;

// Compressors: the high nibble of a texture section's type, and the chunk
// compressor table's bytes.
inline constexpr uint8_t kHapCompressorNone = 0x0A;
inline constexpr uint8_t kHapCompressorSnappy = 0x0B;
inline constexpr uint8_t kHapCompressorComplex = 0x0C;

// Texture formats reported by a decode (the GL numbers of the block formats;
// scaled YCoCg has none and reports 1).
inline constexpr uint32_t kHapFormatRGB_DXT1 = 0x83F0;
inline constexpr uint32_t kHapFormatRGBA_DXT5 = 0x83F3;
inline constexpr uint32_t kHapFormatYCoCg_DXT5 = 0x01;
inline constexpr uint32_t kHapFormatA_RGTC1 = 0x8DBB;

// One chunk of a complex section. Each job writes only its own record and
// its own output range.
struct HapChunkJob {
  int result = kHapResultNoError;
  uint8_t compressor = 0;
  const uint8_t* source = nullptr;
  size_t sourceLength = 0;
  uint8_t* destination = nullptr;
  size_t destinationLength = 0;
};

using HapDecodeWorkFn = void (*)(HapChunkJob* jobs, unsigned index);
// Must have run work for every index 0 .. count - 1 before it returns.
using HapDecodeCallback = void (*)(HapDecodeWorkFn work, HapChunkJob* jobs, unsigned count, void* info);

struct HapSectionHeader {
  size_t headerLength = 0;   // 4, or 8 for the long form
  size_t sectionLength = 0;  // bytes after the header
  uint8_t type = 0;
};

// 3 when fewer than 4 (8 for the long form) bytes are available or the
// section reaches past them.
int HapReadSectionHeader(const uint8_t* bytes, size_t available, HapSectionHeader* out);

// The data, length and type of texture index of a frame.
int HapFindSection(const uint8_t* frame, size_t length, unsigned index, const uint8_t** data,
                   size_t* dataLength, uint8_t* type);

// 1 for a frame without a multiple-images container, else the number of
// sections inside the container.
int HapFrameTextureCount(const uint8_t* frame, size_t length, unsigned* count);

// Decodes one job and stores its result.
void HapDecodeChunk(HapChunkJob* jobs, unsigned index);

int HapDecodeTexture(const uint8_t* data, size_t length, uint8_t type, HapDecodeCallback callback, void* info,
                     uint8_t* output, size_t outputLength, size_t* outputUsed, uint32_t* format);

// Decodes texture index (0 or 1) of a frame into output. outputUsed (may be
// null) is set on success only; format is reported once the section is found.
int HapFrameDecode(const uint8_t* frame, size_t length, unsigned index, HapDecodeCallback callback,
                   void* info, uint8_t* output, size_t outputLength, size_t* outputUsed, uint32_t* format);

// The callback the player passes: the chunks run on the shared worker pool
// (made once for the process) and the call waits for all of them.
void HapRunChunksInParallel(HapDecodeWorkFn work, HapChunkJob* jobs, unsigned count, void* info);

}  // namespace zelo::media
