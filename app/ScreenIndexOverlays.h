#pragma once
// A large translucent label on every physical display: its screen index (the
// number mixes and outputs choose a display by), its name and resolution.
// Mirrored displays are reported on the main display's label. Shown for 5 s,
// or until a click or Escape while Command is held; Shift arranges the
// output screens instead. Main thread only.
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/ControllerKeys.h"
#include "core/Value.h"

class QLabel;
class QWidget;

namespace zelo {

struct ScreenOverlayHooks {
  std::function<Value()> displays;  // the "displays" of the graphics environment
  std::function<void(int32_t group, double x, double y)> arrangeScreensWithTopLeftOrigin;
  std::function<void(bool on)> showOverlayOnAllScreens;
};

class ScreenIndexOverlays : public QObject {
  Q_OBJECT
 public:
  static constexpr double kTimedSeconds = 5;
  static ScreenIndexOverlays& shared();

  void setHooks(ScreenOverlayHooks hooks) { hooks_ = std::move(hooks); }
  // The outputs editor's entry, with the keyboard modifiers of the moment.
  static void performScreenOverlay(Qt::KeyboardModifiers modifiers);

  void addDisplaysFromArray(const Value& displays);
  // False while a timed overlay is showing.
  bool addScreenWithDisplay(const Value& display);
  // seconds <= 0: until a left click or Escape.
  bool showScreenIndexForTime(int index, double seconds);
  // The count of windows ordered front (-1: all).
  int showScreenIndex(int index);
  void hideScreenOverlays();

  // What is shown (tests).
  QWidget* window(int screenIndex) const;
  QLabel* label(int screenIndex, const char* identifier) const;
  size_t windowCount() const { return windows_.size(); }
  bool timed() const { return timer_ != nullptr; }
  bool untimed() const { return monitoring_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ScreenOverlayHooks hooks_;
  std::map<int, QPointer<QWidget>> windows_;
  std::optional<std::vector<int>> mirrored_;
  QRectF mainBounds_;
  int mainScreenIndex_ = 0;
  std::unique_ptr<QTimer> timer_;
  bool timedFlag_ = false;
  bool monitoring_ = false;
};

// "{{x, y}, {w, h}}"; none when it does not read as four numbers.
std::optional<QRectF> RectFromText(const std::string& text);

}  // namespace zelo
