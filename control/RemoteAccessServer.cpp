/*
 * Serves a tree of values to TCP clients, which list, read and write its nodes with framed
 * messages. One thread polls the sockets, cuts whole messages from each client's input, handles
 * them under the value tree lock, and answers that client or, for a change, reports it to all
 * clients. Other threads hand messages over through two queues that share a lock, and see the
 * connections only as a published map. The process holds one server, which is made on the first
 * start, hung in the tree itself, and can be stopped and started again.
 */
#include "control/RemoteAccessServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/RenderGate.h"
#include "control/ServerNetworkSettings.h"
#include "control/SocketHelpers.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "core/TnLog.h"

using zelo::AddressAllowed;
using zelo::GetServerNetworkSettings;
using zelo::ServerNetworkSettings;

namespace {

constexpr int kPassTimeoutMs = 100;
constexpr size_t kReadChunk = 16384;
constexpr size_t kMaxPendingOutput = 4u << 20;  // a client that does not read is closed
constexpr uint64_t kLocalPrefsLogDelayNs = 5'000'000'000ull;

std::mutex gServerLock;  // making the server, the callback
ZeloRemoteAccessServer* gServer = nullptr;
std::function<void(const std::string&)> gChangeCallback;
std::atomic<uint64_t> gLastChangeNs{0};

uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

ZeloRemoteAccessMessage* Reply(const char* type, const std::string& path, const std::string& result) {
  auto* m = new ZeloRemoteAccessMessage(type);
  m->AppendField(path);
  if (!result.empty()) m->AppendField(result);
  return m;
}

// Hands out a copy so that the callback runs without gServerLock held and may itself call
// functions that take that lock.
std::function<void(const std::string&)> ChangeCallback() {
  std::lock_guard lock(gServerLock);
  return gChangeCallback;
}

}  // namespace

// ---- Messages ----

ZeloRemoteAccessMessage::ZeloRemoteAccessMessage(const char* type)
    : ZeloBaseObject(kZeloTypeRemoteAccessMessage) {
  buffer_ = static_cast<uint8_t*>(std::calloc(kRemoteAccessStartCapacity, 1));
  capacity_ = buffer_ ? kRemoteAccessStartCapacity : 0;
  if (!buffer_) {
    error_ = true;
    return;
  }
  std::memcpy(buffer_, "ZvRq", 4);
  SetType(type);
}

ZeloRemoteAccessMessage::ZeloRemoteAccessMessage(const uint8_t* header, const uint8_t* body, uint32_t bodyLength)
    : ZeloBaseObject(kZeloTypeRemoteAccessMessage) {
  // Counted in 64 bits so that a body length near the 32-bit limit cannot wrap. The extra byte
  // stays zero from calloc and ends the body for text readers.
  const uint64_t total = uint64_t{kRemoteAccessHeaderBytes} + bodyLength + 1;
  buffer_ = static_cast<uint8_t*>(std::calloc(total, 1));
  if (!buffer_) {
    error_ = true;
    return;
  }
  capacity_ = static_cast<uint32_t>(total);
  std::memcpy(buffer_, header, kRemoteAccessHeaderBytes);
  if (bodyLength) std::memcpy(buffer_ + kRemoteAccessHeaderBytes, body, bodyLength);
  length_ = kRemoteAccessHeaderBytes + bodyLength;
  // The copied header may hold a negative length that the server took as 0, so the length really
  // used is written over it.
  PutBE32(buffer_ + 8, bodyLength);
  fields_ = bodyLength ? 1 : 0;
}

ZeloRemoteAccessMessage::~ZeloRemoteAccessMessage() {
  std::free(buffer_);
}

std::string ZeloRemoteAccessMessage::Type() const {
  return buffer_ ? std::string(reinterpret_cast<const char*>(buffer_ + 4), 4) : std::string();
}

void ZeloRemoteAccessMessage::SetType(const char* type) {
  if (!buffer_) return;
  for (int i = 0; i < 4; ++i) buffer_[4 + i] = static_cast<uint8_t>(type && type[i] ? type[i] : ' ');
}

