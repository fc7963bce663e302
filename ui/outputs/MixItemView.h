#pragma once
// The rows of the outputs editors and their small widgets: MixItemView, one
// row per mix or output holding the controls that edit it; its text field
// MixItemField; its colour well MixItemColorWell with the three-digit mix
// index; the editor's split view ZvSplitView; the zoom slider's cell
// ZvZoomSliderCell.
//
// A row is made by the row factory (MakeMixItemView), plain or for a
// multi-mix: every control is a child whose object name is its key
// ("toName", "toOutputPopup", ...; the genlock source box is
// "toBMDGenlockCheckbox", the sync group pop-up "toGenlockSyncGroupPopup").
// The capture-card mode pop-up (toOutputDecklinkPopup) is made by the
// controller when it is needed. The row draws its rounded background
// (selected and multi-mix states, cached per size), selects itself on a
// click and explains a click on its rotation field. Main thread.
#include <QPointer>
#include <QSplitter>
#include <QWidget>
#include <memory>
#include <string>

#include "core/RectHelpers.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudSliderCell.h"
#include "ui/toolkit/VEditableTextField.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPainter;

namespace zelo {

class HudLabel;
class MixItemView;
class StretchImage;
class ZvMixBaseUI;

inline constexpr const char* kRotationDiffersNote =
    "Note: not all sub-outputs/sub-mixes have the same rotation.\n"
    "Setting a rotation here will set all sub-outputs/sub-mixes to the same rotation.";
inline constexpr const char* kRotationInheritsNote =
    "Rotation inherits its parent's rotation when its parent has rotation.\n"
    "In some situations, you may want to set the parent rotation to 0, and instead set a rotation for each "
    "child.\nRefer to the documentation for more details.";

// The row's text fields: a click tells the row first.
class MixItemField : public VEditableTextField {
  Q_OBJECT
 public:
  explicit MixItemField(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// The colour well: the mix's colour in a rounded rectangle over the theme's
// gradient, with its index "%03d". It never opens a colour panel: a click on
// the selected row's well asks for the index dialog.
class MixItemColorWell : public QWidget {
  Q_OBJECT
 public:
  explicit MixItemColorWell(QWidget* parent = nullptr);
  ZvMixBaseUI* delegate() const { return delegate_; }
  void setDelegate(ZvMixBaseUI* d) { delegate_ = d; }
  int mixIndex() const { return mixIndex_; }
  void setMixIndex(int index);
  bool canEditMixIndex() const { return canEditMixIndex_; }
  void setCanEditMixIndex(bool on);
  const QColor& color() const { return color_; }
  void setColor(const QColor& color);
  bool isActive() const { return false; }  // no colour panel is ever attached
  // The index text as drawn.
  std::string indexText() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ZvMixBaseUI* delegate_ = nullptr;
  int mixIndex_ = 0;
  bool canEditMixIndex_ = false;
  QColor color_ = Qt::gray;
};

class MixItemView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowWidth = 540;
  static constexpr int kRowHeight = 120;
  static constexpr int kMultiMixRowHeight = 120;

  explicit MixItemView(QWidget* parent = nullptr);
  ~MixItemView() override;

  ZvMixBaseUI* delegate() const { return delegate_; }
  void setDelegate(ZvMixBaseUI* d) { delegate_ = d; }
  int listViewIdx() const { return listViewIdx_; }
  void setListViewIdx(int i) { listViewIdx_ = i; }
  int mixIndex() const { return mixIndex_; }
  void setMixIndex(int i) { mixIndex_ = i; }
  bool isMultiMixEditMode() const { return isMultiMixEditMode_; }
  void setIsMultiMixEditMode(bool on);
  bool isMultiMixSelectable() const { return isMultiMixSelectable_; }
  void setIsMultiMixSelectable(bool on);
  bool isMultiMixMember() const { return isMultiMixMember_; }
  void setIsMultiMixMember(bool on);

  // ---- The controls (children named by their keys) ----
  MixItemColorWell* toColorWell() const;
  VEditableTextField* toName() const;
  VEditableTextField* toOriginX() const;
  VEditableTextField* toOriginY() const;
  VEditableTextField* toHeight() const;
  VEditableTextField* toWidth() const;
  HudLabel* toFlipLabel() const;
  QAbstractButton* toFlip() const;
  HudPopUpButton* toOrientation() const;
  VEditableTextField* toRotation() const;
  HudLabel* toOffsetLabel() const;
  HudLabel* toOffsetLabel2() const;
  VEditableTextField* toOffsetX() const;
  VEditableTextField* toOffsetY() const;
  HudPopUpButton* toOutputPopup() const;
  HudPopUpButton* toOutputDecklinkPopup() const { return decklinkPopup_; }
  void setToOutputDecklinkPopup(HudPopUpButton* popup) { decklinkPopup_ = popup; }
  QLineEdit* toOutputWarning() const;
  HudPopUpButton* toMasteringPopup() const;
  HudLabel* toMasteringStatus() const;
  QAbstractButton* toGearButton() const;
  QAbstractButton* toMultiMixEditButton() const;
  HudLabel* toMultiMixLabel() const;
  VEditableTextField* toMultiMixList() const;
  QAbstractButton* toMixHideCheckbox() const;
  QAbstractButton* toBMDGenlockSourceCheckbox() const;
  QAbstractButton* toBMDGenlockLockCheckbox() const;
  HudPopUpButton* toBMDGenlockSyncGroupPopup() const;

  // Whether this row is the row of the delegate's selected item.
  bool isSelected() const;
  // A click inside one of the row's controls: the row selects itself; a
  // click into the selected row's rotation field explains how rotations of
  // a family work, when that matters.
  void mouseDownInSubview(QWidget* view);

  // What the last paint drew: "direct" (multi-mix states) or "cached", and
  // the size of the cached image in use.
  const std::string& lastDraw() const { return lastDraw_; }
  Size2D cachedImageSize() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  template <class T>
  T* control(const char* key) const;
  void drawShape(QPainter& painter, const Rect2D& bounds, bool selected, bool direct);

  ZvMixBaseUI* delegate_ = nullptr;
  int listViewIdx_ = 0;
  int mixIndex_ = 0;
  QPointer<HudPopUpButton> decklinkPopup_;
  std::unique_ptr<StretchImage> backgroundImg_, selectedBackgroundImg_;
  bool isMultiMixEditMode_ = false;
  bool isMultiMixSelectable_ = false;
  bool isMultiMixMember_ = false;
  std::string lastDraw_;
  int designWidth_ = kRowWidth;
};

// A new row with every control of the key table.
MixItemView* MakeMixItemView(bool multiMix, QWidget* parent = nullptr);

// The split view between the list and the maps: a 5-point divider drawn as
// a grey gradient with a round knob.
class ZvSplitView : public QSplitter {
  Q_OBJECT
 public:
  static constexpr int kDividerThickness = 5;
  explicit ZvSplitView(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);
  static ColorRef dividerColor();
  // The divider's drawing into the rectangle.
  static void drawDividerInRect(QPainter& painter, const Rect2D& r);

 protected:
  QSplitterHandle* createHandle() override;
};

// The zoom slider's cell: tick marks under the track, and a "zoom" label.
class ZvZoomSliderCell : public HudSliderCell {
 public:
  static constexpr double kTrackWidth = 58;
  // The tick rectangle of index i from the platform's rectangle t, in a
  // control whose bounds are given.
  static Rect2D tickMarkRect(Rect2D t, int index, const Rect2D& controlBounds);
  Rect2D rectOfTickMarkAtIndex(int index) const;
  // The track over a frame 58 wide, the label centred at the bounds' bottom.
  void drawWithFrame(QPainter& painter, const Rect2D& frame, const Rect2D& viewBounds);
  // Where the label went last.
  Rect2D labelRect() const { return labelRect_; }

 private:
  Rect2D labelRect_;
};

}  // namespace zelo
