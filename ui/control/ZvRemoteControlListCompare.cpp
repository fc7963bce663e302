// Comparison with another server: the compare pop-up and its search, the
// right list's status, the copy arrows and the trouble-shooting texts.
#include <QMouseEvent>
#include <QPainter>

#include "app/AppServices.h"
#include "control/NetworkInterfaceManager.h"
#include "control/ServerClock.h"
#include "control/StatusService.h"
#include "control/ZeloObject.h"
#include "ui/control/ZvRemoteControlList.h"
#include "ui/control/PrefListStyle.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudTheme.h"

namespace zelo {

using preflist::ListTheme;
using preflist::Q;
using preflist::QS;

namespace {

// One flag for the whole process, read by both lists, so comparing() gives the same answer
// whichever side is asked. The name, the copy arrows and the layout calls depend on it, so it has
// to change before them.
bool gComparisonOn = false;
// Set by the first search and left on when comparing stops, so a later search neither sets up the
// notification handler again nor repeats the countdown.
bool gSearchAnimationStarted = false;

double Now() {
  const auto& s = ZvRemoteControlList::services();
  return s.now ? s.now() : ServerNow();
}

}  // namespace

// Puts the file-wide flags back to their starting state. The lists' own members are not touched,
// so a list that is comparing has to be stopped or destroyed separately.
void ResetRemoteControlListComparison() {
  gComparisonOn = false;
  gSearchAnimationStarted = false;
}

ZvO_Control_Status* ZvRemoteControlList::service() const {
  const auto& s = services();
  return s.statusService ? s.statusService() : &ZvO_Control_Status::instance();
}

bool ZvRemoteControlList::comparing() const {
  return gComparisonOn;
}

// Either side may be asked: the answer is the right list's fixture name, and nothing while
// comparing is off. stopComparing() therefore reads it before it clears the flag and that name.
std::optional<std::string> ZvRemoteControlList::compareToZeloName() const {
  const ZvRemoteControlList* r = isRight_ ? this : right_;
  if (!gComparisonOn || !r) return std::nullopt;
  return r->fixtureName();
}

// Tries three sources in order: the name the user gave the live server object, the name last
// stored by updateNameForZelo(), then the given name. An empty user name counts as none. The
// prefix is stripped on each path, so callers can pass full server names.
std::string ZvRemoteControlList::screenNameForZeloWithName(const std::string& name) const {
  const ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  if (ZvO_Control_Status* svc = left ? left->service() : nullptr)
    if (auto server = svc->zeloObjectForName(name))
      if (auto user = server->userDefinedName(); user && !user->empty()) return StripServerNamePrefix(*user);
  if (left) {
    const auto it = left->displayNames_.find(name);
    if (it != left->displayNames_.end()) return StripServerNamePrefix(it->second);
  }
  return StripServerNamePrefix(name);
}

// Stores the unstripped name under the full server name. The lookup reads the left list's map, so
// an entry made on the right list would not be found.
void ZvRemoteControlList::updateNameForZelo(const ZeloObject& server) {
  const auto user = server.userDefinedName();
  const std::string shown = user && !user->empty() ? *user : server.name();
  displayNames_[server.name()] = shown;
}

// Collects this machine's ports and the server's network facts, then leaves the wording to
// TroubleShootText(). Ports and the local-address test can be replaced separately, so a test that
// needs both fixed must supply both.
std::optional<std::string> ZvRemoteControlList::troubleShootStrForZelo(const ZeloObject& server,
                                                                       bool shortString) const {
  const auto& s = services();
  std::vector<TroublePort> ports;
  if (s.ports) {
    ports = s.ports();
  } else {
    const ZeloNetworkInterface& net = ZeloNetworkInterface::networkInterface();
    const NetworkInterfaceList& list = net.list();
    for (size_t i = 0; i < list.ports.size(); ++i) {
      const NetworkPortRecord& r = list.ports[i];
      // A port without a readable name is listed under its BSD name.
      ports.push_back({r.BsdName(), net.getPortName(static_cast<int>(i)).value_or(r.BsdName()), r.address, r.mask});
    }
  }
  const bool local = s.isLocalAddress ? s.isLocalAddress(server.address())
                                      : ZeloNetworkInterface::networkInterface().isLocalAddress(server.address());
  TroubleServer t;
  t.address = server.address();
  t.ethIfName = server.ethIfName();
  t.multipleInterfaces = server.multipleInterfaces();
  t.otherSideSubnetMask = server.otherSideSubnetMask();
  t.displayName = screenNameForZeloWithName(server.name());
  return TroubleShootText(t, ports, local, Now(), shortString);
}

// Starts or resumes the search for servers; the right list ignores the call. The wanted flag must
// be on before the menu is rebuilt, because setupCompareMenu() lists servers only while it is set.
void ZvRemoteControlList::startupZvO_Control_Status() {
  if (isRight_) return;
  wantsStatusService_ = true;
  ZvO_Control_Status* svc = service();
  if (!gSearchAnimationStarted) {
    gSearchAnimationStarted = true;
    // While this count is not zero, setupCompareMenu() leaves the pop-up's enabled state alone and
    // compareButtonClicked() disables it.
    startupTimeout_ = 8;
    svc->setupRemoteNotificationHandler();
  }
  svc->startupTimerIfNeeded();
  // A copy of the names for the menu; a server that appears later is listed only after this list
  // is refreshed.
  serverList_ = svc->current();
  setupCompareMenu();
}

// Rebuilds the pop-up from nothing: a title, the stop item, then the servers. The selected text is
// saved before clear() wipes it, and is used below to find the same server again.
void ZvRemoteControlList::setupCompareMenu() {
  if (isRight_ || !comparePopUp_) return;
  const QString remembered = comparePopUp_->currentText();
  comparePopUp_->clear();
  popUpServers_.clear();
  ZvO_Control_Status* svc = wantsStatusService_ ? service() : nullptr;
  // 1.
  comparePopUp_->addItem(QS(CompareMenuFirstTitle(startupTimeout_, wantsStatusService_, !serverList_.empty())));
  if (startupTimeout_ == 0) comparePopUp_->setEnabled(wantsStatusService_);
  // 2.
  comparePopUp_->addItem(kCompareStopTitle);
  // 3.
  compareButton_->show();
  // 4.
  const std::string self = StripServerNamePrefix(fixtureName());
  int select = 0;
  if (svc) {
    for (const std::string& name : serverList_) {
      // This machine's own server is left out; both names are stripped so that a prefix on one of
      // them does not hide the match.
      if (StripServerNamePrefix(name) == self) continue;
      std::shared_ptr<ZeloObject> server = svc->zeloObjectForName(name);
      if (!server) continue;
      const double arrived = server->generalStatusArrived();
      // A server is silent when no status ever arrived or the last one is more than 5 old on the
      // Now() clock. With an arrival at 100, it still counts as heard at 105 and is silent at
      // 105.5. Only silent servers get the short trouble text in their title.
      const bool silent = arrived == 0 || Now() - arrived > 5;
      const std::string title = CompareMenuServerTitle(name, server->userDefinedName(), silent,
                                                       silent ? troubleShootStrForZelo(*server, true) : std::nullopt);
      comparePopUp_->addItem(QS(title));
      // Added together with the menu item, and only for servers really listed, so entry i always
      // belongs to pop-up item i + 2. A skipped server must add to neither.
      popUpServers_.push_back(name);
      // Matched by name and not by equal text, because the title can change between rebuilds, for
      // example when the server goes silent. Without a match the selection falls back to item 0.
      if (!remembered.isEmpty() && ZeloNameMatchesMenuItemTitle(name, remembered.toStdString()))
        select = comparePopUp_->count() - 1;
    }
  }
  comparePopUp_->setCurrentIndex(select);
}

// Switching on searches first, since the loop below needs the server list that the search fills,
// and then resumes the server compared last time. Switching off keeps that server's name for the
// next time.
void ZvRemoteControlList::compareButtonClicked(bool on) {
  clearUISleeping();
  if (!on) {
    stopComparing();
    return;
  }
  startupZvO_Control_Status();
  if (previousCompareToZeloName_) {
    bool found = false;
    for (size_t i = 0; i < popUpServers_.size(); ++i) {
      if (popUpServers_[i] == *previousCompareToZeloName_) {
        // Past the title and the stop item: the second server, i = 1, is item 3. The choice is
        // also passed on directly, so the comparison starts without relying on a signal from the
        // pop-up.
        comparePopUp_->setCurrentIndex(static_cast<int>(i) + 2);
        comparePopUpChosen(static_cast<int>(i) + 2);
        found = true;
        break;
      }
    }
    // The remembered server is not in the menu now, so it is forgotten and will not be resumed by
    // a later click.
    if (!found) previousCompareToZeloName_.reset();
  }
  if (startupTimeout_ != 0) comparePopUp_->setEnabled(false);
}

// Items 0 and 1 carry no server, so they leave the name empty and startComparing() ends the
// comparison. An index past the list does the same: with 3 servers the last valid index is 4.
void ZvRemoteControlList::comparePopUpChosen(int index) {
  clearUISleeping();
  if (!wantsStatusService_) startupZvO_Control_Status();
  std::optional<std::string> name;
  if (index >= 2 && static_cast<size_t>(index - 2) < popUpServers_.size()) name = popUpServers_[static_cast<size_t>(index - 2)];
  startComparing(name);
  // The comparison did not start or was stopped, so the pop-up goes back to its title instead of
  // naming a server that is not shown.
  if (!gComparisonOn) comparePopUp_->setCurrentIndex(0);
}

void ZvRemoteControlList::startComparing(const std::optional<std::string>& name) {
  if (isRight_) return;
  // 1.
  if (!name) {
    stopComparing();
    // Choosing no server is a deliberate end, so the name that stopComparing() has just remembered
    // is dropped again. This has to come after that call.
    previousCompareToZeloName_.reset();
    return;
  }
  ZvO_Control_Status* svc = service();
  std::shared_ptr<ZeloObject> server = svc ? svc->zeloObjectForName(*name) : nullptr;
  if (!server) {
    stopComparing();
    return;
  }
  // 2.
  server->setActive(true);
  // 3.
  if (!gComparisonOn) {
    // Runs only when going from off to on; changing from one server to another keeps the layout.
    // The flag is set first so that layout code asking comparing() already sees the new state.
    gComparisonOn = true;
    compareButton_->setChecked(true);
    layoutBaseView();
    setWindowLimits();
  }
  // 4.
  rightServer_ = server;
  // Set before the update, because compareToZeloName() reads the compared server's name from this
  // field.
  right_->setFixtureName(*name);
  // Forced, so the right list takes this server's dictionary even if its change counts happen to
  // equal those of the server shown before.
  updateRightServerComparison(*server, true);
  previousCompareToZeloName_ = *name;
}

// Undoes the search and the comparison separately, since a search can run with no server chosen.
// Calling it when both are off only resets the button and the pop-up.
void ZvRemoteControlList::stopComparing() {
  if (isRight_) return;
  compareButton_->setChecked(false);
  comparePopUp_->setEnabled(wantsStatusService_);
  if (wantsStatusService_) {
    // Must precede the block below, which clears the name this reads.
    if (auto name = compareToZeloName()) previousCompareToZeloName_ = name;
    // Cleared before the menu is rebuilt, so the rebuild lists no servers and empties
    // popUpServers_.
    wantsStatusService_ = false;
    setupCompareMenu();
    if (ZvO_Control_Status* svc = service()) svc->stopTimerAndCloseSockets();
  }
  if (gComparisonOn) {
    gComparisonOn = false;
    comparePopUp_->setCurrentIndex(0);
    right_->setFixtureName("");
    // The right list lets go of the server's dictionary before this list drops its own reference
    // to the server.
    right_->setDictionary(nullptr, nullptr);
    rightServer_.reset();
    layoutBaseView();
  }
}

// Brings the right list up to date with its server and decides whether the two sides can be
// compared. The dictionary and version are set first because the comparison input is read from
// them.
void ZvRemoteControlList::updateRightServerComparison(ZeloObject& server, bool force) {
  ZvRemoteControlList* r = isRight_ ? this : right_;
  if (!r) return;
  // 1.
  const ServerChanges changes = server.changes();
  // The dictionary is set again when forced, when the preference change count moved, or when the
  // list shows another dictionary. Otherwise it is left alone, which avoids a needless reload on a
  // repeated call.
  if (force || changes.prefsDict != r->serverChanges_.prefsDict || r->dict_ != &server.mutablePrefsDict()) {
    r->serverChanges_ = changes;
    // The list holds only a raw pointer into the server, so the server itself is passed as owner
    // to keep it alive. This needs a server already held by a shared_ptr.
    std::shared_ptr<ZeloObject> owner = server.shared_from_this();
    r->setDictionary(&owner->mutablePrefsDict(), owner);
  }
  // 2.
  server.getVersion(&r->vMajor_, &r->vMinor_);
  // 3.
  ComparisonInput in;
  in.address = server.address();
  in.major = r->vMajor_;
  in.minor = r->vMinor_;
  // An empty dictionary counts as no preferences.
  in.hasPrefs = server.prefsDict().isDictionary() && server.prefsDict().size() > 0;
  ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  // A major version of 0 means not yet known; the left list then takes this program's version,
  // once.
  if (left->vMajor_ == 0) GetAppVersion(left->vMajor_, left->vMinor_);
  in.leftMajor = left->vMajor_;
  in.leftMinor = left->vMinor_;
  in.leftKeys = left->sortedKeys();
  in.rightKeys = r->sortedKeys();
  if (in.address != 0) in.troubleShooting = troubleShootStrForZelo(server, false);
  const std::optional<std::string> status = ComparisonStatus(in);
  // 5.
  r->cannotCompareOrEdit_ = status.has_value();
  r->setServerStatus(status);
  setNeedsDisplayAll();
}

// ---- Copy arrows ----

bool ZvRemoteControlList::rowOffersCopying(const std::string& key) const {
  const ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  const ZvRemoteControlList* right = left ? left->right_ : nullptr;
  if (!left || !right || !gComparisonOn || left->cannotCompareOrEdit_ || right->cannotCompareOrEdit_) return false;
  const Value* l = left->entry(key);
  const Value* r = right->entry(key);
  if (!l || !r || !l->contains("_value") || !r->contains("_value")) return false;
  return !IsPrefValueEqual((*r)["_value"], *l);
}

// Only the row under the point matters here; whether it lies on an arrow is decided by ButtonAt().
bool ZvRemoteControlList::canCopyLeftSideToRightSide(QPointF point) const {
  const ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  const std::optional<std::string> key = left ? left->prefAtLocation(point) : std::nullopt;
  return key && rowOffersCopying(*key);
}

// The receiving list's setNewPrefValue() does the checking and sending, so a copy follows the same
// path as an edit. The refresh runs even if the value was refused, and then shows what is really
// stored. Callers make sure through rowOffersCopying() that the entry has a value.
void ZvRemoteControlList::copyToLeftSide(const std::string& key) {
  ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  ZvRemoteControlList* right = left->right_;
  const Value* r = right ? right->entry(key) : nullptr;
  if (!r) return;
  left->setNewPrefValue((*r)["_value"], key);
  refreshAfterCopy(key);
}

void ZvRemoteControlList::copyToRightSide(const std::string& key) {
  ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  ZvRemoteControlList* right = left->right_;
  const Value* l = left->entry(key);
  if (!l || !right) return;
  right->setNewPrefValue((*l)["_value"], key);
  refreshAfterCopy(key);
}

// Both sides are refreshed because a copy changes how the two rows compare. A selected row is
// selected again so that its live control follows the value, without scrolling the list under the
// mouse.
void ZvRemoteControlList::refreshAfterCopy(const std::string& key) {
  ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  for (ZvRemoteControlList* list : {left, left->right_}) {
    if (!list) continue;
    if (list->selectedPrefName_ == key)
      list->selectPref(key, false);
    else
      list->refreshPref(key);
  }
}

// Clears both help lines first, so at most one shows text: the line of the list that would receive
// the value. If both flags are set, the left one wins.
void ZvRemoteControlList::updateHelpTextForKey(const std::optional<std::string>& key, bool copyLeft,
                                               bool copyRight) {
  ZvRemoteControlList* left = isRight_ ? otherSide() : this;
  left->helpText_->clear();
  if (left->right_) left->right_->helpText_->clear();
  if (!key || !rowOffersCopying(*key)) return;
  QLabel* line = copyLeft ? left->helpText_ : copyRight && left->right_ ? left->right_->helpText_ : nullptr;
  if (!line) return;
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, Q(Color::toolTipColor(), Qt::yellow));
  line->setPalette(p);
  line->setText(kCopyHelp);
}

