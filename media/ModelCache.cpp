/*
 * Turns the model files a media scan meets into compiled cache files. OpenModelCommandFile starts
 * a scan, HandleModelFile is then called for a model and either points the record at a current
 * cache file or queues a build command, and CloseAndStartModelCommands ends the scan and passes
 * the queue on. Each command is kept twice: as shell text in the command file, and as an argument
 * list that one background thread runs in order. The scan functions share two globals without a
 * lock, so they belong on one thread. The runner's queue has its own mutex.
 */
#include "media/ModelCache.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/AppServices.h"
#include "core/LogPrintf.h"
#include "media/MediaFileRef.h"
#include "media/MediaInfo.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zelo {

namespace {

constexpr const char* kCommandFileName = "/model_cache/_build_commands.txt";
constexpr const char* kCommandFileHeader = "## Zelo Model Cache build commands\n\n";
constexpr const char* kCommandFileTrailer = "\necho End of Zelo Model Cache build commands\n\n";
constexpr const char* kModelCachePermissionMessage =
    "The current user does not have permission to make changes in the /Applications/Zelo/model_cache folder "
    "or "
    "to some of its contents! This permission is required for Zelo to operate.";
constexpr int64_t kReferenceDateUnix = 978307200;  // 2001-01-01 00:00 UTC

// Null outside an open scan; HandleModelFile then skips the model. OpenModelCommandFile and
// CloseAndStartModelCommands change it together with gScanCommands.
FILE* gCommandFile = nullptr;
std::vector<ModelCommand> gScanCommands;

// The runner's queue. Never destroyed: the runner thread lives until the
// process ends and may still wait on it during exit.
struct Runner {
  // Guards the queue and both flags. It is released while a command runs, so a scan can replace
  // the queue without waiting for a long build.
  std::mutex mutex;
  std::condition_variable wake;
  // Signalled when a command has ended and nothing is pending; WaitForModelCacheRunner sleeps on
  // it.
  std::condition_variable idle;
  std::deque<ModelCommand> pending;
  bool running = false;  // a command is being run
  bool started = false;
};
Runner& runner() {
  static Runner* r = new Runner;
  return *r;
}

// Changes ASCII letters only, so the bytes of UTF-8 names pass through unharmed.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// For text inside double quotes of the command file.
std::string quoteEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    // These four characters keep their shell meaning inside double quotes, so a folder named a$b
    // is written as a\$b.
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}
// A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
// added and the text reopened: it's becomes it'\''s.
std::string singleQuoteEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out;
}

int64_t secondsSince2001(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) - kReferenceDateUnix;
}

// Runs one build to its end on the runner thread. The output gets its cache name only after a
// successful exit, so a failed build leaves no half-written cache file. The fixed temp name works
// because builds never overlap.
int runCommand(const ModelCommand& c) {
  const std::string tool = MeshbakePath();
  const std::string temp = ModelCacheFolder() + "/temp.vtxa";
  std::error_code ec;
  fs::remove(temp, ec);  // never move an older run's output into place
  std::vector<std::string> args = {tool, c.source, "-j", c.thumbnail};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("-o");
  args.push_back(temp);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, which is why the log uses rc and not errno.
  const int rc = posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    LogPrintf("### model cache: can't start '%s': %s\n", tool.c_str(), std::strerror(rc));
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait; going on then would read a status that was not filled in and
  // leave the child unreaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) {
    LogPrintf("### model cache: meshbake failed (status %d) for '%s'\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.source.c_str());
    fs::remove(temp, ec);
    return -1;
  }
  // Both names lie in the cache folder, so the rename swaps the finished file in as one step.
  fs::rename(temp, c.output, ec);
  if (ec)
    LogPrintf("### model cache: can't move '%s' to '%s': %s\n", temp.c_str(), c.output.c_str(),
              ec.message().c_str());
  LogLine("command done");
  return ec ? -1 : 0;
}

void runnerLoop() {
  Runner& r = runner();
  std::unique_lock lock(r.mutex);
  while (true) {
    r.wake.wait(lock, [&] { return !r.pending.empty(); });
    ModelCommand next = std::move(r.pending.front());
    r.pending.pop_front();
    // Set before the lock is dropped; otherwise a waiter would see an empty queue and take the
    // runner for idle during the last build.
    r.running = true;
    lock.unlock();
    runCommand(next);
    lock.lock();
    r.running = false;
    if (r.pending.empty()) {
      LogLine("End of Zelo Model Cache build commands");
      r.idle.notify_all();
    }
  }
}

