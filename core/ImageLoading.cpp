/*
 * Loads JPEG and PNG data into RGBA images, rescales and tints them, and holds small parsers and
 * file writers used around them. Loading runs from name to path to bytes; the signature is then
 * checked before decode() hands the data to stb_image. ReadJpegFrameSize finds a size by walking
 * the JPEG segments without decoding pixels. The writers pick a serialised form by value type and
 * all end in WriteBytesToFile, which expands a leading tilde and replaces the file atomically.
 * Failures come back as nullopt or false.
 */
#include "core/ImageLoading.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "core/AtomicFile.h"
#include "core/LogFolders.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/StringPaths.h"
#include "core/Value.h"

namespace zelo {

namespace {
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool isJpeg(std::span<const uint8_t> d) {
  return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}
bool isPng(std::span<const uint8_t> d) {
  return d.size() >= 8 && std::memcmp(d.data(), kPngSignature, 8) == 0;
}

std::optional<RgbaImage> decode(std::span<const uint8_t> data, bool interpolate, const char* kind) {
  // stb_image takes the length as an int.
  if (data.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  int w = 0, h = 0, comp = 0;
  const int len = static_cast<int>(data.size());
  // Reads the dimensions alone first, so an oversized image is refused before memory for its
  // pixels is allocated.
  if (!stbi_info_from_memory(data.data(), len, &w, &h, &comp)) return std::nullopt;
  if (w <= 0 || h <= 0 || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxImagePixels) {
    LogPrintf("%s image of %d x %d pixels refused (too large)\n", kind, w, h);
    return std::nullopt;
  }
  // The final 4 forces RGBA whatever the source holds; comp still receives the source's own
  // channel count.
  stbi_uc* pixels = stbi_load_from_memory(data.data(), len, &w, &h, &comp, 4);
  if (!pixels) return std::nullopt;
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.interpolate = interpolate;
  // The pixels are copied because stb_image owns its buffer, which is freed right after.
  img.pixels.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return img;
}

std::optional<std::vector<uint8_t>> readAll(const std::string& path) {
  return readFileBytes(path);
}

std::string extensionOf(const std::string& name) {
  const std::string e = std::filesystem::path(name).extension().string();
  return e.empty() ? e : e.substr(1);
}

std::string expandTilde(const std::string& path) {
  // Only "~" itself and "~/..." are expanded; "~name/..." stays as it is.
  if (path == "~" || path.rfind("~/", 0) == 0) return HomeFolder() + path.substr(1);
  return path;
}

uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
}  // namespace

std::optional<RgbaImage> CreateImageFromJPEGData(std::span<const uint8_t> data, bool interpolate) {
  if (!isJpeg(data)) return std::nullopt;
  return decode(data, interpolate, "JPEG");
}

std::optional<RgbaImage> CreateImageFromPNGData(std::span<const uint8_t> data, bool interpolate) {
  if (!isPng(data)) return std::nullopt;
  return decode(data, interpolate, "PNG");
}

// The extension, matched in lower case only, picks the format, and the data must then carry that
// format's signature: a PNG named ".jpg" gives nullopt.
std::optional<RgbaImage> CreateImageFromFile(const std::string& path, bool interpolate) {
  const std::string ext = extensionOf(path);
  if (ext != "png" && ext != "jpg") return std::nullopt;
  auto bytes = readAll(path);
  if (!bytes) return std::nullopt;
  return ext == "png" ? CreateImageFromPNGData(*bytes, interpolate)
                      : CreateImageFromJPEGData(*bytes, interpolate);
}

std::optional<RgbaImage> CreateImageFromResource(const std::string& name, bool interpolate) {
  return CreateImageFromFile(ApplicationResourcesPath() + "/" + name, interpolate);
}

// Scales by bilinear interpolation and multiplies each colour channel by the tint, clamped to
// 0..1. The result is opaque; without a tint the factors are 1.
std::optional<RgbaImage> CreateTintedImage(const RgbaImage& src, int width, int height,
                                           const std::optional<RgbaColor>& tint) {
  // The pixel buffer must be as large as the source dimensions claim, because the loops index it
  // without further checks.
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * height > kMaxImagePixels ||
      src.width <= 0 || src.height <= 0 ||
      src.pixels.size() < static_cast<size_t>(src.width) * src.height * 4)
    return std::nullopt;
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.interpolate = src.interpolate;
  out.pixels.resize(static_cast<size_t>(width) * height * 4);
  const float mul[3] = {tint ? std::clamp(tint->r, 0.f, 1.f) : 1.f,
                        tint ? std::clamp(tint->g, 0.f, 1.f) : 1.f,
                        tint ? std::clamp(tint->b, 0.f, 1.f) : 1.f};
  for (int y = 0; y < height; ++y) {
    // Maps pixel centres onto each other. From 2 to 4 rows, row 1 lands at 1.5 * 2 / 4 - 0.5 =
    // 0.25, a blend of 75% row 0 and 25% row 1; row 0 lands at -0.25 and is clamped to 0.
    const float sy = std::clamp((y + 0.5f) * src.height / height - 0.5f, 0.f, float(src.height - 1));
    // At the last row both neighbours are the same, which keeps the read inside the image.
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, src.height - 1);
    const float fy = sy - y0;
    for (int x = 0; x < width; ++x) {
      const float sx = std::clamp((x + 0.5f) * src.width / width - 0.5f, 0.f, float(src.width - 1));
      const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, src.width - 1);
      const float fx = sx - x0;
      auto px = [&](int xx, int yy) { return &src.pixels[(static_cast<size_t>(yy) * src.width + xx) * 4]; };
      const uint8_t *a = px(x0, y0), *b = px(x1, y0), *c = px(x0, y1), *d = px(x1, y1);
      uint8_t* o = &out.pixels[(static_cast<size_t>(y) * width + x) * 4];
      for (int k = 0; k < 3; ++k) {
        // Drawn over the bitmap's black ground, so colour counts by its alpha.
        auto premul = [k](const uint8_t* p) { return p[k] * (p[3] / 255.f); };
        const float top = premul(a) + (premul(b) - premul(a)) * fx;
        const float bottom = premul(c) + (premul(d) - premul(c)) * fx;
        o[k] =
            static_cast<uint8_t>(std::lround(std::clamp((top + (bottom - top) * fy) * mul[k], 0.f, 255.f)));
      }
      o[3] = 255;
    }
  }
  return out;
}

