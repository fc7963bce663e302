#pragma once
// The image-remap editor's three modal dialogs: import/export (CSV and
// SVG), the quick builder and the controls renumbering. Each is made once
// and kept; modalDialog sets it up for the editor's selection, runs it
// modally and answers its result. begin does the set-up alone, so tests
// press the buttons without a modal run. The work itself is plain C++
// (RemapImportExport.h, imageremap/RemapQuickBuilder.h,
// imageremap/RemapRenumber.h). Main thread.
#include <QDialog>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageremap/RemapCsv.h"
#include "imageremap/RemapQuickBuilder.h"
#include "imageremap/RemapRenumber.h"
#include "ui/toolkit/VEditableTextField.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace zelo {

class ImageRemapImportExport : public QDialog {
 public:
  static ImageRemapImportExport& instance();
  // The status text of the dialog's run.
  static std::string modalDialog(RemapImportTarget& target);

  ImageRemapImportExport();
  void begin(RemapImportTarget& target);
  void update();
  // A button: import action 0-6, export type 0-2, or Cancel.
  void importData(int action);
  void exportData(int exportType);
  void cancel();
  const std::string& returnStatus() const { return returnStatus_; }
  bool saveChanges() const { return saveChanges_; }
  QPushButton* importButton(int action) const { return importButtons_[static_cast<size_t>(action)]; }
  QPushButton* exportButton(int type) const { return exportButtons_[static_cast<size_t>(type)]; }

 private:
  void closeDialog(const std::string& status, bool save);
  std::array<QPushButton*, 7> importButtons_{};
  std::array<QPushButton*, 3> exportButtons_{};
  QPushButton* cancelButton_ = nullptr;
  std::optional<RemapImportTarget> target_;
  std::string returnStatus_;
  bool saveChanges_ = false;
};

// The builder's 2D preview: the surface and the grid's screens.
class RemapBuilderPreview : public QWidget {
 public:
  explicit RemapBuilderPreview(QWidget* parent = nullptr) : QWidget(parent) {}
  void setSettings(const RemapBuilderSettings& s) {
    settings_ = s;
    update();
  }
  const RemapBuilderSettings& settings() const { return settings_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  RemapBuilderSettings settings_;
};

class ImageRemapQuickBuilder : public QDialog, public EditableFieldDelegate {
 public:
  static ImageRemapQuickBuilder& instance();
  // Appends one configuration to configurations when built; true then.
  static bool modalDialog(Array& configurations, const std::string& gsSize, const std::vector<RemapBuilderMix>& mixes,
                          const Value& universes);

  ImageRemapQuickBuilder();
  void begin(Array& configurations, const std::string& gsSize, const std::vector<RemapBuilderMix>& mixes,
             const Value& universes);
  // The fields as they stand.
  RemapBuilderSettings settings() const;
  void makeScreenObjects();
  void makeArray();
  void cancel();
  void setControlsOn(bool on);
  bool saveChanges() const { return saveChanges_; }
  const std::string& gsSize() const { return gsSize_; }

  VEditableTextField* field(const char* name) const;
  QComboBox* parameterPopup(int slot) const { return parameters_[static_cast<size_t>(slot)]; }
  QComboBox* formatPopup(int slot) const { return formats_[static_cast<size_t>(slot)]; }
  QComboBox* universePopup() const { return universe_; }
  QCheckBox* controlsCheckbox() const { return controls_; }
  RemapBuilderPreview* preview() const { return preview_; }
  // An edit of a geometry field ended: the preview follows.
  void keyFocusEnding(VEditableTextField* field) override;

 private:
  void build(bool fromMixes);
  void closeDialog(bool save);
  void updateScreenPreview();
  std::array<QComboBox*, 8> parameters_{};
  std::array<QComboBox*, 8> formats_{};
  std::vector<QLabel*> controlLabels_;
  QComboBox* universe_ = nullptr;
  QCheckBox* controls_ = nullptr;
  RemapBuilderPreview* preview_ = nullptr;
  Array* configurations_ = nullptr;
  std::vector<RemapBuilderMix> mixes_;
  std::string gsSize_;
  bool saveChanges_ = false;
};

class ImageRemapControlsRenumber : public QDialog {
 public:
  static ImageRemapControlsRenumber& instance();
  // True when the stored controls were changed.
  static bool modalDialog(Array& controls, const Value& universes);

  ImageRemapControlsRenumber();
  void begin(Array& controls, const Value& universes);
  // The first address or the order changed.
  void autoRenumber();
  void commit();
  void cancel();
  bool saveChanges() const { return saveChanges_; }

  VEditableTextField* fromField() const { return from_; }
  QComboBox* sortOrderPopup() const { return sortOrder_; }
  QComboBox* universePopup() const { return universe_; }
  QLabel* lastAddressLabel() const { return to_; }
  QLabel* countLabel() const { return count_; }
  QLabel* addressesLabel() const { return addresses_; }

 private:
  void showLast();
  void finish(bool save);
  VEditableTextField* from_ = nullptr;
  QLabel* to_ = nullptr;
  QLabel* origFrom_ = nullptr;
  QLabel* origTo_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* addresses_ = nullptr;
  QComboBox* sortOrder_ = nullptr;
  QComboBox* universe_ = nullptr;
  Array* stored_ = nullptr;
  Value universes_;
  std::unique_ptr<RemapControlsRenumber> work_;
  bool saveChanges_ = false;
};

}  // namespace zelo