uint32_t ZeloRemoteAccessMessage::BodyLength() const {
  return buffer_ ? BE32(buffer_ + 8) : 0;
}

std::vector<std::string> ZeloRemoteAccessMessage::Fields() const {
  std::vector<std::string> fields;
  if (!buffer_) return fields;
  // After AppendField the length in the header counts the final NUL, while length_ does not; the
  // smaller of the two keeps the read within the stored body.
  const uint32_t n = std::min(BodyLength(), length_ - kRemoteAccessHeaderBytes);
  const auto* body = reinterpret_cast<const char*>(Body());
  std::string field;
  for (uint32_t i = 0; i < n; ++i) {
    const char c = body[i];
    if (c == kRemoteAccessFieldSeparator || c == 0) {
      // Empty fields vanish: two separators in a row act as one, and no returned field is an empty
      // string.
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
      if (c == 0) return fields;
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  return fields;
}

std::string ZeloRemoteAccessMessage::BodyText() const {
  if (!buffer_) return {};
  const uint32_t n = std::min(BodyLength(), length_ - kRemoteAccessHeaderBytes);
  const auto* body = reinterpret_cast<const char*>(Body());
  return std::string(body, strnlen(body, n));
}

bool ZeloRemoteAccessMessage::Grow(uint32_t needed) {
  // Room for the field, the vertical tab before it and the NUL after it:
  // the next multiple of 4096 that holds them all.
  if (needed <= capacity_) return true;
  // Rounded up in 64 bits: with steps of 4096, a need of 4097 gives 8192. If realloc fails the old
  // block stays valid, so the message keeps its contents.
  const uint64_t wanted = (uint64_t{needed} + kRemoteAccessGrowStep - 1) / kRemoteAccessGrowStep * kRemoteAccessGrowStep;
  void* grown = wanted <= limit_ ? std::realloc(buffer_, wanted) : nullptr;
  if (!grown) return false;
  buffer_ = static_cast<uint8_t*>(grown);
  capacity_ = static_cast<uint32_t>(wanted);
  return true;
}

bool ZeloRemoteAccessMessage::AppendField(const void* bytes, uint32_t count) {
  // The sum is checked in 64 bits before it is narrowed for Grow; a wrapped sum would look small
  // and the copy below would run past the buffer.
  const uint64_t needed = uint64_t{length_} + count + 2;
  if (!buffer_ || needed > UINT32_MAX || !Grow(static_cast<uint32_t>(needed))) {
    LogPrintf("ZeloRemoteAccessMessage: cannot expand message, while adding %d\n", static_cast<int>(count));
    error_ = true;
    return false;
  }
  if (fields_ > 0) buffer_[length_++] = static_cast<uint8_t>(kRemoteAccessFieldSeparator);
  if (count) std::memcpy(buffer_ + length_, bytes, count);
  length_ += count;
  buffer_[length_] = 0;
  ++fields_;
  // With length_ at 15 the header says 4, three body bytes and the NUL, so the NUL is sent along
  // with the text.
  PutBE32(buffer_ + 8, length_ - 11);  // the body with its final NUL
  return true;
}

bool AppendMessageField(ZeloRemoteAccessMessage* message, const void* bytes, uint32_t count) {
  return message && message->AppendField(bytes, count);
}

// ---- The server node ----

ZeloRemoteAccessServer::ZeloRemoteAccessServer() : ZeloValueNode(kZeloTypeRemoteAccessServer, "remote_server") {}

ZeloRemoteAccessServer::~ZeloRemoteAccessServer() {
  // The thread has to be gone first, since it takes messages from both queues. What is still
  // queued holds references that the server owns.
  Stop();
  for (ZeloRemoteAccessMessage* m : outgoing_) m->Release();
  for (ZeloRemoteAccessMessage* m : requests_) m->Release();
}

std::string ZeloRemoteAccessServer::ToText(int) const {
  return RemoteAccessStatusText(this);
}

std::string RemoteAccessStatusText(const ZeloRemoteAccessServer* server) {
  std::string text = "{\n   \"status\": \"ZeloRemoteAccess server\",";
  std::map<int, ZeloRemoteAccessServer::Client> clients;
  int listening = -1;
  if (server) {
    std::lock_guard lock(server->clientsLock_);
    clients = server->clients_;
    listening = server->listening_;
  }
  // The published map also holds the listening socket, which is not a client: three entries with
  // it make two clients. After a stop the map is empty and the count is 0.
  const int count = clients.empty() ? 0 : static_cast<int>(clients.size()) - (clients.count(listening) ? 1 : 0);
  char line[96];
  std::snprintf(line, sizeof line, "\n   \"num_clients\": %d,", count);
  text += line;
  text += "\n   \"clients\": [ ";
  for (const auto& [fd, c] : clients) {
    if (fd == listening) continue;
    std::snprintf(line, sizeof line, "\n      \"%s:%d\",", zelo::FormatIPv4(c.address).c_str(), c.port);
    text += line;
  }
  text.pop_back();  // the last client's comma, or the space after the bracket
  text += "\n   ]\n}\n";
  return text;
}

// Takes over the caller's reference. Nothing here wakes the poll, so on quiet sockets the message
// may wait up to kPassTimeoutMs before it goes out to the clients; with no thread running it stays
// queued.
void ZeloRemoteAccessServer::Queue(ZeloRemoteAccessMessage* message) {
  if (!message) return;
  std::lock_guard lock(queueLock_);
  outgoing_.push_back(message);
}

// Takes over the reference too. The server thread runs the request through the same handler as a
// client's, but only a change report comes out of it.
void ZeloRemoteAccessServer::QueueRequest(ZeloRemoteAccessMessage* message) {
  if (!message) return;
  std::lock_guard lock(queueLock_);
  requests_.push_back(message);
}

std::map<int, ZeloRemoteAccessServer::Client> ZeloRemoteAccessServer::Clients() const {
  std::lock_guard lock(clientsLock_);
  return clients_;
}

bool ZeloRemoteAccessServer::Running() const {
  return running_.load();
}

bool ZeloRemoteAccessServer::Start() {
  std::lock_guard lock(runLock_);
  if (thread_) return true;
  const ServerNetworkSettings settings = GetServerNetworkSettings();
  int listening = -1;
  if (settings.remoteAccessPort != 0) {
    listening = zelo::createSocketTCP(settings.remoteAccessPort, settings.remoteAccessAddress);
  } else {
    // Port 0 in the settings: any free port (tests read it from Port()).
    listening = zelo::createSocketTCP(0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(settings.remoteAccessAddress);
    if (listening >= 0 && (bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listening, 5) != 0)) {
      close(listening);
      listening = -1;
    }
  }
  if (listening < 0) {
    LogPrintf("### ZeloRemoteAccessServer TCP socket error: %d\n", -1);
    return false;
  }
  sockaddr_in bound{};
  socklen_t n = sizeof bound;
  // Asked of the socket rather than taken from the settings, because with port 0 the system picks
  // the number.
  getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &n);
  port_ = ntohs(bound.sin_port);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    close(listening);
    return false;
  }
  {
    std::lock_guard clients(clientsLock_);
    listening_ = listening;
  }
  running_.store(true);
  thread_ = new std::thread([this, listening] { Run(listening); });
  return true;
}

