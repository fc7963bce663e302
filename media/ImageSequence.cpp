/*
 * Converts a folder of numbered still images into a cache folder of raw frames with a
 * property-list index, reusing frames whose source has not changed. PrepareImageSequence() does
 * this in one blocking call: it reads the old index, pairs sources with old entries by frame
 * number, purges unclaimed cache files, converts what is stale, then writes the new index and
 * posts a notification. The stop flag is shared by the whole process and polled between images, so
 * a stop takes effect once the current image is finished.
 */
#include "media/ImageSequence.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "core/AtomicFile.h"
#include "core/HostTime.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "media/StillImages.h"
#include "platform/NotificationCenter.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

// Nothing resets it: once set, later calls of PrepareImageSequence() return before doing any work.
std::atomic<bool> gStopFlag{false};

constexpr uint64_t kProgressIntervalNs = 1'000'000'000;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A text of a text or a number ("fps" may be either).
std::string textOf(const Value& v) {
  if (v.isString()) return v.stringValue();
  if (v.isInteger()) return std::to_string(v.intValue());
  if (v.isReal()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v.doubleValue());
    return buf;
  }
  return {};
}

int intOf(const Value& v) {
  if (v.isString()) return std::atoi(v.stringValue().c_str());
  return static_cast<int>(v.intValue());
}

bool boolOf(const Value& v) {
  if (v.isString()) return std::atoi(v.stringValue().c_str()) != 0 || lower(v.stringValue()) == "true";
  return v.boolValue();
}

// Modification time as seconds since 2001-01-01 UTC.
double modDateOf(const struct stat& st) {
  // PrepareImageSequence() compares this by exact equality, so altering the arithmetic would make
  // stored dates miss and frames convert again.
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9 - kPlistEpochUnixSeconds;
}

void postProgress(const std::string& path, bool ready, bool changed, float progress) {
  const Value info = Value::dictionary(
      {{"path", path}, {"ready", ready}, {"changed", changed}, {"progress", static_cast<double>(progress)}});
  NotificationCenter::defaultCenter().post(kImageSequencePreparedNotification, &info, info);
}

using DecodedImage = media::DecodedStill;

// PNG, JPEG, GIF, TGA and TIFF of 8 or 16 bits a component.
bool decodeImage(const fs::path& file, DecodedImage& out) {
  auto bytes = readFileBytes(file);
  if (!bytes || bytes->empty()) return false;
  std::optional<DecodedImage> img = media::DecodeStillImage(*bytes);
  if (!img) return false;
  out = std::move(*img);
  return true;
}

void putLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Fills buffer (header + pixels) for the image in the chosen format.
void packFrame(const DecodedImage& img, uint32_t format, std::vector<uint8_t>& buffer) {
  const size_t pixels = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
  const uint32_t rowBytes = static_cast<uint32_t>(img.width) * (format == kSeqFormatRGBX16 ? 8 : 4);
  buffer.assign(sizeof(SequenceFrameHeader) + static_cast<size_t>(rowBytes) * img.height, 0);
  putLE32(&buffer[0], static_cast<uint32_t>(img.width));
  putLE32(&buffer[4], static_cast<uint32_t>(img.height));
  putLE32(&buffer[8], rowBytes);
  putLE32(&buffer[12], format);
  uint8_t* out = buffer.data() + sizeof(SequenceFrameHeader);
  if (format == kSeqFormatRGBA8 && !img.sixteenBit) {
    // Premultiplied RGBA: opaque pixels are copied as they are.
    const uint8_t* in = img.rgba8.data();
    for (size_t i = 0; i < pixels * 4; i += 4) {
      const uint32_t a = in[i + 3];
      if (a == 255) {
        std::memcpy(out + i, in + i, 4);
      } else {
        for (int c = 0; c < 3; ++c) {
          // Worked through: component 200 at alpha 128 gives x = 25728, x >> 8 = 100, and 25828 >>
          // 8 = 100, where 200 * 128 / 255 is 100.4.
          const uint32_t x = in[i + c] * a + 128;
          out[i + c] = static_cast<uint8_t>((x + (x >> 8)) >> 8);  // x / 255, rounded
        }
        out[i + 3] = static_cast<uint8_t>(a);
      }
    }
    return;
  }
  auto comp16 = [&](size_t i, int c) -> uint16_t {
    // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 0x80
    // becomes 0x8080.
    return img.sixteenBit ? img.rgba16[i * 4 + c] : static_cast<uint16_t>(img.rgba8[i * 4 + c] * 257);
  };
  for (size_t i = 0; i < pixels; ++i) {
    if (format == kSeqFormatRGBX16) {
      // The fourth component is unused; it is written as 1 so a reader can
      // take the frame as 16-bit RGBA as it stands.
      for (int c = 0; c < 4; ++c) {
        const uint16_t v = c < 3 ? comp16(i, c) : 0xFFFF;
        out[i * 8 + c * 2] = static_cast<uint8_t>(v);
        out[i * 8 + c * 2 + 1] = static_cast<uint8_t>(v >> 8);
      }
    } else if (format == kSeqFormatUVMap) {
      // Keeps the top 12 bits of each coordinate: the high 8 in a byte of their own, the next 4 of
      // both sharing the last byte. Red 0xABCD and green 0x1234 give 00 AB 12 C3.
      const uint16_t r = comp16(i, 0), g = comp16(i, 1);
      out[i * 4 + 0] = 0;  // the unused fourth component of the 16-bit drawing
      out[i * 4 + 1] = static_cast<uint8_t>(r >> 8);
      out[i * 4 + 2] = static_cast<uint8_t>(g >> 8);
      out[i * 4 + 3] = static_cast<uint8_t>((((r >> 4) & 0xF) << 4) | ((g >> 4) & 0xF));
    } else {
      const uint8_t a = img.rgba8[i * 4 + 3];
      for (int c = 0; c < 3; ++c)
        out[i * 4 + c] = static_cast<uint8_t>((img.rgba8[i * 4 + c] * a + 127) / 255);
      out[i * 4 + 3] = a;
    }
  }
}

// The caller ignores the result and tests both values instead; they are cleared first, so
// unreadable text counts as no stored size.
bool parseSize(const std::string& text, double& w, double& h) {
  w = h = 0;
  return std::sscanf(text.c_str(), "%lf,%lf", &w, &h) == 2;
}

void writeList(const Value& list, const fs::path& file) {
  writePropertyListFile(list, file, PlistFormat::Xml);
}

}  // namespace

// Digits at the end of the name win, then a number at its start: "shot2_0042.png" gives 42,
// "12_final.jpg" gives 12 and "cover.png" gives -1. Trailing digits too large for an int also fall
// back to the leading number. Callers must treat any negative result as not a frame, since a
// leading number may carry a minus sign.
int ImageFrameNumber(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return -1;
  const std::string ext = lower(fileName.substr(dot + 1));
  if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "tif" && ext != "tiff") return -1;
  const std::string base(fileName.substr(0, dot));
  size_t start = base.size();
  while (start > 0 && std::isdigit(static_cast<unsigned char>(base[start - 1]))) --start;
  if (start < base.size()) {
    const std::string digits = base.substr(start);
    // strtoll() reports overflow through errno and does not clear it on success, hence the reset.
    errno = 0;
    const long long n = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == 0 && n <= INT32_MAX) return static_cast<int>(n);
  }
  int n = 0;
  if (std::sscanf(base.c_str(), "%d", &n) == 1) return n;
  return -1;
}

// Compares frame numbers rather than text, since names can outgrow six digits: as text,
// 1000000.cvbuf would sort before 999999.cvbuf. An entry without a path gets -1 and goes first.
bool CompareSequenceEntries(const Value& a, const Value& b) {
  auto key = [](const Value& e) -> long long {
    const Value* d = e.find("dest_path");
    if (!d || !d->isString()) return -1;
    return std::atoll(d->asString()->c_str());
  };
  return key(a) < key(b);
}

