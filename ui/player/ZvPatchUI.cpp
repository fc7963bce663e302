/*
 * Builds the controls for the DMX input settings and the fixture list below them, and keeps both
 * in step with the preferences and the live DMX input. The setters check a value, then write it to
 * the running settings, the preferences and the controls, and raise gPatchPrefsChanged. A timer
 * calls tick(), where rereadPrefsIfNeeded() consumes that flag or a new preferences generation: it
 * renews the blueprints, then the data source, then the outline's rows. The same tick compares the
 * live input with each row's cached values and repaints what changed. In full-screen mode the list
 * sleeps, and a rebuild that falls due is remembered until it wakes.
 */
#include "ui/player/ZvPatchUI.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "app/AppController.h"
#include "app/SystemLimits.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "core/UserDefaults.h"
#include "outputs/model/MixRectangle.h"
#include "platform/NotificationCenter.h"
#include "show/ZvPatchCommon.h"
#include "ui/player/PatchState.h"
#include "ui/player/PatchViews.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudTabView.h"
#include "ui/toolkit/HudTableView.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/VEditableTextDelegate.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

// ---- The outline's data source ----

// The outline's items: the groups at the top, each with its detail row.
// Rows are drawn by their index widgets; no row can be selected.
class PatchOutlineModel : public QAbstractItemModel {
 public:
  explicit PatchOutlineModel(QObject* parent) : QAbstractItemModel(parent) {}

  // The model holds its own copy of the item references, so the raw pointers in its indexes stay
  // valid while updateDataSource() clears the controller's list. The reset also makes the view
  // drop its index widgets, so reloadOutline() has to set them again after each call.
  void setItems(const std::vector<PatchItemRef>& items) {
    beginResetModel();
    items_ = items;
    endResetModel();
  }
  // An invalid index has a null internal pointer, so the result must be checked before use.
  static PatchItem* itemOf(const QModelIndex& index) { return static_cast<PatchItem*>(index.internalPointer()); }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid())
      return row < static_cast<int>(items_.size()) ? createIndex(row, 0, items_[static_cast<size_t>(row)].get())
                                                   : QModelIndex();
    PatchItem* group = itemOf(parent);
    // A group has at most one child, its detail row at row 0; rowCount() applies the same test and
    // the two must agree.
    if (row == 0 && group && group->isGroup && group->subItem) return createIndex(0, 0, group->subItem.get());
    return {};
  }
  QModelIndex parent(const QModelIndex& child) const override {
    PatchItem* item = itemOf(child);
    if (!item) return {};
    // The detail item is looked up as some group's subItem, and that group's position is the
    // parent's row. A group matches nothing here and gets the invalid index, which marks it as a
    // top-level row.
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i]->subItem.get() == item) return createIndex(static_cast<int>(i), 0, items_[i].get());
    return {};
  }
  int rowCount(const QModelIndex& parent) const override {
    if (!parent.isValid()) return static_cast<int>(items_.size());
    const PatchItem* item = itemOf(parent);
    return item && item->isGroup && item->subItem ? 1 : 0;
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override {
    const PatchItem* item = itemOf(index);
    // The height depends on the item, so group and detail rows can differ. The width of 1 is
    // nominal, since the one column is stretched by the header.
    if (item && role == Qt::SizeHintRole)
      return QSize(1, PatchOutlineRowHeight(*item, ZvPatchUI::kGroupRowHeight));
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
  }

 private:
  std::vector<PatchItemRef> items_;
};

