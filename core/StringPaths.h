#pragma once
// Names to places on disk: the resource, support and preferences folders,
// the data folders addressed by four-character codes, symbolic-link
// ("alias") resolution, free file names, UUID text and the folder-scan test.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelo {

// Four-character folder codes, first character in the high byte.
constexpr uint32_t FourCharCode(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
         uint32_t(uint8_t(c[3]));
}
inline constexpr uint32_t kFolderLoadModules = FourCharCode("LOAD");
inline constexpr uint32_t kFolderGobos = FourCharCode("GOBO");
inline constexpr uint32_t kFolderBuiltInProfiles = FourCharCode("BTIN");  // in the resources, never created
inline constexpr uint32_t kFolderHelp = FourCharCode("HELP");
inline constexpr uint32_t kFolderMedia = FourCharCode("CATA");
inline constexpr uint32_t kFolderSupport = FourCharCode("SUPP");
inline constexpr uint32_t kFolderTemp = FourCharCode("Temp");
inline constexpr uint32_t kFolderLibrary = FourCharCode("LIBR");
inline constexpr uint32_t kFolderDimmerCurves = FourCharCode("LDim");
inline constexpr uint32_t kFolderShowFiles = FourCharCode("SFs ");
inline constexpr uint32_t kFolderShowData = FourCharCode("VDat");
inline constexpr uint32_t kFolderProfileCache = FourCharCode("PCac");
inline constexpr uint32_t kFolderRawProfiles = FourCharCode("PRXm");  // has no folder: always nothing

// The resources folder: $ZELO_RESOURCES_DIR when set (an installation
// setting), else "resources" beside or one level above the program
// (/proc/self/exe), else "<prefix>/share/ZeloPlayer/resources". Cached.
std::string ApplicationResourcesPath();
// "<data home>/ZeloPlayer" (the temporary folder when the data home does not
// exist), created when missing; nothing when neither base exists.
std::optional<std::string> ApplicationSupportPath();
// The user-defaults file: "<config home>/ZeloPlayer/ZeloPlayer.plist".
std::optional<std::string> ApplicationPreferencesPath();
std::optional<std::string> CurrentUserDocumentsDirectory();

// The folder of a code with the name, when given, appended. Table folders
// (LOAD GOBO BTIN HELP CATA SUPP Temp LIBR) must exist, else nothing;
// LDim SFs VDat PCac are built without that test. An unknown code logs
// "nil string in pathFromFolderID".
std::optional<std::string> PathFromFolderID(uint32_t code, const std::optional<std::string>& name,
                                            bool create, bool resolveAlias);

// The longest leading part of the path that exists, or "".
std::string ValidSubPath(std::string path);
// A name not yet taken in the folder ("Show" -> "Show 1", "Show 2" -> "Show 3");
// an empty name counts as "Untitled". The first form looks in the show files.
std::string FindFreeName(const std::string& name);
std::string FindFreeName(const std::string& name, const std::string& folder);

// Upper-case canonical text (8-4-4-4-12).
std::string StringFromNewUUID();
std::string StringFromUUIDBytes(const std::array<uint8_t, 16>& bytes);

// The target of a symbolic link, chains followed; a copy of the path when it
// is no link, the chain is broken or loops.
std::string ResolveAlias(const std::string& path);
// path/component, resolved as a link first when asked, then created with its
// parents when asked (failures are silent).
std::string AddComponent(const std::string& path, const std::string& component, bool create,
                         bool resolveAlias);
// The leading run of "0123456789ABCDEFabcdef-".
std::string FrontUUID(std::string_view text);
// The leading decimal integer after white space, as unsigned 32-bit; 0 when none.
uint32_t FrontUInt32(std::string_view text);
// False for "", a "rtfd" bundle, ".svn" and names starting with ".".
bool IsNormalFileOrFolder(const std::string& path);

}  // namespace zelo
