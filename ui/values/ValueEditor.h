#pragma once
// The editor of one parameter in a fixture panel: the widgets of its
// EditorModel (label, clear button with its status marks, slider or pop-up,
// bump buttons, fade-time field, value field, library and file fields of a
// clip, the media picker). The model decides; this view does what it asks.
// A light-weight view of the toolkit: its controls are real child widgets.
// Main thread.
#include <QPointer>
#include <map>
#include <memory>
#include <string>

#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/PseudoViews.h"
#include "ui/toolkit/VNumericTextField.h"
#include "ui/values/EditorModel.h"
#include "ui/values/PanelLayout.h"
#include "ui/values/ValueProtocol.h"
#include "ui/values/ValueWidgets.h"
#include "show/ValueEditEvent.h"

namespace zelo::values {

// Modifier flags of an edit (the current event's): Qt's Shift and Control
// (Control stands for Command).
inline constexpr int kModifierShift = 0x02000000;
inline constexpr int kModifierCommand = 0x04000000;
// The modifiers of the application's current event.
int CurrentModifierFlags();

class ValueEditor : public PseudoView,
                    public ValueProtocol,
                    public EditorView,
                    public SliderTarget,
                    public VNumericTextFieldDelegate {
  Q_OBJECT
 public:
  explicit ValueEditor(const Rect2D& frame, QWidget* parent = nullptr);
  ~ValueEditor() override;

  // connectToValue:source:fixtureController: the label sits on the text fill
  // when the editor is directly in the panel's root view.
  void connectToValue(const Value& parameter, FixtureCell* source, FixtureProtocol* panel, bool onRootView);
  EditorModel& model() { return model_; }
  const EditorModel& model() const { return model_; }
  FixtureProtocol* fixtureController() const { return panel_; }
  CueValueController* cueValueController() const { return model_.controller; }
  // The layout item the panel built the editor from (none for a row).
  PanelItem* item = nullptr;

  // ---- Controls ----
  QWidget* controlWithTag(int tag) const;
  ValueTextField* label() const { return label_; }
  ValueTextField* fileLabel() const { return fileLabel_; }
  HudButton* clearButton() const { return clear_; }
  ValueEditorSlider* slider() const { return slider_; }
  ValueEditorSlider* titleOnlySlider() const { return titleOnly_; }
  HudPopUpButton* popUp() const { return popUp_; }
  VNumericTextField* numericField() const { return value_; }
  VNumericTextField* libraryField() const { return library_; }
  VNumericTextField* timeField() const { return time_; }
  VNumericTextField* symbolLabel() const { return symbol_; }
  QWidget* getLabelView() const { return label_; }
  FieldFont numericFont() const { return numericFont_; }

  void setSliderDefaultValue(int64_t home);
  void setCustomTitleOnly(const std::string& text) { model_.setCustomTitleOnly(text); }
  std::string description() const;

  // ---- ValueProtocol ----
  bool update(const DSelection& selection) override { return model_.update(selection); }
  DValueStatus valueStatus() const override { return model_.valueStatus; }
  void valueCommand(int command) override;
  std::string rawTitle() const override { return model_.rawTitle; }
  double height() const override;
  void setVerticalPosition(double y, double x) override;
  bool isOnTimeline() const override { return model_.isOnTimeline; }
  bool isHiddenMember() const override { return isHidden(); }
  void syncFromItem() override;

  // ---- SliderTarget and VNumericTextFieldDelegate ----
  void captureScenesToBeEdited() override {
    if (panel_) panel_->captureScenesToBeEdited();
  }
  int abortEditingIncrement() override { return model_.abortEditingIncrement; }
  void numericFieldApplyDelta(VNumericTextField* field, float delta, float origValue, int pbmode) override;
  void updateTextColorForField(VNumericTextField*) override {}
  std::string customInfobarToolTip(VNumericTextField*, ColorRef*) override { return {}; }

  // ---- Editing ----
  // Shows a value and, with send, sends it as an absolute edit.
  void setNewValue(const std::string& text, bool send, uint32_t pbmode);
  // Hands an event to every selected cell of the fixture (the fixture alone
  // when the selection lacks it); true when a cell took it and it went to
  // two or more cells or was relative.
  static bool buildAndSendEditEvent(ValueEditEvent& event, uint32_t pbmode, FixtureCell* fixture, int controlIdent);
  void buildAndSendEditEvent(ValueEditEvent& event, uint32_t pbmode);
  // An edit of the programme fixture folds into the scene on programme.
  void postProcessZeloPlayerEdit();
  // The action of every control of the editor, by its tag; delta: a typed
  // relative change read from the field.
  void actionProc(QWidget* sender, std::optional<float> delta = std::nullopt);
  void bumpDelta(double delta, bool isBumpButton);
  void zeloPlayerEditValue(int value);
  // Toggles the parameter's selected-for-update mark; true when taken.
  bool processCommandClick();
  // ---- Keyboard ----
  // A command (1 enter, 2 previous, 3 next, 4 escape) in one of the fields;
  // true when taken.
  bool doCommand(VEditableTextField* field, int cmdType);
  VEditableTextField* getEditField(int cmdType) const;
  // Starts editing the field of a command type.
  void edit(int cmdType);
  // The field's edit ended (posts "kValueEditorKeyboardFocus").
  void keyFocusEnding();
  // The field of a tag (library, file or value, time).
  VNumericTextField* fileField() const { return model_.plan().hasFileRow ? value_ : nullptr; }
  HudButton* bumpLeft() const { return bumpLeft_; }
  HudButton* bumpRight() const { return bumpRight_; }

  // ---- ValueProtocol edit commands ----
  void clear(int modifierFlags) override;
  void clearValueOnly() override;
  void sendFadeTime(double time, double delay) override;
  void setEditingFadeMode(EditingFadeMode mode) override { editingMode_ = mode; }

  // ---- EditorView ----
  double labelTextWidth(const std::string& text) override;
  void showValue(const std::string& text, double value) override;
  void setCustomValue(const std::string& text) override;
  void setLabelText(const std::string& text, std::optional<double> expansion) override;
  void setFieldFonts(FieldFont numeric, FieldFont library, bool clearItalic) override;
  void setPreEditFlags(int flags) override;
  void setSubmasterInfo(uint8_t source) override;
  void updateClearButton(DValueStatus status) override;
  void setLabelColor(const ColorRef& color) override;
  void setToolTip(const std::string& text) override;
  void showFadeTime(const std::string& text, const std::string& toolTip, bool timeFormatLinear) override;
  void setSliderTitle(const std::optional<std::string>& text, const ColorRef& color,
                      const std::optional<std::string>& toolTip, double xOffset, bool italic) override;
  void setNumericToolTip(const std::string& text) override;
  void showTitleOnly(bool shown) override;
  void unitsChanged() override;
  void sortPopUp(const std::vector<PopUpItem>& items, bool alphabetically) override;
  std::vector<PopUpItem> popUpItems() override;
  std::optional<std::string> selectedPopUpTitle() override;

  std::optional<double> labelExpansion() const { return labelExpansion_; }
  std::string toolTipText() const { return toolTip_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HudButton* makeButton(const EditorModel::Control& c, const QString& upImage, const QString& downImage);
  VNumericTextField* makeField(const EditorModel::Control& c, bool background);
  void valueMode();
  void placeField(QWidget* w, const Rect2D& r);
  void connectActions();
  void commitField(VEditableTextField* field);
  bool prepareEdit(QWidget* sender);
  // True when the field of a tag holds a text its formatter cannot read.
  bool refusesTypedText(int tag);
  void sendLibFile(bool library);

  EditingFadeMode editingMode_;
  // The value field's number while a step changes it (its object value).
  std::optional<double> pendingObjectValue_;

  EditorModel model_;
  FixtureProtocol* panel_ = nullptr;
  ValueTextField* label_ = nullptr;
  ValueTextField* fileLabel_ = nullptr;
  HudButton* clear_ = nullptr;
  HudPopUpButton* popUp_ = nullptr;
  ValueEditorSlider* slider_ = nullptr;
  ValueEditorSlider* titleOnly_ = nullptr;
  VNumericTextField* library_ = nullptr;
  VNumericTextField* value_ = nullptr;
  VNumericTextField* time_ = nullptr;
  VNumericTextField* symbol_ = nullptr;
  VEditableTextField* customText_ = nullptr;
  HudButton* bumpLeft_ = nullptr;
  HudButton* bumpRight_ = nullptr;
  HudButton* bumpLeftLibrary_ = nullptr;
  HudButton* bumpRightLibrary_ = nullptr;
  HudButton* mediaPicker_ = nullptr;
  std::map<int, QWidget*> tags_;
  std::optional<double> labelExpansion_;
  FieldFont numericFont_ = FieldFont::kRegular;
  std::string toolTip_;
  ColorRef labelBackground_;
};

}  // namespace zelo::values
