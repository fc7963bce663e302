#pragma once
// The OSC endpoint: listens on the input port (thread "osc_endpoint"),
// announces "_osc._udp.", remembers senders as feedback clients and sends the
// queued feedback to every client on the output port.
//
// Received datagrams wait in the device's inbox for the main thread
// (OscHooks::runOnMainThread), where the own-echo check and the parser run.
// The inbox is bounded in datagrams and bytes, and the main thread takes at
// most kOscMaxMessagesPerPacket messages from one packet: under a flood the
// excess is dropped and counted (logged at most once a second) and what is
// kept stays in its order. The inbox has a lock of its own; the output
// queue, the clients and the sending side are guarded by the device's lock;
// the play thread calls sendCommand and writeCommands.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Value.h"

namespace zelo {

class ServicePublisher;

inline constexpr size_t kOscMaxQueuedPackets = 10000;
inline constexpr size_t kOscQueueDropCount = 1000;
inline constexpr uint64_t kOscPacketsPerCycle = 100;
// Senders kept as feedback clients; the least recently heard goes first.
inline constexpr size_t kOscMaxFeedbackClients = 32;
inline constexpr uint64_t kOscReconnectIntervalMs = 2000;
inline constexpr size_t kOscMaxDatagramBytes = 65536;
// The receive side's bounds: datagrams and bytes waiting for the main
// thread, messages taken from one packet (a bundle or messages back to
// back), and datagrams the main thread handles in one turn before it lets
// its other work run.
inline constexpr size_t kOscMaxInboxDatagrams = 1024;
inline constexpr size_t kOscMaxInboxBytes = 256 * 1024;
inline constexpr size_t kOscMaxMessagesPerPacket = 128;
inline constexpr size_t kOscInboxDatagramsPerTurn = 64;

class OscDevice : public std::enable_shared_from_this<OscDevice> {
 public:
  static std::shared_ptr<OscDevice> make();
  ~OscDevice();
  OscDevice(const OscDevice&) = delete;
  OscDevice& operator=(const OscDevice&) = delete;

  void connect(const Value& settings);
  void reconnectIfNeeded();
  void setConfigDict(const Value& settings);
  // Queues a packet (or none) and writes the queue.
  void sendCommand(const std::vector<uint8_t>* packet);
  void writeCommands();
  void resetPacketsSentThisCycle();
  // True when the client was not known before. Empty text does nothing.
  bool addFeedbackClient(const std::string& client);
  bool isOutputtingFeedback();
  void close();

  // What the main thread runs for each received datagram.
  void handleDatagram(const std::vector<uint8_t>& bytes, const std::string& fromAddress, uint16_t fromPort);
  // The receive thread's side of the inbox: false when the datagram was
  // dropped because the inbox is full.
  bool postDatagram(std::vector<uint8_t> bytes, std::string fromAddress, uint16_t fromPort);
  // The main thread's side: handles up to kOscInboxDatagramsPerTurn
  // datagrams in order, and comes back for the rest in a later turn.
  void drainInbox();

  // State for the preferences tab and for tests.
  bool isListening();
  uint16_t listeningPort();
  uint32_t packetsReceived() const { return packetsReceived_; }
  size_t inboxDatagrams();
  size_t inboxBytes();
  // Process-wide counts of what floods cost: datagrams the full inbox
  // refused, messages past a packet's bound.
  static uint64_t droppedDatagrams();
  static uint64_t droppedMessages();
  size_t queuedPackets();
  std::vector<std::string> clients();
  int outputPort();
  std::string shortStatus();

 private:
  OscDevice() = default;
  struct Listener;
  void closeLocked();
  void writeCommandsLocked();
  void sendToClientsLocked(const std::vector<uint8_t>& packet);
  void connectLocked(const Value& settings);

  std::recursive_mutex lock_;
  bool enabled_ = false;
  int inputPort_ = -1;
  int outputPort_ = 0;
  Value configDict_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<ServicePublisher> netService_;
  std::map<std::string, uint64_t> clients_;  // address -> microseconds of the last message
  std::deque<std::vector<uint8_t>> outputQueue_;
  uint64_t lastConnectTryMs_ = 0;
  std::atomic<int> myLoopbackSendingPort_{0};
  uint64_t packetsSentThisCycle_ = 0;
  std::atomic<uint32_t> packetsReceived_{0};
  std::string shortStatus_;

  struct Datagram {
    std::vector<uint8_t> bytes;
    std::string address;
    uint16_t port = 0;
  };
  std::mutex inboxLock_;
  std::deque<Datagram> inbox_;
  size_t inboxBytes_ = 0;
  bool drainPosted_ = false;  // a drain is on its way to the main thread
};

// The process-wide feedback socket (address reuse, broadcast), made on first use.
int OscFeedbackSocket();
// The computer name used in the announced service name, read once.
std::string OscComputerName();
// Hears whether the announcement of the OSC service took, on any thread
// (registered by the program, which logs it on the main thread).
void SetOscServicePublishedHook(std::function<void(bool published)> hook);
// True for 127/8 and for the addresses of this machine's interfaces.
bool IsLocalIPv4Address(const std::string& address);

}  // namespace zelo
