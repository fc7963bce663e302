#pragma once
// The audio of media files for the media library: the format of a file's
// audio, an uncompressed copy of a movie's linear PCM track in a CAF file
// (an audio sidecar), and the background extraction of the sidecars a media
// scan asks for, on a thread of its own. Movies are read with FFmpeg.
//
// A sidecar is only ever replaced whole: the copy goes into a temporary
// file beside it, every step is checked, and only a finished copy takes the
// movie's dates and is renamed over the sidecar. A failed copy leaves the
// sidecar there as it was.
#include <cstdint>
#include <functional>
#include <string>

#include "core/Value.h"

namespace zelo {

inline constexpr uint32_t kLinearPCMFormat = 0x6C70636D;  // "lpcm"

// Movies ("mov", "mp4", "m4v", "dv"): the format of their last audio track;
// other files: the format of the audio file. "lpcm" for linear PCM, else
// the codec's four-character code ("????" when it has none); 0 when the
// file has no audio or does not open.
uint32_t GetMediaFileAudioFormat(const std::string& path);

// Copies the movie's first audio track, samples as stored, into a CAF file
// at audioPath (replacing it): 0 on success, -1 when there is no audio or
// it is not linear PCM, else the failing step's status (a read error
// included). A failed copy removes what it wrote.
int32_t copyAudioFileLPCM(const std::string& moviePath, const std::string& audioPath);

// The sidecar at audioPath, made from the movie through a temporary file
// beside it and dated as the movie; true once it is in place. On failure
// the temporary file is removed and an existing sidecar kept.
bool UpdateAudioSidecar(const std::string& moviePath, const std::string& audioPath);

// The body of the extraction thread: for each {"src", "dst", "num"} whose
// source has linear PCM audio, a sidecar that has the movie's date is
// handed to done at once; the others are made (UpdateAudioSidecar) and
// handed to done when they are in place. Last done(null).
void ExtractAudioFromFiles(const Array& entries, const std::function<void(const Value&)>& done);
// Runs ExtractAudioFromFiles on a thread of its own ("auto_sidecar").
void ExtractAutoSidecars(const Array& entries, std::function<void(const Value&)> done);
// 0.01 while an extraction starts, done / total after each file, 0 when idle.
float GetAudioExtractionProgress();

// Fills the media library's table of these services (start-up).
void InstallMediaInputServices();

}  // namespace zelo
