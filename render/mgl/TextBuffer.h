#pragma once
// A character grid of 16-bit cells in a GPU buffer: the character in the low
// byte, colour as 3 bits each of red (15-13), green (12-10) and blue (9-7).
// The heads-up pages write into it like a terminal.
#include <cstdint>
#include <memory>

#include "platform/gpu/Metal.h"

class ZeloTextBuffer {
 public:
  static std::unique_ptr<ZeloTextBuffer> CreateTextBuffer(uint32_t columns, uint32_t rows);
  ~ZeloTextBuffer();
  void setBounds(uint32_t columns, uint32_t rows);
  // A location outside the grid clears the cursor: nothing is written.
  void setLocation(int32_t column, int32_t row);
  void putstr(const char* text);
  void setColourR(float r, float g, float b);
  // The cell colour of three components 0..1 (3 bits each).
  static uint16_t colourFor(float r, float g, float b);
  uint16_t* contents() const;
  uint16_t* cursor() const { return cursor_; }

  uint32_t bounds[2] = {0, 0};
  int32_t location[2] = {0, 0};
  uint16_t colour = 0xFF80;
  int8_t zebra_stripes = 0, transparent = 0, flip = 0;
  int32_t position = 0;
  zelo::gpu::BufferPtr buffer;
  double screenOrigin[2] = {0, 0};
  double cellSize[2] = {20, 32};

 private:
  uint16_t* cursor_ = nullptr;
};
