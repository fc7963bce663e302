/*
 * Sets process-wide defaults in separate steps. PrepareProcess registers two themes, builds the
 * colour constants and sets the file mask; the other functions adjust the open-file limit and give
 * the application a dark palette that is also handed to the themed windows.
 */
#include "app/ProcessSetup.h"

#include <sys/stat.h>
#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "ui/toolkit/Color.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

void PrepareProcess() {
  // Making ZeloHudTheme is the first contrast request: "Contrast" and
  // "TextBrightness" are read here, once for the process.
  HudThemeManager& themes = HudThemeManager::keyedManager();
  themes.setTheme(ZeloHudPanelTheme::instance(), "flatTheme");
  themes.setTheme(ZeloHudTheme::instance(), "gradientTheme");
  CreateColorConstants();
  // Group write access stays and write access for others goes: a file asked for as 666 is created
  // as 664.
  umask(002);
}

rlim_t RaiseOpenFileLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur >= wanted) return limit.rlim_cur;
  rlimit raised = limit;
  // With a soft limit of 256, a hard limit of 400 and 512 wanted, the result is 400.
  raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return limit.rlim_cur;
  return raised.rlim_cur;
}

void ApplyDarkAppearance(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  const QColor window(38, 38, 38), base(25, 25, 25), text(220, 220, 220), highlight(42, 130, 218);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::black);
  // The calls without a group set all groups, so the greyed disabled colours must follow them.
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
  app.setPalette(p);
  // The themed windows made from now on take this look.
  ZeloHudWindow::setDarkAppearance(p);
}

}  // namespace zelo
