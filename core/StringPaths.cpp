/*
 * Finds and optionally creates the folders the program works in, and holds helpers for links, free
 * names, UUID text and leading numbers. Folder requests start from the read-only resources or the
 * per-user support folder and add one component at a time, resolving a link before creating
 * anything at its place. Filesystem failures show as nothing, an empty string or an unchanged
 * path. Only the resources path is remembered; other folders are looked up afresh on each call.
 */
#include "core/StringPaths.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/Folders.h"
#include "core/LogPrintf.h"
#include "core/SystemLog.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {
constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on link chains

// Folder names by table index; entries that no code uses stay for the index.
constexpr const char* kFolderNames[18] = {
    "Support", "Load Modules",  "DEPRECATED",    "Profiles", "Gobos",     "Console Profiles",
    "Help",    "Dimmer Curves", "Dimmer Curves", "Media",    "Q240 Data", "Support",
    "temp",    "Show Files",    "Raw-Profiles",  "Library",  "Cache",     "Profiles"};

// The status is that of the link itself, so a link whose target is missing still counts as
// existing, and FindFreeName treats its name as taken.
bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}
bool isFolder(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a.back() == '/' ? a + b : a + "/" + b;
}
std::string programFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}
}  // namespace

// The search runs once under call_once: threads that ask together wait for one result, and a later
// change of the environment has no effect.
std::string ApplicationResourcesPath() {
  static std::once_flag once;
  static std::string cached;
  std::call_once(once, [] {
    // Only an absolute path is taken; with a relative one the search goes on. The folder isn't
    // tested here.
    if (const char* env = std::getenv("ZELO_RESOURCES_DIR"); env && env[0] == '/') {
      cached = env;
      return;
    }
    const std::string dir = programFolder();
    // Beside the program, in an installed tree, or (for the test and
    // benchmark programs of a build tree) in the copy beside the program.
    for (const char* rel : {"resources", "../resources", "../share/ZeloPlayer/resources", "../bin/resources"}) {
      std::string candidate = join(dir, rel);
      if (isFolder(candidate)) {
        std::error_code ec;
        cached = fs::weakly_canonical(candidate, ec).string();
        if (ec) cached = candidate;
        return;
      }
    }
    // Nothing was found, yet a path is still returned; PathFromFolderID tests the folder before
    // using it.
    cached = join(dir, "resources");
  });
  return cached;
}

std::optional<std::string> ApplicationSupportPath() {
  std::string base = XdgDataHome();
  if (!isFolder(base)) {
    std::error_code ec;
    fs::create_directories(base, ec);  // a fresh account has no ~/.local/share yet
  }
  if (!isFolder(base)) base = TemporaryFolder();
  if (!isFolder(base)) return std::nullopt;
  std::string support = join(base, std::string(kProgramIdentifier));
  std::error_code ec;
  // The error is ignored because the folder test below decides, whether the folder is new or was
  // there already.
  fs::create_directories(support, ec);
  if (!isFolder(support)) return std::nullopt;
  return support;
}

std::optional<std::string> ApplicationPreferencesPath() {
  const std::string file = UserDefaults::pathForDomain(kProgramIdentifier).string();
  SystemLog("applicationPreferencesPath %@", file);
  return file;
}

std::optional<std::string> CurrentUserDocumentsDirectory() {
  std::string docs = XdgDocumentsFolder();
  if (!isFolder(docs)) return std::nullopt;
  return docs;
}

std::string ResolveAlias(const std::string& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    // Only the last component is looked at as a link. With no link there, the caller's text comes
    // back unchanged, not normalised.
    if (!fs::is_symlink(current, ec)) {
      if (hop == 0) return path;
      // A chain that ends in nothing is broken: keep the path as it was.
      return exists(current.string()) ? current.lexically_normal().string() : path;
    }
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return path;
    // A relative target counts from the folder holding the link: "/a/link" pointing to "../b"
    // becomes "/a/../b", normalised to "/b" when the chain ends.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return path;  // a loop, or a chain too long to be meant
}

std::string AddComponent(const std::string& path, const std::string& component, bool create,
                         bool resolveAlias) {
  std::string result = join(path, component);
  if (resolveAlias) result = ResolveAlias(result);
  if (create) {
    std::error_code ec;
    fs::create_directories(result, ec);
  }
  return result;
}

