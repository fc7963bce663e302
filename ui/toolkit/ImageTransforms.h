#pragma once
// Transforms of pictures: tinting, hue rotation, a background-and-alpha
// composite, colour lookups through a 32 x 32 x 32 cube, darkening by
// contrast, colour inversion, cropping, rotation, copies (also as JPEG), a
// picture of a widget, and the debug dump of a picture.
//
// Every transform returns a new picture (ARGB32 premultiplied) and leaves the
// one given untouched. A picture keeps its name and flipped mark as the
// texts "name" and "flipped"; pixels are always kept upright (Qt draws
// top-down), so the flipped flags only set the result's mark. CPU passes,
// main thread.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "ui/toolkit/Color.h"

class QWidget;

namespace zelo {

QString ImageName(const QImage& image);
void SetImageName(QImage& image, const QString& name);
bool ImageIsFlipped(const QImage& image);
void SetImageFlipped(QImage& image, bool flipped);

// The colour in the shape of the picture's opaque pixels.
QImage TintedImageWithColor(const QImage& image, const ColorRef& color);
QImage TintedImageWithColor(const QImage& image, const ColorRef& color, bool flipped);
// The hues turned by the angle (radians) about the grey axis; angle 0 gives
// the picture itself.
QImage AdjustImageWithHue(const QImage& image, float angle);
// Filled with the colour (clear without one), then the picture laid over it
// source-atop at the alpha.
QImage ImageWithBackgroundColor(const QImage& image, const ColorRef& color, float alpha, bool flipped);

// The lookup cube (ColorLookupCube) as bytes: 32^3 entries of four floats.
std::vector<uint8_t> ColorLookupForAlpha(float alpha, float minBrightness, float maxBrightness, float minSaturation,
                                         float maxSaturation);
// The picture seen through the cube, sampled trilinearly. A null picture
// for no data and for data whose length is not N^3 x 16 bytes (logged).
QImage ImageWithColorLookup(const QImage& image, std::span<const uint8_t> lookup, bool flipped);

// Black (k > 0) or white (k <= 0) at alpha min(|k|, 1) laid over the
// opaque pixels.
QImage DarkenedImageWithContrast(const QImage& image, float k);
// The named picture of the resources folder ("<name>.png", ".jpg" or
// ".tiff"); with the contrast setting below 1, darkened by (1 - c) / 1.5.
// A null picture when there is none.
QImage ContrastedImageNamed(const QString& name);
// The named picture of the resources folder; null when missing.
QImage ImageNamed(const QString& name);

// Colours inverted, then the luminance sharpened (sharpness 0.4 over a 3x3
// neighbourhood), onto a new picture of the same size and name.
QImage ImageWithColorInverted(const QImage& image);

// The top-left w x h of the picture on a new flipped picture of that size.
QImage ImageCroppedToSize(const QImage& image, int width, int height);
QImage ImageCroppedToHeight(const QImage& image, int height);
// Turned about its centre by the degrees (counter-clockwise), on a picture
// of the exchanged size.
QImage RotatedImage(const QImage& image, float degrees);
QImage CgImageCopy(const QImage& image);
// Upside down.
QImage CgImageCopyFlipped(const QImage& image);
// JPEG at quality 100; empty for a null picture.
QByteArray DataAsJpeg(const QImage& image);
// The widget's pixels in the rectangle (its own coordinates).
QImage ImageWithFocusedViewRect(QWidget* view, const QRect& rect);
// The picture drawn at the alpha onto a new one of its pixel size.
QImage ImageWithCGImage(const QImage& image, float alpha);

// Writes the picture as "debugImage.tiff" into the desktop folder, logs
// "wrote to file %@" to the system log and, with a display, opens it with
// xdg-open. Returns the picture. False in `written` when writing failed.
const QImage& DebugImage(const QImage& image, bool* written = nullptr);
// The TIFF writer under DebugImage: 8-bit RGBA, one strip per row.
bool WriteTiff(const QImage& image, const std::string& path);

}  // namespace zelo
