/*
 * Shows short-lived messages in a label and gives the label over to tool tips once they run out.
 * showStatusText picks colour, expiry time and flash count from the text; repeated updateInfoBar
 * calls then count the flashes down, expire the text and bring in the tool tip. No timer runs
 * here, so nothing changes between those calls. The free functions reach the registered line
 * through one atomic pointer and move texts from other threads to the main thread first.
 */
#include "app/StatusLine.h"

#include <QPalette>
#include <atomic>

#include "app/MainThread.h"
#include "core/Clocks.h"
#include "core/VTaskManager.h"

namespace zelo {
namespace {
std::atomic<StatusLine*> gLine{nullptr};
}

StatusLine::StatusLine(QLabel* field, QObject* parent)
    : QObject(parent), field_(field), nowMs_([] { return GetUptimeMilliseconds(); }) {
  if (field_) {
    field_->setAutoFillBackground(false);
    field_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  setColor(kDefaultTextColor);
}

// Unregisters only if this line is still the registered one; a line set later stays in place.
StatusLine::~StatusLine() {
  StatusLine* self = this;
  gLine.compare_exchange_strong(self, nullptr);
}

void StatusLine::setColor(const QColor& c) {
  color_ = c;
  if (!field_) return;
  QPalette p = field_->palette();
  p.setColor(QPalette::WindowText, c);
  field_->setPalette(p);
}

// The first match wins, so a plain text with both "Warning" and "Error" turns yellow. A "NOTE: "
// text stays plain and keeps the 5 s expiry, yet flashes as a warning.
void StatusLine::showStatusText(const StatusText& in) {
  isWarning_ = false;
  StatusText t = in;
  if (!t.attributed) {
    if (t.text.contains("Warning", Qt::CaseInsensitive)) {
      t = StatusText::colored(t.text, kWarningColor);
      isWarning_ = true;
      flash_ = kFlashSteps;
    } else if (t.text.contains("Error", Qt::CaseInsensitive)) {
      t = StatusText::colored(t.text, kErrorColor);
      flash_ = kFlashSteps;
    } else if (t.text.contains("NOTE: ", Qt::CaseInsensitive)) {
      isWarning_ = true;
      flash_ = kFlashSteps;
    }
  } else if (t.text.startsWith("Warning")) {
    isWarning_ = true;
    flash_ = kFlashSteps;
  } else if (t.text.contains("Error", Qt::CaseInsensitive)) {
    flash_ = kFlashSteps;
  }
  if (field_) field_->setText(t.text);
  setColor(t.attributed ? t.color : kDefaultTextColor);
  const uint64_t now = nowMs_();
  if (t.text.isEmpty()) {
    // Puts the expiry in the past instead of zeroing it, so that the next Controller update sees
    // it run out and goes on to the tool tip.
    if (until_ != 0) until_ = now - 1;
  } else {
    until_ = now + (t.attributed ? kAttributedMs : kPlainMs);
  }
}

void StatusLine::updateInfoBar(Sender sender) {
  if (flash_ > 0) --flash_;
  const uint64_t now = nowMs_();
  if (sender == Sender::Controller) {
    bool changed = false;
    if (!laidOut_ || showProgress_) {
      laidOut_ = true;
      showProgress_ = false;
      changed = true;
    }
    if (until_ != 0 && now > until_) {
      until_ = 0;
      changed = true;
    }
    // From 10 the first update gives 9: odd counts show the warning or error colour, even ones the
    // flash colour. The last painted count is 1, so that colour remains.
    if (flash_ != 0) setColor(flash_ % 2 ? (isWarning_ ? kWarningColor : kErrorColor) : kFlashColor);
    // toolTipUntil_ is 0 when no wait is running, 1 once the line has been cleared, and otherwise
    // the time at which to clear it.
    if ((toolTipUntil_ == 0 || toolTipUntil_ == 1) && !changed) return;
  } else if (sender != Sender::MainWindow) {
    return;
  }
  if (showProgress_ || until_ != 0) return;
  const std::optional<ToolTipInfo> tip = toolTip_ ? toolTip_() : std::nullopt;
  if (tip && !tip->text.isEmpty()) {
    toolTipUntil_ = 0;
    if (sender == Sender::MainWindow && text() == tip->text) return;
    if (field_) field_->setText(tip->text);
    setColor(tip->color.isValid() ? tip->color : kToolTipColor);
    return;
  }
  if (sender == Sender::MainWindow && toolTipUntil_ == 1) return;
  // Without a tip the old text lingers briefly: a wait begun at 1000 ms ends at 1250, and the
  // first update from then on clears the field.
  if (toolTipUntil_ == 0) {
    toolTipUntil_ = now + kToolTipDelayMs;
    return;
  }
  if (now < toolTipUntil_) return;
  toolTipUntil_ = 1;
  if (field_) field_->clear();
}

void SetStatusLine(StatusLine* line) {
  gLine.store(line);
}
StatusLine* GetStatusLine() {
  return gLine.load();
}

void ShowStatusText(const StatusText& text) {
  if (!IsMainThread()) {
    // The lambda holds its own copy of the text, and the line is looked up only when it runs on
    // the main thread.
    PostToMainThread([text] { ShowStatusText(text); });
    return;
  }
  if (StatusLine* line = gLine.load()) line->showStatusText(text);
}

void ShowStatusText(const std::string& text) {
  ShowStatusText(StatusText::plain(QString::fromStdString(text)));
}

}  // namespace zelo
