/*
 * Shows the finished frames of each output mix in a Qt window. A frame record goes into a
 * one-place slot of the window's delegate and an update is posted; the update event makes the
 * delegate take the record, draw its texture, overlay and HUD into a drawable, and pass that to
 * the window's presenter, or to the Qt backing store when there is no shared GL context. Whoever
 * takes a record out of the slot must release it, since its rendering pass waits for that. Windows
 * are found through a table by mix index. A deleted output window leaves its Qt window in a
 * retired list, which ZeloCloseRetiredOutputWindows empties later.
 */
#include "render/windows/OutputWindow.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Clocks.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "platform/gpu/GLHeaders.h"
#include "render/OutputScreens.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/PipelineTable.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/ShaderLibrary.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/TextBuffer.h"
#include "render/scene/RenderingPass.h"
#include "render/windows/WindowPresenter.h"

#if __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#endif

namespace zelo {

// The Qt window of an output: its events drive the delegate's draws, its
// moves and keys reach the screens.
class ZeloMetalWindow final : public QWindow {
 public:
  explicit ZeloMetalWindow(ZeloOutputWindowMetal* owner) : owner_(owner) {
    // A QBackingStore can paint only into a raster surface, and present() depends on one.
    setSurfaceType(QSurface::RasterSurface);
    setFlag(Qt::Window);
  }
  ZeloOutputWindowMetal* owner() const { return owner_; }
  // The Qt window outlives its owner, so after this call events still arrive with owner_ null;
  // each handler that uses the owner checks for that.
  void detach() { owner_ = nullptr; }
  bool excludedFromWindowsMenu() const { return excluded_; }
  void setExcludedFromWindowsMenu(bool on) { excluded_ = on; }
  // Copies a finished drawable onto a real display through the backing
  // store (the path without a shared context); false when it could not.
  bool present(const gpu::TexturePtr& drawable);