void handToRunner(std::vector<ModelCommand> commands) {
  Runner& r = runner();
  std::lock_guard lock(r.mutex);
  // Replaces what was waiting instead of adding to it. A build already running is not touched.
  r.pending.assign(std::make_move_iterator(commands.begin()), std::make_move_iterator(commands.end()));
  // The thread starts with the first commands and is reused by later scans. It blocks on the mutex
  // until this function returns.
  if (!r.started) {
    r.started = true;
    std::thread([] {
      pthread_setname_np(pthread_self(), "model_cache");
      runnerLoop();
    }).detach();
  }
  r.wake.notify_one();
}

}  // namespace

std::string ModelCacheFolder() {
  return SupportFilePath("/model_cache");
}

// Numbers are padded to three digits: group 0, folder 2, file 17 gives "000_002_017_LE.vtxa".
std::string ModelCachePath(MediaNumber n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/model_cache/%03d_%03d_%03d_%s", MediaGroup(n), MediaFolder(n),
                MediaFile(n), "LE.vtxa");
  return SupportFilePath(buf);
}

std::string ModelThumbnailPath(MediaNumber n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/model_cache/%03d_%03d_%03d.jpg", MediaGroup(n), MediaFolder(n),
                MediaFile(n));
  return SupportFilePath(buf);
}

std::string MeshbakePath() {
  const std::string inResources = GetResourcePath() + "/meshbake";
  if (access(inResources.c_str(), X_OK) == 0) return inResources;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "meshbake";
    if (access(beside.c_str(), X_OK) == 0) return beside.string();
    const fs::path bin = self.parent_path().parent_path() / "bin" / "meshbake";
    if (access(bin.c_str(), X_OK) == 0) return bin.string();
  }
  // Nothing executable was found; returning the resources path anyway lets the failed start name
  // it in the log.
  return inResources;
}

// Builds the argument list and its shell text side by side, so a new option has to go through add
// to appear in both. Model info outranks hints in the file name.
void BuildModelOptions(const std::string& fileName, uint32_t code, const Value* info, bool modelsFixed,
                       int64_t modSeconds, ModelCommand& c) {
  const std::string lname = lower(fileName);
  std::string text;
  auto add = [&](std::initializer_list<std::string> words, const std::string& shown) {
    c.options.insert(c.options.end(), words);
    text += shown;
  };
  if (code == FourCC("obj "))
    add({"-f", "-t", "obj"}, " -f -t obj ");
  else if (code == FourCC("svg ") || code == FourCC("svge"))
    add({"-t", "svg"}, " -t svg ");
  else
    add({"-f", "-t", "kme"}, " -f -t kme ");

  // The dots are part of the match: "box.noscale.obj" counts, "noscale.obj" does not.
  bool noScale = lname.find(".noscale.") != std::string::npos || modelsFixed;
  bool smooth = lname.find(".smooth.") != std::string::npos;
  std::string scaleText;
  if (lname.find(".pixels.") != std::string::npos)
    scaleText = ".scale_0.004106";
  else if (size_t at = fileName.find(".scale_"); at != std::string::npos)
    scaleText = fileName.substr(at);
  double scale = 0;
  std::string position;
  bool flip = false;
  if (info && info->isDictionary()) {
    if (const Value* s = info->find("smooth")) smooth = s->boolValue();
    scale = (*info)["scale"].doubleValue();
    // A scale in the model info cancels both the name's scale and the no-scale rule. A missing or
    // zero scale leaves them in force.
    if (scale != 0) {
      scaleText.clear();
      noScale = false;
    }
    position = (*info)["position"].stringValue();
    flip = (*info)["flip_YZ"].boolValue();
  }
  // Skips the 7 characters of ".scale_"; strtod stops at the first character that is no number.
  // "box.scale_0.5.obj" leaves ".scale_0.5.obj", which gives 0.5.
  if (!scaleText.empty()) scale = std::strtod(scaleText.c_str() + 7, nullptr);
  // No-scale is applied last and so beats a scale taken from the name.
  if (noScale) scale = kNoScaleFactor;
  if (scale != 0) {
    char num[64];
    std::snprintf(num, sizeof num, "%f", scale);
    add({"-s", num}, std::string(" -s ") + num + " ");
  } else {
    add({"-n"}, " -n ");
  }
  if (smooth) add({"-sm"}, " -sm ");
  if (flip) add({"-yz"}, " -yz ");
  // The argument list gets the raw position since no shell reads it; only the shown text needs
  // quoting.
  if (!position.empty()) add({"-p", position}, " -p '" + singleQuoteEscaped(position) + "' ");
  const std::string m = std::to_string(modSeconds);
  add({"-m", m}, " -m " + m + " ");
  c.optionText = text;
}

