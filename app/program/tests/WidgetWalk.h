#pragma once
// A walk of what a person sees of a window: every visible label, field,
// button, pop-up, tab and header section whose text does not fit its
// widget (the text's font metrics against the widget's content rectangle),
// every visible widget that sticks out of its parent, and every pair of
// visible siblings lying over each other. Widgets the themed control set
// draws itself are measured as their cells draw them: the cell's font and
// title rectangle. Main thread; the window should have been drawn once (a
// grab), so that the cells hold what they show.
//
// Any window's test can use it: TextFaults(window) and
// OverlappingSiblings(window) answer one line per fault, empty when the
// window is clean.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/TextDrawing.h"

namespace widgetwalk {

// A text a widget shows and the room it has for it, in the widget's
// coordinates.
struct ShownText {
  QString text;
  double width = 0, height = 0;  // what the text needs
  QRectF room;
};

struct WalkOptions {
  // The texts of widgets the walk does not know (a view that paints its own
  // text); nothing to leave the widget to the walk's own measures.
  std::function<std::optional<std::vector<ShownText>>(const QWidget*)> measure;
  // Siblings meant to lie over each other (an overlay over its view).
  std::function<bool(const QWidget*, const QWidget*)> mayOverlap;
  // Widgets placed partly outside their parent on purpose (a frame the
  // layout hides beyond the parent's edge).
  std::function<bool(const QWidget*)> mayStickOut;
  // The pixels a text may overhang its room by (antialiasing, rounding).
  double slack = 1;
};

// "Class 'name' 'text'" of a widget and its parents, for a fault's line.
inline std::string Describe(const QWidget* w) {
  std::string path;
  for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget()) {
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(p)) text = l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(p)) text = b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(p)) text = e->text();
    std::string one = p->metaObject()->className();
    if (!p->objectName().isEmpty()) one += " '" + p->objectName().toStdString() + "'";
    if (!text.isEmpty()) one += " \"" + text.left(30).replace('\n', ' ').toStdString() + "\"";
    path = path.empty() ? one : one + " > " + path;
    if (p != w && !p->objectName().isEmpty() && p->objectName().startsWith("to")) break;  // enough to find it
  }
  return path;
}

inline std::string RectText(const QRectF& r) {
  char b[96];
  std::snprintf(b, sizeof b, "%.0f,%.0f %.0fx%.0f", r.x(), r.y(), r.width(), r.height());
  return b;
}

// Whether a person can see any of the widget: it and its parents shown and
// some of it inside the parents' clips.
inline bool Seen(const QWidget* w) {
  return w->isVisible() && !w->visibleRegion().isEmpty();
}

inline ShownText PlainText(const QString& text, const QFont& font, const QRectF& room) {
  const QFontMetricsF m(font);
  double width = 0;
  const QStringList lines = text.split('\n');
  for (const QString& line : lines) width = std::max(width, m.horizontalAdvance(line));
  return {text, width, m.height() + m.lineSpacing() * (lines.size() - 1), room};
}

