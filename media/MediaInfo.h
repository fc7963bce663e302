#pragma once
// Settings the media files do not hold themselves: the media information
// ("tc_start", "audio" per "%03d.%03d"), the read-only timecode list
// "Media/MediaTimeCodes.plist" in the support folder, the model information
// of 3D models, timecode texts and the library's preferences.
//
// All of it is read and saved on the main thread; model information entries
// are shared with the records and the 3D objects and are changed under
// ModelInfoLock.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/Value.h"
#include "media/MediaRec.h"

namespace zelo {

struct Timecode {
  unsigned hours = 0, minutes = 0, seconds = 0, frames = 0;
  int numerator = 30, denominator = 1;
};

// "%d:%d:%d:%d/%d" or the first four fields; rates 23, 24, 25, 29, 30 (30
// when absent). Valid when h <= 23, m <= 59, s <= 59, f < 30. The fields are
// filled as far as they were read.
bool ParseTimecodeText(const std::string& text, Timecode& tc);
// Whole-field seconds plus frames at the rate; 0.000001 instead of 0.
double TimecodeSeconds(const Timecode& tc);
// "%02d:%02d:%02d:%02d/30".
std::string TimecodeText30(double seconds);
// The start of a record in nanoseconds: 0 seconds is stored as 1000.
int64_t TimecodeStartNs(const Timecode& tc);

// Reads content_group, content_group2, auto_sidecar, tc_start_time,
// image_sequence_fps and models_fixed with their rules.
void LoadMediaLibraryPrefs();
bool AutoSidecarEnabled();
const Timecode& DefaultTimecode();
std::string ImageSequenceFps();
bool ModelsFixed();

std::string MediaInfoKey(MediaNumber number);  // "%03d.%03d"
// Scan step: the media information (from MediaInfoPlistPath, else empty and
// new), the timecode list merged into a new one, the save, the model information.
void LoadMediaLibraryInfo();
// A copy of the entry; null when none.
Value MediaInfoEntry(const std::string& key);
// Replaces the media information (tests and daemon updates).
void SetMediaInfo(Value info, bool markNew);
// The timecode of a movie or image-sequence record during the scan.
void SetMediaTimecode(MediaRec& rec, const std::string& key);

std::shared_ptr<Value> ModelInfoForNumber(MediaNumber number);
std::shared_ptr<Value> ModelInfoForKey(const std::string& key);
// 1 when the entry changed (and the mapped model records of every group were
// told), else 0.
int UpdateModelInfo(const Value& dict, const std::string& key);
void ClearModelInfo();
bool ModelInfoDirty();
void SaveMediaLibraryInfo();

// The property list parsed from a text; none (logged) when it does not parse.
std::optional<Value> PlistFromString(const std::string& text);
// Copies a resource over destination; with openForAppend returns it open for
// appending (the caller closes it), else nullptr.
FILE* CopyResourceFile(const std::string& destination, const std::string& name, bool openForAppend);

}  // namespace zelo
