#pragma once
// The outputs editor's two modal dialogs, described in code: the matrix of
// sub-outputs (or sub-mixes) and the mix index with the custom colour.
// Their controls are named by their keys. Main thread.
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QPushButton>

#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudViews.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

// A control of a panel described in code: named by its key, at its frame.
template <class T>
T* MakeNamedControl(QWidget* parent, const char* name, QRect frame) {
  T* w = new T(parent);
  w->setObjectName(name);
  w->setGeometry(frame);
  return w;
}

// A colour well: a button painted in its colour; a click asks for another.
class EditorColorWell : public QPushButton {
 public:
  explicit EditorColorWell(QWidget* parent = nullptr);
  const QColor& color() const { return color_; }
  void setColor(const QColor& color);

 private:
  QColor color_ = Qt::gray;
};

struct ZvMixBaseUI::MatrixDialog {
  QPointer<QDialog> window;
  QPointer<HudLabel> toNumOutputsLabel, toAddSubParentLabel, toAddSubParentWidth, toAddSubParentHeight,
      toAddSubWindowGroupLabel;
  QPointer<QComboBox> toAddSubGridWidth, toAddSubGridHeight, toAddSubWindowGroup;
  QPointer<VEditableTextField> toAddSubWidth, toAddSubHeight, toAddSubOverlapH, toAddSubOverlapV, toAddSubStartIndex;
  QPointer<HudButton> toAddSubSizeToFit, toAddSubGrid, toAddSubCancel, toAddSubOne;
};

struct ZvMixBaseUI::IndexDialog {
  QPointer<QDialog> window;
  QPointer<VEditableTextField> toNewMixIndex;
  QPointer<EditorColorWell> toCustomColorWell;
  QPointer<HudCheckBox> toCustomColorEnableCheckbox;
  QPointer<HudButton> toOKChangeMixIndex;
};

}  // namespace zelo