std::optional<std::string> PathFromFolderID(uint32_t code, const std::optional<std::string>& name,
                                            bool create, bool resolveAlias) {
  auto appendName = [&](std::string base) {
    return name && !name->empty() ? AddComponent(base, *name, create, resolveAlias) : base;
  };
  struct TableFolder {
    uint32_t code;
    int index;
  };
  static constexpr TableFolder kTable[] = {
      {kFolderLoadModules, 1}, {kFolderGobos, 4},    {kFolderBuiltInProfiles, 5}, {kFolderHelp, 6},
      {kFolderMedia, 9},       {kFolderSupport, 11}, {kFolderTemp, 12},           {kFolderLibrary, 15}};
  for (const auto& t : kTable) {
    if (t.code != code) continue;
    std::string folder;
    if (code == kFolderBuiltInProfiles) {
      folder = join(ApplicationResourcesPath(), kFolderNames[t.index]);  // shipped, read-only
    } else {
      auto support = ApplicationSupportPath();
      if (!support) return std::nullopt;
      folder = AddComponent(*support, kFolderNames[t.index], create, resolveAlias);
    }
    if (folder.empty() || !isFolder(folder)) return std::nullopt;
    // A name under the built-in profiles is only joined: create and resolveAlias don't apply to
    // it, and the file need not exist.
    if (code == kFolderBuiltInProfiles) return name && !name->empty() ? join(folder, *name) : folder;
    return appendName(folder);
  }
  // Returns before the log line below, which reports unknown codes and a missing support folder.
  if (code == kFolderRawProfiles) return std::nullopt;

  const char* const* parts = nullptr;
  static constexpr const char* kDim[] = {"Library", "Dimmer Curves", nullptr};
  static constexpr const char* kShows[] = {"Q240 Data", "Show Files", nullptr};
  static constexpr const char* kData[] = {"Q240 Data", nullptr};
  static constexpr const char* kCache[] = {"Cache", "Profiles", nullptr};
  if (code == kFolderDimmerCurves) parts = kDim;
  if (code == kFolderShowFiles) parts = kShows;
  if (code == kFolderShowData) parts = kData;
  if (code == kFolderProfileCache) parts = kCache;
  std::optional<std::string> support = parts ? ApplicationSupportPath() : std::nullopt;
  if (!support) {
    SystemLog("nil string in pathFromFolderID");
    return std::nullopt;
  }
  std::string folder = *support;
  // Each level is resolved and, if asked, created before the next is added, so a link at "Q240
  // Data" also carries "Show Files" to its target.
  for (; *parts; ++parts) folder = AddComponent(folder, *parts, create, resolveAlias);
  return appendName(folder);
}

// Cuts one component at a time: for "/a/b/c" with only "/a" on disk it tries the whole path, then
// "/a/b", and returns "/a".
std::string ValidSubPath(std::string path) {
  while (path.size() > 1) {
    if (exists(path)) return path;
    fs::path p(path);
    std::string parent = p.parent_path().string();
    if (parent == path) break;
    path = parent;
    if (path == "/") break;  // the root alone does not count
  }
  return "";
}

std::string FindFreeName(const std::string& name) {
  auto folder = PathFromFolderID(kFolderShowFiles, std::nullopt, false, false);
  return FindFreeName(name, folder.value_or(""));
}

std::string FindFreeName(const std::string& rawName, const std::string& folder) {
  const std::string name = rawName.empty() ? "Untitled" : rawName;
  if (!exists(join(folder, name))) return name;
  std::string base = name;
  long long counter = 1;
  // If "Show 2" is taken, the text after the space gives 2, so the base is "Show" and the first
  // try "Show 3". A taken "Show2" has no space and becomes "Show2 1".
  if (std::isdigit(static_cast<unsigned char>(name.back()))) {
    // "Show 9" -> base "Show", next 10; "Show 0" and "Show2" keep their name whole.
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] != ' ') continue;
      // Zero means no usable number, including one past 32 bits, and the scan moves on to the next
      // space to the left.
      const uint32_t value = FrontUInt32(std::string_view(name).substr(i + 1));
      if (value > 0) {
        base = name.substr(0, i);
        // Widened before adding, so 4294967295 is followed by 4294967296 and doesn't wrap to 0.
        counter = static_cast<long long>(value) + 1;
        break;
      }
    }
  }
  for (;; ++counter) {
    std::string candidate = base + " " + std::to_string(counter);
    if (!exists(join(folder, candidate))) return candidate;
  }
}

std::string StringFromNewUUID() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_upper(u, text);
  return text;
}

std::string StringFromUUIDBytes(const std::array<uint8_t, 16>& b) {
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

std::string FrontUUID(std::string_view text) {
  size_t n = text.find_first_not_of("0123456789ABCDEFabcdef-");
  // When every character fits, n is npos and substr takes the whole text. Length and hyphen
  // positions aren't checked.
  return std::string(text.substr(0, n));
}

uint32_t FrontUInt32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t v = 0;
  bool any = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    any = true;
    // Tested after each digit, so v stays far below the 64-bit limit however long the run is.
    // 4294967295 passes, 4294967296 gives 0.
    if (v > UINT32_MAX) return 0;  // never a wrapped value
  }
  return any ? static_cast<uint32_t>(v) : 0;
}

bool IsNormalFileOrFolder(const std::string& path) {
  if (path.empty()) return false;
  fs::path p(path);
  if (p.extension() == ".rtfd") return false;
  std::string last = p.filename().string();
  // A path ending in a slash has an empty last component, so "/x/.svn/" is judged by ".svn".
  if (last.empty()) last = p.parent_path().filename().string();
  return !(last == ".svn" || (!last.empty() && last[0] == '.'));
}

}  // namespace zelo
