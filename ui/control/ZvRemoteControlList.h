#pragma once
// The preference list editor: the preferences of one server as a list of
// rows grouped by topic, painted by the list itself (no table view), with
// one real control on the selected row (a check box, a text field, a
// pop-up or an editor panel). Two lists exist, made together by create():
// the left one shows this server and drives the right one, which shows a
// server chosen for comparison; a strip between them copies values across.
//
// The logic without a view is PrefListModel.h. Values of the left list go
// to the preference store (SetPrefFromString, origin 128); values of the
// right list to the compared server through "ZeloRemoteNotification", which
// the status service sends. Main thread only.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/ZeloImage.h"
#include "core/Value.h"
#include "platform/NotificationCenter.h"
#include "ui/control/PrefListModel.h"
#include "ui/control/VideoPreviewView.h"

namespace zelo {

class CameraSettingsPanel;
class HudButton;
class HudCheckBox;
class HudPopUpButton;
class VEditableTextField;
class ZeloObject;
class ZvO_Control_Status;
class ZvRemoteControlList;

namespace media {
class VideoPreviewViewController;
}

inline constexpr const char* kZvRemoteControlListToZeloOstrel = "ZvRemoteControlListToZeloOstrel";
inline constexpr const char* kZeloOstrelToZvRemoteControlList = "ZeloOstrelToZvRemoteControlList";

// What the lists reach outside themselves; tests replace parts.
struct RemoteControlListServices {
  std::function<ZvO_Control_Status*()> statusService;  // the process's service, made on first use
  std::function<bool()> fullScreen;                    // the main window is in full-screen mode
  std::function<std::string()> computerName;
  std::function<std::vector<TroublePort>()> ports;  // this machine's ports
  std::function<bool(uint32_t)> isLocalAddress;
  std::function<double()> now;  // the server model's clock
  // Hands a capture card's screen preview to the card input of a preview
  // record (registered by the program).
  std::function<void(const std::shared_ptr<void>& cardInput, std::shared_ptr<void> screenPreview)>
      setCardScreenPreview;
};

// The list view: draws through its list and hands it the mouse.
class ZvRemoteControlListView : public QWidget {
 public:
  explicit ZvRemoteControlListView(ZvRemoteControlList* controller, QWidget* parent = nullptr);
  ZvRemoteControlList* controller() const { return controller_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ZvRemoteControlList* controller_;
};

// The strip of copy arrows between the two lists.
class ZvCopyingControls : public QWidget {
 public:
  explicit ZvCopyingControls(ZvRemoteControlList* delegate, QWidget* parent = nullptr);
  static constexpr QRect kCopyToLeftRect{10, 3, 54, 23};
  static constexpr QRect kCopyToRightRect{68, 3, 54, 23};
  std::optional<std::string> mouseHoverKey, mouseDownKey;
  bool hoverCopyLeft = false, hoverCopyRight = false;
  QPointF mouseDownPt{-1, -1}, currentPt{-1, -1};
  int downButton = 0;  // 1 left arrow, 2 right arrow

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ZvRemoteControlList* delegate_;
};

class ZvRemoteControlList : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTickSeconds2 = 1;  // the update runs every 0.5 s
  static constexpr const char* kSleepingStatus = "Full Screen Mode\nUser Interface sleeping\nclick anywhere to wake";
  static constexpr const char* kCopyHelp = "set preference from other zelo";

  // The pair: the left list (returned, also leftList()) with its right one.
  static ZvRemoteControlList* create();
  static ZvRemoteControlList* leftList();
  // Both lists go (tests, and the program before the controllers).
  static void destroyAll();
  static void setServices(RemoteControlListServices services);
  static const RemoteControlListServices& services();

  ~ZvRemoteControlList() override;

  // ---- The model ----
  void setLocalZeloAppPrefs(const Value& schema);
  // The dictionary shown, kept alive by owner; null empties the list.
  void setDictionary(Value* dictionary, std::shared_ptr<void> owner);
  Value* dictionary() const { return dict_; }
  std::vector<std::string> sortedKeys() const;
  void update();
  void updateValues();
  void refreshPref(const std::optional<std::string>& key);
  void refreshDictionary();
  void prefIncrNotification(int64_t type);
  void selectPref(const std::optional<std::string>& key, bool allowScroll = true);
  Value dflt() const;
  void search(const std::string& text);
  void findNext();
  void find();
  // The search field's menu: "Recent Searches", the recent searches (the
  // last kRecentSearches, newest first), "Clear".
  void setupSearchFieldMenu();
  static constexpr size_t kRecentSearches = 10;
  QMenu* searchMenu() const { return searchMenu_; }
  const std::vector<std::string>& recentSearches() const { return recentSearches_; }
  void setServerStatus(const std::optional<std::string>& status);
  const std::optional<std::string>& serverStatus() const { return serverStatus_; }
  bool clearUISleeping();
  bool isSleeping() const { return uiSleeping_; }

