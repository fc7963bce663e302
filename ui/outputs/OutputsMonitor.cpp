/*
 * Counts the problems in the output set-up and shows on a tab's label whether there are some.
 * Notifications about screens or DeckLink outputs lead to a delayed recount, which first brings
 * the shared caches up to date and then checks the mixes against them. The caches belong to the
 * class and not to the monitor, and flags in them ask for a rescan or hold one back. A genlock
 * change sets such a flag and causes no recount here, while a lack of screens is also told in an
 * overlay.
 */
#include "ui/outputs/OutputsMonitor.h"

#include <QTabWidget>
#include <QTimer>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/ValueNumbers.h"
#include "outputs/model/MixRectangle.h"
#include "outputs/screens/ZeloScreen.h"
#include "ui/outputs/RowFill.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/OverlayView.h"

namespace zelo {

namespace {

ZvOutputsLightweightMonitor* gMonitor = nullptr;
constexpr int kRecountDelayMs = 500;
constexpr int kNoOutputsFlashes = 10;

}  // namespace

// One entry per mix, in the model's order, so a reordering changes the string too. Mix 1 with card
// 0, master on, lock off and group 2 gives "1:0:1:0:2;".
std::string MixGenlockSignature() {
  std::string out;
  for (const auto& m : MixRectangles::shared().screenMixes()) {
    const MixSettings s = m->settings();
    out += StringWithFormat("%d:%llu:%d:%d:%d;", s.mixIndex, static_cast<unsigned long long>(s.decklink_uid),
                            s.bmd_genlock_master ? 1 : 0, s.bmd_genlock_lock_to_master ? 1 : 0, s.bmd_sync_group);
  }
  return out;
}

// Built on the first call and kept when the monitor is deleted.
OutputsEditorCaches& ZvOutputsLightweightMonitor::caches() {
  static OutputsEditorCaches caches;
  return caches;
}

void ZvOutputsLightweightMonitor::checkGraphicsEnvironment(bool synchronously) {
  OutputsEditorCaches& c = caches();
  const bool cardsWanted = MixRectangles::shared().decklinkWanted();
  if (cardsWanted && !c.sharedDeckLinkInterfaces) c.rescanDeckLinkInterfaces = true;
  // This block must come before the DeckLink one, because a new environment scan also asks for a
  // card scan when cards are wanted.
  if (c.rescanGraphicsEnvironment || c.sharedGraphicsEnvironment.isNull()) {
    // Cleared before the fetch, so a request raised meanwhile stays for the next call.
    c.rescanGraphicsEnvironment = false;
    if (cardsWanted) c.rescanDeckLinkInterfaces = true;
    c.sharedGraphicsEnvironment = ZvOutputsIFDEFs::fetchGraphicsEnvironment(synchronously);
  }
  if (c.rescanDeckLinkInterfaces) {
    c.rescanDeckLinkInterfaces = false;
    // The suppression is used up by one requested rescan, even if that rescan goes ahead because
    // no list is kept yet.
    const bool suppressed = c.suppressNextDeckLinkRefresh;
    c.suppressNextDeckLinkRefresh = false;
    if (!(suppressed && c.sharedDeckLinkInterfaces)) {
      Array list;
      const Value fetched = ZvOutputsIFDEFs::fetchDecklinkInterfaces(synchronously);
      // An answer that is not an array leaves an empty list, which counts as fetched and is not
      // asked for again by the first test above.
      if (const Array* a = fetched.asArray()) list = *a;
      c.sharedDeckLinkInterfaces = std::move(list);
    }
  }
  ZvOutputsIFDEFs::checkGraphicsEnvironment();
}

ZvOutputsLightweightMonitor* ZvOutputsLightweightMonitor::instance() { return gMonitor; }

ZvOutputsLightweightMonitor* ZvOutputsLightweightMonitor::make(QTabWidget* tabView, QWidget* page) {
  // Later calls return the existing monitor and ignore their arguments.
  if (!gMonitor) gMonitor = new ZvOutputsLightweightMonitor(tabView, page);
  return gMonitor;
}

void ZvOutputsLightweightMonitor::destroyInstance() {
  delete gMonitor;
  gMonitor = nullptr;
}

ZvOutputsLightweightMonitor::ZvOutputsLightweightMonitor(QTabWidget* tabView, QWidget* page)
    : tabView_(tabView), page_(page) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const auto add = [&](const char* name, void (ZvOutputsLightweightMonitor::*handler)()) {
    // A delivery that comes after the monitor is gone finds a null pointer and does nothing.
    QPointer<ZvOutputsLightweightMonitor> self(this);
    observers_.emplace_back(center, center.addObserver(
                                        name,
                                        [self, handler](const Notification&) {
                                          if (self) (self->*handler)();
                                        },
                                        Delivery::MainThread));
  };
  add(kZeloScreenCheckConfigurationsNotification, &ZvOutputsLightweightMonitor::screensUpdated);
  add(kZeloDeckLinkOutputNotification, &ZvOutputsLightweightMonitor::screensUpdated);
  add(kZeloNoScreensConfigured, &ZvOutputsLightweightMonitor::noScreensConfigured);
  add(kZeloGenlockRuntimeConfigChangedNotification, &ZvOutputsLightweightMonitor::handleGenlockRuntimeConfigChanged);
  caches().lastGenlockSignature = MixGenlockSignature();
  screensUpdated();
}

