/*
 * Works out how a model is fitted into the thumbnail and writes finished pixels as a JPEG.
 */
#include "meshbake/Thumbnail.h"

#include <algorithm>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace meshbake {

// The floor of 2 keeps the scale at 1 or below. Ranges of 8 in x and 4 in y give m = max(2, 6, 4)
// = 6 and a scale of 1/3.
ThumbnailFit thumbnailFit(const ParsedImage& image) {
  float m = std::max({2.0f, 0.75f * (image.xMax - image.xMin), image.yMax - image.yMin});
  return {2.0f / m, -(image.xMin + image.xMax) / 2, -(image.yMin + image.yMax) / 2};
}

bool writeJpeg(const std::string& path, const ThumbnailPixels& rgb) {
  if (rgb.size() != size_t(kThumbnailWidth) * kThumbnailHeight * 3) return false;
  return stbi_write_jpg(path.c_str(), kThumbnailWidth, kThumbnailHeight, 3, rgb.data(),
                        kThumbnailJpegQuality) != 0;
}

}  // namespace meshbake
