#pragma once
// The Patch tab of the main window: the settings that place this server's
// own fixtures in the DMX input it is controlled by (protocol, base
// universe, DMX control profile, layer and output-master counts), stored in
// the preferences (protocol and universe per machine), and the outline of
// the resulting patch with the live DMX value of every parameter.
//
// One controller for the process (instance()), made at start-up after
// initPatchPrefs(). A half-second tick from the tab's first showing on
// watches the senders of the output masters' DMX (and announces changes
// with kZeloOutputDmxSourceIpChangedNotification, the controller as
// object, even while the tab is hidden), sleeps while the main window is in
// full-screen mode, rebuilds the outline when the preferences changed, and
// pushes changed input values into the detail rows.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/player/PatchItems.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTabWidget;
class QTimer;
class QWidget;
class TnLog;

namespace zelo {

class HudLabel;
class HudOutlineView;
class HudPopUpButton;
class HudView;
class LightweightScrollView;
class OverlayView;
class PatchOutlineModel;
class UserDefaults;
class VEditableTextField;
class ZvPatchHeaderView;

// A copy of each DMX input slot's 512 bytes, taken once per tick through a
// consistent read of the input store, which the tick compares and the
// detail rows draw from.
class PatchInputSnapshot {
 public:
  // Copies slot's latest frame when it is under 5 s old; false otherwise.
  using Reader = std::function<bool(int slot, uint8_t* out)>;
  PatchInputSnapshot();
  void setReader(Reader reader) { reader_ = std::move(reader); }
  // The next read of each slot copies again.
  void beginTick() { state_.fill(kUnread); }
  // The slot's bytes; none outside 0 to 8 or without fresh input.
  const uint8_t* slot(int slot);

 private:
  enum State : uint8_t { kUnread, kPresent, kAbsent };
  Reader reader_;
  std::array<std::array<uint8_t, kPatchUniverseChannels>, kPatchLastInputSlot + 1> bytes_{};
  std::array<State, kPatchLastInputSlot + 1> state_{};
};

class ZvPatchUI : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kOutputDmxSourceIpChangedNotification = "kZeloOutputDmxSourceIpChangedNotification";
  static constexpr const char* kFullScreenStatus = "Full Screen Mode\nUser Interface sleeping\nclick anywhere to wake";
  static constexpr const char* kNoPatchTitle = "<use F1/F2/F3 HUD in Output window to view Version 3.x DMX >";
  static constexpr int kTickMs = 500;
  static constexpr int kGroupRowHeight = 20;
  static constexpr uint32_t kUnknownSource = 0xdeadbeef;

  // ---- Process-wide ----
  // Start-up: the patch log, the profile, universe (this machine's) and
  // master count from the preferences.
  static void initPatchPrefs();
  // The controller, made and woken on the first call.
  static ZvPatchUI& instance();
  static ZvPatchUI* existingInstance();
  // Ends the controller (the program's end, tests).
  static void destroyInstance();
  // Finds the "Patch" tab of the tab view once, then updates the
  // controller's visibility, or (without a controller) the tab's warning.
  static void updateVisible(QTabWidget* tabs);
  // "Patch⚠️" or "Patch"; nothing when unchanged.
  static void updateTabViewItem(bool warning);
  static bool tabWarning();
  // Where "showNaturalValue" is kept (the standard user defaults unless set).
  static void setUserDefaults(UserDefaults* defaults);
  static TnLog& log();

  ~ZvPatchUI() override;

  // ---- The tab ----
  // Becomes the content of the Patch tab (the page at its index).
  void show(QTabWidget* tabs, QWidget* page);
  QWidget* baseView() const;

  // ---- Settings ----
  void selectDMXProfile(int type);
  void setDMX_Protocol(int protocol);
  void setUniverse(int universe);
  void setNumLayers(int count);
  void setUpLayerMenu(int limit);
  void setDMX_MasterCount(int count);
  void setupDMX_MasterCountMenu();
  void setupDMXProfileMenu();
  int rangeCheckUniverse();
  void rereadPrefsIfNeeded();
  void updateControlSourceIP();

  // ---- Refresh ----
  void tick();
  bool clearUISleeping();
  void showNaturalValueClicked(bool on);
  void updateDataSource();

  // ---- State (tests) ----
  const std::vector<PatchItemRef>& dataSource() const { return dataSource_; }
  bool isVisible() const { return isVisible_; }
  bool uiSleeping() const { return sleeping_; }
  bool showNaturalValue() const { return showNaturalValue_; }
  QTimer* timer() const { return timer_; }
  int outlineRebuilds() const { return rebuilds_; }
  uint32_t currentControlSourceIP() const { return currentControlSourceIP_; }
  // The views by their design names: "toAddrUniv", "toDMXProfile",
  // "toLayerCount", "toDMX_MasterCount", "toControlProtocol",
  // "toControlSourceIP", "toShowNaturalValue", "toPatchListView",
  // "toScrollView", "toHeaderView", "toPatchBox".
  QWidget* view(const char* name) const;
  HudOutlineView* outline() const;
  LightweightScrollView* scrollView() const;
  ZvPatchHeaderView* headerView() const;
  VEditableTextField* universeField() const;
  // The row widget of an item, when the outline has one.
  QWidget* rowViewForItem(const PatchItem* item) const;
  PatchInputSnapshot& inputSnapshot() { return input_; }

 private:
  ZvPatchUI();
  void buildViews();
  void awakeFromNib();
  void privateUpdateVisible();
  void patchActionProc(QObject* sender);
  void universeFieldCommitted();
  bool universeFieldCommand(QObject* field, QEvent* event);
  // The range check with the universe field as the warning view.
  int checkUniverseWithField(int universe, int protocol);
  void reloadOutline();
  void selectMenuIndex(HudPopUpButton* menu, int index);
  bool eventFilter(QObject* watched, QEvent* event) override;

  QPointer<HudView> baseView_;
  QPointer<QWidget> window_;
  QPointer<ZvPatchHeaderView> patchBox_;
  QPointer<VEditableTextField> addrUniv_;
  QPointer<HudPopUpButton> dmxProfile_, layerCount_, masterCount_, controlProtocol_;
  QPointer<HudLabel> controlSourceIP_;
  QPointer<ZvPatchHeaderView> headerView_;
  QPointer<QCheckBox> showNaturalValueBox_;
  QPointer<HudOutlineView> patchListView_;
  QPointer<LightweightScrollView> scrollView_;
  QPointer<OverlayView> rangeOverlay_;
  PatchOutlineModel* model_ = nullptr;
  QTimer* timer_ = nullptr;

  bool isVisible_ = false;
  bool sleeping_ = false, deferUpdate_ = false, wasInFullScreenMode_ = false;
  bool fromLayerMenu_ = false, fromMasterMenu_ = false;
  bool showNaturalValue_ = false;
  int lastPrefsGeneration_ = -1;
  int lastUniverse_ = -1;
  uint32_t currentControlSourceIP_ = kUnknownSource;
  std::vector<uint32_t> lastOutputSourceIPs_;
  std::vector<PatchItemRef> dataSource_;
  PatchInputSnapshot input_;
  int rebuilds_ = 0;
};

}  // namespace zelo
