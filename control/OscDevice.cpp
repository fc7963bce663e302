/*
 * Receives OSC datagrams over UDP and sends queued feedback packets to the addresses held as
 * clients. A datagram travels from the listener's thread through postDatagram into the inbox, and
 * a drain posted to the main thread hands it to handleDatagram and the parser. Feedback goes the
 * other way: sendCommand queues a packet, and writing stops at a per-cycle quota until
 * resetPacketsSentThisCycle reopens it. Settings take effect in connectLocked, which sendCommand
 * also runs, so a changed input port is picked up by the next command. Methods ending in Locked
 * expect the caller to hold lock_; the inbox uses only inboxLock_, so receiving never waits for a
 * connect or close.
 */
#include "control/OscDevice.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "console/VLog.h"
#include "control/DropCounter.h"
#include "control/NetworkInterfaces.h"
#include "control/OscPlaythreadMgr.h"
#include "core/Clocks.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "platform/ServiceDiscovery.h"

namespace zelo {

namespace {

constexpr int kSocketAttempts = 3;
constexpr int kSocketRetryWaitMs = 5;
constexpr int kLogCannotListen = 131;
constexpr int kLogQueueLimited = 132;

std::mutex gFeedbackSocketLock;
int gFeedbackSocket = -1;

// Shared by all devices in the process, which is why the accessors for the totals are static.
DropCounter gDroppedDatagrams, gDroppedMessages;

uint64_t wallMicroseconds() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

// The mutex and the hook are function-local statics, so they are constructed on first use,
// whichever thread or static initializer gets there first.
std::mutex& PublishedHookLock() {
  static std::mutex m;
  return m;
}
std::function<void(bool)>& PublishedHook() {
  static std::function<void(bool)> hook;
  return hook;
}

int portSetting(const Value& settings, const char* key, int fallback) {
  const Value* v = settings.find(key);
  return v && v->isNumber() ? int(v->intValue(fallback)) : fallback;
}

}  // namespace

// The listening socket and the thread that runs its receipts.
struct OscDevice::Listener {
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io;
  asio::ip::udp::socket socket{io};
  asio::ip::udp::endpoint from;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kOscMaxDatagramBytes);
  std::thread thread;
  // Weak, so the listener does not keep alive the device that owns it.
  std::weak_ptr<OscDevice> owner;

  // Only one receive is pending at a time: the handler copies the datagram out in deliver before
  // it starts the next one, so buffer and from are never overwritten while in use.
  void receive() {
    socket.async_receive_from(asio::buffer(buffer), from, [this](const asio::error_code& ec, size_t n) {
      if (ec == asio::error::operation_aborted || !socket.is_open()) return;
      if (!ec) deliver(n);
      receive();  // receive failures are ignored; receiving resumes
    });
  }

  // Never parsed here: parsing can wait on the device lock, held by a
  // close that waits for this thread.
  void deliver(size_t n) {
    if (auto dev = owner.lock())
      dev->postDatagram(std::vector<uint8_t>(buffer.begin(), buffer.begin() + long(n)),
                        from.address().to_string(), from.port());
  }

