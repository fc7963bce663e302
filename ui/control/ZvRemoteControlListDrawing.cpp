// Drawing of the preference rows and the mouse in the list.
#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "core/TnLog.h"
#include "ui/control/ZvRemoteControlList.h"
#include "ui/control/PrefListStyle.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

using preflist::ListTheme;
using preflist::Q;
using preflist::QS;

namespace {

// The blue of search matches (16 bits a channel, blue 0x7777).
QColor SearchHighlightColour() {
  // Repeating the byte 0x77 gives 0x7777, so 0x77 (119 of 255) is the same shade at 8 bits a
  // channel.
  return QColor::fromRgb(0, 0, 0x77);
}

}  // namespace

// Paints from back to front: background, rows, column line, cover, status text. A layer hides what
// lies under it, so with the last two swapped the status would be dimmed by the cover. The first
// step can return before the others when the dirty area belongs to the edited field.
void ZvRemoteControlList::drawRect(QPainter& p, const QRect& dirty, const QRect& visible) {
  const HudThemeRef t = ListTheme();
  // 1. Typing repaints only the edited field's row.
  if (selectedPrefName_ && selectedRectFound_ && textField_->isVisible()) {
    // The second test also needs the dirty area to lie within the selected row, because the
    // shortcut fills with that row's highlight colour and a spill into a neighbouring row would be
    // tinted wrongly. A larger area falls through to the full paint.
    const QRect around = textField_->geometry().adjusted(-3, -3, 3, 3);
    if (around.contains(dirty) && around.intersected(selectedRect_).contains(dirty)) {
      p.fillRect(dirty, Q(t->cellHighlightColor(), QColor(60, 60, 90)));
      return;
    }
  }
  p.fillRect(dirty, Q(t->emptyTableColor(), QColor(30, 30, 30)));
  // 3.
  if (dict_) {
    // The row number counts headings too, which makes it the position in sortedKeys(). The
    // alternating colours and searchMatchRows_ rely on that numbering.
    int y = 0, row = 0;
    for (const std::string& key : sortedKeys()) {
      const Value* e = entry(key);
      // A heading has no entry and takes the standard height. Offsets add up from the heights, so
      // rows of 25, 50 and 25 begin at 0, 25 and 75.
      const int h = e ? static_cast<int>(EntryInt(*e, kHeightKey, kPrefRowHeight)) : kPrefRowHeight;
      // Rows outside the visible area are passed on as well, since drawRow notes their visibility
      // before it returns.
      drawRow(p, e, key, row++, y, visible, h);
      y += h;
    }
  }
  // 4.
  p.fillRect(QRect(21, 0, 1, view_->height()), Q(t->darkStrokeColor(), Qt::black));
  // 5.
  if (dict_ && cannotCompareOrEdit_) {
    // Half transparent, so the rows stay readable under it; with no dictionary there is nothing to
    // show through and the fill below is opaque.
    QColor cover = Q(t->boxFillColor(), QColor(20, 20, 20));
    cover.setAlphaF(0.5f);
    p.fillRect(dirty, cover);
  } else if (!dict_) {
    p.fillRect(dirty, Q(t->boxFillColor(), QColor(20, 20, 20)));
  }
  // 6.
  if (serverStatus_) {
    const QFontMetrics fm(p.font());
    // Measuring inside a rectangle honours the line breaks of a status of several lines. The 2000
    // pixels are just ample room, and the position of the result is dropped.
    const QRect textSize = fm.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignCenter, QS(*serverStatus_));
    // Centred on the visible part and not on the whole view, so the text stays in sight in a
    // scrolled list: 400 visible pixels and a text of 200 leave 100 on either side.
    const QRect centred(visible.x() + (visible.width() - textSize.width()) / 2,
                        visible.y() + (visible.height() - textSize.height()) / 2, textSize.width(), textSize.height());
    QPainterPath path;
    path.addRoundedRect(QRectF(centred.adjusted(-20, -20, 20, 20)), 8, 8);
    p.fillPath(path, QColor(0, 0, 0, 204));
    p.setPen(Qt::yellow);
    p.drawText(centred, Qt::AlignCenter, QS(*serverStatus_));
  }
}

