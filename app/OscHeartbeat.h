#pragma once
// The once-a-second OSC heartbeat "/zelo/heartbeat" (",ssi": the server's
// name, the local time "HH:mm:ss z", 1) to a configurable UDP destination,
// so a show controller or monitoring tool sees that this server is alive.
// Main thread only: the timer, the socket and the destination live there.
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

namespace zelo {

class OscHeartbeat : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 1000;
  static constexpr int kNoSocket = 0;
  static constexpr int kFailedSocket = -1;

  explicit OscHeartbeat(QObject* parent = nullptr);
  ~OscHeartbeat() override;

  // The server name (the alias; the computer name when empty).
  void setNameSource(std::function<std::string()> name) { name_ = std::move(name); }
  void setEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  // "<dotted IPv4>:<port>"; nullopt when the preference was never set.
  void setDestination(std::optional<std::string> dest) { dest_ = std::move(dest); }
  const std::optional<std::string>& destination() const { return dest_; }

  // Makes the timer match the enabled flag; a running timer is kept, and a
  // new destination is used from its next beat on.
  void setupOrTeardown();
  bool timerRunning() const { return timer_ != nullptr; }
  // One beat: true when a datagram went out.
  bool sendOscHeartbeat();
  int socketDescriptor() const { return socket_; }

 private:
  void dropSocket();

  std::function<std::string()> name_;
  bool enabled_ = false;
  std::optional<std::string> dest_;
  QTimer* timer_ = nullptr;
  int socket_ = kNoSocket;
};

}  // namespace zelo
