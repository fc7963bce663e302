/*
 * Allocates pixel buffers, draws pictures, rectangles and text into them on the CPU, and finds and
 * loads the fonts. Drawing starts with a locked buffer, whose base address the canvas takes once
 * on construction. Pictures, fills and glyphs then all end in blendPixel, which clips, flips y and
 * converts to the buffer's byte order; colours reach it already premultiplied. Text goes from
 * family name to font file to FreeType face through two process-wide caches, and one mutex is held
 * from the lookup until the last glyph has been used.
 */
#include "platform/imagefilter/Canvas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "platform/imagefilter/FontStandIns.h"
#include "platform/imagefilter/Kernel.h"

namespace zelo::ifx {

std::shared_ptr<PixelBuffer> PixelBuffer::create(MemoryFormat format, int width, int height,
                                                 std::int32_t* status) {
  std::int32_t dummy;
  // Lets the code below write the status without testing for null each time.
  if (!status) status = &dummy;
  if (width <= 0 || height <= 0 || width > kMaxBufferDimension || height > kMaxBufferDimension ||
      (format != MemoryFormat::ARGB8 && format != MemoryFormat::BGRA8)) {
    *status = kPixelBufferInvalidSize;
    return nullptr;
  }
  std::shared_ptr<PixelBuffer> b(new PixelBuffer());
  b->width_ = width, b->height_ = height, b->format_ = format;
  // Rows are rounded up to a multiple of 64 bytes: 17 pixels need 68 bytes and get 128. Step
  // between rows with bytesPerRow(), not width * 4.
  b->rowBytes_ = (std::size_t(width) * 4 + 63) & ~std::size_t(63);
  // The trailing () zeroes the pixels, and nothrow turns a refused allocation into the null tested
  // next.
  b->bytes_.reset(new (std::nothrow) std::uint8_t[b->rowBytes_ * std::size_t(height)]());
  if (!b->bytes_) {
    *status = kPixelBufferNoMemory;
    return nullptr;
  }
  *status = kPixelBufferOk;
  return b;
}

void PixelBuffer::lock() {
  std::lock_guard l(mutex_);
  ++locks_;
}

bool PixelBuffer::unlock() {
  std::lock_guard l(mutex_);
  if (locks_ == 0) return false;
  --locks_;
  return true;
}

// The lock count is checked just at this call; a pointer already handed out is not revoked by a
// later unlock.
std::uint8_t* PixelBuffer::baseAddress() {
  std::lock_guard l(mutex_);
  return locks_ > 0 ? bytes_.get() : nullptr;
}

Image PixelBuffer::image() {
  // Passing shared_from_this() as owner is what keeps the bytes alive for the image. It relies on
  // create() having put the buffer in a shared_ptr.
  return Image::fromMemory(bytes_.get(), width_, height_, rowBytes_, format_, shared_from_this());
}

namespace {

// FreeType libraries and faces are not thread-safe: one lock for all text.
std::mutex gFontMutex;
FT_Library gFreeType = nullptr;
// Families that resolve to the same file share one face, and with it the face's current size.
std::map<std::string, FT_Face> gFaces;      // by file; kept for the process
std::map<std::string, std::string> gFiles;  // family -> file

// Fontconfig answers with a near match when the family is missing, so exact compares the family
// found, ignoring case, and returns an empty string if it differs.
std::string matchFamily(const std::string& family, bool exact) {
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!pat) return {};
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  std::string file;
  if (match) {
    FcChar8* path = nullptr;
    FcChar8* found = nullptr;
    bool sameFamily = FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch &&
                      strcasecmp(reinterpret_cast<const char*>(found), family.c_str()) == 0;
    // The path belongs to the match pattern, so it is copied into file before the pattern is
    // destroyed.
    if ((!exact || sameFamily) && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
      file = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return file;
}

// The caller must hold gFontMutex, as for faceLocked.
std::string fileForLocked(const std::string& family) {
  auto it = gFiles.find(family);
  if (it != gFiles.end()) return it->second;
  std::string file;
  const FontStandIn standIn = FontStandInFor(family);
  if (!standIn.family) {
    file = matchFamily(family, false);
  } else {
    // The design's own face where installed, else its DejaVu stand-in,
    // else fontconfig's generic family.
    if (standIn.named) file = matchFamily(family, true);
    if (file.empty()) file = matchFamily(standIn.family, true);
    if (file.empty()) file = matchFamily(standIn.generic, false);
  }
  // An empty result is cached too, so a font installed later is not noticed by this process.
  gFiles[family] = file;
  return file;
}

FT_Face faceLocked(const std::string& family, double size) {
  if (!gFreeType && FT_Init_FreeType(&gFreeType) != 0) {
    gFreeType = nullptr;
    return nullptr;
  }
  std::string file = fileForLocked(family);
  if (file.empty()) return nullptr;
  FT_Face& face = gFaces[file];
  // A failed load leaves a null entry in the map, so the next call tries the file again.
  if (!face && FT_New_Face(gFreeType, file.c_str(), 0, &face) != 0) {
    face = nullptr;
    return nullptr;
  }
  // Sizes are in 1/64 units, and at 72 dpi a point equals a pixel: 12.5 becomes 800. The size
  // stays set on the shared face, so the lock must be held while its glyphs are loaded.
  if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72) != 0) return nullptr;
  return face;
}

// Gives R, G, B, A in 0..1 whatever the memory order; the values stay premultiplied.
void readPixel(const std::uint8_t* p, MemoryFormat f, float out[4]) {
  if (f == MemoryFormat::ARGB8) {
    out[0] = p[1] / 255.f, out[1] = p[2] / 255.f, out[2] = p[3] / 255.f, out[3] = p[0] / 255.f;
  } else {
    out[0] = p[2] / 255.f, out[1] = p[1] / 255.f, out[2] = p[0] / 255.f, out[3] = p[3] / 255.f;
  }
}

std::uint8_t toByte(float v) {
  return std::uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
}

// The characters of UTF-8 text; a byte that starts no valid sequence is
// U+FFFD, and the text goes on after it.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // invalid lead.
    int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = length > 0 && i + std::size_t(length) <= n;
    for (int k = 1; ok && k < length; ++k) {
      if ((p[i + std::size_t(k)] & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      c = (c << 6) | (p[i + std::size_t(k)] & 0x3F);
    }
    // Smallest code point allowed for each length, which rejects overlong forms: C0 80 decodes to
    // 0, below 0x80, and yields two U+FFFD as each byte is retried alone.
    static const char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    out.push_back(ok ? c : 0xFFFD);
    i += ok ? std::size_t(length) : 1;
  }
  return out;
}

}  // namespace

