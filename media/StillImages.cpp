/*
 * Turns encoded image bytes and RTF text into plain data, and draws such data into BGRA frames on
 * the CPU. Input that starts with a TIFF signature goes to libtiff through in-memory callbacks;
 * other input goes to stb_image, and both decoders end in the same four-channel, top-first layout.
 * RTF is read in one pass into lines and a font size, which can then be measured to size a frame.
 * A frame is drawn while its buffer stays locked, then handed over once by finish(), after which
 * the canvas object draws nothing more.
 */
#include "media/StillImages.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#include <stb_image.h>

#include "core/ImageLoading.h"
#include "core/LogPrintf.h"
#include "platform/imagefilter/Canvas.h"

namespace zelo::media {

namespace {

// The two byte orders store the number 42 differently: II is little-endian, so 42 comes first,
// while MM is big-endian, so 0 does. The size test comes first so that shorter data is never
// indexed.
bool isTiff(std::span<const uint8_t> d) {
  return d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                           (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
}

// libtiff reads from our span through these.
struct TiffMemory {
  std::span<const uint8_t> data;
  toff_t offset = 0;
};

// Returns fewer bytes than asked near the end and 0 at or past it, which libtiff takes as a short
// read. The offset moves only by what was copied.
tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  if (m->offset >= m->data.size()) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(size), m->data.size() - m->offset);
  std::memcpy(buf, m->data.data() + m->offset, n);
  m->offset += n;
  return static_cast<tsize_t>(n);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) {
  return 0;
}
// An offset past the end is stored as it is; tiffRead then reports no data instead of reading
// outside the span.
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  toff_t base = whence == SEEK_CUR ? m->offset : whence == SEEK_END ? m->data.size() : 0;
  m->offset = base + off;
  return m->offset;
}
// Nothing to release: the span's bytes belong to the caller.
int tiffClose(thandle_t) {
  return 0;
}
toff_t tiffSize(thandle_t h) {
  return static_cast<TiffMemory*>(h)->data.size();
}
// Returning 0 says that mapping is not available, so libtiff fetches everything through tiffRead.
int tiffMap(thandle_t, tdata_t*, toff_t*) {
  return 0;
}
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

void quietTiffHandler(const char*, const char*, va_list) {}

// Owns an open libtiff handle for one scope. libtiff keeps the address of memory as its client
// handle, so the object must stay where it was built, and the span's bytes must outlive it.
struct TiffHandle {
  TiffMemory memory;
  TIFF* tif = nullptr;
  explicit TiffHandle(std::span<const uint8_t> d) : memory{d, 0} {
    // These handlers are process-wide in libtiff, not per file, so opening a still also silences
    // messages from other users of the library.
    TIFFSetWarningHandler(quietTiffHandler);
    TIFFSetErrorHandler(quietTiffHandler);
    tif = TIFFClientOpen("still", "rm", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                         tiffUnmap);
  }
  ~TiffHandle() {
    if (tif) TIFFClose(tif);
  }
};

// Reads the tags, checks the size, then takes one of two routes: scanlines for 16-bit RGB(A), or
// libtiff's own conversion for the rest. A failed read gives nothing, not a partial picture.
std::optional<DecodedStill> decodeTiff(std::span<const uint8_t> data) {
  TiffHandle h(data);
  if (!h.tif) return std::nullopt;
  uint32_t w = 0, ht = 0;
  uint16_t bits = 8, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &ht);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLEFORMAT, &format);
  // Photometric has no default in libtiff, so a file without the tag keeps the 0 set above and
  // cannot take the 16-bit route.
  TIFFGetField(h.tif, TIFFTAG_PHOTOMETRIC, &photometric);
  // A missing size tag leaves 0 and is refused here. The product is taken in 64 bits because 65536
  // x 65536 would wrap to 0 in 32 and pass the limit.
  if (w == 0 || ht == 0 || uint64_t(w) * ht > kMaxImagePixels) return std::nullopt;
  DecodedStill out;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(ht);
  const size_t pixels = size_t(w) * ht;
  // 16-bit RGB(A) keeps its depth; every other layout goes through libtiff's
  // 8-bit RGBA reader.
  if (bits == 16 && format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG &&
      photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)) {
    const tmsize_t line = TIFFScanlineSize(h.tif);
    // The copy below reads w * spp samples from each row, so the scanline must hold that many: 100
    // pixels of RGB need 600 bytes.
    if (line < tmsize_t(w) * spp * 2) return std::nullopt;
    // Sized in 16-bit units; the extra one covers an odd byte count, which the division would cut
    // off.
    std::vector<uint16_t> row(static_cast<size_t>(line) / 2 + 1);
    out.sixteenBit = true;
    // Starting at full value makes the alpha opaque for three-sample files, whose loop below
    // writes only R, G and B.
    out.rgba16.assign(pixels * 4, 0xFFFF);
    for (uint32_t y = 0; y < ht; ++y) {
      // Rows are read in rising order, as compressed strips can only be decoded forwards.
      if (TIFFReadScanline(h.tif, row.data(), y, 0) < 0) return std::nullopt;
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t c = 0; c < spp; ++c) out.rgba16[(size_t(y) * w + x) * 4 + c] = row[size_t(x) * spp + c];
    }
    return out;
  }
  std::vector<uint32_t> raster(pixels);
  // Asking for a top-left origin gives the top row first, as DecodedStill requires; libtiff's
  // plain RGBA reader would start at the bottom.
  if (!TIFFReadRGBAImageOriented(h.tif, w, ht, raster.data(), ORIENTATION_TOPLEFT, 0)) return std::nullopt;
  out.rgba8.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t v = raster[i];
    out.rgba8[i * 4 + 0] = static_cast<uint8_t>(TIFFGetR(v));
    out.rgba8[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(v));
    out.rgba8[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(v));
    out.rgba8[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(v));
  }
  return out;
}

}  // namespace