// Draws nothing until both lists have a dictionary. Keys and heights come from the left list,
// which keeps the strip's rows level with the list rows.
void ZvRemoteControlList::drawCopyingControls(QPainter& p, const QRect& dirty) {
  if (!dict_ || !right_ || !right_->dict_) return;
  const HudThemeRef t = theme() ? theme() : std::make_shared<ZeloHudTheme>();
  int y = 0, row = 0;
  for (const std::string& key : sortedKeys()) {
    const Value* e = entry(key);
    const int h = e ? static_cast<int>(EntryInt(*e, kHeightKey, kPrefRowHeight)) : kPrefRowHeight;
    const QRect rowRect(0, y, copying_->width(), h);
    if (rowRect.intersects(dirty)) {
      QColor c = Q(t->alternatingRowColor(row & 1), QColor(40, 40, 40));
      // Darkens the row colour to 70 percent, so a component of 200 becomes 140.
      c = QColor::fromRgbF(c.redF() * 0.7f, c.greenF() * 0.7f, c.blueF() * 0.7f);
      p.fillRect(rowRect, c);
      if (rowOffersCopying(key)) {
        for (int b = 0; b < 2; ++b) {
          const QRect r = (b == 0 ? ZvCopyingControls::kCopyToLeftRect : ZvCopyingControls::kCopyToRightRect).translated(0, y);
          const bool inside = r.contains(copying_->currentPt.toPoint());
          // The arrow looks pressed only while the mouse is still over the same arrow of the same
          // row; b + 1 gives the numbering used by downButton.
          const bool pressed = inside && copying_->mouseDownKey == key && copying_->downButton == b + 1;
          p.fillRect(r, pressed ? QColor(120, 120, 160) : inside ? QColor(100, 100, 100) : QColor(70, 70, 70));
          p.setPen(Q(t->textColor(), Qt::white));
          p.drawText(r, Qt::AlignCenter,
                     b == 0 ? QString(QChar(0x2190)) + "apply" : QString("apply") + QChar(0x2192));
        }
      }
    }
    // Advanced for rows outside the dirty area too; otherwise later rows would move up and swap
    // their alternating colours.
    y += h;
    ++row;
  }
}

