/*
 * A line edit coloured from the theme, with an optional mode in which the mouse only brings up a
 * copy menu. Colours and frame go through the cell's apply, which the setters call again when
 * drawsBackground_ or background_ changes. In copy-only mode a left press or a context menu
 * request opens the menu built by menuForEvent, and releases and double clicks are swallowed.
 */
#include "ui/toolkit/HudTextField.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFrame>

#include "ui/toolkit/GraphicsContext.h"

namespace zelo {

HudThemeRef HudTextFieldCell::cellTheme() const { return HudThemeManager::keyedManager().theme(themeKey_); }

// Sets the text colour too, so a colour given by setAttributedStringValue is lost when this runs
// afterwards; set the attributed value last.
void HudTextFieldCell::apply(QLineEdit& field, bool drawsBackground, const ColorRef& background) const {
  const HudThemeRef t = cellTheme();
  QPalette pal = field.palette();
  pal.setColor(QPalette::Text, ToQColor(t->textColor()));
  pal.setColor(QPalette::WindowText, ToQColor(t->textColor()));
  pal.setColor(QPalette::Highlight, ToQColor(t->selectionHighlightActiveColor()));
  pal.setColor(QPalette::HighlightedText, ToQColor(t->selectionTextActiveColor()));
  // A null background colour also gives a transparent base, while the frame still follows
  // drawsBackground.
  pal.setColor(QPalette::Base, drawsBackground && background ? ToQColor(background) : QColor(Qt::transparent));
  field.setPalette(pal);
  field.setFrame(drawsBackground);
  field.setAutoFillBackground(false);
}

HudTextField::HudTextField(QWidget* parent) : QLineEdit(parent) { doInit(); }

HudTextField::HudTextField(const QString& text, QWidget* parent) : QLineEdit(text, parent) { doInit(); }

void HudTextField::doInit() {
  ignoreMouseEvents_ = false;
  // A field starts as an editable one with the themed background, as the
  // editors use it.
  drawsBackground_ = true;
  background_ = cell_.cellTheme()->textFillColor();
  cell_.apply(*this, drawsBackground_, background_);
}

void HudTextField::setEditable(bool editable) {
  // Only a field that drew no background gets the themed one back, so a custom colour on a drawing
  // field survives. Turning editing off leaves the background as it is.
  if (editable && !drawsBackground_) {
    drawsBackground_ = true;
    background_ = cell_.cellTheme()->textFillColor();
    cell_.apply(*this, drawsBackground_, background_);
  }
  setReadOnly(!editable);
}

void HudTextField::setDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  cell_.apply(*this, drawsBackground_, background_);
}

void HudTextField::setBackgroundColor(const ColorRef& color) {
  background_ = color;
  cell_.apply(*this, drawsBackground_, background_);
}

void HudTextField::setIgnoreMouseEvents(bool ignore) {
  ignoreMouseEvents_ = ignore;
  setAttribute(Qt::WA_TransparentForMouseEvents, ignore);
  // Passing false later lifts only the mouse attribute; enabling the field again is up to the
  // caller.
  if (ignore) setEnabled(false);
}

// Negative text margins cancel the style's inset and the line edit's own side margin. With a width
// of 100 and contents from 2 to 97 the style's inset is 2 on both sides, as right() is the last
// pixel inside: 100 - 1 - 97 = 2. The insets are measured at the time of the call, so call this
// again after the frame or style changes.
void HudTextField::setTextInBounds() {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const int left = contents.left() + kLineEditSideMargin, right = width() - 1 - contents.right() + kLineEditSideMargin;
  setTextMargins(-left, 0, -right, 0);
}

void HudTextField::setAttributedStringValue(const MutableAttributedStringRef& value) {
  hasCustomAttributedStringValue_ = value != nullptr;
  // Kept beside the plain text because copyToClipboard reads it first. A null value clears the
  // text as well.
  attributed_ = value;
  setText(value ? QString::fromStdString(value->string()) : QString());
  if (value && value->color()) {
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(value->color()));
    setPalette(pal);
  }
}

void HudTextField::allowCopyToClipboardOnly() { allowCopyToClipboardOnly_ = true; }

// The menu has no parent, so the caller must see to its deletion. Outside copy-only mode the
// result is null, which is why the event handlers test the flag first.
QMenu* HudTextField::menuForEvent() {
  if (!allowCopyToClipboardOnly_) return nullptr;
  auto* menu = new QMenu("Table Menu");
  QAction* copy = menu->addAction("Copy To Clipboard");
  connect(copy, &QAction::triggered, this, &HudTextField::copyToClipboard);
  return menu;
}

void HudTextField::copyToClipboard() {
  QString text = attributed_ ? QString::fromStdString(attributed_->string()) : QString();
  if (text.isEmpty()) text = this->text();
  QClipboard* clipboard = QApplication::clipboard();
  // Cleared first, so that a null string leaves the clipboard empty instead of keeping its old
  // content.
  clipboard->clear();
  if (!text.isNull()) clipboard->setText(text);
}

void HudTextField::mousePressEvent(QMouseEvent* event) {
  // Only the left button is taken here; the right button's menu comes through contextMenuEvent.
  if (allowCopyToClipboardOnly_ && event->button() == Qt::LeftButton) {
    QMenu* menu = menuForEvent();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    openMenu_ = menu;
    // popup returns at once, so the menu has to outlive this call and is deleted when it closes.
    menu->popup(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  QLineEdit::mousePressEvent(event);
}

// QLineEdit did not get the left press, so it must not see the release either.
void HudTextField::mouseReleaseEvent(QMouseEvent* event) {
  if (allowCopyToClipboardOnly_) {
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

// QLineEdit would select a word here.
void HudTextField::mouseDoubleClickEvent(QMouseEvent* event) {
  if (allowCopyToClipboardOnly_) {
    event->accept();
    return;
  }
  QLineEdit::mouseDoubleClickEvent(event);
}

// Replaces Qt's standard edit menu, which offers more than copying.
void HudTextField::contextMenuEvent(QContextMenuEvent* event) {
  if (allowCopyToClipboardOnly_) {
    QMenu* menu = menuForEvent();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    openMenu_ = menu;
    menu->popup(event->globalPos());
    return;
  }
  QLineEdit::contextMenuEvent(event);
}

// Gives for instance "<HudTextField: price> {{10, 20}, {200, 22}}". The outer arg takes both parts
// in one call, so a "%2" in the object name is not replaced by the geometry.
QString HudTextField::description() const {
  const QRect g = geometry();
  return QString("%1 %2").arg(QString("<HudTextField: %1>").arg(objectName()),
                              QString("{{%1, %2}, {%3, %4}}").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
}

}  // namespace zelo