  // The thread must be joined before the members go, because its handlers use the socket and the
  // buffer. A handler already running is finished first; stop only keeps further ones from
  // starting.
  ~Listener() {
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

// The constructor is private, so make_shared cannot be used. Shared ownership is required because
// the listener and the posted drains rely on weak_from_this.
std::shared_ptr<OscDevice> OscDevice::make() {
  return std::shared_ptr<OscDevice>(new OscDevice());
}

OscDevice::~OscDevice() {
  close();
}

void OscDevice::connect(const Value& settings) {
  std::lock_guard lock(lock_);
  connectLocked(settings);
}

// Safe to call repeatedly: with the same input port, enabled and already listening, it only stores
// the settings and the output port. A changed port or a disabled device closes the old listener
// first. On failure listener_ stays null, and reconnectIfNeeded may try again once the interval
// has passed.
void OscDevice::connectLocked(const Value& settings) {
  configDict_ = settings;
  const int input = portSetting(settings, "kOscInputPortKey", 9000);
  outputPort_ = portSetting(settings, "kOscOutputPortKey", 8000);
  enabled_ = settings["kOscEnabledKey"].boolValue(false);
  if (input != inputPort_ || !enabled_) {
    closeLocked();
    inputPort_ = input;
  }
  if (!enabled_ || listener_) return;
  closeLocked();
  lastConnectTryMs_ = GetUptimeMilliseconds();
  if (inputPort_ < 0 || inputPort_ > 65535) {
    VLogFormat(kLogCannotListen, "Cannot listen to OSC port: %@", std::string("port out of range"));
    shortStatus_ = "cannot\nlisten";
    return;
  }
  auto listener = std::make_unique<Listener>();
  listener->owner = weak_from_this();
  asio::error_code ec;
  listener->socket.open(asio::ip::udp::v4(), ec);
  if (!ec)
    listener->socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), uint16_t(inputPort_)), ec);
  if (ec) {
    VLogFormat(kLogCannotListen, "Cannot listen to OSC port: %@", ec.message());
    shortStatus_ = "cannot\nlisten";
    return;
  }
  char name[300];
  std::snprintf(name, sizeof name, "%s:%d (ZeloPlayer)", OscComputerName().c_str(), inputPort_);
  netService_ = std::make_unique<ServicePublisher>(name, "_osc._udp.", uint16_t(inputPort_), [](bool published) {
    // The hook is copied under the lock and run outside it, so a hook that registers another one
    // does not deadlock.
    std::function<void(bool)> hook;
    {
      std::lock_guard lock(PublishedHookLock());
      hook = PublishedHook();
    }
    if (hook) hook(published);
  });
  // The first receive is queued before the thread starts; without pending work io.run would return
  // at once and the thread would end.
  listener->receive();
  Listener* raw = listener.get();
  listener->thread = std::thread([raw] {
    SetCurrentThreadName(std::string("osc_endpoint"));
    raw->io.run();
  });
  listener_ = std::move(listener);
  shortStatus_ = "listening";
  if (outputPort_ != 0) OscPlaythreadMgr::raiseOutputConfig();
}

void OscDevice::reconnectIfNeeded() {
  std::lock_guard lock(lock_);
  if (listener_ || GetUptimeMilliseconds() - lastConnectTryMs_ <= kOscReconnectIntervalMs) return;
  // A copy, because connectLocked assigns its argument to configDict_ and would otherwise read
  // from the object it is overwriting.
  const Value settings = configDict_;
  connectLocked(settings);
}

// Only the output port takes effect here. A new input port or enabled flag waits in configDict_
// until the next connectLocked.
void OscDevice::setConfigDict(const Value& settings) {
  std::lock_guard lock(lock_);
  configDict_ = settings;
  const int output = portSetting(settings, "kOscOutputPortKey", 8000);
  if (output != outputPort_) {
    outputPort_ = output;
    OscPlaythreadMgr::raiseOutputConfig();
  }
}

void OscDevice::sendCommand(const std::vector<uint8_t>* packet) {
  std::lock_guard lock(lock_);
  const Value settings = configDict_;
  // Must come before the packet is queued: reconnecting goes through closeLocked, which empties
  // the queue.
  connectLocked(settings);
  if (outputPort_ == 0) {
    outputQueue_.clear();
    return;
  }
  if (packet) outputQueue_.push_back(*packet);
  // Drops the oldest packets in a block: the 10001st packet triggers it and 9001 remain, so the
  // warning is not repeated for each further packet.
  if (outputQueue_.size() > kOscMaxQueuedPackets) {
    VLogFormat(kLogQueueLimited, "Warning: OSC feedback limited to %d messages", int(kOscMaxQueuedPackets));
    outputQueue_.erase(outputQueue_.begin(), outputQueue_.begin() + long(kOscQueueDropCount));
  }
  if (listener_) writeCommandsLocked();
}

void OscDevice::writeCommands() {
  std::lock_guard lock(lock_);
  writeCommandsLocked();
}

void OscDevice::writeCommandsLocked() {
  // The quota counts packets, not datagrams: 100 packets to 3 clients make up to 300 sends. A
  // packet leaves the queue after one pass over the clients, whether or not the sends succeeded.
  while (!outputQueue_.empty() && packetsSentThisCycle_ < kOscPacketsPerCycle) {
    ++packetsSentThisCycle_;
    sendToClientsLocked(outputQueue_.front());
    outputQueue_.pop_front();
  }
}

