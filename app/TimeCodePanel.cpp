/*
 * Lays out one row of timecode controls and carries input from them to a timecode generator. User
 * input goes one way, as a tag and a value through generator_.actionProc; the generator answers
 * through the show and set methods, which it calls on the panel as its registered view. A
 * repeating timer drives the generator's update(). allowEvent boils a Qt event down to a
 * TimeCodeEvent and returns the generator's verdict on it. The view is registered at the very end
 * of construction and withdrawn first in the destructor, so the generator has a view only while
 * the widgets exist.
 */
#include "app/TimeCodePanel.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcutEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ui/toolkit/AppCursors.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudViews.h"

namespace zelo {

namespace {

constexpr int kRefreshMs = 33;  // the display follows the generator 30 times a second
const char* const kSourceNames[] = {"Internal", "Linear Timecode", "Network", "Sync", "Time of Day"};

// The key as the generator reads it: letters by their character (capital
// with Shift), Control standing for Command.
void DescribeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, TimeCodeEvent& out) {
  out.kind = TimeCodeEvent::kKeyDown;
  out.shift = modifiers & Qt::ShiftModifier;
  out.command = modifiers & Qt::ControlModifier;
  // Letters come from the key code because Qt's text for a letter with Control held is a control
  // character. Control+Shift+R, for example, gives 'A' + 17 = "R" with command and shift set. Caps
  // Lock has no effect on letters, since only the Shift modifier is looked at.
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    out.characters.assign(1, static_cast<char>((out.shift ? 'A' : 'a') + (key - Qt::Key_A)));
  else
    out.characters = text.toStdString();
}

}  // namespace

TimeCodePanel::TimeCodePanel(ZeloTimeCodeInput& generator, QWidget* parent)
    : QWidget(parent), generator_(generator) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  source_ = new HudPopUpButton(this);
  for (const char* name : kSourceNames) source_->addItem(name);
  // The combo box index is the generator's source number in both directions, so kSourceNames must
  // keep the generator's order.
  source_->setCurrentIndex(generator_.timeCodeSource());
  runStop_ = new HudButton("Run", this);
  runStop_->setCheckable(true);
  runStop_->setHudButtonType(HudButtonTintDefault);
  playPause_ = new HudButton("Play", this);
  rewind_ = new HudButton("Rewind", this);
  forward_ = new HudButton("Forward", this);
  detail_ = new HudButton("24 h", this);
  auto* longitude = new HudTextField(this);
  auto* latitude = new HudTextField(this);
  longitude->setEditable(true);
  latitude->setEditable(true);
  longitude_ = longitude;
  latitude_ = latitude;
  sunset_ = new HudLabel(QString(), this);
  sunrise_ = new HudLabel(QString(), this);
  // One row, as the player window's strip between the scene list and the
  // decks holds it: the source and transport, then the show's place and its
  // sun times, each field as wide as what it shows.
  row->addWidget(source_);
  row->addWidget(detail_);
  for (QWidget* button : std::initializer_list<QWidget*>{runStop_, rewind_, playPause_, forward_}) row->addWidget(button);
  row->addSpacing(12);
  const QFontMetrics digits(longitude->font());
  // Room for a sign, three whole digits and six decimals, measured in the field's own font.
  for (QLineEdit* field : {longitude_, latitude_})
    field->setFixedWidth(digits.horizontalAdvance("-000.000000") + 12);
  row->addWidget(new HudLabel("Longitude", this));
  row->addWidget(longitude_);
  row->addWidget(new HudLabel("Latitude", this));
  row->addWidget(latitude_);
  row->addSpacing(12);
  row->addWidget(new HudLabel("Sunrise", this));
  row->addWidget(sunrise_);
  row->addWidget(new HudLabel("Sunset", this));
  row->addWidget(sunset_);
  row->addStretch(1);

  // activated fires for the user's choices and not for setCurrentIndex, so setting the index in
  // code sends nothing back to the generator.
  connect(source_, &QComboBox::activated, this,
          [this](int index) { generator_.actionProc(kTagSourcePopUp, index); });
  // clicked carries the state after the toggle, so a press on a stopped button arrives as true and
  // starts the timecode. The setChecked in showTransport does not emit clicked, which keeps the
  // two from echoing each other.
  connect(runStop_, &QPushButton::clicked, this,
          [this](bool on) { generator_.actionProc(on ? kTagStartItem : kTagStopItem, 0); });
  connect(playPause_, &QPushButton::clicked, this, [this] { generator_.actionProc(kTagPlayPauseButton, 0); });
  connect(rewind_, &QPushButton::clicked, this, [this] { generator_.actionProc(kTagRewind, 0); });
  connect(forward_, &QPushButton::clicked, this, [this] { generator_.actionProc(kTagForward, 0); });
  connect(detail_, &QPushButton::clicked, this, [this] { generator_.actionProc(kTagDetailButton, 0); });
  // Only numbers reach the settings; anything else leaves the place alone.
  auto location = [this](QLineEdit* field, int tag) {
    bool ok = false;
    const double value = field->text().toDouble(&ok);
    // An empty or non-numeric field leaves ok false, and a NaN fails both comparisons, so neither
    // gets through.
    if (ok && value >= -180 && value <= 180) generator_.actionProc(tag, value);
  };
  // editingFinished comes with Return or loss of focus, so a half-typed number is not sent.
  // setText in showLocation does not raise it.
  connect(longitude_, &QLineEdit::editingFinished, this,
          [this, location] { location(longitude_, kTagLongitude); });
  connect(latitude_, &QLineEdit::editingFinished, this,
          [this, location] { location(latitude_, kTagLatitude); });

  refresh_ = new QTimer(this);
  connect(refresh_, &QTimer::timeout, this, [this] { generator_.update(); });
  refresh_->start(kRefreshMs);
  // Comes last because the generator may call the view as soon as it has one, and those calls use
  // every widget made above.
  generator_.setView(this);
}

