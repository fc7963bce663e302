#pragma once
// Media from files the scene list names directly (a clip's movie path and
// optional audio path), audio twins and sidecars, and record updates from a
// file reference (daemon updates).
#include <string>

#include "core/Value.h"
#include "media/MediaRec.h"

namespace zelo {

inline constexpr uint32_t kAudioFormatLPCM = 0x6C70636D;  // "lpcm"

// Called on the main thread when a clip's files are set or changed:
// {"path", "audioPath"} (either may be absent) and the clip's type.
void SetMediaRecPaths(int handle, MediaNumber clip, const Value& paths, uint32_t type);

// Scan step: when "auto_sidecar" is on, hands every mapped movie with audio
// and no twin to the sidecar extraction.
void StartAutoSidecars();
// One finished sidecar ({"src", "dst", "num"}) or, with null, the end. Runs
// on the main thread: the extraction thread queues it there, because the
// owner's audioTwin is read by the media update.
void AutoSidecarCallback(const Value& info);
size_t SidecarStoreSize();

void UpdateMediaRecFromFileRef(MediaRec& rec, const FileRef& ref, bool plain, MediaNumber number);
// A daemon's message: status, group, folder, file and a file reference.
struct DaemonMediaMessage {
  uint8_t status = 0, group = 0, folder = 0, file = 0;
  FileRef ref;
};
void DaemonMediaUpdate(const DaemonMediaMessage& message);
void LogMediaRef(int handle, MediaNumber number);

// The image sequences met by the scan and by clip paths, prepared after the scan.
void AddImageSequenceRequest(const std::string& path, const Value& mediaInfo);
Array TakeImageSequenceRequests();
void ClearImageSequenceRequests();

// The extension's code as the clip paths read it (first four characters,
// "_" skipped, lower case, padded) and the type and aux it gives; false for
// an unknown code.
bool ClipTypeForCode(uint32_t code, uint32_t& type, uint32_t& aux);

}  // namespace zelo