 protected:
  bool event(QEvent* e) override;
  void exposeEvent(QExposeEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  ZeloOutputWindowMetal* owner_;
  bool excluded_ = false;
  std::unique_ptr<QBackingStore> store_;
};

namespace {

// The window table (ordered by mix index), the retired windows and the peek.
std::map<int32_t, ZeloOutputWindowMetal*> gWindows;
// Hidden Qt windows whose owner is gone. They are owned by this list until
// ZeloCloseRetiredOutputWindows deletes them.
std::vector<ZeloMetalWindow*> gRetired;
bool gFactoryCalled = false;
bool gPeekEnabled = false;
bool gPeekWindowOn = false;
ZeloOutputWindowMetal* gPeekWindow = nullptr;
std::atomic<OutputWindowKeyHandler> gKeyHandler{nullptr};
std::atomic<void (*)(QWindow*)> gMovedHandler{nullptr};

constexpr double kHudCellWidth = 20, kHudCellHeight = 32;
constexpr float kGlyphCellWidth = 10, kGlyphCellHeight = 16;
constexpr double kHudReferenceHeight = 1920;

bool IsOffscreenPlatform() {
  return QGuiApplication::platformName() == QLatin1String("offscreen");
}

bool IsX11Platform() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

uint64_t WallMs() {
  return GetUptimeMilliseconds();
}

// Ignores a null record and one without a pass, so callers can hand in the result of an exchange
// as it is.
void ReleaseRecord(mglContextProgress* record) {
  if (record && record->pass) ZeloRenderingPass::Release(record->pass, record, true);
}

std::string FrameString(const QRect& r) {
  return StringWithFormat("{{%d, %d}, {%d, %d}}", r.x(), r.y(), r.width(), r.height());
}

// The reverse of FrameString. "{{-100, 40}, {960, 540}}" is accepted, as a window may lie left of
// the main display; a width or height of zero or less is refused. *out is written only on success.
bool ParseFrameString(const std::string& text, QRect* out) {
  int x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(text.c_str(), "{{%d, %d}, {%d, %d}}", &x, &y, &w, &h) != 4) return false;
  if (w <= 0 || h <= 0) return false;
  *out = QRect(x, y, w, h);
  return true;
}

// The orientation's texture coordinates in vertex order.
void OrientedUVs(int32_t orientation, float uv[4][2]) {
  // The rows follow the vertex order of kCorners in ZeloWindowQuad: top left, bottom left, top
  // right, bottom right. The two orders must change together. An orientation that matches none of
  // the three tests gets the normal table.
  static const float kNormal[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  static const float kMirrorU[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
  static const float kMirrorV[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  static const float kHalfTurn[4][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  const float(*src)[2] = orientation == kOrientationMirrorU    ? kMirrorU
                         : orientation == kOrientationMirrorV  ? kMirrorV
                         : orientation == kOrientationHalfTurn ? kHalfTurn
                                                               : kNormal;
  std::memcpy(uv, src, sizeof(float) * 8);
}

void IdentityMatrix(float* m) {
  std::fill(m, m + 16, 0.0f);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

}  // namespace

// Scales the corner positions and leaves the texture whole. For a 1920x1080 texture in a 1000x1000
// window rx is 1.92 and ry 1.08: mode 1 gives 1 by 0.5625 (all of it visible, bars above and
// below), mode 2 gives 1.78 by 1 (window filled, sides cut off), and other modes 1.92 by 1.08, one
// texel per unit. A negative mode, mode 3 or a size of zero stretches it over the window.
WindowQuad ZeloWindowQuad(double tw, double th, double dw, double dh, int32_t fitMode, int32_t orientation) {
  float uv[4][2];
  OrientedUVs(orientation, uv);
  double sx = 1, sy = 1;
  if (fitMode >= 0 && fitMode != 3 && tw > 0 && th > 0 && dw > 0 && dh > 0) {
    const double rx = tw / dw, ry = th / dh;
    const double scale = fitMode == 2 ? 1.0 / std::min(rx, ry) : fitMode == 1 ? 1.0 / std::max(rx, ry) : 1.0;
    sx = scale * rx;
    sy = scale * ry;
  }
  static const float kCorners[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
  WindowQuad q{};
  for (int i = 0; i < 4; ++i)
    q.v[i] = {static_cast<float>(kCorners[i][0] * sx), static_cast<float>(kCorners[i][1] * sy), uv[i][0],
              uv[i][1]};
  return q;
}

// ---- The delegate ----

ZeloMTKViewDelegate::ZeloMTKViewDelegate() = default;

// The order matters: the completion handlers of the last command buffer use the presenter and the
// in-use flags, so the wait comes before either goes away. The framebuffer names were made inside
// a command buffer's GL work and are deleted on the GPU thread.
ZeloMTKViewDelegate::~ZeloMTKViewDelegate() {
  dropPendingRecord();
  waitForLastDraw();
  presenter_.reset();
  if (hudContext_) mglDeleteContext(hudTarget_.get());
  if (blitFramebuffers_[0] && ZeloMetalDevice) {
    GLuint* fbos = blitFramebuffers_;
    ZeloMetalDevice->runOnGPUThread([fbos] { glDeleteFramebuffers(2, fbos); });
  }
}

void ZeloMTKViewDelegate::setZeloOutputWindow(ZeloOutputWindowMetal* window) {
  window_ = window;
}

// The slot holds one record and the newest wins. The exchange is atomic, so a frame is taken
// either by a draw or by the next caller here, not by both. Setting the same record again must not
// release it, hence the comparison.
void ZeloMTKViewDelegate::setContextProgress(mglContextProgress* record) {
  mglContextProgress* old = progress_.exchange(record);
  // The older frame was never drawn: its pass must not wait for it.
  if (old && old != record) ReleaseRecord(old);
}

void ZeloMTKViewDelegate::dropPendingRecord() {
  ReleaseRecord(progress_.exchange(nullptr));
}

void ZeloMTKViewDelegate::setHudObject(std::shared_ptr<ZeloTextBuffer> grid) {
  std::lock_guard l(hudMutex_);
  if (grid == hud_) return;
  if (grid) LogPrintf("new hudObject %p %s\n", static_cast<void*>(grid.get()), "ZeloTextBuffer");
  hud_ = std::move(grid);
}

// A second peek before the next draw replaces the first. The pending flag stays up until a draw
// has shown the peek or found that it has no texture.
void ZeloMTKViewDelegate::setTexturePeek(const ZeloTexturePeek& peek) {
  std::lock_guard l(peekMutex_);
  peek_ = peek;
  peekPending_ = true;
}

void ZeloMTKViewDelegate::setOverlay(gpu::TexturePtr overlay) {
  std::lock_guard l(overlayMutex_);
  overlay_ = std::move(overlay);
}

gpu::TexturePtr ZeloMTKViewDelegate::overlay() {
  std::lock_guard l(overlayMutex_);
  return overlay_;
}

// Commits an empty command buffer to the delegate's queue and waits for it. The queue is made by
// the first draw that gets that far, so without one there is nothing to drain.
void ZeloMTKViewDelegate::drainGPU() {
  if (!queue_) return;
  gpu::CommandBufferPtr cb = queue_->commandBuffer();
  if (!cb) return;
  cb->commit();
  cb->waitUntilCompleted();
}

// The pointer is copied under the lock and waited for outside it, so that a draw or a reader of
// drawable() is not held up by the GPU.
void ZeloMTKViewDelegate::waitForLastDraw() {
  gpu::CommandBufferPtr cb;
  {
    std::lock_guard l(drawableMutex_);
    cb = lastCommandBuffer_;
  }
  if (cb) cb->waitUntilCompleted();
}

void ZeloMTKViewDelegate::drawableSizeWillChange(double width, double height) {
  if (width != drawableWidth_ || height != drawableHeight_) sizeChanged_ = true;
  drawableWidth_ = width;
  drawableHeight_ = height;
}

gpu::TexturePtr ZeloMTKViewDelegate::drawable() const {
  std::lock_guard l(drawableMutex_);
  return drawables_[drawableSlot_];
}

// Returns a texture of the window's present pixel size, reusing the slot's texture while the size
// stays the same. Without ring it is slot 0; with ring it is a slot the presenter has let go of.
// Null means no device, no size yet or no free slot, and the caller skips the frame.
gpu::TexturePtr ZeloMTKViewDelegate::ensureDrawable(bool ring) {
  if (!ZeloMetalDevice) return nullptr;
  // The window's present pixel size; a resize since the last event counts too.
  if (window_ && window_->Window()) {
    const QWindow* w = window_->Window();
    drawableSizeWillChange(w->width() * w->devicePixelRatio(), w->height() * w->devicePixelRatio());
  }
  // Fractional device pixel ratios give fractional sizes: 1001 points at 1.25 are 1251.25 and
  // become 1251 pixels.
  const int w = static_cast<int>(std::lround(drawableWidth_));
  const int h = static_cast<int>(std::lround(drawableHeight_));
  if (w <= 0 || h <= 0) return nullptr;
  std::lock_guard l(drawableMutex_);
  int slot = 0;
  if (ring) {
    // The next drawable the presenter is not holding; none free means the
    // display is behind and this frame is not drawn.
    slot = -1;
    // The search starts behind the current slot and ends with it: with three drawables and slot 1
    // current it tries 2, 0, 1.
    for (int i = 1; i <= kDrawables && slot < 0; ++i) {
      const int candidate = (drawableSlot_ + i) % kDrawables;
      if (!drawableInUse_[candidate].load()) slot = candidate;
    }
    if (slot < 0) return nullptr;
  }
  drawableSlot_ = slot;
  gpu::TexturePtr& drawable = drawables_[slot];
  if (drawable && drawable->width() == w && drawable->height() == h) return drawable;
  gpu::TextureDescriptor d;
  d.pixelFormat = gpu::kPixelFormatBGRA8;
  d.width = w;
  d.height = h;
  d.usage = gpu::kUsageShaderRead | gpu::kUsageRenderTarget;
  drawable = ZeloMetalDevice->newTexture(d);
  if (drawable) drawable->setLabel("output window drawable");
  return drawable;
}

// Creates the presenter on first use and follows its state. A presenter that is returned may still
// be starting, so the caller must check for Ready. Null means read-back, and that is final for
// this delegate: presenterFailed_ is not cleared again, not even by dropPresenter.
WindowPresenter* ZeloMTKViewDelegate::ensurePresenter() {
  if (presenter_) {
    const WindowPresenter::State state = presenter_->state();
    if (state == WindowPresenter::State::Ready && !presenterAnnounced_) {
      presenterAnnounced_ = true;
      LogPrintf("output window of mix %03d '%s' presents through a shared GL context (X window 0x%lx)\n",
                window_ ? window_->mixIndex() : -1, window_ ? window_->Title().c_str() : "",
                presenter_->xWindow());
    }
    if (state != WindowPresenter::State::Failed) return presenter_.get();
    // No context for this window: one line, and the read-back from here on.
    LogPrintf("### output window '%s': no shared GL context (%s); frames are shown through a read-back\n",
              window_ ? window_->Title().c_str() : "", presenter_->failure().c_str());
    presenter_.reset();
    presenterFailed_ = true;
  }
  if (presenterFailed_ || !window_ || !window_->Window()) return nullptr;
  if (!IsX11Platform()) {
    LogPrintf(
        "### output window '%s': no shared GL context on the %s platform; frames are shown through a "
        "read-back\n",
        window_->Title().c_str(), QGuiApplication::platformName().toStdString().c_str());
    presenterFailed_ = true;
    return nullptr;
  }
  const unsigned long xWindow = static_cast<unsigned long>(window_->Window()->winId());
  presenter_ = std::make_unique<WindowPresenter>(xWindow, window_->Title());
  return presenter_.get();
}

// Called before the platform surface goes away, as the presenter is tied to that X window's id.
// The wait is needed because a running command buffer's completion handler holds a bare pointer to
// the presenter. The next draw makes a new presenter, which is announced again.
void ZeloMTKViewDelegate::dropPresenter() {
  if (!presenter_) return;
  waitForLastDraw();
  presenter_.reset();
  presenterAnnounced_ = false;
}

mglContext* ZeloMTKViewDelegate::mglContextForHud() {
  // A context on the drawable, cleared to the view's clear colour, for
  // drawing into the view directly.
  gpu::TexturePtr target = ensureDrawable(false);
  if (!target) return nullptr;
  // The context is registered under its texture. After a resize ensureDrawable returns another
  // texture, so the old context must be deleted by the old pointer, which hudTarget_ has kept
  // alive until now.
  if (hudContext_ && hudTarget_ != target) {
    mglDeleteContext(hudTarget_.get());
    hudContext_ = nullptr;
  }
  static const float kClear[4] = {0.25f, 0, 0.25f, 0};
  hudTarget_ = target;
  hudContext_ = mglSetContext(target.get(), kMglTargetTexture, kClear, false);
  return hudContext_;
}

// Draws one frame, or the pending peek, into a drawable and sends it on. Up to step 6 the record
// stays in the slot, so an early return leaves it for a later draw, except when no drawable is to
// be had on the shared path. Once it has been taken out, each way out must release it or leave
// that to the completion handler.
void ZeloMTKViewDelegate::drawInMTKView() {
  // 1. Nothing while the screens are rebuilt or this one is going.
  if (ZeloScreensReconfiguring() || (window_ && window_->isClosing())) return;
  if (window_ && window_->ZeloScreen() && window_->ZeloScreen()->screenIsTearingDown()) return;
  // 2.
  if (!is_visible()) return;
  // 3-4. The lock is tried, never waited for.
  std::unique_lock lock(drawLock_, std::try_to_lock);
  const uint64_t now = WallMs();
  if (!lock.owns_lock()) {
    // Missing the lock once is normal when two draws meet. It is logged only when the last draw
    // that did get the lock began at least kDrawLockTimeoutMs ago.
    if (now - lastDrawMs_ >= kDrawLockTimeoutMs)
      LogAtLevel(4, "************** ERROR: drawInMTKView lock timeout\n");
    return;
  }
  // 5.
  lastDrawMs_ = now;
  // On a display: the window's presenter. While it starts the frame waits
  // (a newer one replaces it) and the window asks to draw again.
  WindowPresenter* presenter = IsOffscreenPlatform() ? nullptr : ensurePresenter();
  if (presenter && presenter->state() != WindowPresenter::State::Ready) {
    // Without this request nothing might bring the waiting frame to the screen once the presenter
    // is ready.
    if (window_ && window_->metalWindow()) window_->metalWindow()->requestUpdate();
    return;
  }
  const PresentPath path = IsOffscreenPlatform() ? PresentPath::Offscreen
                           : presenter           ? PresentPath::SharedContext
                                                 : PresentPath::ReadBack;
  path_.store(path);
  const bool shared = path == PresentPath::SharedContext;
  // Only the presenter holds on to drawables after the draw, so only its path needs the ring; the
  // other two keep using slot 0.
  const gpu::TexturePtr target = ensureDrawable(shared);
  if (!target || !ZeloMetalDevice) {
    // All three drawables held by the presenter: this frame is not shown.
    if (shared) ReleaseRecord(progress_.exchange(nullptr));
    return;
  }
  // Kept for the in-use flag below, as the next ensureDrawable moves drawableSlot_.
  const int slot = drawableSlot_;
  // 6. The frame's texture, else the pending peek.
  mglContextProgress* record = progress_.exchange(nullptr);
  gpu::TexturePtr texture;
  bool peek = false;
  if (record) {
    texture = record->texture;
    frameTime_ = record->timedCompleted;
  } else {
    std::lock_guard l(peekMutex_);
    if (!peekPending_) return;
    texture = ZeloTextureForIOSurface(peek_.surface);
    peek = true;
  }
  if (!texture) {
    // Taken but cannot be shown: the pass is not held back by it.
    ReleaseRecord(record);
    if (peek) {
      std::lock_guard l(peekMutex_);
      peekPending_ = false;
    }
    return;
  }
  // 7-8.
  const double backing = window_ && window_->Window() ? window_->Window()->devicePixelRatio() : 1.0;
  // Without a window the fit mode is -1, which fills the whole drawable.
  const int32_t fit = window_ ? window_->FitMode() : -1;
  const int32_t orientation = window_ ? window_->Orientation() : 0;
  // The drawable's size is turned back into window points for the fit: a 3840 wide drawable at
  // ratio 2 counts as 1920, so a 1920 texture shown unscaled fills the width.
  const WindowQuad quad = ZeloWindowQuad(texture->width(), texture->height(), target->width() / backing,
                                         target->height() / backing, fit, orientation);
  // 9.
  if (!queue_) queue_ = ZeloMetalDevice->newCommandQueue();
  gpu::CommandBufferPtr cb = queue_ ? queue_->commandBuffer() : nullptr;
  // The key holds the pipeline's number above bit 16 and the target's pixel format below. It must
  // match the format ensureDrawable creates.
  const gpu::RenderPipelinePtr pipeline = getPipelineState((1u << 16) | gpu::kPixelFormatBGRA8);
  // The record is given up here, but a peek remains pending and is tried again by the next draw.
  if (!cb || !pipeline) {
    if (!cb) LogAtLevel(4, "[Metal] ERROR: failed to create command buffer in drawInMTKView\n");
    ReleaseRecord(record);
    return;
  }
  ZeloAssignSerial(cb.get());
  cb->label = "drawInMTKView";
  // A frame that matches the drawable texel for texel, upright and unscaled,
  // is copied rather than drawn: the same picture for much less work.
  const bool exact = quad.v[0].x == -1 && quad.v[0].y == 1 && quad.v[3].x == 1 && quad.v[3].y == -1 &&
                     orientation == kOrientationNormal && texture->width() == target->width() &&
                     texture->height() == target->height() && texture->pixelFormat() == target->pixelFormat();
  gpu::RenderPassDescriptor pass;
  pass.colour = target;
  if (exact) {
    const unsigned src = texture->name(), dst = target->name();
    const int w = target->width(), h = target->height();
    GLuint* fbos = blitFramebuffers_;
    // The GL calls run later, with the command buffer, so the closure takes plain texture names
    // and sizes. The two framebuffers are made on the first copy and used again after that.
    cb->encodeCustom(
        [fbos, src, dst, w, h] {
          if (!fbos[0]) glCreateFramebuffers(2, fbos);
          glNamedFramebufferTexture(fbos[0], GL_COLOR_ATTACHMENT0, src, 0);
          glNamedFramebufferTexture(fbos[1], GL_COLOR_ATTACHMENT0, dst, 0);
          glBlitNamedFramebuffer(fbos[0], fbos[1], 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        },
        {target});
    // The copy has already filled the drawable; clearing at the start of the HUD and overlay pass
    // would wipe it.
    pass.colourLoad = gpu::LoadAction::Load;
  } else {
    // Cleared even under a quad over the whole drawable: the frame is drawn
    // "over" (premultiplied), and where it is transparent (outside a
    // key-stoned or warped picture) the drawable would keep an older frame.
    pass.colourLoad = gpu::LoadAction::Clear;
  }
  const gpu::TexturePtr overlayTexture = overlay();
  // A copied frame with nothing on top needs no render pass at all.
  if (!exact || hasHud() || overlayTexture) {
    gpu::MtlRenderEncoder* enc = cb->renderEncoder(pass);
    enc->setViewport(0, 0, target->width(), target->height(), 0, 1);
    if (!exact) {
      MglUniforms u{};
      IdentityMatrix(u.mvp);
      IdentityMatrix(u.texMatrix);
      // There is no vertex buffer: the four vertices, each x, y, u, v, travel in the lights field
      // of the uniforms. Their order suits a triangle strip.
      std::memcpy(u.lights, quad.v, sizeof quad.v);
      u.colourMultiply[0] = u.colourMultiply[1] = u.colourMultiply[2] = u.colourMultiply[3] = 1;
      u.globalLevel = 1;
      enc->setPipeline(pipeline);
      enc->setUniformBytes(&u, sizeof u);
      enc->setFragmentTexture(texture, 0);
      // A peek is for looking at texels, so it is sampled without smoothing; a frame is filtered.
      enc->setFragmentSampler(peek ? ZeloSamplerEdgeNearest : ZeloSamplerEdgeLinear, 0);
      enc->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    }
    if (overlayTexture) {
      // Over the whole view, upright, blended over the frame.
      const WindowQuad full = ZeloWindowQuad(1, 1, 1, 1, -1, kOrientationNormal);
      MglUniforms u{};
      IdentityMatrix(u.mvp);
      IdentityMatrix(u.texMatrix);
      std::memcpy(u.lights, full.v, sizeof full.v);
      u.colourMultiply[0] = u.colourMultiply[1] = u.colourMultiply[2] = u.colourMultiply[3] = 1;
      u.globalLevel = 1;
      enc->setPipeline(pipeline);
      enc->setUniformBytes(&u, sizeof u);
      enc->setFragmentTexture(overlayTexture, 0);
      enc->setFragmentSampler(ZeloSamplerEdgeLinear, 0);
      enc->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    }
    // 10.
    drawHud(enc, target->width() / backing, target->height() / backing);
    // 11.
    enc->endEncoding();
  }
  // From here the record belongs to the completion handler, which releases it once the GPU has
  // finished reading its texture. The handlers must be added before the commit, and the record
  // must not be touched after it.
  if (record) {
    record->commitTime = HostTimeNs();
    cb->addScheduledHandler([record](gpu::MtlCommandBuffer&) { record->scheduledTime = HostTimeNs(); });
    cb->addCompletedHandler([record](gpu::MtlCommandBuffer&) {
      record->completedTime = HostTimeNs();
      ReleaseRecord(record);
    });
  }
  if (shared) {
    // Finished on the GPU, the drawable goes to the presenter, which lets
    // go of it once it is in the window.
    drawableInUse_[slot].store(true);
    std::atomic<bool>* inUse = &drawableInUse_[slot];
    // The flag is cleared in one of three ways: the GPU work failed, the presenter refused the
    // drawable, or the presenter reports that it is done with it. If one were missed, the slot
    // would stay taken and the ring would run dry. The closure holds the texture itself, so a
    // resize cannot free it meanwhile.
    cb->addCompletedHandler([presenter, target, inUse](gpu::MtlCommandBuffer& done) {
      if (done.status() != gpu::CommandBufferStatus::Completed ||
          !presenter->present(target, [inUse] { inUse->store(false); }))
        inUse->store(false);
    });
  }
  cb->commit();
  {
    std::lock_guard l(drawableMutex_);
    lastCommandBuffer_ = cb;
  }
  // Counts frames committed to the GPU; whether they reached the display is not known here.
  presented_.fetch_add(1);
  if (peek) {
    std::lock_guard l(peekMutex_);
    peekPending_ = false;
  }
  // The read-back below waits for the GPU, and a draw arriving meanwhile should not find the lock
  // taken.
  lock.unlock();
  // Without a shared context a display shows the drawable through the
  // window's backing store: read back once the GPU is done.
  if (path == PresentPath::ReadBack && window_ && window_->metalWindow()) {
    cb->waitUntilCompleted();
    if (window_->metalWindow()->present(target)) readBacks_.fetch_add(1);
  }
}

// Uses the same conditions on the grid as drawHud, so that a pass is opened over a copied frame
// only when there is a grid to draw.
bool ZeloMTKViewDelegate::hasHud() {
  std::lock_guard l(hudMutex_);
  return hud_ && hud_->buffer && hud_->bounds[0] != 0 && hud_->bounds[1] != 0;
}

// Draws the text grid as one instanced strip, one instance for each cell. dw and dh are in window
// points, not pixels; the viewport set by the caller scales the result up.
void ZeloMTKViewDelegate::drawHud(gpu::MtlRenderEncoder* enc, double dw, double dh) {
  std::shared_ptr<ZeloTextBuffer> grid;
  {
    std::lock_guard l(hudMutex_);
    grid = hud_;
  }
  if (!grid || !grid->buffer || grid->bounds[0] == 0 || grid->bounds[1] == 0 || !ZeloHUDTexture) return;
  const gpu::RenderPipelinePtr pipeline = getPipelineState((7u << 16) | gpu::kPixelFormatBGRA8);
  if (!pipeline) return;
  const double cellW = grid->cellSize[0] > 0 ? grid->cellSize[0] : kHudCellWidth;
  const double cellH = grid->cellSize[1] > 0 ? grid->cellSize[1] : kHudCellHeight;
  // The page's size factor from its buffer's label and the window height.
  const std::string label = grid->buffer->label();
  // In a window 1080 high h is 0.5625: the activity page stays at 1, while the fps and DMX pages
  // shrink to 0.5625. At 480 high h is 0.25 and those two stop at 0.35. Other labels keep factor
  // 1.
  const double h = dh / kHudReferenceHeight;
  double factor = 1;
  if (label.find("ActivityHUD") != std::string::npos)
    factor = std::max(1.0, h);
  else if (label.find("FpsHUD") != std::string::npos || label.find("DmxHUD") != std::string::npos)
    factor = std::max(0.35, h);
  const double columns = grid->bounds[0], rows = grid->bounds[1];
  // Block size in normalised units (the window spans -1 .. 1, y down).
  const double bw = 2 * cellW / dw * factor * columns, bh = 2 * cellH / dh * factor * rows;
  // Starts centred. 80 columns of 20 in a window 1920 wide make bw 1.667 and x -0.833, so the
  // origin comes out at 160 points, with the same 160 left on the right.
  double x = -bw / 2, y = -bh / 2;
  // 1 to 4 move the block's centre to the middle of a quarter of the window, left to right and
  // then down. 5 to 8 put it in the corners in the same order, with a margin of 0.05, which is 2.5
  // percent of the window. Other values stay centred.
  switch (grid->position) {
    case 1:
      x -= 0.5, y -= 0.5;
      break;
    case 2:
      x += 0.5, y -= 0.5;
      break;
    case 3:
      x -= 0.5, y += 0.5;
      break;
    case 4:
      x += 0.5, y += 0.5;
      break;
    case 5:
      x = -0.95, y = -0.95;
      break;
    case 6:
      x = 0.95 - bw, y = -0.95;
      break;
    case 7:
      x = -0.95, y = 0.95 - bh;
      break;
    case 8:
      x = 0.95 - bw, y = 0.95 - bh;
      break;
    default:
      break;
  }
  double originX = (x + 1) / 2 * dw, originY = (y + 1) / 2 * dh;
  double cellPxW = cellW * factor, cellPxH = cellH * factor;
  // Position 9 gives the origin directly in window points, and its cells are not scaled by the
  // page factor.
  if (grid->position == 9) {
    originX = grid->screenOrigin[0];
    originY = grid->screenOrigin[1];
    cellPxW = cellW;
    cellPxH = cellH;
  }
  MglUniforms u{};
  // Pixels (y down) to clip space.
  IdentityMatrix(u.mvp);
  // Maps x from 0..dw to -1..1 and y from 0..dh to 1..-1; elements 12 and 13 are the translation
  // of a column-major matrix.
  u.mvp[0] = static_cast<float>(2 / dw);
  u.mvp[5] = static_cast<float>(-2 / dh);
  u.mvp[12] = -1;
  u.mvp[13] = 1;
  IdentityMatrix(u.texMatrix);
  // The HUD pipeline gets its layout through general uniform fields: grid size and cell size in
  // clipRect, the block's origin in colourExtra. The order of the four values is fixed by the
  // shader.
  u.clipRect[0] = static_cast<float>(columns);
  u.clipRect[1] = static_cast<float>(rows);
  u.clipRect[2] = static_cast<float>(cellPxW);
  u.clipRect[3] = static_cast<float>(cellPxH);
  u.colourExtra[0] = static_cast<float>(originX);
  u.colourExtra[1] = static_cast<float>(originY);
  u.textCell[0] = kGlyphCellWidth;
  u.textCell[1] = kGlyphCellHeight;
  u.drawFlag = grid->zebra_stripes;
  u.flipFlag = grid->flip;
  const float front[4] = {0.3f, 0.3f, 0.4f, 0.95f}, back[4] = {0.2f, 0.2f, 0.2f, 0.5f};
  for (int i = 0; i < 4; ++i) {
    // A transparent grid gets zero in all the colour components, alpha included.
    u.colourMultiply[i] = grid->transparent ? 0 : front[i];
    u.colourAdd[i] = grid->transparent ? 0 : back[i];
  }
  u.globalLevel = 1;
  enc->setPipeline(pipeline);
  enc->setUniformBytes(&u, sizeof u);
  enc->setVertexBuffer(grid->buffer, 0, 2);
  enc->setFragmentSampler(ZeloSamplerEdgeLinearPixel, 0);
  enc->setFragmentTexture(ZeloHUDTexture, 0);
  // A page of 80 by 25 cells is 2000 instances of four vertices.
  enc->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4,
                      static_cast<uint32_t>(grid->bounds[0] * grid->bounds[1]));
}

// ---- The Qt window ----

bool ZeloMetalWindow::event(QEvent* e) {
  // The update request is where windows draw, on Qt's own thread. It counts as handled even after
  // detach(), when there is nothing left to draw.
  if (e->type() == QEvent::UpdateRequest) {
    if (owner_) owner_->delegate()->drawInMTKView();
    return true;
  }
  if (e->type() == QEvent::PlatformSurface && owner_ &&
      static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() ==
          QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
    owner_->delegate()->dropPresenter();
  return QWindow::event(e);
}

// The delegate refuses to draw while it is not visible, so the flag must be set before the update
// is requested.
void ZeloMetalWindow::exposeEvent(QExposeEvent*) {
  if (!owner_) return;
  owner_->delegate()->setIsVisible(isExposed());
  if (isExposed()) requestUpdate();
}

void ZeloMetalWindow::resizeEvent(QResizeEvent*) {
  if (!owner_) return;
  const qreal ratio = devicePixelRatio();
  owner_->delegate()->drawableSizeWillChange(width() * ratio, height() * ratio);
  // The backing store is sized in window points, unlike the drawable, which is in pixels.
  if (store_) store_->resize(size());
  owner_->saveFrame();
  requestUpdate();
}

void ZeloMetalWindow::moveEvent(QMoveEvent*) {
  if (!owner_) return;
  owner_->saveFrame();
  if (auto handler = gMovedHandler.load()) handler(this);
}

// A key that the handler accepts goes no further; without a handler, or when it declines, Qt's
// normal handling follows.
void ZeloMetalWindow::keyPressEvent(QKeyEvent* e) {
  // The screens' key delegate sees the key before the window does.
  if (auto handler = gKeyHandler.load(); handler && handler(e->key(), e->modifiers())) return;
  QWindow::keyPressEvent(e);
}

bool ZeloMetalWindow::present(const gpu::TexturePtr& drawable) {
  if (!drawable || !isExposed()) return false;
  const int w = drawable->width(), h = drawable->height();
  // On a little-endian machine this format lies in memory as B, G, R, A, the layout of the BGRA8
  // drawable, so the bytes need no conversion.
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  if (!drawable->getBytes(image.bits(), static_cast<size_t>(image.bytesPerLine()), 0, 0, w, h)) return false;
  if (!store_) {
    store_ = std::make_unique<QBackingStore>(this);
    store_->resize(size());
  }
  const QRect rect(QPoint(0, 0), size());
  store_->beginPaint(rect);
  if (QPaintDevice* device = store_->paintDevice()) {
    QPainter painter(device);
    // Painting into the rectangle scales the picture: at ratio 2 a 1920x1080 image goes into
    // 960x540 points.
    painter.drawImage(rect, image);
  }
  store_->endPaint();
  store_->flush(rect);
  return true;
}

// ---- The output window ----

ZeloOutputWindowMetal::ZeloOutputWindowMetal() {
  LogLine("ZeloOutputWindowMetal - new");
  // The delegate must exist before the window can receive events, because its handlers go through
  // owner_->delegate().
  delegate_ = std::make_unique<ZeloMTKViewDelegate>();
  window_ = new ZeloMetalWindow(this);
  delegate_->setZeloOutputWindow(this);
  delegate_->drawableSizeWillChange(window_->width(), window_->height());
  // The delegate takes its visibility from the window as it stands.
  delegate_->setIsVisible(window_->isExposed());
}

// Takes the object apart from the outside in: out of the table, then no pending record and no
// running GPU work, then the Qt window is detached so that its late events find no owner, and only
// then does the delegate go. The table entry is erased only if it still points here, as a newer
// window may have taken the index.
ZeloOutputWindowMetal::~ZeloOutputWindowMetal() {
  LogPrintf("ZeloOutputWindowMetal - delete %s\n", title_.c_str());
  if (mixIndex_ >= 0) {
    auto it = gWindows.find(mixIndex_);
    if (it != gWindows.end() && it->second == this) gWindows.erase(it);
  }
  if (gPeekWindow == this) gPeekWindow = nullptr;
  delegate_->dropPendingRecord();
  delegate_->waitForLastDraw();
  window_->detach();
  delegate_.reset();
  destroyImages();
  window_->hide();
  gRetired.push_back(window_);
  window_ = nullptr;
}

void ZeloOutputWindowMetal::destroyImages() {
  for (ZeloMTLImage*& image : images_) {
    if (!image) continue;
    // The context is registered under the image's address, so it has to go while the image still
    // exists.
    mglDeleteContext(image);
    ReleaseZeloMTLImage(image);
    delete image;
    image = nullptr;
  }
}

void ZeloOutputWindowMetal::SetTitle(const std::string& title) {
  title_ = title;
  if (window_) window_->setTitle(QString::fromStdString(title));
}

void ZeloOutputWindowMetal::Draw() {
  delegate_->drawInMTKView();
}

// May be called from a render thread: the record is stored first, and the request is queued to the
// window's thread. Qt drops the queued call if the window has been deleted by then. Several
// requests may end in one draw, which then shows the newest record.
void ZeloOutputWindowMetal::SetContextProgress(mglContextProgress* record) {
  delegate_->setContextProgress(record);
  if (window_)
    QMetaObject::invokeMethod(
        window_, [w = window_] { w->requestUpdate(); }, Qt::QueuedConnection);
}

void ZeloOutputWindowMetal::SetHudObject(std::shared_ptr<ZeloTextBuffer> grid) {
  delegate_->setHudObject(std::move(grid));
}

void ZeloOutputWindowMetal::SetTexturePeek(const ZeloTexturePeek& peek) {
  delegate_->setTexturePeek(peek);
  if (window_)
    QMetaObject::invokeMethod(
        window_, [w = window_] { w->requestUpdate(); }, Qt::QueuedConnection);
}

void ZeloOutputWindowMetal::SetOverlayTexture(gpu::TexturePtr overlay) {
  delegate_->setOverlay(std::move(overlay));
  // Requested directly and not queued, so this must be called on the window's thread.
  if (window_) window_->requestUpdate();
}

void ZeloOutputWindowMetal::Show() {
  if (!window_) return;
  // A full-screen output covers its display above every window. Any other
  // opens behind the operator's windows and takes no focus, so that an
  // output added on a display they share (a one-display machine) never
  // hides the window the operator works in; the Window menu brings it
  // forward.
  const bool opening = !window_->isVisible();
  // (Qt's xcb window maps a window with this property without giving it
  // the focus.)
  if (opening && !fullScreen_) window_->setProperty("_q_showWithoutActivating", true);
  window_->show();
  if (fullScreen_)
    window_->raise();
  else if (opening && !window_->parent())
    window_->lower();
}

void ZeloOutputWindowMetal::DrainGPU() {
  delegate_->waitForLastDraw();
  delegate_->drainGPU();
}

QSize ZeloOutputWindowMetal::Size() const {
  return window_ ? window_->size() : QSize(0, 0);
}

// Resizes the window to the scaled content: 1920x1080 at 0.5 gives 960x540 points. In full screen
// the values are only remembered; leaving it restores the saved geometry, not this size.
void ZeloOutputWindowMetal::SetContentSize(double width, double height, double scale) {
  contentWidth_ = width;
  contentHeight_ = height;
  contentScale_ = static_cast<float>(scale);
  if (fullScreen_ || !window_) return;
  window_->resize(static_cast<int>(std::lround(width * scale)),
                  static_cast<int>(std::lround(height * scale)));
}

void ZeloOutputWindowMetal::SetContentSizeScaled(double width, double height, double xScale, double yScale) {
  contentWidth_ = width;
  contentHeight_ = height;
  if (fullScreen_ || !window_) return;
  window_->resize(static_cast<int>(std::lround(width * xScale)),
                  static_cast<int>(std::lround(height * yScale)));
}

void ZeloOutputWindowMetal::SetHidden(bool hidden) {
  auto apply = [this, hidden] {
    if (!window_) return;
    if (hidden)
      window_->hide();
    else
      Show();
  };
  // Other threads wait until the window's thread has done the work, so the caller must not hold a
  // lock which that thread needs. On the application's own thread a blocking queued call would
  // deadlock, hence the direct call.
  if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
    QMetaObject::invokeMethod(window_, apply, Qt::BlockingQueuedConnection);
  else
    apply();
}

void ZeloOutputWindowMetal::Close() {
  LogLine("ZeloOutputWindowMetal - close()");
  // A closing window draws no more and leaves the Window menu at once.
  closing_ = true;
  if (window_) window_->setExcludedFromWindowsMenu(true);
  delegate_->dropPendingRecord();
  // Only this window's own posted events run (its pending updates find it
  // closing and draw nothing); it then leaves the screen. Running the whole
  // event loop here would run every timer and queued closure while the
  // screen rebuild holds gScreenLock and the output-context lock.
  if (window_) {
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(window_, 0);
    window_->hide();
  }
  // The object is gone when Close() returns, so callers must forget their pointer. The destructor
  // takes it out of the table and retires the Qt window.
  delete this;
}

// Does nothing without a screen, so SetScreen must come first.
void ZeloOutputWindowMetal::SetFullscreen(bool on) {
  if (!screen_ || !window_ || on == fullScreen_) return;
  if (on) {
    // The frame is saved while the name is still set. Clearing the name then keeps the move and
    // resize events of the full-screen geometry from overwriting the saved one; on the way back
    // the name returns only after the old geometry has been applied.
    saveFrame();
    autosaveName_.clear();
    savedFrame_ = window_->geometry();
    savedFlags_ = window_->flags();
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setScreen(screen_);
    window_->setGeometry(screen_->geometry());
    fullScreen_ = true;
  } else {
    window_->setFlags(savedFlags_);
    window_->setGeometry(savedFrame_);
    fullScreen_ = false;
    if (mixIndex_ >= 0) autosaveName_ = StringWithFormat(kWindowAutosaveFormat, mixIndex_);
  }
  if (window_->isVisible()) window_->show();
}

QWindow* ZeloOutputWindowMetal::Window() const {
  return window_;
}

void ZeloOutputWindowMetal::SetScreen(QScreen* screen) {
  LogPrintf("setScreen %d %p\n", mixIndex_, static_cast<void*>(screen));
  screen_ = screen;
}

void ZeloOutputWindowMetal::SetDisplayID(uint32_t id) {
  delegate_->setDisplay_id(id);
}

// Makes image 0 or 1 on first use and returns null for other indexes. The window keeps ownership
// and frees it in destroyImages. The deep colour preference is read only here, so a later change
// does not reach an existing image.
ZeloMTLImage* ZeloOutputWindowMetal::Image(int index) {
  if (index < 0 || index > 1) return nullptr;
  if (!images_[index]) {
    auto* image = new ZeloMTLImage;
    image->kind = surfaceBacked_ ? 4 : 1;
    image->deepColour = GetIntPref("useDeepColor") != 0;
    image->pixelFormat = gpu::kPixelFormatBGRA8;
    images_[index] = image;
  }
  return images_[index];
}

mglContext* ZeloOutputWindowMetal::MglContext() {
  return delegate_->mglContextForHud();
}

void ZeloOutputWindowMetal::setFrameFromSavedName() {
  if (autosaveName_.empty() || !window_) return;
  QRect frame;
  const std::string text = UserDefaults::standard().stringValue(autosaveName_);
  frameRestored_ = !text.empty() && ParseFrameString(text, &frame);
  if (frameRestored_) window_->setGeometry(frame);
}

// Called for each move and resize. An empty name, as in full screen, turns saving off.
void ZeloOutputWindowMetal::saveFrame() const {
  if (autosaveName_.empty() || !window_ || fullScreen_) return;
  UserDefaults::standard().set(autosaveName_, Value(FrameString(window_->geometry())));
}

// ---- The factory and the window table ----

ZeloOutputWindowMetal* ZeloCreateOutputWindowMetal(int32_t mixIndex) {
  if (!gFactoryCalled) {
    // Set before the peek window is made, because that call comes back into this function and must
    // not enter the block again.
    gFactoryCalled = true;
    const int peek = GetIntPref("peekEnable");
    // A preference of 1 allows peeks but opens no window; 2 or more also opens the window.
    // ZeloShowTexturePeek needs both.
    gPeekEnabled = peek > 0;
    gPeekWindowOn = peek > 1;
    if (gPeekWindowOn && !gPeekWindow) {
      LogLine("creating 'Texture Peek' window");
      gPeekWindow = ZeloCreateOutputWindowMetal(kTexturePeekMixIndex);
      gPeekWindow->SetTitle("Texture Peek");
      gPeekWindow->SetContentSize(kTexturePeekWidth, kTexturePeekHeight, 1.0);
      gPeekWindow->Show();
    }
  }
  ZeloOutputWindowMetal* window = nullptr;
  if (mixIndex < 0) {
    window = new ZeloOutputWindowMetal();
  } else {
    // An index has one window at most: the old one is deleted before its successor is entered, and
    // pointers to it are dead from here on.
    if (auto it = gWindows.find(mixIndex); it != gWindows.end()) {
      ZeloOutputWindowMetal* old = it->second;
      gWindows.erase(it);
      delete old;
    }
    window = new ZeloOutputWindowMetal();
    window->setMixIndex(mixIndex);
    gWindows[mixIndex] = window;
  }
  window->setAutosaveName(StringWithFormat(kWindowAutosaveFormat, mixIndex));
  window->setFrameFromSavedName();
  LogLine("window list:");
  for (const auto& [index, w] : gWindows) LogPrintf("  mix %d : %p\n", index, static_cast<void*>(w));
  return window;
}

void ZeloCloseRetiredOutputWindows() {
  std::vector<ZeloMetalWindow*> retired;
  // The list is emptied first, so a window retired while these are being closed waits for the next
  // call. This must not run inside an event handler of a retired window, as it deletes them.
  retired.swap(gRetired);
  for (ZeloMetalWindow* w : retired) {
    w->close();
    delete w;
  }
}

void ZeloShowTexturePeek(const ZeloTexturePeek& peek) {
  if (gPeekEnabled && gPeekWindow) gPeekWindow->SetTexturePeek(peek);
}

ZeloOutputWindowMetal* ZeloOutputWindowForIndex(int32_t mixIndex) {
  auto it = gWindows.find(mixIndex);
  return it == gWindows.end() ? nullptr : it->second;
}

ZeloOutputWindowMetal* ZeloTexturePeekWindow() {
  return gPeekWindow;
}

bool ZeloTexturePeekEnabled() {
  return gPeekEnabled;
}

void ZeloDestroyAllOutputWindows() {
  while (!gWindows.empty()) delete gWindows.begin()->second;
  delete gPeekWindow;
  gPeekWindow = nullptr;
  // With the flags reset, the next window created reads the peek preference again.
  gFactoryCalled = gPeekEnabled = gPeekWindowOn = false;
  ZeloCloseRetiredOutputWindows();
}

// Registers how the GPU device gets its context; the context itself is made later, when the
// provider runs. True therefore means that Qt's X display was found, not that rendering on it
// works: the provider still falls back to a headless device.
bool ZeloUseWindowSystemDisplay() {
  if (!qGuiApp || !IsX11Platform()) return false;
  void* xDisplay = nullptr;
#if defined(QT_FEATURE_xcb) && QT_CONFIG(xcb)
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) xDisplay = x11->display();
#endif
  if (!xDisplay) {
    LogLine("### outputs: Qt gives no X display; rendering stays headless, windows show a read-back");
    return false;
  }
  gpu::MtlDevice::setContextProvider([xDisplay]() -> std::unique_ptr<gpu::GLDevice> {
    if (auto device = gpu::GLDevice::createOnX11Display(xDisplay)) return device;
    LogLine("### outputs: EGL cannot render on the X display; rendering headless, windows show a read-back");
    return gpu::GLDevice::create();
  });
  return true;
}

void SetOutputWindowKeyHandler(OutputWindowKeyHandler handler) {
  gKeyHandler.store(handler);
}

void SetOutputWindowMovedHandler(void (*handler)(QWindow* window)) {
  gMovedHandler.store(handler);
}

bool ZeloWindowExcludedFromWindowsMenu(QWindow* window) {
  // The cast gives null for a null pointer and for Qt windows of other classes, which therefore
  // count as not excluded.
  auto* w = dynamic_cast<ZeloMetalWindow*>(window);
  return w && w->excludedFromWindowsMenu();
}

void ZeloSetWindowExcludedFromWindowsMenu(QWindow* window, bool excluded) {
  if (auto* w = dynamic_cast<ZeloMetalWindow*>(window)) w->setExcludedFromWindowsMenu(excluded);
}

}  // namespace zelo
