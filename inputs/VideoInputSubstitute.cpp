// The substitute picture of a video input: what a layer shows while the
// input has no signal (or is disabled) and "ShowSubstitute" is on. It is
// drawn into one of four 32-bit ARGB images, queued as a pixel buffer, and
// handed to the layers as a texture of its own.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/LogPrintf.h"
#include "inputs/VideoInput.h"
#include "media/MediaServices.h"
#include "platform/imagefilter/Canvas.h"
#include "render/gpu/VideoTexture.h"

namespace zelo {
namespace {

// Works on demand: GetSubstituteFrame compares a signature of what the picture depends on with
// that of the last drawing, has RenderSubstitute draw again when needed, and turns the newest
// queued buffer into a texture that it keeps until a newer buffer appears. The texts from
// SubstituteTexts feed both the drawing and the signature, so a changed text leads to a new
// picture. Locks nest in one order: the drawing mutex, then substituteLock_, then
// substituteQueueLock_.
constexpr const char* kSubstituteFont = "Monaco";  // fixed pitch; DejaVu Sans Mono where it is missing
constexpr double kLine1Size = 72, kTextSize = 48;
constexpr double kStrokeWidth = 2;
constexpr ifx::Colour kBlue{0, 0, 1, 1}, kWhite{1, 1, 1, 1};
constexpr uint32_t kFourCCBGRA = 0x42475241;

// A line of the given width, as squares along it.
void StrokeLine(ifx::Canvas& c, double x0, double y0, double x1, double y1, double width) {
  const double length = std::hypot(x1 - x0, y1 - y0);
  // Two steps per pixel of length make the squares overlap into a solid line; a 512 by 384
  // diagonal is about 638 long and takes 1276 steps. The minimum of 1 keeps the division below
  // valid when both ends coincide.
  const int steps = std::max(1, static_cast<int>(std::ceil(length * 2)));
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
    c.fillRect({x - width / 2, y - width / 2, width, width}, kWhite, ifx::BlendMode::Copy);
  }
}

}  // namespace

std::vector<videoInput::SubstituteText> videoInput::SubstituteTexts() const {
  const double w = substituteWidth, h = substituteHeight;
  const int index = inputNumber.load() - kFirstVideoInput;
  // Input 241 has index 0 and gives "255.241" and "Video Input 1"; input 248 gives "255.248" and
  // "Video Input 8". The clamp keeps the result a single digit even while the number is still 0.
  const char digit = static_cast<char>('0' + std::clamp(index + 1, 0, 9));
  std::string address = "255.241", title = "Video Input 1";
  address.back() = digit;
  title.back() = digit;
  std::vector<SubstituteText> out;
  if (active.load()) {
    const std::string line1 = GetLabelLine1(), line2 = GetLabelLine2(), error = GetErrorText();
    if (!line1.empty()) out.push_back({line1, kLine1Size, w / 2 - 230, h / 2 + 18});
    // The address takes the place of an empty second line. At 512 by 384 the first line starts at
    // (26, 210) and the address at (26, 142).
    if (!line2.empty())
      out.push_back({line2, kTextSize, w / 2 - 225, h / 2 - 50});
    else
      out.push_back({address, kTextSize, w / 2 - 230, h / 2 - 50});
    if (!error.empty()) out.push_back({error, kTextSize, w / 2 - 225, h / 2 - 110});
  } else {
    out.push_back({title, kTextSize, w / 2 - 230, h / 2 + 50});
    out.push_back({address, kTextSize, w / 2 - 230, h / 2 - 20});
    out.push_back({"Disabled", kTextSize, w / 2 - 225, h / 2 - 80});
  }
  return out;
}

// An active input 241 showing its substitute, with no image, a first line "CAM" and no other text,
// gives "11|512x384|0|CAM|255.241|". Of the image only the width counts, so a new image of equal
// width has to be announced through substituteDirty.
std::string videoInput::substituteSignature() const {
  std::string s = std::to_string(active.load()) + std::to_string(showSubstitute.load()) + "|" +
                  std::to_string(substituteWidth) + "x" + std::to_string(substituteHeight) + "|" +
                  std::to_string(substituteImage ? substituteImage->width : 0) + "|";
  for (const SubstituteText& t : SubstituteTexts()) s += t.text + "|";
  return s;
}