// Must not be called on the server thread, and so not from the change callback, because a thread
// cannot join itself.
void ZeloRemoteAccessServer::Stop() {
  std::lock_guard lock(runLock_);
  if (!thread_) return;
  const uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) {
    // An eventfd of ours: the write does not fail.
  }
  thread_->join();
  running_.store(false);
  delete thread_;
  thread_ = nullptr;
  // Closed only after the join, as the thread polls this descriptor until it leaves its loop.
  close(wake_);
  wake_ = -1;
  std::lock_guard clients(clientsLock_);
  listening_ = -1;
}

void ZeloRemoteAccessServer::Run(int listening) {
  SetCurrentThreadName("ZeloRemoteAccessServer");
  LogLine("starting ZeloRemoteAccessServer using poll()");
  LogPrintf("remote access socket %lld\n", static_cast<long long>(listening));
  const ServerNetworkSettings settings = GetServerNetworkSettings();
  const auto timeoutNs = static_cast<uint64_t>(settings.remoteAccessMessageTimeoutMs) * 1'000'000ull;

  struct Connection {
    uint32_t address = 0;
    uint16_t port = 0;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    uint64_t messageStartNs = 0;  // the first byte of an unfinished message
    // Closing is put off to the end of the pass, so that the loops over the connections do not
    // lose an entry they stand on.
    bool close = false;
  };
  std::map<int, Connection> connections;
  auto publish = [&] {
    std::lock_guard lock(clientsLock_);
    clients_.clear();
    clients_[listening] = {0, port_};
    for (const auto& [fd, c] : connections) clients_[fd] = {c.address, c.port};
    LogPrintf("updating list: %d items\n", static_cast<int>(clients_.size()));
    for (const auto& [fd, c] : clients_) LogPrintf("  skt %d, %x:%d\n", fd, c.address, c.port);
  };
  publish();
  auto closeLine = [](int fd, const Connection& c) {
    LogPrintf("closing connection %d %08x:%d\n", fd, c.address, c.port);
  };
  // Sends what the socket takes now and keeps the rest for POLLOUT: of 10000 bytes with 6000
  // taken, 4000 wait. While older output waits, new bytes go behind it, since sending them
  // directly would mix the messages. Returns false only on a hard socket error.
  auto sendTo = [](int fd, Connection& c, const uint8_t* bytes, size_t n) -> bool {
    if (!c.out.empty()) {
      c.out.insert(c.out.end(), bytes, bytes + n);
    } else {
      ssize_t sent;
      do {
        sent = send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (sent < 0 && errno == EINTR);
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      const size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
      if (done < n) c.out.insert(c.out.end(), bytes + done, bytes + n);
    }
    if (c.out.size() > kMaxPendingOutput) c.close = true;
    return true;
  };
  // Takes over the reply's reference. A change report goes to the queue and so to the connected
  // clients, the writer included, which gets no separate answer; other replies go to the asking
  // client alone.
  auto handleReply = [&](int fd, Connection* c, ZeloRemoteAccessMessage* reply) {
    const std::string type = reply->Type();
    if (type == "cChg") {
      Queue(reply);
      return;
    }
    if (type == "pChg") {
      // Runs on the server thread after the value tree lock has been released, so a slow callback
      // holds up all clients.
      if (auto callback = ChangeCallback()) callback(reply->BodyText());
      Queue(reply);
      return;
    }
    if (c) {
      const size_t n = kRemoteAccessHeaderBytes + reply->BodyLength();
      if (!sendTo(fd, *c, reply->Bytes(), n)) LogPrintf("send err %d (%d)\n", -1, static_cast<int>(n));
    }
    reply->Release();
  };

  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    // Built anew each pass because the connections and their need for POLLOUT change. Slots 0 and
    // 1 are fixed; the clients follow from 2.
    std::vector<pollfd> fds;
    fds.push_back({wake_, POLLIN, 0});
    fds.push_back({listening, POLLIN, 0});
    for (const auto& [fd, c] : connections)
      fds.push_back({fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    const int ready = poll(fds.data(), fds.size(), kPassTimeoutMs);
    if (ready < 0 && errno != EINTR && !zelo::IsQuitting()) LogPrintf("select error %d\n", ready);
    // revents starts at 0, so a poll that times out or is interrupted is not taken for a shutdown.
    if (fds[0].revents) break;  // shut down
    bool rebuild = false;

    // Requests posted from inside the application.
    for (;;) {
      ZeloRemoteAccessMessage* request = nullptr;
      {
        std::lock_guard lock(queueLock_);
        if (requests_.empty()) break;
        request = requests_.front();
        requests_.erase(requests_.begin());
      }
      ZeloRemoteAccessMessage* reply;
      {
        ValueTreeLock tree;
        reply = ProcessRemoteAccessRequest(request);
      }
      request->Release();
      const std::string type = reply ? reply->Type() : std::string();
      if (type == "pChg" || type == "cChg") {
        Queue(reply);
      } else if (reply) {
        reply->Release();
      }
    }

    if (ready > 0) {
      if (fds[1].revents & POLLIN) {
        uint32_t address = 0;
        uint16_t port = 0;
        // One connection is accepted per pass; poll reports others still waiting the next time
        // round. The new client is not in fds yet, so its first bytes are read in a later pass.
        const int fd = zelo::SocketAccept(listening, &address, &port);
        if (fd < 0) {
          LogPrintf("error %d\n", -1);
        } else if (!AddressAllowed(address, settings.remoteAccessClients)) {
          LogPrintf("### remote access from %s:%d refused: not an allowed client\n", zelo::FormatIPv4(address).c_str(),
                    port);
          close(fd);
        } else {
          LogPrintf("accepted Remote Access Connection: TCP %d (%d) from %x:%d\n", fd, listening, address, port);
          Connection& fresh = connections[fd];
          fresh.address = address;
          fresh.port = port;
          rebuild = true;
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        auto it = connections.find(fds[i].fd);
        if (it == connections.end()) continue;
        const int fd = it->first;
        Connection& c = it->second;
        if ((fds[i].revents & POLLOUT) && !c.out.empty()) {
          const ssize_t sent = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (sent > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + sent);
          } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            LogPrintf("Remote Access send error %d on socket %d\n", errno, fd);
            c.close = true;
          }
        }
        // A hang-up or error is read as well: recv gives the bytes still there, and then the 0 or
        // the error that closes the connection.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
          closeLine(fd, c);
          c.close = true;
          continue;
        }
        // The clock starts with the first byte and later pieces do not restart it, so a client
        // that trickles bytes still runs into the timeout.
        if (c.in.empty()) c.messageStartNs = HostTimeNs();
        c.in.insert(c.in.end(), chunk.begin(), chunk.begin() + n);
        // Every whole message in the buffer.
        while (!c.close && c.in.size() >= kRemoteAccessHeaderBytes) {
          if (std::memcmp(c.in.data(), "ZvRq", 4) != 0) {
            closeLine(fd, c);
            c.close = true;
            break;
          }
          // A negative length counts as an empty body: FF FF FF FF reads as -1 and gives 0.
          const auto declared = static_cast<int32_t>(BE32(c.in.data() + 8));
          const uint32_t body = declared > 0 ? static_cast<uint32_t>(declared) : 0;
          if (body > settings.remoteAccessMaxBody) {
            closeLine(fd, c);
            c.close = true;
            break;
          }
          if (c.in.size() < kRemoteAccessHeaderBytes + body) break;
          auto* request = new ZeloRemoteAccessMessage(c.in.data(), c.in.data() + kRemoteAccessHeaderBytes, body);
          c.in.erase(c.in.begin(), c.in.begin() + kRemoteAccessHeaderBytes + body);
          c.messageStartNs = c.in.empty() ? 0 : HostTimeNs();
          ZeloRemoteAccessMessage* reply = nullptr;
          if (!request->Error()) {
            // Held only while the request is handled; the reply is sent and the callback run after
            // it is released.
            ValueTreeLock tree;
            reply = ProcessRemoteAccessRequest(request);
          }
          request->Release();
          // A request that found no memory for its copy ends up here too, so the client is not
          // left without an answer.
          if (!reply) reply = Reply("Nack", "remote_server", "Message Error");
          handleReply(fd, &c, reply);
        }
      }
    }

    // Clients that began a message and did not finish it in time.
    const uint64_t now = HostTimeNs();
    for (auto& [fd, c] : connections) {
      if (!c.close && !c.in.empty() && now - c.messageStartNs > timeoutNs) {
        closeLine(fd, c);
        c.close = true;
      }
    }

    // Every pass sends what is queued, whether or not a client spoke.
    for (;;) {
      ZeloRemoteAccessMessage* m = nullptr;
      {
        std::lock_guard lock(queueLock_);
        if (outgoing_.empty()) break;
        m = outgoing_.front();
        outgoing_.erase(outgoing_.begin());
      }
      const size_t n = kRemoteAccessHeaderBytes + m->BodyLength();
      for (auto& [fd, c] : connections) {
        if (c.close) continue;
        if (!sendTo(fd, c, m->Bytes(), n)) {
          LogPrintf("Remote Access send error %d on socket %d\n", errno, fd);
          c.close = true;
        }
      }
      m->Release();
    }

    for (auto it = connections.begin(); it != connections.end();) {
      if (it->second.close) {
        close(it->first);
        it = connections.erase(it);
        rebuild = true;
      } else {
        ++it;
      }
    }
    if (rebuild) publish();
  }
  // Output still waiting for a client is dropped with its socket, but messages in the two queues
  // stay for the next start.
  for (const auto& [fd, c] : connections) close(fd);
  close(listening);
  {
    std::lock_guard lock(clientsLock_);
    clients_.clear();
  }
  LogLine("stopped ZeloRemoteAccessServer");
}

