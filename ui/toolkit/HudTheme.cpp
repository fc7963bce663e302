#include "ui/toolkit/HudTheme.h"

namespace zelo {

std::shared_ptr<ZeloHudTheme> ZeloHudTheme::instance() {
  static auto theme = std::make_shared<ZeloHudTheme>();
  return theme;
}

std::shared_ptr<ZeloHudPanelTheme> ZeloHudPanelTheme::instance() {
  static auto theme = std::make_shared<ZeloHudPanelTheme>();
  return theme;
}

HudThemeManager& HudThemeManager::keyedManager() {
  static HudThemeManager manager;
  return manager;
}

void HudThemeManager::setTheme(std::shared_ptr<HudTheme> theme, const std::string& key) {
  std::lock_guard lock(mutex_);
  themes_[key] = std::move(theme);
}

std::shared_ptr<HudTheme> HudThemeManager::theme(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = themes_.find(key);
  return it == themes_.end() ? nullptr : it->second;
}

}  // namespace zelo
