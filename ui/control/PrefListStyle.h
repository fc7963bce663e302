#pragma once
// Colours and texts the preference list's drawing shares: the theme's
// colours with a fallback for a theme that has none.
#include <QColor>
#include <QString>
#include <memory>
#include <string>

#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudTheme.h"

namespace zelo::preflist {

inline QColor Q(const ColorRef& c, QColor fallback) {
  return c ? ToQColor(c) : fallback;
}

inline HudThemeRef ListTheme() {
  HudThemeRef t = theme();
  return t ? t : std::make_shared<ZeloHudTheme>();
}

inline QString QS(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace zelo::preflist
