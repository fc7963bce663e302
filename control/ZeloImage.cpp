/*
 * Holds a compressed picture until it is asked for, then turns it into an RGBA surface.
 * setImageData only stores bytes; cg_image takes them, derives the surface size from the sent and
 * original sizes, decodes, scales and keeps the result for later calls. Both sizes must be set
 * before cg_image, because it uses up the data even when no picture results. Only the sizes are
 * locked; the data, picture and countdown rely on a single thread.
 */
#include "control/ZeloImage.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "app/AppServices.h"
#include "core/LogPrintf.h"

namespace zelo {

namespace {

constexpr int kWantedCountdown = 5;

// The picture drawn over the whole surface: bilinear, premultiplied.
void DrawScaled(const RgbaImage& source, RgbaImage& surface) {
  const int sw = source.width, sh = source.height, dw = surface.width, dh = surface.height;
  // Alpha is multiplied in before blending, so the colour of transparent pixels does not bleed
  // into the edges. A value of 200 at alpha 128 counts as about 100.4.
  auto texel = [&](int x, int y, int c) -> float {
    const uint8_t* p = &source.pixels[(static_cast<size_t>(y) * sw + x) * 4];
    const float a = p[3] / 255.0f;
    return c == 3 ? p[3] : p[c] * a;
  };
  for (int y = 0; y < dh; ++y) {
    // Maps pixel centres, not corners: going from 4 rows to 2, row 0 lands on 0.5 and blends
    // source rows 0 and 1 equally. The clamp keeps border pixels inside the source.
    const float fy = std::clamp((y + 0.5f) * sh / dh - 0.5f, 0.0f, static_cast<float>(sh - 1));
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
    const float ty = fy - y0;
    for (int x = 0; x < dw; ++x) {
      const float fx = std::clamp((x + 0.5f) * sw / dw - 0.5f, 0.0f, static_cast<float>(sw - 1));
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
      const float tx = fx - x0;
      uint8_t* out = &surface.pixels[(static_cast<size_t>(y) * dw + x) * 4];
      for (int c = 0; c < 4; ++c) {
        const float top = texel(x0, y0, c) * (1 - tx) + texel(x1, y0, c) * tx;
        const float bottom = texel(x0, y1, c) * (1 - tx) + texel(x1, y1, c) * tx;
        out[c] = static_cast<uint8_t>(std::clamp(std::lround(top * (1 - ty) + bottom * ty), 0L, 255L));
      }
    }
  }
}

std::optional<RgbaImage> Decode(const std::vector<uint8_t>& data) {
  if (auto png = CreateImageFromPNGData(data, true)) return png;
  return CreateImageFromJPEGData(data, true);
}

}  // namespace

std::shared_ptr<ZeloImage> ZeloImage::imageWithResourceNamed(const std::string& name) {
  std::ifstream in(GetResourcePath() + "/" + name, std::ios::binary);
  if (!in) return nullptr;
  auto image = std::make_shared<ZeloImage>();
  // Only the bytes are set, undecoded; the two sizes are left to the caller.
  image->setImageData(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  return image;
}

void ZeloImage::setImageData(std::vector<uint8_t> data) {
  data_ = std::move(data);
}

void ZeloImage::setImageSize(Size2D size) {
  std::lock_guard lock(sizeLock_);
  imageSize_ = size;
}

Size2D ZeloImage::imageSize() const {
  std::lock_guard lock(sizeLock_);
  return imageSize_;
}

void ZeloImage::setOriginalSize(Size2D size) {
  std::lock_guard lock(sizeLock_);
  originalSize_ = size;
}

Size2D ZeloImage::originalSize() const {
  std::lock_guard lock(sizeLock_);
  return originalSize_;
}

int ZeloImage::wanted() {
  // After a use, successive calls give 4, 3, 2, 1, 0 and then stay at 0.
  if (wanted_ > 0) return --wanted_;
  return 0;
}

const RgbaImage* ZeloImage::cg_image() {
  wanted_ = kWantedCountdown;
  if (!data_) return image_ ? &*image_ : nullptr;
  // Taken out before any check, so that data which cannot be used is tried once and not again on
  // every call.
  const std::vector<uint8_t> data = std::move(*data_);
  data_.reset();
  const Size2D sent = imageSize(), source = originalSize();
  // The proportions divide by both sizes: an entry with a zero size has no
  // picture to make, and the one before stays.
  if (!(sent.width > 0) || !(sent.height > 0) || !(source.width > 0) || !(source.height > 0)) {
    LogPrintf("### server image %d: size %gx%g from %gx%g, data dropped\n", zeloObjectImageIndex_, sent.width,
              sent.height, source.width, source.height);
    return image_ ? &*image_ : nullptr;
  }
  // 1, 2. The surface has the source's proportions within the sent size
  // (the products come first, so that exact sizes stay exact).
  const double d = (source.width / source.height) / (sent.width / sent.height);
  double w, h;
  if (d > 1) {
    w = sent.width;
    h = std::trunc(sent.width * source.height / source.width);
  } else {
    w = source.width * sent.height / source.height;
    h = sent.height;
  }
  const Size2D size{std::ceil(w), std::ceil(h)};
  // 3.
  if (!(size == ctxSize_) || !privateCtx_) {
    ctxSize_ = size;
    privateCtx_.reset();
    // Tested as doubles before the conversion to int. A very flat source can fail here: 1000x1 in
    // 100x100 gives height 0, so no surface is made and the previous picture stays.
    if (size.width >= 1 && size.height >= 1 && size.width * size.height <= static_cast<double>(kMaxImagePixels)) {
      RgbaImage surface;
      surface.width = static_cast<int>(size.width);
      surface.height = static_cast<int>(size.height);
      surface.pixels.assign(static_cast<size_t>(surface.width) * surface.height * 4, 0);
      privateCtx_ = std::move(surface);
    }
  }
  // 4.
  if (!privateCtx_) return image_ ? &*image_ : nullptr;
  const std::optional<RgbaImage> decoded = Decode(data);
  if (!decoded || decoded->width <= 0 || decoded->height <= 0) return image_ ? &*image_ : nullptr;
  DrawScaled(*decoded, *privateCtx_);
  // A copy, because privateCtx_ is kept for the next picture of this size; DrawScaled writes every
  // pixel, so it needs no clearing. The returned pointer leads into image_, whose pixels change
  // when a later call makes a new picture.
  image_ = *privateCtx_;
  return &*image_;
}

const RgbaImage* ZeloImage::cv_image() {
  wanted_ = kWantedCountdown;
  // Waiting data is discarded, so a following cg_image gives the previous picture.
  data_.reset();
  return nullptr;
}

Rect2D ZeloImage::getCenteredRect(const Rect2D& rect) {
  // This call may decode new data and restarts the countdown; a non-null result means image_ is
  // filled for the lines below.
  if (!cg_image()) return rect;
  const Size2D source = originalSize();
  return AspectFitRectForImageSize(image_->width, image_->height, source.width, source.height, rect);
}

ServerChanges& ChangeIncrementsDict::changesForZelo(const std::string& name) {
  auto it = changes_.find(name);
  if (it == changes_.end()) {
    // The final 1 is the waiting flag. Map references survive later insertions and nothing here
    // erases, so a returned record stays valid as long as the dictionary.
    ServerChanges fresh{-1, -1, -1, -1, -1, -1, -1, -1, 1};
    it = changes_.emplace(name, fresh).first;
  }
  return it->second;
}

}  // namespace zelo