std::string fontFileFor(const std::string& family) {
  std::lock_guard l(gFontMutex);
  return fileForLocked(family);
}

// The buffer must stay alive and locked for as long as the canvas draws, since the raw address is
// kept.
Canvas::Canvas(PixelBuffer& buffer) : format_(buffer.format()) {
  base_ = buffer.baseAddress();
  rowBytes_ = buffer.bytesPerRow();
  width_ = buffer.width();
  height_ = buffer.height();
}

void Canvas::blendPixel(int x, int y, const float c[4], BlendMode mode) {
  // Glyphs arrive here unclipped, so this test is what keeps text inside the buffer.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Canvas y = 0 maps to the last memory row: with height 4, y = 0 is row 3.
  std::uint8_t* p = base_ + std::size_t(height_ - 1 - y) * rowBytes_ + std::size_t(x) * 4;
  float out[4] = {c[0], c[1], c[2], c[3]};
  if (mode == BlendMode::SourceOver) {
    float d[4];
    readPixel(p, format_, d);
    // Source-over for premultiplied colour: half-transparent red (0.5, 0, 0, 0.5) over opaque
    // white gives (1, 0.5, 0.5, 1).
    for (int i = 0; i < 4; ++i) out[i] = c[i] + d[i] * (1.f - c[3]);
  }
  if (format_ == MemoryFormat::ARGB8) {
    p[0] = toByte(out[3]), p[1] = toByte(out[0]), p[2] = toByte(out[1]), p[3] = toByte(out[2]);
  } else {
    p[0] = toByte(out[2]), p[1] = toByte(out[1]), p[2] = toByte(out[0]), p[3] = toByte(out[3]);
  }
}

