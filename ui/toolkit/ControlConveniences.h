#pragma once
// Nil-safe conveniences of controls: setting a text, and handing a title
// colour to controls that draw a coloured title.
#include <QColor>
#include <QString>
#include <optional>

class QWidget;

namespace zelo {

// Implemented by themed controls (buttons, pop-ups) whose title can take a colour.
class AttributedColorReceiver {
 public:
  virtual ~AttributedColorReceiver() = default;
  // nullopt returns to the default colour.
  virtual void setAttributedColor(const std::optional<QColor>& color) = 0;
};

// Sets the text of a label, line edit, text edit or button; nullopt sets "".
// Other widgets and a null widget are left alone.
void SafeSetStringValue(QWidget* control, const std::optional<QString>& text);
// Passes the colour on when the control takes one; otherwise nothing.
void SetAttributedColor(QWidget* control, const std::optional<QColor>& color);

}  // namespace zelo