  const std::optional<std::string>& selectedPrefName() const { return selectedPrefName_; }
  const Value& selectedPrefValues() const { return selectedPrefValues_; }
  QWidget* selectedPrefControlView() const { return selectedPanel_; }
  bool cannotCompareOrEdit() const { return cannotCompareOrEdit_; }
  void setCannotCompareOrEdit(bool on) { cannotCompareOrEdit_ = on; }
  bool isRightSideComparison() const { return isRight_; }
  ZvRemoteControlList* otherSide() const;
  int vMajor() const { return vMajor_; }
  int vMinor() const { return vMinor_; }
  // The software version of the server shown (the left list takes this
  // program's while it has none).
  void setVersion(int major, int minor) {
    vMajor_ = major;
    vMinor_ = minor;
  }
  const ServerChanges& serverChanges() const { return serverChanges_; }
  const std::vector<int>& searchMatchRows() const { return searchMatchRows_; }

  // ---- Editing ----
  // Checks, stores and sends one value; false when refused.
  bool setNewPrefValue(const Value& value, const std::string& key);
  void actionProc(QWidget* sender);
  void resetToDefault();
  std::optional<std::string> deferredWarningKey() const { return deferredWarningKey_; }
  bool commitFlashing() const { return flashCommitButton_ != 0; }
  bool commitGreen() const { return flashCommitGreen_; }
  // Tests: the time the commit flash measures.
  void setClockForTesting(std::function<double()> clock) { clock_ = std::move(clock); }

  // ---- Views ----
  QWidget* baseView() const { return baseView_; }
  ZvRemoteControlListView* view() const { return view_; }
  QScrollArea* scrollView() const { return scroll_; }
  QLabel* helpText() const { return helpText_; }
  QLabel* nameField() const { return nameField_; }
  QLineEdit* searchField() const { return searchField_; }
  HudButton* compareButton() const { return compareButton_; }
  HudPopUpButton* comparePopUp() const { return comparePopUp_; }
  ZvCopyingControls* copyingControls() const { return copying_; }
  HudCheckBox* liveCheckBox() const { return checkBox_; }
  VEditableTextField* liveTextField() const { return textField_; }
  QWidget* panel(PrefPanel kind) const;
  QMenu* resetMenu() const { return resetMenu_; }
  VideoPreviewView* previewView() const { return preview_.data(); }
  void setFixtureName(const std::string& name);
  std::string fixtureName() const;
  void setNeedsDisplayAll();
  void recalculateHeight();
  // The row key at a point of the list view (group headings by name).
  std::optional<std::string> prefAtLocation(QPointF point) const;
  // The top of a row in the list view, -1 when it is not listed.
  int rowTop(const std::string& key) const;
  int desiredHeight() const { return desiredHeight_; }
  static QWidget* controlInView(QWidget* view, int tag);
  const RemoteControlListMetrics& metrics() const { return metrics_; }

  // ---- Comparison ----
  void startupZvO_Control_Status();
  void setupCompareMenu();
  void compareButtonClicked(bool on);
  void comparePopUpChosen(int index);
  void startComparing(const std::optional<std::string>& name);
  void stopComparing();
  void updateRightServerComparison(ZeloObject& server, bool force);
  std::optional<std::string> compareToZeloName() const;
  bool comparing() const;
  bool searching() const { return wantsStatusService_; }
  int startupTimeout() const { return startupTimeout_; }
  bool canCopyLeftSideToRightSide(QPointF point) const;
  bool rowOffersCopying(const std::string& key) const;
  void copyToLeftSide(const std::string& key);
  void copyToRightSide(const std::string& key);
  void refreshAfterCopy(const std::string& key);
  void updateHelpTextForKey(const std::optional<std::string>& key, bool copyLeft, bool copyRight);
  std::optional<std::string> troubleShootStrForZelo(const ZeloObject& server, bool shortString) const;
  std::string screenNameForZeloWithName(const std::string& name) const;
  void updateNameForZelo(const ZeloObject& server);

  // ---- The gear menu (its button stays hidden: the program gives no
  // commands menu) and the window's least size ----
  void setCommandsMenu(QMenu* commands) { commandsMenu_ = commands; }
  // "Prefs Menu", with "Send Command" holding the commands menu when given.
  QMenu* menuForEvent();
  void showActionMenu();
  void menuAction() {}
  // The comparison width while comparing, else 701, by 400.
  static QSize minimumSize();

  // ---- Drawing and the mouse (the views call these) ----
  void drawRect(QPainter& painter, const QRect& dirty, const QRect& visible);
  void drawCopyingControls(QPainter& painter, const QRect& dirty);
  void mouseDown(QPointF point, Qt::MouseButtons buttons);
  void mouseMoved(QPointF point);
  void mouseExited();
  void copyStripPressed(QPointF point);
  void copyStripReleased(QPointF point);
  void copyStripMoved(QPointF point);