void ReadJpegFrameSize(std::span<const uint8_t> b, int& width, int& height) {
  // The defaults go in first, so each early return below leaves a usable size.
  width = static_cast<int>(kDefaultJpegWidth);
  height = static_cast<int>(kDefaultJpegHeight);
  if (b.size() < 10 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || b[3] != 0xE0 ||
      std::memcmp(b.data() + 6, "JFIF", 4) != 0)
    return;
  size_t at = 0;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF) return;
    const uint8_t marker = b[at + 1];
    // The start marker has no length field, so only its two bytes are skipped.
    if (marker == 0xD8) {
      at += 2;
      continue;
    }
    // Baseline frame header: after marker (2 bytes), length (2) and precision (1) come height at
    // offset 5 and width at 7, hence the 9 bytes needed.
    if (marker == 0xC0) {
      if (at + 9 > b.size()) return;
      const int h = be16(b, at + 5), w = be16(b, at + 7);
      width = w;
      height = h == 0 ? static_cast<int>(kDefaultJpegHeight) : h;
      return;
    }
    if (at + 4 > b.size()) return;
    // The length counts its own two bytes but not the marker: a length of 16 moves on by 18. Each
    // step is at least 2, so the loop ends.
    at += 2 + be16(b, at + 2);
  }
}

std::pair<double, double> GetJpegImageSize(std::span<const uint8_t> bytes) {
  int w, h;
  ReadJpegFrameSize(bytes, w, h);
  return {double(w), double(h)};
}

