#pragma once
// The OSC tab of the preferences window: enable, ports, loop detection,
// the status of the last message, the OSC services found on the network and
// the help text.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>
#include <memory>

namespace zelo {

class ServiceBrowser;

class OscPrefsTab : public QWidget {
  Q_OBJECT
 public:
  explicit OscPrefsTab(QWidget* parent = nullptr);
  ~OscPrefsTab() override;
  // Puts the tab into the tab view.
  void setupTab(QTabWidget* tabs);
  // Controls from the current settings; browses while enabled.
  void updatePrefs();
  // The status text when the counters moved (the periodic timer calls it).
  void periodicUpdate();
  bool isBrowsing() const { return browser_ != nullptr; }
  void showHelp();

  QCheckBox* enabledBox() const { return enabled_; }
  QLineEdit* inputPortField() const { return inputPort_; }
  QLineEdit* outputPortField() const { return outputPort_; }
  QGroupBox* settingsBox() const { return settingsBox_; }
  QLabel* statusLabel() const { return status_; }
  QTableWidget* serviceTable() const { return services_; }

 public slots:
  void reloadServices();

 private:
  void actionProc(int tag);

  QCheckBox* enabled_;
  QGroupBox* settingsBox_;
  QLineEdit* inputPort_;
  QLineEdit* outputPort_;
  QCheckBox* feedbackAll_;
  QLabel* feedbackAllLabel_;
  QCheckBox* loopDetection_;
  QPushButton* help_;
  QLabel* status_;
  QTableWidget* services_;
  std::unique_ptr<ServiceBrowser> browser_;
  int lastPathIncrement_ = -1;
  unsigned long long lastSent_ = ~0ull;
};

}  // namespace zelo
