/*
 * Parses text colour cubes from one folder into a table keyed by file number and hands out shared
 * references to them. A rescan lists and sorts the folder, loads the cubes into a local table and
 * swaps that in under the mutex. Look-ups take the same mutex and copy the reference, so a caller
 * keeps its cube across a swap.
 */
#include "layerfx/CubeMapFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

#include "app/AppServices.h"
#include "core/LogPrintf.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

constexpr const char* kCubeMapFolder = "plugins/cubemaps";
constexpr int kMaxCubeNumber = 255;
// Only the first characters of a line are looked at.
constexpr size_t kMaxLineChars = 1023;
// A 128³ cube in text is about 50 MiB; a larger file is not a cube.
constexpr std::uintmax_t kMaxCubeFileBytes = 256u << 20;

using CubeTable = std::map<int, std::shared_ptr<const ZeloCubeMapFile>>;
std::mutex gCubeMutex;  // guards gCubeTable; held only for the swap and each look-up
CubeTable gCubeTable;

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Finds the dimension anywhere in the text first, then reads the sample lines in a second pass.
// name_ is set even on failure, but dim_ and data_ change only at the end, so a failed load leaves
// them as they were.
bool ZeloCubeMapFile::loadWithFileAtPath(const std::string& path) {
  name_ = fs::path(path).filename().string();
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxCubeFileBytes) {
    LogPrintf("  CubeMap error: can't read '%s'\n", path.c_str());
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LogPrintf("  CubeMap error: can't read '%s'\n", path.c_str());
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // Lowering keeps the length, so an offset found in the lowered copy also holds in the original
  // text.
  const size_t key = lowered(text).find("lut_3d_size");
  long n = 0;
  if (key != std::string::npos) {
    const char* start = text.c_str() + key + std::strlen("LUT_3D_SIZE");
    char* end = nullptr;
    n = std::strtol(start, &end, 10);
    if (end == start) n = 0;
  }
  if (n < kMinDimension || n > kMaxDimension) {
    LogPrintf("  CubeMap error: no valid LUT_3D_SIZE in '%s'\n", name_.c_str());
    return false;
  }
  const int dim = static_cast<int>(n);
  LogPrintf("Processing CubeMap file (%d): '%s'\n", dim, name_.c_str());

  const size_t expected = static_cast<size_t>(dim) * dim * dim;
  // Places the file does not fill stay 0, alpha included: a short file is logged but still loads.
  // A dimension of 33 needs 35937 samples, so 143748 floats.
  std::vector<float> samples(expected * 4, 0.0f);
  size_t count = 0;
  bool firstLine = true;
  size_t pos = 0;
  while (pos < text.size() && count < expected) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, std::min(eol - pos, kMaxLineChars));
    pos = text.find_first_not_of("\r\n", eol);
    if (pos == std::string::npos) pos = text.size();
    // The first line is a title or keyword line, never a sample.
    if (firstLine) {
      firstLine = false;
      continue;
    }
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    float r = 0, g = 0, b = 0;
    // A line that fails to parse takes no place: count stays, and the next good sample is stored
    // there.
    if (std::sscanf(line.c_str(), " %f %f %f", &r, &g, &b) != 3) {
      LogPrintf("  CubeMap error at sample point %d: '%s'\n", static_cast<int>(count + 1), line.c_str());
      continue;
    }
    float* s = &samples[count * 4];
    s[0] = r;
    s[1] = g;
    s[2] = b;
    s[3] = 1.0f;
    ++count;
  }
  if (count < expected)
    LogPrintf("  CubeMap error: processed %d items, %d expected!\n", static_cast<int>(count),
              static_cast<int>(expected));
  dim_ = dim;
  data_ = std::move(samples);
  return true;
}

// "12_warm.cube" gives 12, "warm.cube" 0 and "300.cube" -1; strtol clamps a number too long for
// it, which then ends as -1 too.
int CubeMapNumberOfName(const std::string& fileName) {
  const char* start = fileName.c_str();
  char* end = nullptr;
  const long n = std::strtol(start, &end, 10);
  if (end == start) return 0;
  if (n < 0 || n > kMaxCubeNumber) return -1;
  return static_cast<int>(n);
}

void RescanCubeMapFiles() {
  // Loaded outside the lock; effect threads keep finding the old tables
  // until the new set is complete.
  CubeTable table;
  const fs::path folder = fs::path(GetSupportFolder()) / kCubeMapFolder;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (lowered(it->path().extension().string()) == ".cube") files.push_back(it->path());
  // Listing order: a later file of the same number replaces an earlier one.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const int number = CubeMapNumberOfName(file.filename().string());
    // "5_a.cube" and "5_b.cube" share number 5 and the second wins, unless it fails to load; then
    // the first stays.
    if (number < 0) continue;
    auto cube = std::make_shared<ZeloCubeMapFile>();
    if (cube->loadWithFileAtPath(file.string())) table[number] = std::move(cube);
  }
  // Declared after table, so the mutex is released before table, now holding the old set, is
  // destroyed; freeing old cubes does not hold up look-ups.
  std::lock_guard lock(gCubeMutex);
  gCubeTable.swap(table);
}

std::shared_ptr<const ZeloCubeMapFile> CubeMapFileForNumber(int number) {
  std::lock_guard lock(gCubeMutex);
  const auto it = gCubeTable.find(number);
  return it == gCubeTable.end() ? nullptr : it->second;
}

}  // namespace zelo
