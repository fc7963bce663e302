#include "ui/outputs/OutputsMapRenderer.h"

#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/VideoTexture.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/VertexBuffer.h"

namespace zelo::outputsmap {

using zelo::gpu::TexturePtr;

namespace {

constexpr int kStencilOff = 0, kStencilWrite = 1, kStencilEqual = 2, kStencilNotEqual = 3;
// The blend mode that draws without blending.
constexpr int kBlendingOff = 15;

// A vertex of a recorded list, as the render core's 48-byte vertex buffers
// hold it: premultiplied colour, position, texture coordinate (unused).
struct RecordedVertex {
  float colour[4];
  float position[4];
  float texture[2];
  float unused[2];
};
static_assert(sizeof(RecordedVertex) == 48);

}  // namespace

struct OutputsMapRenderer::Impl {
  OutputsMapRenderer& owner;
  ZeloMTLImage image;
  bool setUp = false;
  int width = 0, height = 0;
  mglContext* cx = nullptr;
  Rect2D ortho{0, 0, 1, 1};
  Rect2D viewport{0, 0, 1, 1};
  double scale = 1;
  int stencil = kStencilOff;
  bool loggedFailure = false;

  explicit Impl(OutputsMapRenderer& o) : owner(o) {
    image.kind = 1;
    image.hasDepth = true;
    std::copy(kBackgroundColour.begin(), kBackgroundColour.end(), image.clearColour);
  }
  ~Impl() {
    if (!setUp) return;
    mglDeleteContext(&image);
    ReleaseZeloMTLImage(&image);
  }

  void colour(const Rgba& c) { mglColor4f(cx, c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]); }

  // One view pixel in the current coordinates.
  double pixel() const {
    const double p = viewport.width > 0 ? ortho.width / viewport.width : 1;
    return scale > 0 ? p / scale : p;
  }

  // While a list is recorded, quads go into its vertex batch (with their
  // colour) instead of straight to the context.
  std::vector<RecordedVertex>* recording = nullptr;
  Rgba recordingColour{1, 1, 1, 1};

