#pragma once
// A two-axis value control that works like a spring-loaded joystick:
// dragging away from the press point moves the value continuously, faster
// the further the pointer is (the cube of the distance, times the response
// factor and the range, every 0.05 s tick), and on release the knob glides
// back (the displacement halves every tick until it is within 0.2 of rest,
// then the tick stops). Clicks step or jump, arrow keys step by 10 (1 with
// Alt), and two companion fields (horizontal tag 1, vertical tag 2) show
// and take the values scaled.
//
// JoystickLogic is the behaviour in plain C++ (points in the control's
// coordinates, a tick the owner calls); ZeloJoystickControl is the widget,
// whose tick comes from a JoystickTicker (a QTimer unless one is injected).
// Main thread only.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QLineEdit;

namespace zelo {

// The repeating 0.05 s tick.
class JoystickTicker {
 public:
  virtual ~JoystickTicker() = default;
  virtual void start(std::function<void()> tick) = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
};
std::unique_ptr<JoystickTicker> MakeQtJoystickTicker(QObject* owner);

struct JoystickPoint {
  double x = 0, y = 0;
};

class JoystickLogic {
 public:
  static constexpr double kTickSeconds = 0.05;
  enum Axis : int { kHorizontal = 1, kVertical = 2 };

  // What the logic asks of its owner.
  struct Host {
    std::function<void()> notify;           // the action to the target
    std::function<void()> redraw;
    std::function<void(int tag, const std::string& text)> showText;  // companion fields
    std::function<void(bool run)> timer;    // start (true) or stop the tick
    std::function<void(int axis)> floatChanged;  // observers re-read floatX / floatY
  };
  explicit JoystickLogic(Host host) : host_(std::move(host)) {}

  // ---- Settings ----
  int minValue = 0, maxValue = 255, defaultValue = 0;
  int mode = 0;  // Axis bits
  bool canClick = false;
  bool restrictRange = false;
  bool enabled = true;
  std::string format = "%0.1f";
  float scale = 0.1f;
  double incValue = 0.1;  // the response factor
  long tag = 0;
  void setResponseFactor(double f) { incValue = f; }

  // ---- Values ----
  int xValue() const { return xValue_; }
  int yValue() const { return yValue_; }
  double xvalue() const { return xvalue_; }
  double yvalue() const { return yvalue_; }
  void setXValue(long v);
  void setYValue(long v);
  float floatX() const { return float(xValue_) * scale; }
  float floatY() const { return float(yValue_) * scale; }
  float floatValueForAxis(int axis) const { return axis == 0 ? floatX() : floatY(); }
  void setFloatValueX(float f);
  void setFloatValueY(float f);
  // The companion field's text for a value.
  std::string formatted(double value) const;

  // ---- Events, in the control's coordinates ----
  // The control's size and the knob image's width (0 without one).
  void setGeometry(double width, double height, double knobWidth) {
    width_ = width;
    height_ = height;
    knobWidth_ = knobWidth;
  }
  void press(JoystickPoint p, int clickCount);
  void drag(JoystickPoint p);
  void release(int clickCount);
  void tick();
  // An arrow key: dx, dy of -1, 0 or 1 (up is +1); alt for steps of 1.
  // False when not taken (the pointer outside, no active axis moved).
  bool arrowKey(int dx, int dy, bool alt, bool pointerInside);
  // A companion field's typed text; tag 1 horizontal, 2 vertical.
  void typed(int fieldTag, const std::string& text);

  // ---- State ----
  float xdis() const { return xdis_; }
  float ydis() const { return ydis_; }
  bool tracking() const { return tracking_; }
  bool dragging() const { return dragging_; }
  int tickcount() const { return tickcount_; }
  int countdown() const { return countdown_; }
  bool timerRunning() const { return timerRunning_; }
  JoystickPoint startPt() const { return startPt_; }

 private:
  void startTimer();
  void stopTimer();
  void notify();

  Host host_;
  double width_ = 0, height_ = 0, knobWidth_ = 0;
  float xdis_ = 0, ydis_ = 0;
  bool tracking_ = false, dragging_ = false;
  JoystickPoint startPt_;
  double xvalue_ = 0, yvalue_ = 0;
  int xValue_ = 0, yValue_ = 0;
  int tickcount_ = 0;
  int countdown_ = 0;
  bool timerRunning_ = false;
};

class ZeloJoystickControl : public QWidget {
  Q_OBJECT
 public:
  explicit ZeloJoystickControl(QWidget* parent = nullptr);
  ~ZeloJoystickControl() override;

  JoystickLogic& logic() { return logic_; }
  // The companion fields; each connected one gets its axis and the control
  // as its action (awakeFromNib).
  void setTextFields(QLineEdit* horizontal, QLineEdit* vertical);
  void setTicker(std::unique_ptr<JoystickTicker> ticker);
  // Where the pointer is asked for the keys; default: the real pointer.
  void setPointerInsideProbe(std::function<bool()> probe) { pointerInside_ = std::move(probe); }
  void setEnabledControl(bool enabled);
  void loadThumbImage(const QString& name);
  void loadTrackImage(const QString& name);
  void setThumbImage(const QImage& image);

 signals:
  void valueChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateGeometryOfLogic();

  JoystickLogic logic_;
  std::unique_ptr<JoystickTicker> ticker_;
  QPointer<QLineEdit> hText_, vText_;
  QImage thumb_, track_;
  std::function<bool()> pointerInside_;
};

}  // namespace zelo