// ---- Requests ----

ZeloRemoteAccessMessage* ProcessRemoteAccessRequest(const ZeloRemoteAccessMessage* request) {
  // The caller must hold the value tree lock, as the callers here do, because nodes are looked up
  // and changed. The answer is a new message that the caller has to release or queue.
  if (!request) return nullptr;
  const std::string type = request->Type();
  if (type == "ping") return new ZeloRemoteAccessMessage("pong");
  const std::vector<std::string> fields = request->Fields();
  bool countFlag = false, namesFlag = false;
  std::string path = "/";
  ZeloValueNode* place = nullptr;
  if (fields.empty()) {
    place = ZeloValueTreeRoot();
  } else {
    path = fields[0];
    // For Read, a final '?' asks for the node's change count and a final '.' for its child names:
    // "local_prefs?" gives the count of local_prefs. Fields returns no empty strings, so back()
    // has a character to look at.
    if (path.back() == '?') {
      path.pop_back();
      countFlag = true;
    } else if (path.back() == '.') {
      path.pop_back();
      namesFlag = true;
    }
    if (path.empty()) path = "/";
  }
  bool writable = false;
  if (!fields.empty()) {
    const std::string inner = path.front() == '/' ? path.substr(1) : path;
    bool create = false;
    if (type == "Writ") {
      // rfind at position 0 tests the start alone, so "program" without the slash is not writable.
      // Writes below preferences/ and local_prefs/ make missing nodes, while a node below program/
      // must already exist.
      writable = inner.rfind("program/", 0) == 0 || inner.rfind("preferences/", 0) == 0 ||
                 inner.rfind("local_prefs/", 0) == 0;
      create = inner.rfind("preferences/", 0) == 0 || inner.rfind("local_prefs/", 0) == 0;
    }
    place = ZeloValueTreeFind(path, create);
    if (!place) return Reply("Nack", path, "Can't access specified location");
  }
  if (type == "Indx" || type == "Keys") return Reply("Ack ", path, place->ListChildNames());
  if (type == "Read") {
    const int32_t code = place->Id();
    std::string result;
    if (code == kZeloTypeValueNode || code == kZeloTypeProgramControl || code == kZeloTypeRemoteAccessServer) {
      if (namesFlag) {
        result = place->ListChildNames();
      } else if (countFlag) {
        result = std::to_string(place->ChangeCount());
      } else {
        result = place->ToText(0);
      }
    } else {
      result = "Can't read from specified location";
    }
    return Reply("Ack ", path, result);
  }
  if (type == "Writ") {
    const int32_t code = place->Id();
    if (!namesFlag && writable && fields.size() >= 2 &&
        (code == kZeloTypeValueNode || code == kZeloTypeProgramControl)) {
      bool changed = false;
      place->Parse(fields[1], &changed);
      // Read back after Parse, so that clients are told what the node now holds rather than the
      // text that was sent.
      const std::string text = place->ToText(0);
      // The set low bit keeps the time from being 0, which stands for no change waiting to be
      // logged.
      if (changed && code == kZeloTypeValueNode) gLastChangeNs.store(HostTimeNs() | 1);
      // A changed value node gives pChg, which for a client's request also runs the change
      // callback; a changed program control gives cChg. A write that changes nothing is
      // acknowledged to the writer alone, so repeating it is not broadcast.
      return Reply(changed ? (code == kZeloTypeValueNode ? "pChg" : "cChg") : "Ack ", path, text);
    }
    return Reply("Ack ", path, "Can't write to that location");
  }
  return Reply("Nack", path, "");
}

