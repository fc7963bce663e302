#pragma once
// The names of keys as an operator reads them on this platform, made from
// the bindings themselves ("Ctrl+Z", "Shift+Delete", "Meta+Alt+Space"), so
// that a text naming a key never drifts from what the key does.
#include <QKeySequence>
#include <QString>

namespace zelo {

// The binding as the menus show it, with whole words for the keys Qt
// abbreviates ("Del" is "Delete", "Ins" "Insert", "Esc" "Escape").
QString KeyText(const QKeySequence& binding);
// The modifiers alone, joined as in a binding: "Alt", "Ctrl+Shift".
QString ModifierText(Qt::KeyboardModifiers modifiers);

}  // namespace zelo
