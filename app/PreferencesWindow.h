#pragma once
// The preferences window ("toPrefsWindow"): the machine settings' controls,
// filled from the settings in force each time it is shown and wired to the
// settings action by their tags, and a tab of OSC preferences set up the
// first time it is chosen. Main thread only.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "app/SettingsActions.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/ZeloHudWindow.h"

namespace zelo {

class ZvOController;

// A Qt control of the window as the settings action reads it.
class QtSettingsControl : public SettingsControl {
 public:
  QtSettingsControl(int tag, QWidget* widget) : tag_(tag), widget_(widget) {}
  int tag() const override { return tag_; }
  int selectedIndex() const override;
  std::string selectedTitle() const override;
  std::string text() const override;
  int intValue() const override;
  void setText(const std::string& text) override;
  void removeAllItems() override;
  void addItem(const std::string& title) override;
  std::vector<std::string> itemTitles() const override;
  void selectItem(int index) override;
  void setEnabled(bool on) override;
  QComboBox* combo() const { return qobject_cast<QComboBox*>(widget_); }
  QLineEdit* field() const { return qobject_cast<QLineEdit*>(widget_); }
  QCheckBox* checkBox() const { return qobject_cast<QCheckBox*>(widget_); }

 private:
  int tag_;
  QPointer<QWidget> widget_;
};

struct PreferencesWindowHooks {
  // Adds the OSC preferences' tab to the window's tab view (once).
  std::function<void(QTabWidget* tabs)> setupOscPrefsTab;
  // The main window the preferences follow onto its display.
  std::function<QWidget*()> mainWindow;
};

class PreferencesWindow {
 public:
  static constexpr int kNetUpdateMs = 2000;
  explicit PreferencesWindow(ZvOController& controller);
  ~PreferencesWindow();

  void setHooks(PreferencesWindowHooks hooks) { hooks_ = std::move(hooks); }
  // Fills the controls from the settings and brings the window forward.
  void showPreferences();
  // The audio-output and capture-card pop-ups again (devices came or went).
  void updatePreferences();
  // The OSC preferences' tab, the window shown and that tab selected.
  QWidget* showOscPrefsTab();

  ZeloHudWindow* window() const { return window_; }
  HudTabView* tabs() const { return tabs_; }
  QtSettingsControl* control(int tag) const;
  bool oscPrefsSetUp() const { return oscSetUp_; }
  bool netTimerRunning() const { return netTimer_ && netTimer_->isActive(); }

 private:
  void build();
  void tabSelected(int index);
  void fillDevicePopUps();

  ZvOController& controller_;
  PreferencesWindowHooks hooks_;
  ZeloHudWindow* window_ = nullptr;
  HudTabView* tabs_ = nullptr;
  std::map<int, std::unique_ptr<QtSettingsControl>> controls_;
  QPointer<QWidget> oscTab_;
  std::unique_ptr<QTimer> netTimer_;
  bool oscSetUp_ = false;
  bool settingUpOsc_ = false;
};

// The program's preferences window (made by the first showPreferences).
void SetPreferencesWindowHooks(PreferencesWindowHooks hooks);
PreferencesWindow* GetPreferencesWindow();
PreferencesWindow& PreferencesWindowFor(ZvOController& controller);
// Before the controller and the application object go.
void DestroyPreferencesWindow();

}  // namespace zelo