// ---- The process's server ----

ZeloRemoteAccessServer* RemoteAccessServer() {
  std::lock_guard lock(gServerLock);
  return gServer;
}

bool StartRemoteAccessServer() {
  ZeloRemoteAccessServer* server;
  {
    // The tree lock comes before gServerLock; code that holds gServerLock must not ask for the
    // tree lock, or two threads could block each other.
    ValueTreeLock tree;
    ZeloValueNode* root = ZeloValueTreeRoot();
    std::lock_guard lock(gServerLock);
    if (!gServer) {
      gServer = new ZeloRemoteAccessServer();
      gServer->Retain();  // one reference for the tree, one for us
      // The tree takes over one reference when SetChild succeeds; on failure that one is given
      // back and the server lives on ours alone.
      if (!root->SetChild("remote_server", gServer)) gServer->Release();
    }
    server = gServer;
  }
  return server->Start();
}

void RemoteAccessShutdown() {
  if (ZeloRemoteAccessServer* server = RemoteAccessServer()) server->Stop();
}

// The message is used up either way: queued, or released when there is no server.
void QueueRemoteAccessMessage(ZeloRemoteAccessMessage* message) {
  if (ZeloRemoteAccessServer* server = RemoteAccessServer()) {
    server->Queue(message);
  } else if (message) {
    message->Release();
  }
}

