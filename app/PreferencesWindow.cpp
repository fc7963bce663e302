/*
 * Builds the preferences window on its first showing, copies the controller's machine settings
 * into the controls each time it is shown, and passes the user's edits to the controller's
 * actionProc. Each widget is wrapped in a control found by its tag, so the controller works with
 * tags, texts and indexes instead of widgets. One window is shared by the whole program; hooks may
 * be set before it exists and are handed over when it is made. The OSC tab starts empty and is
 * filled when first selected.
 */
#include "app/PreferencesWindow.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

#include "app/AppMirrors.h"
#include "app/ZvOController.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"

namespace zelo {

namespace {

// Kept apart from the window, so hooks registered early survive until one is made, and also
// outlast its destruction.
PreferencesWindowHooks& Hooks() {
  static PreferencesWindowHooks hooks;
  return hooks;
}
std::unique_ptr<PreferencesWindow>& Shared() {
  static std::unique_ptr<PreferencesWindow> window;
  return window;
}

// Item texts count from 1 and indexes from 0, so the selection is always the setting minus one.
constexpr int kMaxFrameDivisionItems = 8;
constexpr int kWindowScaleItems = 10;

}  // namespace

// ---- The controls ----

int QtSettingsControl::selectedIndex() const {
  // Each accessor fits one kind of widget. On another kind the readers give -1, empty text or 0,
  // and the writers do nothing.
  return combo() ? combo()->currentIndex() : -1;
}
std::string QtSettingsControl::selectedTitle() const {
  return combo() && combo()->currentIndex() >= 0 ? combo()->currentText().toStdString() : std::string();
}
std::string QtSettingsControl::text() const {
  return field() ? field()->text().toStdString() : std::string();
}
// A check box answers 1 or 0; a field's number loses any fraction in the cast.
int QtSettingsControl::intValue() const {
  if (checkBox()) return checkBox()->isChecked() ? 1 : 0;
  return field() ? static_cast<int>(SettingsNumber(text())) : 0;
}
void QtSettingsControl::setText(const std::string& text) {
  if (field()) field()->setText(QString::fromStdString(text));
}
void QtSettingsControl::removeAllItems() {
  if (combo()) combo()->clear();
}
void QtSettingsControl::addItem(const std::string& title) {
  if (combo()) combo()->addItem(QString::fromStdString(title));
}
std::vector<std::string> QtSettingsControl::itemTitles() const {
  std::vector<std::string> titles;
  if (combo())
    for (int i = 0; i < combo()->count(); ++i) titles.push_back(combo()->itemText(i).toStdString());
  return titles;
}
// Selecting from code does not emit activated, the signal tied to actionProc, so filling the
// window is not taken for an edit.
void QtSettingsControl::selectItem(int index) {
  if (combo()) combo()->setCurrentIndex(index);
}
void QtSettingsControl::setEnabled(bool on) {
  if (widget_) widget_->setEnabled(on);
}

// ---- The window ----

void SetPreferencesWindowHooks(PreferencesWindowHooks hooks) {
  Hooks() = std::move(hooks);
  if (Shared()) Shared()->setHooks(Hooks());
}
PreferencesWindow* GetPreferencesWindow() {
  return Shared().get();
}
// Only the first call uses its controller; later calls return the existing window with the
// controller it was made with.
PreferencesWindow& PreferencesWindowFor(ZvOController& controller) {
  if (!Shared()) {
    Shared() = std::make_unique<PreferencesWindow>(controller);
    Shared()->setHooks(Hooks());
  }
  return *Shared();
}

// Call this while the controller and the QApplication still exist, since the destructor uses the
// first and deletes widgets. A later PreferencesWindowFor makes a new window.
void DestroyPreferencesWindow() {
  Shared().reset();
}

// Makes no widgets; these wait for showPreferences.
PreferencesWindow::PreferencesWindow(ZvOController& controller) : controller_(controller) {}

PreferencesWindow::~PreferencesWindow() {
  // The controller holds pointers to two controls owned here, so it must drop them before they go.
  // Deleting the window then deletes its child widgets through Qt's ownership.
  controller_.setSettingsPopUps(nullptr, nullptr);
  delete window_;
}

// Gives null for an unknown tag, and for every tag until build has run.
QtSettingsControl* PreferencesWindow::control(int tag) const {
  auto it = controls_.find(tag);
  return it == controls_.end() ? nullptr : it->second.get();
}

void PreferencesWindow::build() {
  window_ = new ZeloHudWindow;
  window_->setObjectName("toPrefsWindow");
  window_->setWindowTitle("Preferences");
  auto* layout = new QVBoxLayout(window_->contentView());
  tabs_ = new HudTabView(window_);
  tabs_->setObjectName("toPrefsTab");
  layout->addWidget(tabs_);
  auto* machine = new QWidget;
  auto* form = new QFormLayout(machine);
  // Connects signals that only the user's action raises: activated, editingFinished and clicked.
  // Setting a text, index or check mark from code therefore does not call actionProc. With window_
  // as the context, the connections end when it is deleted.
  auto add = [&](int tag, const char* name, const char* label, QWidget* w) {
    w->setObjectName(name);
    form->addRow(label, w);
    auto c = std::make_unique<QtSettingsControl>(tag, w);
    // This pointer stays good after the move below, because the map takes over the same heap
    // object.
    QtSettingsControl* sender = c.get();
    if (auto* box = qobject_cast<QComboBox*>(w))
      QObject::connect(box, &QComboBox::activated, window_, [this, sender] { controller_.actionProc(*sender); });
    else if (auto* line = qobject_cast<QLineEdit*>(w))
      QObject::connect(line, &QLineEdit::editingFinished, window_,
                       [this, sender] { controller_.actionProc(*sender); });
    else if (auto* check = qobject_cast<QCheckBox*>(w))
      QObject::connect(check, &QCheckBox::clicked, window_, [this, sender] { controller_.actionProc(*sender); });
    controls_[tag] = std::move(c);
  };
  // This list and the device lists start empty and are filled at each showing, as their contents
  // depend on the machine.
  add(kSettingSyncGroup, "toSyncGroupPopup", "Sync Group", new QComboBox);
  add(kSettingNetwork, "toNetworkPopup", "Sync Interface", new QComboBox);
  auto* division = new QComboBox;
  for (int i = 1; i <= kMaxFrameDivisionItems; ++i) division->addItem(QString::number(i));
  add(kSettingFrameDivision, "toPlayerFrameDivisionPopup", "Frame Division", division);
  auto* scale = new QComboBox;
  // Ten steps from "10%" to "100%"; index 2 is "30%".
  for (int i = 1; i <= kWindowScaleItems; ++i) scale->addItem(QString("%1%").arg(i * 10));
  add(kSettingWindowScale, "toPlayerWindowScalePopup", "Window Scale", scale);
  add(kSettingSyncDelay, "toSyncDelay", "Sync Delay (ms)", new QLineEdit);
  add(kSettingAudioOffset, "toAudioOffset", "Audio Offset (s)", new QLineEdit);
  add(kSettingClearColour, "toClearColorRGB", "Clear Colour (R, G, B)", new QLineEdit);
  add(kSettingVolumeDoubled, "toVolumeIsDoubled", "Volume Doubled", new QCheckBox);
  auto* warn = new QComboBox;
  // The index itself is the setting, so 2 means "10 s". Reordering these items would change what
  // stored settings mean; the rate list below works the same way.
  warn->addItems({"Off", "5 s", "10 s", "15 s", "30 s"});
  add(kSettingEndOfClipWarn, "toEndOfClipWarnTimePopup", "End of Clip Warning", warn);
  add(kSettingAudioDevice, "toAudioOutputDevicePopup", "Audio Output", new QComboBox);
  add(kSettingCardDevice, "toBlackmagicOutputDevicePopup", "Video Output Device", new QComboBox);
  add(kSettingCardFormat, "toBlackmagicFormatPopup", "Video Output Format", new QComboBox);
  add(kSettingNdiEnable, "toNdiOutputEnableCheckbox", "Network Video Output", new QCheckBox);
  add(kSettingNdiFormat, "toNdiOutputFormatCheckbox", "Network Video Alpha", new QCheckBox);
  auto* rate = new QComboBox;
  rate->addItems({"Full Rate", "Half Rate"});
  add(kSettingNdiRate, "toNdiRatePopup", "Network Video Rate", rate);
  add(kSettingNdiWidth, "toNdiWidth", "Network Video Width", new QLineEdit);
  add(kSettingNdiHeight, "toNdiHeight", "Network Video Height", new QLineEdit);
  tabs_->addItem(machine, std::make_unique<HudTabViewItem>(QVariant(0), "Machine"));
  oscTab_ = new QWidget;
  tabs_->addItem(oscTab_, std::make_unique<HudTabViewItem>(QVariant(1), "OSC"));
  // Connected after both tabs are in, so the tab changes caused by building do not reach
  // tabSelected.
  QObject::connect(tabs_, &QTabWidget::currentChanged, window_, [this](int index) { tabSelected(index); });
  // The controller keeps these two pointers until the destructor clears them.
  controller_.setSettingsPopUps(control(kSettingNetwork), control(kSettingCardFormat));
}

void PreferencesWindow::tabSelected(int index) {
  // An index of -1 means there is no current tab. Replacing the tab below changes the current one
  // and re-enters this method, which settingUpOsc_ stops.
  if (index < 0 || !tabs_->tabText(index).contains("OSC") || oscSetUp_ || settingUpOsc_) return;
  settingUpOsc_ = true;
  if (hooks_.setupOscPrefsTab) {
    // The OSC preferences bring their own tab in place of the empty one.
    const int before = tabs_->count();
    hooks_.setupOscPrefsTab(tabs_);
    if (tabs_->count() > before) {
      // The hook is taken to have appended its tab last. If it added none, the empty tab stays.
      QWidget* real = tabs_->widget(tabs_->count() - 1);
      const int empty = tabs_->indexOf(oscTab_);
      if (empty >= 0) tabs_->removeTab(empty);
      // removeTab only takes the page out of the widget and does not delete it.
      delete oscTab_;
      oscTab_ = real;
      tabs_->setCurrentWidget(real);
    }
  }
  // Set even when there is no hook, so the set-up is tried once per window.
  oscSetUp_ = true;
  settingUpOsc_ = false;
}

QWidget* PreferencesWindow::showOscPrefsTab() {
  // Comes first because it builds the tabs. Selecting the OSC tab may then replace oscTab_ within
  // the call, so the member is read again for the return.
  showPreferences();
  if (tabs_->currentWidget() != oscTab_) tabs_->setCurrentWidget(oscTab_);
  return oscTab_;
}

void PreferencesWindow::fillDevicePopUps() {
  MachineSettings& s = controller_.machineSettings();
  LifecycleHooks& life = controller_.lifecycleHooks();
  // 10.
  QComboBox* audio = control(kSettingAudioDevice)->combo();
  audio->clear();
  audio->addItems({"None", "OS Default"});
  if (life.audioOutputDevices)
    if (const Value devices = life.audioOutputDevices(); const Array* list = devices.asArray())
      for (const Value& d : *list) audio->addItem(QString::fromStdString(d["deviceName"].stringValue()));
  // A remembered name that is not in the list gives -1, which leaves nothing selected.
  audio->setCurrentIndex(audio->findText(QString::fromStdString(s.audioOutputDeviceName)));
  // 11.
  QComboBox* device = control(kSettingCardDevice)->combo();
  device->clear();
  device->addItem("None");
  device->setCurrentIndex(0);
  const QString remembered = QString::fromStdString(s.blackmagicOutputDeviceName);
  if (!remembered.startsWith("None")) {
    // The remembered device is listed as missing until the loop finds it. With "Card A" unplugged,
    // "Card A - Missing" stays selected; when it is present, that item is removed and "Card A" is
    // selected.
    device->addItem(remembered + " - Missing");
    device->setCurrentIndex(1);
  }
  s.blackmagicDevices = life.decklinkOutputInterfaces ? life.decklinkOutputInterfaces() : Value(Array{});
  // The loop dereferences asArray, so any other result becomes an empty list first.
  if (!s.blackmagicDevices.isArray()) s.blackmagicDevices = Value(Array{});
  for (const Value& d : *s.blackmagicDevices.asArray()) {
    const QString name = QString::fromStdString(d["device_name"].stringValue());
    device->addItem(name);
    if (name != remembered) continue;
    // The missing item goes before the name is looked up, because removing it shifts the indexes
    // of those after it.
    if (const int missing = device->findText(remembered + " - Missing"); missing >= 0) device->removeItem(missing);
    device->setCurrentIndex(device->findText(name));
    s.blackmagicModes = d["display_modes"].isArray() ? d["display_modes"] : Value(Array{});
  }
  // 12.
  QComboBox* format = control(kSettingCardFormat)->combo();
  format->clear();
  // Formats are offered only when the remembered device is present: the text of a missing one
  // carries the suffix and does not match. If no mode equals the stored one, the list has no
  // selection.
  if (device->currentIndex() > 0 && s.blackmagicModes.isArray() && device->currentText() == remembered) {
    int selected = -1;
    for (const Value& m : *s.blackmagicModes.asArray()) {
      format->addItem(QString::fromStdString(m["name"].stringValue()));
      if (m["mode"].isString() && m["mode"].stringValue() == s.blackmagicMode) selected = format->count() - 1;
    }
    format->setCurrentIndex(selected);
    format->setEnabled(true);
  } else {
    format->addItem("N/A");
    format->setEnabled(false);
  }
}

void PreferencesWindow::updatePreferences() {
  // Refreshes the device lists alone, and does nothing before the first showing.
  if (window_) fillDevicePopUps();
}

void PreferencesWindow::showPreferences() {
  if (!window_) build();
  MachineSettings& s = controller_.machineSettings();
  LifecycleHooks& life = controller_.lifecycleHooks();
  // 1.
  if (!netTimer_) {
    // Made once at the first showing; this class does not stop it when the window closes, so the
    // network updates go on until the object is destroyed.
    netTimer_ = std::make_unique<QTimer>();
    QObject::connect(netTimer_.get(), &QTimer::timeout, [this] { controller_.netUpdate(); });
    netTimer_->start(kNetUpdateMs);
  }
  // 2.
  if (life.loadNetworkPopUp) life.loadNetworkPopUp(*control(kSettingNetwork), s.syncInterface);
  // 3.
  QComboBox* group = control(kSettingSyncGroup)->combo();
  group->clear();
  group->addItems({"None", "A", "B", "C", "D", "E", "F", "G", "H"});
  if (s.syncGroup.empty()) s.syncGroup = "A";
  // "_" stands for no group and selects "None"; "C" is found at index 3.
  group->setCurrentIndex(s.syncGroup == "_" ? 0 : group->findText(QString::fromStdString(s.syncGroup)));
  // 4.
  if (s.playerFrameDiv <= 0) {
    // A division below 1 has no item, so the setting and the stored preference are both set to 1
    // before the index is taken.
    s.playerFrameDiv = 1;
    SetPrefFromString("frame_div", "1", true);
  }
  control(kSettingFrameDivision)->selectItem(static_cast<int>(s.playerFrameDiv) - 1);
  // 5.
  if (!(s.playerWindowScale >= 10)) {
    // The negated test catches NaN as well as scales below 10.
    s.playerWindowScale = 100.0;
    SetPrefFromString("win_scale", "100", true);
  }
  // Rounds down to a listed step: 75 gives 7.5, cut to 7, so index 6, "70%".
  control(kSettingWindowScale)->selectItem(static_cast<int>(std::trunc(s.playerWindowScale / 10)) - 1);
  // 6-9.
  control(kSettingSyncDelay)->setText(std::to_string(s.syncDelay));
  // Read from the shared mirrors rather than from the machine settings, and shown to the
  // millisecond.
  control(kSettingAudioOffset)->setText(StringWithFormat("%0.3f", double(GetAppMirrors().audioOffset.load())));
  control(kSettingClearColour)
      ->setText(StringWithFormat("%0.1f, %0.1f, %0.1f", s.clearColor[0], s.clearColor[1], s.clearColor[2]));
  control(kSettingVolumeDoubled)->checkBox()->setChecked(s.volumeDoubled);
  // 10-12.
  fillDevicePopUps();
  // 13, 14.
  control(kSettingEndOfClipWarn)->selectItem(s.endOfClipWarnTime);
  control(kSettingNdiEnable)->checkBox()->setChecked(s.ndiOutputEnable != 0);
  control(kSettingNdiFormat)->checkBox()->setChecked(s.ndiOutputFormat != 0);
  control(kSettingNdiRate)->selectItem(static_cast<int>(s.playerNdiOutputRate));
  control(kSettingNdiWidth)->setText(std::to_string(s.ndiOutputWidth));
  control(kSettingNdiHeight)->setText(std::to_string(s.ndiOutputHeight));
  // 15.
  window_->setIsPanel(true);
  window_->setEscKeyDoesNotCancelPanel(true);
  window_->show();
  window_->raise();
  window_->activateWindow();
  LogPrintf("preferences window shown (%d tabs)\n", tabs_->count());
  // Without a main window it goes to the screen's origin. It moves to the main window's corner
  // only when the two are on different screens; otherwise its place is kept.
  QWidget* main = hooks_.mainWindow ? hooks_.mainWindow() : nullptr;
  if (!main)
    window_->move(0, 0);
  else if (main->screen() != window_->screen())
    window_->move(main->frameGeometry().topLeft());
}

void ZvOController::showPreferences() {
  PreferencesWindowFor(*this).showPreferences();
}

void ZvOController::updatePreferences() {
  // Looks the window up without creating it, so a device change alone never makes one.
  if (PreferencesWindow* w = GetPreferencesWindow()) w->updatePreferences();
}

}  // namespace zelo
