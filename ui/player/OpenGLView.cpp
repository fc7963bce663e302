/*
 * Draws the remap preview in up to three passes and feeds input events to the zoom and pan state.
 * drawFrame refreshes the measuring grid when it is missing or its size changed, has drawCanvas
 * render the configuration at canvas size, then draws that canvas scaled and shifted into a buffer
 * of the view's size and reads it back as the image paintEvent shows. Setters mostly store state
 * and ask for a repaint, leaving flags such as sizeChanged_ for the next frame to act on. The
 * view's size is copied into the state before zooming and scrolling, which work from it.
 */
#include "ui/player/OpenGLView.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "core/LogPrintf.h"
#include "imageremap/RemapDrawing.h"
#include "outputs/model/MixRectangle.h"
#include "platform/imagefilter/Canvas.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"

namespace zelo {

namespace {

// These two names mean something only here: a draw request carries one of them, and the binder
// below turns it back into a texture.
constexpr uint32_t kGridTextureName = 1;
constexpr uint32_t kPictureTextureName = 2;
constexpr float kCanvasClear[4] = {0.2f, 0.2f, 0.2f, 1};
constexpr float kViewClear[4] = {0.4f, 0.4f, 0.4f, 1};
constexpr const char* kGridFont = "Helvetica";
constexpr double kGridFontSize = 10;

// Turns a length into whole pixels that a frame buffer can have. Anything below 1, infinite or not
// a number gives 0; the rest is cut off and capped, so 1920.7 becomes 1920 and 20000 becomes
// 16384.
int Side(double v) { return std::isfinite(v) && v >= 1 ? int(std::min(v, double(kFboMostSide))) : 0; }

void Quad(mglContext* cx, double x, double y, double w, double h) {
  mglBegin(kMglQuads, cx);
  mglVertex2f(cx, float(x), float(y));
  mglVertex2f(cx, float(x), float(y + h));
  mglVertex2f(cx, float(x + w), float(y + h));
  mglVertex2f(cx, float(x + w), float(y));
  mglEnd(cx);
}

// Waits for the context's work and closes it.
void Finish(mglContext* cx) {
  // The command buffer is held before the context ends, so that there is still something to wait
  // on afterwards. The wait is what lets the next pass sample the target, or the read-back copy
  // it, with its pixels complete.
  gpu::CommandBufferPtr cb = cx->commandBuffer;
  mglEndContext(cx);
  if (cb) cb->waitUntilCompleted();
}

}  // namespace

// Holds the textures that the passes sample and hands them to the remap drawing by name. Label
// pictures are cached by text for the life of the view, so a rebuilt grid reuses them.
struct openGLview::Gpu : RemapTextureBinder {
  gpu::TexturePtr picture;
  std::map<std::string, std::pair<gpu::TexturePtr, Size2D>> labels;
  gpu::TexturePtr grid;

  void bindTexture(uint32_t name, int unit, mglContext* cx) override {
    mglSetTexture(name == kPictureTextureName ? picture : grid, unit, cx);
  }

