#pragma once
// The one-line status text at the bottom of the main window: texts expire
// after 5 s (plain) or 10 s (coloured), warnings show yellow and errors red,
// both flash for 10 updates; when no text is pending the line shows the tool
// tip under the mouse.
#include <QColor>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace zelo {

struct StatusText {
  QString text;
  bool attributed = false;  // a coloured text
  QColor color;
  static StatusText plain(const QString& t) { return {t, false, QColor()}; }
  static StatusText colored(const QString& t, const QColor& c) { return {t, true, c}; }
};

struct ToolTipInfo {
  QString text;
  QColor color;
};

class StatusLine : public QObject {
  Q_OBJECT
 public:
  static inline const QColor kWarningColor{255, 255, 0};
  static inline const QColor kErrorColor{255, 0, 0};
  static inline const QColor kFlashColor{255, 165, 0};
  static inline const QColor kDefaultTextColor{220, 220, 220};
  static inline const QColor kToolTipColor{160, 200, 255};
  static constexpr uint64_t kPlainMs = 5000;
  static constexpr uint64_t kAttributedMs = 10000;
  static constexpr uint64_t kToolTipDelayMs = 250;
  static constexpr int kFlashSteps = 10;

  enum class Sender { Controller, MainWindow, Other };

  explicit StatusLine(QLabel* field, QObject* parent = nullptr);
  ~StatusLine() override;

  void setClock(std::function<uint64_t()> nowMs) { nowMs_ = std::move(nowMs); }
  // The tool tip under the mouse in the main window, if any.
  void setToolTipSource(std::function<std::optional<ToolTipInfo>()> source) { toolTip_ = std::move(source); }
  void setShowProgress(bool on) { showProgress_ = on; }
  bool showProgress() const { return showProgress_; }

  // Main thread (ShowStatusText hands other threads' texts here).
  void showStatusText(const StatusText& text);
  void updateInfoBar(Sender sender);

  QString text() const { return field_ ? field_->text() : QString(); }
  QColor color() const { return color_; }
  bool isWarning() const { return isWarning_; }
  int flashSteps() const { return flash_; }
  uint64_t until() const { return until_; }

 private:
  void setColor(const QColor& c);

  QPointer<QLabel> field_;
  std::function<uint64_t()> nowMs_;
  std::function<std::optional<ToolTipInfo>()> toolTip_;
  bool showProgress_ = false;
  uint64_t until_ = 0;
  uint64_t toolTipUntil_ = 0;
  int flash_ = 0;
  bool isWarning_ = false;
  bool laidOut_ = false;
  QColor color_;
};

// The application's status line (nullptr: none; texts are then dropped).
void SetStatusLine(StatusLine* line);
StatusLine* GetStatusLine();
// Any thread: the text is handed to the main thread.
void ShowStatusText(const StatusText& text);
void ShowStatusText(const std::string& text);

}  // namespace zelo