void Canvas::drawRGBA(const std::uint8_t* rgba, int w, int h, const Rect& rect, BlendMode mode) {
  if (!valid() || !rgba || w <= 0 || h <= 0) return;
  Rect r = rect.integral().intersect({0, 0, double(width_), double(height_)});
  for (int y = int(r.y); y < int(r.maxY()); ++y) {
    // Canvas y grows upwards; the picture's row 0 is its top.
    int sy = int((rect.maxY() - (y + 0.5)) / rect.height * h);
    // Sampling uses pixel centres in the unrounded rect. With h = 2 and a rect from 0 to 4, y = 3
    // gives 0.25, row 0, and y = 0 gives 1.75, row 1. The clamp holds centres outside the rect to
    // the edge rows.
    sy = std::clamp(sy, 0, h - 1);
    for (int x = int(r.x); x < int(r.maxX()); ++x) {
      int sx = std::clamp(int((x + 0.5 - rect.x) / rect.width * w), 0, w - 1);
      const std::uint8_t* s = rgba + (std::size_t(sy) * w + sx) * 4;
      float a = s[3] / 255.f;
      float c[4] = {s[0] / 255.f * a, s[1] / 255.f * a, s[2] / 255.f * a, a};
      blendPixel(x, y, c, mode);
    }
  }
}

void Canvas::fillRect(const Rect& rect, Colour colour, BlendMode mode) {
  if (!valid()) return;
  Rect r = rect.integral().intersect({0, 0, double(width_), double(height_)});
  float c[4] = {colour.r * colour.a, colour.g * colour.a, colour.b * colour.a, colour.a};
  for (int y = int(r.y); y < int(r.maxY()); ++y)
    for (int x = int(r.x); x < int(r.maxX()); ++x) blendPixel(x, y, c, mode);
}

bool Canvas::drawText(const std::string& text, const std::string& font, double size, double x, double y,
                      Colour colour) {
  // Empty text on a valid canvas counts as success and needs no font.
  if (!valid() || text.empty()) return valid();
  std::lock_guard l(gFontMutex);
  FT_Face face = faceLocked(font, size);
  if (!face) {
    logLine("imagefilter: no font for '%s'", font.c_str());
    return false;
  }
  double pen = x;
  for (char32_t ch : codePoints(text)) {
    // A character that fails to load is skipped without moving the pen.
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    // The pen keeps its fraction and is rounded afresh for each glyph, so rounding errors do not
    // add up along the line.
    int left = int(std::lround(pen)) + g->bitmap_left;
    int top = int(std::lround(y)) + g->bitmap_top;  // canvas y of the bitmap's first row
    for (unsigned row = 0; row < bm.rows; ++row) {
      for (unsigned col = 0; col < bm.width; ++col) {
        float cover = bm.buffer[row * unsigned(std::abs(bm.pitch)) + col] / 255.f;
        if (cover <= 0) continue;
        float a = colour.a * cover;
        float c[4] = {colour.r * a, colour.g * a, colour.b * a, a};
        // top is the edge above the bitmap, hence the - 1: baseline 10 and bitmap_top 7 give 17,
        // and row 0 fills y = 16.
        blendPixel(left + int(col), top - 1 - int(row), c, BlendMode::SourceOver);
      }
    }
    pen += g->advance.x / 64.0;
  }
  return true;
}

// Takes gFontMutex itself, so it must not be called with that lock held. It sums the same advances
// by which drawText moves its pen.
TextSize measureText(const std::string& text, const std::string& font, double size) {
  std::lock_guard l(gFontMutex);
  FT_Face face = faceLocked(font, size);
  if (!face) return {};
  TextSize out;
  // FreeType's descender is normally negative, so subtracting adds it: 12 and -3 give 15.
  out.height = double(face->size->metrics.ascender - face->size->metrics.descender) / 64.0;
  for (char32_t ch : codePoints(text))
    if (FT_Load_Char(face, ch, FT_LOAD_DEFAULT) == 0) out.width += face->glyph->advance.x / 64.0;
  return out;
}

double Canvas::textWidth(const std::string& text, const std::string& font, double size) {
  return measureText(text, font, size).width;
}

}  // namespace zelo::ifx
