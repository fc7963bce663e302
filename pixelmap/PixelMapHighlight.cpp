// Highlights from a console and the visualisation of what is sampled: the
// grey masks of the pixel shapes, the outlines of parked and highlighted
// pixels, and the captured image drawn back over its region.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapDrops.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/ZeloPixelMapper.h"
#include "render/gpu/MTLImage.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/VertexBuffer.h"
#include "render/objects/RenderMixes.h"

namespace zelo {
namespace {

// A message is this fixed head followed by one 4-byte big-endian fixture index per listed fixture,
// so three fixtures make 44 + 12 = 56 bytes. The head holds its own length at 0, the opcode at 11,
// the mapper id at 12, the identity at 16, the fixture count at 32, the selected position at 34
// and two colours at 36 and 40.
constexpr size_t kHighlightHead = 44;
// Whole marks every pixel of a listed fixture; first and last mark one real pixel in it.
constexpr int kOpWhole = 234, kOpFirst = 235, kOpLast = 236;
constexpr uint16_t kNoSelection = 0xFFFF;
constexpr int kTestFixtures = 5;
constexpr int kMismatchCountdown = 6;
constexpr int kShapeEllipse = 1;
constexpr int kMglQuads = 7;
constexpr int kMatrixModelView = 5888, kMatrixProjection = 5889, kMatrixTexture = 5890;

unsigned BE16(const uint8_t* p) {
  return p[0] << 8 | p[1];
}
int32_t BE32(const uint8_t* p) {
  // The bytes are joined unsigned because a top byte of 0x80 or more would otherwise shift into
  // the sign bit.
  return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

// Step of the test cycle, kept between calls and touched only under the mapper lock.
int gTestSelection = 0;
PixelMapDrops gBadHighlights;  // malformed highlight messages

// Entries of these types take a place in a fixture's pixel list but are passed over when its first
// or last pixel is looked for.
bool IsRealPixel(int type) {
  return type != 0 && type != 21 && type != 22 && type != -1 && type != 0xFFFF;
}

// ---- Our own 8-bit drawing: filled and stroked rectangles and ellipses ----

struct Bitmap {
  int width = 0, height = 0, channels = 1;
  // Borrowed, not owned: the vector must outlive the bitmap and hold width * height * channels
  // bytes.
  std::vector<uint8_t>* pixels = nullptr;
  // Clips to the bitmap, so shapes may hang over its edges. Copies only as many bytes as there are
  // channels, so a grey mask takes just the first byte of an RGBA colour.
  void put(int x, int y, const uint8_t* c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t* p = pixels->data() + (size_t(y) * width + x) * channels;
    std::memcpy(p, c, size_t(channels));
  }
};

// A bitmap pixel is filled when its centre lies in the shape, edges included. With x = 1.5 and w =
// 2 the columns tried are 1 to 3, their centres 1.5, 2.5 and 3.5 all pass, and three columns are
// filled. A shape lying between centres draws nothing.
void FillShape(Bitmap& b, double x, double y, double w, double h, bool ellipse, const uint8_t* colour) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const int x1 = static_cast<int>(std::ceil(x + w)), y1 = static_cast<int>(std::ceil(y + h));
  const double cx = x + w / 2, cy = y + h / 2, rx = w / 2, ry = h / 2;
  for (int py = y0; py < y1; ++py)
    for (int px = x0; px < x1; ++px) {
      const double u = px + 0.5, v = py + 0.5;
      if (u < x || v < y || u > x + w || v > y + h) continue;
      // A zero radius would divide by zero, so such an ellipse is tested as a rectangle.
      if (ellipse && rx > 0 && ry > 0) {
        const double dx = (u - cx) / rx, dy = (v - cy) / ry;
        if (dx * dx + dy * dy > 1) continue;
      }
      b.put(px, py, colour);
    }
}

// The line straddles the edge, half inside and half outside, which is why the scanned area is
// widened by the line on each side.
void StrokeShape(Bitmap& b, double x, double y, double w, double h, bool ellipse, double line, const uint8_t* colour) {
  const int x0 = static_cast<int>(std::floor(x - line)), y0 = static_cast<int>(std::floor(y - line));
  const int x1 = static_cast<int>(std::ceil(x + w + line)), y1 = static_cast<int>(std::ceil(y + h + line));
  const double cx = x + w / 2, cy = y + h / 2, rx = w / 2, ry = h / 2, half = line / 2;
  for (int py = y0; py < y1; ++py)
    for (int px = x0; px < x1; ++px) {
      const double u = px + 0.5, v = py + 0.5;
      bool on;
      if (ellipse && rx > 0 && ry > 0) {
        const double d = std::hypot((u - cx) / rx, (v - cy) / ry);
        // The distance from the edge is measured in radii and scaled by the smaller one. This is
        // exact for a circle; with radii 10 and 5 and a line of 2, the band reaches 2 pixels
        // either side at the ends of the long axis and 1 at the ends of the short one.
        on = std::fabs(d - 1) * std::min(rx, ry) <= half;
      } else {
        const bool inOuter = u >= x - half && u <= x + w + half && v >= y - half && v <= y + h + half;
        // When the line is as thick as the rectangle the inner area is empty, and the whole
        // rectangle is painted.
        const bool inInner = u > x + half && u < x + w - half && v > y + half && v < y + h - half;
        on = inOuter && !inInner;
      }
      if (on) b.put(px, py, colour);
    }
}

// Draws the pixels of one mapper in the bitmap space of another, using the difference of their
// source rectangles plus the extra offset ox, oy. Without outlines each shape is filled white;
// with them only parked or highlighted pixels are stroked.
void DrawShapes(const ZeloPixelMapper& drawn, const ZeloPixelMapper& into, Bitmap& b, double ox, double oy,
                bool outlines) {
  const double cw = drawn.contextWidth(), ch = drawn.contextHeight();
  // Written as a negation so that NaN is refused along with zero and negative sizes, before the
  // divisions below.
  if (!(cw > 0) || !(ch > 0)) return;
  // Bitmap pixels per context unit: a region 200 wide over a context 100 wide gives 2.
  const double sx = (drawn.right - drawn.left) / cw, sy = (drawn.top - drawn.bot) / ch;
  const double dx = ox + drawn.srcRect()[0] - into.srcRect()[0], dy = oy + drawn.srcRect()[1] - into.srcRect()[1];
  // Bounded by the vector's size, so the counts can't lead the index past its end.
  const int total = std::min<int>(drawn.pixelCount() + drawn.fixtureCount(), int(drawn.pixels().size()));
  static const uint8_t kWhite[4] = {255, 255, 255, 255};
  for (int i = 0; i < total; ++i) {
    const PixelRecord& p = drawn.pixels()[size_t(i)];
    if (p.shape == -1) continue;
    const double w = p.size * sx, h = p.size * sy;
    // Centres the shape in its cell. At scale 2, a pixel at 10 with size 0.5 is 1 wide and starts
    // at 20 + (2 - 1) / 2 = 20.5.
    const double x = dx + p.x * sx + (sx - w) / 2, y = dy + p.y * sy + (sy - h) / 2;
    const bool ellipse = p.shape == kShapeEllipse;
    if (!outlines) {
      FillShape(b, x, y, w, h, ellipse, kWhite);
      continue;
    }
    uint8_t c[4] = {0, 0, 0, 255};
    // Parking wins over a highlight on the same pixel. Dividing by 257 brings 65535 to exactly
    // 255.
    if (p.parkCount == kParkValues) {
      c[0] = uint8_t(p.park1 / 257), c[1] = uint8_t(p.park2 / 257), c[2] = uint8_t(p.park3 / 257);
    } else if (p.highlightCount == kHighlightOn) {
      c[0] = uint8_t(p.highlightRed), c[1] = uint8_t(p.highlightGreen), c[2] = uint8_t(p.highlightBlue);
    } else {
      continue;
    }
    // The line grows with the shape, and the rectangle is inset by half of it so the stroke stays
    // inside the filled shape's bounds. A width of 10 gives trunc(3.5) = 3, a path 7 wide starting
    // at 1.5, and ink from 0 to 10.
    const double line = std::trunc(w / 4 + 1);
    StrokeShape(b, x + line / 2, y + line / 2, w - line, h - line, ellipse, line, c);
  }
}

}  // namespace

// ---- Highlights ----

void ZeloPixelMapper::highlightMessage(const uint8_t* msg, size_t length) {
  // Checks the datagram before taking the lock and hands it to the mappers whose id it names. A
  // null message clears the highlights of all mappers; a malformed one changes nothing.
  PixelMapState& s = PM();
  if (msg) {
    // The fixture list must fill the datagram exactly, as its own length says.
    const unsigned declared = length >= 2 ? BE16(msg) : 0;
    // The count is read only once the head is known to be there, as it lies 32 bytes in.
    const unsigned n = length >= kHighlightHead ? BE16(msg + 32) : 0;
    if (length < kHighlightHead || declared != kHighlightHead + 4 * n || length != declared) {
      if (const uint64_t drops = gBadHighlights.count(HostTimeNs()))
        LogPrintf("### pixmap highlight message error %d (%d)%s\n", static_cast<int>(declared),
                  static_cast<int>(kHighlightHead + 4 * n), DropsSinceText(drops).c_str());
      return;
    }
  }
  std::lock_guard lock(s.mapperLock);
  if (!msg) {
    for (auto& m : s.mappers) m->highlight(nullptr);
    return;
  }
  {
    std::lock_guard e(s.errorLock);
    // A foreign identity is only recorded here; the message still goes on to the mappers by id.
    // The countdown is rearmed only after it has run out, so repeated mismatches don't restart it,
    // and one match clears both values.
    if (std::memcmp(msg + 16, s.identity, 16) != 0) {
      s.mismatchNs = HostTimeNs();
      if (s.mismatchCountdown < 1) s.mismatchCountdown = kMismatchCountdown;
    } else {
      s.mismatchNs = 0;
      s.mismatchCountdown = 0;
    }
  }
  const int32_t id = BE32(msg + 12);
  for (auto& m : s.mappers)
    if (m->uniqueId() == id) m->highlight(msg);
}

// Replaces the highlight state of all this mapper's pixels. The list is read by the count inside
// the message, so the caller must first have made sure the buffer is that long. Both callers hold
// the mapper lock.
void ZeloPixelMapper::highlight(const uint8_t* msg) {
  const int opcode = msg ? msg[11] : 0;
  const unsigned n = msg ? BE16(msg + 32) : 0;
  const unsigned sel = msg ? BE16(msg + 34) : kNoSelection;
  // Zero stands for no highlight, so a real time is kept at 1 or above.
  tHighlight = msg ? std::max<uint64_t>(1, HostTimeNs()) : 0;
  const bool none = sel == kNoSelection;
  // With three fixtures listed, 1 selects the second in the list, 7 is out of range and puts all
  // of them in the first colour, and 0xFFFF puts all of them in the second.
  const bool invalid = !none && sel >= n;
  const int32_t selected = !none && !invalid ? BE32(msg + kHighlightHead + 4 * sel) : -1;
  // The real pixels of each listed fixture, for the first and last marks.
  auto realPixel = [&](int fixture, bool last) -> int {
    const Value& f = config()["fixtures"][fixture];
    const std::string ref = f["fix_reference"].stringValue();
    const Value* pixels = nullptr;
    // Profiles may come as a dictionary keyed by reference or as an array of named entries.
    auto find = [&](const Value& profiles) -> const Value* {
      if (const Dictionary* d = profiles.asDictionary()) {
        auto it = d->find(ref);
        return it == d->end() ? nullptr : &it->second;
      }
      if (const Array* a = profiles.asArray())
        for (const Value& p : *a)
          if (p["profile_name"].stringValue() == ref) return &p;
      return nullptr;
    };
    const Value* profile = ref.empty() ? nullptr : find(PM().builtInProfiles);
    // A built-in profile hides one of the same name in the configuration. If neither is found, the
    // fixture's own pixel list is used.
    if (!profile && !ref.empty()) profile = find(config()["profiles"]);
    pixels = profile ? &(*profile)["pixels"] : &f["pixels"];
    const Array* list = pixels->asArray();
    if (!list) return -1;
    int found = -1;
    for (size_t i = 0; i < list->size(); ++i)
      if (IsRealPixel(static_cast<int>((*list)[i]["pix_type"].intValue(0)))) {
        found = static_cast<int>(i);
        if (!last) break;
      }
    return found;
  };
  // Keeps each answer, so the profile search runs once per fixture and not once per pixel.
  std::vector<std::pair<int, int>> marks;  // fixture -> pixel index of its mark (235/236)
  for (PixelRecord& p : pixels_) {
    // Cleared before any test, so pixels that are no longer listed lose their old highlight.
    p.highlightCount = 0;
    // A listed index of 0xFFFFFFFF reads as -1 and would otherwise match pixels that belong to no
    // fixture.
    if (!msg || n == 0 || p.fixtureIndex < 0) continue;
    bool listed = false;
    for (unsigned i = 0; i < n && !listed; ++i) listed = BE32(msg + kHighlightHead + 4 * i) == p.fixtureIndex;
    if (!listed) continue;
    const bool isSelected = p.fixtureIndex == selected;
    const uint8_t* colour;
    if (opcode == kOpWhole) {
      colour = !none && (invalid || isSelected) ? msg + 36 : msg + 40;
    } else if (opcode == kOpFirst || opcode == kOpLast) {
      auto it = std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.first == p.fixtureIndex; });
      if (it == marks.end()) {
        marks.emplace_back(p.fixtureIndex, realPixel(p.fixtureIndex, opcode == kOpLast));
        it = marks.end() - 1;
      }
      if (static_cast<int>(p.pixelIndex) != it->second) continue;
      colour = none ? msg + 40 : (invalid || isSelected) ? msg + 36 : msg + 40;
    } else {
      continue;
    }
    // The fourth colour byte is an on flag: zero leaves a listed pixel unlit whatever its colour.
    p.highlightCount = colour[3] != 0 ? kHighlightOn : 0;
    p.highlightRed = colour[0];
    p.highlightGreen = colour[1];
    p.highlightBlue = colour[2];
  }
  // Forced, because maskAnyHighlight still describes the last mask drawn and knows nothing of the
  // change just made.
  updateHighlightMaskIfNeeded(true);
}

