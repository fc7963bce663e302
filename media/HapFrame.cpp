/*
 * Unpacks Hap video frames into block-compressed texture data, leaving the decoding of the blocks
 * to whoever uses the texture. HapFrameDecode finds the wanted texture with HapFindSection and
 * passes it to HapDecodeTexture, which copies it, expands it with snappy or, for the chunked form,
 * has decodeComplex build a list of jobs. The caller's callback runs HapDecodeChunk on those jobs,
 * and HapRunChunksInParallel has the shape of such a callback. Section headers are read through
 * HapReadSectionHeader, whose range check the pointer arithmetic elsewhere relies on.
 */
#include "media/HapFrame.h"

#include <snappy.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/WorkQueue.h"

namespace zelo::media {
namespace {

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t readLE24(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}
uint32_t readLE32(const uint8_t* p) {
  return readLE24(p) | uint32_t(p[3]) << 24;
}

// A short header is a 24-bit length and a type byte. The long form adds a 32-bit length after
// them.
constexpr size_t kShortHeaderBytes = 4;
constexpr size_t kLongHeaderBytes = 8;
constexpr size_t kTableEntryBytes = 4;

// Takes the low half of the type byte; the high half says how the data is stored. Type 0xBE gives
// kHapFormatRGBA_DXT5 here. A result of 0 means an unknown format.
uint32_t formatForNibble(uint8_t nibble) {
  switch (nibble) {
    case 0x1:
      return kHapFormatA_RGTC1;
    case 0xB:
      return kHapFormatRGB_DXT1;
    case 0xE:
      return kHapFormatRGBA_DXT5;
    case 0xF:
      return kHapFormatYCoCg_DXT5;
    default:
      return 0;
  }
}

// The chunked form: a decode-instructions container, then the chunk data.
int decodeComplex(const uint8_t* data, size_t length, HapDecodeCallback callback, void* info, uint8_t* output,
                  size_t outputLength, size_t* outputUsed) {
  HapSectionHeader container;
  if (int r = HapReadSectionHeader(data, length, &container); r != kHapResultNoError) return r;
  if (container.type != kHapSectionDecodeInstructions || container.sectionLength == 0) {
    return kHapResultBadFrame;
  }
  const uint8_t* instructions = data + container.headerLength;
  // The header check has shown that this sum is at most length, so the subtraction for
  // chunkDataLength can't wrap.
  const size_t chunkDataStart = container.headerLength + container.sectionLength;  // within data
  // A null pointer means the table hasn't been met. Compressors and sizes are required, offsets
  // are optional.
  const uint8_t* compressors = nullptr;
  const uint8_t* sizes = nullptr;
  const uint8_t* offsets = nullptr;
  size_t chunkCount = 0;
  bool counted = false;
  size_t pos = 0;
  // Each pass moves on by at least a 4-byte header, so the loop ends even on empty sections. A
  // size table of 12 bytes behind a short header holds 3 entries and advances pos by 16.
  while (pos < container.sectionLength) {
    HapSectionHeader sub;
    if (int r = HapReadSectionHeader(instructions + pos, container.sectionLength - pos, &sub);
        r != kHapResultNoError) {
      return r;
    }
    const uint8_t* table = instructions + pos + sub.headerLength;
    size_t entries = 0;
    bool isTable = true;
    switch (sub.type) {
      case kHapSectionChunkCompressorTable:
        compressors = table;
        entries = sub.sectionLength;
        break;
      case kHapSectionChunkSizeTable:
        sizes = table;
        entries = sub.sectionLength / kTableEntryBytes;
        break;
      case kHapSectionChunkOffsetTable:
        offsets = table;
        entries = sub.sectionLength / kTableEntryBytes;
        break;
      default:
        // Unknown sections are stepped over and don't take part in the count.
        isTable = false;
    }
    if (isTable && entries > 0) {
      // Tables with entries must agree on how many: 4 compressors beside 3 sizes make a bad frame.
      if (counted && entries != chunkCount) return kHapResultBadFrame;
      chunkCount = entries;
      counted = true;
    }
    pos += sub.headerLength + sub.sectionLength;
  }
  if (!compressors || !sizes) return kHapResultBadFrame;
  // A frame without chunks is a valid, empty result.
  if (chunkCount == 0) {
    if (outputUsed) *outputUsed = 0;
    return kHapResultNoError;
  }

  std::vector<HapChunkJob> jobs;
  // The count comes from the frame, so a failed allocation is returned as an error code and
  // doesn't leave as an exception.
  try {
    jobs.resize(chunkCount);
  } catch (const std::bad_alloc&) {
    return kHapResultInternalError;
  }
  const uint8_t* chunkData = data + chunkDataStart;
  const uint64_t chunkDataLength = length - chunkDataStart;
  // 64-bit sums keep many 32-bit chunk sizes from wrapping.
  uint64_t runningSource = 0;
  uint64_t runningDestination = 0;
  for (size_t i = 0; i < chunkCount; ++i) {
    HapChunkJob& job = jobs[i];
    // A job the pool drops at shutdown never runs: it must not read as decoded.
    job.result = kHapResultInternalError;
    const uint64_t sourceLength = readLE32(sizes + i * kTableEntryBytes);
    // Without an offset table the chunks lie end to end: sizes 100 and 50 put the second chunk at
    // 100.
    const uint64_t sourceOffset = offsets ? readLE32(offsets + i * kTableEntryBytes) : runningSource;
    runningSource += sourceLength;
    // A chunk outside its section is a damaged frame, never a read past it.
    if (sourceOffset > chunkDataLength || sourceLength > chunkDataLength - sourceOffset) {
      return kHapResultBadFrame;
    }
    job.compressor = compressors[i];
    job.source = chunkData + sourceOffset;
    job.sourceLength = size_t(sourceLength);
    if (job.compressor == kHapCompressorSnappy) {
      // The expanded size is read from the snappy block itself before anything is decoded. That
      // fixes each chunk's place in the output in advance, so the chunks can be decoded in any
      // order.
      size_t uncompressed = 0;
      if (!snappy::GetUncompressedLength(reinterpret_cast<const char*>(job.source), job.sourceLength,
                                         &uncompressed)) {
        return kHapResultBadFrame;
      }
      job.destinationLength = uncompressed;
    } else {
      // An unknown compressor also passes here, and HapDecodeChunk then marks the job as a bad
      // frame.
      job.destinationLength = job.sourceLength;
    }
    // runningDestination never passes outputLength, so this cannot wrap.
    if (job.destinationLength > outputLength - runningDestination) {
      return kHapResultBufferTooSmall;
    }
    // The output ranges follow one another without overlap. After a first chunk of 4096 bytes the
    // second writes from 4096 on.
    job.destination = output + runningDestination;
    runningDestination += job.destinationLength;
  }

  // A single chunk gains nothing from being spread, so it runs on this thread without the
  // callback.
  if (chunkCount == 1) {
    HapDecodeChunk(jobs.data(), 0);
  } else {
    // The callback must not return before the jobs are finished: they live in this function's
    // vector, and their results are read right after it.
    callback(HapDecodeChunk, jobs.data(), unsigned(chunkCount), info);
  }
  // The first failure in chunk order is returned. Other chunks may already have written to the
  // output by then.
  for (const HapChunkJob& job : jobs) {
    if (job.result != kHapResultNoError) return job.result;
  }
  if (outputUsed) *outputUsed = size_t(runningDestination);
  return kHapResultNoError;
}

}  // namespace

// On success the header and its section fit within available, and only then is out written. A
// length of 16 in a short header needs at least 20 bytes.
int HapReadSectionHeader(const uint8_t* bytes, size_t available, HapSectionHeader* out) {
  if (!bytes || available < kShortHeaderBytes) return kHapResultBadFrame;
  uint64_t sectionLength = readLE24(bytes);
  size_t headerLength = kShortHeaderBytes;
  // A 24-bit length of 0 marks the long form, whose own length may be 0 for an empty section.
  if (sectionLength == 0) {
    if (available < kLongHeaderBytes) return kHapResultBadFrame;
    sectionLength = readLE32(bytes + kShortHeaderBytes);
    headerLength = kLongHeaderBytes;
  }
  // available is at least headerLength here, so the subtraction can't wrap.
  if (sectionLength > available - headerLength) return kHapResultBadFrame;
  out->headerLength = headerLength;
  out->sectionLength = size_t(sectionLength);
  out->type = bytes[3];
  return kHapResultNoError;
}

// The result points into the frame and copies nothing, so the frame must outlive its use.
int HapFindSection(const uint8_t* frame, size_t length, unsigned index, const uint8_t** data,
                   size_t* dataLength, uint8_t* type) {
  HapSectionHeader top;
  if (int r = HapReadSectionHeader(frame, length, &top); r != kHapResultNoError) return r;
  const uint8_t* topData = frame + top.headerLength;
  if (top.type != kHapSectionMultipleImages) {
    // A frame that isn't a container holds one texture, so only index 0 exists.
    if (index != 0) return kHapResultBadArguments;
    *data = topData;
    *dataLength = top.sectionLength;
    *type = top.type;
    return kHapResultNoError;
  }
  size_t pos = 0;
  unsigned current = 0;
  while (pos < top.sectionLength) {
    // Sections up to the wanted one are checked on the way; later ones are not looked at.
    HapSectionHeader inner;
    if (int r = HapReadSectionHeader(topData + pos, top.sectionLength - pos, &inner);
        r != kHapResultNoError) {
      return r;
    }
    if (current == index) {
      *data = topData + pos + inner.headerLength;
      *dataLength = inner.sectionLength;
      *type = inner.type;
      return kHapResultNoError;
    }
    pos += inner.headerLength + inner.sectionLength;
    ++current;
  }
  return kHapResultBadArguments;
}

// Walks a container's headers to the end, so one damaged section fails the whole count and leaves
// count unset. An empty container gives 0.
int HapFrameTextureCount(const uint8_t* frame, size_t length, unsigned* count) {
  if (!count) return kHapResultBadArguments;
  HapSectionHeader top;
  if (int r = HapReadSectionHeader(frame, length, &top); r != kHapResultNoError) return r;
  if (top.type != kHapSectionMultipleImages) {
    *count = 1;
    return kHapResultNoError;
  }
  const uint8_t* topData = frame + top.headerLength;
  size_t pos = 0;
  unsigned n = 0;
  while (pos < top.sectionLength) {
    HapSectionHeader inner;
    if (int r = HapReadSectionHeader(topData + pos, top.sectionLength - pos, &inner);
        r != kHapResultNoError) {
      return r;
    }
    pos += inner.headerLength + inner.sectionLength;
    ++n;
  }
  *count = n;
  return kHapResultNoError;
}

// Touches only its own job and that job's output range, which lets several threads work on one
// array with different indexes.
void HapDecodeChunk(HapChunkJob* jobs, unsigned index) {
  HapChunkJob& job = jobs[index];
  switch (job.compressor) {
    case kHapCompressorNone:
      if (job.sourceLength) std::memcpy(job.destination, job.source, job.sourceLength);
      job.result = kHapResultNoError;
      break;
    case kHapCompressorSnappy:
      // The uncompressed length was read from this block and checked against
      // the output when the job was made; snappy writes exactly that many
      // bytes or fails.
      job.result = snappy::RawUncompress(reinterpret_cast<const char*>(job.source), job.sourceLength,
                                         reinterpret_cast<char*>(job.destination))
                       ? kHapResultNoError
                       : kHapResultBadFrame;
      break;
    default:
      job.result = kHapResultBadFrame;
  }
}

int HapDecodeTexture(const uint8_t* data, size_t length, uint8_t type, HapDecodeCallback callback, void* info,
                     uint8_t* output, size_t outputLength, size_t* outputUsed, uint32_t* format) {
  const uint32_t reported = formatForNibble(type & 0x0F);
  // Written before the checks, so the caller gets the format even if decoding fails, and 0 for an
  // unknown one.
  if (format) *format = reported;
  if (reported == 0) return kHapResultBadFrame;
  switch (type >> 4) {
    case kHapCompressorNone:
      if (outputLength < length) return kHapResultBufferTooSmall;
      if (length) std::memcpy(output, data, length);
      if (outputUsed) *outputUsed = length;
      return kHapResultNoError;
    case kHapCompressorSnappy: {
      size_t uncompressed = 0;
      const char* source = reinterpret_cast<const char*>(data);
      if (!snappy::GetUncompressedLength(source, length, &uncompressed)) return kHapResultInternalError;
      // Checked before decoding because RawUncompress is given no output size and writes the full
      // expanded length.
      if (outputLength < uncompressed) return kHapResultBufferTooSmall;
      if (!snappy::RawUncompress(source, length, reinterpret_cast<char*>(output))) {
        return kHapResultInternalError;
      }
      if (outputUsed) *outputUsed = uncompressed;
      return kHapResultNoError;
    }
    case kHapCompressorComplex:
      return decodeComplex(data, length, callback, info, output, outputLength, outputUsed);
    default:
      return kHapResultBadFrame;
  }
}

int HapFrameDecode(const uint8_t* frame, size_t length, unsigned index, HapDecodeCallback callback,
                   void* info, uint8_t* output, size_t outputLength, size_t* outputUsed, uint32_t* format) {
  // The callback is required even for frames that turn out not to be chunked. Only outputUsed may
  // be null, and index can only be 0 or 1.
  if (!frame || !callback || !output || !format || index > 1) return kHapResultBadArguments;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
  uint8_t type = 0;
  if (int r = HapFindSection(frame, length, index, &data, &dataLength, &type); r != kHapResultNoError) {
    return r;
  }
  size_t used = 0;
  const int r = HapDecodeTexture(data, dataLength, type, callback, info, output, outputLength, &used, format);
  // The caller's value changes only when the whole texture was decoded.
  if (r == kHapResultNoError && outputUsed) *outputUsed = used;
  return r;
}

namespace {

// The chunks of one frame split into contiguous shares, one per thread that
// takes part.
struct ChunkShares {
  HapDecodeWorkFn work;
  HapChunkJob* jobs;
  unsigned count;
  // Must be at least 1, as runChunkShare divides by it.
  unsigned shares;
};

void runChunkShare(void* context, unsigned share) {
  const ChunkShares& s = *static_cast<const ChunkShares*>(context);
  // One share's end is the next one's start, so no chunk is missed or done twice: 10 chunks in 4
  // shares start at 0, 2, 5 and 7. The product is taken in 64 bits so that it can't overflow.
  const unsigned first = unsigned(uint64_t(share) * s.count / s.shares);
  const unsigned end = unsigned(uint64_t(share + 1) * s.count / s.shares);
  for (unsigned i = first; i < end; ++i) s.work(s.jobs, i);
}

}  // namespace

void HapRunChunksInParallel(HapDecodeWorkFn work, HapChunkJob* jobs, unsigned count, void* /*info*/) {
  WorkerPool& pool = WorkerPool::shared();
  // From a pool thread, waiting on the pool could starve it: run in line.
  if (pool.isWorkerThread() || count < 2) {
    for (unsigned i = 0; i < count; ++i) work(jobs, i);
    return;
  }
  // The added one is the calling thread. With 3 pool threads 10 chunks make 4 shares, while 2
  // chunks make 2, so no share is empty.
  ChunkShares shares{work, jobs, count, std::min(count, pool.threadCount() + 1)};
  // The shares struct is on this stack and all shares read it, so this relies on runShares
  // returning only when they are done.
  pool.runShares(shares.shares, runChunkShare, &shares);
}

}  // namespace zelo::media
