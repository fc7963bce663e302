#include "render/objects/ZeloISFRenderer.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/LogPrintf.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

// Read by effect slots on their threads, raised by the media scan.
std::atomic<uint32_t> gContentGeneration{0};

constexpr const char* kCacheFolderName = "ZeloISFCache";
// ISF files are small text files; anything larger is not one.
constexpr std::uintmax_t kMaxShaderFileBytes = 16u << 20;

bool fail(std::string* error, const std::string& text) {
  LogPrintf("ZeloISFRenderer: %s\n", text.c_str());
  if (error) *error = text;
  return false;
}

}  // namespace

std::string ZeloISFRenderer::cacheFolderPath() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) return {};
  return (temp / kCacheFolderName).string();
}

void ZeloISFRenderer::clearISFCacheWithReason(const std::string& reason) {
  const std::string path = cacheFolderPath();
  if (path.empty()) return;
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  fs::remove_all(path, ec);
  if (ec)
    LogPrintf("ZeloISFRenderer: failed to remove ISF cache folder '%s' reason='%s' error='%s'\n",
              path.c_str(), reason.empty() ? "rescan" : reason.c_str(), ec.message().c_str());
}

void ZeloISFRenderer::beginISFContentRescanWithReason(const std::string& reason) {
  clearISFCacheWithReason(reason.empty() ? "rescan" : reason);
  uint32_t current = gContentGeneration.load();
  while (!gContentGeneration.compare_exchange_weak(current, current == 0xFFFFFFFFu ? 1u : current + 1u)) {
  }
}

uint32_t ZeloISFRenderer::isfContentGeneration() {
  return gContentGeneration.load();
}

bool ZeloISFRenderer::prewarmISFAtPath(const std::string& path, std::string* error) {
  if (path.empty()) return fail(error, "ISF prewarm URL is nil");
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    return fail(error, "ISF prewarm parse failed for " + path + ": no such file");
  if (!fs::is_regular_file(status))
    return fail(error, "ISF prewarm parse failed for " + path + ": not a file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxShaderFileBytes)
    return fail(error, "ISF prewarm parse failed for " + path + ": file too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "ISF prewarm parse failed for " + path + ": cannot read the file");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header is the JSON object inside the file's first comment.
  const size_t open = text.find("/*");
  const size_t close = open == std::string::npos ? open : text.find("*/", open + 2);
  if (close == std::string::npos)
    return fail(error, "ISF prewarm parse failed for " + path + ": no ISF header comment");
  const auto header =
      nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(open + 2),
                            text.begin() + static_cast<std::ptrdiff_t>(close), nullptr, false);
  if (header.is_discarded() || !header.is_object())
    return fail(error, "ISF prewarm parse failed for " + path + ": the header is not a JSON object");
  return true;
}

}  // namespace zelo