// Works as a chain of early returns, and the first case that fits decides what the value side
// shows: off screen, heading, entry without a value, embedded panel, pop-up, live control, check
// box, plain text. A new kind of cell has to be placed in that order.
void ZvRemoteControlList::drawRow(QPainter& p, const Value* constEntry, const std::string& key, int row, int y,
                                  const QRect& visible, int h) {
  const HudThemeRef t = ListTheme();
  const RemoteControlListMetrics& m = metrics_;
  const QRect rowRect(0, y, m.listWidth, h);
  // 1.
  Value* e = mutableEntry(key);
  // Written before the return below, so that a row which has scrolled out of view is set back to
  // "0".
  if (e) e->set(kVisibleKey, rowRect.intersects(visible) ? "1" : "0");
  if (!rowRect.intersects(visible)) return;
  const QColor rowColour = Q(t->alternatingRowColor(row & 1), row & 1 ? QColor(48, 48, 48) : QColor(40, 40, 40));
  const QColor text = Q(t->textColor(), QColor(220, 220, 220));
  const bool matched = std::find(searchMatchRows_.begin(), searchMatchRows_.end(), row) != searchMatchRows_.end();
  const std::string search = searchText();
  // The widths are taken from the highlighted text and not from the name, since a match elsewhere
  // in the entry makes the shown text longer. Inside this lambda h is the highlight and hides the
  // row height.
  auto drawName = [&](const std::string& name, const QRect& box, const QColor& colour, int align) {
    const SearchHighlight h = matched ? HighlightSearchMatch(name, search) : SearchHighlight{name};
    const QFontMetrics fm(p.font());
    const QString q = QS(h.shown);
    const int w = fm.horizontalAdvance(q);
    // A right-aligned name is placed by hand: a right edge at 300 and a width of 120 give a start
    // at 180. The text can then be drawn left-aligned from x0, and the highlight is measured from
    // the same x0.
    const int x0 = align == Qt::AlignRight ? box.right() - w : box.x();
    if (h.length > 0) {
      // The offsets count within the std::string, so the pieces are cut there before they become
      // Qt strings.
      const int hx = x0 + fm.horizontalAdvance(QS(h.shown.substr(0, h.from)));
      const int hw = fm.horizontalAdvance(QS(h.shown.substr(h.from, h.length)));
      p.fillRect(QRect(hx, box.y(), hw, box.height()), SearchHighlightColour());
    }
    p.setPen(colour);
    p.drawText(QRect(x0, box.y(), w + 2, box.height()), Qt::AlignLeft | Qt::AlignVCenter, q);
  };
  // 2.
  if (!constEntry) {
    p.fillRect(rowRect, rowColour);
    QFont f = p.font();
    // The larger size must be set before drawName runs, because that measures with the painter's
    // current font. The restore keeps it from leaking into the rows after the heading.
    f.setPointSizeF(QApplication::font().pointSizeF() + 2);
    p.save();
    p.setFont(f);
    drawName(key, QRect(rects_.name.x, y + rects_.name.y, rects_.name.width, rects_.name.height),
             Q(Color::dimTextColor(), Qt::gray), Qt::AlignLeft);
    p.restore();
    return;
  }
  const Value& entry = *e;
  // 3.
  const bool selected = key == selectedPrefName_;
  p.fillRect(rowRect, selected ? Q(t->cellHighlightColor(), QColor(60, 60, 90)) : rowColour);
  // 4.
  const std::string name = PrefDisplayName(entry);
  // The box has a minimum width, so short names line up on one right edge, and it grows for a name
  // that is wider.
  const int nameBoxWidth =
      std::max(QFontMetrics(p.font()).horizontalAdvance(QS(name)), m.valueColumnWidth - m.popUpWidth - 4);
  const QRect nameBox(rects_.name.x, y + rects_.name.y, nameBoxWidth, rects_.name.height);
  drawName(name, nameBox, text, Qt::AlignRight);
  if (h > kPrefRowHeight) {
    QPolygonF tri({QPointF(0, 2), QPointF(8, 2), QPointF(4, 8)});
    QTransform at;
    at.translate(nameBox.right() + 4, y + rects_.name.y + 6);
    // The transform called last acts first: the triangle is centred on the origin, turned and
    // moved back. Its tip goes from (4, 8) to (8, 4), so it points right on an unselected row and
    // down on the selected one.
    if (!selected) {
      at.translate(4, 4);
      at.rotate(270);
      at.translate(-4, -4);
    }
    p.setBrush(Q(Color::veryDimTextColor(), Qt::darkGray));
    p.setPen(Qt::NoPen);
    p.drawPolygon(at.map(tri));
  }
  // 5.
  if (!entry.contains("_value")) return;
  // 6.
  if (!cannotCompareOrEdit_ && ShowsResetButton(entry)) {
    const QRect r(rects_.reset.x, y + rects_.reset.y, rects_.reset.width, rects_.reset.height);
    // Hover is kept as a key and not as a row number, so it still names the same preference if
    // rows move.
    const bool inside = mouseHoverKey_ == key;
    QPainterPath path;
    path.addRoundedRect(QRectF(r), 4, 4);
    p.fillPath(path, inside ? QColor(110, 110, 110) : QColor(80, 80, 80));
    p.setPen(text);
    p.drawText(r, Qt::AlignCenter, QString(QChar(0x2022)));
  }
  // 7.
  if (selected && selectedPanel_) {
    // Painting also places the embedded panel, which needs this row's offset; the value itself is
    // then not painted.
    showSelectedControlAtRow(y);
    return;
  }
  const PrefPanel kind = PanelForPref(entry);
  const std::string type = EntryText(entry, "_type");
  // 8.
  if ((type == "int" && entry.contains("_list")) || type == "list") {
    (void)kind;
    const PopUpModel model = LoadPopUpValues(entry);
    HudPopUpButtonCell cell;
    // A negative selection means that no item fits the value. The title stays empty and the list
    // is not indexed.
    cell.title = model.selected >= 0 ? model.items[static_cast<size_t>(model.selected)].title : std::string();
    if (model.yellow) cell.setAttributedColor(Color::yellowColor());
    const Rect2D frame{static_cast<double>(m.listWidth - m.popUpWidth), static_cast<double>(y + 2),
                       static_cast<double>(m.popUpWidth), 22};
    cell.drawWithFrame(p, frame, CellViewKind::kOther);
    return;
  }
  // 9.
  const PrefRowDisplay d = DisplayForPref(entry, m);
  // The widget already shows the value, and painting it here too would double it. While the widget
  // is hidden the value is painted as on other rows.
  if (selected && d.live != PrefLiveControl::kNone) {
    if ((d.live == PrefLiveControl::kCheckBox && checkBox_->isVisible()) ||
        (d.live == PrefLiveControl::kTextField && textField_->isVisible()))
      return;
  }
  if (d.cell == PrefCell::kCheckBox) {
    const QRect box(rects_.check.x, y + rects_.check.y + 4 + 2, 13, 13);
    p.setPen(text);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 2, 2);
    if (d.text == "1") {
      // The tick is two strokes. In a box from 0 to 12 they run from (3, 6) to (6, 9) and on to
      // (10, 3).
      p.drawLine(box.left() + 3, box.center().y(), box.center().x(), box.bottom() - 3);
      p.drawLine(box.center().x(), box.bottom() - 3, box.right() - 2, box.top() + 3);
    }
    return;
  }
  QRect cell(m.listWidth - 3 - d.width, y + 4, d.width, 17);
  const int textWidth = QFontMetrics(p.font()).horizontalAdvance(QS(d.text));
  // Text of more than 20 characters moves to a second line when the row is tall enough and the
  // text would overflow its cell or come within 12 pixels of the name. In a list 387 wide, a text
  // of 300 gets a cell 308 wide that starts at 76.
  if (d.text.size() > 20 && h > kPrefRowHeight &&
      (textWidth > cell.width() - 10 || m.listWidth - 3 - textWidth < nameBox.right() + 12)) {
    cell = QRect(m.listWidth - 3 - (textWidth + 8), y + 25 + 4, textWidth + 8, 17);
  }
  editingAlignmentRect_ = cell;
  if (d.fillBackground) p.fillRect(cell, Qt::black);
  p.setPen(text);
  p.drawText(cell.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, QS(d.text));
}