ZvCopyingControls::ZvCopyingControls(ZvRemoteControlList* delegate, QWidget* parent)
    : QWidget(parent), delegate_(delegate) {
  setObjectName("copyingControls");
  // Without tracking, Qt reports moves only while a button is held, and the hover state would not
  // follow the mouse.
  setMouseTracking(true);
}

void ZvCopyingControls::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  delegate_->drawCopyingControls(p, event->rect());
}

void ZvCopyingControls::mousePressEvent(QMouseEvent* event) {
  delegate_->copyStripPressed(event->position());
}

void ZvCopyingControls::mouseMoveEvent(QMouseEvent* event) {
  delegate_->copyStripMoved(event->position());
}

void ZvCopyingControls::mouseReleaseEvent(QMouseEvent* event) {
  delegate_->copyStripReleased(event->position());
}

void ZvCopyingControls::leaveEvent(QEvent*) {
  // Forgetting the row makes the next move onto an arrow count as a change, even when it is the
  // same row as before.
  mouseHoverKey.reset();
  update();
}

namespace {

// Tests x only, so an arrow reacts over the full height of its row. QRect::right() is the last
// pixel inside, giving 10 to 63 for the left arrow and 68 to 121 for the right one; 65 falls in
// the gap and gives 0.
int ButtonAt(double x) {
  if (x >= ZvCopyingControls::kCopyToLeftRect.left() && x <= ZvCopyingControls::kCopyToLeftRect.right()) return 1;
  if (x >= ZvCopyingControls::kCopyToRightRect.left() && x <= ZvCopyingControls::kCopyToRightRect.right()) return 2;
  return 0;
}

}  // namespace

