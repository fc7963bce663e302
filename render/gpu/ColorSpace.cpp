/*
 * Resolves a colour space name to an entry of one constant table. A lookup tries the cache first,
 * then the short names, then the system names, and ends at sRGB if none matches. The pointers
 * handed out lead into the constant table, so callers must not free them. One lock covers the
 * whole cached lookup, while the lookup by system name reads only constants and takes none.
 */
#include "render/gpu/ColorSpace.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "core/LogPrintf.h"

namespace {

// Primaries and white points of each space, as RGB to XYZ matrices.
const ZeloColorSpace kSpaces[] = {
    {"GenericRGBLinear",
     {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f},
     1.0f},
    {"GenericRGB", {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f}, 1.8f},
    {"sRGB", {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f}, -1.0f},
    {"AdobeRGB1998", {0.5767f, 0.1856f, 0.1882f, 0.2973f, 0.6274f, 0.0753f, 0.0270f, 0.0707f, 0.9911f}, 2.2f},
    {"ITUR_709", {0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f}, 2.4f},
    {"ITUR_2020", {0.6370f, 0.1446f, 0.1689f, 0.2627f, 0.6780f, 0.0593f, 0.0f, 0.0281f, 1.0610f}, 2.4f},
    {"DisplayP3", {0.4866f, 0.2657f, 0.1982f, 0.2290f, 0.6917f, 0.0793f, 0.0f, 0.0451f, 1.0439f}, -1.0f},
    {"ACEScgLinear",
     {0.6625f, 0.1340f, 0.1562f, 0.2722f, 0.6741f, 0.0537f, -0.0056f, 0.0041f, 1.0103f},
     1.0f},
    {"ROMMRGB", {0.7977f, 0.1352f, 0.0313f, 0.2880f, 0.7119f, 0.0001f, 0.0f, 0.0f, 0.8249f}, 1.8f},
};

// Names callers use, lower-cased, and the system space each creates.
const std::pair<const char*, const char*> kNames[] = {
    {"linear", "GenericRGBLinear"}, {"rgb", "GenericRGB"},    {"srgb", "sRGB"},
    {"adobe", "AdobeRGB1998"},      {"rec709", "ITUR_709"},   {"rec2020", "ITUR_2020"},
    {"display-p3", "DisplayP3"},    {"aces", "ACEScgLinear"}, {"romm-rgb", "ROMMRGB"},
};

std::mutex& cacheLock() {
  static std::mutex m;
  return m;
}

}  // namespace

const ZeloColorSpace* ZeloSystemColorSpace(const std::string& systemName) {
  // The match is exact, including case.
  for (const ZeloColorSpace& s : kSpaces)
    if (s.systemName == systemName) return &s;
  return nullptr;
}

const ZeloColorSpace* ZeloGlobalColorSpace() {
  return ZeloSystemColorSpace("sRGB");
}

const ZeloColorSpace* ZeloColorSpaceNamed(const char* name) {
  std::lock_guard lock(cacheLock());
  static std::map<std::string, const ZeloColorSpace*> cache{{"srgb", ZeloGlobalColorSpace()}};
  const std::string given = name ? name : "srgb";
  std::string key = given;
  // tolower is undefined for negative values other than EOF, so the bytes are taken as unsigned.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::string systemName = given;
  // "Rec2020" has the key "rec2020" and becomes "ITUR_2020"; a name without a short form is tried
  // as a system name, spelled as given.
  for (const auto& [n, s] : kNames)
    if (key == n) systemName = s;
  if (const ZeloColorSpace* space = ZeloSystemColorSpace(systemName)) {
    LogPrintf("Creating new color space: %s\n", given.c_str());
    cache[key] = space;
    return space;
  }
  const ZeloColorSpace*& srgb = cache["srgb"];
  if (!srgb) {
    LogPrintf("  creating sRGB color space %s\n", systemName.c_str());
    srgb = ZeloGlobalColorSpace();
  }
  // An unknown name is stored as well, so its next lookup ends at the cache. Inserting into a
  // std::map leaves references valid, so srgb can still be read afterwards.
  cache[key] = srgb;
  return srgb;
}