std::string SequenceCacheFolder(const std::string& sequencePath) {
  fs::path p(sequencePath);
  p.replace_extension("seqdata");
  return p.string();
}

// Returns seconds per frame as a fraction. 25 becomes 25000 and gives 1000/25000; 29.97 becomes
// 29970 and gives the exact NTSC 1001/30000, which 1000/29970 would only approximate.
std::string SequenceFrameDuration(const std::string& fpsText) {
  int f = static_cast<int>(std::strtof(fpsText.c_str(), nullptr) * 1000.0f);
  if (f <= 0) f = 30000;  // a rate that reads as nothing plays at the default 30
  if (f == 23980) return "1001/24000";
  if (f == 29970) return "1001/30000";
  if (f == 59940) return "1001/60000";
  return "1000/" + std::to_string(f);
}

void SetImageSequenceStopFlag() {
  gStopFlag.store(true);
}
bool ImageSequenceStopFlag() {
  return gStopFlag.load();
}
void StopImageSequencePreparation() {
  SetImageSequenceStopFlag();
}

// A request is either a bare path or a dictionary with path, fps and mediainfo. Lock mode 1 allows
// no conversion, mode 2 keeps frames whose source has gone, and other values drop them. An early
// return for the stop flag or an empty path posts no notification.
void PrepareImageSequence(const Value& request) {
  if (gStopFlag.load()) return;
  std::string path;
  Value mediaInfo;
  std::string fps;
  if (request.isString()) {
    path = request.stringValue();
  } else {
    path = request["path"].stringValue();
    mediaInfo = request["mediainfo"];
    fps = textOf(request["fps"]);
  }
  if (path.empty()) {
    LogPrintf("prepareImageSequence: request without a path\n");
    return;
  }
  if (const std::string own = textOf(mediaInfo["fps"]); !own.empty()) fps = own;
  if (fps.empty()) fps = "30";
  int lockMode = intOf(mediaInfo["locked"]);
  const std::string duration = SequenceFrameDuration(fps);

  LogPrintf("prepareImageSequence: '%s'\n", path.c_str());
  LogPrintf(" fps: %s duration: %s\n", fps.c_str(), duration.c_str());
  LogPrintf(" info: %s\n", mediaInfo.isNull() ? "(null)" : writeJson(mediaInfo).c_str());

  const fs::path cache = SequenceCacheFolder(path);
  const fs::path listFile = cache / kSequenceCacheListName;
  std::error_code ec;
  bool rebuild = false;
  if (!fs::is_directory(cache, ec)) {
    fs::create_directories(cache, ec);
    // With no cache folder there is nothing to lock, and keeping mode 1 would leave the sequence
    // unconverted.
    lockMode = 0;
    rebuild = true;
  }
  Value list;
  bool hadList = false;
  if (fs::exists(listFile, ec)) {
    if (auto loaded = readPropertyListFile(listFile); loaded && loaded->isDictionary()) {
      list = std::move(*loaded);
      hadList = true;
    }
  }
  if (!hadList) {
    list = Value(Dictionary{});
    rebuild = true;
  }

  const std::string colorspace =
      mediaInfo["colorspace"].isString() ? mediaInfo["colorspace"].stringValue() : std::string("srgb");
  if (hadList && list["colorspace"].isString() &&
      lower(list["colorspace"].stringValue()) != lower(colorspace)) {
    LogPrintf(" rebuilding sequence: colorspace changed to '%s'\n", colorspace.c_str());
    rebuild = true;
  }
  // Set after the comparison above, which needs the stored value.
  list.set("colorspace", colorspace);

  double storedW = 0, storedH = 0;
  parseSize(list["size"].stringValue(), storedW, storedH);
  Array oldEntries = list["files"].isArray() ? *list["files"].asArray() : Array{};
  std::set<std::string> leftovers;
  // Starts as every name in the cache folder; names claimed by an entry are struck off, and what
  // remains is purged if it is a .cvbuf.
  for (const auto& e : fs::directory_iterator(cache, ec)) leftovers.insert(e.path().filename().string());

  // Must return ahead of the purge and conversion below. The frame duration may still change,
  // because it lives in the index and not in the frames.
  if (lockMode == 1) {
    LogLine("  sequence locked: no changes allowed");
    if (list["frame_duration"].stringValue() != duration) {
      list.set("frame_duration", duration);
      writeList(list, listFile);
    }
    postProgress(path, !gStopFlag.load(), false, 1.0f);
    return;
  }

  Array entries;
  int total = 0;
  for (const auto& e : fs::directory_iterator(path, ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    const int n = ImageFrameNumber(name);
    if (n < 0) continue;
    char dest[32];
    std::snprintf(dest, sizeof dest, "%06d.cvbuf", n);
    Value entry = Value::dictionary({{"dest_path", dest}, {"src_path", name}, {"src_exists", true}});
    auto it = std::find_if(oldEntries.begin(), oldEntries.end(),
                           [&](const Value& o) { return o["dest_path"].stringValue() == dest; });
    if (it != oldEntries.end()) {
      entry.set("orig_dict", *it);
      // Matched entries leave oldEntries, so those that remain are the ones whose source has gone;
      // mode 2 relies on this.
      oldEntries.erase(it);
    }
    leftovers.erase(dest);
    entries.push_back(std::move(entry));
    ++total;
  }
  // These entries get no src_exists, which sends them down the missing-source path of the loop,
  // and striking them off leftovers saves their frames from the purge.
  if (lockMode == 2) {
    for (const Value& old : oldEntries) {
      const std::string dest = old["dest_path"].stringValue();
      entries.push_back(Value::dictionary({{"dest_path", dest}, {"orig_dict", old}}));
      leftovers.erase(dest);
    }
  }
  for (const std::string& name : leftovers) {
    if (fs::path(name).extension() != ".cvbuf") continue;
    LogPrintf("  purging unused cvbuf file: %s\n", name.c_str());
    fs::remove(cache / name, ec);
  }
  // A directory is listed in no particular order; the order of the index is set here.
  std::stable_sort(entries.begin(), entries.end(), CompareSequenceEntries);

  // A rebuild turns reuse off but keeps the stored size in force, so images of another size are
  // still refused.
  const bool reuseAllowed = !rebuild && storedW > 0 && storedH > 0;
  bool sizeKnown = storedW > 0 && storedH > 0;
  int knownW = static_cast<int>(storedW), knownH = static_cast<int>(storedH);
  bool changed = false;
  bool converted = false;
  uint32_t passFormat = 0;  // the format of the first conversion: the buffer's shape
  std::vector<uint8_t> buffer;
  uint64_t due = 0;
  int index = 0;
  for (Value& entry : entries) {
    if (gStopFlag.load()) break;
    const bool exists = entry["src_exists"].boolValue();
    entry.remove("src_exists");
    const Value orig = entry["orig_dict"];
    if (!exists) {
      // The inode is left out, so a source that comes back fails the test below and is converted
      // again.
      for (const char* k : {"src_path", "length", "mod_date"})
        if (const Value* v = orig.find(k)) entry.set(k, *v);
      entry.set("src_missing", true);
      entry.remove("orig_dict");
      ++index;
      continue;
    }
    const std::string srcName = entry["src_path"].stringValue();
    const fs::path src = fs::path(path) / srcName;
    const fs::path dest = cache / entry["dest_path"].stringValue();
    struct stat st {};
    if (stat(src.c_str(), &st) != 0) {
      // Gone between the listing and now: leave it for the next pass.
      entry.remove("orig_dict");
      ++index;
      continue;
    }
    const int64_t length = st.st_size;
    const int64_t inode = static_cast<int64_t>(st.st_ino);
    const double modDate = modDateOf(st);
    // All of these must match. The inode catches a file swapped for another of the same name,
    // length and date.
    const bool upToDate = reuseAllowed && fs::exists(dest, ec) && orig.isDictionary() &&
                          orig["src_path"].stringValue() == srcName && orig["inode"].isInteger() &&
                          orig["inode"].intValue() == inode && orig["length"].isInteger() &&
                          orig["length"].intValue() == length && orig["mod_date"].isNumber() &&
                          orig["mod_date"].doubleValue() == modDate;
    if (!upToDate) {
      if (!converted) LogPrintf("Image Sequence using %s\n", colorspace.c_str());
      DecodedImage img;
      if (!decodeImage(src, img)) {
        LogPrintf("### Image Sequence error: can't read image %d '%s'\n", index, srcName.c_str());
        changed = true;
        continue;
      }
      // uv_map overrides the depth, so 8-bit and 16-bit maps may be mixed in one pass without
      // tripping the format check.
      const uint32_t format = boolOf(mediaInfo["uv_map"])
                                  ? kSeqFormatUVMap
                                  : (img.sixteenBit ? kSeqFormatRGBX16 : kSeqFormatRGBA8);
      // One buffer shape serves the pass: another size, or another depth at
      // the same size, is refused rather than written past the buffer.
      const bool wrongSize = (sizeKnown && (img.width != knownW || img.height != knownH)) ||
                             (passFormat != 0 && format != passFormat);
      if (wrongSize) {
        LogPrintf("### Image Sequence error: image %d is wrong size!\n", index);
        changed = true;
        continue;
      }
      if (!sizeKnown) {
        knownW = img.width;
        knownH = img.height;
        sizeKnown = true;
      }
      passFormat = format;
      packFrame(img, format, buffer);
      writeFileAtomically(dest, buffer);
      const uint64_t now = HostTimeNs();
      // Due at once for the first conversion, then stepped by a fixed second rather than from now,
      // so slow images do not push the schedule back: at 0.4 s an image, posts come at 0, 1.2 and
      // 2.0 s.
      if (!converted) due = now;
      converted = true;
      changed = true;
      if (now >= due) {
        postProgress(path, false, true,
                     total > 0 ? static_cast<float>(index) / static_cast<float>(total) : 0.0f);
        due += kProgressIntervalNs;
      }
      // Images already done carry inode, length and date, so the next pass can reuse them; the
      // current one gains its facts below and would convert again. When a list existed, it stays
      // on disk until the end.
      if (!hadList) {
        // An interrupted first preparation still leaves a usable index.
        Value partial = list;
        partial.set("seq_data_path", cache.string());
        partial.set("files", Value(entries));
        char size[64];
        std::snprintf(size, sizeof size, "%0.0f,%0.0f", static_cast<double>(knownW),
                      static_cast<double>(knownH));
        partial.set("size", size);
        partial.set("frame_duration", duration);
        // The entries still carry their pass-only keys; strip them here.
        for (Value& e : *partial.find("files")->asArray()) {
          e.remove("src_exists");
          e.remove("orig_dict");
        }
        writeList(partial, listFile);
      }
    }
    // Reused entries need this too, since they were built afresh from the listing.
    entry.set("length", length);
    entry.set("inode", inode);
    entry.set("mod_date", modDate);
    entry.set("src_path", srcName);
    // Kept, it would nest the previous entry inside the new one, one level deeper with each pass.
    entry.remove("orig_dict");
    ++index;
  }
  // Entries the loop never reached (a stop) lose their pass-only keys too.
  for (Value& entry : entries) entry.remove("src_exists");

  // 0,0 when no size was learned; the next pass reads that as no stored size and reuses nothing.
  char size[64];
  std::snprintf(size, sizeof size, "%0.0f,%0.0f", static_cast<double>(sizeKnown ? knownW : 0),
                static_cast<double>(sizeKnown ? knownH : 0));
  list.set("seq_data_path", cache.string());
  list.set("files", Value(std::move(entries)));
  list.set("size", size);
  list.set("frame_duration", duration);
  // The index is written before the notification, so an observer that reads it finds the new one.
  writeList(list, listFile);
  postProgress(path, !gStopFlag.load(), changed, 1.0f);
}

}  // namespace zelo