  // The text picture of a grid label (white on clear, tinted when drawn).
  const std::pair<gpu::TexturePtr, Size2D>* label(const std::string& text) {
    auto found = labels.find(text);
    // A text whose picture could not be made stays in the cache with a null texture, so it is
    // skipped on later rebuilds instead of being tried again.
    if (found != labels.end()) return found->second.first ? &found->second : nullptr;
    const ifx::TextSize size = ifx::measureText(text, kGridFont, kGridFontSize);
    // The two spare pixels make room for the one-pixel margin left of the text. A measured width
    // of 30.2 gives 31 + 2 = 33.
    const int w = std::clamp(int(std::ceil(size.width)) + 2, 1, 512);
    const int h = std::clamp(int(std::ceil(size.height)) + 2, 1, 128);
    std::int32_t status = 0;
    auto buffer = ifx::PixelBuffer::create(ifx::MemoryFormat::BGRA8, w, h, &status);
    std::pair<gpu::TexturePtr, Size2D> made{nullptr, {double(w), double(h)}};
    if (buffer) {
      buffer->lock();
      {
        // The canvas lives in its own block so that it is gone before the pixels are copied into
        // the texture.
        ifx::Canvas canvas(*buffer);
        // The baseline a quarter of the line above the bottom.
        canvas.drawText(text, kGridFont, kGridFontSize, 1, std::ceil(size.height * 0.25), {1, 1, 1, 1});
      }
      made.first = ZeloMetalDevice->newTexture({gpu::kPixelFormatBGRA8, w, h, gpu::kUsageShaderRead});
      // A texture whose pixels did not arrive is dropped, which leaves the label out rather than
      // drawing undefined contents.
      if (made.first && !made.first->replaceRegion(0, 0, w, h, buffer->baseAddress(), buffer->bytesPerRow()))
        made.first.reset();
      buffer->unlock();
    }
    // Entries of a std::map do not move when others are added, so the returned pointer stays valid
    // while more labels are made.
    found = labels.emplace(text, made).first;
    return found->second.first ? &found->second : nullptr;
  }
};

openGLview::openGLview(QWidget* parent) : QWidget(parent), gpu_(std::make_unique<Gpu>()) {
  // awakeFromNib: no configuration, a 256 x 256 canvas at zoom 1.
  setObjectName("toOpenGlView");
  // Without this attribute Qt does not deliver the touch events from which event() keeps
  // touchActive.
  setAttribute(Qt::WA_AcceptTouchEvents);
  setMouseTracking(true);
  std::copy(std::begin(kCanvasClear), std::end(kCanvasClear), canvasFbo_.image.clearColour);
  std::copy(std::begin(kViewClear), std::end(kViewClear), viewFbo_.image.clearColour);
}

// Defaulted here and not in the header, because the unique_ptr to Gpu needs the complete type to
// delete it.
openGLview::~openGLview() = default;

// Qt counts y down from the top, the preview state up from the bottom: in a view 400 high, a y of
// 30 becomes 370.
Point2D openGLview::viewPoint(QPointF p) const { return {p.x(), double(height()) - p.y()}; }

// The base class is named because this class has its own update(), which calls redraw(); an
// unqualified call would recurse without end.
void openGLview::redraw() { QWidget::update(); }

void openGLview::freeVars() { vars_.reset(); }

void openGLview::setDictionary(std::shared_ptr<const Value> dict) { dict_ = std::move(dict); }

// The first configuration after none fits the canvas into the view, while a switch between two
// configurations keeps zoom and position. An index below 0 frees the drawing state and makes the
// next valid one fit again.
void openGLview::setConfig(int index) {
  configIndex_ = index;
  if (index >= 0) {
    if (!configged_) {
      setView(0);
      configged_ = true;
    }
    redraw();
    return;
  }
  freeVars();
  configged_ = false;
}

void openGLview::setSize(Size2D size) {
  // Sides are cut to whole pixels before they are stored, so that the state's canvas and the
  // buffer drawCanvas makes have the same size.
  const Size2D s{Side(size.width) ? double(Side(size.width)) : 0, Side(size.height) ? double(Side(size.height)) : 0};
  state_.canvas = s;
  if (s.width != width() || s.height != height()) sizeChanged_ = true;
  redraw();
}

void openGLview::mayNeedPreloadSize(Size2D size) {
  if (size != state_.canvas) state_.preload = size;
}

void openGLview::setView(int how) {
  state_.viewSize = {double(width()), double(height())};
  if (how == 0) state_.fit();
  redraw();
}

void openGLview::setScale(std::optional<int> tag) {
  state_.viewSize = {double(width()), double(height())};
  state_.setScale(tag);
  redraw();
}

void openGLview::adjustScale(double zoom) {
  state_.viewSize = {double(width()), double(height())};
  state_.adjustScale(zoom);
  redraw();
}

void openGLview::boundsCheck() { state_.boundsCheck(); }

void openGLview::setTexturePath(const std::optional<std::string>& path) {
  // All that came from the former picture is dropped before the new file is read, so a failed load
  // cannot leave the old picture showing. The upload to the device waits for drawCanvas.
  freeVars();
  texturePath_ = path;
  picture_.reset();
  pictureUploaded_ = false;
  gpu_->picture.reset();
  if (path && !path->empty()) picture_ = LoadRemapPicture(*path);
  redraw();
}

void openGLview::setTextureSize(Size2D size) {
  // Each side limited to 16384, as the remap data's sizes are.
  const auto side = [](double v) { return std::isfinite(v) && v > 0 ? std::min(v, double(kRemapTextureMostSide)) : 0.0; };
  const Size2D s{side(size.width), side(size.height)};
  // The flag is only ever raised here, not assigned the result of the comparison; setting the same
  // size twice before a frame must not cancel a pending grid rebuild.
  if (s != texsz_) texSizeChanged_ = true;
  texsz_ = s;
}

// The pointer is not owned, so it has to be cleared or replaced before the data it points into
// goes away. Clearing it also drops the last report, so a later highlight does not start with the
// marker of an earlier one.
void openGLview::setHighlight(const Value* screen) {
  highlight_ = screen;
  if (!screen) highlightReport_.reset();
  redraw();
}

void openGLview::setUniverseData(const std::map<std::string, std::vector<uint8_t>>& blocks) {
  universes_ = RemapUniverseBlocks(blocks);
}

void openGLview::setUniverseData(const Value& blocks) { universes_ = RemapUniverseBlocks(blocks); }

const uint8_t* openGLview::universeData(int32_t universe) const { return RemapUniverseData(universes_, universe); }

// Called through the host callback while drawCanvas runs. The fields are copied, and the marker
// drawn later in the same frame uses them.
void openGLview::takeHighlightReport(const RemapHighlightReport& r) {
  RemapPreviewHighlight h;
  h.flags = uint64_t(r.notOrtho);
  h.screen = {r.x, r.y};
  h.texture = {r.u, r.v};
  h.selected = {r.selectedX, r.selectedY};
  highlightReport_ = h;
}

void openGLview::setMode(uint64_t mode) {
  mode_ = mode;
  redraw();
}

void openGLview::setVertex(int) { redraw(); }

void openGLview::setOrbit(double x, double y) {
  orbX_ = x;
  orbY_ = y;
  redraw();
}

// Hides QWidget::update(), which is not virtual: a call through a QWidget pointer reaches the base
// version and leaves updated_ alone.
void openGLview::update() {
  updated_ = true;
  redraw();
}

const RemapParameterRow* openGLview::getParamDescriptions() {
  std::shared_ptr<RemapInstance> none;
  return reinterpret_cast<const RemapParameterRow*>(DrawImageRemap(nullptr, none, nullptr, {}, kRemapOperationParameters));
}

void openGLview::zoom(double value, bool isSlider, bool isAbsolute, bool useMousePt) {
  state_.viewSize = {double(width()), double(height())};
  // No mouse event comes with this call, so the pointer's place is asked from the system and
  // turned into view coordinates.
  const QPoint local = mapFromGlobal(QCursor::pos());
  state_.zoom(value, isSlider, isAbsolute, useMousePt, viewPoint(local));
  redraw();
}

void openGLview::setRealSourceZoomFactor(double factor) {
  state_.viewSize = {double(width()), double(height())};
  state_.setRealSourceZoomFactor(factor);
  redraw();
}

// ---- Drawing ----

void openGLview::rebuildTexture() {
  // The object is made even when the size turns out unusable. That way drawFrame's test for a
  // missing grid does not fire on each frame, and GetTexture still answers with its default size.
  if (!grid_) grid_ = std::make_unique<MultiScreenFBO>();
  const int w = Side(texsz_.width), h = Side(texsz_.height);
  if (w == 0 || h == 0 || !ZeloMetalInUse) return;
  std::copy(kRemapGridBackground.begin(), kRemapGridBackground.end(), grid_->image.clearColour);
  MultiScreenFBO::Bind(*grid_, this, w, h, 1);
  if (!grid_->inited) return;
  mglContext* cx = mglSetImageContext(&grid_->image);
  if (!cx) return;
  // Grid coordinates count upward; the first row of the texture is the
  // grid's bottom, as the remap drawing reads a source texture.
  mglViewport(cx, 0, 0, w, h, 0, 1);
  mglMatrixMode(kMglProjection, cx);
  mglLoadIdentity(cx);
  mglOrtho(cx, 0, float(w), float(h), 0, -10, 10);
  mglMatrixMode(kMglModelView, cx);
  mglLoadIdentity(cx);
  const RemapGrid grid = BuildRemapGrid(w, h);
  // Minor lines go first so that major ones lie on top where they cross. Each pass is one batch in
  // one colour.
  for (bool major : {false, true}) {
    const auto& c = major ? kRemapGridMajor : kRemapGridMinor;
    mglColor4f(cx, c[0], c[1], c[2], c[3]);
    mglBegin(kMglQuads, cx);
    for (const RemapGridLine& l : grid.lines) {
      if (l.major != major) continue;
      const Rect2D& r = l.rect;
      mglVertex2f(cx, float(r.x), float(r.y));
      mglVertex2f(cx, float(r.x), float(r.maxY()));
      mglVertex2f(cx, float(r.maxX()), float(r.maxY()));
      mglVertex2f(cx, float(r.maxX()), float(r.y));
    }
    mglEnd(cx);
  }
  // The labels, one draw per text.
  std::map<std::string, std::vector<Point2D>> byText;
  for (const RemapGridLabel& l : grid.labels) byText[l.text].push_back(l.at);
  const auto& tc = kRemapGridText;
  for (const auto& [text, places] : byText) {
    const auto* picture = gpu_->label(text);
    if (!picture) continue;
    const double lw = picture->second.width, lh = picture->second.height;
    // Undoes the offsets used when the text picture was made. A measured height of 12 gives a
    // picture 14 high with its baseline at 3, and ceil(14 * 0.25) - 1 is 3 again, so the baseline
    // lands on p.y; the 1 taken from p.x removes the left margin.
    const double below = std::ceil(lh * 0.25) - 1;  // the picture's baseline
    mglSetTexture(picture->first, 0, cx);
    mglColor4f(cx, tc[0], tc[1], tc[2], tc[3]);
    mglBegin(kMglQuads, cx);
    for (const Point2D& p : places) {
      const double x = p.x - 1, y = p.y - below;
      // The picture's first row is its top.
      mglTexCoord2f(cx, 0, float(lh));
      mglVertex2f(cx, float(x), float(y));
      mglTexCoord2f(cx, 0, 0);
      mglVertex2f(cx, float(x), float(y + lh));
      // Texture coordinates are counted in pixels, so the right edge is lw and not 1.
      mglTexCoord2f(cx, float(lw), 0);
      mglVertex2f(cx, float(x + lw), float(y + lh));
      mglTexCoord2f(cx, float(lw), float(lh));
      mglVertex2f(cx, float(x + lw), float(y));
    }
    mglEnd(cx);
  }
  mglSetTexture(nullptr, 0, cx);
  Finish(cx);
  gpu_->grid = MultiScreenFBO::GetTexture(*grid_).texture;
}

void openGLview::drawCanvas() {
  // A canvas with a side of 0 leaves the buffer not inited. Nothing is drawn then, and drawFrame
  // finds no canvas texture to show.
  const int cw = Side(state_.canvas.width), ch = Side(state_.canvas.height);
  MultiScreenFBO::Bind(canvasFbo_, this, cw, ch, 0);
  if (!canvasFbo_.inited) return;
  mglContext* cx = mglSetImageContext(&canvasFbo_.image);
  if (!cx) return;
  mglViewport(cx, 0, 0, cw, ch, 0, 1);
  mglMatrixMode(kMglProjection, cx);
  mglLoadIdentity(cx);
  // The wide depth range keeps vertices well off the picture plane from being clipped.
  mglOrtho(cx, 0, float(cw), float(ch), 0, -10000, 10000);
  mglMatrixMode(kMglModelView, cx);
  mglLoadIdentity(cx);
  if (dict_ && configIndex_ >= 0) {
    RemapDrawRequest r;
    r.configuration = configIndex_;
    r.layerCode = 2;
    if (picture_ && picture_->width > 0 && picture_->height > 0) {
      // The picture reaches the device on the first frame that needs it. If the copy fails,
      // pictureUploaded_ stays false and the next frame tries again.
      if (!gpu_->picture) {
        gpu_->picture = ZeloMetalDevice->newTexture(
            {gpu::kPixelFormatRGBA8, picture_->width, picture_->height, gpu::kUsageShaderRead});
        pictureUploaded_ = false;
      }
      if (gpu_->picture && !pictureUploaded_)
        pictureUploaded_ = gpu_->picture->replaceRegion(0, 0, picture_->width, picture_->height, picture_->rgba.data(),
                                                        size_t(picture_->width) * 4);
    }
    if (gpu_->picture && pictureUploaded_) {
      r.textureName = kPictureTextureName;
      r.textureWidth = uint32_t(picture_->width);
      r.textureHeight = uint32_t(picture_->height);
    } else {
      // Until the picture's pixels are in place the grid stands in for it; with no usable grid the
      // sizes come from the default descriptor, 256 x 256.
      const MultiScreenFBOTexture t = grid_ ? MultiScreenFBO::GetTexture(*grid_) : MultiScreenFBOTexture{};
      r.textureName = kGridTextureName;
      r.textureWidth = uint32_t(t.width);
      r.textureHeight = uint32_t(t.height);
    }
    const MixRect world = MixRectangles::shared().worldRect();
    // The target is the whole output area when that has a usable size, otherwise the canvas
    // itself.
    const bool worldKnown = world.width > 0 && std::isfinite(world.width) && world.height > 0;
    r.targetWidth = worldKnown ? world.width : cw;
    r.targetHeight = worldKnown ? world.height : ch;
    r.dataVersion = dictVersion_;
    r.data = dict_;
    r.highlightedScreen = highlight_;
    r.textureBinder = gpu_.get();
    RemapRenderContext context{cx, nullptr};
    r.renderContext = &context;
    r.blendingMode = 0;  // premultiplied over
    r.glFlag = 1;
    // The remap drawing asks the view for universe data and reports the highlight through this. It
    // captures nothing and finds the view through self, the this passed to DrawImageRemap. 0 means
    // the query was handled, -1 that it is not known here.
    const RemapHostCallback host = [](void* self, void* record, int query, RemapInstance*) {
      auto* view = static_cast<openGLview*>(self);
      if (query == kRemapHostUniverse) {
        auto* slot = static_cast<RemapUniverseSlot*>(record);
        slot->data = view->universeData(slot->universe);
        return 0;
      }
      if (query == kRemapHostHighlight) {
        view->takeHighlightReport(*static_cast<const RemapHighlightReport*>(record));
        return 0;
      }
      return -1;
    };
    DrawImageRemap(&r, vars_, this, host, kRemapOperationDraw);
  }
  mglSetTexture(nullptr, 0, cx);
  Finish(cx);
}

// The order matters: the grid is finished before the canvas that samples it, and the canvas before
// the view that shows it. Each early return stores an empty frame_, so paintEvent never shows an
// outdated picture.
QImage openGLview::drawFrame() {
  state_.viewSize = {double(width()), double(height())};
  // A widget side of 0 becomes 1, because Bind makes no buffer without a positive width and
  // height.
  const int vw = std::max(1, width()), vh = std::max(1, height());
  description_ = RemapPreviewDescription(state_.zoomFactor, highlight_ ? highlightReport_ : std::nullopt);
  if (toDescription_) toDescription_->setText(QString::fromStdString(description_));
  if (!ZeloMetalInUse) {
    frame_ = {};
    return frame_;
  }
  if (updated_) updated_ = false;
  // The remap drawing's kept state belongs to the old size, so it is freed and built anew. The
  // flag starts out true, which makes the first frame take this path too.
  if (sizeChanged_) {
    sizeChanged_ = false;
    freeVars();
  }
  // A rebuild can replace the grid's texture, so the drawing state is freed after it as well.
  if (!grid_ || texSizeChanged_) {
    rebuildTexture();
    texSizeChanged_ = false;
    freeVars();
  }
  drawCanvas();
  MultiScreenFBO::Bind(viewFbo_, this, vw, vh, 1);
  if (!viewFbo_.inited) {
    frame_ = {};
    return frame_;
  }
  mglContext* cx = mglSetImageContext(&viewFbo_.image);
  if (!cx) {
    frame_ = {};
    return frame_;
  }
  // The view counts downward from its top here; the state's origin counts
  // upward from the bottom.
  mglViewport(cx, 0, 0, vw, vh, 0, 1);
  mglMatrixMode(kMglProjection, cx);
  mglLoadIdentity(cx);
  mglOrtho(cx, 0, float(vw), float(vh), 0, -1, 1);
  mglMatrixMode(kMglModelView, cx);
  mglLoadIdentity(cx);
  const double z = state_.zoomFactor;
  const double cw = state_.canvas.width, ch = state_.canvas.height;
  // Turns the canvas's bottom edge, counted upward, into its top edge counted downward. With a
  // view 400 high, an origin y of 50, a canvas 200 high and zoom 1.5, top is 400 - (50 + 300) =
  // 50.
  const double left = state_.origin.x, top = vh - (state_.origin.y + ch * z);
  const MultiScreenFBOTexture canvas = MultiScreenFBO::GetTexture(canvasFbo_);
  if (configIndex_ >= 0 && canvas.texture && std::isfinite(left) && std::isfinite(top)) {
    mglSetTexture(canvas.texture, 0, cx);
    // White leaves the canvas colours as they are, since textures are tinted with the current
    // colour.
    mglColor4f(cx, 1, 1, 1, 1);
    mglBegin(kMglQuads, cx);
    mglTexCoord2f(cx, 0, 0);
    mglVertex2f(cx, float(left), float(top));
    mglTexCoord2f(cx, 0, float(canvas.height));
    mglVertex2f(cx, float(left), float(top + ch * z));
    mglTexCoord2f(cx, float(canvas.width), float(canvas.height));
    mglVertex2f(cx, float(left + cw * z), float(top + ch * z));
    mglTexCoord2f(cx, float(canvas.width), 0);
    mglVertex2f(cx, float(left + cw * z), float(top));
    mglEnd(cx);
    mglSetTexture(nullptr, 0, cx);
  }
  if (highlight_ && highlightReport_ && configIndex_ >= 0) {
    const MixRect world = MixRectangles::shared().worldRect();
    const RemapPreviewHighlight h =
        HighlightInCanvas(*highlightReport_, {world.x, world.y, world.width, world.height}, state_.canvas);
    // Applies the same scale and shift as the canvas quad, so the marker stays on its spot at any
    // zoom.
    const auto at = [&](Point2D p) { return Point2D{left + p.x * z, top + p.y * z}; };
    const Point2D s = at(h.screen);
    // Colours are premultiplied: red 0.75 at alpha 0.95 is passed as 0.7125.
    mglColor4f(cx, 0.75f * 0.95f, 0, 0, 0.95f);
    mglBegin(kMglQuads, cx);
    // The 7 is added after scaling, so the diamond stays 14 pixels across however far the canvas
    // is zoomed.
    mglVertex2f(cx, float(s.x), float(s.y - 7));
    mglVertex2f(cx, float(s.x - 7), float(s.y));
    mglVertex2f(cx, float(s.x), float(s.y + 7));
    mglVertex2f(cx, float(s.x + 7), float(s.y));
    mglEnd(cx);
    if (h.selected.x != -99999) {
      const Point2D t = at(h.selected);
      mglColor4f(cx, 1, 1, 1, 1);
      for (int i = 0; i < 18; ++i) {
        // The ring has 18 steps of 20 degrees at radius 10, each drawn as the box between two
        // neighbouring points. The first runs from (10, 0) to about (9.4, 3.4), only 0.6 wide; the
        // minimum of 1 keeps such narrow pieces visible.
        const double a0 = i * 2 * M_PI / 18, a1 = (i + 1) * 2 * M_PI / 18;
        const double x0 = t.x + 10 * std::cos(a0), y0 = t.y + 10 * std::sin(a0);
        const double x1 = t.x + 10 * std::cos(a1), y1 = t.y + 10 * std::sin(a1);
        Quad(cx, std::min(x0, x1), std::min(y0, y1), std::max(1.0, std::fabs(x1 - x0)), std::max(1.0, std::fabs(y1 - y0)));
      }
    }
  }
  Finish(cx);
  QImage out(vw, vh, QImage::Format_ARGB32_Premultiplied);
  if (!viewFbo_.image.texture || !viewFbo_.image.texture->getBytes(out.bits(), size_t(out.bytesPerLine()), 0, 0, vw, vh))
    out = {};
  frame_ = out;
  return frame_;
}

// ---- Events ----

void openGLview::paintEvent(QPaintEvent*) {
  // Each paint renders a new frame, which is why the setters need only ask for a repaint.
  drawFrame();
  QPainter painter(this);
  if (frame_.isNull()) {
    painter.fillRect(rect(), QColor::fromRgbF(kViewClear[0], kViewClear[1], kViewClear[2]));
    return;
  }
  painter.drawImage(QPoint(0, 0), frame_);
}

void openGLview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  state_.viewSize = {double(width()), double(height())};
  // A fit made before the view had its size (a tab not shown yet) or at
  // its old size follows the new one.
  state_.refit();
}

