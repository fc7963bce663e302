/*
 * Builds two modal panels in code and routes their controls back to ZvMixBaseUI. Each make
 * function fills a struct of guarded pointers, sets captions and starting values, and then
 * connects the controls to a shared handler that receives the control as its argument. The matrix
 * panel reports through addSubOutputs, the index panel through editMixIndex and customColorAction.
 * The controls are Qt children of their panel and go with it, while the pointers in the structs
 * own nothing and turn null when their widget is destroyed.
 */
#include "ui/outputs/EditorDialogs.h"

#include <QColorDialog>

#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/VEditableTextDelegate.h"

namespace zelo {

namespace {

template <class T>
T* Make(QWidget* parent, const char* name, QRect frame) {
  return MakeNamedControl<T>(parent, name, frame);
}

HudLabel* Label(QWidget* parent, const char* name, const char* text, QRect frame) {
  auto* l = new HudLabel(text, parent);
  l->setObjectName(name);
  l->setGeometry(frame);
  return l;
}

// The dialog has no Qt parent, so no other widget deletes it, and it is returned hidden: the
// modality set here takes effect when it is shown.
QDialog* Panel(const char* name, QSize size) {
  auto* d = new QDialog;
  d->setObjectName(name);
  d->setModal(true);
  d->resize(size);
  QPalette p = d->palette();
  p.setColor(QPalette::Window, ToQColor(Color::darkStrokeColor()));
  d->setPalette(p);
  d->setAutoFillBackground(true);
  return d;
}

}  // namespace

EditorColorWell::EditorColorWell(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  // Paints the default grey at once; without this call the button would keep the style's look
  // until a colour is first set.
  setColor(color_);
}

void EditorColorWell::setColor(const QColor& color) {
  color_ = color;
  // HexArgb keeps the alpha in the style sheet: half-transparent red becomes #80ff0000. The
  // default name format would drop it, although the colour chooser offers an alpha channel.
  setStyleSheet(QString("background-color: %1; border: 1px solid gray;").arg(color.name(QColor::HexArgb)));
}

void ZvMixBaseUI::makeMatrixDialog() {
  matrix_ = std::make_unique<MatrixDialog>();
  MatrixDialog& d = *matrix_;
  d.window = Panel("toAddSubOutputsWindow", {380, 250});
  toAddSubOutputsWindow_ = d.window;
  QWidget* w = d.window;
  d.toNumOutputsLabel = Label(w, "toNumOutputsLabel", "", {10, 10, 200, 18});
  d.toAddSubGridWidth = Make<QComboBox>(w, "toAddSubGridWidth", {210, 8, 50, 22});
  Label(w, "", "x", {264, 10, 10, 18});
  d.toAddSubGridHeight = Make<QComboBox>(w, "toAddSubGridHeight", {276, 8, 50, 22});
  d.toAddSubParentLabel = Label(w, "toAddSubParentLabel", "", {10, 40, 150, 18});
  d.toAddSubParentWidth = Label(w, "toAddSubParentWidth", "", {160, 40, 60, 18});
  d.toAddSubParentHeight = Label(w, "toAddSubParentHeight", "", {226, 40, 60, 18});
  Label(w, "", "cell size:", {10, 70, 100, 18});
  d.toAddSubWidth = Make<VEditableTextField>(w, "toAddSubWidth", {110, 68, 60, 20});
  d.toAddSubHeight = Make<VEditableTextField>(w, "toAddSubHeight", {176, 68, 60, 20});
  d.toAddSubSizeToFit = Make<HudButton>(w, "toAddSubSizeToFit", {242, 66, 90, 24});
  d.toAddSubSizeToFit->setText("size to fit");
  Label(w, "", "overlap:", {10, 100, 100, 18});
  d.toAddSubOverlapH = Make<VEditableTextField>(w, "toAddSubOverlapH", {110, 98, 60, 20});
  d.toAddSubOverlapV = Make<VEditableTextField>(w, "toAddSubOverlapV", {176, 98, 60, 20});
  Label(w, "", "first index:", {10, 130, 100, 18});
  d.toAddSubStartIndex = Make<VEditableTextField>(w, "toAddSubStartIndex", {110, 128, 60, 20});
  d.toAddSubWindowGroupLabel = Label(w, "toAddSubWindowGroupLabel", "window group:", {10, 160, 100, 18});
  d.toAddSubWindowGroup = Make<QComboBox>(w, "toAddSubWindowGroup", {110, 158, 70, 22});
  d.toAddSubOne = Make<HudButton>(w, "toAddSubOne", {10, 210, 80, 26});
  d.toAddSubOne->setText("add one");
  d.toAddSubOne->hide();  // connected, but without an effect
  d.toAddSubCancel = Make<HudButton>(w, "toAddSubCancel", {190, 210, 80, 26});
  d.toAddSubCancel->setText("Cancel");
  d.toAddSubGrid = Make<HudButton>(w, "toAddSubGrid", {280, 210, 90, 26});
  d.toAddSubGrid->setText("Add");
  // The starting values are set before the handlers are connected below, so they do not arrive
  // there as edits. The first index gets no text here.
  d.toAddSubWidth->setText("1920");
  d.toAddSubHeight->setText("1080");
  d.toAddSubOverlapH->setText("0");
  d.toAddSubOverlapV->setText("0");
  // data() turns the guarded pointers into plain ones, which gives the list one element type and
  // lets each lambda keep its own sender by value.
  for (HudButton* b : {d.toAddSubSizeToFit.data(), d.toAddSubGrid.data(), d.toAddSubCancel.data(), d.toAddSubOne.data()})
    connect(b, &QAbstractButton::clicked, this, [this, b] { addSubOutputs(b); });
  for (VEditableTextField* f : {d.toAddSubWidth.data(), d.toAddSubHeight.data(), d.toAddSubOverlapH.data(),
                                d.toAddSubOverlapV.data(), d.toAddSubStartIndex.data()})
    editableField(f, [this, f] { addSubOutputs(f); });
  // The grid pop-ups, once.
  for (QComboBox* c : {d.toAddSubGridWidth.data(), d.toAddSubGridHeight.data()}) {
    // The number is stored as item data as well as text. The first item added to an empty combo
    // box becomes the current one, so the matrix starts at 1 x 1 and can reach 10 x 10.
    for (int i = 1; i <= 10; ++i) c->addItem(QString::number(i), i);
    connect(c, &QComboBox::activated, this, [this, c] { addSubOutputs(c); });
  }
  // Runs the handler once as if a width had been picked, because activated is emitted for a user's
  // choice and not for changes made by code. It comes last so that all the controls exist by then.
  addSubOutputs(d.toAddSubGridWidth);
}

void ZvMixBaseUI::makeIndexDialog() {
  indexDialog_ = std::make_unique<IndexDialog>();
  // The lambdas below capture this reference, so they reach the struct held by indexDialog_ and
  // not a local. That struct must stay alive as long as the controls can still send signals.
  IndexDialog& d = *indexDialog_;
  d.window = Panel("toChangeMixIndexWindow", {260, 120});
  QWidget* w = d.window;
  Label(w, "", "mix index:", {10, 12, 80, 18});
  d.toNewMixIndex = Make<VEditableTextField>(w, "toNewMixIndex", {90, 10, 60, 20});
  d.toCustomColorWell = Make<EditorColorWell>(w, "toCustomColorWell", {10, 44, 40, 24});
  d.toCustomColorEnableCheckbox = Make<HudCheckBox>(w, "toCustomColorEnableCheckbox", {60, 46, 160, 20});
  d.toCustomColorEnableCheckbox->setText("custom colour");
  d.toOKChangeMixIndex = Make<HudButton>(w, "toOKChangeMixIndex", {170, 84, 80, 26});
  d.toOKChangeMixIndex->setText("OK");
  editableField(d.toNewMixIndex, [this, &d] { editMixIndex(d.toNewMixIndex); });
  connect(d.toOKChangeMixIndex, &QAbstractButton::clicked, this, [this, &d] { editMixIndex(d.toOKChangeMixIndex); });
  connect(d.toCustomColorEnableCheckbox, &QAbstractButton::clicked, this,
          [this, &d] { customColorAction(d.toCustomColorEnableCheckbox); });
  connect(d.toCustomColorWell, &QAbstractButton::clicked, this, [this, &d] {
    const QColor chosen = QColorDialog::getColor(d.toCustomColorWell->color(), d.window, "Custom Colour",
                                                 QColorDialog::ShowAlphaChannel);
    // Cancelling the chooser returns an invalid colour; the well then keeps its colour and no
    // action is run.
    if (!chosen.isValid()) return;
    // The well takes the new colour before the action runs, so a handler reading color() gets the
    // choice just made.
    d.toCustomColorWell->setColor(chosen);
    customColorAction(d.toCustomColorWell);
  });
}

}  // namespace zelo