void OscDevice::sendToClientsLocked(const std::vector<uint8_t>& packet) {
  const int fd = OscFeedbackSocket();
  for (const auto& [client, heard] : clients_) {
    (void)heard;
    in_addr addr{};
    OscPlaythreadMgr::addOscPacketsSent(1);
    if (fd < 0 || inet_pton(AF_INET, client.c_str(), &addr) != 1 || addr.s_addr == 0 || outputPort_ <= 0 ||
        outputPort_ > 65535) {
      continue;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(outputPort_));
    to.sin_addr = addr;
    const ssize_t sent =
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The system picks the socket's local port at the first send, so it can only be read
    // afterwards. Zero means not known yet; handleDatagram compares against it to recognize our
    // own feedback.
    if (sent == ssize_t(packet.size()) && myLoopbackSendingPort_ == 0) {
      sockaddr_in local{};
      socklen_t len = sizeof local;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        myLoopbackSendingPort_ = ntohs(local.sin_port);
    }
    if (sent == ssize_t(packet.size())) {
      char text[64];
      std::snprintf(text, sizeof text, "connected,\nsent %d msgs", int(packetsSentThisCycle_));
      shortStatus_ = text;
    }
  }
}

void OscDevice::resetPacketsSentThisCycle() {
  std::lock_guard lock(lock_);
  packetsSentThisCycle_ = 0;
}

bool OscDevice::addFeedbackClient(const std::string& client) {
  if (client.empty()) return false;
  std::lock_guard lock(lock_);
  auto it = clients_.find(client);
  const bool isNew = it == clients_.end();
  // Only a new address can push another out; a known one just gets its time refreshed. The map
  // cannot be empty here, so oldest is valid, and on equal times the first in address order goes.
  if (isNew && clients_.size() >= kOscMaxFeedbackClients) {
    auto oldest = clients_.begin();
    for (auto c = clients_.begin(); c != clients_.end(); ++c) {
      if (c->second < oldest->second) oldest = c;
    }
    clients_.erase(oldest);
  }
  clients_[client] = wallMicroseconds();
  return isNew;
}

bool OscDevice::isOutputtingFeedback() {
  std::lock_guard lock(lock_);
  return enabled_ && outputPort_ != 0 && !clients_.empty();
}

void OscDevice::close() {
  std::lock_guard lock(lock_);
  closeLocked();
}

// Resetting the listener joins its thread while lock_ is held, so nothing on that thread may take
// lock_. Clients and datagrams already in the inbox are kept.
void OscDevice::closeLocked() {
  outputQueue_.clear();
  listener_.reset();
  netService_.reset();
}

void OscDevice::handleDatagram(const std::vector<uint8_t>& bytes, const std::string& fromAddress,
                               uint16_t fromPort) {
  const int sendingPort = myLoopbackSendingPort_;
  // Both tests are needed, since another machine may happen to send from the same port number.
  // Echoes are not counted as received.
  if (sendingPort != 0 && fromPort == sendingPort && IsLocalIPv4Address(fromAddress)) return;  // our own echo
  ++packetsReceived_;
  size_t dropped = 0;
  OscPlaythreadMgr::instance().parseOscPacket(bytes, fromAddress, kOscMaxMessagesPerPacket, &dropped);
  if (dropped == 0) return;
  if (const uint64_t logged = gDroppedMessages.countMany(dropped, HostTimeNs()))
    LogPrintf("OSC input: dropped the messages of a packet past the first %d (%llu dropped so far)\n",
              int(kOscMaxMessagesPerPacket), static_cast<unsigned long long>(logged));
}

bool OscDevice::postDatagram(std::vector<uint8_t> bytes, std::string fromAddress, uint16_t fromPort) {
  bool post = false;
  {
    std::lock_guard lock(inboxLock_);
    // The subtraction cannot wrap, because this check keeps inboxBytes_ within the limit. With
    // 262000 of 262144 bytes waiting, a datagram of 144 bytes still fits and one of 145 is
    // dropped.
    if (inbox_.size() >= kOscMaxInboxDatagrams || bytes.size() > kOscMaxInboxBytes - inboxBytes_) {
      if (const uint64_t n = gDroppedDatagrams.count(HostTimeNs()))
        LogPrintf("OSC input: dropped a datagram, %d waiting for the main thread (%llu dropped so far)\n",
                  int(inbox_.size()), static_cast<unsigned long long>(n));
      return false;
    }
    inboxBytes_ += bytes.size();
    inbox_.push_back(Datagram{std::move(bytes), std::move(fromAddress), fromPort});
    // At most one drain is under way: only the datagram that finds the flag clear posts one, and
    // later ones rely on it.
    post = !drainPosted_;
    drainPosted_ = true;
  }
  if (post) {
    std::weak_ptr<OscDevice> weak = weak_from_this();
    OscPlaythreadMgr::instance().runOnMainThread([weak] {
      if (auto d = weak.lock()) d->drainInbox();
    });
  }
  return true;
}

