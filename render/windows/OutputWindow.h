#pragma once
// The output windows: every display output and the preview is shown in a
// ZeloOutputWindowMetal, a Qt window whose view delegate presents the
// output's final texture, the heads-up text grid and the texture peek.
//
// The drawable is a render-target texture of the window's pixel size on the
// render device. Headless (Qt's offscreen platform) that texture is the
// output: tests read it back. On an X display (Qt's xcb platform, the render
// device on that display's EGL display) each window has a presenter
// (WindowPresenter.h): a thread with a context in the device's share group
// on an EGL window surface of the window, which copies each finished
// drawable into the window's default framebuffer and swaps. The delegate
// draws into one of three drawables, so the GPU draws the next frame while
// the presenter shows the last one; the main thread never waits for the
// GPU. When no such context can be made, one line is logged and the window
// shows its frames through a read-back into its backing store instead.
// Draws run on the main thread and follow update requests: a new frame
// record, a peek, an expose, a resize. "Visible" is the window's exposure.
//
// The output screens (outputs/) make one window per mix index through
// ZeloCreateOutputWindowMetal and drive it through the operations below;
// the render thread only hands records over (SetContextProgress,
// SetHudObject, SetTexturePeek), which the next draw picks up.
//
// Frame records: each record handed over belongs to its pass's screens map
// and must be released exactly once: by the draw's completion, by a draw that
// took it but could not present, when a newer record replaces it before it
// was drawn, or when the window closes. A window that does not draw (hidden,
// not exposed, reconfiguring, tearing down, lock busy) never holds a pass
// back.
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SharedSurface.h"
#include "platform/gpu/Metal.h"

class QScreen;
class QWindow;
struct mglContext;
struct mglContextProgress;
struct ZeloMTLImage;
class ZeloTextBuffer;

namespace zelo {

class ZeloOutputScreen;
class ZeloOutputWindowMetal;
class ZeloMetalWindow;
class WindowPresenter;

inline constexpr double kDefaultContentWidth = 1280;
inline constexpr double kDefaultContentHeight = 720;
inline constexpr float kDefaultContentScale = 0.5f;
inline constexpr int kTexturePeekMixIndex = -1;
inline constexpr double kTexturePeekWidth = 300;
inline constexpr double kTexturePeekHeight = 200;
inline constexpr uint64_t kDrawLockTimeoutMs = 1001;
inline constexpr int kFullScreenWindowLevel = 1000;
inline constexpr const char* kWindowAutosaveFormat = "zelo_metal_window_%03d";

// A texture-peek request: a shared surface to show in the peek window.
struct ZeloTexturePeek {
  SharedSurfaceRef surface;
  double values[4] = {0, 0, 0, 0};
};

// The orientation of an output: how the picture's texture coordinates turn.
enum ScreenOrientation : int32_t {
  kOrientationNormal = 0,
  kOrientationMirrorU = 1,
  kOrientationMirrorV = 2,
  kOrientationHalfTurn = 3,
};

// One vertex of the window's quad: position x, y; texture u, v.
struct WindowQuadVertex {
  float x, y, u, v;
};
static_assert(sizeof(WindowQuadVertex) == 16);
struct WindowQuad {
  WindowQuadVertex v[4];
};
static_assert(sizeof(WindowQuad) == 64);

// The quad for a texture of tw x th in a drawable of dw x dh points (pixels
// over the backing scale), fitted by fit mode (below 0 or 3: full size;
// 2 fill; 1 fit; others scale 1) and turned by the orientation.
WindowQuad ZeloWindowQuad(double tw, double th, double dw, double dh, int32_t fitMode, int32_t orientation);

// The delegate of an output window's view: takes the frame's texture (or the
// pending peek), draws it fitted and oriented, then the HUD grid, presents,
// and releases the frame record when the GPU is done with it.
class ZeloMTKViewDelegate {
 public:
  ZeloMTKViewDelegate();
  ~ZeloMTKViewDelegate();
  ZeloMTKViewDelegate(const ZeloMTKViewDelegate&) = delete;
  ZeloMTKViewDelegate& operator=(const ZeloMTKViewDelegate&) = delete;

