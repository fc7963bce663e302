/*
 * Turns pixels loaded by resource name into Qt images, with a null image standing for failure.
 */
#include "ui/toolkit/ResourcePictures.h"

#include "core/LogPrintf.h"

namespace zelo {

QImage QImageFromRgba(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() < size_t(image.width) * size_t(image.height) * 4)
    return {};
  // This image only borrows the pixel buffer, at 4 bytes a pixel (400 per row for 100 pixels), so
  // it must not outlive it.
  QImage rgba(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
  return rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied);  // a deep copy
}

QImage LoadResourcePicture(const std::string& name, bool interpolate) {
  const std::optional<RgbaImage> loaded = CreateImageFromResource(name, interpolate);
  QImage image = loaded ? QImageFromRgba(*loaded) : QImage();
  if (image.isNull()) LogPrintf("### picture resource \"%s\" is missing or unreadable\n", name.c_str());
  return image;
}

}  // namespace zelo
