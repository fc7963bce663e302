#pragma once
// The timecode window's panel: source, run/stop, play/pause, rewind and
// forward, the show's longitude and latitude with its sunset and sunrise.
// It drives the generator through its window actions and shows what the
// generator tells it. Main thread.
#include <QWidget>

#include "show/ZeloTimeCodeInput.h"

class QComboBox;
class QEvent;
class QObject;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace zelo {

class HudButton;

class TimeCodePanel final : public QWidget, public TimeCodeView {
 public:
  explicit TimeCodePanel(ZeloTimeCodeInput& generator, QWidget* parent = nullptr);
  ~TimeCodePanel() override;

  // TimeCodeView
  void showTransport(bool playing, bool engaged) override;
  void setRunStopButtonType(int type) override;
  void showSunTimes(const std::string& sunset, const std::string& sunrise) override;
  void showLocation(float longitude, float latitude) override;
  void showDetailButton(bool shown) override;
  void show24HourClockWindow() override;
  void showLockPlayCursor() override;
  bool modalWindowOpen() const override;

  // The application's event filter asks this of every user event: the
  // generator decides, knowing whether the event hits the run/stop button.
  bool allowEvent(QObject* receiver, QEvent* event);

  QPushButton* playPauseButton() const { return playPause_; }
  QPushButton* runStopButton() const;
  QPushButton* rewindButton() const { return rewind_; }
  QPushButton* forwardButton() const { return forward_; }
  QComboBox* sourcePopUp() const { return source_; }
  QLineEdit* longitudeField() const { return longitude_; }
  QLabel* sunsetLabel() const { return sunset_; }
  int runStopButtonType() const { return runStopType_; }

 private:
  ZeloTimeCodeInput& generator_;
  QComboBox* source_;
  HudButton* runStop_;
  QPushButton *playPause_, *rewind_, *forward_, *detail_;
  QLineEdit *longitude_, *latitude_;
  QLabel *sunset_, *sunrise_;
  QTimer* refresh_;
  int runStopType_ = kButtonTypeNormal;
};

}  // namespace zelo
