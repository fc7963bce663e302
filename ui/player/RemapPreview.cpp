/*
 * Places a canvas in a view by a zoom factor and an origin, which fitting, zooming and panning
 * update, and prepares the grid, universe blocks and picture that go with it. The canvas and view
 * sizes must be set before the navigation calls, which read them afresh. Zoom steps and pinches go
 * through adjustScale; a wheel event with its modifier goes through zoom and otherwise pans.
 * Zooming and wheel panning call boundsCheck, which adjustScale does not. The free functions keep
 * no state, but RemapUniverseData returns a pointer into the map it is given.
 */
#include "ui/player/RemapPreview.h"

#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"

namespace zelo {

namespace {

bool Positive(double v) { return std::isfinite(v) && v > 0; }

double Finite(double v, double otherwise = 0) { return std::isfinite(v) ? v : otherwise; }

}  // namespace

// A NaN would come through std::clamp unchanged, so non-finite values are replaced first; infinity
// therefore gives 1, not the upper limit.
double RemapPreviewState::clampZoom(double z) {
  if (!std::isfinite(z)) return 1;
  return std::clamp(z, kRemapPreviewLeastZoom, kRemapPreviewMostZoom);
}

bool RemapPreviewState::inView(Point2D p) const {
  return p.x >= 0 && p.y >= 0 && p.x < viewSize.width && p.y < viewSize.height;
}

// A usable preload size takes the canvas's place and starts a fresh fit from zoom 1. Otherwise the
// zoom is recomputed when fitted is set and just kept and centred when it is not. From zoom 1, a
// fitted 256 x 256 canvas in a 520 x 264 view has ratios 2 and 1, so the zoom is 1 and the origin
// (132, 4).
void RemapPreviewState::fit() {
  Size2D s = canvas;
  if (Positive(preload.width) && Positive(preload.height)) {
    s = preload;
    fitted = true;
    zoomFactor = 1;
  }
  const double w = Positive(s.width) ? s.width : 0, h = Positive(s.height) ? s.height : 0;
  const double vw = Finite(viewSize.width), vh = Finite(viewSize.height);
  const double previous = zoomFactor;
  double z = zoomFactor;
  if (fitted && w > 0 && h > 0) z = clampZoom(std::min((vw - 8) / w, (vh - 8) / h));
  // Starting from a zoom other than 1, a change of more than 0.05 drops the fit: a fitted zoom of
  // 2 whose new fit would be 1.5 ends at 1, unfitted, with the canvas in the corner.
  if (previous != 1 && std::fabs(previous - z) > 0.05) {
    zoomFactor = 1;
    fitted = false;
    origin = {0, 0};
    return;
  }
  zoomFactor = z;
  origin = {std::max(0.0, (vw - w * zoomFactor) / 2), std::max(0.0, (vh - h * zoomFactor) / 2)};
}

// Unlike fit, this ignores preload and keeps the canvas fitted however far the zoom moves. A view
// side of 8 points or less would give no positive ratio, so nothing changes then.
void RemapPreviewState::refit() {
  const double w = Positive(canvas.width) ? canvas.width : 0, h = Positive(canvas.height) ? canvas.height : 0;
  const double vw = Finite(viewSize.width), vh = Finite(viewSize.height);
  if (!fitted || w <= 0 || h <= 0 || vw <= 8 || vh <= 8) return;
  zoomFactor = clampZoom(std::min((vw - 8) / w, (vh - 8) / h));
  origin = {std::max(0.0, (vw - w * zoomFactor) / 2), std::max(0.0, (vh - h * zoomFactor) / 2)};
}

void RemapPreviewState::setScale(std::optional<int> tag) {
  switch (tag.value_or(4)) {
    case 0:
      zoomFactor = 1;
      fitted = true;
      fit();
      break;
    case 4:
      fit();
      break;
    case 1:
      adjustScale(zoomFactor * 1.1);
      break;
    case 2:
      adjustScale(zoomFactor * 0.9);
      break;
    case 3:
      adjustScale(1);
      break;
    default:
      break;
  }
}

// Clearing fitted keeps a later refit from undoing the chosen zoom. The canvas point under the
// view centre stays there: with a view width of 400, origin 100 and zoom going from 1 to 2, the
// new origin is 200 - 2 * 100 = 0.
void RemapPreviewState::adjustScale(double zoom) {
  fitted = false;
  const double old = zoomFactor;
  zoomFactor = clampZoom(zoom);
  const double hx = Finite(viewSize.width) / 2, hy = Finite(viewSize.height) / 2;
  const double k = old > 0 ? zoomFactor / old : 1;
  origin = {hx - k * (hx - origin.x), hy - k * (hy - origin.y)};
}

// A 256-point canvas at zoom 1 in a 400-point view may have its origin anywhere from 20 - 256 =
// -236 to 400 - 20 = 380.
void RemapPreviewState::boundsCheck() {
  const double cw = Positive(canvas.width) ? canvas.width : 0, ch = Positive(canvas.height) ? canvas.height : 0;
  const double vw = Finite(viewSize.width), vh = Finite(viewSize.height);
  const auto keep = [](double v, double low, double high) {
    if (!std::isfinite(v)) v = 0;
    // A view too small to keep 20 points in both ways keeps the low edge.
    return high < low ? low : std::clamp(v, low, high);
  };
  origin.x = keep(origin.x, kRemapPreviewKeepVisible - cw * zoomFactor, vw - kRemapPreviewKeepVisible);
  origin.y = keep(origin.y, kRemapPreviewKeepVisible - ch * zoomFactor, vh - kRemapPreviewKeepVisible);
}

// The origin is not taken off, so the stored point scales with the zoom when focusPt multiplies it
// back but does not follow panning.
void RemapPreviewState::savePersistentFocusPt(Point2D p) {
  persistentFocusPt = {p.x / zoomFactor, p.y / zoomFactor};
}

Point2D RemapPreviewState::focusPt(std::optional<Point2D> mouse, bool useMouse) {
  if (useMouse && mouse && inView(*mouse)) {
    savePersistentFocusPt(*mouse);
    return *mouse;
  }
  return {persistentFocusPt.x * zoomFactor, persistentFocusPt.y * zoomFactor};
}

// Without a slider or a used mouse point inside the view, the origin changes only through
// boundsCheck, so the canvas grows from its bottom-left corner.
void RemapPreviewState::zoom(double value, bool isSlider, bool isAbsolute, bool useMousePt,
                             std::optional<Point2D> mouse) {
  if (!std::isfinite(value)) return;
  double z;
  if (isAbsolute) {
    z = std::min(std::fabs(value), kRemapPreviewMostZoom);
  } else {
    const double a = std::fabs(value);
    // The size of value picks the step: 0.05 gives 5%, 3 gives 10%, 12 gives 30% and 25 gives 50%,
    // while 0 zooms in by 10%. A value of -12 takes zoom 2 to 1.4.
    double step = a == 0 ? 0.1 : std::min(a, 0.1);
    if (a > 8) step = 0.3;
    if (a > 20) step = 0.5;
    z = value < 0 ? zoomFactor * (1 - step) : zoomFactor * (1 + step);
  }
  // The focus and the canvas point under it must be taken before the zoom changes, because focusPt
  // scales the stored point by the current zoom.
  const Point2D f = focusPt(mouse, useMousePt);
  const double old = zoomFactor;
  const Point2D c{(f.x - origin.x) / old, (f.y - origin.y) / old};
  zoomFactor = clampZoom(z);
  fitted = false;
  if ((useMousePt && mouse && inView(*mouse)) || isSlider) origin = {f.x - c.x * zoomFactor, f.y - c.y * zoomFactor};
  boundsCheck();
  // Worked out last, since boundsCheck may have moved the origin.
  mouseFocusPt = {(f.x - origin.x) / zoomFactor, (f.y - origin.y) / zoomFactor};
}

void RemapPreviewState::scrollWheel(const RemapPreviewWheel& e) {
  const double sum = e.dx + e.dy + e.dz;
  if (!std::isfinite(sum) || sum == 0) return;
  if (e.optionOrCommand) {
    zoom(sum, false, false, true, e.mouse);
    return;
  }
  const double w = Finite(viewSize.width), h = Finite(viewSize.height);
  // Momentum events do not pan, but they still store the view centre as the focus below.
  if (!e.momentum) {
    const bool precise = e.precise || touchActive;
    if (e.shift) {
      origin.x += sum > 0 ? -w / 10 : w / 10;
    } else if (!precise) {
      // In a view 400 points high a dy of 1 moves the canvas 40 points here and 5 in the precise
      // branch.
      origin.y -= e.dy * h / 10;
    } else {
      origin.x += e.dx * w / 80;
      origin.y -= e.dy * h / 80;
    }
    boundsCheck();
  }
  savePersistentFocusPt({w / 2, h / 2});
}

// Just the sign of delta counts, so each event changes the zoom by 2% however large the pinch.
void RemapPreviewState::magnify(double delta) {
  if (!std::isfinite(delta) || delta == 0) return;
  adjustScale(zoomFactor * (delta > 0 ? 1.02 : 0.98));
}

// A factor of 2 at zoom 1.5 asks for an absolute zoom of 3.
void RemapPreviewState::setRealSourceZoomFactor(double factor) {
  zoom(factor / realSourceZoomFactor() * zoomFactor, false, true, false, std::nullopt);
}

std::string RemapPreviewDescription(double zoom, const std::optional<RemapPreviewHighlight>& h) {
  if (!h) return StringWithFormat("Preview Scale %0.2f", zoom);
  return StringWithFormat("Preview Scale %0.2f  |  Screen at (%0.0f,%0.0f)  |  Texture at (%0.0f,%0.0f)", zoom,
                          h->screen.x, h->screen.y, h->texture.x, h->texture.y);
}

// With a world 512 wide over a canvas 256 wide, x = 100 becomes 50, or 178 when bit 0 is set. A
// size that cannot be used gives scale 1, and the texture point is left alone.
RemapPreviewHighlight HighlightInCanvas(RemapPreviewHighlight r, Rect2D world, Size2D canvas) {
  const double sx = Positive(world.width) && Positive(canvas.width) ? canvas.width / world.width : 1;
  const double sy = Positive(world.height) && Positive(canvas.height) ? canvas.height / world.height : 1;
  const auto convert = [&](Point2D p) {
    Point2D q{p.x * sx, p.y * sy};
    if (r.flags & 1) q = {q.x + canvas.width / 2, q.y + canvas.height / 2};
    return q;
  };
  r.screen = convert(r.screen);
  if (r.selected.x != -99999) r.selected = convert(r.selected);
  return r;
}

RemapGrid BuildRemapGrid(int width, int height) {
  RemapGrid g;
  if (width <= 0 || height <= 0) return g;
  const double w = width, h = height;
  for (int x = 10; x < width; x += 10) g.lines.push_back({{double(x), 0, 1, h}, false});
  for (int y = 10; y < height; y += 10) g.lines.push_back({{0, double(y) - 1, w, 1}, false});
  // Major lines follow the minor ones, so drawing the list in order puts them on top.
  for (int x = 0; x < width; x += 100) g.lines.push_back({{double(x), 0, 1, h}, true});
  // Here d counts down from the top while y goes up: at height 256, d = 100 gives a bar at 155 and
  // labels at 142 and 130.
  for (int d = 0; d < height; d += 100) g.lines.push_back({{0, h - d - 1, w, 1}, true});
  for (int x = 0; x < width; x += 100)
    for (int d = 0; d < height; d += 100) {
      g.labels.push_back({StringWithFormat("x =%d", x), {double(x) + 5, h - d - 14}});
      g.labels.push_back({StringWithFormat("y =%d", d), {double(x) + 5, h - d - 26}});
    }
  return g;
}

namespace {

// Three bytes are followed by 509 zeros, 600 are cut to the first 512, and a null pointer gives a
// block of zeros.
std::vector<uint8_t> Block(const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> b(kRemapUniverseBytes, 0);
  if (bytes) std::memcpy(b.data(), bytes, std::min(size, b.size()));
  return b;
}

}  // namespace

std::map<std::string, std::vector<uint8_t>> RemapUniverseBlocks(const Value& blocks) {
  std::map<std::string, std::vector<uint8_t>> out;
  const Dictionary* d = blocks.asDictionary();
  if (!d) return out;
  for (const auto& [key, value] : *d)
    if (const Data* bytes = value.asData()) out[key] = Block(bytes->data(), bytes->size());
  return out;
}

std::map<std::string, std::vector<uint8_t>> RemapUniverseBlocks(
    const std::map<std::string, std::vector<uint8_t>>& blocks) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& [key, bytes] : blocks) out[key] = Block(bytes.data(), bytes.size());
  return out;
}

