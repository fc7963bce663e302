#pragma once
// The tab view of the themed control set and its items. Each tab has a
// HudTabViewItem that draws its label: the plain label in the default text
// colour, or, when the item's identifier answers TabViewItemColorProtocol
// (the value tabs do), the styled label and image that object supplies. The
// item remembers where it last drew its label (overlays open at a tab).
//
// HudTabView is still a QTabWidget: pages and indices are Qt's, and every
// tab has one item, kept in step with Qt's tabs. Main thread only.
#include <QImage>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QVariant>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RectHelpers.h"
#include "ui/toolkit/AttributedString.h"

class QPainter;

namespace zelo {

class HudTabViewItem;

// What a tab's identifier answers for a styled label and an image.
class TabViewItemColorProtocol {
 public:
  virtual ~TabViewItemColorProtocol() = default;
  // A mutable label the item may change in place (font, trailing "____").
  virtual MutableAttributedStringRef attributedLabel(HudTabViewItem* item) = 0;
  // The image drawn at the label's right end; null for none.
  virtual QImage tabImage(HudTabViewItem* item) = 0;
};

struct TabLabelTrace {
  std::string text;
  bool styled = false;
  bool imageDrawn = false;
  Rect2D imageRect;
};

class HudTabViewItem {
 public:
  explicit HudTabViewItem(QVariant identifier = {}, QString label = {});

  // A plain identifier (a tab number, a name).
  const QVariant& identifier() const { return identifier_; }
  void setIdentifier(QVariant identifier) { identifier_ = std::move(identifier); }
  // An identifier object that answers the protocol; not owned.
  TabViewItemColorProtocol* colorIdentifier() const { return colorIdentifier_; }
  void setColorIdentifier(TabViewItemColorProtocol* object) { colorIdentifier_ = object; }

  const QString& label() const { return label_; }
  void setLabel(QString label) { label_ = std::move(label); }
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  Rect2D clearButtonRect;

  Rect2D lastKnownLabelRect() const { return lastKnownLabelRect_; }

  // Draws the label into the rectangle; `tabFont` is the tab view's font
  // when its control size is not regular.
  void drawLabel(QPainter& painter, bool shorten, const Rect2D& rect, const std::optional<FontSpec>& tabFont = {});
  const TabLabelTrace& lastDraw() const { return trace_; }
  // The width the label needs as drawLabel draws it (its text in the font
  // drawn, and the image at its right end).
  double labelWidth(const std::optional<FontSpec>& tabFont = {});

 private:
  MutableAttributedStringRef labelText(const std::optional<FontSpec>& tabFont, bool* styled = nullptr);

  QVariant identifier_;
  TabViewItemColorProtocol* colorIdentifier_ = nullptr;
  QString label_;
  std::string themeKey_ = "gradientTheme";
  Rect2D lastKnownLabelRect_;
  TabLabelTrace trace_;
};

class HudTabView;

class HudTabBar : public QTabBar {
  Q_OBJECT
 public:
  explicit HudTabBar(HudTabView* view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  QSize tabSizeHint(int index) const override;

 private:
  HudTabView* view_;
};

class HudTabView : public QTabWidget {
  Q_OBJECT
 public:
  explicit HudTabView(QWidget* parent = nullptr);
  ~HudTabView() override;

  // Adds a page with its item (the item's label becomes the tab's text).
  int addItem(QWidget* page, std::unique_ptr<HudTabViewItem> item);
  HudTabViewItem* item(int index) const;
  int indexOfIdentifier(const QVariant& identifier) const;
  int controlSize() const;

 protected:
  void tabInserted(int index) override;
  void tabRemoved(int index) override;

 private:
  std::vector<std::unique_ptr<HudTabViewItem>> items_;
  std::unique_ptr<HudTabViewItem> pending_;
};

}  // namespace zelo
