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
#include "render/mgl/MglContext.h"
#include "render/mgl/VertexBuffer.h"

namespace zelo::outputsmap {

using zelo::gpu::TexturePtr;

namespace {

constexpr int kStencilOff = 0, kStencilWrite = 1, kStencilEqual = 2, kStencilNotEqual = 3;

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

  TexturePtr labelTexture(const DrawOp& op, int& tw, int& th) {
    char key[64];
    std::snprintf(key, sizeof key, "|%d|%.3f,%.3f,%.3f,%.3f|%.3f", op.fontSize, op.background[0], op.background[1],
                  op.background[2], op.background[3], op.rotation);
    const std::string k = op.text + key;
    const Size2D s = LabelSize(op.text, op.fontSize);
    tw = std::clamp(int(s.width), 1, 2048);
    th = std::clamp(int(s.height), 1, 2048);
    auto found = owner.labels_.find(k);
    if (found != owner.labels_.end()) return *static_cast<TexturePtr*>(found->second.get());
    QImage picture(tw, th, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor::fromRgbF(op.background[0], op.background[1], op.background[2], op.background[3]));
    {
      QPainter painter(&picture);
      QFont font;
      font.setPixelSize(std::max(1, op.fontSize));
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(QRect(0, 0, tw, th), Qt::AlignCenter, QString::fromStdString(op.text));
    }
    TexturePtr tex = ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, tw, th,
                                                  zelo::gpu::kUsageShaderRead});
    if (!tex || !tex->replaceRegion(0, 0, tw, th, picture.constBits(), size_t(picture.bytesPerLine()))) return nullptr;
    owner.labels_[k] = std::make_shared<TexturePtr>(tex);
    return tex;
  }

  void label(const DrawOp& op) {
    if (op.text.empty() || !IsFinite(op.rect) || op.rect.isEmpty()) return;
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

  static bool isGeometry(const DrawOp& op) {
    return op.kind == DrawOp::Quad || op.kind == DrawOp::LineLoop || op.kind == DrawOp::Segment;
  }

  // A coloured quad, line loop or segment: straight to the context, or into
  // the batch being recorded.
  void geometry(const DrawOp& op) {
    if (recording) recordingColour = op.colour;
    else colour(op.colour);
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

  // ---- Recorded lists: the geometry of a list in vertex buffers ----
  // A recorded list is a run of steps: a vertex batch (the coloured
  // geometry between two state changes) or one of the list's own state
  // operations (stencil, label). The geometry depends on the size of a view
  // pixel (lines are one pixel wide), so the main map and the mini-map each
  // have their recording of a list.
  struct Step {
    int op = -1;  // index into the list, or -1 for batch
    size_t batch = 0;
  };
  struct Recorded {
    std::vector<Step> steps;
    std::vector<std::unique_ptr<ZeloVertexBuffer>> batches;
  };
  std::map<std::pair<uint64_t, double>, Recorded> recorded;
  std::vector<RecordedVertex> scratch;
  std::vector<uint32_t> indices;
  size_t recordings = 0;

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

  Recorded record(const DrawList& list) {
    Recorded r;
    ++recordings;
    size_t i = 0;
    while (i < list.size()) {
      if (!isGeometry(list[i])) {
        const DrawOp::Kind k = list[i].kind;
        // Only the state a list holds; the frame's own ops are not nested.
        if (k != DrawOp::ReplayGlobal && k != DrawOp::ReplayItems) r.steps.push_back({int(i), 0});
        ++i;
        continue;
      }
      scratch.clear();
      recording = &scratch;
      for (; i < list.size() && isGeometry(list[i]); ++i) geometry(list[i]);
      recording = nullptr;
      if (scratch.empty()) continue;
      if (auto vb = batchBuffer(scratch)) {
        r.steps.push_back({-1, r.batches.size()});
        r.batches.push_back(std::move(vb));
      }
    }
    return r;
  }

  void replay(const DrawList& list, uint64_t id) {
    const std::pair<uint64_t, double> key{id, pixel()};
    auto found = recorded.find(key);
    if (found == recorded.end()) found = recorded.emplace(key, record(list)).first;
    const Recorded& r = found->second;
    for (const Step& step : r.steps) {
      if (step.op >= 0) {
        state(list[size_t(step.op)]);
        continue;
      }
      mglSetTexture(nullptr, 0, cx);
      mglDrawVertexBuffer(r.batches[step.batch].get(), cx);
      cx->depthTest = false;
    }
  }

  // Drops the recordings of lists the frame no longer holds.
  void forgetRecordingsBut(uint64_t globalId, uint64_t itemsId) {
    for (auto it = recorded.begin(); it != recorded.end();)
      it = (it->first.first == globalId || it->first.first == itemsId) ? std::next(it) : recorded.erase(it);
  }

  void play(const DrawList& list, const MapFrame& frame) {
    for (const DrawOp& op : list) {
      if (isGeometry(op)) {
        geometry(op);
      } else if (op.kind == DrawOp::ReplayGlobal) {
        replay(frame.globalList, frame.globalListId);
      } else if (op.kind == DrawOp::ReplayItems) {
        replay(frame.itemsList, frame.itemsListId);
      } else {
        state(op);
      }
    }
  }
};

OutputsMapRenderer::OutputsMapRenderer() : impl_(std::make_unique<Impl>(*this)) {}

OutputsMapRenderer::~OutputsMapRenderer() {
  impl_.reset();
  labels_.clear();
}

size_t OutputsMapRenderer::listRecordings() const { return impl_->recordings; }
size_t OutputsMapRenderer::keptRecordings() const { return impl_->recorded.size(); }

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
  m.cx = mglSetImageContext(&m.image);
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
  m.play(frame.frame, frame);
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
