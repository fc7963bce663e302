/*
 * Joins a search field, its menu of recent searches and the search options to the scene table and
 * its controller. User input goes to the controller first; refresh then reads the controller's
 * state back into the widgets, so the controller and not a widget holds the truth. A search hands
 * the field's text to the controller and then to the table, which repaints its highlights. Because
 * refresh itself changes check boxes and focus, it must keep those changes from coming back as
 * user input.
 */
#include "ui/player/ScenesFindStrip.h"

#include <QAction>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/player/ScenesView.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/TableExtensions.h"

namespace zelo {

namespace {

// A small magnifying glass with a down arrow (the field's menu).
QIcon MagnifierIcon() {
  QPixmap pixmap(20, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(200, 200, 200), 1.6));
  p.drawEllipse(QRectF(2, 2, 8, 8));
  p.drawLine(QPointF(9, 9), QPointF(13, 13));
  p.setBrush(QColor(200, 200, 200));
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygonF({QPointF(14, 6), QPointF(19, 6), QPointF(16.5, 9)}));
  return QIcon(pixmap);
}

}  // namespace

// ---- The search field ----

DScenesSearchField::DScenesSearchField(QWidget* parent) : QLineEdit(parent) {
  setObjectName("toSearchField");
  setPlaceholderText("Search");
  setClearButtonEnabled(true);
  setupSearchFieldMenu();
  QAction* menuButton = addAction(MagnifierIcon(), QLineEdit::LeadingPosition);
  connect(menuButton, &QAction::triggered, this, [this] {
    // A new menu is made for each click, so it shows the current recent searches. popup returns at
    // once, which is why the menu has to delete itself when it closes.
    QMenu* menu = makeSearchMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height())));
  });
}

// Builds only a pattern that makeSearchMenu copies. The tag stored in each action's data, and not
// its title, decides what the copy does with it.
void DScenesSearchField::setupSearchFieldMenu() {
  template_ = new QMenu("Search Menu", this);
  template_->addAction("Clear")->setData(kClearRecentsTag);
  template_->addSeparator()->setData(kRecentsTitleTag);
  template_->addAction("Recent Searches")->setData(kRecentsTitleTag);
  template_->addAction("Recents")->setData(kRecentsTag);
}

// Walks the template and turns each item by its tag into a live one. The "Recents" item itself is
// not copied: one action for each recent search takes its place, or none while the list is empty.
QMenu* DScenesSearchField::makeSearchMenu() {
  auto* menu = new QMenu(template_->title());
  for (QAction* item : template_->actions()) {
    const int tag = item->data().toInt();
    // Separators are tested before the tags because the template's separator carries the same tag
    // as the "Recent Searches" title and would otherwise become a text line.
    if (item->isSeparator()) {
      menu->addSeparator()->setData(tag);
    } else if (tag == kClearRecentsTag) {
      QAction* clear = menu->addAction(item->text());
      clear->setData(tag);
      clear->setEnabled(!recents_.isEmpty());
      connect(clear, &QAction::triggered, this, [this] { clearRecentSearches(); });
    } else if (tag == kRecentsTitleTag) {
      QAction* title = menu->addAction(item->text());
      title->setData(tag);
      // The title is a heading only, so it cannot be chosen.
      title->setEnabled(false);
    } else if (tag == kRecentsTag) {
      for (const QString& recent : recents_) {
        QAction* a = menu->addAction(recent);
        a->setData(tag);
        // The text is captured by value, so the action keeps it even if the list changes while the
        // menu is open.
        connect(a, &QAction::triggered, this, [this, recent] {
          setText(recent);
          // setText does not emit textEdited, so this signal is what makes the strip search for
          // the chosen text.
          emit recentChosen(recent);
        });
      }
    }
  }
  return menu;
}

void DScenesSearchField::addRecentSearch(const QString& text) {
  if (text.isEmpty()) return;
  // A text already in the list moves to the front instead of appearing twice: adding "a" to "b",
  // "a" gives "a", "b". Past ten entries the oldest at the end falls out.
  recents_.removeAll(text);
  recents_.prepend(text);
  while (recents_.size() > kMaxRecents) recents_.removeLast();
}

void DScenesSearchField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  emit focusChanged(true);
}

void DScenesSearchField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A menu of the field taking the keyboard for a moment keeps the search.
  if (event->reason() != Qt::PopupFocusReason) emit focusChanged(false);
}

// ---- The strip ----