QPushButton* TimeCodePanel::runStopButton() const { return runStop_; }

TimeCodePanel::~TimeCodePanel() {
  // Runs before QWidget's destructor deletes the child widgets, so the generator cannot reach a
  // label or button that is gone.
  generator_.setView(nullptr);
}

void TimeCodePanel::showTransport(bool playing, bool engaged) {
  playPause_->setText(playing ? "Pause" : "Play");
  playPause_->setObjectName(playing ? "Pause_Up_32.png" : "Play_Up_32.png");
  // While the timecode is engaged, run/stop is the one transport button left enabled.
  playPause_->setEnabled(!engaged);
  rewind_->setEnabled(!engaged);
  forward_->setEnabled(!engaged);
  runStop_->setChecked(engaged);
}

void TimeCodePanel::setRunStopButtonType(int type) {
  // Kept apart from the tint so that runStopButtonType() can report the generator's own value.
  runStopType_ = type;
  // The generator alternates the two to blink the button.
  runStop_->setHudButtonType(type == kButtonTypeHighlighted ? HudButtonTintRed : HudButtonTintDefault);
}

void TimeCodePanel::showSunTimes(const std::string& sunset, const std::string& sunrise) {
  sunset_->setText(QString::fromStdString(sunset));
  sunrise_->setText(QString::fromStdString(sunrise));
}

void TimeCodePanel::showLocation(float longitude, float latitude) {
  longitude_->setText(QString::number(longitude));
  latitude_->setText(QString::number(latitude));
}

void TimeCodePanel::showDetailButton(bool shown) {
  detail_->setVisible(shown);
}

void TimeCodePanel::show24HourClockWindow() {
  // The clock window is the panel itself with the sun times in view.
  show();
  raise();
}

void TimeCodePanel::showLockPlayCursor() {
  setCursor(LockPlayCursor());
  // With the panel as context object, Qt drops the pending call if the panel is destroyed within
  // the half second.
  QTimer::singleShot(500, this, [this] { unsetCursor(); });
}

bool TimeCodePanel::modalWindowOpen() const {
  return QApplication::activeModalWidget() != nullptr;
}

bool TimeCodePanel::allowEvent(QObject* receiver, QEvent* event) {
  TimeCodeEvent e;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt reports the second press of a quick pair as a double click instead of a press; without
    // this case that press would not count as a mouse down.
    case QEvent::MouseButtonDblClick:
      e.kind = TimeCodeEvent::kMouseDown;
      break;
    case QEvent::MouseButtonRelease:
      e.kind = TimeCodeEvent::kMouseUp;
      break;
    case QEvent::MouseMove:
      e.kind = TimeCodeEvent::kMouseDragged;
      break;
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      DescribeKey(key->key(), key->modifiers(), key->text(), e);
      break;
    }
    case QEvent::Shortcut: {
      // A key that triggers a shortcut can arrive as this event instead of a key press. Its first
      // chord is described, so the generator sees the same key either way.
      const QKeySequence& sequence = static_cast<QShortcutEvent*>(event)->key();
      if (!sequence.isEmpty())
        DescribeKey(sequence[0].key(), sequence[0].keyboardModifiers(), sequence.toString(), e);
      break;
    }
    default:
      break;
  }
  // Mouse events and the types not handled above are tested for the button; a key has no position
  // to test. A null or non-widget receiver counts as a miss, and a child widget of the button
  // counts as the button.
  if (e.kind != TimeCodeEvent::kKeyDown) {
    const QWidget* target = receiver && receiver->isWidgetType() ? static_cast<QWidget*>(receiver) : nullptr;
    e.hitsRunStopButton = target && (target == runStop_ || runStop_->isAncestorOf(target));
  }
  return generator_.allowEvent(e);
}

}  // namespace zelo