  void setZeloOutputWindow(ZeloOutputWindowMetal* window);
  // Render thread. A record replaced before it was drawn is released.
  void setContextProgress(mglContextProgress* record);
  mglContextProgress* contextProgress() const { return progress_.load(); }
  void setHudObject(std::shared_ptr<ZeloTextBuffer> grid);
  void setTexturePeek(const ZeloTexturePeek& peek);
  // A picture drawn over the whole view, blended, after the frame (the
  // screen's identification overlay); null takes it away.
  void setOverlay(gpu::TexturePtr overlay);
  void drainGPU();
  void drawableSizeWillChange(double width, double height);
  bool sizeChanged() const { return sizeChanged_; }
  void sizeChangedDone() { sizeChanged_ = false; }
  void setDisplay_id(uint32_t id) { displayId_ = id; }
  uint32_t display_id() const { return displayId_; }
  void setIsVisible(bool visible) { visible_.store(visible); }
  bool is_visible() const { return visible_.load(); }
  // Main thread: one draw, as the view's display callback runs it.
  void drawInMTKView();
  // Releases a record still waiting (the window closes).
  void dropPendingRecord();
  mglContext* mglContextForHud();

  // The drawable of the last draw (headless: the output itself).
  gpu::TexturePtr drawable() const;
  // Waits until the last presented draw has completed on the GPU.
  void waitForLastDraw();
  std::mutex& drawLock() { return drawLock_; }
  uint64_t framesPresented() const { return presented_.load(); }
  uint64_t lastFrameTime() const { return frameTime_; }

  // How frames reach the screen.
  enum class PresentPath { Offscreen, SharedContext, ReadBack };
  PresentPath presentPath() const { return path_.load(); }
  // The window's presenter (shared-context path only), or null.
  WindowPresenter* presenter() const { return presenter_.get(); }
  // Frames shown through a read-back (the path without a shared context).
  uint64_t readBackPresents() const { return readBacks_.load(); }
  // The window's native surface is about to go: the presenter on it goes
  // first; the next draw starts one on the new surface.
  void dropPresenter();

 private:
  static constexpr int kDrawables = 3;
  // The drawable of the next draw: slot 0, or with a presenter the next
  // slot the presenter is not showing (null when all three are in use).
  gpu::TexturePtr ensureDrawable(bool ring);
  // The presenter of a window on a display, started on first need; null
  // when there is none and frames go through a read-back.
  WindowPresenter* ensurePresenter();
  void drawHud(gpu::MtlRenderEncoder* encoder, double dw, double dh);
  bool hasHud();
  gpu::TexturePtr overlay();

