#pragma once
// A window showing a help text ("OSC Syntax Examples", "Keyboard
// Shortcuts") in a fixed-width font; one window per title, re-used.
#include <QString>
#include <QWidget>

namespace zelo {

QWidget* ShowHelpTextWindow(const QString& title, const QString& text);

}  // namespace zelo
