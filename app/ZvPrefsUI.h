#pragma once
// The preference list of the local server in a tab of the main window: the
// list editor (registered by main; none yet gives an empty view) gets the
// preference schema whenever the schema or the values change, and refreshes
// itself twice a second while it can be seen. Main thread, but
// readNewPrefsDirectory may be called from any thread.
#include <QObject>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/Value.h"

class QAction;

namespace zelo {

class VSeparableController;

struct PrefsListEditorHooks {
  std::function<QWidget*()> create;  // the editor's base view
  std::function<void(const Value& schema)> setLocalPrefs;
  std::function<void()> update;
  std::function<void()> stopComparing;
  std::function<void()> setNeedsDisplayAll;
  std::function<void()> clearSleeping;
};

class ZvPrefsUI : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 500;
  ~ZvPrefsUI() override;
  static void setListEditorHooks(PrefsListEditorHooks hooks);
  // Made on first call; none when the panel cannot be made (logged).
  static ZvPrefsUI* instance();
  // The instance when one was made.
  static ZvPrefsUI* existing();
  static void destroy();
  static void readNewPrefsDirectory();
  static void updateVisible();

  // Places the list into the tab of tabs at index.
  void show(QTabWidget* tabs, int index);
  void setMainMenuItem(QAction* item) { mainMenuItem_ = item; }
  bool isVisible() const { return visible_; }
  bool timerRunning() const { return timer_ != nullptr; }
  QWidget* listBaseView() const { return listBaseView_; }
  VSeparableController* panel() const { return panel_.get(); }

 private:
  ZvPrefsUI();
  void privateUpdateVisible();
  void tick();

  std::unique_ptr<VSeparableController> panel_;
  QPointer<QWidget> listBaseView_;
  QPointer<QTabWidget> tabs_;
  QPointer<QWidget> tabPage_;
  QPointer<QAction> mainMenuItem_;
  std::unique_ptr<QTimer> timer_;
  bool visible_ = false;
};

}  // namespace zelo
