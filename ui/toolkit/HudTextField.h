#pragma once
// The text field of the themed control set (labels, editable fields, the
// base of the click-to-edit and numeric fields): a themed text cell, a
// themed background once it becomes editable, a mode that passes mouse
// events on to the view behind it, and a copy-only mode whose click opens a
// one-item menu that copies the text to the clipboard. Main thread.
#include <QLineEdit>
#include <QPointer>
#include <string>

#include "ui/toolkit/AttributedString.h"
#include "ui/toolkit/HudTheme.h"

#include <QMenu>

namespace zelo {

// QLineEdit's own margin at each side of its text, inside its frame.
inline constexpr int kLineEditSideMargin = 2;

// The themed text cell: the field's text in the theme's text colour, its
// background (when it draws one) in the colour given.
class HudTextFieldCell {
 public:
  const std::string& themeKey() const { return themeKey_; }
  void setThemeKey(std::string key) { themeKey_ = std::move(key); }
  HudThemeRef cellTheme() const;
  // Puts the cell's colours on the field.
  void apply(QLineEdit& field, bool drawsBackground, const ColorRef& background) const;

 private:
  std::string themeKey_ = "gradientTheme";
};

class HudTextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit HudTextField(QWidget* parent = nullptr);
  explicit HudTextField(const QString& text, QWidget* parent = nullptr);

  const HudTextFieldCell& cell() const { return cell_; }

  bool isEditable() const { return !isReadOnly(); }
  // Made editable without a background, it draws one in textFillColor.
  void setEditable(bool editable);
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws);
  const ColorRef& backgroundColor() const { return background_; }
  void setBackgroundColor(const ColorRef& color);

  bool ignoreMouseEvents() const { return ignoreMouseEvents_; }
  // True also disables the field; its clicks go to the view behind.
  void setIgnoreMouseEvents(bool ignore);
  bool mouseDownCanMoveWindow() const { return ignoreMouseEvents_; }

  // The text drawn across the whole field, without the frame's and the
  // edit's margins: a label a few points wide (a unit sign) shows its text.
  void setTextInBounds();

  void setAttributedStringValue(const MutableAttributedStringRef& value);
  const MutableAttributedStringRef& attributedStringValue() const { return attributed_; }
  bool hasCustomAttributedStringValue() const { return hasCustomAttributedStringValue_; }

  // From now on a left click opens the copy menu (there is no way back).
  void allowCopyToClipboardOnly();
  bool copyToClipboardOnly() const { return allowCopyToClipboardOnly_; }
  // The copy-only menu (owned by the caller), else none.
  QMenu* menuForEvent();
  // Writes the attributed value's text, else the plain text, to the clipboard.
  void copyToClipboard();
  // The menu the last copy-only click opened.
  QMenu* openMenu() const { return openMenu_; }

  QString description() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void doInit();

  HudTextFieldCell cell_;
  bool ignoreMouseEvents_ = false;
  bool hasCustomAttributedStringValue_ = false;
  bool allowCopyToClipboardOnly_ = false;
  bool drawsBackground_ = false;
  ColorRef background_;
  MutableAttributedStringRef attributed_;
  QPointer<QMenu> openMenu_;
};

}  // namespace zelo
