#pragma once
// Reading audio files for the file players of the output graph: libsndfile
// for the files it knows (WAV, AIFF, CAF, FLAC, MP3 ...), FFmpeg for the
// rest (AAC and M4A files, the sound of movies). Samples come out as 32-bit
// float, one plane per channel.
//
// A reader is used by one thread at a time (the graph's file reader); the
// format is fixed once it is open.
#include <cstdint>
#include <memory>
#include <string>

namespace zelo::audio {

inline constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
// Statuses of a failed open, as the audio file service of the original
// platform numbers them.
inline constexpr int kFileNotFound = -43;
inline constexpr int kUnsupportedFileType = 0x7479703F;    // 'typ?'
inline constexpr int kUnsupportedDataFormat = 0x666D743F;  // 'fmt?'
inline constexpr int kFileReadError = -39;                 // eofErr: fewer samples than announced
inline constexpr uint32_t kMaxFileChannels = 64;

struct AudioFileFormat {
  double sampleRate = 0;
  uint32_t formatID = 0;  // FourCC, 'lpcm' for linear PCM
  uint32_t channels = 0;
  uint32_t bitsPerChannel = 0;
  uint32_t framesPerPacket = 1;
  uint32_t bytesPerFrame = 0;
  uint64_t packets = 0;
  uint64_t frames = 0;
};

class AudioFileReader {
 public:
  virtual ~AudioFileReader() = default;
  // Null with status set when the file does not open or its format is not
  // one we can play (no channels, more than kMaxFileChannels, no rate).
  static std::unique_ptr<AudioFileReader> open(const std::string& path, int* status);

  virtual const AudioFileFormat& format() const = 0;
  // Reads up to count frames starting at frame `at` into planes[0 ..
  // planeCount) (channels past the file's are left alone); the frames read,
  // fewer at the end of the data, -1 on a read error.
  virtual int64_t read(uint64_t at, uint32_t count, float* const* planes, uint32_t planeCount) = 0;
};

// The length of an audio file in seconds: frames / sample rate; 0 when it
// does not open.
double GetAudioFileDuration(const std::string& path);

}  // namespace zelo::audio
