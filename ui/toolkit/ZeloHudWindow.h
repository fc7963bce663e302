#pragma once
// The window of every editor and panel: dark, themed, with a display pass of
// its own (the queued views in their order, the UI draw throttle), a
// floating panel that can be pinned always on top with a thumb tack in its
// title strip (remembered per window under "isAlwaysOnTop <name>"), an
// info-bar tool tip shown through its delegate, and Esc that closes overlay
// child windows before it hides a panel.
//
// Qt has no title-bar buttons: the tack sits in a title strip of our own
// atop the content view (hidden until something is placed in it). Level 3
// is the stay-on-top flag, level 0 none. Delegates are held weakly. Main
// thread only.
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ui/toolkit/Color.h"
#include "ui/toolkit/DisplayQueue.h"

class QAbstractButton;
class QDrag;
class QKeyEvent;
class QPushButton;
class QPalette;

namespace zelo {

class ZeloHudWindow;

// Windows that show an info-bar tool tip.
class ToolTipWindowProtocol {
 public:
  virtual ~ToolTipWindowProtocol() = default;
  // A null text clears it.
  virtual void setToolTipInfo(const std::optional<QString>& text, const ColorRef& color) = 0;
  virtual std::optional<QString> toolTipInfo(ColorRef* color = nullptr) const = 0;
};

// A window delegate that refreshes the info bar (the status line).
class InfoBarDelegate {
 public:
  virtual ~InfoBarDelegate() = default;
  virtual void updateInfoBar(ZeloHudWindow* window) = 0;
};

// An info-bar delegate that runs a function.
class InfoBarDelegateFunction : public QObject, public InfoBarDelegate {
 public:
  explicit InfoBarDelegateFunction(std::function<void(ZeloHudWindow*)> f, QObject* parent = nullptr)
      : QObject(parent), f_(std::move(f)) {}
  void updateInfoBar(ZeloHudWindow* window) override {
    if (f_) f_(window);
  }

 private:
  std::function<void(ZeloHudWindow*)> f_;
};

// The receiver of the preview zoom keys: each answers false when it does
// not take that command.
class PreviewZoomDelegate {
 public:
  virtual ~PreviewZoomDelegate() = default;
  virtual bool zoomPreviewIn() { return false; }
  virtual bool zoomPreviewOut() { return false; }
  virtual bool zoomPreviewToFit() { return false; }
};

// The thumb-tack button; its class marks it among the title-strip views.
class ZvThumbTackButtonView : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;
};

class ZeloHudWindow : public QWidget, public ToolTipWindowProtocol {
  Q_OBJECT
 public:
  static constexpr int kTitleStripHeight = 22;  // points
  static constexpr int kInitialWidth = 400, kInitialHeight = 300;  // points
  static constexpr const char* kThumbTackToolTip = "Pin window so that the window is always on top";

  // usesThrottlePercentage is set before the throttle is read.
  explicit ZeloHudWindow(QWidget* parent = nullptr, bool usesThrottlePercentage = false);
  ~ZeloHudWindow() override;

  // ---- Process-wide ----
  static void initAppearance(QWidget* window);
  // The dark look, registered by the application once it applied it.
  static void setDarkAppearance(const QPalette& palette);
  static bool isUsingDarkAppearance();
  // "ThrottlePercentage" of the standard user defaults (ThrottlePercentagePreference).
  static int throttlePercentagePreference();
  static bool isDragDropInProgress();
  // Runs the drag with the drag-in-progress flag set.
  static Qt::DropAction runDrag(QDrag* drag, Qt::DropActions actions);
  // The application's main window (the controller window).
  static void setZvWindow(QWidget* window);
  static QWidget* zvWindow();
  // Keys no view took go here first (the clip player's key handler).
  static void setKeyDownHook(std::function<void(QKeyEvent*)> hook);
  static QList<ZeloHudWindow*> allWindows();

  QWidget* contentView() const { return content_; }
  QWidget* titleStrip() const { return strip_; }
  int heightOfTitleBar() const { return titleHeight_; }
  void setTitleBarThickness(int thickness);
  void addViewToTitleBar(QWidget* view, int x);

  // ---- Throttle ----
  void initThrottlePercentage();
  std::optional<int> throttlePercentage() const { return throttlePercentage_; }
  void setThrottlePercentage(std::optional<int> p) { throttlePercentage_ = p; }
  bool usesThrottlePercentage() const { return usesThrottlePercentage_; }
  void setUsesThrottlePercentage(bool on) { usesThrottlePercentage_ = on; }