void OscDevice::drainInbox() {
  for (size_t i = 0; i < kOscInboxDatagramsPerTurn; ++i) {
    Datagram d;
    {
      std::lock_guard lock(inboxLock_);
      if (inbox_.empty()) {
        // Cleared under the same lock as the empty check, so a datagram arriving just afterwards
        // sees the flag down and posts a new drain.
        drainPosted_ = false;
        return;
      }
      d = std::move(inbox_.front());
      inbox_.pop_front();
      inboxBytes_ -= d.bytes.size();
    }
    // Runs without inboxLock_, so the receive thread can keep adding datagrams while this one is
    // parsed.
    handleDatagram(d.bytes, d.address, d.port);
  }
  // More waiting: the rest in a later turn, after the main thread's other work.
  std::weak_ptr<OscDevice> weak = weak_from_this();
  // drainPosted_ stays true, so postDatagram adds no second drain. After exactly 64 datagrams the
  // next turn finds the inbox empty and clears the flag.
  OscPlaythreadMgr::instance().runOnMainThread([weak] {
    if (auto d = weak.lock()) d->drainInbox();
  });
}

size_t OscDevice::inboxDatagrams() {
  std::lock_guard lock(inboxLock_);
  return inbox_.size();
}

size_t OscDevice::inboxBytes() {
  std::lock_guard lock(inboxLock_);
  return inboxBytes_;
}

uint64_t OscDevice::droppedDatagrams() {
  return gDroppedDatagrams.total();
}

uint64_t OscDevice::droppedMessages() {
  return gDroppedMessages.total();
}

bool OscDevice::isListening() {
  std::lock_guard lock(lock_);
  return listener_ != nullptr;
}

// Asks the socket rather than returning inputPort_, so with input port 0 it gives the port the
// system chose. Zero when not listening.
uint16_t OscDevice::listeningPort() {
  std::lock_guard lock(lock_);
  if (!listener_) return 0;
  asio::error_code ec;
  const auto ep = listener_->socket.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

size_t OscDevice::queuedPackets() {
  std::lock_guard lock(lock_);
  return outputQueue_.size();
}

std::vector<std::string> OscDevice::clients() {
  std::lock_guard lock(lock_);
  std::vector<std::string> out;
  for (const auto& [c, t] : clients_) out.push_back(c);
  return out;
}

int OscDevice::outputPort() {
  std::lock_guard lock(lock_);
  return outputPort_;
}

std::string OscDevice::shortStatus() {
  std::lock_guard lock(lock_);
  return shortStatus_;
}

int OscFeedbackSocket() {
  std::lock_guard lock(gFeedbackSocketLock);
  if (gFeedbackSocket >= 0) return gFeedbackSocket;
  for (int attempt = 0; attempt < kSocketAttempts; ++attempt) {
    // True only on a retry after setsockopt failed; the half-configured socket is closed before a
    // new one is made.
    if (gFeedbackSocket >= 0) {
      ::close(gFeedbackSocket);
      gFeedbackSocket = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(kSocketRetryWaitMs));
    }
    gFeedbackSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (gFeedbackSocket < 0) continue;
    const int on = 1;
    if (setsockopt(gFeedbackSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        setsockopt(gFeedbackSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0) {
      return gFeedbackSocket;
    }
  }
  if (gFeedbackSocket >= 0) ::close(gFeedbackSocket);
  // Left at -1, so a later call starts over with fresh attempts.
  gFeedbackSocket = -1;
  LogPrintf("OSC feedback socket failed: %s\n", std::strerror(errno));
  return -1;
}

void SetOscServicePublishedHook(std::function<void(bool published)> hook) {
  std::lock_guard lock(PublishedHookLock());
  PublishedHook() = std::move(hook);
}

std::string OscComputerName() {
  static const std::string name = CopyComputerName();
  return name;
}

bool IsLocalIPv4Address(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  if ((ntohl(a.s_addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, and the list also holds other address
    // families.
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
    }
  }
  freeifaddrs(list);
  return found;
}

}  // namespace zelo
