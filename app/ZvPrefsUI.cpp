/*
 * Moves one shared panel into a tab page and drives the registered list editor through callbacks
 * that may each be unset. show attaches the panel's base view, makes the list view and starts the
 * timer, then hands over to privateUpdateVisible, which decides whether the list can be seen. The
 * timer's ticks reach the editor only while that answer is yes. Once the list is hidden the timer
 * is destroyed, and show makes a new one.
 */
#include "app/ZvPrefsUI.h"

#include <QAction>
#include <QVBoxLayout>

#include "app/MainThread.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/VTaskManager.h"
#include "ui/toolkit/ZeloHudWindow.h"
#include "ui/toolkit/VSeparableController.h"

namespace zelo {

namespace {

PrefsListEditorHooks& ListHooks() {
  static PrefsListEditorHooks hooks;
  return hooks;
}
std::unique_ptr<ZvPrefsUI>& Shared() {
  static std::unique_ptr<ZvPrefsUI> shared;
  return shared;
}

void Call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

void ZvPrefsUI::setListEditorHooks(PrefsListEditorHooks hooks) {
  ListHooks() = std::move(hooks);
}

ZvPrefsUI::ZvPrefsUI() : panel_(VSeparableController::create()) {}
ZvPrefsUI::~ZvPrefsUI() = default;

ZvPrefsUI* ZvPrefsUI::instance() {
  if (Shared()) return Shared().get();
  std::unique_ptr<ZvPrefsUI> made(new ZvPrefsUI);
  if (!made->panel_ || !made->panel_->getBaseView()) {
    LogLine("ZvPrefsUI creation error");
    return nullptr;  // a later call tries again
  }
  // Stored only once the panel and its base view exist, so existing never returns a half-made
  // instance.
  Shared() = std::move(made);
  return Shared().get();
}

ZvPrefsUI* ZvPrefsUI::existing() {
  return Shared().get();
}

void ZvPrefsUI::destroy() {
  Shared().reset();
}

void ZvPrefsUI::readNewPrefsDirectory() {
  if (!existing()) return;
  if (!IsMainThread()) {
    // The closure runs the whole function again, so an instance destroyed while it waited is
    // noticed and nothing is sent.
    PostToMainThread([] { readNewPrefsDirectory(); });
    return;
  }
  if (ListHooks().setLocalPrefs) ListHooks().setLocalPrefs(GetPrefSchema());
}

void ZvPrefsUI::updateVisible() {
  if (ZvPrefsUI* ui = existing()) ui->privateUpdateVisible();
}

void ZvPrefsUI::show(QTabWidget* tabs, int index) {
  QWidget* page = tabs ? tabs->widget(index) : nullptr;
  if (!page) return;
  QWidget* base = panel_->getBaseView();
  // 1, 2.
  if (base->parentWidget() != page) {
    if (!listBaseView_) {
      listBaseView_ = ListHooks().create ? ListHooks().create() : new QWidget;
      listBaseView_->setObjectName("toPrefsListBaseView");
      panel_->addContentView(listBaseView_);
    }
    readNewPrefsDirectory();
    panel_->hideHeaderView(true);
    // A widget takes only one layout, so the page's own is reused; adding base reparents it to the
    // page, and a repeated show skips this block.
    auto* layout = page->layout() ? page->layout() : new QVBoxLayout(page);
    layout->addWidget(base);
    tabs_ = tabs;
    tabPage_ = page;
  }
  // 3.
  if (!timer_) {
    // Started before the visibility check below, which drops it again at once if the page is not
    // the current tab.
    timer_ = std::make_unique<QTimer>();
    connect(timer_.get(), &QTimer::timeout, this, [this] { tick(); });
    timer_->start(kTickMs);
  }
  // 4.
  privateUpdateVisible();
  Call(ListHooks().clearSleeping);
}

void ZvPrefsUI::privateUpdateVisible() {
  const bool visible = tabs_ && tabPage_ && tabs_->currentWidget() == tabPage_ && tabs_->window()->isVisible();
  // Only the change from hidden to visible asks for a full redraw.
  if (visible && !visible_) Call(ListHooks().setNeedsDisplayAll);
  visible_ = visible;
  if (mainMenuItem_) mainMenuItem_->setVisible(visible);
  if (!visible) {
    Call(ListHooks().stopComparing);
    timer_.reset();
  }
}

void ZvPrefsUI::tick() {
  if (visible_) Call(ListHooks().update);
}

}  // namespace zelo
