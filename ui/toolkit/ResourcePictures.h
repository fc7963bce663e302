#pragma once
// Pictures of the application's resources folder as Qt pictures: read by
// CreateImageFromResource (PNG or JPEG by extension), ARGB32 premultiplied.
// A missing or unreadable resource gives a null picture and one log line
// naming it; callers that keep what they load log a missing picture once.
#include <QImage>
#include <string>

#include "core/ImageLoading.h"

namespace zelo {

QImage QImageFromRgba(const RgbaImage& image);
QImage LoadResourcePicture(const std::string& name, bool interpolate);

}  // namespace zelo