  // The vertices of one quad, inside an open mglBegin (or into the batch
  // being recorded).
  void vertices(const Point2D* p) {
    if (recording) {
      const Rgba& c = recordingColour;
      const float pc[4] = {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
      for (int i = 0; i < 4; ++i) {
        RecordedVertex v{};
        std::memcpy(v.colour, pc, sizeof pc);
        v.position[0] = float(p[i].x);
        v.position[1] = float(p[i].y);
        recording->push_back(v);
      }
      return;
    }
    for (int i = 0; i < 4; ++i) mglVertex2f(cx, float(p[i].x), float(p[i].y));
  }

  void quad(const Point2D* p) {
    if (recording) return vertices(p);
    mglBegin(kMglQuads, cx);
    vertices(p);
    mglEnd(cx);
  }

  void segment(Point2D a, Point2D b, uint16_t stipple) {
    const double px = pixel();
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    if (!(length > 0) || !std::isfinite(length) || !(px > 0)) return;
    const double ux = dx / length, uy = dy / length;
    const double nx = -uy * px / 2, ny = ux * px / 2;
    const auto run = [&](double from, double to) {
      const Point2D s{a.x + ux * from, a.y + uy * from}, e{a.x + ux * to, a.y + uy * to};
      const Point2D q[4] = {{s.x + nx, s.y + ny}, {e.x + nx, e.y + ny}, {e.x - nx, e.y - ny}, {s.x - nx, s.y - ny}};
      vertices(q);
    };
    if (stipple == 0 || stipple == 0xFFFF) {
      run(0, length);
      return;
    }
    const int steps = static_cast<int>(std::min(100000.0, std::ceil(length / px)));
    int start = -1;
    for (int k = 0; k <= steps; ++k) {
      const bool on = k < steps && ((stipple >> (k % 16)) & 1);
      if (on && start < 0) start = k;
      if (!on && start >= 0) {
        run(start * px, std::min(length, k * px));
        start = -1;
      }
    }
  }

  void setStencil(int mode) {
    stencil = mode;
    mglStencil(mode, mode == kStencilOff ? 0 : 1, cx);
  }

  void stencilQuad(const std::vector<Point2D>& pts, int ref) {
    mglStencil(kStencilWrite, ref, cx);
    mglColorWritesOff(true, cx);
    if (pts.size() >= 4) quad(pts.data());
    mglColorWritesOff(false, cx);
    mglStencil(stencil, stencil == kStencilOff ? 0 : 1, cx);
  }

  // A label's picture: its text in white on its background, drawn once per
  // text, size and colour and kept, with its texture once a draw of its own
  // needed one.
  struct LabelPicture {
    QImage image;
    TexturePtr texture;
  };

  LabelPicture* labelPicture(const DrawOp& op, int& tw, int& th) {
    char key[64];
    std::snprintf(key, sizeof key, "|%d|%.3f,%.3f,%.3f,%.3f|%.3f", op.fontSize, op.background[0], op.background[1],
                  op.background[2], op.background[3], op.rotation);
    const std::string k = op.text + key;
    const Size2D s = LabelSize(op.text, op.fontSize);
    tw = std::clamp(int(s.width), 1, 2048);
    th = std::clamp(int(s.height), 1, 2048);
    auto found = owner.labels_.find(k);
    if (found != owner.labels_.end()) return static_cast<LabelPicture*>(found->second.get());
    auto made = std::make_shared<LabelPicture>();
    made->image = QImage(tw, th, QImage::Format_ARGB32_Premultiplied);
    made->image.fill(QColor::fromRgbF(op.background[0], op.background[1], op.background[2], op.background[3]));
    {
      QPainter painter(&made->image);
      QFont font;
      font.setPixelSize(std::max(1, op.fontSize));
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(QRect(0, 0, tw, th), Qt::AlignCenter, QString::fromStdString(op.text));
    }
    LabelPicture* picture = made.get();
    owner.labels_[k] = std::move(made);
    return picture;
  }

  TexturePtr labelTexture(const DrawOp& op, int& tw, int& th) {
    LabelPicture* picture = labelPicture(op, tw, th);
    if (!picture) return nullptr;
    if (!picture->texture) {
      TexturePtr tex = ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, tw, th,
                                                    zelo::gpu::kUsageShaderRead});
      if (!tex || !tex->replaceRegion(0, 0, tw, th, picture->image.constBits(), size_t(picture->image.bytesPerLine())))
        return nullptr;
      picture->texture = tex;
    }
    return picture->texture;
  }

  static bool drawsLabel(const DrawOp& op) {
    return op.kind == DrawOp::Label && !op.text.empty() && IsFinite(op.rect) && !op.rect.isEmpty();
  }

  void label(const DrawOp& op) {
    if (!drawsLabel(op)) return;
    int tw = 0, th = 0;
    TexturePtr tex = labelTexture(op, tw, th);
    if (!tex) return;
    mglSetTexture(tex, 0, cx);
    colour(op.colour);
    const Rect2D& r = op.rect;
    mglBegin(kMglQuads, cx);
    mglTexCoord2f(cx, 0, 0);
    mglVertex2f(cx, float(r.x), float(r.y));
    mglTexCoord2f(cx, float(tw), 0);
    mglVertex2f(cx, float(r.maxX()), float(r.y));
    mglTexCoord2f(cx, float(tw), float(th));
    mglVertex2f(cx, float(r.maxX()), float(r.maxY()));
    mglTexCoord2f(cx, 0, float(th));
    mglVertex2f(cx, float(r.x), float(r.maxY()));
    mglEnd(cx);
    mglSetTexture(nullptr, 0, cx);
  }

  void setOrtho(const Rect2D& r) {
    ortho = r;
    scale = 1;
    mglMatrixMode(kMglProjection, cx);
    mglLoadIdentity(cx);
    mglOrtho(cx, float(r.x), float(r.maxX()), float(r.maxY()), float(r.y), -1, 1);
    mglMatrixMode(kMglModelView, cx);
    mglLoadIdentity(cx);
  }

  // The operations that only place what follows (viewport, projection, transform).
  static bool isPlacement(const DrawOp& op) {
    return op.kind == DrawOp::Viewport || op.kind == DrawOp::Ortho || op.kind == DrawOp::Transform;
  }

  static bool isGeometry(const DrawOp& op) {
    return op.kind == DrawOp::Quad || op.kind == DrawOp::LineLoop || op.kind == DrawOp::Segment;
  }

  // A coloured quad, line loop or segment: straight to the context, or into
  // the batch being recorded.
  void geometry(const DrawOp& op) {
    if (recording) {
      recordingColour = op.colour;
    } else {
      colour(op.colour);
      // Opaque drawing need not read what is under it.
      if (op.colour[3] >= 1) cx->blendMode = kBlendingOff;
    }
    switch (op.kind) {
      case DrawOp::Quad:
        if (op.pts.size() >= 4) quad(op.pts.data());
        break;
      case DrawOp::LineLoop:
        // All the runs of a line in one draw.
        if (!recording) mglBegin(kMglQuads, cx);
        for (size_t i = 0; i < op.pts.size(); ++i) segment(op.pts[i], op.pts[(i + 1) % op.pts.size()], op.stipple);
        if (!recording) mglEnd(cx);
        break;
      case DrawOp::Segment:
        if (op.pts.size() < 2) break;
        if (!recording) mglBegin(kMglQuads, cx);
        segment(op.pts[0], op.pts[1], op.stipple);
        if (!recording) mglEnd(cx);
        break;
      default:
        break;
    }
  }

  void state(const DrawOp& op) {
    switch (op.kind) {
      case DrawOp::Viewport: {
        viewport = op.rect;
        if (viewport.width < 1 || viewport.height < 1 || !IsFinite(viewport)) viewport = {0, 0, 1, 1};
        // The list's viewports count from the bottom-left corner.
        mglViewport(cx, viewport.x, height - viewport.y - viewport.height, viewport.width, viewport.height, 0, 1);
        break;
      }
      case DrawOp::Ortho:
        setOrtho(op.rect);
        break;
      case DrawOp::Transform:
        mglMatrixMode(kMglModelView, cx);
        mglLoadIdentity(cx);
        mglTranslatef(cx, float(op.tx), float(op.ty), 0);
        mglScalef(cx, float(op.scale), float(op.scale), 1);
        scale = op.scale;
        break;
      case DrawOp::StencilClear:
        stencilQuad({{-1e7, 1e7}, {-1e7, -1e7}, {1e7, -1e7}, {1e7, 1e7}}, 0);
        break;
      case DrawOp::StencilWrite:
        stencilQuad(op.pts, 1);
        break;
      case DrawOp::StencilEqual:
        setStencil(kStencilEqual);
        break;
      case DrawOp::StencilNotEqual:
        setStencil(kStencilNotEqual);
        break;
      case DrawOp::StencilOff:
        setStencil(kStencilOff);
        break;
      case DrawOp::Label:
        label(op);
        break;
      default:
        break;
    }
  }

  // ---- Recorded lists: a list's geometry and labels in vertex buffers ----
  // A recorded list is a run of steps: a vertex batch (the coloured
  // geometry and the labels between two stencil operations, in the list's
  // order) or one of the list's stencil operations. The labels of a list
  // stand side by side in one texture, its atlas, next to a white block
  // that the plain geometry samples, so that a batch is one draw. The
  // geometry depends on the size of a view pixel (lines are one pixel
  // wide), so the main map and the mini-map each have their recording of a
  // list; they share its atlas.
  struct Step {
    int op = -1;  // index into the list, or -1 for batch
    size_t batch = 0;
    bool opaque = false;  // opaque untextured quads only: drawn without blending
  };
  struct Recorded {
    std::vector<Step> steps;
    std::vector<std::unique_ptr<ZeloVertexBuffer>> batches;
  };
  // The pictures of a set of labels in one texture; kept for the next
  // lists with the same labels (a drag records its lists again each step).
  struct AtlasSheet {
    std::vector<LabelPicture*> pictures;  // in the order they were placed
    std::map<LabelPicture*, Point2D> at;  // each picture's top-left texel
    TexturePtr texture;
  };
  struct Atlas {
    std::shared_ptr<AtlasSheet> sheet;  // none: the list has no labels
    std::map<size_t, Point2D> placed;   // label op index -> its picture's top-left texel
    Point2D white{0, 0};                // where the plain geometry samples
    const TexturePtr& texture() const {
      static const TexturePtr kNone;
      return sheet ? sheet->texture : kNone;
    }
  };
  std::map<std::pair<uint64_t, double>, Recorded> recorded;
  std::map<uint64_t, Atlas> atlases;
  std::vector<std::shared_ptr<AtlasSheet>> sheets;  // the latest first
  std::vector<RecordedVertex> scratch;
  std::vector<uint32_t> indices;
  size_t recordings = 0;

  // Pictures go in rows, a transparent texel between neighbours and round
  // the edge: the linear filter then reads zero just outside a picture, as
  // the clamp-to-zero sampler of a picture of its own does. A picture that
  // does not fit stays a draw of its own.
  static constexpr int kAtlasSide = 2048;
  static constexpr int kWhiteBlock = 4;
  static constexpr size_t kKeptSheets = 4;

  std::shared_ptr<AtlasSheet> makeSheet(const std::vector<LabelPicture*>& pictures) {
    auto sheet = std::make_shared<AtlasSheet>();
    sheet->pictures = pictures;
    int x = 1 + kWhiteBlock + 1, y = 1, rowHeight = kWhiteBlock, width = x;
    for (LabelPicture* picture : pictures) {
      const int tw = picture->image.width(), th = picture->image.height();
      if (x + tw + 1 > kAtlasSide) {
        x = 1;
        y += rowHeight + 1;
        rowHeight = 0;
      }
      if (x + tw + 1 > kAtlasSide || y + th + 1 > kAtlasSide) continue;
      sheet->at[picture] = {double(x), double(y)};
      x += tw + 1;
      width = std::max(width, x);
      rowHeight = std::max(rowHeight, th);
    }
    QImage image(width, y + rowHeight + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.fillRect(1, 1, kWhiteBlock, kWhiteBlock, Qt::white);
      for (const auto& [picture, at] : sheet->at) painter.drawImage(int(at.x), int(at.y), picture->image);
    }
    TexturePtr tex = ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, image.width(), image.height(),
                                                  zelo::gpu::kUsageShaderRead});
    if (!tex || !tex->replaceRegion(0, 0, image.width(), image.height(), image.constBits(),
                                    size_t(image.bytesPerLine())))
      return nullptr;
    sheet->texture = tex;
    return sheet;
  }

  Atlas makeAtlas(const DrawList& list) {
    Atlas a;
    std::vector<LabelPicture*> pictures;
    std::map<size_t, LabelPicture*> labelOps;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!drawsLabel(list[i])) continue;
      int tw = 0, th = 0;
      LabelPicture* picture = labelPicture(list[i], tw, th);
      if (!picture) continue;
      labelOps[i] = picture;
      if (std::find(pictures.begin(), pictures.end(), picture) == pictures.end()) pictures.push_back(picture);
    }
    if (pictures.empty()) return a;
    auto kept = std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) { return s->pictures == pictures; });
    if (kept != sheets.end()) {
      a.sheet = *kept;
      sheets.erase(kept);
    } else {
      a.sheet = makeSheet(pictures);
      if (!a.sheet) return a;
    }
    sheets.insert(sheets.begin(), a.sheet);
    if (sheets.size() > kKeptSheets) sheets.pop_back();
    for (const auto& [i, picture] : labelOps)
      if (auto at = a.sheet->at.find(picture); at != a.sheet->at.end()) a.placed[i] = at->second;
    a.white = {1 + kWhiteBlock / 2.0, 1 + kWhiteBlock / 2.0};
    return a;
  }

  // A label of the list as a quad of the batch being recorded.
  void recordLabel(const DrawOp& op, Point2D at) {
    int tw = 0, th = 0;
    if (!labelPicture(op, tw, th)) return;
    const Rgba& c = op.colour;
    const float pc[4] = {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
    const Rect2D& r = op.rect;
    const Point2D corners[4] = {{r.x, r.y}, {r.maxX(), r.y}, {r.maxX(), r.maxY()}, {r.x, r.maxY()}};
    const Point2D texels[4] = {{0, 0}, {double(tw), 0}, {double(tw), double(th)}, {0, double(th)}};
    for (int i = 0; i < 4; ++i) {
      RecordedVertex v{};
      std::memcpy(v.colour, pc, sizeof pc);
      v.position[0] = float(corners[i].x);
      v.position[1] = float(corners[i].y);
      v.texture[0] = float(at.x + texels[i].x);
      v.texture[1] = float(at.y + texels[i].y);
      scratch.push_back(v);
    }
  }

  std::unique_ptr<ZeloVertexBuffer> batchBuffer(const std::vector<RecordedVertex>& verts) {
    const uint32_t quads = static_cast<uint32_t>(verts.size() / 4);
    indices.clear();
    indices.reserve(size_t(quads) * 6);
    for (uint32_t q = 0; q < quads; ++q)
      for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(q * 4 + k);
    auto vb = std::make_unique<ZeloVertexBuffer>();
    vb->managed = true;
    vb->primitive = 1;
    vb->loadWithVertexType(kVertexType48, verts.data(), static_cast<uint32_t>(verts.size()), indices.data(),
                           static_cast<uint32_t>(indices.size()));
    if (!vb->buffer || vb->indexcnt == 0) return nullptr;
    return vb;
  }

  Recorded record(const DrawList& list, const Atlas& atlas) {
    Recorded r;
    ++recordings;
    const auto inBatch = [&](size_t i) {
      return isGeometry(list[i]) || (list[i].kind == DrawOp::Label && atlas.placed.count(i) != 0);
    };
    size_t i = 0;
    while (i < list.size()) {
      if (!inBatch(i)) {
        const DrawOp::Kind k = list[i].kind;
        // Only the state a list holds; the frame's own ops are not nested.
        if (k != DrawOp::ReplayGlobal && k != DrawOp::ReplayItems) r.steps.push_back({int(i), 0, false});
        ++i;
        continue;
      }
      scratch.clear();
      bool opaque = true;
      for (; i < list.size() && inBatch(i); ++i) {
        const size_t before = scratch.size();
        if (isGeometry(list[i])) {
          recording = &scratch;
          geometry(list[i]);
          recording = nullptr;
          for (size_t v = before; v < scratch.size(); ++v) {
            scratch[v].texture[0] = float(atlas.white.x);
            scratch[v].texture[1] = float(atlas.white.y);
          }
          if (list[i].colour[3] < 1) opaque = false;
        } else {
          recordLabel(list[i], atlas.placed.at(i));
          opaque = false;
        }
      }
      if (scratch.empty()) continue;
      if (auto vb = batchBuffer(scratch)) {
        r.steps.push_back({-1, r.batches.size(), opaque});
        r.batches.push_back(std::move(vb));
      }
    }
    return r;
  }

  void replay(const DrawList& list, uint64_t id) {
    auto atlas = atlases.find(id);
    if (atlas == atlases.end()) atlas = atlases.emplace(id, makeAtlas(list)).first;
    const std::pair<uint64_t, double> key{id, pixel()};
    auto found = recorded.find(key);
    if (found == recorded.end()) found = recorded.emplace(key, record(list, atlas->second)).first;
    const Recorded& r = found->second;
    for (const Step& step : r.steps) {
      if (step.op >= 0) {
        state(list[size_t(step.op)]);
        continue;
      }
      ZeloVertexBuffer* vb = r.batches[step.batch].get();
      mglSetTexture(atlas->second.texture(), 0, cx);
      vb->blendingMode = step.opaque ? kBlendingOff : 0;
      mglDrawVertexBuffer(vb, cx);
      cx->depthTest = false;
    }
    mglSetTexture(nullptr, 0, cx);
  }

  // Drops the recordings and atlases of lists the frame no longer holds.
  void forgetRecordingsBut(uint64_t globalId, uint64_t itemsId) {
    for (auto it = recorded.begin(); it != recorded.end();)
      it = (it->first.first == globalId || it->first.first == itemsId) ? std::next(it) : recorded.erase(it);
    for (auto it = atlases.begin(); it != atlases.end();)
      it = (it->first == globalId || it->first == itemsId) ? std::next(it) : atlases.erase(it);
  }

  // Whether the quad fills the whole target in the colour the target was
  // cleared to (the frame's background): drawing it changes nothing.
  bool repaintsTheClear(const DrawOp& op) const {
    if (op.kind != DrawOp::Quad || op.pts.size() < 4 || scale != 1) return false;
    for (int i = 0; i < 4; ++i)
      if (op.colour[size_t(i)] != image.clearColour[i]) return false;
    if (viewport.x != 0 || viewport.y != 0 || viewport.width != width || viewport.height != height) return false;
    double x0 = op.pts[0].x, y0 = op.pts[0].y, x1 = x0, y1 = y0;
    for (size_t i = 1; i < 4; ++i) {
      x0 = std::min(x0, op.pts[i].x), x1 = std::max(x1, op.pts[i].x);
      y0 = std::min(y0, op.pts[i].y), y1 = std::max(y1, op.pts[i].y);
    }
    // The four points are the corners of the rectangle they span.
    for (const Point2D corner : {Point2D{x0, y0}, Point2D{x0, y1}, Point2D{x1, y1}, Point2D{x1, y0}})
      if (std::none_of(op.pts.begin(), op.pts.begin() + 4,
                       [&](const Point2D& p) { return p.x == corner.x && p.y == corner.y; }))
        return false;
    return x0 <= ortho.x && y0 <= ortho.y && x1 >= ortho.maxX() && y1 >= ortho.maxY();
  }

  // ---- The main map's picture, kept ----
  // The frame up to and with its first items list (the frame's own
  // operations before it, then the surface and the items under the main
  // map's projection) paints the same pixels whenever those operations and
  // the two lists are the same; what follows only draws over them. When
  // that part of a frame is the same as the previous frame's, its picture is
  // copied aside once drawn, and a later frame with the same part starts from
  // that copy instead of drawing it again; the rest (the title, the frames
  // and the mini-map, which replays both lists) is drawn as ever. The copy
  // holds colour only: a part is kept only when the stencil test is off after
  // it and the rest clears the stencil before it tests it.
  struct MainPart {
    DrawList ops;
    uint64_t globalId = 0, itemsId = 0;
    int width = 0, height = 0;
  };
  MainPart previousPart;  // the part the previous frame drew
  MainPart keptPart;      // the part `kept` shows
  TexturePtr kept;
  size_t keptUses = 0;

  // Where the part ends: just after the frame's first ReplayItems (0: none).
  static size_t mainPartEnd(const MapFrame& frame) {
    for (size_t i = 0; i < frame.frame.size(); ++i)
      if (frame.frame[i].kind == DrawOp::ReplayItems) return i + 1;
    return 0;
  }

  bool samePart(const MainPart& part, const MapFrame& frame, size_t end) const {
    return part.width == width && part.height == height && part.globalId == frame.globalListId &&
           part.itemsId == frame.itemsListId && part.ops.size() == end &&
           std::equal(part.ops.begin(), part.ops.end(), frame.frame.begin());
  }

  MainPart partOf(const MapFrame& frame, size_t end) const {
    return {DrawList(frame.frame.begin(), frame.frame.begin() + std::ptrdiff_t(end)), frame.globalListId,
            frame.itemsListId, width, height};
  }

  // The frame's operations from..to in drawing order, a Replay op standing
  // for the operations of its list (whose own Replay ops are not played).
  template <typename F>
  static void forEachDrawn(const MapFrame& frame, size_t from, size_t to, F&& fn) {
    const auto list = [&](const DrawList& l) {
      for (const DrawOp& op : l)
        if (op.kind != DrawOp::ReplayGlobal && op.kind != DrawOp::ReplayItems) fn(op);
    };
    for (size_t i = from; i < to && i < frame.frame.size(); ++i) {
      const DrawOp& op = frame.frame[i];
      if (op.kind == DrawOp::ReplayGlobal)
        list(frame.globalList);
      else if (op.kind == DrawOp::ReplayItems)
        list(frame.itemsList);
      else
        fn(op);
    }
  }

  // Whether the operations from..to test the stencil where they have not
  // cleared it (a clear counts for its viewport only).
  static bool readsUnclearedStencil(const MapFrame& frame, size_t from, size_t to) {
    bool cleared = false, reads = false;
    forEachDrawn(frame, from, to, [&](const DrawOp& op) {
      if (op.kind == DrawOp::Viewport) cleared = false;
      if (op.kind == DrawOp::StencilClear) cleared = true;
      if ((op.kind == DrawOp::StencilEqual || op.kind == DrawOp::StencilNotEqual) && !cleared) reads = true;
    });
    return reads;
  }

  static bool partCanBeKept(const MapFrame& frame, size_t end) {
    bool testsAfterPart = false;
    forEachDrawn(frame, 0, end, [&](const DrawOp& op) {
      if (op.kind == DrawOp::StencilEqual || op.kind == DrawOp::StencilNotEqual) testsAfterPart = true;
      if (op.kind == DrawOp::StencilOff) testsAfterPart = false;
    });
    return !testsAfterPart && !readsUnclearedStencil(frame, end, frame.frame.size());
  }

  // How a frame is drawn: whether its main part repeats the previous
  // frame's (and is kept once drawn), whether it starts from the kept
  // picture, and whether the pass must clear the stencil.
  struct Plan {
    size_t partEnd = 0;
    bool samePrevious = false;  // the part is the previous frame's
    bool repeats = false, fromKept = false;
    bool clearsStencil = true;
  };
  Plan planFor(const MapFrame& frame) const {
    Plan p;
    p.partEnd = mainPartEnd(frame);
    p.samePrevious = p.partEnd > 0 && samePart(previousPart, frame, p.partEnd);
    p.repeats = p.samePrevious && partCanBeKept(frame, p.partEnd);
    p.fromKept = p.repeats && keptFitsTarget() && samePart(keptPart, frame, p.partEnd);
    // Every list clears the stencil before it clips with it; the pass need
    // clear it only for a frame that does not.
    p.clearsStencil = readsUnclearedStencil(frame, 0, frame.frame.size());
    return p;
  }

  // Whether the kept picture has the target's size and format.
  bool keptFitsTarget() const {
    const TexturePtr& target = image.texture;
    return kept && target && kept->width() == target->width() && kept->height() == target->height() &&
           kept->pixelFormat() == target->pixelFormat();
  }

  // Copies the part just drawn aside.
  void keepPart(const MapFrame& frame, size_t end) {
    const TexturePtr& target = image.texture;
    if (!keptFitsTarget())
      kept = ZeloMetalDevice->newTexture({target->pixelFormat(), target->width(), target->height(),
                                          zelo::gpu::kUsageShaderRead | zelo::gpu::kUsageRenderTarget});
    if (kept && ZeloEncodeTextureCopy(cx->commandBuffer, target, kept)) {
      keptPart = partOf(frame, end);
    } else {
      kept.reset();
      keptPart = {};
    }
  }

  void play(const MapFrame& frame, const Plan& plan) {
    const DrawList& list = frame.frame;
    const size_t partEnd = plan.partEnd;
    const bool repeats = plan.repeats;
    // The pass did not clear the colour: the kept picture covers it all
    // (the copy fails only without a command buffer, when nothing draws).
    const bool fromKept = plan.fromKept && ZeloEncodeTextureCopy(cx->commandBuffer, kept, image.texture);
    if (fromKept) ++keptUses;
    bool drewAny = false;
    for (size_t i = 0; i < list.size(); ++i) {
      const DrawOp& op = list[i];
      // Inside a part the kept picture shows, only the placement is set.
      const bool shown = fromKept && i < partEnd;
      if (isGeometry(op)) {
        // The background over the whole target: the clear has drawn it.
        if (!drewAny && repaintsTheClear(op)) continue;
        drewAny = true;
        if (!shown) geometry(op);
        continue;
      }
      if (!isPlacement(op)) drewAny = true;
      if (op.kind == DrawOp::ReplayGlobal || op.kind == DrawOp::ReplayItems) {
        const bool global = op.kind == DrawOp::ReplayGlobal;
        const DrawList& replayed = global ? frame.globalList : frame.itemsList;
        if (shown) {
          for (const DrawOp& inner : replayed)
            if (isPlacement(inner)) state(inner);
        } else {
          replay(replayed, global ? frame.globalListId : frame.itemsListId);
        }
      } else if (!shown || isPlacement(op)) {
        state(op);
      }
      if (i + 1 == partEnd && repeats && !fromKept) keepPart(frame, partEnd);
    }
    if (partEnd == 0)
      previousPart = {};
    else if (!plan.samePrevious)
      previousPart = partOf(frame, partEnd);
  }
};

