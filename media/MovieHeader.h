#pragma once
// The QuickTime movie header: finding the 'moov' atom in a file with bounded
// reads, and parsing it into what the player needs to locate and decode
// every sample of the video track.
//
// Every size, count and offset in the header is checked against its atom and
// the buffer before use; each child search is bounded by its parent atom.
// A header that fails names the atom at fault, as the player logs it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelo::media {

// The whole 'moov' atom of a movie file, read with 16-byte atom-header reads
// ('ftyp', 'mdat' with a 64-bit size, ... 'moov'). Refused (nullopt, logged)
// for a read error, an atom size below its header, an atom of size 0 before
// the header, and a header larger than capacity.
std::optional<std::vector<uint8_t>> ReadMovieHeaderAtom(const std::string& path, uint64_t capacity,
                                                        uint64_t* fileSize = nullptr);

// The offset of the first atom of type among the atoms from start, below
// end; -1 when none. The walk stops at an atom whose size is below 8 or
// that reaches past end.
int64_t FindAtom(std::span<const uint8_t> buffer, uint32_t type, uint64_t start, uint64_t end,
                 uint32_t* size = nullptr);

enum class MovieRoute {
  Error,       // unplayable; error names the atom
  Hap,         // decoded by the Hap decoder
  Session,     // a decompression session of the codec library
  Still,       // 'tiff' frames, decoded as stills
  Controller,  // played whole by the codec library's player controller
};

struct MovieHeader {
  MovieRoute route = MovieRoute::Error;
  std::string error;  // the atom at fault, for "prepareVideo error '%.4s'"

  uint32_t codec = 0;  // the sample description's format, first character high
  std::string codecName;
  int16_t depth = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t decodeWidth = 0;  // ProRes 422 of odd width decodes one column wider
  float pixelAspectRatio = 1.0f;
  std::vector<uint8_t> sampleDescription;  // the first 'stsd' entry as stored, at most 256 bytes

  int videoTracks = 0;
  int soundTracks = 0;

  int32_t timescale = 0;  // of the video media
  int32_t rate = 0;       // average sample duration in timescale units
  uint64_t trackDuration = 0;
  double movieSeconds = 0;
  double trackSeconds = 0;
  bool cropped = false;
  int32_t frameCount = 0;
  // The frames the header lists, when the file ends before the last of them
  // (a movie cut short plays the frames it holds); 0 otherwise.
  int32_t listedFrames = 0;

  uint32_t constantSampleSize = 0;
  bool wideOffsets = false;
  // frameCount + 1 entries: every sample's file offset, then the end of the last.
  std::vector<uint64_t> sampleOffsets;
  std::vector<uint32_t> sampleSizes;  // frameCount entries

  int64_t framePeriodNs = 33333333;
  double platformFramePeriodNs = 0;
  int32_t rateCode = 0;  // 256 x frames per second
  uint32_t hapType = 0;

  uint64_t fileSize = 0;
  uint32_t bytesPerSecond = 0;
  uint32_t bytesPerTwoFrames = 0;
  int32_t readBatch = 0;
  uint64_t headerBytesUsed = 0;

  double framesPerSecond() const { return rate > 0 ? double(timescale) / rate : 0; }
  // Offset and size of sample i; nullopt when it is out of range or lies
  // (partly) past the end of the file, which counts as missing.
  std::optional<std::pair<uint64_t, uint32_t>> sample(int32_t i) const;
};

struct MovieParseOptions {
  uint64_t fileSize = 0;
  uint64_t stillCapacity = 0;  // the player's still buffer
};

// Opens an enciphered ("Zelo") compressed header into output (capacity
// bytes, the uncompressed size); false without a key. The media key store
// registers it; without one such headers are unplayable.
using EncipheredHeaderOpener = bool (*)(const uint8_t* input, uint32_t length, uint8_t* output,
                                        uint32_t capacity);
void SetEncipheredHeaderOpener(EncipheredHeaderOpener opener);

// Parses a 'moov' atom (at the start of header). Logs the header's errors
// and warnings with the player's lines.
MovieHeader ParseMovieHeader(std::span<const uint8_t> header, const MovieParseOptions& options);

}  // namespace zelo::media
