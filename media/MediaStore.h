#pragma once
// The record stores and the number map of the media library.
//
// Records live in fixed blocks that never move: the scan list (blocks of
// 1024, the entry after the last record always exists and holds the end
// marker) and the extra list (blocks of 10000: audio-only clips, clip paths,
// sidecar owners, image-sequence data, daemon updates). A record pointer
// stays valid until the next scan.
//
// Threads: the stores are written on the main thread. Lookups (FindMediaRec,
// GetMediaRec) also run on the render thread and "updateAllMedia"; they take
// the map's shared lock, and writers take it exclusively and briefly (new
// extra records, alias resolution, emptying and filling the map). A scan
// empties the map first, so a lookup during a scan answers none rather than
// a record being rewritten.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/MediaRec.h"

namespace zelo {

inline constexpr int kScanListBlock = 1024;
inline constexpr int kExtraListBlock = 10000;

// ---- Scan list ----
// Makes the first block; false when it cannot be made.
bool EnsureScanList();
bool ScanListExists();
// A zeroed record at the end of the scan list (not yet counted); none
// before EnsureScanList.
MediaRec* AllocScanRec();
// Counts the record AllocScanRec gave: it becomes part of the list.
void CountScanRec();
int ScanRecCount();
void ResetScanCount();
MediaRec* ScanRecAt(int index);  // index 0 .. count (the end-marker entry)
int ScanListCapacity();

// ---- Extra list ----
MediaRec* AllocExtraRec();  // zeroed, not yet counted; none when memory runs out
void CountExtraRec();
int ExtraRecCount();
MediaRec* ExtraRecAt(int index);
void ResetExtraList();
bool ExtraListExists();
int ExtraListCapacity();

// ---- Number map ----
void ClearMediaMap();
// Inserts under the record's number; a number already taken keeps the later
// version (or, with equal versions, the name that sorts first), logging the
// duplicate and counting one media error.
void IndexMediaRec(MediaRec* rec);
size_t MediaMapSize();
// The mapped (number, record) pairs in ascending order, copied under the lock.
std::vector<std::pair<MediaNumber, MediaRec*>> MappedRecs();
MediaRec* FindMediaRecInMap(MediaNumber number, int32_t* scanIndex = nullptr);

// The content-group rule: the number's group byte is replaced by the second
// group, the first group, then none, from the start index down (the second
// group's own numbers always start at index 1). Start below -1 finds nothing.
MediaRec* FindMediaRec(MediaNumber number, int groupStart);
// FindMediaRec plus the model steps: a model whose cache file is missing
// answers none (" ## (%03d.%03d) not ready: '%s'").
MediaRec* GetMediaRec(int handle, MediaNumber number, int groupStart);

// ---- Content groups and errors ----
void SetContentGroups(int group1, int group2);
int GetContentGroup(int which);  // 1 or 2
int ContentGroupAt(int index);   // 0 or 1
void ResetMediaErrors();
void CountMediaError();
int MediaErrorCount();

// ---- Record helpers ----
void MediaVersionKey(MediaRec& rec);
// False, logging the error line, when the path has no file.
bool UpdateRecForPath(MediaRec& rec, const std::string& path, bool logError = true);
MediaRec* AddExtraRecForPath(const std::string& path);
MediaRec* NewExtraRecForPath(const std::string& path);
void ReleaseMediaRecResources(MediaRec& rec);
std::string GetMediaRecName(const MediaRec* rec);
uint32_t GetMediaRecFileRef(MediaNumber number, FileRef* out);
std::optional<std::string> GetMediaFilePath(MediaNumber number, int groupStart);
std::optional<std::string> PixelMapFilePath(int index);
std::shared_ptr<Value> ModelInfoOfRec(const MediaRec* rec);
void RegisterImageSequenceData(const Value& info);
bool ParseMediaFolderName(const std::string& name, int* folder, int* group);
std::string ResolveBookmarkPath(const std::string& path, bool* resolved);

// ---- Text forms ----
std::string MediaNumberText(MediaNumber number);
MediaNumber MediaNumberFromText(const std::string& text);
MediaNumber ParseMediaNumber(MediaNumber base, uint32_t bits, const std::string& text);
std::string ContentGroupText(int index);
std::string OutputNumberText(int n, bool isOutput);
int ParseOutputNumberText(const std::string& text, bool* isMix);
void ListMediaNumberTexts(std::vector<std::string>& out, uint32_t type, uint32_t aux);

// ---- Content folders under the support folder ----
std::string ContentFolderPath(int kind, MediaNumber number, const std::string& name);
std::string MediaFolderOfNumber(MediaNumber number);

}  // namespace zelo
