#pragma once
// The raw scan of the media root ("Plugins" in the resources): every file
// and folder found becomes a zeloMediaFileRef with a number read from the
// numbered file and folder names and a type from the extension; the result
// is sorted by number.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelo {

inline constexpr uint32_t kUnfiledNumber = 0xDEADBEEF;
inline constexpr int kPhasePluginWalk = 8;
inline constexpr int kPhaseSequenceFrame = 0;

// Extension types.
enum FileRefType : int32_t {
  kRefFolder = 0,
  kRefMedia = 1,
  kRefModel = 2,
  kRefTextureEffect = 3,
  kRefObjectEffect = 4,
  kRefTextureTransition = 5,
  kRef3DTransition = 6,
  kRefScript = 7,
  kRefProjection = 8,
  kRefPixelMap = 9,
  kRefPlist = 10,
  kRefAudio = 11,
  kRefSequenceFrame = 12,
  kRefCubemap = 13,
  kRefUnknown = -1,
};

// Reference kinds written into bits 24-31 by AssignMediaKind.
inline constexpr uint32_t kRefKindMedia = 1, kRefKindModel = 2, kRefKindTextureEffect = 3,
                          kRefKindTextureTransition = 4, kRefKindObjectEffect = 5, kRefKind3DTransition = 6,
                          kRefKindEffectImage = 8, kRefKindPixelMap = 9, kRefKindScript = 10,
                          kRefKindProjection = 11, kRefKindCubemap = 12, kRefKindKnownPlist = 15,
                          kRefKindAudio = 17;

// The big-endian value of four characters ("mov " is 0x6D6F7620).
constexpr uint32_t FourCC(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
         uint32_t(uint8_t(c[3]));
}
std::string FourCCText(uint64_t code);

struct zeloMediaFileRef {
  std::string path;
  std::string file;
  std::string parent;
  int32_t phase = 0;
  bool parentValid = false;
  bool numValid = false;
  bool conflict = false;
  uint64_t fourCC = 0;
  int32_t type = 0;
  uint32_t medianum = 0;
  uint32_t fileIndex = 0;
  int32_t folderIndex = -1;
  // The file's identity as the walk listed it (0 when it was not listed
  // directly, e.g. behind a link): the file reference needs no stat then.
  uint64_t device = 0;
  uint64_t inode = 0;

  // Makes a reference (the folder index from the process-wide folder list).
  static zeloMediaFileRef withPath(const std::string& path, int32_t phase, bool isFolder);
  std::string description() const;
};

// A content-folder name: "[g] f.", "[g]f.", "[g].f." or a leading number
// with an optional "group g" extension. False for a name that does not parse.
bool ParseFolderName(std::string_view name, int* folder, int* group);

// The extension's four-character code: "_" dropped, A-Z lowered, the first
// four kept, padded with spaces.
uint32_t ExtensionCode(std::string_view fileName);
int32_t TypeForCode(uint32_t code);

// Where the walk starts: "<resources>/Plugins".
std::string MediaRootPath();

// The sorted references of the media root (or of root when given). Not
// reentrant: the process-wide folder and duplicate lists serve one scan.
std::vector<zeloMediaFileRef> RawMediaScan();
std::vector<zeloMediaFileRef> RawMediaScanOf(const std::string& root);

// A symbolic link gives its target and alias = true (a relative target is
// read from the link's folder); a dead link gives "" with alias = true; any
// other entry gives the path itself.
std::string ResolveAliasPath(const std::string& path, bool* alias);

}  // namespace zelo