  // ---- Panels and pinning ----
  bool isPanel() const { return isPanel_; }
  void setIsPanel(bool panel);
  bool escKeyDoesNotCancelPanel() const { return escKeyDoesNotCancelPanel_; }
  void setEscKeyDoesNotCancelPanel(bool on) { escKeyDoesNotCancelPanel_ = on; }
  void appActivating();
  void appDeactivating();
  // The window this one was last ordered directly above.
  QWidget* orderedAbove() const { return orderedAbove_; }
  bool isPinnable() const;
  void setPinnable(bool pinnable);
  bool isAlwaysOnTop() const { return isPanel_; }
  void setIsAlwaysOnTop(bool on);
  void thumbTackClicked(QAbstractButton* button);
  // The thumb tack of the title strip, made on the first call (hidden until
  // shown), its clicks going to `clicked` (none: thumbTackClicked).
  ZvThumbTackButtonView* addThumbTackButton(std::function<void(QAbstractButton*)> clicked);
  // The title strip shows while any view in it does.
  void updateTitleStripVisibility();
  ZvThumbTackButtonView* thumbTackButtonView() const;
  // "isAlwaysOnTop <name>"; none without a frame autosave name.
  std::optional<std::string> alwaysOnTopAutosaveName() const;

  // ---- Frame by name ----
  void setFrameAutosaveName(const QString& name);
  QString frameAutosaveName() const { return autosaveName_; }
  // Restores the frame stored under the name; when it did, a window on no
  // screen is moved to a visible one. True when a frame was restored.
  bool setFrameUsingName(const QString& name);
  void saveFrameUsingName(const QString& name) const;

  // ---- Display pass ----
  void addViewNeedingDisplay(QWidget* view);
  bool isViewNeedingDisplay(QWidget* view) const;
  // Steps of the pass (the platform's painting is `platformPass`).
  void coreDisplayIfNeeded(const std::function<void()>& platformPass);
  // Asks for a display pass unless one is asked for.
  void setNeedsDisplayPass();
  bool displayPassPending() const { return displayPending_; }

  // ---- Info bar ----
  void setToolTipInfo(const std::optional<QString>& text, const ColorRef& color) override;
  std::optional<QString> toolTipInfo(ColorRef* color = nullptr) const override;
  void setDelegate(QObject* delegate) { delegate_ = delegate; }
  QObject* delegate() const { return delegate_; }
  void setPreviewZoomDelegate(QObject* delegate) { zoomDelegate_ = delegate; }
  QObject* previewZoomDelegate() const { return zoomDelegate_; }

  // ---- Title ----
  void setTitleBarColour(const ColorRef& colour) { titleBarColour_ = colour; }
  const ColorRef& titleBarColour() const { return titleBarColour_; }
  // The background colour (headerFillColor, floatingWindowColor when pinned).
  const ColorRef& backgroundColor() const { return background_; }
  void setBackgroundColor(const ColorRef& colour);

  // Esc and Cmd-period: overlays first, then a panel hides, else Qt's.
  void cancelOperation(QKeyEvent* event);
  // The zoom keys with Ctrl; true when the delegate took it.
  bool performKeyEquivalent(QKeyEvent* event);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab does not move between views.
  bool focusNextPrevChild(bool next) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  DisplayPassOps passOps();
  void focusChanged(QWidget* old, QWidget* now);
  void setStayOnTop(bool on);

  QWidget* strip_ = nullptr;
  QWidget* content_ = nullptr;
  int titleHeight_ = kTitleStripHeight;
  ColorRef titleBarColour_;
  ColorRef background_;
  ViewsNeedingDisplay views_;
  // A queued view's removal when it goes; cut when the window goes first.
  std::map<ViewKey, QMetaObject::Connection> watched_;
  bool displayPending_ = false;
  bool isPanel_ = false;
  bool escKeyDoesNotCancelPanel_ = false;
  std::optional<QString> toolTipInfo_;
  ColorRef toolTipColor_;
  std::optional<int> throttlePercentage_;
  bool usesThrottlePercentage_ = false;
  QPointer<QObject> delegate_;
  QPointer<QObject> zoomDelegate_;
  QPointer<QWidget> orderedAbove_;
  QString autosaveName_;
  bool shownOnce_ = false;
  bool restoringFrame_ = false;
  int swallowKey_ = 0;  // the key press after a taken zoom key equivalent
};

}  // namespace zelo