// Remembers the row and the arrow only when the row offers copying. Any other press leaves no key,
// so the release that follows does nothing.
void ZvRemoteControlList::copyStripPressed(QPointF point) {
  ZvCopyingControls* c = copying_;
  c->mouseDownKey.reset();
  c->mouseDownPt = c->currentPt = point;
  const std::optional<std::string> key = prefAtLocation(point);
  const int button = ButtonAt(point.x());
  c->downButton = 0;
  if (!key || button == 0 || !rowOffersCopying(*key)) return;
  c->mouseDownKey = key;
  c->downButton = button;
  c->update();
}

void ZvRemoteControlList::copyStripReleased(QPointF point) {
  ZvCopyingControls* c = copying_;
  // The press is copied out and cleared before any copying, so the arrow is no longer marked as
  // held while the lists refresh.
  const std::optional<std::string> key = c->mouseDownKey;
  const int began = c->downButton;
  c->mouseDownKey.reset();
  c->downButton = 0;
  c->currentPt = point;
  // The offer is tested again because the values may have changed while the button was down. Row
  // and arrow must match the press: pressing at x = 20 and releasing at x = 80 cancels.
  if (key && rowOffersCopying(*key) && prefAtLocation(point) == key && ButtonAt(point.x()) == began) {
    if (began == 1)
      copyToLeftSide(*key);
    else
      copyToRightSide(*key);
  }
  c->update();
}

void ZvRemoteControlList::copyStripMoved(QPointF point) {
  ZvCopyingControls* c = copying_;
  c->currentPt = point;
  const int button = ButtonAt(point.x());
  const bool left = button == 1, right = button == 2;
  // The row is looked up only when the mouse is on an arrow or has just left one. The last case
  // lets the change test below notice the departure and clear the help text.
  const std::optional<std::string> key =
      (c->hoverCopyLeft || c->hoverCopyRight || left || right) ? prefAtLocation(point) : std::nullopt;
  if (key != c->mouseHoverKey || left != c->hoverCopyLeft || right != c->hoverCopyRight) {
    c->hoverCopyLeft = left;
    c->hoverCopyRight = right;
    c->mouseHoverKey = key;
    c->update();
    updateHelpTextForKey(key, left, right);
  }
}

}  // namespace zelo
