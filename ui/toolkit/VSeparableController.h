#pragma once
// Separable panels: an editor shown either inside a view of the main window
// or in a themed window of its own that the operator can pin always on top.
// A VSeparableController owns one panel: a base view (VSeparableView) with
// a header bar carrying the panel title, and a container holding the
// panel's content. Detaching moves the base view into a separate window,
// made on first use and kept for reuse; attaching moves it back into a root
// view. The pinned state persists per panel title under
// "isAlwaysOnTop <title>", the window frame under the title.
//
// The panel's description is built in code (create()); the base view lays
// out its header and container itself (autoresizing), so that hiding the
// header can hand its room to the container. Sizes: SeparablePanelGeometry.h.
// There is no Windows menu here to list a detached panel in. Main thread.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <memory>
#include <optional>
#include <string>

#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/HudViews.h"

class QAbstractButton;
class QContextMenuEvent;
class QImage;
class QMenu;

namespace zelo {

class HudHeaderView;
class HudTextField;
class StretchImage;
class VSeparableController;
class ZeloHudWindow;
class ZvThumbTackButtonView;

class VSeparableView : public HudView {
  Q_OBJECT
 public:
  explicit VSeparableView(QWidget* parent = nullptr);
  ~VSeparableView() override;

  VSeparableController* getController() const { return controller_; }
  void setController(VSeparableController* c) { controller_ = c; }
  QObject* layoutController() const { return layoutController_; }
  void setLayoutController(QObject* c) { layoutController_ = c; }

  int minWidth() const { return minWidth_; }
  void setMinWidth(int w);
  int minHeight() const { return minHeight_; }
  void setMinHeight(int h);
  bool isInsetView() const { return isInsetView_; }
  void setIsInsetView(bool on);
  int insetFooterLineY() const { return insetFooterLineY_; }
  void setInsetFooterLineY(int y);
  bool isBorderless() const { return isBorderless_; }
  void setIsBorderless(bool on);
  bool isOpaque() const { return true; }

  // The frame with the least height kept (width as given).
  void setFrame(const QRect& frame);
  // The size with the least height and width kept.
  void setFrameSize(const QSize& size);
  // While off, the header and container keep their frames when the view
  // resizes.
  void setAutoresizesSubviews(bool on) { autoresizes_ = on; }
  bool autoresizesSubviews() const { return autoresizes_; }

  // The cached drawing of the inset box (null until drawn).
  const StretchImage* backgroundImg() const { return backgroundImg_.get(); }
  // What the last paint did: "inset-part", "inset-cached" or "plain".
  const std::string& lastDraw() const { return lastDraw_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  friend class VSeparableController;
  void updateMinimumSize();
  std::optional<double> headerHeight() const;
  void drawInsetRect(QPainter& painter, const QRect& dirty);
  void drawHeaderUnderline(QPainter& painter);
  void drawInsetFooterLineY(QPainter& painter);

  VSeparableController* controller_ = nullptr;
  QPointer<QObject> layoutController_;
  int minWidth_ = 0, minHeight_ = 0;
  bool isInsetView_ = false;
  int insetFooterLineY_ = 0;
  bool isBorderless_ = false;
  bool autoresizes_ = true;
  std::unique_ptr<StretchImage> backgroundImg_;
  std::string lastDraw_;
};

// A content view that offers the panel's context menu.
class SeparableContentMenuProtocol {
 public:
  virtual ~SeparableContentMenuProtocol() = default;
  virtual QMenu* menuForEvent(QContextMenuEvent* event) = 0;
};

class VSeparableController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kHeaderHeight = 20;
  static constexpr int kInitialWidth = 300, kInitialHeight = 200;

  // A controller with its panel made from the built-in description.
  static std::unique_ptr<VSeparableController> create();
  ~VSeparableController() override;

  // The parts; none once they are gone (also while they are destroyed).
  VSeparableView* getBaseView() const;
  HudHeaderView* getHeaderView() const;
  HudTextField* headerTitle() const;
  HudView* getContainerView() const;
  // The container's first subview; none when empty.
  QWidget* getContentView() const;
  ZeloHudWindow* separateWindow() const { return window_; }

  // Sets the header title; a separate window takes its plain text as title.
  void setHeaderTitleString(const std::string& title);
  void setHeaderTitleString(const AttributedStringRef& title);
  std::string headerTitleText() const;
  void hideHeaderView(bool hide);
  bool shouldHideHeaderView() const { return shouldHideHeaderView_; }
  void addContentView(QWidget* view);

  // A themed window of the content rectangle (origin on screen), its pinned
  // state from "isAlwaysOnTop <name>" when stored, else defaultsToPanel.
  ZeloHudWindow* createSeparateWindow(const QRect& contentRect, const std::string& name, bool defaultsToPanel);
  // Detaches the panel into its window (made on first use, at least
  // smallestSize); the window shows only after its first display.
  void showInSeparateWindow(const QSize& smallestSize, bool defaultsToPanel);
  // Attaches the panel into root at the point; another panel of the same
  // kind shown there gives way, and its content view is returned.
  QWidget* showInRootView(QWidget* root, const QPoint& point);

  // Header, container and separate window.
  void setBackgroundColor(const ColorRef& color);
  const ColorRef& nonPanelBackgroundColor() const { return nonPanelBackground_; }
  void setIsInsetView();
  void setInsetFooterLineY(int y);

  // ---- Pinning (the themed window's rules, on the separate window) ----
  ZvThumbTackButtonView* thumbTackButtonView() const;
  std::optional<std::string> alwaysOnTopAutosaveName() const;
  bool isPinnable() const;
  void setPinnable(bool pinnable);
  bool isAlwaysOnTop() const;
  void setIsAlwaysOnTop(bool on);
  void thumbTackClicked(QAbstractButton* sender);

  // The window is closed and released, the base view leaves its superview.
  void cleanup();

  // The window opacity at the base view's first paint in its window (the
  // window stays transparent until then): for checks.
  std::optional<double> opacityAtFirstDisplay() const { return opacityAtFirstDisplay_; }

 protected:
  VSeparableController();
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void doInit();
  void setWindowContentSize(const QSize& size);
  QSize windowContentSize() const;
  void placeBaseInWindow();

  // Held as plain widgets and cast on use: a part is asked for during its
  // own destruction (its children's events), when it is no longer of its type.
  QPointer<QWidget> base_;
  QPointer<QWidget> header_;
  QPointer<QWidget> title_;
  QPointer<QWidget> container_;
  QPointer<ZeloHudWindow> window_;
  bool shouldHideHeaderView_ = false;
  ColorRef nonPanelBackground_;
  bool nonPanelBackgroundSet_ = false;
  bool watchingFirstDisplay_ = false;
  std::optional<double> opacityAtFirstDisplay_;
};

}  // namespace zelo