ZvOutputsLightweightMonitor::~ZvOutputsLightweightMonitor() {
  observers_.clear();
  if (gMonitor == this) gMonitor = nullptr;
}

void ZvOutputsLightweightMonitor::screensUpdated() {
  // Calls are not merged: three notifications give three recounts, each 500 ms after its own. With
  // this as the context, Qt drops a pending one when the monitor is destroyed.
  QTimer::singleShot(kRecountDelayMs, this, [this] { delayedUpdate(); });
}

void ZvOutputsLightweightMonitor::handleGenlockRuntimeConfigChanged() {
  // Set before the runtime update, so a refresh started by it already finds the flag.
  caches().suppressNextDeckLinkRefresh = true;
  LogLine("[BMD Genlock] Runtime config change notification received; suppressing next DeckLink interface refresh");
  ZeloScreen::updateGenlockRuntimeState();
}

void ZvOutputsLightweightMonitor::delayedUpdate() {
  // 1.
  checkGraphicsEnvironment(false);
  const int previous = outputListErrorCount_;
  int problems = 0;
  MixRectangles& model = MixRectangles::shared();
  const std::vector<std::shared_ptr<MixRectangle>> screens = model.screenMixes();
  // 2.
  if (screens.empty()) ++problems;
  // 3.
  const Array cards = caches().sharedDeckLinkInterfaces.value_or(Array{});
  for (const auto& m : screens) {
    if (!m->isOutput() || m->parent() != 0 || m->mixIndex() == 0) continue;
    const MixSettings s = m->settings();
    // A capture card mix with no card chosen (0) goes to the general screen warning instead.
    if (s.screen_type == kScreenTypeCaptureCard && s.decklink_uid != 0) {
      bool found = false;
      for (const Value& card : cards)
        if (ValueUInt64(card["DeckLinkUID"]) == s.decklink_uid) found = true;
      if (!found || DeckLinkInputInUse(s.decklink_uid)) ++problems;
    } else if (m->needScreenWarning()) {
      ++problems;
    }
  }
  // 4.
  const int masters = ZvOutputsIFDEFs::masterCount();
  // This pass covers every mix, also those skipped above, and one mix can count in both.
  for (const auto& m : screens)
    if (MixOutputMasterUnpatched(m->isOutput(), m->settings().master_num, masters)) ++problems;
  // 5.
  outputListErrorCount_ = problems;
  // Compares counts, not causes: going from 2 to 3 sets the same warning label again, and one
  // problem replaced by another changes nothing.
  if (problems == previous) return;
  setLabel(problems ? kOutputsTabWarningLabel : kOutputsTabLabel);
}

void ZvOutputsLightweightMonitor::setLabel(const char* label) {
  if (!tabView_ || !page_) return;
  // Looked up each time, since tabs can move; it is -1 when the page is not in the widget.
  const int index = tabView_->indexOf(page_);
  if (index < 0) return;
  tabView_->setTabText(index, QString::fromUtf8(label));
  if (auto* hud = qobject_cast<HudTabView*>(tabView_.data()))
    if (HudTabViewItem* item = hud->item(index)) item->setLabel(QString::fromUtf8(label));
}

void ZvOutputsLightweightMonitor::noScreensConfigured() {
  if (!tabView_) return;
  OverlayView* overlay = OverlayView::addOverlayViewWithTitle(std::string(kNoOutputsConfiguredMessage), tabView_);
  if (!overlay) return;
  overlay->setFlashCount(kNoOutputsFlashes);
  overlay->setShowsSuppressionButton(true);
  // With a plain tab widget, or a page not in it, only the placing at the tab is skipped.
  if (auto* hud = qobject_cast<HudTabView*>(tabView_.data()); hud && page_ && hud->indexOf(page_) >= 0)
    overlay->showAtTabViewItem(hud, hud->indexOf(page_));
  overlay->addOkButton();
}

}  // namespace zelo
