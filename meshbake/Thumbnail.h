#pragma once
// The 240 x 180 JPEG thumbnail of a written vertex-array file. The GL part
// draws the image and reads the pixels back; the rest (fit, file, JPEG) is
// plain code so it can be checked without a GPU.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "meshbake/VertexArrayFile.h"

namespace meshbake {

constexpr int kThumbnailWidth = 240;
constexpr int kThumbnailHeight = 180;
constexpr int kThumbnailJpegQuality = 90;

// RGB rows, top row first: kThumbnailWidth * kThumbnailHeight * 3 bytes.
using ThumbnailPixels = std::vector<uint8_t>;

// Draws the bytes of a vertex-array file; nothing when no GL context can
// be made. Bytes that are not a valid image draw only the background.
using ThumbnailRenderer = std::function<std::optional<ThumbnailPixels>(std::span<const uint8_t> file)>;

// The renderer on the headless GL device (EGL surfaceless, OpenGL 4.5 core).
std::optional<ThumbnailPixels> renderThumbnailGL(std::span<const uint8_t> file);

// The fit that keeps a model inside the view: centred on its x/y bounds and
// shrunk, never enlarged. scale is 2 / m.
struct ThumbnailFit {
  float scale;
  float translateX, translateY;
};
ThumbnailFit thumbnailFit(const ParsedImage& image);

bool writeJpeg(const std::string& path, const ThumbnailPixels& rgb);

}  // namespace meshbake
