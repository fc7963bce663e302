/*
 * Shows an image remap by drawing it off screen on the GPU, reading the pixels back and painting
 * them scaled into the widget. The setters store their input, and most ask for a repaint;
 * paintEvent then calls renderCanvas, which brings the source texture and canvas target up to date
 * and runs DrawImageRemap. During that call the host callback hands out universe bytes and takes
 * in the highlight report. The description line is built afterwards because it reads that report.
 * The drawing instance lives from one render to the next until freeDrawingState drops it.
 */
#include "ui/player/RemapPreviewView.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/LogPrintf.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"

namespace zelo {

namespace {

constexpr double kLargestPicture = 16384;
// The canvas and the grid are drawn at most this large per side.
constexpr int kLargestTarget = 8192;
// The stored grid size may go up to 16384; the image made from it is cut to this, which at 4 bytes
// a pixel is at most 64 MiB.
constexpr int kLargestGrid = 4096;
constexpr double kLeastZoom = 0.05, kMostZoom = 10;

// A size side as whole pixels: NaN, infinite and negative sides count 0.
int Side(double v, int most) {
  // The limit is applied before the cast because converting a double beyond the range of int is
  // undefined. Fractions are cut off, so a side of 0.5 counts as 0.
  if (!std::isfinite(v) || v <= 0) return 0;
  return static_cast<int>(std::min<double>(v, most));
}

// The measuring grid: pale green with lines every 10 and 100 pixels and the
// 100-pixel positions written at their crossings. First row the picture's
// bottom, as the drawing reads textures.
QImage MakeGrid(int width, int height) {
  QImage grid(width, height, QImage::Format_ARGB32_Premultiplied);
  grid.fill(QColor::fromRgbF(0.9f, 1.0f, 0.9f));
  QPainter p(&grid);
  const QColor fine = QColor::fromRgbF(0.7f, 0.9f, 0.7f), coarse = QColor::fromRgbF(0.5f, 0.6f, 0.5f);
  for (int x = 10; x < width; x += 10) p.fillRect(x, 0, 1, height, fine);
  for (int y = 10; y < height; y += 10) p.fillRect(0, y - 1, width, 1, fine);
  // Painted after the fine lines, so the coarse verticals cover the fine ones at x = 100, 200 and
  // so on.
  for (int x = 0; x < width; x += 100) p.fillRect(x, 0, 1, height, coarse);
  for (int y = 0; y < height; y += 100) p.fillRect(0, y, width, 1, coarse);
  QFont font;
  font.setPixelSize(10);
  p.setFont(font);
  p.setPen(QColor::fromRgbF(0, 0.5f, 1));
  for (int x = 0; x < width; x += 100)
    for (int d = 0; d < height; d += 100) {
      p.drawText(x + 5, d + 12, QString::asprintf("x =%d", x));
      p.drawText(x + 5, d + 24, QString::asprintf("y =%d", d));
    }
  // The painter has to finish before the image is read for the flip. Until then rows count from
  // the top, which is why the labels' d does too.
  p.end();
  return grid.mirrored(false, true);
}

}  // namespace

// The render core's side: the canvas target and the source texture.
struct openGLview::Gpu : RemapTextureBinder {
  ZeloMTLImage canvas;
  // Tells whether there is a context to delete, both on a size change and in the destructor.
  bool canvasSetUp = false;
  int width = 0, height = 0;
  gpu::TexturePtr source;
  int sourceWidth = 0, sourceHeight = 0;
  // Painting repeats often, so a missing context is logged once for the life of this object.
  bool loggedFailure = false;

  Gpu() {
    canvas.kind = 1;
    const float clear[4] = {0.2f, 0.2f, 0.2f, 1};
    std::copy(clear, clear + 4, canvas.clearColour);
  }
  ~Gpu() override {
    if (!canvasSetUp) return;
    mglDeleteContext(&canvas);
    ReleaseZeloMTLImage(&canvas);
  }
  // The texture name is ignored: renderCanvas offers a single texture, so whatever is asked for
  // gets source.
  void bindTexture(uint32_t, int unit, mglContext* cx) override { mglSetTexture(source, unit, cx); }