// The texts of the widgets the walk knows.
inline std::vector<ShownText> KnownTexts(const QWidget* w) {
  std::vector<ShownText> out;
  const QRectF bounds(w->rect());
  QStyle* style = w->style();
  // The themed control set's buttons: the title as the cell draws it.
  auto cellTitle = [&](const zelo::HudButtonCell& cell) {
    const zelo::AttributedStringRef title = cell.attributedTitle();
    if (!title || title->length() == 0 || cell.imagePosition == zelo::kImageOnly) return;
    if (cell.hudButtonType() & zelo::HudButtonTitleImage) return;  // drawn into its image
    const zelo::Size2D size = zelo::SizeOfText(*title);
    const zelo::Rect2D r = cell.titleRectForBounds({0, 0, bounds.width(), bounds.height()});
    out.push_back({QString::fromStdString(title->string()), size.width, size.height,
                   QRectF(r.x, r.y, r.width, r.height)});
  };
  if (auto* b = qobject_cast<const zelo::HudButton*>(w)) {
    cellTitle(b->cell());
  } else if (auto* c = qobject_cast<const zelo::HudCheckBox*>(w)) {
    cellTitle(const_cast<zelo::HudCheckBox*>(c)->cell());
  } else if (auto* r = qobject_cast<const zelo::HudRadioButton*>(w)) {
    cellTitle(const_cast<zelo::HudRadioButton*>(r)->cell());
  } else if (auto* p = qobject_cast<const zelo::HudPopUpButton*>(w)) {
    const zelo::PopUpDrawTrace& t = const_cast<zelo::HudPopUpButton*>(p)->cell().lastDraw();
    if (!p->currentText().isEmpty()) {
      zelo::MutableAttributedString title(p->currentText().toStdString());
      const zelo::HudPopUpButtonCell& cell = const_cast<zelo::HudPopUpButton*>(p)->cell();
      title.setFont(cell.font ? *cell.font : zelo::AttributedString::titleFont());
      const zelo::Size2D size = zelo::SizeOfText(title);
      const QRectF room = t.titleDrawn ? QRectF(t.titleRect.x, t.titleRect.y, t.titleLimit, t.titleRect.height)
                                       : QRectF(bounds.x(), bounds.y(), 0, 0);
      out.push_back({p->currentText(), size.width, size.height, room});
    }
  } else if (auto* l = qobject_cast<const QLabel*>(w)) {
    if (l->text().isEmpty() || !l->pixmap().isNull()) return out;
    QRectF room = QRectF(l->contentsRect()).adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    if (l->indent() > 0) room.adjust(l->indent(), 0, 0, 0);
    if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()))) {
      QTextDocument doc;
      doc.setDefaultFont(l->font());
      doc.setDocumentMargin(0);
      doc.setHtml(l->text());
      if (l->wordWrap()) doc.setTextWidth(room.width());
      out.push_back({doc.toPlainText(), doc.idealWidth(), doc.size().height(), room});
    } else if (l->wordWrap()) {
      const QRect need = QFontMetrics(l->font()).boundingRect(room.toRect(), Qt::TextWordWrap, l->text());
      out.push_back({l->text(), double(need.width()), double(need.height()), room});
    } else {
      out.push_back(PlainText(l->text(), l->font(), room));
    }
  } else if (auto* e = qobject_cast<const QLineEdit*>(w)) {
    const QString text = e->text().isEmpty() ? e->placeholderText() : e->displayText();
    if (text.isEmpty()) return out;
    QStyleOptionFrame option;
    option.initFrom(e);
    option.lineWidth = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
    QRectF room = style->subElementRect(QStyle::SE_LineEditContents, &option, e);
    const QMargins m = e->textMargins();
    room.adjust(m.left() + 2, m.top(), -m.right() - 2, -m.bottom());  // the edit's own side margins
    // The field's icons (a search's magnifier, the clear button) take their part.
    for (const QWidget* icon : e->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (!icon->isVisible()) continue;
      if (icon->geometry().center().x() < e->width() / 2)
        room.setLeft(std::max(room.left(), double(icon->geometry().right() + 1)));
      else
        room.setRight(std::min(room.right(), double(icon->geometry().left())));
    }
    out.push_back(PlainText(text, e->font(), room));
  } else if (auto* combo = qobject_cast<const QComboBox*>(w)) {
    if (combo->currentText().isEmpty() || combo->isEditable()) return out;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QRectF room = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    out.push_back(PlainText(combo->currentText(), combo->font(), room));
  } else if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
    const auto* button = static_cast<const QAbstractButton*>(w);
    if (button->text().isEmpty()) return out;
    QStyleOptionButton option;
    option.initFrom(button);
    const QStyle::SubElement contents =
        qobject_cast<const QCheckBox*>(w) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents;
    out.push_back(PlainText(button->text(), button->font(), style->subElementRect(contents, &option, button)));
  } else if (auto* push = qobject_cast<const QPushButton*>(w)) {
    if (push->text().isEmpty()) return out;
    QStyleOptionButton option;
    option.initFrom(push);
    QRectF room = style->subElementRect(QStyle::SE_PushButtonContents, &option, push);
    if (!push->icon().isNull()) room.adjust(push->iconSize().width() + 4, 0, 0, 0);
    out.push_back(PlainText(QString(push->text()).remove('&'), push->font(), room));
  } else if (auto* tool = qobject_cast<const QToolButton*>(w)) {
    if (tool->text().isEmpty() || tool->toolButtonStyle() == Qt::ToolButtonIconOnly ||
        (tool->toolButtonStyle() == Qt::ToolButtonFollowStyle && !tool->icon().isNull()) ||
        tool->arrowType() != Qt::NoArrow)
      return out;
    out.push_back(PlainText(QString(tool->text()).remove('&'), tool->font(), QRectF(tool->rect()).adjusted(3, 0, -3, 0)));
  } else if (auto* tabs = qobject_cast<const QTabBar*>(w)) {
    const int space = style->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
    for (int i = 0; i < tabs->count(); ++i) {
      if (!tabs->isTabVisible(i)) continue;
      const QRectF tab = tabs->tabRect(i);
      if (!tab.intersects(bounds)) continue;
      out.push_back(PlainText(QString(tabs->tabText(i)).remove('&'), tabs->font(), tab.adjusted(space / 4, 0, -space / 4, 0)));
    }
  } else if (auto* header = qobject_cast<const QHeaderView*>(w)) {
    if (header->orientation() != Qt::Horizontal || !header->model()) return out;
    const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int i = 0; i < header->count(); ++i) {
      if (header->isSectionHidden(i) || header->sectionSize(i) == 0) continue;
      const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
      if (text.isEmpty()) continue;
      const QRectF section(header->sectionViewportPosition(i), 0, header->sectionSize(i), header->height());
      if (!section.intersects(bounds)) continue;
      out.push_back(PlainText(text, header->font(), section.adjusted(margin, 0, -margin, 0)));
    }
  } else if (auto* group = qobject_cast<const QGroupBox*>(w)) {
    if (group->title().isEmpty()) return out;
    QStyleOptionGroupBox option;
    option.initFrom(group);
    option.text = group->title();
    option.subControls = QStyle::SC_GroupBoxLabel;
    out.push_back(PlainText(group->title(), group->font(),
                            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group)));
  }
  return out;
}