 private:
  explicit ZvRemoteControlList(bool right);
  void buildViews();
  void buildPanels();
  void layoutBaseView();
  // Grows the window (never shrinks it) to hold both lists and the pop-up.
  void setWindowLimits();
  void resizeIfNeeded();
  int setupHeightForPref(const std::string& key, int y, bool select);
  void privateSelectPref(const std::string& key, bool allowScroll);
  void hideLiveControls();
  void prepareEditorPanel();
  void showSelectedControlAtRow(int rowY);
  // keepText: the field is being typed into; only its place follows the row.
  void placeLiveControl(const std::string& key, const Value& entry, bool keepText = false);
  void loadEditValues();
  void commitEditValues();
  int addOrRemoveEditItem(int segment);
  int reloadArrayItemSelector();
  // The item selector's titles with the item texts (while its menu is open).
  void showItemValuesInSelector(QComboBox* selector);
  void warnIfNotFound(QWidget* field, const std::string& text);
  void showMessage(const std::string& message, const std::string& key);
  void sendValue(const std::string& key, const Value& value);
  void captureConnectionReply(const std::shared_ptr<void>& preview);
  void resetPressed(const std::string& key, QPointF point);
  void drawRow(QPainter& p, const Value* entry, const std::string& key, int row, int y, const QRect& visible,
               int height);
  Value* mutableEntry(const std::string& key);
  const Value* entry(const std::string& key) const;
  void stepSleeping();
  ZvO_Control_Status* service() const;
  double clockNow() const;
  void setEditValue(int tag, int64_t value);
  // The left list's search text (both lists highlight by it).
  std::string searchText() const;
  void rememberSearch(const std::string& text);

  const bool isRight_;
  RemoteControlListMetrics metrics_;
  RowRects rects_;
  ZvRemoteControlList* right_ = nullptr;  // the left list's right list

  // Model.
  Value* dict_ = nullptr;
  std::shared_ptr<void> dictOwner_;
  std::shared_ptr<Value> localPrefs_;
  int localPrefUpdates_ = -1;
  bool forceUpdate_ = false;
  std::optional<std::string> selectedPrefName_;
  Value selectedPrefDict_;
  Value selectedPrefValues_;
  QPointer<QWidget> selectedPanel_;
  bool selectedRectFound_ = false;
  QRect selectedRect_;
  std::optional<std::string> previouslySelectedPrefName_;
  std::optional<std::string> scrollItemToVisible_;
  int desiredHeight_ = 0;
  std::vector<int> searchMatchRows_;
  std::optional<std::string> serverStatus_;
  bool cannotCompareOrEdit_ = false;
  bool uiSleeping_ = false, wasInFullScreen_ = false;
  int vMajor_ = 0, vMinor_ = 0;
  ServerChanges serverChanges_;
  std::optional<std::string> deferredWarningKey_;
  Value deferredWarningVal_;
  double flashCommitButton_ = 0;
  bool flashCommitGreen_ = false;
  int64_t editorValues_[16] = {};
  std::optional<std::string> mouseHoverKey_, resetMouseDownKey_;
  QPointF mouseDownPt_{-1, -1}, currentPt_{-1, -1};
  QRect editingAlignmentRect_;
  std::function<double()> clock_;

  // Comparison (left list).
  bool wantsStatusService_ = false;
  int startupTimeout_ = 0;
  std::optional<std::string> previousCompareToZeloName_;
  std::vector<std::string> serverList_;
  std::map<std::string, std::string> displayNames_;
  std::vector<std::string> popUpServers_;  // the server of each pop-up item past the first two
  std::shared_ptr<ZeloObject> rightServer_;  // the right list's server

  // Views.
  QPointer<QWidget> baseView_;
  ZvRemoteControlListView* view_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* document_ = nullptr;
  QLabel* header_ = nullptr;
  QLabel* helpText_ = nullptr;
  QLabel* nameField_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  HudButton* gearButton_ = nullptr;
  HudButton* compareButton_ = nullptr;
  HudPopUpButton* comparePopUp_ = nullptr;
  ZvCopyingControls* copying_ = nullptr;
  HudCheckBox* checkBox_ = nullptr;
  VEditableTextField* textField_ = nullptr;
  QWidget* stringListView_ = nullptr;
  QWidget* listSelectorView_ = nullptr;
  QWidget* effectEditorView_ = nullptr;
  QWidget* alignmentEditorView_ = nullptr;
  CameraSettingsPanel* cameraSettingsView_ = nullptr;
  QPointer<QMenu> resetMenu_;
  QMenu* searchMenu_ = nullptr;
  QPointer<QMenu> commandsMenu_, gearMenu_;
  std::vector<std::string> recentSearches_;
  // The camera panel's pop-over may take it as its child (and the panel's
  // tree may go first at quit).
  QPointer<VideoPreviewView> preview_;
  std::vector<ScopedObserver> observers_;
  bool selecting_ = false;
};

// A server's name as shown (the left list's `screenNameForZeloWithName`);
// the name itself while no list exists.
std::string ScreenNameForServerName(const std::string& name);
std::string ScreenNameForServer(const ZeloObject& server);

}  // namespace zelo