  // The old texture and its size are dropped first, so a null picture or a failed upload leaves no
  // source and a size of 0 x 0. ARGB32 pixels lie in memory as B, G, R, A on a little-endian
  // machine, which matches the texture format.
  bool upload(const QImage& picture) {
    source.reset();
    sourceWidth = sourceHeight = 0;
    if (picture.isNull()) return false;
    const QImage bits = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    gpu::TexturePtr tex =
        ZeloMetalDevice->newTexture({gpu::kPixelFormatBGRA8, bits.width(), bits.height(), gpu::kUsageShaderRead});
    if (!tex || !tex->replaceRegion(0, 0, bits.width(), bits.height(), bits.constBits(), size_t(bits.bytesPerLine())))
      return false;
    source = tex;
    sourceWidth = bits.width();
    sourceHeight = bits.height();
    return true;
  }
};

openGLview::openGLview(QWidget* parent) : QWidget(parent) {
  setObjectName("toOpenGlView");
  setMinimumSize(160, 90);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  // The stretch takes the spare height and keeps the description at the bottom edge.
  layout->addStretch();
  description_ = new QLabel(this);
  description_->setObjectName("toDescription");
  description_->setStyleSheet("color: white;");
  layout->addWidget(description_);
}

// Defaulted here, after Gpu's definition, so that the type is complete where gpu_ is destroyed.
openGLview::~openGLview() = default;

// The source texture and the canvas target stay; the next render starts from an empty instance and
// has no report until the drawing sends one.
void openGLview::freeDrawingState() {
  instance_.reset();
  report_.reset();
}

void openGLview::setDictionary(std::shared_ptr<const Value> data) {
  data_ = std::move(data);
  update();
}

void openGLview::setMode(unsigned mode) {
  mode_ = mode;
  update();
}

// The first valid index fits the view, and moving between valid indexes keeps the current zoom. A
// negative index stops the drawing and makes the next valid one fit again.
void openGLview::setConfig(int index) {
  config_ = index;
  if (index >= 0) {
    if (!configged_) setView();
    configged_ = true;
  } else {
    freeDrawingState();
    configged_ = false;
  }
  update();
}

void openGLview::setView() {
  fitted_ = true;
  fit();
  update();
}

// When not fitted this just centres the canvas at its present zoom. A fitted 256 x 256 canvas in a
// 520 x 264 widget gets min(2, 1) = 1 and the origin (132, 4), measured from the top left. A
// canvas without area changes nothing.
void openGLview::fit() {
  if (!(canvasW_ > 0) || !(canvasH_ > 0)) return;
  if (fitted_) zoom_ = std::min((width() - 8) / canvasW_, (height() - 8) / canvasH_);
  limitZoom();
  originX_ = std::max(0.0, (width() - canvasW_ * zoom_) / 2);
  originY_ = std::max(0.0, (height() - canvasH_ * zoom_) / 2);
}

void openGLview::limitZoom() {
  if (!std::isfinite(zoom_)) zoom_ = 1;
  zoom_ = std::clamp(zoom_, kLeastZoom, kMostZoom);
}

// Tags 1 to 3 clear fitted_, so that a resize does not undo them, and leave the origin alone, so
// the canvas grows from its top-left corner. Unknown tags fit, like 4.
void openGLview::setScale(std::optional<int> tag) {
  const int t = tag.value_or(4);
  switch (t) {
    case 0: zoom_ = 1; fitted_ = true; fit(); break;
    case 1: fitted_ = false; zoom_ *= 1.1; break;
    case 2: fitted_ = false; zoom_ *= 0.9; break;
    case 3: fitted_ = false; zoom_ = 1; break;
    default: fitted_ = true; fit(); break;
  }
  limitZoom();
  update();
}

void openGLview::setOrbit(double x, double y) {
  orbitX_ = x;
  orbitY_ = y;
  update();
}

// With no path, or a picture that is refused, picture_ stays null and renderCanvas falls back to
// the measuring grid.
void openGLview::setTexturePath(const std::optional<std::string>& path) {
  freeDrawingState();
  picture_ = QImage();
  if (path && !path->empty()) {
    QImage read(QString::fromStdString(*path));
    if (read.isNull()) {
      LogPrintf("### image remap preview: cannot read the picture %s\n", path->c_str());
    } else if (read.width() > kLargestPicture || read.height() > kLargestPicture) {
      LogPrintf("### image remap preview: the picture %s (%d x %d) is larger than 16384 per side\n", path->c_str(),
                read.width(), read.height());
    } else {
      picture_ = read.convertToFormat(QImage::Format_ARGB32_Premultiplied).mirrored(false, true);
    }
  }
  // Also set for a new picture, since this flag is what makes renderCanvas upload the source
  // again.
  gridChanged_ = true;
  update();
}

void openGLview::setUniverseData(std::map<std::string, std::vector<uint8_t>> blocks) {
  universes_ = std::move(blocks);
  update();
}

// Sizes are compared after limiting, so going from 20000 to 30000 changes nothing: both are held
// as 16384. A real change is taken up by the next render.
void openGLview::setTextureSize(double width, double height) {
  const double w = std::isfinite(width) ? std::clamp(width, 0.0, kLargestPicture) : 0;
  const double h = std::isfinite(height) ? std::clamp(height, 0.0, kLargestPicture) : 0;
  if (w != gridW_ || h != gridH_) gridChanged_ = true;
  gridW_ = w;
  gridH_ = h;
}

// The zoom and origin keep their values until the next fit.
void openGLview::setSize(double width, double height) {
  canvasW_ = std::isfinite(width) && width > 0 ? width : 0;
  canvasH_ = std::isfinite(height) && height > 0 ? height : 0;
  freeDrawingState();
  update();
}

// The pair is the configuration index and the screen index within it. Clearing it drops the report
// too, so the description goes back to the scale alone.
void openGLview::setHighlight(std::optional<std::pair<int, int>> screen) {
  highlight_ = screen;
  if (!screen) report_.reset();
  update();
}

void openGLview::setVertex(int row) {
  vertex_ = row;
  update();
}

void openGLview::incrementDictVersion() {
  ++dictVersion_;
  update();
}

// No request, instance or host is needed for this query; the call's return value is itself the
// address of the parameter rows.
const RemapParameterRow* openGLview::getParamDescriptions() const {
  std::shared_ptr<RemapInstance> none;
  return reinterpret_cast<const RemapParameterRow*>(
      DrawImageRemap(nullptr, none, nullptr, {}, kRemapOperationParameters));
}

// Very large coordinates could print hundreds of digits; snprintf then cuts the text to fit the
// buffer.
std::string openGLview::description() const {
  char b[256];
  if (highlight_ && report_) {
    std::snprintf(b, sizeof b, "Preview Scale %0.2f  |  Screen at (%0.0f,%0.0f)  |  Texture at (%0.0f,%0.0f)", zoom_,
                  report_->x, report_->y, report_->u, report_->v);
  } else {
    std::snprintf(b, sizeof b, "Preview Scale %0.2f", zoom_);
  }
  return b;
}

// The copy is kept in answered_ so that the pointer outlives this call; renderCanvas clears it
// before the next drawing. Universe 3 is looked up as "00003", and an unknown one gives null.
const uint8_t* openGLview::universeBytes(int32_t universe) {
  char key[16];
  std::snprintf(key, sizeof key, "%05d", universe);
  const auto found = universes_.find(key);
  if (found == universes_.end()) return nullptr;
  // The drawing reads 512 bytes: a copy, padded with zeros when shorter.
  std::vector<uint8_t>& copy = answered_[universe];
  copy.assign(512, 0);
  std::copy_n(found->second.begin(), std::min<size_t>(512, found->second.size()), copy.begin());
  return copy.data();
}

// Every early return gives a null image and leaves canvas_ null as well, so no stale picture
// remains.
QImage openGLview::renderCanvas() {
  canvas_ = QImage();
  if (!ZeloMetalInUse || !data_ || config_ < 0) return {};
  const int cw = Side(canvasW_, kLargestTarget), ch = Side(canvasH_, kLargestTarget);
  if (cw == 0 || ch == 0) return {};
  if (!gpu_) gpu_ = std::make_unique<Gpu>();
  Gpu& g = *gpu_;
  // A missing source is tried again on each render. A new source also drops the drawing instance,
  // and a picture takes precedence over the grid.
  if (gridChanged_ || !g.source) {
    gridChanged_ = false;
    freeDrawingState();
    const int gw = Side(gridW_, kLargestGrid), gh = Side(gridH_, kLargestGrid);
    if (!picture_.isNull())
      g.upload(picture_);
    else if (gw > 0 && gh > 0)
      g.upload(MakeGrid(gw, gh));
    else
      g.upload(QImage());
  }
  // The old context is deleted before the canvas is set up at its new size.
  if (!g.canvasSetUp || cw != g.width || ch != g.height) {
    if (g.canvasSetUp) mglDeleteContext(&g.canvas);
    ZeloMTLImage::setupWithSize(&g.canvas, uint32_t(cw), uint32_t(ch), 0);
    g.canvasSetUp = true;
    g.width = cw;
    g.height = ch;
  }
  mglContext* cx = mglSetImageContext(&g.canvas);
  if (!cx || !g.canvas.texture) {
    if (!g.loggedFailure) LogPrintf("### image remap preview: no drawing context (%d x %d)\n", cw, ch);
    g.loggedFailure = true;
    return {};
  }
  cx->depthTest = false;
  RemapRenderContext holder{cx, nullptr};
  RemapDrawRequest r;
  r.configuration = config_;
  r.layerCode = 2;
  r.textureName = g.source ? 1 : 0;
  r.textureWidth = static_cast<uint32_t>(g.sourceWidth);
  r.textureHeight = static_cast<uint32_t>(g.sourceHeight);
  r.aspect = 0;
  // The view's zoom_ is not passed on: the canvas is drawn at its own size and scaled when
  // painted.
  r.zoom = 1;
  r.targetWidth = cw;
  r.targetHeight = ch;
  r.dataVersion = dictVersion_;
  r.data = data_;
  // The pointer refers into data_, which stays alive through the drawing. A negative configuration
  // index counts as 0, and a screen index outside the array highlights nothing.
  if (highlight_) {
    const Value& screens = (*data_)["configurations"][static_cast<size_t>(std::max(0, highlight_->first))]["screens"];
    if (screens.isArray() && highlight_->second >= 0 && static_cast<size_t>(highlight_->second) < screens.size())
      r.highlightedScreen = &screens[static_cast<size_t>(highlight_->second)];
  }
  r.textureBinder = g.source ? &g : nullptr;
  r.renderContext = &holder;
  r.glFlag = 1;
  answered_.clear();
  // The query decides what type record points to, so each branch must cast to its own. Unhandled
  // queries answer -1.
  const RemapHostCallback host = [this](void*, void* record, int query, RemapInstance*) -> int {
    if (query == kRemapHostUniverse) {
      auto* slot = static_cast<RemapUniverseSlot*>(record);
      slot->data = universeBytes(slot->universe);
      return 0;
    }
    if (query == kRemapHostHighlight) {
      report_ = *static_cast<const RemapHighlightReport*>(record);
      return 0;
    }
    return -1;
  };
  // Screens drawn in 3D are not shown by the drawing; without the 2D bit
  // nothing of a configuration shows.
  if (mode_ & 1) DrawImageRemap(&r, instance_, this, host, kRemapOperationDraw);
  // The command buffer is held before the context ends so that it can still be waited for; reading
  // the pixels before it completes could return an unfinished picture.
  gpu::CommandBufferPtr cb = cx->commandBuffer;
  mglEndContext(cx);
  if (cb) cb->waitUntilCompleted();
  QImage out(cw, ch, QImage::Format_ARGB32_Premultiplied);
  if (!g.canvas.texture->getBytes(out.bits(), size_t(out.bytesPerLine()), 0, 0, cw, ch)) return {};
  canvas_ = out;
  return out;
}

void openGLview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A zoom the user chose is left as it is.
  if (fitted_) fit();
}

// Each paint renders anew and waits for the GPU. A canvas side of 10000 is drawn at 8192 pixels
// and stretched here to 10000 times the zoom.
void openGLview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgbF(0.4f, 0.4f, 0.4f));
  if (config_ >= 0) {
    const QImage canvas = renderCanvas();
    if (!canvas.isNull())
      p.drawImage(QRectF(originX_, originY_, canvasW_ * zoom_, canvasH_ * zoom_), canvas);
  }
  description_->setText(QString::fromStdString(description()));
}

}  // namespace zelo