// Universe 7 is looked up as "00007". The pointer belongs to the map's block, so it must not be
// used once that block is changed or removed.
const uint8_t* RemapUniverseData(const std::map<std::string, std::vector<uint8_t>>& blocks, int32_t universe) {
  const auto it = blocks.find(StringWithFormat("%05d", universe));
  if (it == blocks.end() || it->second.size() < size_t(kRemapUniverseBytes)) return nullptr;
  return it->second.data();
}

std::optional<RemapPicture> LoadRemapPicture(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  // Asking for the size first lets an oversized picture be refused before it is decoded. If the
  // reader cannot tell it in advance, the check after reading decides.
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kRemapTextureMostSide || size.height() > kRemapTextureMostSide)) {
    LogPrintf("Remap preview: image '%s' is %d x %d, larger than %d on a side; not loaded\n", path.c_str(),
              size.width(), size.height(), kRemapTextureMostSide);
    return std::nullopt;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    LogPrintf("Remap preview: cannot read image '%s' (%s)\n", path.c_str(), reader.errorString().toUtf8().constData());
    return std::nullopt;
  }
  if (image.width() > kRemapTextureMostSide || image.height() > kRemapTextureMostSide) {
    LogPrintf("Remap preview: image '%s' is %d x %d, larger than %d on a side; not loaded\n", path.c_str(),
              image.width(), image.height(), kRemapTextureMostSide);
    return std::nullopt;
  }
  image = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied).mirrored(false, true);
  RemapPicture p;
  p.width = image.width();
  p.height = image.height();
  const uint64_t row = uint64_t(p.width) * 4;
  p.rgba.resize(size_t(row * uint64_t(p.height)));
  for (int y = 0; y < p.height; ++y) std::memcpy(p.rgba.data() + row * uint64_t(y), image.constScanLine(y), row);
  return p;
}

}  // namespace zelo