// Does not apply kMaxImagePixels, so a size reported here is no promise that DecodeStillImage will
// accept the image.
bool StillImageSize(std::span<const uint8_t> data, int& width, int& height) {
  width = height = 0;
  if (isTiff(data)) {
    TiffHandle h(data);
    if (!h.tif) return false;
    uint32_t w = 0, ht = 0;
    TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &ht);
    // Capped so that a width above the int range cannot turn negative in the cast.
    width = static_cast<int>(std::min<uint32_t>(w, INT32_MAX));
    height = static_cast<int>(std::min<uint32_t>(ht, INT32_MAX));
    return w > 0 && ht > 0;
  }
  // stb_image takes its length as an int, so longer data is refused before the cast.
  if (data.empty() || data.size() > size_t(INT32_MAX)) return false;
  int comp = 0;
  return stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &comp) != 0;
}

std::optional<DecodedStill> DecodeStillImage(std::span<const uint8_t> data) {
  if (isTiff(data)) return decodeTiff(data);
  int w = 0, h = 0, comp = 0;
  if (data.empty() || data.size() > size_t(INT32_MAX)) return std::nullopt;
  const int len = static_cast<int>(data.size());
  if (!stbi_info_from_memory(data.data(), len, &w, &h, &comp)) return std::nullopt;
  // Checked on the header's size, before stb_image allocates room for the pixels.
  if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxImagePixels) return std::nullopt;
  DecodedStill out;
  out.width = w;
  out.height = h;
  out.sixteenBit = stbi_is_16_bit_from_memory(data.data(), len) != 0;
  const size_t count = size_t(w) * size_t(h) * 4;
  if (out.sixteenBit) {
    // The final 4 asks for RGBA whatever the file holds; comp still reports the file's own channel
    // count, so count must not be based on it.
    stbi_us* px = stbi_load_16_from_memory(data.data(), len, &w, &h, &comp, 4);
    if (!px) return std::nullopt;
    out.rgba16.assign(px, px + count);
    // stb_image owns its buffer, so it is released here once the pixels are copied into the
    // vector.
    stbi_image_free(px);
  } else {
    stbi_uc* px = stbi_load_from_memory(data.data(), len, &w, &h, &comp, 4);
    if (!px) return std::nullopt;
    out.rgba8.assign(px, px + count);
    stbi_image_free(px);
  }
  return out;
}

// ---- RTF ----