// The right list has no search of its own and reads the field of the left one. Without a left list
// or a field the search is empty.
std::string ZvRemoteControlList::searchText() const {
  const ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  return left && left->searchField_ ? left->searchField_->text().toStdString() : std::string();
}

// ---- The mouse ----

void ZvRemoteControlList::mouseDown(QPointF point, Qt::MouseButtons buttons) {
  (void)buttons;
  // When this returns true the press is used up and must not change the selection as well.
  if (clearUISleeping()) return;
  scrollItemToVisible_.reset();
  resetMouseDownKey_.reset();
  mouseDownPt_ = currentPt_ = point;
  const std::optional<std::string> key = prefAtLocation(point);
  // The same half-open range as in mouseMoved, 2 up to but not including 21, so the button that
  // lights up is the one a press reaches.
  const bool inResetColumn = point.x() >= 2 && point.x() < 21;
  if (inResetColumn && key) {
    resetPressed(*key, point);
    if (selectedPrefName_) refreshPref(key);
    recalculateHeight();
    return;
  }
  if (cannotCompareOrEdit_) return;
  if (key) {
    // Selecting comes first because the code below works on selectedPrefName_. A press beside the
    // rows leaves the earlier selection as the one worked on.
    selectPref(key, true);
    refreshPref(key);
    recalculateHeight();
  }
  if (!key && inResetColumn) return;
  if (!selectedRectFound_ || !selectedPrefName_ || !entry(*selectedPrefName_)) return;
  const Value& e = *entry(*selectedPrefName_);
  if (selectedPanel_) return;
  if (!e.contains("_value")) return;
  // Must come before the hit tests below, which read the geometry of the widgets it places.
  placeLiveControl(*selectedPrefName_, e);
  // One click both selects a row and works its control.
  if (checkBox_->isVisible() && checkBox_->geometry().contains(point.toPoint())) {
    checkBox_->click();
  } else if (textField_->isVisible() && textField_->geometry().contains(point.toPoint())) {
    // Editing first: the field takes the focus only while it edits.
    textField_->setIsEditing(true);
    textField_->setFocus(Qt::MouseFocusReason);
  }
}

