#pragma once
// The audio of media files for the media library, over FFmpeg: the format
// of a file's first audio track, an uncompressed copy of it in a CAF file,
// and the automatic sidecars extracted on a thread of their own.
#include <cstdint>
#include <functional>
#include <string>

#include "core/Value.h"

namespace zelo {

inline constexpr uint32_t kLinearPCMFormat = 0x6C70636D;  // "lpcm"

// "lpcm" for linear PCM, else the track's four-character tag (or "????"),
// 0 when the file has no audio track or does not open.
uint32_t GetMediaFileAudioFormat(const std::string& path);
// Copies the first audio track, unchanged, into a CAF file; false on failure.
bool copyAudioFileLPCM(const std::string& moviePath, const std::string& audioPath);
// For each {"src", "dst", "num"} whose source has linear PCM audio: done at
// once when "dst" exists with the source's modification date, else the
// audio goes to "temp_audio.caf" beside it, takes the source's date and is
// moved to "dst", then done. Last done(null). Runs on a thread of its own.
void ExtractAutoSidecars(const Array& entries, std::function<void(const Value&)> done);

// Fills the media library's table of these services (start-up).
void InstallMediaInputServices();

}  // namespace zelo
