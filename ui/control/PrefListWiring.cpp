/*
 * Ties the preference list to the main window ahead of time: one start-up call hands over the
 * services and callbacks, adds an empty tab and fills in the menus. When that tab is chosen,
 * ZvPrefsUI is asked to show its content there. The callbacks and menu commands look up the left
 * list at the moment they run and do nothing while there is none, so they can be registered before
 * a list exists.
 */
#include "ui/control/PrefListWiring.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

#include "app/AppController.h"
#include "app/ZvPrefsUI.h"
#include "core/LogPrintf.h"
#include "ui/control/ZvRemoteControlList.h"

namespace zelo {

namespace {

// Searches by identifier because a tab's position need not equal it; -1 when no tab has it.
int TabIndexOf(ControllerWindow& window, int identifier) {
  for (int i = 0; i < window.tabs()->count(); ++i)
    if (window.tabIdentifier(i) == identifier) return i;
  return -1;
}

// The list's visibility follows its window being shown or hidden.
class VisibilityWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) ZvPrefsUI::updateVisible();
    // False passes the event on, so the window still handles its own showing and hiding.
    return false;
  }
};

}  // namespace

void InstallPreferenceListEditor(
    ControllerWindow& window,
    std::function<void(const std::shared_ptr<void>& cardInput, std::shared_ptr<void> screenPreview)> cardPreview) {
  RemoteControlListServices services;
  services.setCardScreenPreview = std::move(cardPreview);
  ZvRemoteControlList::setServices(std::move(services));

  PrefsListEditorHooks hooks;
  hooks.create = []() -> QWidget* {
    ZvRemoteControlList* list = ZvRemoteControlList::create();
    return list ? list->baseView() : nullptr;
  };
  // Wraps a function on a list into one without arguments. The list is found at call time, so no
  // pointer is kept that could outlive it.
  auto left = [](auto f) {
    return [f] {
      if (ZvRemoteControlList* l = ZvRemoteControlList::leftList()) f(*l);
    };
  };
  hooks.setLocalPrefs = [](const Value& schema) {
    if (ZvRemoteControlList* l = ZvRemoteControlList::leftList()) l->setLocalZeloAppPrefs(schema);
  };
  hooks.update = left([](ZvRemoteControlList& l) { l.update(); });
  hooks.stopComparing = left([](ZvRemoteControlList& l) { l.stopComparing(); });
  hooks.setNeedsDisplayAll = left([](ZvRemoteControlList& l) { l.setNeedsDisplayAll(); });
  hooks.clearSleeping = left([](ZvRemoteControlList& l) { l.clearUISleeping(); });
  ZvPrefsUI::setListEditorHooks(std::move(hooks));

  window.addTab(new QWidget, "Preferences", kPrefsTabIdentifier);
  QMenuBar* bar = window.menuBar();
  QMenu* prefsMenu = bar->addMenu("Prefs");
  prefsMenu->menuAction()->setVisible(false);
  QAction* find = prefsMenu->addAction("Find...");
  find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  QObject::connect(find, &QAction::triggered, [left] { left([](ZvRemoteControlList& l) { l.find(); })(); });
  QAction* next = prefsMenu->addAction("Find Next");
  next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  QObject::connect(next, &QAction::triggered, [left] { left([](ZvRemoteControlList& l) { l.findNext(); })(); });
  QAction* compare = prefsMenu->addAction("Compare to Other Zelo...");
  QObject::connect(compare, &QAction::triggered, [left] {
    // The argument is true when neither a search nor a comparison is running and false otherwise,
    // so one menu item serves both states.
    left([](ZvRemoteControlList& l) { l.compareButtonClicked(!l.searching() && !l.comparing()); })();
  });

  ControllerWindow* w = &window;
  auto tabChosen = [w, prefsMenu](int index) {
    if (w->tabIdentifier(index) != kPrefsTabIdentifier) {
      ZvPrefsUI::updateVisible();
      return;
    }
    ZvPrefsUI* ui = ZvPrefsUI::instance();
    if (!ui) return;
    ui->setMainMenuItem(prefsMenu->menuAction());
    ui->show(w->tabs(), index);
    if (ZvRemoteControlList* l = ZvRemoteControlList::leftList())
      LogPrintf("[Preferences] list of '%s' shown\n", l->fixtureName().c_str());
  };
  QObject::connect(window.tabs(), &QTabWidget::currentChanged, window.tabs(), tabChosen);
  // The window is the filter's parent and deletes it.
  window.installEventFilter(new VisibilityWatch(&window));

  for (QAction* a : bar->actions()) {
    // The title must be exactly "View"; without such a menu no item is added.
    if (!a->menu() || a->text() != "View") continue;
    QAction* item = a->menu()->addAction("Server Preferences");
    QObject::connect(item, &QAction::triggered, [w, tabChosen] {
      const int index = TabIndexOf(*w, kPrefsTabIdentifier);
      if (index < 0) return;
      // The tab is brought forward with its window.
      w->show();
      w->raise();
      // QTabWidget emits no currentChanged when the index stays the same, so for a tab that is
      // already current the handler is called directly.
      if (w->tabs()->currentIndex() == index)
        tabChosen(index);
      else
        w->tabs()->setCurrentIndex(index);
    });
  }
}

}  // namespace zelo