// Builds a message for the first mapper's leading fixtures and passes it straight to highlight(),
// so each call shows the next step of the cycle.
void ZeloPixelMapper::testHighlight() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  if (s.mappers.empty()) return;
  ZeloPixelMapper& m = *s.mappers.front();
  const int n = std::min(m.fixtureCount(), kTestFixtures);
  std::vector<uint8_t> msg(kHighlightHead + 4 * size_t(n), 0);
  msg[0] = uint8_t(msg.size() >> 8), msg[1] = uint8_t(msg.size());
  // Eight bytes take in the string's terminating zero.
  std::memcpy(&msg[2], "ZvOStat", 8);
  msg[11] = kOpWhole;
  const uint32_t id = static_cast<uint32_t>(m.uniqueId());
  msg[12] = uint8_t(id >> 24), msg[13] = uint8_t(id >> 16), msg[14] = uint8_t(id >> 8), msg[15] = uint8_t(id);
  msg[32] = uint8_t(n >> 8), msg[33] = uint8_t(n);
  // With five fixtures the steps 0 to 4 select each in turn, 5 is out of range and lights all in
  // the first colour, 6 sends no selection, and then the cycle restarts.
  const unsigned sel = gTestSelection > n ? kNoSelection : static_cast<unsigned>(gTestSelection);
  msg[34] = uint8_t(sel >> 8), msg[35] = uint8_t(sel);
  // The first colour is white and the second black, both with the on flag set.
  std::memset(&msg[36], 0xFF, 4);
  msg[43] = 0xFF;
  for (int i = 0; i < n; ++i) msg[kHighlightHead + 4 * size_t(i) + 3] = uint8_t(i);
  gTestSelection = gTestSelection > n ? 0 : gTestSelection + 1;
  m.highlight(msg.data());
}

