#pragma once
// The keys an operator holds down while the program starts to be offered
// the start-up options (reset the show, quit), and their name in the texts
// that tell of them.
#include <QGuiApplication>
#include <string>

#include "ui/toolkit/KeyNames.h"

namespace zelo {

inline constexpr Qt::KeyboardModifiers kStartupOptionModifiers = Qt::ShiftModifier | Qt::ControlModifier;

inline bool StartupOptionKeysHeld() {
  return (QGuiApplication::queryKeyboardModifiers() & kStartupOptionModifiers) == kStartupOptionModifiers;
}

// "Ctrl+Shift".
inline std::string StartupOptionKeysText() {
  return ModifierText(kStartupOptionModifiers).toStdString();
}

}  // namespace zelo
