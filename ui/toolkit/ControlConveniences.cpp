/*
 * Finds out at run time what a plain QWidget pointer really is and passes the text or colour to
 * the matching setter. Both casts turn null into null, so a null widget falls through every
 * branch.
 */
#include "ui/toolkit/ControlConveniences.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace zelo {

void SafeSetStringValue(QWidget* control, const std::optional<QString>& text) {
  const QString value = text.value_or(QString());
  if (auto* label = qobject_cast<QLabel*>(control))
    label->setText(value);
  else if (auto* edit = qobject_cast<QLineEdit*>(control))
    edit->setText(value);
  else if (auto* rich = qobject_cast<QTextEdit*>(control))
    rich->setPlainText(value);
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
    plain->setPlainText(value);
  else if (auto* button = qobject_cast<QAbstractButton*>(control))
    button->setText(value);
}

void SetAttributedColor(QWidget* control, const std::optional<QColor>& color) {
  // dynamic_cast is needed because AttributedColorReceiver is no QObject class, which rules out
  // qobject_cast.
  if (auto* receiver = dynamic_cast<AttributedColorReceiver*>(control)) receiver->setAttributedColor(color);
}

}  // namespace zelo