void ZvRemoteControlList::mouseMoved(QPointF point) {
  currentPt_ = point;
  std::optional<std::string> hover;
  if (point.x() >= 2 && point.x() < 21) hover = prefAtLocation(point);
  // Two empty values compare equal too, so moving within one row or outside the column causes no
  // repaint.
  if (hover == mouseHoverKey_) return;
  mouseHoverKey_ = hover;
  view_->update();
  // Cleared ahead of the early returns, so the help of the row just left does not linger.
  helpText_->clear();
  if (!hover) return;
  const Value* e = entry(*hover);
  if (!e || !e->contains("_dflt") || !e->contains("_value") || cannotCompareOrEdit_) return;
  const Value d = (*e)["_dflt"];
  QPalette pal = helpText_->palette();
  // A default that fails the check gets no reset help. It is reported in red just when
  // AmIBeingDebugged() holds.
  if (!IsPrefValueValid(d, *e)) {
    if (AmIBeingDebugged()) {
      const std::string text = "[Preferences] invalid property list default value\n'" + PrefValueText(d) +
                               "' for '" + *hover + "'";
      LogAtLevel(3, "%@", text);
      pal.setColor(QPalette::WindowText, Qt::red);
      helpText_->setPalette(pal);
      helpText_->setText(QS(text));
    }
    return;
  }
  // A value that equals its default has nothing to reset, so there is no help to show.
  if (IsPrefValueEqual(d, *e)) return;
  pal.setColor(QPalette::WindowText, Q(Color::toolTipColor(), Qt::yellow));
  helpText_->setPalette(pal);
  helpText_->setText(QS(ResetHelpText(d, (*e)["_value"])));
}

void ZvRemoteControlList::mouseExited() {
  if (!mouseHoverKey_) return;
  mouseHoverKey_.reset();
  view_->update();
}

}  // namespace zelo