OutputsMapRenderer::OutputsMapRenderer() : impl_(std::make_unique<Impl>(*this)) {}

OutputsMapRenderer::~OutputsMapRenderer() {
  impl_.reset();
  labels_.clear();
}

size_t OutputsMapRenderer::listRecordings() const { return impl_->recordings; }
size_t OutputsMapRenderer::keptRecordings() const { return impl_->recorded.size(); }
size_t OutputsMapRenderer::keptPictureUses() const { return impl_->keptUses; }

bool OutputsMapRenderer::available() { return ZeloMetalInUse; }

bool OutputsMapRenderer::draw(const MapFrame& frame, int width, int height) {
  if (!available()) return false;
  Impl& m = *impl_;
  width = std::clamp(width, 1, 8192);
  height = std::clamp(height, 1, 8192);
  if (!m.setUp || width != m.width || height != m.height) {
    if (m.setUp) mglDeleteContext(&m.image);
    ZeloMTLImage::setupWithSize(&m.image, uint32_t(width), uint32_t(height), 0);
    m.setUp = true;
    m.width = width;
    m.height = height;
  }
  const Impl::Plan plan = m.planFor(frame);
  using zelo::gpu::LoadAction;
  m.cx = mglSetImageContext(&m.image, plan.fromKept ? LoadAction::DontCare : LoadAction::Clear,
                            plan.clearsStencil ? LoadAction::Clear : LoadAction::DontCare);
  if (!m.cx || !m.image.texture) {
    if (!m.loggedFailure) LogPrintf("Outputs UI: no drawing context for the map (%d x %d)\n", width, height);
    m.loggedFailure = true;
    return false;
  }
  m.cx->depthTest = false;
  m.stencil = kStencilOff;
  m.scale = 1;
  m.viewport = {0, 0, double(width), double(height)};
  m.ortho = {0, 0, double(width), double(height)};
  m.play(frame, plan);
  m.forgetRecordingsBut(frame.globalListId, frame.itemsListId);
  mglStencil(kStencilOff, 0, m.cx);
  zelo::gpu::CommandBufferPtr cb = m.cx->commandBuffer;
  mglEndContext(m.cx);
  m.cx = nullptr;
  if (cb) cb->waitUntilCompleted();
  return true;
}

QImage OutputsMapRenderer::render(const MapFrame& frame, int width, int height) {
  if (!draw(frame, width, height)) return {};
  Impl& m = *impl_;
  QImage out(m.width, m.height, QImage::Format_ARGB32_Premultiplied);
  if (!m.image.texture->getBytes(out.bits(), size_t(out.bytesPerLine()), 0, 0, m.width, m.height)) return {};
  return out;
}

}  // namespace zelo::outputsmap
