/*
 * Decodes a PNG held in memory into tightly packed RGBA rows with a file-local build of stb_image;
 * on failure the outputs keep their old values.
 */
#include "render/gpu/ImageDecode.h"

#include <climits>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

bool ZeloDecodeImageRGBA(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels, uint32_t& width,
                         uint32_t& height) {
  if (file.empty() || file.size() > INT_MAX) return false;
  int w = 0, h = 0, n = 0;
  // The 4 asks for four channels whatever the file holds; n receives the file's own count and goes
  // unused.
  stbi_uc* data = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
  if (!data) return false;
  pixels.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  stbi_image_free(data);
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  return true;
}
