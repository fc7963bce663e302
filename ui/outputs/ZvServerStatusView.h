#pragma once
// The status of a server that cannot be edited here: its text in yellow on
// a rounded, translucent black panel, shown over an editor's container.
// Main thread.
#include <QRectF>
#include <QWidget>
#include <string>

namespace zelo {

class ZvServerStatusView : public QWidget {
 public:
  explicit ZvServerStatusView(QWidget* parent = nullptr);
  const std::string& serverStatus() const { return status_; }
  void setServerStatus(const std::string& status);
  // Where a text of that size goes in the bounds: centred across (when it
  // is narrower), its top 100 points above the bottom; the box is 20 points
  // larger on every side.
  static QRectF textRect(const QRectF& bounds, const QSizeF& text);
  static QRectF boxRect(const QRectF& textRect) { return textRect.adjusted(-20, -20, 20, 20); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string status_;
};

}  // namespace zelo