namespace {

// Groups whose text is not part of the document.
bool isDestination(const std::string& word) {
  static const char* const kSkip[] = {"fonttbl", "colortbl", "stylesheet", "info",      "pict",
                                      "header",  "footer",   "object",     "listtable", "themedata",
                                      "field",   "fldinst",  "xmlnstbl",   "generator", "expandedcolortbl"};
  for (const char* s : kSkip)
    if (word == s) return true;
  return false;
}

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Walks the bytes once with a stack of open groups. Each group carries a skip flag that new groups
// inherit and a closing brace drops, so text after a skipped group shows again.
std::optional<RtfText> ReadRtf(std::span<const uint8_t> d) {
  static constexpr char kMagic[] = "{\\rtf";
  if (d.size() < 5 || std::memcmp(d.data(), kMagic, 5) != 0) return std::nullopt;
  RtfText out;
  // There must be a line before the first character, since emit appends to the last one. Trailing
  // empty lines are dropped at the end, but one line remains even for an empty document.
  out.lines.emplace_back();
  bool sizeSeen = false;
  struct Group {
    bool skip;
  };
  std::vector<Group> groups;
  int ucSkip = 1, pendingSkip = 0;
  size_t i = 0;
  auto skipping = [&] { return !groups.empty() && groups.back().skip; };
  auto emit = [&](char c) {
    if (pendingSkip > 0) {
      --pendingSkip;
      return;
    }
    if (!skipping()) out.lines.back().push_back(c);
  };
  while (i < d.size()) {
    const uint8_t c = d[i];
    if (c == '{') {
      groups.push_back({skipping()});
      ++i;
    } else if (c == '}') {
      if (groups.empty()) return std::nullopt;
      groups.pop_back();
      ++i;
      if (groups.empty()) break;  // the document's closing brace
    } else if (c == '\\') {
      ++i;
      if (i >= d.size()) break;
      const uint8_t n = d[i];
      if (n == '\\' || n == '{' || n == '}') {
        emit(static_cast<char>(n));
        ++i;
      } else if (n == '\'') {
        if (i + 2 < d.size() && hexValue(d[i + 1]) >= 0 && hexValue(d[i + 2]) >= 0)
          emit(static_cast<char>(hexValue(d[i + 1]) * 16 + hexValue(d[i + 2])));
        // Steps over the quote and both digits, even when they are not hex and nothing was
        // emitted. For \'e9 the value is 14 * 16 + 9 = 233.
        i += 3;
      } else if (n == '*') {
        if (!groups.empty()) groups.back().skip = true;
        ++i;
      } else if (std::isalpha(n)) {
        std::string word;
        while (i < d.size() && std::isalpha(d[i])) word.push_back(static_cast<char>(d[i++]));
        bool hasArg = false;
        long arg = 0;
        bool negative = false;
        if (i < d.size() && d[i] == '-') negative = true, ++i;
        // The bound keeps arg small enough for a 32-bit long: the last digit is taken below
        // 1000000, so it ends under 10000000.
        while (i < d.size() && std::isdigit(d[i]) && arg < 1000000)
          hasArg = true, arg = arg * 10 + (d[i++] - '0');
        if (negative) arg = -arg;
        // One space after a control word is its delimiter, not text; a second one would be drawn.
        if (i < d.size() && d[i] == ' ') ++i;
        if (isDestination(word)) {
          if (!groups.empty()) groups.back().skip = true;
        } else if (word == "par" || word == "line") {
          if (!skipping()) out.lines.emplace_back();
        } else if (word == "tab") {
          emit(' ');
        } else if (word == "fs" && hasArg && !sizeSeen && !skipping()) {
          // \fs counts half points, so \fs24 gives 12. A zero or negative size leaves the default
          // but still counts as the first one seen.
          if (arg > 0) out.fontSize = arg / 2.0;
          sizeSeen = true;
        } else if (word == "uc" && hasArg) {
          ucSkip = static_cast<int>(std::clamp(arg, 0L, 4L));
        } else if (word == "u" && hasArg) {
          emit(arg >= 32 && arg < 256 ? static_cast<char>(arg) : '?');
          pendingSkip = ucSkip;
        }
      } else {
        ++i;  // a control symbol we do not draw
      }
    } else {
      // Raw line ends in the source are only layout; lines are broken by \par and \line alone.
      if (c != '\r' && c != '\n') emit(static_cast<char>(c));
      ++i;
    }
  }
  if (!groups.empty()) return std::nullopt;
  while (out.lines.size() > 1 && out.lines.back().empty()) out.lines.pop_back();
  return out;
}

// Text width needs a canvas, so a 1 x 1 buffer serves as a probe and nothing is drawn. Without it
// the width is 0, while the height is still worked out: three lines at 12 points give 43.2,
// rounded up to 44.
void MeasureRtfText(const RtfText& text, double& width, double& height) {
  int32_t status = 0;
  auto probe = ifx::PixelBuffer::create(ifx::MemoryFormat::BGRA8, 1, 1, &status);
  width = 0;
  if (probe) {
    probe->lock();
    ifx::Canvas c(*probe);
    for (const std::string& line : text.lines)
      width = std::max(width, c.textWidth(line, kRtfFont, text.fontSize));
    probe->unlock();
  }
  width = std::ceil(width);
  height = std::ceil(text.lines.size() * text.fontSize * 1.2);
}

// ---- Frames drawn on the CPU ----

FrameCanvas::FrameCanvas(int width, int height, const char* label) : width_(width), height_(height) {
  int32_t status = 0;
  buffer_ = ifx::PixelBuffer::create(ifx::MemoryFormat::BGRA8, width, height, &status);
  if (!buffer_) {
    LogPrintf("### createCGContext %d x %d failed '%s' (%08x) buf:%p\n", width, height, label,
              static_cast<unsigned>(status), static_cast<void*>(nullptr));
    return;
  }
  // The lock taken here is held through all drawing and is given back just once, by the destructor
  // or by the frame that finish() returns.
  buffer_->lock();
  canvas_ = std::make_unique<ifx::Canvas>(*buffer_);
}

FrameCanvas::~FrameCanvas() {
  // After finish() both pointers are empty, so the lock now owned by the frame is not released a
  // second time.
  if (buffer_ && canvas_) buffer_->unlock();
}

void FrameCanvas::fill(float r, float g, float b, float a) {
  fillRect(0, 0, width_, height_, r, g, b, a);
}

void FrameCanvas::fillRect(double x, double y, double w, double h, float r, float g, float b, float a) {
  // Copy mode replaces the pixels, alpha included, so a transparent colour clears the area instead
  // of leaving it unchanged.
  if (canvas_) canvas_->fillRect({x, y, w, h}, {r, g, b, a}, ifx::BlendMode::Copy);
}

void FrameCanvas::copyImage(const DecodedStill& img) {
  if (!canvas_) return;
  uint8_t* base = buffer_->baseAddress();
  const size_t rowBytes = buffer_->bytesPerRow();
  // Unscaled at the canvas origin (bottom left): the image's last row lands
  // on the canvas's last memory row.
  const int rows = std::min(img.height, height_), cols = std::min(img.width, width_);
  for (int y = 0; y < rows; ++y) {
    // Counting up from the bottom means a taller image loses its top rows. With 100 image rows on
    // a 60-row canvas, row 99 lands on 59 and row 40 on 0; rows 0 to 39 are cut. Extra columns are
    // cut on the right.
    const int srcRow = img.height - 1 - y;
    uint8_t* dst = base + size_t(height_ - 1 - y) * rowBytes;
    for (int x = 0; x < cols; ++x) {
      const size_t s = (size_t(srcRow) * img.width + x) * 4;
      uint32_t r, g, b, a;
      if (img.sixteenBit) {
        // Keeps the high byte of each sample, so 0xFFFF becomes 0xFF and both depths share the
        // maths below.
        r = img.rgba16[s] >> 8, g = img.rgba16[s + 1] >> 8, b = img.rgba16[s + 2] >> 8,
        a = img.rgba16[s + 3] >> 8;
      } else {
        r = img.rgba8[s], g = img.rgba8[s + 1], b = img.rgba8[s + 2], a = img.rgba8[s + 3];
      }
      // Premultiplies with rounding, as the buffer expects and the straight source does not
      // provide: 200 at alpha 128 gives (25600 + 127) / 255 = 100. The order changes to B, G, R
      // here too.
      dst[x * 4 + 0] = static_cast<uint8_t>((b * a + 127) / 255);
      dst[x * 4 + 1] = static_cast<uint8_t>((g * a + 127) / 255);
      dst[x * 4 + 2] = static_cast<uint8_t>((r * a + 127) / 255);
      dst[x * 4 + 3] = static_cast<uint8_t>(a);
    }
  }
}

bool FrameCanvas::drawText(const std::string& text, const std::string& font, double size, double x, double y,
                           float r, float g, float b) {
  return canvas_ && canvas_->drawText(text, font, size, x, y, {r, g, b, 1.0f});
}

// Can succeed only once: the canvas is dropped, so valid() turns false and a later call returns
// null.
PixelBufferRef FrameCanvas::finish() {
  if (!canvas_) return nullptr;
  canvas_.reset();
  // The release callback holds this pointer, which keeps the memory alive for as long as the frame
  // may use it.
  std::shared_ptr<ifx::PixelBuffer> keep = std::move(buffer_);
  // The buffer stays locked for the life of the frame that wraps it.
  PixelBufferRef frame =
      PixelBuffer::wrap(PixelFormat::BGRA32, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
                        static_cast<uint32_t>(keep->bytesPerRow()), keep->baseAddress(), [keep] { keep->unlock(); });
  // Nothing draws into it again: its picture goes up to the GPU once, not
  // at every frame it is shown (a large still would cost its upload a frame).
  if (frame) frame->setPixelsFixed();
  return frame;
}

}  // namespace zelo::media