// Only marks the masks stale; the next drawVisualisation() rebuilds them.
void ZeloPixelMapper::updateHighlightMaskIfNeeded(bool force) {
  if (force || maskAnyHighlight) previsMask[0].valid = previsMask[1].valid = false;
}

// ---- Visualisation ----

void ZeloPixelMapper::drawVisualisation(int source, int index, mglContext* context) {
  if (!captured) return;
  // Slot 0 serves the mapper's own source and slot 1 any other, so the two views don't evict each
  // other.
  const int which = source == pmsource() ? 0 : 1;
  PrevisMask& mask = previsMask[which];
  if (!mask.valid || mask.index != index) {
    maskWidth = std::max(0, right - left);
    maskHeight = std::max(0, top - bot);
    std::vector<uint8_t>& grey = maskBitmap_[which];
    // Space between the shapes gets the ghost level, so 0.5 becomes 127, while the shapes are
    // drawn over it at 255.
    grey.assign(size_t(maskWidth) * size_t(maskHeight), static_cast<uint8_t>(std::clamp(ghost(), 0.0f, 1.0f) * 255));
    Bitmap b{maskWidth, maskHeight, 1, &grey};
    DrawShapes(*this, *this, b, 0, 0, false);
    // Index 0 asks for all mappers, so the others overlapping this region are drawn into its mask
    // too.
    if (index == 0) {
      for (auto& other : PM().mappers) {
        if (other.get() == this || !other->valid() || !other->captured) continue;
        if (source != 0 && other->pmsource() != source) continue;
        double ox = 0, oy = 0;
        // A negative source names a mix, -3 being mix 3, and its world position shifts the other
        // mapper's shapes.
        if (other->pmsource() < 0)
          if (auto mix = RenderMixAtIndex(-other->pmsource())) {
            const MixRect world = mix->worldrect();
            ox = world.x, oy = world.y;
          }
        const auto& r = srcRect();
        const auto& o = other->srcRect();
        // Regions that merely touch along an edge don't count as overlapping.
        if (o[0] + ox >= r[0] + r[2] || o[0] + o[2] + ox <= r[0] || o[1] + oy >= r[1] + r[3] ||
            o[1] + o[3] + oy <= r[1])
          continue;
        DrawShapes(*other, *this, b, ox, oy, false);
      }
    }
    // Parked and highlighted pixels outlined in their colours, on a
    // transparent RGBA sheet of the same size.
    outlineBitmap_.assign(size_t(maskWidth) * size_t(maskHeight) * 4, 0);
    Bitmap o{maskWidth, maskHeight, 4, &outlineBitmap_};
    maskAnyHighlight = false;
    for (const PixelRecord& p : pixels_)
      if (p.highlightCount == kHighlightOn && p.shape != -1) maskAnyHighlight = true;
    DrawShapes(*this, *this, o, 0, 0, true);
    if (!mask.image) mask.image = std::make_shared<ZeloMTLImage>();
    // An empty region uploads nothing but is still marked valid, so it isn't rebuilt on each call.
    if (maskWidth > 0 && maskHeight > 0) {
      ZeloMTLImage::BitmapContext bc;
      bc.width = uint32_t(maskWidth);
      bc.height = uint32_t(maskHeight);
      bc.bitsPerPixel = 8;
      bc.bytesPerRow = size_t(maskWidth);
      bc.data = grey.data();
      ZeloMTLImage::setupWithCGContext(mask.image.get(), bc);
    }
    mask.index = index;
    mask.valid = true;
  }
  if (context) {
    // Width and height are divisors in the projection below.
    if (!mtlImage_ || !mtlImage_->texture || !(width > 0) || !(height > 0)) return;
    mglMatrixMode(kMatrixProjection, context);
    mglLoadIdentity(context);
    mglTranslatef(context, -1, 1, 0);
    // Maps pixels to clip space with y downwards: at width 1920, x = 0 lands on -1 and x = 1920 on
    // 1, while y = 0 lands on the top edge.
    mglScalef(context, 2 / width, -2 / height, 1);
    mglMatrixMode(kMatrixModelView, context);
    mglLoadIdentity(context);
    mglMatrixMode(kMatrixTexture, context);
    mglLoadIdentity(context);
    mglSetTexture(mtlImage_->texture, 0, context);
    mglColor4f(context, 1, 1, 1, 1);
    const float cw = static_cast<float>(contextWidth()), ch = static_cast<float>(contextHeight());
    mglBegin(kMglQuads, context);
    mglTexCoord2f(context, 0, 0);
    mglVertex2f(context, float(left), float(top));
    mglTexCoord2f(context, cw, 0);
    mglVertex2f(context, float(right), float(top));
    mglTexCoord2f(context, cw, ch);
    mglVertex2f(context, float(right), float(bot));
    mglTexCoord2f(context, 0, ch);
    mglVertex2f(context, float(left), float(bot));
    mglEnd(context);
    return;
  }
  // One object is reused for the mapper's life, so a holder of the pointer sees the values change
  // with each call.
  if (!previsObject) previsObject = std::make_shared<ZeloPixmapPrevis>();
  previsObject->screen_size[0] = width;
  previsObject->screen_size[1] = height;
  previsObject->bounding_rect[0] = float(left);
  previsObject->bounding_rect[1] = float(top);
  previsObject->bounding_rect[2] = float(right);
  previsObject->bounding_rect[3] = float(bot);
  previsObject->map_texture = mtlImage_ ? mtlImage_->texture : nullptr;
  previsObject->mask_texture = mask.image ? mask.image->texture : nullptr;
}

std::vector<std::shared_ptr<ZeloPixmapPrevis>> ZeloPixelMapper::drawVisualisationAll(int source, int index,
                                                                                      mglContext* context) {
  PixelMapState& s = PM();
  // Held through the whole pass because drawVisualisation() reads the other mappers as well.
  std::lock_guard lock(s.mapperLock);
  std::vector<std::shared_ptr<ZeloPixmapPrevis>> out;
  std::shared_ptr<ZeloPixelMapper> last;
  for (auto& m : s.mappers) {
    if (!m->valid() || m->pmsource() > 0) continue;
    // Zero for source or index accepts any mapper that passed the test above.
    if (source != 0 && m->pmsource() != source) continue;
    if (index != 0 && m->index() != index) continue;
    if (!m->maskAnyHighlight) m->drawVisualisation(source, index, context);
    if (m->previsObject) out.push_back(m->previsObject);
    last = m;
  }
  if (last) {
    last->drawVisualisation(source, index, context);
    if (last->previsObject) out.push_back(last->previsObject);
  }
  return out;
}

}  // namespace zelo
