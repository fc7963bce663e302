#include "meshbake/Thumbnail.h"

namespace meshbake {

std::optional<ThumbnailPixels> renderThumbnailGL(std::span<const uint8_t> file) {
  (void)file;
  return std::nullopt;
}

}  // namespace meshbake
