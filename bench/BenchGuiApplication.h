#pragma once
// The Qt application of the drawing benchmarks: one QGuiApplication on the
// offscreen platform (unless one is chosen) with the two control themes
// registered as the program registers them, made on first call.
#include <QGuiApplication>
#include <cstdlib>

#include "ui/toolkit/HudTheme.h"

namespace bench {

inline void EnsureGuiApplication() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  if (QGuiApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(argc, argv);
  auto& themes = zelo::HudThemeManager::keyedManager();
  themes.setTheme(zelo::ZeloHudPanelTheme::instance(), "flatTheme");
  themes.setTheme(zelo::ZeloHudTheme::instance(), "gradientTheme");
}

}  // namespace bench