void openGLview::mousePressEvent(QMouseEvent* event) {
  state_.mouseDown(viewPoint(event->position()));
}

void openGLview::mouseMoveEvent(QMouseEvent* event) {
  // With mouse tracking on, moves arrive without a button held too, and those must not pan the
  // canvas.
  if (!(event->buttons() & Qt::LeftButton)) return;
  state_.mouseDragged(viewPoint(event->position()));
  redraw();
}

void openGLview::wheelEvent(QWheelEvent* event) {
  state_.viewSize = {double(width()), double(height())};
  RemapPreviewWheel w;
  // Devices with fine scrolling fill pixelDelta. A plain wheel leaves it null and is read from
  // angleDelta, where half a notch, 60, counts as 0.5.
  const bool precise = !event->pixelDelta().isNull();
  // A notch (120) is one; precise deltas in points.
  w.dx = precise ? event->pixelDelta().x() : event->angleDelta().x() / 120.0;
  w.dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
  w.precise = precise;
  w.momentum = event->phase() == Qt::ScrollMomentum;
  // On macOS Qt reports the Command key as ControlModifier and Option as AltModifier.
  w.optionOrCommand = event->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
  w.shift = event->modifiers() & Qt::ShiftModifier;
  w.mouse = viewPoint(event->position());
  state_.scrollWheel(w);
  event->accept();
  redraw();
}

bool openGLview::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
      state_.touchActive = true;
      // Qt sends the rest of a touch sequence only to a widget that accepted its beginning, so
      // without this the matching end would not arrive and touchActive would stay set.
      event->accept();
      return true;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      state_.touchActive = false;
      event->accept();
      return true;
    case QEvent::NativeGesture: {
      auto* g = static_cast<QNativeGestureEvent*>(event);
      if (g->gestureType() == Qt::BeginNativeGesture) state_.touchActive = true;
      if (g->gestureType() == Qt::EndNativeGesture) state_.touchActive = false;
      if (g->gestureType() == Qt::ZoomNativeGesture) {
        state_.viewSize = {double(width()), double(height())};
        state_.magnify(g->value());
        redraw();
      }
      return true;
    }
    default:
      // The base class sends the remaining events on to handlers such as paintEvent and
      // wheelEvent.
      return QWidget::event(event);
  }
}

}  // namespace zelo
