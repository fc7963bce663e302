#pragma once
// One small picture a server sends back in its status replies (a layer's,
// an output master's or a mix's "live image feedback"). The data stays as
// it arrived until the picture is asked for; then it is decoded (PNG or
// JPEG) and drawn into a surface of the source's proportions, RGBA with
// premultiplied alpha, reused while its size stays the same.
//
// Main thread, like the server objects that own the images.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ImageLoading.h"
#include "core/RectHelpers.h"

namespace zelo {

class ZeloImage {
 public:
  ZeloImage() = default;
  explicit ZeloImage(int index) : zeloObjectImageIndex_(index) {}
  // An image whose data is the application resource of that name, when
  // there is one.
  static std::shared_ptr<ZeloImage> imageWithResourceNamed(const std::string& name);

  void setImageData(std::vector<uint8_t> data);
  const std::optional<std::vector<uint8_t>>& imageData() const { return data_; }
  void setImageSize(Size2D size);
  Size2D imageSize() const;
  void setOriginalSize(Size2D size);
  Size2D originalSize() const;
  void setArrived(double date) { arrived_ = date; }
  double arrived() const { return arrived_; }
  int zeloObjectImageIndex() const { return zeloObjectImageIndex_; }
  void setZeloObjectImageIndex(int index) { zeloObjectImageIndex_ = index; }

  // The countdown after one step (5 after every use of the picture).
  int wanted();

  // The picture, made from new data when there is some: premultiplied
  // RGBA. Nothing before the first picture. Data that does not decode, or
  // that came with a zero size, leaves the previous picture.
  const RgbaImage* cg_image();
  // The pixel-buffer form: nothing fills it.
  const RgbaImage* cv_image();
  // The picture fitted into the rectangle with the source's proportions;
  // the rectangle itself when there is no picture.
  Rect2D getCenteredRect(const Rect2D& rect);
  Size2D ctxSize() const { return ctxSize_; }

 private:
  std::optional<std::vector<uint8_t>> data_;
  mutable std::mutex sizeLock_;
  Size2D imageSize_, originalSize_;
  double arrived_ = 0;
  int wanted_ = 0;
  std::optional<RgbaImage> image_;
  Size2D ctxSize_;
  std::optional<RgbaImage> privateCtx_;
  int zeloObjectImageIndex_ = 0;
};

// What one client last saw of every server's change counters.
struct ServerChanges {
  int32_t address = 0;
  int32_t state = 0;
  int32_t image = 0;
  int32_t prefsDict = 0;
  int32_t server = 0;
  int32_t generalStatusMajorChangeIncrement = 0;
  int32_t network = 0;
  int32_t name = 0;
  uint8_t _waitingForGeneralStatus = 0;
  bool operator==(const ServerChanges&) const = default;
};

class ChangeIncrementsDict {
 public:
  // The record for a server name; a new one has every counter at -1 (and
  // waits for a status), so that it differs at the first comparison.
  ServerChanges& changesForZelo(const std::string& name);

 private:
  std::map<std::string, ServerChanges> changes_;
};

}  // namespace zelo