  ZeloOutputWindowMetal* window_ = nullptr;
  std::atomic<mglContextProgress*> progress_{nullptr};
  std::atomic<bool> visible_{false};
  uint32_t displayId_ = 0;
  bool sizeChanged_ = false;
  double drawableWidth_ = 0, drawableHeight_ = 0;
  std::mutex drawLock_;
  uint64_t lastDrawMs_ = 0;
  gpu::CommandQueuePtr queue_;
  mutable std::mutex drawableMutex_;
  gpu::TexturePtr drawables_[kDrawables];
  std::atomic<bool> drawableInUse_[kDrawables] = {false, false, false};
  int drawableSlot_ = 0;  // of the last draw
  gpu::CommandBufferPtr lastCommandBuffer_;
  std::atomic<PresentPath> path_{PresentPath::Offscreen};
  std::unique_ptr<WindowPresenter> presenter_;
  bool presenterFailed_ = false;
  bool presenterAnnounced_ = false;
  std::atomic<uint64_t> readBacks_{0};
  uint64_t frameTime_ = 0;
  std::mutex hudMutex_;
  std::shared_ptr<ZeloTextBuffer> hud_;
  std::mutex overlayMutex_;
  gpu::TexturePtr overlay_;
  std::mutex peekMutex_;
  ZeloTexturePeek peek_;
  bool peekPending_ = false;
  mglContext* hudContext_ = nullptr;
  gpu::TexturePtr hudTarget_;
  std::atomic<uint64_t> presented_{0};
  // The copy path's two framebuffers, on the device's GPU thread.
  unsigned blitFramebuffers_[2] = {0, 0};
};

// An output window. The abstract base keeps the window's interface separate
// from its Qt implementation.
class ZeloOutputWindow {
 public:
  virtual ~ZeloOutputWindow() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() const = 0;
  virtual void Draw() = 0;
  virtual void SetContextProgress(mglContextProgress* record) = 0;
  virtual void SetHudObject(std::shared_ptr<ZeloTextBuffer> grid) = 0;
  virtual void Show() = 0;
  virtual void DrainGPU() = 0;
  virtual QSize Size() const = 0;
  virtual void SetContentSize(double width, double height, double scale) = 0;
  virtual void SetContentSizeScaled(double width, double height, double xScale, double yScale) = 0;
  virtual void SetHidden(bool hidden) = 0;
  virtual void Close() = 0;
  virtual void SetFullscreen(bool on) = 0;
  virtual QWindow* Window() const = 0;
  virtual void SetScreen(QScreen* screen) = 0;
  virtual QScreen* Screen() const = 0;
  virtual void SetDisplayID(uint32_t id) = 0;
  virtual void SetMixGeometry(const QRectF& world, const QRectF& mix, float rotation) = 0;
  virtual ZeloMTLImage* Image(int index) = 0;
  virtual mglContext* MglContext() = 0;
  virtual void SetTexturePeek(const ZeloTexturePeek& peek) = 0;
  virtual void SetIOSurfaceBacked(bool on) = 0;
  virtual void SetFitMode(int32_t mode) = 0;
  virtual int32_t FitMode() const = 0;
  virtual void SetOrientation(int32_t orientation) = 0;
  virtual int32_t Orientation() const = 0;
  virtual void SetZeloScreen(ZeloOutputScreen* screen) = 0;
  virtual ZeloOutputScreen* ZeloScreen() const = 0;
};

class ZeloOutputWindowMetal final : public ZeloOutputWindow {
 public:
  // Logs "ZeloOutputWindowMetal - new"; makes the window and its delegate.
  ZeloOutputWindowMetal();
  // Logs "ZeloOutputWindowMetal - delete %s"; detaches and releases the
  // delegate, destroys the images and retires the window (closed later by
  // ZeloCloseRetiredOutputWindows).
  ~ZeloOutputWindowMetal() override;

  void SetTitle(const std::string& title) override;
  std::string Title() const override { return title_; }
  void Draw() override;
  void SetContextProgress(mglContextProgress* record) override;
  void SetHudObject(std::shared_ptr<ZeloTextBuffer> grid) override;
  void Show() override;
  void DrainGPU() override;
  QSize Size() const override;
  void SetContentSize(double width, double height, double scale) override;
  void SetContentSizeScaled(double width, double height, double xScale, double yScale) override;
  void SetSpareFlag(bool on) { spare_ = on; }
  bool SpareFlag() const { return spare_; }
  void SetHidden(bool hidden) override;
  void Close() override;
  void SetFullscreen(bool on) override;
  QWindow* Window() const override;
  void SetScreen(QScreen* screen) override;
  QScreen* Screen() const override { return screen_; }
  void SetDisplayID(uint32_t id) override;
  void SetMixGeometry(const QRectF&, const QRectF&, float) override {}
  ZeloMTLImage* Image(int index) override;
  mglContext* MglContext() override;
  void SetTexturePeek(const ZeloTexturePeek& peek) override;
  void SetOverlayTexture(gpu::TexturePtr overlay);
  void SetIOSurfaceBacked(bool on) override { surfaceBacked_ = on; }
  void SetFitMode(int32_t mode) override { fitMode_ = mode; }
  // The fit mode while in full screen, else -1.
  int32_t FitMode() const override { return fullScreen_ ? fitMode_ : -1; }
  void SetSecondSpareFlag(bool on) { spare2_ = on; }
  bool SecondSpareFlag() const { return spare2_; }
  void SetOrientation(int32_t orientation) override { orientation_ = orientation; }
  int32_t Orientation() const override { return orientation_; }
  void SetZeloScreen(ZeloOutputScreen* screen) override { screen_obj_.store(screen); }
  ZeloOutputScreen* ZeloScreen() const override { return screen_obj_.load(); }

