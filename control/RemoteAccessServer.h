#pragma once
// The remote access server: programs read and write the process-wide value
// tree over TCP (port 6440 by default) in "ZvRq" messages: a 12-byte
// header ("ZvRq", a four-character type, the body length big-endian) and a
// body of text fields joined by vertical tabs and ended by a NUL. Writes
// into "program/", "preferences/" and "local_prefs/" are broadcast to all
// clients ("pChg" for a plain node, "cChg" for a program control); the
// application's own preference changes go out as "Writ" notices.
//
// The server is a value node hung in the tree as "remote_server"; its text
// is a status report with its client list. Nothing in the program starts
// it; the preference setter's notices and the termination's shutdown do
// nothing while there is none.
//
// Peers are checked: the server listens on the "remoteAccessAddress"
// setting (127.0.0.1 by default) and keeps only clients from 127.0.0.1 and
// the "remoteAccessClients" setting. One thread serves every client with
// poll(): each client has its own buffers, so a half-sent message holds up
// nobody; a message not finished within 5 s, or a body above 1 MiB (both
// settings), closes that client; RemoteAccessShutdown wakes the thread at
// once through an eventfd.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/ZeloValueNode.h"

inline constexpr uint32_t kRemoteAccessHeaderBytes = 12;
inline constexpr uint32_t kRemoteAccessStartCapacity = 256;
inline constexpr uint32_t kRemoteAccessGrowStep = 4096;
inline constexpr char kRemoteAccessFieldSeparator = '\v';

// One message, both ways.
class ZeloRemoteAccessMessage : public ZeloBaseObject {
 public:
  // A new message of the type (four characters) with no fields.
  explicit ZeloRemoteAccessMessage(const char* type);
  // A message as it arrived: its header and body bytes.
  ZeloRemoteAccessMessage(const uint8_t* header, const uint8_t* body, uint32_t bodyLength);
  ~ZeloRemoteAccessMessage() override;

  std::string Type() const;
  void SetType(const char* type);
  uint32_t BodyLength() const;
  const uint8_t* Bytes() const { return buffer_; }
  const uint8_t* Body() const { return buffer_ + kRemoteAccessHeaderBytes; }
  uint32_t Length() const { return length_; }  // header and body
  uint32_t Capacity() const { return capacity_; }
  bool Error() const { return error_; }
  bool HasFields() const { return fields_ > 0; }
  // The body's fields: a vertical tab or a NUL ends one, the scan stops at
  // a NUL or the body's end, empty fields are dropped.
  std::vector<std::string> Fields() const;
  std::string BodyText() const;

  // Appends one field (a vertical tab before it when there is one already,
  // a NUL after it). False, with the error flag and a log line, when the
  // buffer cannot grow.
  bool AppendField(const void* bytes, uint32_t count);
  bool AppendField(const std::string& text) { return AppendField(text.data(), static_cast<uint32_t>(text.size())); }
  // Only for tests of the growth failure: the largest capacity allowed.
  void SetCapacityLimitForTesting(uint32_t limit) { limit_ = limit; }

 private:
  bool Grow(uint32_t needed);

  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = kRemoteAccessHeaderBytes;
  bool error_ = false;
  uint32_t fields_ = 0;
  uint32_t limit_ = UINT32_MAX;
};

bool AppendMessageField(ZeloRemoteAccessMessage* message, const void* bytes, uint32_t count);

class ZeloRemoteAccessServer;
std::string RemoteAccessStatusText(const ZeloRemoteAccessServer* server);

class ZeloRemoteAccessServer : public ZeloValueNode {
 public:
  ZeloRemoteAccessServer();
  ~ZeloRemoteAccessServer() override;
  std::string ToText(int level) const override;

  // Appends to the outgoing queue (sent to every client).
  void Queue(ZeloRemoteAccessMessage* message);
  // Appends a request handled on the server thread.
  void QueueRequest(ZeloRemoteAccessMessage* message);

  bool Running() const;
  bool Start();
  // Stops the thread at once and waits for it.
  void Stop();
  uint16_t Port() const { return port_; }

  struct Client {
    uint32_t address = 0;
    uint16_t port = 0;
  };
  std::map<int, Client> Clients() const;

 private:
  friend std::string RemoteAccessStatusText(const ZeloRemoteAccessServer* server);
  void Run(int listening);

  mutable std::mutex queueLock_;
  std::vector<ZeloRemoteAccessMessage*> outgoing_;
  std::vector<ZeloRemoteAccessMessage*> requests_;
  mutable std::mutex clientsLock_;
  std::map<int, Client> clients_;  // the listening socket among them
  std::mutex runLock_;
  std::thread* thread_ = nullptr;
  int listening_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> running_{false};
};

// Makes the server (once), hangs it in the tree and starts its thread.
bool StartRemoteAccessServer();
// Stops the thread when one runs: the log line "stopped
// ZeloRemoteAccessServer" and back within a moment. Nothing without a server.
void RemoteAccessShutdown();
// A "Writ" notice to every client: place "/" key, a vertical tab, value.
void RemoteAccessSendWrite(const std::string& place, const std::string& key, const std::string& value);
// The preference store's form: "<place>/<key>" 0x0B "<value>" already joined.
void RemoteAccessSendWriteText(const std::string& write);
void QueueRemoteAccessMessage(ZeloRemoteAccessMessage* message);
// A "Writ" of the two fields handled here, under the tree lock.
void RemoteAccessLocalWrite(const std::string& path, const std::string& value);
// A program control node under "program", made when missing.
ZeloProgramControl* CreateProgramControl(const std::string& name, bool takeLock);
// Receives the body text of every "pChg" reply (on the server thread).
void SetRemoteAccessChangeCallback(std::function<void(const std::string&)> callback);
void LogChangedLocalPrefs();
// The reply to a request (the caller releases it); under the tree lock.
ZeloRemoteAccessMessage* ProcessRemoteAccessRequest(const ZeloRemoteAccessMessage* request);
// The server, when one was made.
ZeloRemoteAccessServer* RemoteAccessServer();
