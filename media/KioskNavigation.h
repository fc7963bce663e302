#pragma once
// Folder navigation over the media library's number map for the kiosk play
// modes: the next file of a clip's folder, and the file of the folder whose
// timecode start fits a time. Both compare only the folder byte (bits 8-15).
#include <cstdint>

namespace zelo::media {

// The number that follows in the folder; 0xFFFF when there is none and wrap
// is off (with wrap, the first file of the folder); 0 when the number is not
// in the map.
uint32_t NextMediaInFolder(uint32_t number, bool wrap);

// The file of the number's folder whose own timecode start fits time: with
// latestBefore the latest start strictly before it (none: the earliest
// start), else the earliest start strictly after it. 0 when there is none;
// the chosen start is written back into time.
uint32_t FindMediaByTimecode(uint32_t number, int64_t& time, bool latestBefore);

}  // namespace zelo::media
