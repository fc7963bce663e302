/*
 * Keeps a grid of 16-bit text cells in a GPU buffer and writes characters at a cursor. setLocation
 * turns a column and row into a cell pointer and putstr moves it along the row; while it is null,
 * text is dropped. setBounds clears it, so a location must be set again before writing.
 */
#include "render/mgl/TextBuffer.h"

#include <cstring>

#include "core/LogPrintf.h"
#include "render/gpu/RenderContext.h"

namespace {
constexpr uint32_t kMaxCells = 1u << 20;
}

std::unique_ptr<ZeloTextBuffer> ZeloTextBuffer::CreateTextBuffer(uint32_t columns, uint32_t rows) {
  auto t = std::make_unique<ZeloTextBuffer>();
  t->setBounds(columns, rows);
  t->setLocation(0, 0);
  return t;
}

ZeloTextBuffer::~ZeloTextBuffer() {
  LogLine("ZeloTextBuffer dealloc");
}

void ZeloTextBuffer::setBounds(uint32_t columns, uint32_t rows) {
  cursor_ = nullptr;
  if (columns == bounds[0] && rows == bounds[1] && buffer) return;
  buffer.reset();
  bounds[0] = columns;
  bounds[1] = rows;
  // Multiplied in 64 bits so that huge bounds cannot wrap to a count under the limit.
  const uint64_t cells = static_cast<uint64_t>(columns) * rows;
  if (cells == 0 || cells > kMaxCells) {
    if (cells) LogPrintf("### text buffer of %u x %u cells not made\n", columns, rows);
    bounds[0] = bounds[1] = 0;
    return;
  }
  if (ZeloMetalInUse) buffer = ZeloMetalDevice->newBuffer(cells * 2);  // zero-filled
}

uint16_t* ZeloTextBuffer::contents() const {
  return buffer ? static_cast<uint16_t*>(buffer->contents()) : nullptr;
}

void ZeloTextBuffer::setLocation(int32_t column, int32_t row) {
  location[0] = column;
  location[1] = row;
  uint16_t* cells = contents();
  if (!cells || column < 0 || row < 0 || static_cast<uint32_t>(column) >= bounds[0] ||
      static_cast<uint32_t>(row) >= bounds[1]) {
    cursor_ = nullptr;
    return;
  }
  cursor_ = cells + static_cast<size_t>(row) * bounds[0] + static_cast<size_t>(column);
}

void ZeloTextBuffer::putstr(const char* text) {
  if (!text || !*text || !cursor_) return;
  for (const char* c = text; *c; ++c) {
    // Text stops at the end of its row and does not run on into the next.
    if (location[0] < 0 || static_cast<uint32_t>(location[0]) >= bounds[0]) {
      cursor_ = nullptr;
      return;
    }
    *cursor_++ = static_cast<uint16_t>(static_cast<unsigned char>(*c) | colour);
    ++location[0];
  }
  if (static_cast<uint32_t>(location[0]) >= bounds[0]) cursor_ = nullptr;
}

// Scales each channel from 0 to 1 onto 0 to 7 and packs them above the low seven bits: (1, 0.5, 0)
// gives levels 7, 3, 0 and 0xEC00.
uint16_t ZeloTextBuffer::colourFor(float r, float g, float b) {
  auto level = [](float v) { return static_cast<uint16_t>(static_cast<int>(v * 7.9f) & 7); };
  return static_cast<uint16_t>(level(r) << 13 | level(g) << 10 | level(b) << 7);
}

void ZeloTextBuffer::setColourR(float r, float g, float b) {
  colour = colourFor(r, g, b);
}