// Tries "number operator number" first, then a plain number in the locale's notation; text that is
// neither gives 0.
double ParseNumberField(const std::string& t) {
  double a = 0, b = 0;
  char op = 0;
  int consumed = 0;
  if (std::sscanf(t.c_str(), "%lf %1c %lf%n", &a, &op, &b, &consumed) == 3) {
    switch (op) {
      case '\'': {
        // Feet and inches: "5'6" is 5 + 6/12 = 5.5, and "-5'6" is -5.5 because the inches take the
        // sign of the feet. Inches of 12 or more are ignored, so "5'14" is 5.
        if (b >= 12) return a;
        const float sign = a < 0 ? -1.f : 1.f;
        return static_cast<float>(a) + sign * static_cast<float>(b) / 12.f;
      }
      case '*':
        return a * b;
      case '/':
        return a / b;
      default:
        break;
    }
  }
  const lconv* lc = std::localeconv();
  const std::string group = lc && lc->thousands_sep && *lc->thousands_sep ? lc->thousands_sep : ",";
  const std::string decimal = lc && lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
  std::string s;
  for (size_t i = 0; i < t.size();) {
    // Drops grouping marks, so "1,234.5" becomes 1234.5 with "," as the group. If both marks are
    // the same, it counts as the decimal point.
    if (t.compare(i, group.size(), group) == 0 && group != decimal) {
      i += group.size();
    } else if (t.compare(i, decimal.size(), decimal) == 0) {
      s += '.';
      i += decimal.size();
    } else {
      s += t[i++];
    }
  }
  double v = 0;
  return std::sscanf(s.c_str(), "%lf", &v) == 1 ? v : 0;
}

bool ParseNumberedName(const std::string& n, int* numberOut, int* groupOut) {
  int number = 0, group = 0;
  bool ok = false;
  if (!n.empty() && n[0] == '[') {
    // "[2] 5.png" gives group 2 and number 5. sscanf counts only the two numbers, so the closing
    // point is not required for a match.
    ok = std::sscanf(n.c_str(), "[%d] %d.", &group, &number) == 2 ||
         std::sscanf(n.c_str(), "[%d]%d.", &group, &number) == 2 ||
         std::sscanf(n.c_str(), "[%d].%d.", &group, &number) == 2;
  } else {
    ok = std::sscanf(n.c_str(), "%d", &number) == 1;
    const std::string ext = extensionOf(n);
    // The group may stand in the extension instead: "12.group 3" is number 12, group 3; with
    // another extension the group is 0.
    if (ok && std::sscanf(ext.c_str(), "group %d", &group) != 1) group = 0;
  }
  // The unsigned cast covers negatives too: -1 becomes a huge value and fails the test.
  const bool inRange = static_cast<unsigned>(number) < 256 && static_cast<unsigned>(group) < 256;
  // A range failure clears only the number, while the group is passed on as read, so callers need
  // the return value before they use it.
  if (numberOut) *numberOut = ok && inRange ? number : 0;
  if (groupOut) *groupOut = ok ? group : 0;
  return ok && inRange;
}

bool WriteBytesToFile(std::span<const uint8_t> bytes, const std::string& path) {
  return writeFileAtomically(expandTilde(path), bytes);
}

// Data and strings are written as raw bytes, arrays and dictionaries as an XML property list;
// other types write nothing and give false.
bool WriteObjectToFile(const Value& object, const std::string& path) {
  if (const Data* d = object.asData()) return WriteBytesToFile(*d, path);
  if (const std::string* s = object.asString())
    return WriteBytesToFile({reinterpret_cast<const uint8_t*>(s->data()), s->size()}, path);
  if (object.isArray() || object.isDictionary()) {
    auto xml = serializePropertyList(object, PlistFormat::Xml, nullptr);
    return xml && WriteBytesToFile(*xml, path);
  }
  return false;
}

// Unlike WriteObjectToFile, this writes the binary form and leaves it to the serialiser whether
// the value is acceptable.
bool WritePropertyListToFile(const Value& plist, const std::string& path) {
  auto bin = serializePropertyList(plist, PlistFormat::Binary, nullptr);
  return bin && WriteBytesToFile(*bin, path);
}

}  // namespace zelo