DScenesFindStrip::DScenesFindStrip(DScenesViewController& controller, DScenesView* table, QWidget* parent)
    : QWidget(parent), controller_(controller), table_(table) {
  setObjectName("toFindStrip");
  toSearchField = new DScenesSearchField(this);
  toFindDisclosure = new QToolButton(this);
  toFindDisclosure->setObjectName("toFindDisclosure");
  toFindDisclosure->setCheckable(true);
  toFindDisclosure->setArrowType(Qt::RightArrow);
  toFindDisclosure->setAutoRaise(true);
  toFindDisclosure->setToolTip("Search options");
  toSearchOptionsStrip = new QWidget(this);
  toSearchOptionsStrip->setObjectName("toSearchOptionsStrip");
  toSearchByCueNumber = new HudCheckBox("Search by cue number", toSearchOptionsStrip);
  toSearchRecallsScene = new HudCheckBox("Recall found scene on Return", toSearchOptionsStrip);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(4, 0, 4, 0);
  row->addWidget(toFindDisclosure);
  row->addWidget(toSearchField, 1);
  auto* options = new QHBoxLayout(toSearchOptionsStrip);
  options->setContentsMargins(24, 0, 4, 0);
  options->addWidget(toSearchByCueNumber);
  options->addWidget(toSearchRecallsScene);
  options->addStretch(1);
  toSearchOptionsStrip->setFixedHeight(kOptionsStripHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(row);
  layout->addWidget(toSearchOptionsStrip);

  // textEdited reports only the user's typing, not setText, so text set by the program does not
  // start a search from here.
  connect(toSearchField, &QLineEdit::textEdited, this, [this] { search(); });
  connect(toSearchField, &DScenesSearchField::recentChosen, this, [this] { search(); });
  connect(toSearchField, &QLineEdit::returnPressed, this, [this] {
    // Return is reported before the search, so the controller already knows of it when the text
    // and the table search arrive.
    controller_.searchFieldReturnPressed();
    toSearchField->addRecentSearch(toSearchField->text());
    search();
  });
  // The focus state goes to the controller before refresh, which reads the controller again.
  connect(toSearchField, &DScenesSearchField::focusChanged, this, [this](bool focused) {
    controller_.searchFieldFocusChanged(focused);
    refresh();
    if (table_) table_->viewport()->update();  // highlights come and go with the focus
  });
  connect(toFindDisclosure, &QToolButton::toggled, this, [this](bool on) {
    controller_.findDisclosureClicked(on);
    refresh();
  });
  connect(toSearchByCueNumber, &QAbstractButton::toggled, this, [this](bool on) {
    controller_.searchByCueNumber(on);
    refresh();
  });
  connect(toSearchRecallsScene, &QAbstractButton::toggled, this, [this](bool on) {
    controller_.searchRecallsScene(on);
    refresh();
  });
  // Takes the current count before the first refresh, so a focus request made before this strip
  // existed does not pull the keyboard into the field.
  focusRequestsSeen_ = controller_.searchFieldFocusRequests();
  refresh();
}

// Brings every widget in line with the controller. It may be called at any time and as often as
// wanted, since without a change or a new focus request it sets the same values again.
void DScenesFindStrip::refresh() {
  const bool disclosed = controller_.findDisclosed();
  toSearchOptionsStrip->setVisible(disclosed);
  // The strip is 24 points high when closed and 24 + 30 = 54 with the options shown; the fixed
  // height makes the layout around it follow.
  setFixedHeight(kFindRowHeight + (disclosed ? kOptionsStripHeight : 0));
  {
    // Without the blockers setChecked would emit toggled, whose handlers report to the controller
    // as if the user had clicked and then call refresh again.
    const QSignalBlocker a(toFindDisclosure), b(toSearchByCueNumber), c(toSearchRecallsScene);
    toFindDisclosure->setChecked(controller_.findDisclosureOn());
    toFindDisclosure->setArrowType(controller_.findDisclosureOn() ? Qt::DownArrow : Qt::RightArrow);
    toSearchByCueNumber->setChecked(controller_.searchByCueNumberOn());
    toSearchRecallsScene->setChecked(controller_.searchRecallsSceneOn());
  }
  // The controller counts focus requests, and a count that differs from the last one seen means a
  // new one. Several requests between two refreshes give the focus once.
  if (controller_.searchFieldFocusRequests() != focusRequestsSeen_) {
    // The count is stored before setFocus because gaining the focus can run refresh again at once;
    // with the old count that inner call would ask for the focus a second time.
    focusRequestsSeen_ = controller_.searchFieldFocusRequests();
    toSearchField->setFocus(Qt::OtherFocusReason);
  }
}

void DScenesFindStrip::search() {
  // The controller gets the text even when the table is gone; the guarded pointer turns null when
  // the table is destroyed, and only the table search is then skipped.
  controller_.setSearchFieldText(toSearchField->text().toStdString());
  if (!table_) return;
  SearchTable(table_, toSearchField->text());
  table_->viewport()->update();
}

}  // namespace zelo