void RemoteAccessSendWrite(const std::string& place, const std::string& key, const std::string& value) {
  // The separator makes this one string read as two fields at the other end: place "a", key "b"
  // and value "1" give "a/b" and "1".
  RemoteAccessSendWriteText(place + "/" + key + kRemoteAccessFieldSeparator + value);
}

void RemoteAccessSendWriteText(const std::string& write) {
  if (!RemoteAccessServer()) return;
  auto* m = new ZeloRemoteAccessMessage("Writ");
  m->AppendField(write);
  QueueRemoteAccessMessage(m);
}

// Handled at once on the calling thread. The reply is dropped, so clients are not told and the
// change callback does not run, though a changed value node still starts the log delay.
void RemoteAccessLocalWrite(const std::string& path, const std::string& value) {
  auto* request = new ZeloRemoteAccessMessage("Writ");
  request->AppendField(path);
  request->AppendField(value);
  ZeloRemoteAccessMessage* reply;
  {
    ValueTreeLock tree;
    reply = ProcessRemoteAccessRequest(request);
  }
  request->Release();
  if (reply) reply->Release();
}

ZeloProgramControl* CreateProgramControl(const std::string& name, bool takeLock) {
  // A caller that passes false must hold the tree lock itself, since the tree is changed below.
  if (takeLock) LockValueTree();
  ZeloValueNode* program = ZeloValueTreeFind("program", true);
  if (program && program->Kind() != ValueKind::kObject) {
    program->Clear();
    program->Child(std::string(), false);  // an unset node becomes an object
  }
  ZeloProgramControl* control = nullptr;
  if (program) {
    control = new ZeloProgramControl();
    if (!program->SetChild(name, control)) {
      control->Release();
      control = nullptr;
    }
  }
  if (takeLock) UnlockValueTree();
  return control;
}

void SetRemoteAccessChangeCallback(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(gServerLock);
  gChangeCallback = std::move(callback);
}

void LogChangedLocalPrefs() {
  const uint64_t last = gLastChangeNs.load();
  // A further change renews the time, so the text is logged once, after 5 seconds without one.
  if (last == 0 || HostTimeNs() - last <= kLocalPrefsLogDelayNs) return;
  // Cleared before the tree is read: a change made after this stamps a new time and is logged
  // later, whereas clearing afterwards could lose it.
  gLastChangeNs.store(0);
  ValueTreeLock tree;
  ZeloValueNode* root = ZeloValueTreeRoot();
  if (ZeloValueNode* prefs = root->Child("local_prefs", false))
    LogAtLevel(kLogVerbose, "saving Prefs:\n%@\n", prefs->ToText(0));
}
