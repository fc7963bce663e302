#pragma once
// The keyed theme manager of the themed control set: themes are registered
// under a key ("flatTheme", "gradientTheme") and controls look them up.
#include <QColor>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zelo {

class HudTheme {
 public:
  virtual ~HudTheme() = default;
  virtual std::string name() const = 0;
  virtual QColor windowColor() const { return QColor(38, 38, 38); }
  virtual QColor defaultTextColor() const { return QColor(220, 220, 220); }
  virtual QColor toolTipColor() const { return QColor(160, 200, 255); }
};

// The gradient look of windows and controls.
class ZeloHudTheme : public HudTheme {
 public:
  static std::shared_ptr<ZeloHudTheme> instance();
  std::string name() const override { return "ZeloHudTheme"; }
};

// The flat look of panels.
class ZeloHudPanelTheme : public HudTheme {
 public:
  static std::shared_ptr<ZeloHudPanelTheme> instance();
  std::string name() const override { return "ZeloHudPanelTheme"; }
  QColor windowColor() const override { return QColor(30, 30, 30); }
};

class HudThemeManager {
 public:
  static HudThemeManager& keyedManager();
  void setTheme(std::shared_ptr<HudTheme> theme, const std::string& key);
  // nullptr when no theme has that key.
  std::shared_ptr<HudTheme> theme(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HudTheme>> themes_;
};

}  // namespace zelo
