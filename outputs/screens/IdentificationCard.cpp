/*
 * Paints an identification card onto a canvas: a flat colour chosen by index, then three lines of
 * text, each over its own blurred shadow. DrawIdentificationCard works out sizes and positions
 * from the canvas and leaves each line to DrawShadowedText, which renders the shadow in a
 * temporary pixel buffer, blurs its alpha and composites it before the text. Positions are
 * baselines measured from the bottom edge, so a larger y is higher on the card.
 */
#include "outputs/screens/IdentificationCard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/StringFormat.h"

namespace zelo {
namespace {

constexpr ifx::Colour kTextColour{1, 1, 1, 1};

// A box blur of one channel, three passes each way: close to a Gaussian of
// the given radius at a fraction of its cost.
void BlurAlpha(std::vector<float>& a, int w, int h, int radius) {
  // A third of the radius for each of the three passes: radius 10 gives r = 3, a window of 7
  // samples and a total reach of 9 pixels. The minimum of 1 keeps small radii blurring.
  const int r = std::max(1, radius / 3);
  std::vector<float> tmp(a.size());
  auto pass = [&](bool horizontal) {
    const int n = horizontal ? w : h, lines = horizontal ? h : w;
    for (int line = 0; line < lines; ++line) {
      auto at = [&](int i) -> float& {
        return horizontal ? a[size_t(line) * w + i] : a[size_t(i) * w + line];
      };
      float sum = 0;
      // Samples beyond the ends count as transparent while the divisor stays 2r + 1, so alpha
      // fades towards the buffer's edge.
      for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? at(i) : 0;
      for (int i = 0; i < n; ++i) {
        tmp[horizontal ? size_t(line) * w + i : size_t(i) * w + line] = sum / float(2 * r + 1);
        // The window slides instead of being summed afresh, so the cost doesn't grow with r. With
        // r = 3, moving on from i = 0 drops nothing (out is -3) and adds sample 4.
        const int out = i - r, in = i + r + 1;
        if (out >= 0) sum -= at(out);
        if (in < n) sum += at(in);
      }
    }
    // Results go to tmp because the running sum still has to subtract unblurred samples; the swap
    // makes them the input of the next pass.
    a.swap(tmp);
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

// One line of white text with its baseline at (x, y), over a black shadow
// moved by the shadow offset and blurred.
void DrawShadowedText(ifx::Canvas& canvas, const std::string& text, double size, double x, double y) {
  if (text.empty() || size < 1) return;
  const double width = canvas.textWidth(text, kIdentificationFont, size);
  // The shadow is drawn into a buffer around the text only.
  const int margin = kCardShadowBlurRadius * 2;
  const double descent = size * 0.35;
  // The margin of 20 on each side exceeds the blur's reach of 9, so the shadow isn't cut off. For
  // size 100 the height is 100 + 35 + 40 = 175, with the baseline 55 above the buffer's bottom.
  const int bw = static_cast<int>(std::ceil(width)) + 2 * margin;
  const int bh = static_cast<int>(std::ceil(size + descent)) + 2 * margin;
  std::int32_t status = 0;
  // Text too large for a buffer, or a failed creation, loses only its shadow; the white text is
  // still drawn.
  ifx::PixelBufferRef buffer = (bw <= ifx::kMaxBufferDimension && bh <= ifx::kMaxBufferDimension)
                                   ? ifx::PixelBuffer::create(ifx::MemoryFormat::BGRA8, bw, bh, &status)
                                   : nullptr;
  if (buffer) {
    buffer->lock();
    ifx::Canvas shadow(*buffer);
    const double ox = x - margin, oy = y - descent - margin;  // the buffer's origin on the card
    shadow.drawText(text, kIdentificationFont, size, x - ox, y - oy, ifx::Colour{0, 0, 0, 1});
    std::vector<float> alpha(size_t(bw) * bh);
    const std::uint8_t* base = buffer->baseAddress();
    // Takes the alpha byte of each BGRA pixel. Rows are stepped by bytesPerRow, which may be more
    // than bw * 4.
    for (int row = 0; row < bh; ++row)
      for (int col = 0; col < bw; ++col) alpha[size_t(row) * bw + col] = base[row * buffer->bytesPerRow() + col * 4 + 3] / 255.f;
    BlurAlpha(alpha, bw, bh, kCardShadowBlurRadius);
    std::vector<std::uint8_t> rgba(size_t(bw) * bh * 4, 0);
    // Colour stays zero, hence black. The clamp matters because rounding in the running sum can
    // leave values slightly outside 0 to 1, which would not fit a byte.
    for (size_t i = 0; i < alpha.size(); ++i)
      rgba[i * 4 + 3] = static_cast<std::uint8_t>(std::lround(std::clamp(alpha[i], 0.f, 1.f) * 255));
    canvas.drawRGBA(rgba.data(), bw, bh,
                    ifx::Rect{ox + kCardShadowOffset, oy + kCardShadowOffset, double(bw), double(bh)},
                    ifx::BlendMode::SourceOver);
    buffer->unlock();
  }
  canvas.drawText(text, kIdentificationFont, size, x, y, kTextColour);
}

}  // namespace

ifx::Colour IdentificationCardColour(int n) {
  static const ifx::Colour kColours[10] = {{1, 0, 0, kCardAlpha},   {0, 1, 0, kCardAlpha},
                                           {0, 0, 1, kCardAlpha},   {1, 1, 0, kCardAlpha},
                                           {0, 1, 1, kCardAlpha},   {1, 0, 1, kCardAlpha},
                                           {1, 0.5f, 0, kCardAlpha}, {0, 1, 0.5f, kCardAlpha},
                                           {0, 0.5f, 1, kCardAlpha}, {0.5f, 0, 1, kCardAlpha}};
  if (n >= 0 && n < 10) return kColours[n];
  return {0.5f, 0.5f, 0.5f, kCardAlpha};
}

void DrawIdentificationCard(ifx::Canvas& canvas, int n, const std::string& deviceName,
                            const std::string& modeLine) {
  if (!canvas.valid()) return;
  const double w = canvas.width(), h = canvas.height();
  // Copy replaces the pixels instead of blending, so redrawing a card neither shows the previous
  // one nor builds up its half-transparent alpha.
  canvas.fillRect(ifx::Rect{0, 0, w, h}, ifx::Colour{0, 0, 0, 0}, ifx::BlendMode::Copy);
  canvas.fillRect(ifx::Rect{0, 0, w, h}, IdentificationCardColour(n), ifx::BlendMode::Copy);

  // On a 1920 x 1080 canvas this is 864 and the small text 144. The number's baseline is then at
  // 237.6, the device name's at 916 and the mode line's at 20.
  const double big = kCardNumberScale * std::min(w, h);
  const std::string number = StringWithFormat("%d", n + 1);
  const double numberWidth = canvas.textWidth(number, kIdentificationFont, big);
  // Centred: the digits' cap height is about 0.7 of the size.
  DrawShadowedText(canvas, number, big, (w - numberWidth) / 2, (h - big * 0.7) / 2);

  const double small = big * kCardSmallTextRatio;
  const std::string name = deviceName.empty() ? "no name" : deviceName;
  const double nameWidth = canvas.textWidth(name, kIdentificationFont, small);
  DrawShadowedText(canvas, name, small, (w - nameWidth) / 2, h - small - kCardTextMargin);
  const double modeWidth = canvas.textWidth(modeLine, kIdentificationFont, small);
  // An empty mode line has no substitute, unlike the name: DrawShadowedText returns at once.
  DrawShadowedText(canvas, modeLine, small, (w - modeWidth) / 2, kCardTextMargin);
}

}  // namespace zelo
