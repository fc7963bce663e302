// Writes the heads-up glyph sheet: 160 x 256 pixels, 16 x 16 cells of
// 10 x 16, character c in column c mod 16 and row c / 16, white glyphs whose
// every byte is their coverage (so grey level and alpha agree), of a freely
// licensed monospace font (DejaVu Sans Mono by default).
//   make_glyph_sheet <output.png> [font.ttf]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {
constexpr int kCellW = 10, kCellH = 16, kColumns = 16, kRows = 16;
constexpr int kSheetW = kCellW * kColumns, kSheetH = kCellH * kRows;
constexpr int kPixelHeight = 13;  // glyph size in pixels
constexpr int kBaseline = 12;     // from the top of a cell
constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output.png> [font.ttf]\n", argv[0]);
    return 2;
  }
  const char* fontPath = argc > 2 ? argv[2] : kDefaultFont;
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, fontPath, 0, &face)) {
    std::fprintf(stderr, "cannot open font %s\n", fontPath);
    return 1;
  }
  FT_Set_Pixel_Sizes(face, 0, kPixelHeight);
  std::vector<unsigned char> sheet(static_cast<size_t>(kSheetW) * kSheetH * 4, 0);
  for (int c = 33; c < 127; ++c) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot g = face->glyph;
    const int cellX = (c % kColumns) * kCellW, cellY = (c / kColumns) * kCellH;
    const int left = (kCellW - static_cast<int>(g->advance.x >> 6)) / 2 + g->bitmap_left;
    const int top = kBaseline - g->bitmap_top;
    for (unsigned row = 0; row < g->bitmap.rows; ++row) {
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int x = left + static_cast<int>(col), y = top + static_cast<int>(row);
        if (x < 0 || x >= kCellW || y < 0 || y >= kCellH) continue;
        const unsigned char v = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
        unsigned char* p = &sheet[(static_cast<size_t>(cellY + y) * kSheetW + cellX + x) * 4];
        p[0] = p[1] = p[2] = p[3] = v;
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  if (!stbi_write_png(argv[1], kSheetW, kSheetH, 4, sheet.data(), kSheetW * 4)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
