/*
 * Lays out the scene list's panel: a row of buttons, the find strip, the table and a bottom row
 * with the OSC status. Clicks call the controller and most of them then refresh at once; a timer
 * refreshes ten times a second as well, so changes made elsewhere show up without a signal.
 * refresh only reads state into the widgets and holds none of its own. The panel can sit inside a
 * given view or in a window it makes for itself, and show and cleanup move it between parents.
 */
#include "ui/player/ScenesPanel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/UndoManager.h"
#include "ui/player/ScenesFindStrip.h"
#include "ui/player/ScenesMenus.h"
#include "show/ZvUndoManager.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/StringImages.h"

namespace zelo {

namespace {
constexpr double kAutoFollowFontSize = 9;

HudButton* SmallButton(const QString& title, QWidget* parent) {
  auto* b = new HudButton(title, parent);
  b->setFixedHeight(20);
  return b;
}
}  // namespace

DScenesPanel::DScenesPanel(DScenesViewController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName("ScenesPanel");
  auto* top = new QHBoxLayout;
  top->setContentsMargins(4, 2, 4, 2);
  top->setSpacing(4);
  toAddSceneButton = SmallButton("+", this);
  toDeleteScenesButton = SmallButton("-", this);
  // The add and delete buttons draw their titles into their images.
  for (HudButton* b : {toAddSceneButton, toDeleteScenesButton}) {
    // The width is fixed before the images are made, because initImages takes the button's size at
    // that moment: 24 by 20 points.
    b->setFixedWidth(24);
    b->setHudButtonType(HudButtonTitleImage);
    b->cell().initImages({0, 0, double(b->width()), double(b->height())});
  }
  // Add: the open panel of clip files. Delete: the selection, asking first.
  QObject::connect(toAddSceneButton, &QAbstractButton::clicked, this, [this] {
    controller_.addScene();
    // Shows the result at once instead of up to 100 ms later at the next tick of the timer.
    refresh();
  });
  QObject::connect(toDeleteScenesButton, &QAbstractButton::clicked, this, [this] {
    controller_.deleteScenes(std::nullopt);
    refresh();
  });
  toGearButton = SmallButton("", this);
  toGearButton->setFixedWidth(28);
  toGearButton->cell().setImage(GearWithDownArrowSmall());
  toGearButton->cell().imagePosition = kImageOnly;
  toGearButton->cell().imageScaling = kScaleProportionallyDown;
  // The border appears only under the mouse, so at rest the button shows just the gear.
  toGearButton->cell().setShowsBorderOnlyWhileMouseInside(true);
  toUndo = SmallButton("Undo", this);
  toRedo = SmallButton("Redo", this);
  QObject::connect(toUndo, &QAbstractButton::clicked, this, [this] {
    // The undo manager is asked for at each click, as it may be null; the click then only
    // refreshes.
    if (UndoManager* u = ZvUndoManager::applicationUndoManager()) u->undo();
    refresh();
  });
  QObject::connect(toRedo, &QAbstractButton::clicked, this, [this] {
    if (UndoManager* u = ZvUndoManager::applicationUndoManager()) u->redo();
    refresh();
  });
  applyEditOneShotButton = SmallButton("Apply", this);
  QObject::connect(applyEditOneShotButton, &QAbstractButton::clicked, this, [this] {
    controller_.applyEditsFromButton();
    refresh();
    // Edits a submaster owns stay unsaved: the button is lit again once the
    // click is over.
    QTimer::singleShot(100, this, [this] {
      // The panel is the timer's context object, so this does not run if the panel is destroyed
      // within the 100 ms. It can only light the button; putting it out is left to refresh.
      if (controller_.highlightUpdateButton()) applyEditOneShotButton->cell().highlighted = true;
      // The highlight is a plain field of the cell, so setting it does not repaint and the button
      // has to be told.
      applyEditOneShotButton->update();
    });
  });
  toAutoApplyEdits = new HudCheckBox("Auto", this);
  // The state is set before the signal is connected, so the starting value is not sent back to the
  // controller as a change by the user.
  toAutoApplyEdits->setChecked(controller_.autoApplyEdits());
  QObject::connect(toAutoApplyEdits, &QAbstractButton::toggled, this,
                   [this](bool on) { controller_.autoApplyEditsChanged(on); });
  toAutoFollowCheckbox = new HudCheckBox("AF", this);
  // Its paused title takes two lines ("AF", "Paused"): small enough to keep
  // the row's height.
  toAutoFollowCheckbox->cell().font = SystemFontOfSize(kAutoFollowFontSize);
  // clicked comes only from the user, unlike toggled, so the check state that refresh sets does
  // not reach the controller as a click.
  QObject::connect(toAutoFollowCheckbox, &QAbstractButton::clicked, this, [this](bool on) {
    controller_.autoFollowCheckboxClicked(on);
    refresh();
  });
  toDeselectScene = SmallButton("Deselect", this);
  toDeselectScene->cell().bezelStyle = 6;  // shadowless square
  toDeselectScene->cell().setShowsBorderOnlyWhileMouseInside(true);
  toDeselectScene->cell().backgroundColor = ZeloHudTheme::instance()->boxFillColor();
  QObject::connect(toDeselectScene, &QAbstractButton::clicked, this, [this] {
    controller_.deselectRow();
    refresh();
  });
  // The order of this list is the order of the buttons from left to right.
  for (QWidget* w : std::initializer_list<QWidget*>{toAddSceneButton, toDeleteScenesButton, toGearButton, toUndo,
                                                     toRedo, applyEditOneShotButton, toAutoApplyEdits,
                                                     toAutoFollowCheckbox, toDeselectScene})
    top->addWidget(w);
  top->addStretch(1);

  // The table must exist before the find strip, which keeps it for its searches, and before the
  // menus are attached to it.
  table_ = new DScenesView(controller_, this);
  toFindStrip = new DScenesFindStrip(controller_, table_, this);
  // The gear button's menu: the context menu of the selected scene.
  DScenesMenus::instance().attach(table_, toGearButton);
  QObject::connect(toGearButton, &QAbstractButton::clicked, this, [] { DScenesMenus::instance().showActionMenu(); });

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(4, 2, 4, 2);
  toInsertSeparatorItem = SmallButton("Separator", this);
  toSeparatorItems = SmallButton("Separators", this);
  QObject::connect(toInsertSeparatorItem, &QAbstractButton::clicked, this, [this] {
    controller_.insertSeparatorItem();
    refresh();
  });
  QObject::connect(toSeparatorItems, &QAbstractButton::clicked, this, [this] {
    // The table is passed along so that the controller has a widget to work with for the choice.
    controller_.chooseSeparatorItem(table_);
    refresh();
  });
  toOSCstatus = new HudLabel(QString(), this);
  bottom->addWidget(toInsertSeparatorItem);
  bottom->addWidget(toSeparatorItems);
  bottom->addWidget(toOSCstatus, 1);
  // Without a status line the buttons keep their size at the left.
  bottom->addStretch(0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(top);
  layout->addWidget(toFindStrip);
  layout->addWidget(table_, 1);
  layout->addLayout(bottom);

  refreshTimer_.setInterval(100);
  QObject::connect(&refreshTimer_, &QTimer::timeout, this, [this] {
    // A hidden panel skips the work but keeps the timer running, so it catches up within 100 ms of
    // being shown.
    if (QWidget::isVisible()) refresh();
  });
  refreshTimer_.start();
  // The first refresh does not wait for visibility, so the widgets hold the controller's state
  // before they are painted.
  refresh();
}

DScenesPanel::~DScenesPanel() { refreshTimer_.stop(); }

void DScenesPanel::refresh() {
  // Runs before the two queries below, so that they answer from the updated undo state.
  controller_.updateUndoButtons();
  toUndo->setEnabled(controller_.undoButtonEnabled());
  toRedo->setEnabled(controller_.redoButtonEnabled());
  applyEditOneShotButton->setEnabled(controller_.editButtonsEnabled());
  // Unsaved changes light the apply button.
  applyEditOneShotButton->cell().highlighted = controller_.unsavedChanges();
  {
    // The box changes here to follow the controller, so its signals are held back while text,
    // check mark and enabling are set.
    const QSignalBlocker block(toAutoFollowCheckbox);
    toAutoFollowCheckbox->setText(QString::fromStdString(controller_.autoFollowTitle()));
    toAutoFollowCheckbox->setChecked(controller_.autoFollowCheckboxOn());
    toAutoFollowCheckbox->setEnabled(controller_.autoFollowCheckboxEnabled());
  }
  const DScenesViewController::SeparatorButtons& s = controller_.separatorButtons();
  toInsertSeparatorItem->setEnabled(s.insertEnabled);
  toInsertSeparatorItem->setToolTip(QString::fromStdString(s.insertToolTip));
  toSeparatorItems->setEnabled(s.itemsEnabled);
  toFindStrip->refresh();
  using Look = DScenesViewController::OscStatusLook;
  const Look look = controller_.oscStatusLook();
  // The hidden look takes the label out of the row. The text is set all the same, and only the
  // color is left as it was.
  toOSCstatus->setVisible(look != Look::kHidden);
  toOSCstatus->setText(QString::fromStdString(controller_.oscStatusText()));
  switch (look) {
    case Look::kFlash:
      toOSCstatus->setTextColor(Color::whiteColor());
      break;
    case Look::kDefault:
      toOSCstatus->setTextColor(Color::defaultTextColor());
      break;
    case Look::kDim:
      toOSCstatus->setTextColor(Color::dimTextColor());
      break;
    case Look::kHidden:
      break;
  }
}

void DScenesPanel::show(bool ownWindow, QWidget* view, QPoint origin) {
  // QRect::right is the last column inside, so 1 is added: a table from 0 with a width of 300 has
  // its right at 299 and gives 300. The size is read before the panel changes its parent, and
  // without a view the panel keeps its own height.
  const QSize size(table_->geometry().right() + 1, view ? view->height() : height());
  if (ownWindow) {
    // The window is made on the first use and kept for later calls until cleanup drops it.
    if (!separateWindow_) {
      separateWindow_ = new QWidget(nullptr, Qt::Window | Qt::Tool);
      separateWindow_->setObjectName("ScenesWindow");
      auto* l = new QVBoxLayout(separateWindow_);
      l->setContentsMargins(0, 0, 0, 0);
      setParent(separateWindow_);
      l->addWidget(this);
    }
    // The window takes the table's size but at least 200 by 100, so a table not yet laid out does
    // not give a tiny window.
    separateWindow_->resize(table_->size().expandedTo(QSize(200, 100)));
    separateWindow_->show();
  } else {
    setParent(view);
    move(origin);
    resize(size);
  }
  // Changing the parent hides a widget, so it has to be shown again. The qualified name picks the
  // base class's show, which this class's own show with parameters hides.
  QWidget::show();
  // The keyboard goes to the table, so keys act on the scene rows and not on the search field.
  table_->setFocus();
}

// Moves the top edge and keeps the bottom on the parent's lower edge: in a parent 600 high, y =
// 100 gives a height of 500. Without a parent the present bottom edge stays, and a y below the
// bottom gives height 0 instead of a negative one.
void DScenesPanel::setOriginY(int y) {
  const int top = parentWidget() ? parentWidget()->height() : geometry().bottom() + 1;
  setGeometry(x(), y, width(), std::max(0, top - y));
}

// Measures to the table's right edge, counted from the panel's left, as show does for its size.
int DScenesPanel::getWidth() const { return table_ ? table_->geometry().right() + 1 : 0; }

bool DScenesPanel::isVisibleOnScreen() const { return table_ && table_->isVisible() && window()->isVisible(); }

void DScenesPanel::cleanup() {
  // The view leaves its holder (or its own window, which closes).
  hide();
  // The panel must leave its parent before the window goes, because a Qt parent deletes its
  // children with it. The panel then lives on without a parent, and whoever holds it has to delete
  // it.
  setParent(nullptr);
  if (separateWindow_) {
    separateWindow_->close();
    // Deletion waits for the event loop, so events of the window still being handled can finish.
    // With the pointer cleared, a later show makes a new window.
    separateWindow_->deleteLater();
    separateWindow_ = nullptr;
  }
}

}  // namespace zelo