  int32_t mixIndex() const { return mixIndex_; }
  void setMixIndex(int32_t index) { mixIndex_ = index; }
  bool isFullScreen() const { return fullScreen_; }
  bool isClosing() const { return closing_; }
  const std::string& autosaveName() const { return autosaveName_; }
  void setAutosaveName(const std::string& name) { autosaveName_ = name; }
  ZeloMTKViewDelegate* delegate() const { return delegate_.get(); }
  ZeloMetalWindow* metalWindow() const { return window_; }

  // The window's frame is stored under the autosave name on moves and
  // resizes, and read back (forced) when the name is given.
  void setFrameFromSavedName();
  void saveFrame() const;
  // Whether the window took a frame saved under its name (else it has yet
  // to be placed).
  bool frameRestored() const { return frameRestored_; }

 private:
  void destroyImages();

  ZeloMetalWindow* window_ = nullptr;  // owned; retired at destruction
  std::unique_ptr<ZeloMTKViewDelegate> delegate_;
  ZeloMTLImage* images_[2] = {nullptr, nullptr};
  double contentWidth_ = kDefaultContentWidth, contentHeight_ = kDefaultContentHeight;
  float contentScale_ = kDefaultContentScale;
  bool spare_ = true;
  bool surfaceBacked_ = false;
  int32_t mixIndex_ = kTexturePeekMixIndex;
  int32_t fitMode_ = 0;
  bool spare2_ = false;
  int32_t orientation_ = 0;
  std::string autosaveName_;
  bool frameRestored_ = false;
  std::string title_;
  std::atomic<ZeloOutputScreen*> screen_obj_{nullptr};
  QScreen* screen_ = nullptr;
  QRect savedFrame_;
  Qt::WindowFlags savedFlags_;
  bool fullScreen_ = false;
  bool closing_ = false;
};

// The factory: replaces the window of an index, enters it in the window
// table, names its frame "zelo_metal_window_%03d" and lists the table. The
// first call opens the "Texture Peek" window when "peekEnable" is above 1.
ZeloOutputWindowMetal* ZeloCreateOutputWindowMetal(int32_t mixIndex);
// Closes and frees every retired window.
void ZeloCloseRetiredOutputWindows();
// Hands a peek to the peek window when peeking is enabled.
void ZeloShowTexturePeek(const ZeloTexturePeek& peek);
// The table entry of an index, or null.
ZeloOutputWindowMetal* ZeloOutputWindowForIndex(int32_t mixIndex);
ZeloOutputWindowMetal* ZeloTexturePeekWindow();
bool ZeloTexturePeekEnabled();
// Destroys every window and forgets the peek settings (quit, tests).
void ZeloDestroyAllOutputWindows();

// Before the render context is made: on an X display (Qt's xcb platform)
// the render device's contexts are made on that display's EGL display, so
// that output windows present through contexts of its share group. When EGL
// cannot open the display, one line is logged and the device stays
// headless (the windows then show their frames through a read-back).
// Nothing on other platforms. True when the provider was registered.
bool ZeloUseWindowSystemDisplay();

// Where an output window's keys go first (the screens' key delegate).
using OutputWindowKeyHandler = bool (*)(int key, Qt::KeyboardModifiers modifiers);
void SetOutputWindowKeyHandler(OutputWindowKeyHandler handler);
// Called when an output window moved (the screens' arrangement).
void SetOutputWindowMovedHandler(void (*handler)(QWindow* window));

}  // namespace zelo

namespace zelo {
// Whether a window stays out of the Window menu (a window closing, a
// window placed inside another).
bool ZeloWindowExcludedFromWindowsMenu(QWindow* window);
void ZeloSetWindowExcludedFromWindowsMenu(QWindow* window, bool excluded);
}  // namespace zelo