namespace {

std::unique_ptr<ZvPatchUI> gInstance;
// True while instance() builds the object; existingInstance() then answers null, so
// updateVisible() does not work on a half-built controller.
bool gMaking = false;
TnLog* gLog = nullptr;
UserDefaults* gDefaults = nullptr;
// Guarded pointers: they turn null by themselves when the tab widget or its page is destroyed,
// which updateTabViewItem() and privateUpdateVisible() test for.
QPointer<QTabWidget> gTabs;
QPointer<QWidget> gTabPage;
bool gTabWarning = false;
// Set by every setter, consumed by the next re-read.
bool gPatchPrefsChanged = false;

constexpr const char* kPatchTabLabel = "Patch";
// Must begin with kPatchTabLabel, because updateVisible() finds the tab by that prefix whether or
// not the warning is shown.
constexpr const char* kPatchTabWarningLabel = "Patch\u26A0\uFE0F";
constexpr int kMasterCountAlways = 1;
constexpr int kSettingsBoxHeight = 96;
// Also the index of the first free column right of the pairs (0 to 5 are used), which takes the
// stretch.
constexpr int kSettingsColumns = 6;  // label and field of protocol, universe and source, in pairs
constexpr int kHeaderHeight = 32;
constexpr int kDetailMinimumWidth = 760;

UserDefaults& Defaults() { return gDefaults ? *gDefaults : UserDefaults::standard(); }

// The index doubles as the position in the protocol menu: 0 is Art-Net, 1 is sACN.
int ProtocolOfMachine() { return PatchProtocolIndex(GetIntPrefNamedOr("DMX_Protocol", true, 1)); }

// Masters count from 1. Zero and negative numbers give mix 0 without a lookup; the cast would turn
// a negative one into a huge master number.
int MixForMaster(int master) {
  return master > 0 ? MixRectangles::shared().firstMixForDMX_Master(static_cast<uint32_t>(master)) : 0;
}

HudPopUpButton* MakeMenu(QWidget* parent, const char* name) {
  auto* menu = new HudPopUpButton(parent);
  menu->setObjectName(name);
  return menu;
}

HudLabel* MakeLabel(const QString& text, QWidget* parent) {
  auto* label = new HudLabel(text, parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

// Each slot starts as unread, so nothing is copied until a row asks for it.
PatchInputSnapshot::PatchInputSnapshot() : reader_(CopyDmxInputSlotData) { state_.fill(kUnread); }

// Reads a slot on its first request and answers later requests from the kept copy, so the scan and
// the drawing of several rows see the same bytes. A failed read is kept as absent and not tried
// again while that state lasts. Returns null for an absent slot or one out of range; the bytes
// belong to this object.
const uint8_t* PatchInputSnapshot::slot(int slot) {
  if (slot < 0 || slot > kPatchLastInputSlot) return nullptr;
  State& state = state_[static_cast<size_t>(slot)];
  uint8_t* bytes = bytes_[static_cast<size_t>(slot)].data();
  if (state == kUnread) state = reader_ && reader_(slot, bytes) ? kPresent : kAbsent;
  return state == kPresent ? bytes : nullptr;
}

// ---- Process-wide ----

void ZvPatchUI::initPatchPrefs() {
  // Carries the stored preferences into the running settings without needing the window. The flag
  // raised at the end makes the next rereadPrefsIfNeeded() do its work even if the preferences
  // generation has not moved.
  log();
  SetPatchDmxProfile(GetIntPref("DMX_Profile"));
  SetPatchDmxUniverse(GetIntPrefNamed("DMX_Univ", true));
  SetPatchDmxMasterCount(GetIntPref("DMX_MasterCount"));
  gPatchPrefsChanged = true;
}

// Made on first use and kept for the rest of the process; destroyInstance() leaves it alone.
TnLog& ZvPatchUI::log() {
  if (!gLog) {
    gLog = new TnLog;
    gLog->setLoggingTag("PATCH");
  }
  return *gLog;
}

ZvPatchUI& ZvPatchUI::instance() {
  if (!gInstance) {
    gMaking = true;
    // The pointer is set before awakeFromNib() runs, so a call of instance() from there returns
    // this object instead of making a second one.
    gInstance.reset(new ZvPatchUI);
    gInstance->awakeFromNib();
    gMaking = false;
  }
  return *gInstance;
}

ZvPatchUI* ZvPatchUI::existingInstance() { return gMaking ? nullptr : gInstance.get(); }

// The tab pointers and the warning state are process-wide, so they are reset by hand along with
// the object. The log and the defaults set by setUserDefaults() stay.
void ZvPatchUI::destroyInstance() {
  gInstance.reset();
  gTabs = nullptr;
  gTabPage = nullptr;
  gTabWarning = false;
}

void ZvPatchUI::setUserDefaults(UserDefaults* defaults) { gDefaults = defaults; }

bool ZvPatchUI::tabWarning() { return gTabWarning; }

void ZvPatchUI::updateTabViewItem(bool warning) {
  // Range checks run often; an unchanged state leaves the tab's label alone.
  if (warning == gTabWarning) return;
  gTabWarning = warning;
  if (!gTabs || !gTabPage) return;
  // Looked up each time, as tabs can be moved or removed; -1 means the page is no longer in the
  // tab widget.
  const int index = gTabs->indexOf(gTabPage);
  if (index < 0) return;
  const QString label = warning ? QString::fromUtf8(kPatchTabWarningLabel) : QString(kPatchTabLabel);
  // A HudTabView has an item with a label of its own, which is set together with Qt's tab text.
  if (auto* hud = qobject_cast<HudTabView*>(gTabs.data()))
    if (HudTabViewItem* item = hud->item(index)) item->setLabel(label);
  gTabs->setTabText(index, label);
}

// Passing null skips the search for the tab and just renews the visibility, as show() and
// clearUISleeping() do.
void ZvPatchUI::updateVisible(QTabWidget* tabs) {
  if (!gTabPage && tabs) {
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->tabText(i).startsWith(kPatchTabLabel)) {
        gTabs = tabs;
        gTabPage = tabs->widget(i);
        break;
      }
  }
  // With a controller, visibility is its business. Without one the universe is still checked here,
  // so the tab can carry the warning before the page has ever been built.
  if (ZvPatchUI* ui = existingInstance()) {
    ui->privateUpdateVisible();
    return;
  }
  const int universe = GetDmxUniverse();
  // The check returns the universe to use; a result other than the one passed in means that one is
  // out of range.
  updateTabViewItem(ZvPatchCommon::rangeCheckUniverse(universe, ProtocolOfMachine(), 0, nullptr) != universe);
}

// ---- The controller ----

ZvPatchUI::ZvPatchUI() {
  buildViews();
  // One entry per possible output master; 0 stands for no sender, so the first sender found in a
  // tick counts as a change.
  lastOutputSourceIPs_.assign(static_cast<size_t>(SystemMaxOutputMasters()), 0);
}

ZvPatchUI::~ZvPatchUI() {
  // The timer and both event filters are detached before the views go, so neither calls back into
  // a controller that is being destroyed.
  if (timer_) timer_->stop();
  if (addrUniv_) addrUniv_->removeEventFilter(this);
  if (window_) window_->removeEventFilter(this);
  // The base view goes with the tab page when it was shown; otherwise here.
  if (baseView_ && !baseView_->parentWidget()) delete baseView_.data();
}

void ZvPatchUI::buildViews() {
  // Has no parent until show() puts it into the tab page; the destructor uses that to decide who
  // deletes it.
  baseView_ = new HudView;
  baseView_->setObjectName("toBaseView");
  auto* column = new QVBoxLayout(baseView_);
  column->setContentsMargins(6, 6, 6, 6);
  column->setSpacing(4);

  patchBox_ = new ZvPatchHeaderView(baseView_);
  patchBox_->setObjectName("toPatchBox");
  patchBox_->setFixedHeight(kSettingsBoxHeight);
  auto* grid = new QGridLayout(patchBox_);
  // The top margin clears the title strip: 32 + 6 = 38 points, which with the 6 at the bottom
  // leaves 52 of the box's 96 for the two rows of controls.
  grid->setContentsMargins(10, kHeaderHeight + 6, 10, 6);
  grid->setHorizontalSpacing(6);
  controlProtocol_ = MakeMenu(patchBox_, "toControlProtocol");
  // The order is the protocol index used by setDMX_Protocol() and patchActionProc(); swapping the
  // entries would swap the protocols.
  controlProtocol_->addItems({"Art-Net", "sACN"});
  addrUniv_ = new VEditableTextField(patchBox_);
  addrUniv_->setObjectName("toAddrUniv");
  controlSourceIP_ = new HudLabel(QString(), patchBox_);
  controlSourceIP_->setObjectName("toControlSourceIP");
  dmxProfile_ = MakeMenu(patchBox_, "toDMXProfile");
  layerCount_ = MakeMenu(patchBox_, "toLayerCount");
  masterCount_ = MakeMenu(patchBox_, "toDMX_MasterCount");
  grid->addWidget(MakeLabel("Protocol", patchBox_), 0, 0);
  grid->addWidget(controlProtocol_, 0, 1);
  grid->addWidget(MakeLabel("Universe", patchBox_), 0, 2);
  grid->addWidget(addrUniv_, 0, 3);
  grid->addWidget(MakeLabel("Source IP", patchBox_), 0, 4);
  grid->addWidget(controlSourceIP_, 0, 5);
  grid->addWidget(MakeLabel("Profile", patchBox_), 1, 0);
  grid->addWidget(dmxProfile_, 1, 1);
  grid->addWidget(MakeLabel("Layers", patchBox_), 1, 2);
  grid->addWidget(layerCount_, 1, 3);
  grid->addWidget(MakeLabel("Output Masters", patchBox_), 1, 4);
  grid->addWidget(masterCount_, 1, 5);
  // The fields keep their own widths; the room left stays right of them.
  grid->setColumnStretch(kSettingsColumns, 1);
  column->addWidget(patchBox_);

  headerView_ = new ZvPatchHeaderView(baseView_);
  headerView_->setObjectName("toHeaderView");
  headerView_->setFixedHeight(kHeaderHeight);
  auto* headerRow = new QHBoxLayout(headerView_);
  headerRow->setContentsMargins(0, 0, 10, 0);
  headerRow->addStretch(1);
  showNaturalValueBox_ = new HudCheckBox("Natural Values", headerView_);
  showNaturalValueBox_->setObjectName("toShowNaturalValue");
  headerRow->addWidget(showNaturalValueBox_);
  column->addWidget(headerView_);

  scrollView_ = new LightweightScrollView(baseView_);
  scrollView_->setObjectName("toScrollView");
  patchListView_ = new HudOutlineView;
  patchListView_->setObjectName("toPatchListView");
  patchListView_->setHeaderHidden(true);
  patchListView_->setRootIsDecorated(false);
  patchListView_->setIndentation(0);
  // Rows cannot be folded by the user; reloadOutline() opens them all, so each detail row stays in
  // view below its group.
  patchListView_->setItemsExpandable(false);
  // Makes the view ask the model for each row's own height instead of using the first row's for
  // all.
  patchListView_->setUniformRowHeights(false);
  patchListView_->setSelectionMode(QAbstractItemView::NoSelection);
  patchListView_->setFocusPolicy(Qt::NoFocus);
  patchListView_->header()->setStretchLastSection(true);
  // Keeps the single column at least 760 points wide, so a narrow window does not squeeze the
  // detail rows.
  patchListView_->header()->setMinimumSectionSize(kDetailMinimumWidth);
  model_ = new PatchOutlineModel(patchListView_);
  patchListView_->setModel(model_);
  scrollView_->setWidget(patchListView_);
  // Lets the user wake the list from within the scroll view, even while full-screen mode lasts;
  // tick() does not put it back to sleep then.
  scrollView_->setWakeHandler([this] { clearUISleeping(); });
  column->addWidget(scrollView_, 1);
}

// The order matters: menus are filled before a value is selected in them, and the profile comes
// before the layers, whose limit depends on it. The blueprints and the data source follow once the
// settings are fixed, and the rows come last.
void ZvPatchUI::awakeFromNib() {
  // 1.
  lastPrefsGeneration_ = -1;
  // Not 0, because 0 is a valid reading shown as N/A, and updateControlSourceIP() skips a source
  // equal to the stored one.
  currentControlSourceIP_ = kUnknownSource;
  // 2.
  for (HudLabel* label : patchBox_->findChildren<HudLabel*>()) label->setTextColor(Color::dimTextColor());
  // 4.
  setupDMXProfileMenu();
  selectDMXProfile(GetDmxProfile());
  setNumLayers(0);
  // 5.
  const int protocol = ProtocolOfMachine();
  // QComboBox emits activated for a choice by the user and not for setCurrentIndex(), so the
  // setters can update the menus without coming back through patchActionProc().
  connect(controlProtocol_, &QComboBox::activated, this, [this] { patchActionProc(controlProtocol_); });
  controlProtocol_->setCurrentIndex(protocol);
  setDMX_Protocol(protocol);
  // 6.
  connect(layerCount_, &QComboBox::activated, this, [this] { patchActionProc(layerCount_); });
  setDMX_MasterCount(0);
  connect(masterCount_, &QComboBox::activated, this, [this] { patchActionProc(masterCount_); });
  connect(dmxProfile_, &QComboBox::activated, this, [this] { patchActionProc(dmxProfile_); });
  // 7.
  addrUniv_->setText(QString::number(GetDmxUniverse()));
  VEditableTextDelegate::editableField(addrUniv_, [this](VEditableTextField*) { patchActionProc(addrUniv_); });
  addrUniv_->usesArithmetic = true;
  // Seen before the field's own key handling: Return moves the focus on.
  addrUniv_->installEventFilter(this);
  // 8.
  ZvPatchCommon::updatePatchBlueprints(GetDmxProfile() & 0xFF, GetDmxLayerCount(), GetDmxMasterCount());
  // Reads the blueprints renewed just above, so it cannot come before them.
  updateDataSource();
  // 9.
  scrollView_->setEnableDrawFocusRing(true);
  scrollView_->setFocusRingAlwaysDark(true);
  // 10.
  headerView_->setDrawHeaderOnly(true);
  headerView_->setTitle("Fixture Patch");
  patchBox_->setTitle("Control Input Setup");
  // 11.
  showNaturalValue_ = Defaults().boolValue("showNaturalValue");
  showNaturalValueBox_->setChecked(showNaturalValue_);
  connect(showNaturalValueBox_, &QCheckBox::clicked, this, [this](bool on) { showNaturalValueClicked(on); });
  reloadOutline();
}

void ZvPatchUI::show(QTabWidget* tabs, QWidget* page) {
  if (!page) return;
  gTabs = tabs;
  gTabPage = page;
  if (!page->layout()) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  // Adding the view to the layout makes the page its parent, and with that its owner.
  page->layout()->addWidget(baseView_);
  if (window_) window_->removeEventFilter(this);
  // window() gives the top-level widget at this moment, so the page must already sit in its final
  // window when show() is called.
  window_ = page->window();
  // The tab shows only while its window does.
  window_->installEventFilter(this);
  updateVisible(nullptr);
  clearUISleeping();
}

QWidget* ZvPatchUI::baseView() const { return baseView_; }

void ZvPatchUI::privateUpdateVisible() {
  // Visible means that the page is the current tab and its window is shown; tick() refreshes the
  // rows under this condition.
  isVisible_ = gTabs && gTabPage && gTabs->currentWidget() == gTabPage && window_ && window_->isVisible();
  // Started by the first call and left running while hidden, since tick() also watches the senders
  // of the output masters.
  if (!timer_) {
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start();
  }
}

// ---- Settings ----

void ZvPatchUI::selectMenuIndex(HudPopUpButton* menu, int index) {
  if (menu) menu->setCurrentIndex(index);
}

void ZvPatchUI::setupDMXProfileMenu() {
  dmxProfile_->clear();
  // The entries come from the preference schema, so the menu and the preference share one list of
  // profiles.
  const Value description = GetPrefSchema()["DMX_Profile"];
  bool mismatch = false;
  const std::vector<PatchProfileMenuItem> items = PatchProfileMenuItems(description, &mismatch);
  // A mismatch is reported, and the menu is still filled with the items that came back.
  if (mismatch) log().e("### Error: PrefDirectory Profile _list and _list_tags don't match!\n");
  // Separators take up menu positions too, so a position says nothing about the profile; the
  // number travels as item data and is found again with findData().
  for (const PatchProfileMenuItem& item : items) {
    if (item.separator)
      dmxProfile_->insertSeparator(dmxProfile_->count());
    else
      dmxProfile_->addItem(QString::fromStdString(item.title), item.tag);
  }
  // The profile names follow the same list.
  Value names = GetPrefSchema()["DMX_ProfileName"];
  // A missing or malformed entry is replaced by an empty dictionary, so that the list can be set
  // in it.
  if (!names.isDictionary()) names = Value(Dictionary{});
  names.set("_list", description["_list"].isArray() ? description["_list"] : Value(Array{}));
  if (PrefsProvider* prefs = GetPrefsProvider()) prefs->setSchemaEntry("DMX_ProfileName", std::move(names));
  BumpPrefsGeneration(0, kPrefsOriginLocal);
}

// Takes a profile number, not a menu position. A number the menu lacks is replaced by
// kPatchFallbackProfile in the running setting, the preference and the menu, so the three agree.
void ZvPatchUI::selectDMXProfile(int type) {
  const int index = dmxProfile_->findData(type);
  const bool found = index >= 0;
  if (found) dmxProfile_->setCurrentIndex(index);
  log().i("selectDMXProfile %d (%d)\n", type, found ? 1 : 0);
  SetPatchDmxProfile(type);
  if (!found) {
    type = kPatchFallbackProfile;
    SetPatchDmxProfile(type);
    SetIntPref("DMX_Profile", type);
    dmxProfile_->setCurrentIndex(dmxProfile_->findData(type));
  }
  SetIntPref("DMX_Profile", type);
  gPatchPrefsChanged = true;
  // After the profile is stored, because setNumLayers() takes its limit from GetDmxProfile(). The
  // 0 asks it to keep the stored count as far as the new profile allows.
  setNumLayers(0);
  setDMX_MasterCount(0);
  // Runs once profile, layers and masters are all set, so the reselection works with the complete
  // new settings.
  ReselectDmxProfile();
  BumpPrefsGeneration(0, kPrefsOriginLocal);
}

// Returns the universe to use and shows the outcome in the field: red text, tooltip and callout
// for a warning, the normal look otherwise. It stores nothing; the callers decide whether to keep
// the result.
int ZvPatchUI::checkUniverseWithField(int universe, int protocol) {
  std::string warning;
  const int result = ZvPatchCommon::rangeCheckUniverse(universe, protocol, 0, &warning);
  // The check itself works without the field; only its display is skipped.
  if (!addrUniv_) return result;
  QPalette palette = addrUniv_->palette();
  if (!warning.empty()) {
    palette.setColor(QPalette::Text, ToQColor(Color::redColor()));
    addrUniv_->setPalette(palette);
    addrUniv_->setToolTip(QString::fromStdString(warning));
    // One callout for one message: a check that finds the same universe out
    // of range again leaves the open one.
    if (!rangeOverlay_ || rangeOverlay_->messageText() != warning) {
      // A different message replaces the open callout, so two never stand over the field together.
      if (rangeOverlay_) rangeOverlay_->dismiss();
      rangeOverlay_ = OverlayView::addOverlayViewWithTitle(warning, addrUniv_);
      if (rangeOverlay_) rangeOverlay_->addOkButton();
    }
  } else {
    // Applying the cell again takes back the red text colour of an earlier warning.
    addrUniv_->cell().apply(*addrUniv_, addrUniv_->drawsBackground(), addrUniv_->backgroundColor());
    addrUniv_->setToolTip(QString::fromStdString(UniverseFieldToolTip(protocol)));
  }
  return result;
}

void ZvPatchUI::setDMX_Protocol(int p) {
  const int q = PatchProtocolIndex(p);
  int universe = GetDmxUniverse();
  // The old universe is first brought to the side of the range where the protocols differ:
  // universe 0 under Art-Net becomes kSacnFirstUniverse for sACN, and 40000 under sACN becomes
  // kArtNetLastUniverse for Art-Net.
  if (q == 1) {
    if (universe <= 0) universe = kSacnFirstUniverse;
    addrUniv_->setToolTip("sACN universe 1 to 63999");
  } else {
    if (universe > kArtNetLastUniverse) universe = kArtNetLastUniverse;
    addrUniv_->setToolTip("Art-Net universe 0 to 32767");
  }
  universe = checkUniverseWithField(universe, q);
  // From here on the same checked value goes to the running setting, the DMX input, the
  // preferences and the field, so they cannot drift apart.
  SetPatchDmxUniverse(universe);
  SetDmxInputProtocol(q);
  SetDmxBaseUniverse(universe);
  SetIntPrefNamed("DMX_Protocol", q, true);
  SetIntPrefNamed("DMX_Univ", universe, true);
  addrUniv_->setText(QString::number(universe));
  controlProtocol_->setCurrentIndex(q);
  BumpPrefsGeneration(0, kPrefsOriginLocal);
  gPatchPrefsChanged = true;
}

void ZvPatchUI::setUniverse(int u) {
  const int protocol = ProtocolOfMachine();
  // Clamped before the check, so a typed number beyond the protocol's range ends at its nearest
  // limit.
  u = ClampUniverseToProtocol(u, protocol);
  u = checkUniverseWithField(u, protocol);
  SetDmxBaseUniverse(u);
  SetPatchDmxUniverse(u);
  SetIntPrefNamed("DMX_Univ", u, true);
  addrUniv_->setText(QString::number(u));
  // The generation is not bumped here; the flag makes the next rereadPrefsIfNeeded() do it after
  // renewing the blueprints.
  gPatchPrefsChanged = true;
}

void ZvPatchUI::setNumLayers(int n) {
  const int limit = PatchLayerLimit(GetDmxProfile());
  int requested = n;
  // 0 asks for the stored count, and a stored 0 counts as 1. The requested number is kept apart
  // from the stored one to tell below whether it exceeded the profile's limit.
  if (requested == 0) requested = GetIntPref("layercount") == 0 ? 1 : GetIntPref("layercount");
  if (GetDmxProfile() == kPatchEmbeddedProfile) requested = 10;
  const int count = PatchLayerCountFor(n, GetIntPref("layercount"), GetDmxProfile());
  SetPatchDmxLayerCount(count);
  SetIntPref("layercount", count);
  gPatchPrefsChanged = true;
  // A choice made in the menu that fits the limit is already shown, so the menu is left alone. In
  // the other cases it is rebuilt, because the limit or the selected count may have changed.
  if (!(fromLayerMenu_ && requested <= limit)) setUpLayerMenu(limit);
  if (requested > limit) BumpPrefsGeneration(0, kPrefsOriginLocal);
}

void ZvPatchUI::setUpLayerMenu(int limit) {
  layerCount_->clear();
  const int n = SystemMaxLayers();
  for (int i = 1; i <= n; ++i) layerCount_->addItem(QString::number(i));
  if (auto* items = qobject_cast<QStandardItemModel*>(layerCount_->model()))
    for (int i = std::max(limit, 0); i < n; ++i)
      if (QStandardItem* item = items->item(i)) item->setEnabled(false);
  // As an unsigned number a negative preference becomes very large and selects the last entry,
  // like one that is too big. A stored 0 gives position -1, no selection.
  const unsigned stored = static_cast<unsigned>(GetIntPref("layercount"));
  layerCount_->setCurrentIndex(static_cast<int>(std::min(stored, static_cast<unsigned>(n))) - 1);
}

// The argument is ignored: whatever is asked for, the running setting and the preference become
// kMasterCountAlways.
void ZvPatchUI::setDMX_MasterCount(int) {
  SetPatchDmxMasterCount(kMasterCountAlways);
  SetIntPref("DMX_MasterCount", kMasterCountAlways);
  if (!fromMasterMenu_) setupDMX_MasterCountMenu();
}

void ZvPatchUI::setupDMX_MasterCountMenu() {
  const unsigned stored = static_cast<unsigned>(GetIntPref("DMX_MasterCount"));
  masterCount_->clear();
  const int m = SystemMaxOutputMasters();
  for (int i = 1; i <= m; ++i) masterCount_->addItem(QString::number(i));
  // A stored count above the maximum selects the last entry; the unsigned comparison sends
  // negative values there as well.
  masterCount_->setCurrentIndex(stored > static_cast<unsigned>(m) ? m - 1 : static_cast<int>(stored) - 1);
}

int ZvPatchUI::rangeCheckUniverse() {
  const int universe = GetDmxUniverse();
  // Takes the protocol from the menu, where no selection (-1) counts as Art-Net.
  const int r = checkUniverseWithField(universe, controlProtocol_->currentIndex() == 1 ? 1 : 0);
  // The tab warns as long as the check would use another universe; the stored universe is not
  // changed here.
  updateTabViewItem(r != universe);
  return r;
}

void ZvPatchUI::patchActionProc(QObject* sender) {
  if (sender == addrUniv_) {
    universeFieldCommitted();
  } else if (sender == controlProtocol_) {
    setDMX_Protocol(controlProtocol_->currentIndex());
  } else if (sender == dmxProfile_) {
    // The item's data is the profile number; the position would be off after a separator.
    selectDMXProfile(dmxProfile_->currentData().toInt());
    rangeCheckUniverse();
  } else if (sender == layerCount_) {
    // Held during the call so that setNumLayers() does not clear the menu whose signal is being
    // handled, unless the limit forces it.
    fromLayerMenu_ = true;
    const int index = layerCount_->currentIndex();
    setNumLayers(index + 1);
    // Without a selection the call above was setNumLayers(0), which keeps the stored count; the
    // menu is then set to show it.
    if (index < 0) layerCount_->setCurrentIndex(GetDmxLayerCount() - 1);
    fromLayerMenu_ = false;
    rangeCheckUniverse();
    ReselectDmxProfile();
  } else if (sender == masterCount_) {
    // Keeps setDMX_MasterCount() from rebuilding the menu while its own signal is handled.
    fromMasterMenu_ = true;
    const int index = masterCount_->currentIndex();
    setDMX_MasterCount(index + 1);
    if (index < 0) masterCount_->setCurrentIndex(GetDmxMasterCount() - 1);
    fromMasterMenu_ = false;
    rangeCheckUniverse();
    ReselectDmxProfile();
  }
}

// A text that is no number keeps the universe (shown again, clamped as it is).
void ZvPatchUI::universeFieldCommitted() {
  const QString text = addrUniv_->text().trimmed();
  bool ok = false;
  // The user's number format is tried first, then the plain one with a decimal point, so 12,7 is
  // read under a German locale and 12.7 under one that refuses it.
  double typed = QLocale().toDouble(text, &ok);
  if (!ok) typed = text.toDouble(&ok);
  // Texts such as inf and nan parse as numbers, so they are turned away separately.
  if (!ok || !std::isfinite(typed)) {
    log().w("Universe '%s' is no number, the universe stays %d\n", text.toStdString(), GetDmxUniverse());
    setUniverse(GetDmxUniverse());
    return;
  }
  // Clamped before the cast, since converting a double outside the range of int is undefined.
  // Decimals are cut off: 12.7 gives 12, and 1e12 gives INT_MAX, which setUniverse() then brings
  // into the protocol's range.
  setUniverse(static_cast<int>(std::clamp(std::trunc(typed), double(INT_MIN), double(INT_MAX))));
}

// Returns true when the key has been dealt with and must not reach the field.
bool ZvPatchUI::universeFieldCommand(QObject* watched, QEvent* event) {
  auto* field = qobject_cast<VEditableTextField*>(watched);
  if (!field || event->type() != QEvent::KeyPress || !field->isEditing()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const EditCommandType command = VEditableTextDelegate::cmdTypeForKey(key->key(), key->modifiers());
  if (command == EditCommandNone) return false;
  // Any command closes the range warning of the settings.
  if (window_)
    if (OverlayView* overlay = window_->findChild<OverlayView*>()) overlay->dismiss();
  // Other commands have closed the warning by now and go on to the field's own handling.
  if (command != EditCommandReturn || key->text() != "\r") return false;
  VEditableTextDelegate::doCommandForField(field, EditCommandReturn);
  // The focus chain is a ring, so the walk ends when it is back at the field; hidden, disabled and
  // non-tab widgets are passed over. The Return command runs first, while the field still has the
  // focus.
  for (QWidget* next = field->nextInFocusChain(); next && next != field; next = next->nextInFocusChain())
    if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
      next->setFocus(Qt::TabFocusReason);
      break;
    }
  return true;
}

bool ZvPatchUI::eventFilter(QObject* watched, QEvent* event) {
  // Compared as plain objects: a view being destroyed passes here too.
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress && watched == static_cast<QObject*>(addrUniv_.data()) &&
      universeFieldCommand(watched, event))
    return true;
  // The event is observed and still passed on, so the window is shown or hidden as usual.
  if ((type == QEvent::Show || type == QEvent::Hide) && watched == static_cast<QObject*>(window_.data()))
    privateUpdateVisible();
  return QObject::eventFilter(watched, event);
}

// Does nothing unless a setter raised the flag or the preferences generation moved. Asleep, it
// still renews the blueprints for a setter's change, but leaves the rows and marks the update as
// deferred.
void ZvPatchUI::rereadPrefsIfNeeded() {
  const int generation = GetPrefsGeneration();
  if (generation == lastPrefsGeneration_ && !gPatchPrefsChanged) return;
  if (gPatchPrefsChanged || !sleeping_) {
    const bool wasChanged = gPatchPrefsChanged;
    const bool changed =
        ZvPatchCommon::updatePatchBlueprints(GetDmxProfile() & 0xFF, GetDmxLayerCount(), GetDmxMasterCount());
    rangeCheckUniverse();
    // Compared with the universe of the last run, so a change made outside the setters is also
    // announced.
    const bool universeChanged = GetDmxUniverse() != lastUniverse_;
    lastUniverse_ = GetDmxUniverse();
    gPatchPrefsChanged = false;
    if (changed || wasChanged || universeChanged) BumpPrefsGeneration(0, kPrefsOriginLocal);
  }
  // Read after the bump above; with the older number, this method's own bump would trigger it
  // again at the next tick.
  lastPrefsGeneration_ = GetPrefsGeneration();
  if (sleeping_) {
    deferUpdate_ = true;
    return;
  }
  gPatchPrefsChanged = false;
  deferUpdate_ = false;
  // The data source comes first, since reloadOutline() makes its rows from it.
  updateDataSource();
  reloadOutline();
}

void ZvPatchUI::updateControlSourceIP() {
  const uint32_t s = DmxInputSourceAddress(GetDmxUniverse());
  // Leaves at once for an unchanged source, so the log gets a line per change and not per tick.
  if (s == currentControlSourceIP_) return;
  currentControlSourceIP_ = s;
  // Address 0 means no sender and is shown as N/A in red.
  const std::string text = s ? PatchIPv4Text(s) : std::string("N/A");
  controlSourceIP_->setText(QString::fromStdString(text));
  controlSourceIP_->setTextColor(s ? Color::defaultTextColor() : Color::redColor());
  log().i("Control Input source changed to %s\n", text);
}

// ---- Refresh ----

void ZvPatchUI::tick() {
  // Starts a new round of slot reads; the scan below and the rows' drawing share what is read from
  // here on.
  input_.beginTick();
  // The senders of the output masters, watched whether or not the tab shows.
  bool sendersChanged = false;
  // Bounded by the size of the array, which was fixed in the constructor.
  const int masters = std::min(GetDmxMasterCount(), static_cast<int>(lastOutputSourceIPs_.size()));
  for (int i = 0; i < masters; ++i) {
    int universe = 0, address = 0;
    if (!OutputDmxAddress(i, &universe, &address)) continue;
    const uint32_t s = DmxInputSourceAddress(universe);
    if (s == lastOutputSourceIPs_[static_cast<size_t>(i)]) continue;
    lastOutputSourceIPs_[static_cast<size_t>(i)] = s;
    sendersChanged = true;
  }
  // Posted once per tick, however many masters changed their sender.
  if (sendersChanged) NotificationCenter::defaultCenter().post(kOutputDmxSourceIpChangedNotification, this);
  updateControlSourceIP();
  // The work above is needed with the tab hidden too; the rest serves what is on screen.
  if (!isVisible_) return;

  if (IsFullScreenMode()) {
    // Puts the list to sleep once, on entering full-screen mode. If the user wakes it there, this
    // flag is still set, so it stays awake and is refreshed as usual.
    if (!wasInFullScreenMode_) {
      wasInFullScreenMode_ = true;
      sleeping_ = true;
      patchListView_->hide();
      scrollView_->setServerStatus(QString(kFullScreenStatus));
      // updateDataSource() hides the scroll view for a profile without a patch, but the status
      // text needs it shown.
      if (scrollView_->isHidden()) scrollView_->show();
    }
    if (sleeping_) {
      rereadPrefsIfNeeded();
      return;
    }
  } else {
    // Leaving full-screen mode wakes the list and lets the next entry put it to sleep again.
    wasInFullScreenMode_ = false;
    clearUISleeping();
  }

  rereadPrefsIfNeeded();

  for (const PatchItemRef& group : dataSource_) {
    const uint32_t s = DmxInputSourceAddress(group->univ);
    if (s != group->currentControlSourceIP) {
      group->currentControlSourceIP = s;
      if (auto* row = qobject_cast<ZvTableRowView*>(rowViewForItem(group.get())))
        row->setUniv(group->univ, s, group->addrMin, group->addrMax);
    }
    // Finds the first item down the chain that has a cache, normally the detail below the group; a
    // group without any is skipped.
    PatchItem* detail = group.get();
    while (detail && !detail->cache) detail = detail->subItem.get();
    if (!detail) continue;
    PatchParamCache& cache = *detail->cache;
    // A slot without data arrives here as null. The scan answers with no change, a redraw of the
    // row, or a list of single cells.
    const PatchLiveScan scan = ScanPatchLiveValues(cache, input_.slot(cache.univOffset));
    auto* row = qobject_cast<ZvPatchDetailView*>(rowViewForItem(detail));
    if (!row || scan.change == PatchLiveScan::kNone) continue;
    if (scan.change == PatchLiveScan::kRedrawRow) {
      row->setNeedsDisplay(true);
      continue;
    }
    const QRectF visible = row->visibleRegion().boundingRect();
    // Starts empty and grows to enclose the rectangles of the changed cells.
    QRectF dirty;
    for (const auto& [j, k] : scan.cells)
      dirty = dirty.united(row->addDirtyIndex(j, k, cache.params[static_cast<size_t>(j)][static_cast<size_t>(k)], visible));
    // With a full redraw pending, the separate cells need no painting of their own, as that redraw
    // covers them.
    if (dirty.width() > 0 && !row->needsFullRedraw()) row->displayDirtyCells();
  }
}

// Returns whether the list was asleep.
bool ZvPatchUI::clearUISleeping() {
  if (!sleeping_) return false;
  sleeping_ = false;
  // No real generation is expected to be -1, so the next tick sees a difference and makes up for
  // the deferred rebuild.
  if (deferUpdate_) lastPrefsGeneration_ = -1;
  deferUpdate_ = false;
  updateVisible(nullptr);
  scrollView_->setServerStatus(std::nullopt);
  patchListView_->show();
  return true;
}

void ZvPatchUI::showNaturalValueClicked(bool on) {
  showNaturalValue_ = on;
  Defaults().set("showNaturalValue", Value(on));
  for (const PatchItemRef& group : dataSource_) {
    PatchItem* item = group.get();
    while (item && !item->cache) item = item->subItem.get();
    if (!item) continue;
    QWidget* row = rowViewForItem(item);
    // Without a widget for the item, the whole viewport is repainted in place of single rows.
    if (!row) {
      patchListView_->viewport()->update();
      return;
    }
    if (auto* detail = qobject_cast<ZvPatchDetailView*>(row)) {
      detail->setNeedsDisplay(true);
      // The switch changes how the values are written in the whole row, so repainting only cells
      // with new input would leave the others in the old form.
      detail->setNeedsFullRedraw(true);
    }
  }
  patchListView_->viewport()->update();
}

void ZvPatchUI::updateDataSource() {
  dataSource_.clear();
  // Such a profile leaves the data source empty, so the following reloadOutline() makes no rows;
  // the header takes over the space's message.
  if (!PatchProfileHasFixturePatch(GetDmxProfile())) {
    scrollView_->hide();
    headerView_->setTitle(kNoPatchTitle);
    headerView_->setDrawHeaderOnly(false);
    headerView_->update();
    return;
  }
  // Runs when the scroll view was hidden by an earlier profile, and restores the header's title
  // and look.
  if (scrollView_->isHidden()) {
    scrollView_->show();
    headerView_->setTitle("Fixture Patch");
    headerView_->setDrawHeaderOnly(true);
    headerView_->update();
  }
  dataSource_ = BuildPatchDataSource(ZvPatchCommon::patchBlueprints(), ZvPatchCommon::zvPatchProfilesFlat(),
                                     GetDmxUniverse(), MixForMaster);
}

// Rebuilds the rows from scratch; callers run updateDataSource() first.
void ZvPatchUI::reloadOutline() {
  model_->setItems(dataSource_);
  patchListView_->expandAll();
  for (int row = 0; row < model_->rowCount(QModelIndex()); ++row) {
    const QModelIndex group = model_->index(row, 0, QModelIndex());
    // Model rows and data source entries correspond one to one, as the model has just copied the
    // list.
    const PatchItemRef& item = dataSource_[static_cast<size_t>(row)];
    auto* view = new ZvTableRowView;
    view->setGroupRowStyle(true);
    view->setName(QString::fromStdString(item->name));
    view->setUniv(item->univ, item->currentControlSourceIP, item->addrMin, item->addrMax);
    view->setStatusString(item->statusString);
    // setIndexWidget() hands the widget to the view, which deletes it when the model is reset.
    patchListView_->setIndexWidget(group, view);
    if (!item->subItem) continue;
    auto* detail = new ZvPatchDetailView(item->subItem);
    // Drawing reads through the same snapshot as tick(), so a row paints the bytes that were
    // scanned.
    detail->setInputSource([this](int slot) { return input_.slot(slot); });
    // Asked for at drawing time, so showNaturalValueClicked() needs only a repaint and no new
    // rows.
    detail->setNaturalValues([this] { return showNaturalValue_; });
    detail->setLog(&log());
    patchListView_->setIndexWidget(model_->index(0, 0, group), detail);
  }
  patchListView_->viewport()->update();
  ++rebuilds_;
}

// Searches groups and their details by item address; null when the item is not in the model or has
// no widget set.
QWidget* ZvPatchUI::rowViewForItem(const PatchItem* item) const {
  if (!item || !model_) return nullptr;
  for (int row = 0; row < model_->rowCount(QModelIndex()); ++row) {
    const QModelIndex group = model_->index(row, 0, QModelIndex());
    if (PatchOutlineModel::itemOf(group) == item) return patchListView_->indexWidget(group);
    const QModelIndex detail = model_->index(0, 0, group);
    if (detail.isValid() && PatchOutlineModel::itemOf(detail) == item) return patchListView_->indexWidget(detail);
  }
  return nullptr;
}

QWidget* ZvPatchUI::view(const char* name) const {
  // The base view is gone once the tab page that owned it has been destroyed.
  if (!baseView_) return nullptr;
  if (QString(name) == "toPatchListView") return patchListView_;
  return baseView_->findChild<QWidget*>(name);
}

HudOutlineView* ZvPatchUI::outline() const { return patchListView_; }
LightweightScrollView* ZvPatchUI::scrollView() const { return scrollView_; }
ZvPatchHeaderView* ZvPatchUI::headerView() const { return headerView_; }
VEditableTextField* ZvPatchUI::universeField() const { return addrUniv_; }

}  // namespace zelo
