#pragma once
// The status of a server that cannot be edited here: its text in yellow on
// a rounded, translucent black panel, shown over an editor's container.
// Main thread.
#include <QWidget>
#include <string>

namespace zelo {

class ZvServerStatusView : public QWidget {
 public:
  explicit ZvServerStatusView(QWidget* parent = nullptr);
  const std::string& serverStatus() const { return status_; }
  void setServerStatus(const std::string& status);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string status_;
};

}  // namespace zelo
