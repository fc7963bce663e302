#pragma once
// PNG decoding for the glyph sheet: 4 bytes a pixel, R G B A.
#include <cstdint>
#include <vector>

bool ZeloDecodeImageRGBA(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels, uint32_t& width,
                         uint32_t& height);
