#pragma once
// The camera setup panel: the editor of one video input's source settings
// ("VideoInput%d"), shown by the preference list as its camera-settings
// panel. The rules live in inputs/CameraSetupRules.h; this view copies their
// state into its controls, reads each control's change back, and reports it
// to the list (a direct call on the main thread). A preview button shows the
// input's live preview in a pop-over that closes itself after 30 s; closing
// it ends the input previews.
//
// Main thread only.
#include <QPointer>
#include <QRect>
#include <functional>
#include <memory>
#include <string>

#include "inputs/CameraSetupRules.h"
#include "ui/control/CameraSettingsPanel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zelo {

class HudPopUpButton;

class ZeloCameraSetupView : public CameraSettingsPanel {
  Q_OBJECT
 public:
  struct Services {
    // Marks the preview shown in the pop-over (the live inputs' choice).
    std::function<void(const media::VideoPreviewViewController*)> selectPreview;
    // Ends every input preview.
    std::function<void()> releasePreviews;
    // The "decklinkHistory" user default.
    std::function<Value()> decklinkHistory;
  };
  static constexpr int kPopoverLifetimeMs = 30000;
  static constexpr int kAnimationMs = 300;

  explicit ZeloCameraSetupView(QWidget* parent = nullptr, Services services = {});
  ~ZeloCameraSetupView() override;

  Value dictionary() const override { return state_.dictionary; }
  void setDictionary(const Value& settings) override;
  bool needsRefresh() const override { return state_.needsRefresh; }
  void setNeedsRefresh(bool on) override { state_.needsRefresh = on; }

  void adjustForType(const std::string& type);
  // Applies the change of the control with this tag.
  void actionProc(int tag);
  void revealFromRect(const QRect& button, const QRect& panel);
  void animateFrom(const QRect& from, const QRect& to);
  void popupPreview();

  void setTitle(const std::string& title);
  const std::string& title() const { return title_; }
  int intValue() const { return 0; }
  const QRect& buttonRect() const { return buttonRect_; }
  void setDrawsBackground(bool on) {
    drawsBackground_ = on;
    update();
  }
  bool drawsBackground() const { return drawsBackground_; }
  const std::string& sourceKey() const { return sourceKey_; }
  void setSourceKey(const std::string& key) { sourceKey_ = key; }
  QWidget* cameraPopover() const { return popover_; }
  void setPopoverLifetimeMs(int ms) { popoverLifetimeMs_ = ms; }
  const CameraSetupState& state() const { return state_; }

  // The "animateFrom" text of a rectangle: "{{x, y}, {w, h}}".
  static std::string RectText(const QRect& r);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void popoverDidClose(QWidget* popover);
  void closePopover();
  void syncControls();
  void report();

  Services services_;
  CameraSetupState state_;
  std::string title_, sourceKey_;
  QRect buttonRect_;
  bool drawsBackground_ = true;
  bool syncing_ = false;
  int popoverLifetimeMs_ = kPopoverLifetimeMs;

  QLabel* titleText_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  HudPopUpButton* apiButton_ = nullptr;
  QLabel* statusText_ = nullptr;
  HudPopUpButton* modeButton_ = nullptr;
  HudPopUpButton* avfSourceList_ = nullptr;
  HudPopUpButton* cardNumber_ = nullptr;
  QCheckBox* showSubstitute_ = nullptr;
  QLineEdit* substitutePath_ = nullptr;
  HudPopUpButton* colorFormat_ = nullptr;
  QCheckBox* avf4kCheckbox_ = nullptr;
  QPushButton* previewButton_ = nullptr;
  QWidget* popover_ = nullptr;  // the open pop-over
};

// The preference list's camera-settings panel from now on.
void InstallCameraSetupView(ZeloCameraSetupView::Services services);

}  // namespace zelo
