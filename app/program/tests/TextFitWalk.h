#pragma once
// A walk of a window's visible labels, fields and buttons as the operator
// reads them: each text against its widget's content rectangle (its font's
// metrics), and the visible children of each widget against each other. A
// problem is one line naming the widget (its object name or class, its
// text) and what is wrong. Main thread only.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace textfit {

inline std::string NameOf(const QWidget* w) {
  std::string name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
  return name;
}

inline std::string Describe(const QWidget* w, const QString& text) {
  std::ostringstream out;
  out << NameOf(w) << " \"" << text.toStdString() << "\" " << w->width() << "x" << w->height();
  return out.str();
}

// Whether the widget shows on its window: visible there, with some size and
// some part inside its parent's rectangle.
inline bool Shown(const QWidget* w, const QWidget* window) {
  if (!w->isVisibleTo(window) || w->width() <= 0 || w->height() <= 0) return false;
  return w->visibleRegion().boundingRect().isValid() || !w->isVisible();
}

// The widest line of the text in the widget's font.
inline int TextWidth(const QWidget* w, const QString& text) {
  int widest = 0;
  for (const QString& line : QString(text).remove('&').split('\n'))
    widest = std::max(widest, w->fontMetrics().horizontalAdvance(line));
  return widest;
}

// The room a widget's style gives its text, and the text it shows; an empty
// text when the widget shows none that is checked here.
struct TextRoom {
  QString text;
  int room = 0;
  int height = 0;
  int lines = 1;
};

inline TextRoom RoomOf(const QWidget* w) {
  TextRoom r;
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->wordWrap() || label->textFormat() == Qt::RichText || !label->pixmap().isNull()) return r;
    r.text = label->text();
    if (Qt::mightBeRichText(r.text)) return {};
    r.lines = int(r.text.count('\n')) + 1;
    const QRect c = label->contentsRect();
    const int indent = label->indent() > 0 ? label->indent() : 0;
    r.room = c.width() - 2 * label->margin() - indent;
    r.height = c.height() - 2 * label->margin();
    return r;
  }
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
    r.text = edit->text().isEmpty() ? edit->placeholderText() : edit->displayText();
    if (edit->text().isEmpty()) return {};  // a placeholder may be cut
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect c = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins m = edit->textMargins();
    // Qt's line edit keeps 2 points on each side of the text.
    r.room = c.width() - m.left() - m.right() - 4;
    r.height = c.height();
    return r;
  }
  if (auto* combo = qobject_cast<const QComboBox*>(w)) {
    if (combo->isEditable()) return r;
    r.text = combo->currentText();
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.currentText = r.text;
    const QRect c = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    r.room = c.width();
    r.height = c.height();
    return r;
  }
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
    r.text = button->text();
    if (r.text.isEmpty()) return r;
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
      QStyleOptionButton option;
      option.initFrom(button);
      const bool check = qobject_cast<const QCheckBox*>(w) != nullptr;
      const QRect c =
          button->style()->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, button);
      r.room = c.width();
      r.height = c.height();
    } else {
      QStyleOptionButton option;
      option.initFrom(button);
      r.lines = int(r.text.count('\n')) + 1;
      const QRect c = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
      // The themed buttons keep 4 points on each side of their titles.
      r.room = std::min(c.width(), button->width() - 8) - (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
      r.height = c.height();
    }
    return r;
  }
  return r;
}

// The problems of the walk under `window`; `skip` says which widgets (and
// their children) the walk leaves out (drawn views, another engineer's
// pages).
inline std::vector<std::string> Walk(QWidget* window, const std::function<bool(const QWidget*)>& skip = {}) {
  std::vector<std::string> problems;
  std::vector<QWidget*> stack{window};
  while (!stack.empty()) {
    QWidget* w = stack.back();
    stack.pop_back();
    if (skip && w != window && skip(w)) continue;
    // The text against its room.
    if (w != window) {
      const TextRoom r = RoomOf(w);
      if (!r.text.isEmpty()) {
        const int width = TextWidth(w, r.text);
        if (width > r.room)
          problems.push_back(Describe(w, r.text) + ": the text needs " + std::to_string(width) + " points, has " +
                             std::to_string(r.room));
        else if (r.height > 0 && w->fontMetrics().height() * r.lines > r.height + 2)
          problems.push_back(Describe(w, r.text) + ": the text is " +
                             std::to_string(w->fontMetrics().height() * r.lines) + " points high, has " +
                             std::to_string(r.height));
      }
    }
    // The visible children, not windows of their own, against each other.
    std::vector<QWidget*> shown;
    for (QObject* o : w->children()) {
      auto* c = qobject_cast<QWidget*>(o);
      if (!c || c->isWindow() || !Shown(c, window) || (skip && skip(c))) continue;
      shown.push_back(c);
    }
    // A scroll area's viewport and bars, a tab bar's scroll buttons, the
    // pages of a stacked widget lie over each other by design.
    const bool layered = qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QTabBar*>(w);
    for (size_t i = 0; i < shown.size() && !layered; ++i)
      for (size_t j = i + 1; j < shown.size(); ++j) {
        const QRect overlap = shown[i]->geometry().intersected(shown[j]->geometry());
        if (overlap.width() > 1 && overlap.height() > 1)
          problems.push_back(NameOf(shown[i]) + " and " + NameOf(shown[j]) + " overlap by " +
                             std::to_string(overlap.width()) + "x" + std::to_string(overlap.height()) + " in " +
                             NameOf(w));
      }
    for (QWidget* c : shown) stack.push_back(c);
  }
  return problems;
}

inline std::string Lines(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += "\n  " + p;
  return out;
}

}  // namespace textfit
