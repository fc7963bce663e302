#include "app/OscHeartbeat.h"

#include <unistd.h>
#include <cstdlib>
#include <vector>

#include "core/LogPrintf.h"
#include "core/OscSender.h"

namespace zelo {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

// A decimal port 1..65535 with nothing after it; 0 otherwise.
uint16_t ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  const long port = std::strtol(text.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

}  // namespace

OscHeartbeat::OscHeartbeat(QObject* parent) : QObject(parent) {}

// The socket is the process's and stays open for it.
OscHeartbeat::~OscHeartbeat() = default;

void OscHeartbeat::setupOrTeardown() {
  if (!enabled_) {
    delete timer_;
    timer_ = nullptr;
    return;
  }
  if (timer_) return;
  timer_ = new QTimer(this);
  timer_->setInterval(kIntervalMs);
  connect(timer_, &QTimer::timeout, this, [this] { sendOscHeartbeat(); });
  timer_->start();
}

void OscHeartbeat::dropSocket() {
  if (socket_ > 0) CloseOscHeartbeatSocket();
  socket_ = kNoSocket;
}

bool OscHeartbeat::sendOscHeartbeat() {
  std::string addressText = kOscHeartbeatDefaultAddress;
  std::string portText = std::to_string(kOscHeartbeatDefaultPort);
  if (dest_) {
    const std::vector<std::string> pieces = Split(*dest_, ':');
    if (pieces.size() == 2) {
      addressText = pieces[0];
      portText = pieces[1];
    }
  }
  if (socket_ == kNoSocket) socket_ = OpenOscHeartbeatSocket();
  if (socket_ == kFailedSocket) {
    // A socket that cannot be made now will not be made later either.
    LogLine("OSC Heartbeat invalid socket");
    return false;
  }
  const std::vector<std::string> octets = Split(addressText, '.');
  if (octets.size() != 4) {
    LogLine("OSC Heartbeat IP address doesn't have four octets");
    dropSocket();
    return false;
  }
  // A port outside 1..65535 would wrap into another port: it is an address
  // error like an address that is no dotted IPv4 text.
  const uint16_t port = ParsePort(portText);
  if (!IsValidIPv4Text(addressText.c_str()) || port == 0) {
    LogLine("OSC Heartbeat invalid address/address not supported");
    dropSocket();
    return false;
  }
  uint32_t address = 0;
  for (const std::string& o : octets)
    address = (address << 8) | (std::strtoul(o.c_str(), nullptr, 10) & 0xFF);
  const sockaddr_in to = MakeSocketAddressIPv4(port, address);
  return SendOscHeartbeat(socket_, to, name_ ? name_() : std::string());
}

}  // namespace zelo