bool OpenModelCommandFile() {
  const std::string folder = ModelCacheFolder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) mkdir(folder.c_str(), 0777);  // the umask (002) leaves 0775
  // Closes a file left open by a scan that was not ended, and drops its commands with it.
  if (gCommandFile) std::fclose(gCommandFile);
  gScanCommands.clear();
  gCommandFile = std::fopen(SupportFilePath(kCommandFileName).c_str(), "w");
  if (!gCommandFile) {
    ShowPermissionAlert(kModelCachePermissionMessage);
    return false;
  }
  std::fputs(kCommandFileHeader, gCommandFile);
  return true;
}

int ModelCommandCount() {
  return static_cast<int>(gScanCommands.size());
}

// Fills in the record for one model. When a build is needed the record already carries the future
// cache path, but fileRefValid stays 0. On a false return, fields set so far remain changed.
bool HandleModelFile(MediaRec& rec, const std::string& path, uint32_t code, MediaNumber number) {
  rec.modelInfo = ModelInfoForNumber(number);
  struct stat st {};
  if (!gCommandFile || stat(path.c_str(), &st) != 0) return false;
  const int64_t m = secondsSince2001(st);
  const std::string cache = ModelCachePath(number);
  rec.fullPath = cache;
  Value info;
  // The info is copied under its lock, so the checks and option building below work on one steady
  // state.
  if (rec.modelInfo) {
    std::lock_guard lock(ModelInfoLock());
    info = *rec.modelInfo;
  }
  struct stat cst {};
  bool needCommand = true;
  if (stat(cache.c_str(), &cst) == 0) {
    const std::string name = fs::path(path).filename().string();
    // Four things force a rebuild: a folder with the extension ".rebuild", differing modification
    // times, ".rebuild." in the name, or a nonzero "rebuild" number in the info. Times must be
    // equal, not merely newer, so putting an older source back also rebuilds.
    const bool rebuild = lower(fs::path(path).parent_path().extension().string()) == ".rebuild" ||
                         secondsSince2001(cst) != m || lower(name).find(".rebuild.") != std::string::npos ||
                         (info["rebuild"].isNumber() && info["rebuild"].doubleValue() != 0);
    if (!rebuild) {
      const int status = MakeFileRef(cache, rec.fileRef);
      if (status != 0) {
        LogPrintf("FSPathMakeRef %d\n", status);
        return false;
      }
      rec.fileRefValid = 1;
      needCommand = false;
    } else {
      LogPrintf(" ## deleting out-of-date VTXA file: %s\n", cache.c_str());
      std::error_code ec;
      fs::remove(cache, ec);
    }
  }
  if (needCommand) {
    ModelCommand c;
    c.source = path;
    c.thumbnail = ModelThumbnailPath(number);
    c.output = cache;
    BuildModelOptions(fs::path(path).filename().string(), code, rec.modelInfo ? &info : nullptr,
                      ModelsFixed(), m, c);
    const std::string folder = ModelCacheFolder();
    // This text is the readable record; the runner works from the ModelCommand pushed below.
    std::fprintf(gCommandFile, "\"%s/meshbake\" \"%s\" -j \"%s\" %s -o \"%s/temp.vtxa\"\n",
                 quoteEscaped(GetResourcePath()).c_str(), quoteEscaped(path).c_str(),
                 quoteEscaped(c.thumbnail).c_str(), c.optionText.c_str(), quoteEscaped(folder).c_str());
    std::fprintf(gCommandFile, "mv \"%s/temp.vtxa\" \"%s\"\n\n", quoteEscaped(folder).c_str(),
                 quoteEscaped(cache).c_str());
    std::fputs("\necho command done\n\n", gCommandFile);
    gScanCommands.push_back(std::move(c));
    rec.fileRefValid = 0;
  }
  rec.type = kTypeVertexModel;
  rec.number = WithKind(number, kKindObject);
  rec.aux = 0;
  return true;
}

void CloseAndStartModelCommands() {
  if (gCommandFile) {
    std::fputs(kCommandFileTrailer, gCommandFile);
    std::fclose(gCommandFile);
    gCommandFile = nullptr;
  }
  if (gScanCommands.empty()) return;
  LogPrintf(" %d model build commands issued: '%s'\n", ModelCommandCount(),
            SupportFilePath(kCommandFileName).c_str());
  // The vector is moved out, and the clear after it brings it back to a known empty state.
  handToRunner(std::move(gScanCommands));
  gScanCommands.clear();
}

// True at once when nothing waits or runs, false when the timeout passes first.
bool WaitForModelCacheRunner(std::chrono::milliseconds timeout) {
  Runner& r = runner();
  std::unique_lock lock(r.mutex);
  return r.idle.wait_for(lock, timeout, [&] { return r.pending.empty() && !r.running; });
}

// A build already started runs on; its process is not stopped here.
void StopModelCacheRunner() {
  Runner& r = runner();
  std::lock_guard lock(r.mutex);
  r.pending.clear();
}

}  // namespace zelo
