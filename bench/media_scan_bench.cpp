// The media scan against a bare walk of the same tree, and a record lookup
// against one map find. Goals: the scan (raw walk, records, index, report)
// at most 3x the walk with one stat per entry; FindMediaRec of a mapped
// number at most 2x std::map::find.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "media/MediaRec.h"
#include "media/MediaScan.h"
#include "media/MediaStore.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 250;  // 5,000 numbered files

// One generated tree per process, with the support folder beside it.
const fs::path& Tree() {
  static const fs::path root = [] {
    char tmpl[] = "/tmp/media_bench_XXXXXX";
    const fs::path base = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    const fs::path plugins = base / "Plugins";
    for (int f = 1; f <= kFolders; ++f) {
      char folder[32];
      std::snprintf(folder, sizeof folder, "%03d.Folder", f);
      fs::create_directories(plugins / folder);
      for (int n = 1; n <= kFilesPerFolder; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%03d.clip.mov", n);
        std::ofstream(plugins / folder / name) << "x";
      }
    }
    return plugins;
  }();
  return root;
}

// The scan's log lines go to standard output; kept out of the figures.
struct QuietStdout {
  int saved = -1;
  QuietStdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

void BM_WalkWithOneStatPerEntry(benchmark::State& state) {
  const fs::path& root = Tree();
  for (auto _ : state) {
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      struct stat st {};
      stat(e.path().c_str(), &st);
      ++entries;
    }
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_WalkWithOneStatPerEntry)->Unit(benchmark::kMillisecond);

void BM_ScanMediaLibrary(benchmark::State& state) {
  const fs::path& root = Tree();
  QuietStdout quiet;
  for (auto _ : state) benchmark::DoNotOptimize(zelo::ScanMediaLibraryAt(0, root.string()));
  state.counters["records"] = zelo::ScanRecCount();
}
BENCHMARK(BM_ScanMediaLibrary)->Unit(benchmark::kMillisecond);

std::vector<zelo::MediaNumber> LookupKeys() {
  std::vector<zelo::MediaNumber> keys;
  std::mt19937 rng(7);
  for (int i = 0; i < 1024; ++i)
    keys.push_back(
        static_cast<zelo::MediaNumber>((1 + rng() % kFolders) * 256 + 1 + rng() % kFilesPerFolder));
  return keys;
}

void BM_FindMediaRec(benchmark::State& state) {
  const fs::path& root = Tree();
  if (zelo::MediaMapSize() == 0) {
    QuietStdout quiet;
    zelo::ScanMediaLibraryAt(0, root.string());
  }
  const auto keys = LookupKeys();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zelo::FindMediaRec(keys[i++ & 1023], 0));
}
BENCHMARK(BM_FindMediaRec);

void BM_StdMapFind(benchmark::State& state) {
  std::map<zelo::MediaNumber, zelo::MediaRec*> map;
  static zelo::MediaRec rec;
  for (auto& [n, r] : zelo::MappedRecs()) map.emplace(n, r);
  if (map.empty())
    for (int f = 1; f <= kFolders; ++f)
      for (int n = 1; n <= kFilesPerFolder; ++n)
        map.emplace(static_cast<zelo::MediaNumber>(f * 256 + n), &rec);
  const auto keys = LookupKeys();
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(keys[i++ & 1023]);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_StdMapFind);

}  // namespace
