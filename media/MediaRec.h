#pragma once
// Media numbers, file references and the library record of one media item.
//
// A MediaNumber packs file (bits 0-7), folder (8-15), content group (16-23)
// and kind (24-31). Records are made on the main thread by the scan and the
// clip-path updates and read from the render thread and "updateAllMedia";
// they live in blocks that never move (MediaStore.h).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

using MediaNumber = uint32_t;

constexpr uint32_t MediaFile(MediaNumber n) {
  return n & 0xFF;
}
constexpr uint32_t MediaFolder(MediaNumber n) {
  return (n >> 8) & 0xFF;
}
constexpr uint32_t MediaGroup(MediaNumber n) {
  return (n >> 16) & 0xFF;
}
constexpr uint32_t MediaKind(MediaNumber n) {
  return n >> 24;
}
constexpr MediaNumber WithGroup(MediaNumber n, uint32_t group) {
  return (n & 0xFF00FFFF) | ((group & 0xFF) << 16);
}
constexpr MediaNumber WithKind(MediaNumber n, uint32_t kind) {
  return (n & 0x00FFFFFF) | ((kind & 0xFF) << 24);
}

// Kinds of the library (bits 24-31).
inline constexpr uint32_t kKindMedia = 0x00;
inline constexpr uint32_t kKindObject = 0x01;
inline constexpr uint32_t kKindAudioTwin = 0x02;
inline constexpr uint32_t kKindTextureEffect = 0x03;
inline constexpr uint32_t kKindTextureTransition = 0x04;
inline constexpr uint32_t kKindObjectEffect = 0x05;
inline constexpr uint32_t kKind3DTransition = 0x06;
inline constexpr uint32_t kKindProjection = 0x07;
inline constexpr uint32_t kKindPixelMap = 0x08;
inline constexpr uint32_t kKindScript = 0x09;
inline constexpr uint32_t kKindCubemap = 0x0C;
inline constexpr uint32_t kKindKnownPlist = 0x0E;
inline constexpr uint32_t kKindEffectImage = 0x0F;

// Record type codes.
enum MediaType : uint32_t {
  kTypeMovie = 1,
  kTypeStill = 2,
  kTypeVideoInput = 3,
  kTypeNull = 5,
  kTypeGenerated = 6,
  kTypeOtherMovie = 7,
  kTypeTextureAnimation = 8,
  kTypeLayerCopy = 9,
  kTypeOutputCopy = 10,
  kTypeAlias = 11,
  kTypePixelMap = 12,
  kTypeSyphon = 13,
  kTypeScript = 14,
  kTypeEffectImage = 16,
  kTypeKnownPlist = 17,
  kTypeProjection = 18,
  kTypeNdi = 19,
  kTypeCubemap = 20,
  kTypeAudio = 65,
  kTypeTextureEffect = 72,
  kTypeObjectEffect = 74,
  kType3DTransition = 75,
  kTypeTextureTransition = 0x04000000,
  kType3DTransitionFile = 0x06000000,
  kTypeVertexModel = 0x601,
  kTypeTopologyModel = 0x603,
};
inline constexpr uint32_t kType3DModelBit = 0x200;

inline constexpr uint32_t kAuxMovCode = 0x6D6F7620;        // "mov "
inline constexpr uint32_t kAuxImageSequence = 0x69736571;  // "iseq"
inline constexpr uint32_t kTcFlagDefault = 0x80000000;
inline constexpr int64_t kTcStartOfZero = 1000;   // a start of 00:00:00:00, which 0 (none) cannot hold
inline constexpr size_t kMediaNameCapacity = 64;  // 63 characters and the terminator

// Our file reference: the path it was made from and the file's identity.
// Built-in media carry no file: a zero word and their aux.
struct FileRef {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t zeroWord = 0;
  uint32_t aux = 0;
  bool operator==(const FileRef&) const = default;
};

// 0, or the negative errno when the path does not exist.
int MakeFileRef(const std::string& path, FileRef& out);
// The path of a reference whose file still exists, else "".
std::string FileRefPath(const FileRef& ref);

struct MediaRec {
  MediaNumber number = 0;
  uint32_t type = 0;
  uint32_t dataReady = 0;
  uint32_t drawFlags = 0;
  MediaRec* audioTwin = nullptr;  // not owned
  uint32_t hasAudio = 0;
  uint32_t noRateAdjust = 0;
  uint32_t tcFlags = 0;
  int64_t tcStart = 0;
  uint32_t dataSize = 0;
  // By type: the loaded bytes of a model file (malloc'd, freed by the
  // library), the dispatch routine of a plug-in.
  void* data = nullptr;
  // Effect descriptions and image-sequence information; shared with the
  // effect tables so an unchanged description keeps its identity.
  std::shared_ptr<const Value> dataDict;
  uint32_t hasOwnTimecode = 0;
  std::shared_ptr<Value> modelInfo;  // shared with the model information; edit under ModelInfoLock
  Value mediaInfo;
  std::vector<MediaRec*> subModels;  // not owned
  std::string sourcePath;
  std::string fullPath;
  std::shared_ptr<void> extraObject;
  std::shared_ptr<void> model;
  std::shared_ptr<void> mask;
  std::shared_ptr<void> texture;
  std::vector<uint8_t> modelInfoBuffer;
  std::shared_ptr<void> modelInfoObject;
  uint32_t aux = 0;
  char name[kMediaNameCapacity] = {};
  uint64_t fourCC = 0;
  int32_t scanIndex = 0;
  std::atomic<uint32_t> loadFlags{0};
  std::atomic<uint32_t> loadState{0};  // written by the load worker
  void* loadSlot = nullptr;
  uint32_t fileRefValid = 0;
  FileRef fileRef;
  FileRef scannedFileRef;
  std::string versionKey;

  MediaRec() = default;
  MediaRec(const MediaRec&) = delete;
  MediaRec& operator=(const MediaRec&) = delete;
  // Back to the zero-filled state of a new record.
  void clear();
  void setName(std::string_view text);
};

}  // namespace zelo
