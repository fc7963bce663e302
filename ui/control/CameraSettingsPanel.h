#pragma once
// The camera-settings panel of the preference list (tag 998): the editor
// of one video input's source settings, shown for a row whose "_editor" is
// "camera_settings". The list hands it the value dictionary it edits and
// the input's preview record; the panel reports an edit through its action
// (the list then sends `dictionary()`) and may ask for the value to be
// fetched again. The device set-up view implements it; until one is
// registered the list shows an empty panel.
//
// Main thread.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/Value.h"

namespace zelo {

namespace media {
class VideoPreviewViewController;
}

class CameraSettingsPanel : public QWidget {
 public:
  static constexpr int kTag = 998;
  explicit CameraSettingsPanel(QWidget* parent = nullptr) : QWidget(parent) {}
  ~CameraSettingsPanel() override = default;

  // The camera settings value being edited.
  virtual Value dictionary() const { return dictionary_; }
  virtual void setDictionary(const Value& dictionary) { dictionary_ = dictionary; }
  // The value is to be fetched again after an edit.
  virtual bool needsRefresh() const { return needsRefresh_; }
  virtual void setNeedsRefresh(bool on) { needsRefresh_ = on; }
  // The input's preview record (kept).
  virtual std::shared_ptr<media::VideoPreviewViewController> previewController() const { return preview_; }
  virtual void setPreviewController(std::shared_ptr<media::VideoPreviewViewController> controller) {
    preview_ = std::move(controller);
  }
  // The pop-over holding the preview: the list gives it the preview view.
  virtual void setPopoverContent(QWidget* content) { popoverContent_ = content; }
  QWidget* popoverContent() const { return popoverContent_; }

  // The list's action; the panel calls sendAction after an edit.
  void setAction(std::function<void(CameraSettingsPanel*)> action) { action_ = std::move(action); }
  void sendAction() {
    if (action_) action_(this);
  }

 private:
  Value dictionary_;
  bool needsRefresh_ = false;
  std::shared_ptr<media::VideoPreviewViewController> preview_;
  QPointer<QWidget> popoverContent_;  // the list's; it may go first
  std::function<void(CameraSettingsPanel*)> action_;
};

// The panel the list makes (registered by the program; none: the plain
// panel above).
using CameraSettingsPanelFactory = std::function<CameraSettingsPanel*(QWidget* parent)>;
void SetCameraSettingsPanelFactory(CameraSettingsPanelFactory factory);
CameraSettingsPanel* MakeCameraSettingsPanel(QWidget* parent);

}  // namespace zelo