// Widgets whose children are the widget's own parts, not siblings laid out
// by the window (a scroll area's bars and viewport, a field's icons).
inline bool OwnParts(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) || qobject_cast<const QTabBar*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QScrollBar*>(w) ||
         qobject_cast<const QAbstractScrollArea*>(w) || w->objectName().startsWith("qt_scrollarea");
}

template <typename F>
void EachSeen(QWidget* root, const F& f) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->isWindow() || !Seen(w)) continue;
    bool inside = true;  // not inside a pop-up or another window
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget()) inside = inside && !p->isWindow();
    if (inside) f(w);
  }
}

// One line per text that does not fit its widget, and per widget sticking
// out of a parent that does not scroll it.
inline std::vector<std::string> TextFaults(QWidget* root, const WalkOptions& options = {}) {
  std::vector<std::string> faults;
  EachSeen(root, [&](QWidget* w) {
    std::optional<std::vector<ShownText>> texts;
    if (options.measure) texts = options.measure(w);
    if (!texts) texts = KnownTexts(w);
    for (const ShownText& t : *texts) {
      if (t.width <= t.room.width() + options.slack && t.height <= t.room.height() + options.slack) continue;
      char need[64];
      std::snprintf(need, sizeof need, "%.0fx%.0f", std::ceil(t.width), std::ceil(t.height));
      faults.push_back(Describe(w) + ": \"" + t.text.left(40).replace('\n', ' ').toStdString() + "\" needs " + need +
                       ", has " + RectText(t.room));
    }
    QWidget* parent = w->parentWidget();
    // A scroll area's document may be larger than its viewport: it scrolls.
    const auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    const bool scrolled = area && area->viewport() == parent;
    if (parent && !OwnParts(parent) && !scrolled && !parent->objectName().startsWith("qt_scrollarea") &&
        !(options.mayStickOut && options.mayStickOut(w)) && !QRect(QPoint(0, 0), parent->size()).contains(w->geometry()))
      faults.push_back(Describe(w) + ": at " + RectText(w->geometry()) + " sticks out of its parent's " +
                       RectText(QRectF(parent->rect())));
  });
  return faults;
}

// One line per pair of visible siblings lying over each other.
inline std::vector<std::string> OverlappingSiblings(QWidget* root, const WalkOptions& options = {}) {
  std::vector<std::string> faults;
  std::vector<QWidget*> parents{root};
  EachSeen(root, [&](QWidget* w) { parents.push_back(w); });
  for (QWidget* parent : parents) {
    if (OwnParts(parent)) continue;
    std::vector<QWidget*> children;
    for (QWidget* c : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!c->isWindow() && Seen(c)) children.push_back(c);
    for (size_t i = 0; i < children.size(); ++i)
      for (size_t j = i + 1; j < children.size(); ++j) {
        QWidget *a = children[i], *b = children[j];
        if (!a->geometry().intersects(b->geometry())) continue;
        if (options.mayOverlap && (options.mayOverlap(a, b) || options.mayOverlap(b, a))) continue;
        faults.push_back(Describe(a) + " at " + RectText(a->geometry()) + " lies over " + Describe(b) + " at " +
                         RectText(b->geometry()));
      }
  }
  return faults;
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace widgetwalk