void videoInput::RenderSubstitute() {
  std::lock_guard lock(substituteLock_);
  if (substituteBuffer_.empty()) {
    substituteRowBytes = substituteWidth * 4;
    // One block holds all four images: 2048 bytes a row times 384 rows times 4 is 3,145,728 bytes
    // at the default size. It is allocated only while empty, so a change of size must empty it
    // first, or the offsets below no longer fit.
    substituteBuffer_.assign(static_cast<size_t>(substituteRowBytes) * substituteHeight * kSubstituteImages, 0);
    substituteReadIndex_ = substituteWriteIndex_ = 0;
  }
  // The next image, never the one a reader holds.
  int next = (substituteWriteIndex_ + 1) % kSubstituteImages;
  // With the read index at 0 and the write index at 3, next becomes 0 and is moved on to 1.
  if (next == substituteReadIndex_) next = (next + 1) % kSubstituteImages;
  const int w = substituteWidth, h = substituteHeight;
  const size_t imageBytes = static_cast<size_t>(substituteRowBytes) * h;
  uint8_t* image = substituteBuffer_.data() + imageBytes * static_cast<size_t>(next);

  if (showSubstitute.load()) {
    std::int32_t status = 0;
    ifx::PixelBufferRef bitmap = ifx::PixelBuffer::create(ifx::MemoryFormat::ARGB8, w, h, &status);
    if (!bitmap) {
      LogLine("VideoInput - error creating CGContext for Substitute image");
      std::memset(image, 0, imageBytes);
    } else {
      bitmap->lock();
      ifx::Canvas c(*bitmap);
      // A loaded image covers the whole picture and replaces the border, the cross and the texts.
      if (substituteImage && substituteImage->width > 0 && substituteImage->height > 0) {
        c.drawRGBA(substituteImage->pixels.data(), substituteImage->width, substituteImage->height,
                   {0, 0, static_cast<double>(w), static_cast<double>(h)}, ifx::BlendMode::Copy);
      } else {
        c.fillRect({0, 0, static_cast<double>(w), static_cast<double>(h)}, kBlue, ifx::BlendMode::Copy);
        // The border: a 2-pixel stroke on the rectangle inset by 1.
        const double W = w, H = h;
        c.fillRect({0, 0, W, kStrokeWidth}, kWhite, ifx::BlendMode::Copy);
        c.fillRect({0, H - kStrokeWidth, W, kStrokeWidth}, kWhite, ifx::BlendMode::Copy);
        c.fillRect({0, 0, kStrokeWidth, H}, kWhite, ifx::BlendMode::Copy);
        c.fillRect({W - kStrokeWidth, 0, kStrokeWidth, H}, kWhite, ifx::BlendMode::Copy);
        StrokeLine(c, 0.5, 0.5, W - 1, H - 1, kStrokeWidth);
        StrokeLine(c, 1, H - 1, W - 1, 1, kStrokeWidth);
        for (const SubstituteText& t : SubstituteTexts()) c.drawText(t.text, kSubstituteFont, t.size, t.x, t.y, kWhite);
      }
      // Copied row by row because the bitmap's rows may be longer than w * 4 bytes.
      const uint8_t* src = bitmap->baseAddress();
      for (int y = 0; y < h; ++y)
        std::memcpy(image + static_cast<size_t>(y) * substituteRowBytes, src + static_cast<size_t>(y) * bitmap->bytesPerRow(),
                    static_cast<size_t>(w) * 4);
      bitmap->unlock();
    }
  } else {
    // With the substitute switched off, a fully transparent picture is still queued, so the layers
    // do not keep the old one.
    std::memset(image, 0, imageBytes);
  }

  // Each rendering gets a new buffer, so whoever still holds an earlier one keeps its picture
  // intact, and GetSubstituteFrame can tell a new picture by the buffer alone. If creating or
  // locking fails, the queue keeps what it had.
  PixelBufferRef buffer = PixelBuffer::create(PixelFormat::ARGB32, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (buffer && buffer->lock(LockMode::ReadWrite)) {
    auto* dst = static_cast<uint8_t*>(buffer->baseAddress());
    for (int y = 0; y < h; ++y)
      std::memcpy(dst + static_cast<size_t>(y) * buffer->bytesPerRow(), image + static_cast<size_t>(y) * substituteRowBytes,
                  static_cast<size_t>(w) * 4);
    buffer->unlock(LockMode::ReadWrite);
    std::lock_guard queueLock(substituteQueueLock_);
    substituteQueue_.push_back(buffer);
    while (substituteQueue_.size() > kSubstituteQueueLength) substituteQueue_.pop_front();
    substitutePixelBuffer = buffer;
    substituteQueued.store(true);
  }
  substituteWriteIndex_ = next;
}

PixelBufferRef videoInput::NewestSubstituteBuffer() {
  std::lock_guard lock(substituteQueueLock_);
  return substituteQueue_.empty() ? nullptr : substituteQueue_.back();
}

std::shared_ptr<video_texture> videoInput::GetSubstituteFrame(int32_t* serial) {
  // The serial is left untouched on every null return.
  if (!substituteShowing.load()) return nullptr;
  // One drawing and one upload at a time, whichever layer asks.
  static std::mutex drawing;
  // The mutex is static, so it is shared by all inputs, not one for each. It also guards
  // substituteRendered_, substituteUploaded_ and substituteVersion_ here.
  std::lock_guard lock(drawing);
  // Taken before drawing: a text that changes meanwhile makes the next signature differ and causes
  // another drawing.
  const std::string signature = substituteSignature();
  // The exchange stands first so that the flag is cleared on every pass; a change flagged during
  // the drawing then survives for the next call.
  if (substituteDirty.exchange(false) || signature != substituteRendered_ || !substituteQueued.load()) {
    RenderSubstitute();
    substituteRendered_ = signature;
  }
  substituteChanged.store(false);
  const PixelBufferRef newest = NewestSubstituteBuffer();
  if (!newest) return nullptr;
  if (newest != substituteUploaded_ || !substituteTexture_) {
    // The GPU takes B G R A: the ARGB rows are turned around on the way.
    const uint32_t w = newest->width(), h = newest->height();
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    if (!newest->lock(LockMode::ReadOnly)) return nullptr;
    const auto* src = static_cast<const uint8_t*>(newest->baseAddress());
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* s = src + static_cast<size_t>(y) * newest->bytesPerRow();
      uint8_t* d = bgra.data() + static_cast<size_t>(y) * w * 4;
      // Orange stored as A 255, R 255, G 128, B 0 comes out as 0, 128, 255, 255.
      for (uint32_t x = 0; x < w; ++x, s += 4, d += 4) d[0] = s[3], d[1] = s[2], d[2] = s[1], d[3] = s[0];
    }
    newest->unlock(LockMode::ReadOnly);
    std::shared_ptr<video_texture> texture;
    {
      std::lock_guard media(GlobalMediaLock());
      texture = std::make_shared<video_texture>();
    }
    video_texture::setupInputTexture(texture.get(), w, h, kFourCCBGRA);
    {
      std::lock_guard fields(texture->mutex);
      // The first upload gets 0x40000001, and each later one a higher serial, so a layer can tell
      // that the picture changed.
      texture->serial = kSubstituteSerialBase + ++substituteVersion_;
      texture->colourSpace = kColourSpaceRec709;
      texture->flip = 1;
      texture->sRGB = true;
    }
    // On failure the uploaded buffer is not recorded, so the next call tries again with a new
    // texture and serial.
    if (!video_texture::loadTexture(texture.get(), bgra.data(), w * 4)) return nullptr;
    // The swap drops this input's reference to the previous texture, which has to happen under
    // GlobalMediaLock.
    std::lock_guard media(GlobalMediaLock());
    substituteTexture_ = std::move(texture);
    substituteUploaded_ = newest;
  }
  if (serial) *serial = kSubstituteSerialBase + substituteVersion_;
  return substituteTexture_;
}

}  // namespace zelo
