// Content synchronisation of a server object: the "MFTT" status of its
// daemon's file-transfer service, the TCP content requests (database,
// thumbnails, entries, clean-up), content paths, and the product-name read
// from the server's CITP information message.
//
// Transfers run on threads of their own, each holding the object; a thread
// that cannot start is logged and its transfer dropped. Product-name reads,
// which any host on the network can ask for by announcing new names, run on
// two workers with a queue of 16: a read that finds no room is left for the
// server's next location message. Connects and reads give up after the
// transfer time-out (a silent peer must not hold a thread or leave
// isUpdating set), and a reply larger than the content cap ends the
// transfer. Results reach the main thread through queued calls that do not
// wait.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "control/ServerNetworkSettings.h"
#include "control/SocketHelpers.h"
#include "control/StatusMessages.h"
#include "control/ZeloObject.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"

namespace zelo {

namespace {

constexpr size_t kMfttFieldsBytes = 63;
constexpr uint32_t kDaemonVersionWithProgress = 0x04000000;
constexpr size_t kContentRequestBytes = 20;
constexpr size_t kContentReplyHeaderBytes = 16;
constexpr size_t kProductReadBytes = 2048;
constexpr size_t kMinServerInfoBytes = 35;
constexpr size_t kProductNameOffset = 26;
constexpr size_t kProductNameMaxChars = kProductNameBytes - 1;
constexpr size_t kContentReadChunk = 1u << 16;

constexpr const char* kContentCodes[] = {"GtDB", "GtTh", "GtFD", "GtLD", "CLNP"};

constexpr int kProductReadWorkers = 2;
constexpr size_t kProductReadQueue = 16;

// The product-name reads of every server object: a few workers and a short
// queue, made on first use and kept for the process.
class ProductNameReads {
 public:
  static ProductNameReads& shared() {
    static ProductNameReads* reads = new ProductNameReads;  // workers may outlive static destruction
    return *reads;
  }
  // False when the queue is full or no worker could start.
  bool submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    while (workers_ < kProductReadWorkers && !refused_) {
      try {
        std::thread([this] { work(); }).detach();
        ++workers_;
      } catch (const std::system_error& e) {
        refused_ = true;
        LogPrintf("### product-name reader thread not started: %s\n", e.what());
      }
    }
    if (workers_ == 0 || queue_.size() >= kProductReadQueue) return false;
    queue_.push_back(std::move(job));
    ready_.notify_one();
    return true;
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  int workers_ = 0;
  bool refused_ = false;  // the system would not start another thread
};

std::string JoinPath(const std::string& folder, const std::string& path) {
  std::string tail = path;
  while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
  if (folder.empty()) return "/" + tail;
  return folder.back() == '/' ? folder + tail : folder + "/" + tail;
}

// The whole reply of a content request, or nothing.
std::optional<std::vector<uint8_t>> RunContentRequest(uint32_t address, uint16_t port, const uint8_t* request,
                                                      const ServerNetworkSettings& settings) {
  const int s = createSocketTCP(0);
  if (s < 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> result;
  SetSocketTimeouts(s, settings.transferTimeoutMs);
  uint8_t header[kContentReplyHeaderBytes];
  if (SocketConnect(s, {address, port}, settings.transferTimeoutMs) == 0 &&
      WriteFully(s, request, kContentRequestBytes) == static_cast<long>(kContentRequestBytes) &&
      ReadFully(s, header, sizeof header) == static_cast<long>(sizeof header) &&
      std::memcmp(header, "ZvOC", 4) == 0 && std::memcmp(header + 8, "DATA", 4) == 0) {
    const uint32_t length = StatusBE32(header + 12);
    if (length > settings.contentReplyMaxBytes) {
      LogPrintf("### content reply of %u bytes from %s refused (at most %zu)\n", length, FormatIPv4(address).c_str(),
                settings.contentReplyMaxBytes);
    } else {
      // Read as the data arrives: the announced size is the peer's word.
      std::vector<uint8_t> data;
      bool whole = true;
      while (data.size() < length) {
        const size_t n = std::min<size_t>(kContentReadChunk, length - data.size());
        const size_t at = data.size();
        data.resize(at + n);
        if (ReadFully(s, data.data() + at, n) != static_cast<long>(n)) {
          whole = false;
          break;
        }
      }
      if (whole) {
        result = std::move(data);
      } else {
        LogPrintf("### content reply from %s ended before its %u bytes, dropped\n", FormatIPv4(address).c_str(),
                  length);
      }
    }
  }
  SocketClose(s);
  return result;
}

}  // namespace

bool ZeloObject::readFileTransferStatus(const uint8_t* m, size_t length) {
  if (!m || length < kMfttFieldsBytes) return false;
  mftpTcpPort_ = StatusBE16(m + 60);
  daemonVersion_ = StatusBE32(m + 36);
  zeloVersion_ = StatusBE32(m + 40);
  uint32_t mask = 0;
  if (daemonVersion_ < kDaemonVersionWithProgress) {
    progressSecs_ = progressMax_ = 0;
  } else {
    progressSecs_ = StatusBE16(m + 44);
    progressMax_ = StatusBE16(m + 46);
    mask = StatusBE32(m + 48);
  }
  setOtherSideSubnetMask(mask);
  bool newCollection = false;
  if (static_cast<int32_t>(m[62]) != collectionID_) {
    collectionID_ = m[62];
    addChanges(kChangeName);
    newCollection = true;
  }
  // The time stamp ends at its NUL or at the datagram's end.
  const char* text = reinterpret_cast<const char*>(m + kMfttFieldsBytes);
  setContentTimeStamp(std::string(text, strnlen(text, length - kMfttFieldsBytes)));
  return newCollection;
}

// ---- The database and its time stamp ----

Value ZeloObject::contentDatabase() const {
  std::lock_guard lock(lock_);
  return contentDatabase_;
}

void ZeloObject::setContentDatabase(Value database) {
  std::lock_guard lock(lock_);
  contentDatabase_ = std::move(database);
}

std::string ZeloObject::contentTimeStamp() const {
  std::lock_guard lock(lock_);
  return contentTimeStamp_;
}

void ZeloObject::setContentTimeStamp(const std::string& stamp) {
  std::lock_guard lock(lock_);
  contentTimeStamp_ = stamp;
}

bool ZeloObject::needsContentUpdate() const {
  if (isUpdating_.load()) return false;
  std::lock_guard lock(lock_);
  return contentDatabase_["DatabaseTimestamp"].stringValue() != contentTimeStamp_;
}

bool ZeloObject::contentDatabaseValid() const {
  if (isUpdating_.load()) return false;
  std::lock_guard lock(lock_);
  return contentDatabase_["DatabaseTimestamp"].stringValue() == contentTimeStamp_;
}

std::string ZeloObject::fullPathToFile(const std::string& path) const {
  return fullPathToFile(path, contentDatabase());
}

std::string ZeloObject::fullPathToFile(const std::string& path, const Value& db) {
  if (!db.isDictionary()) return path;
  if (path.empty() || path.front() != '/') {
    const Value* folder = db.find(".ZeloFolderPath");
    return folder && folder->isString() ? JoinPath(*folder->asString(), path) : path;
  }
  if (path.rfind("/.", 0) != 0) return path;
  // "/.<volume>.<path on it>"
  std::vector<std::string> pieces;
  size_t at = 0;
  for (;;) {
    const size_t dot = path.find('.', at);
    pieces.push_back(path.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  if (pieces.size() < 3) return path;
  const std::string& key = pieces[1];
  const Value* volumes = db.find(".ExtraVolumes");
  const Value* volume = volumes ? volumes->find(key) : nullptr;
  std::string folder;
  if (volume && volume->isString()) {
    folder = *volume->asString();
  } else if (volume && volume->isDictionary() && (*volume)["path"].isString()) {
    folder = *(*volume)["path"].asString();
  } else {
    return path;
  }
  return JoinPath(folder, path.substr(2 + key.size() + 1));
}

// ---- Transfers ----

bool ZeloObject::runDetached(std::function<void()> job) {
  std::shared_ptr<ZeloObject> self = shared_from_this();
  transfers_.fetch_add(1);
  try {
    std::thread([self, job = std::move(job)] {
      job();
      self->transfers_.fetch_sub(1);
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    transfers_.fetch_sub(1);
    LogPrintf("### transfer thread of '%s' not started, dropped: %s\n", name().c_str(), e.what());
    return false;
  }
}

bool ZeloObject::startTransfer(Value request) {
  std::weak_ptr<ZeloObject> weak = weak_from_this();
  if (weak.expired()) return false;  // only objects held by their owner transfer
  return runDetached([this, request = std::move(request)] { updateWithTCP(request); });
}

void ZeloObject::updateContentDatabase() {
  if (address_ == 0 || mftpTcpPort_ == 0) return;
  {
    std::lock_guard lock(lock_);
    if (contentDatabase_["DatabaseTimestamp"].stringValue() == contentTimeStamp_) return;
    if (contentTimeStamp_.empty() || isUpdating_.load()) return;
    isUpdating_.store(true);
  }
  // A transfer that never ran must not leave isUpdating set.
  if (!startTransfer(Value::dictionary({{"opcode", "0"}}))) isUpdating_.store(false);
}

void ZeloObject::fetchThumbnailData(const std::array<uint8_t, 8>& identifier) {
  startTransfer(Value::dictionary({{"opcode", "1"}, {"file", Value::data(identifier.data(), identifier.size())}}));
}

void ZeloObject::fetchThumbnailData(int kind, int folder, int file) {
  const std::array<uint8_t, 8> id = {static_cast<uint8_t>(kind), 0, static_cast<uint8_t>(folder),
                                     static_cast<uint8_t>(file), 0, 0, 0, 0};
  fetchThumbnailData(id);
}

void ZeloObject::fetchDatabaseEntry(const std::array<uint8_t, 8>& identifier) {
  startTransfer(Value::dictionary({{"opcode", "2"}, {"file", Value::data(identifier.data(), identifier.size())}}));
}

void ZeloObject::fetchDatabaseFolderEntry(const std::array<uint8_t, 8>& identifier) {
  startTransfer(Value::dictionary({{"opcode", "3"}, {"file", Value::data(identifier.data(), identifier.size())}}));
}

void ZeloObject::cleanUpAfterSync() {
  startTransfer(Value::dictionary({{"opcode", "4"}}));
}

void ZeloObject::updateWithTCP(const Value& request) {
  struct ClearUpdating {
    std::atomic<bool>& flag;
    ~ClearUpdating() { flag.store(false); }
  } clear{isUpdating_};
  const uint32_t address = address_;
  if (address == 0 || !isReachable_) return;
  const std::string opText = request["opcode"].stringValue();
  char* end = nullptr;
  const long op = std::strtol(opText.c_str(), &end, 10);
  if (end == opText.c_str() || op < 0 || op > 4) {
    LogPrintf("unknown opcode %d\n", static_cast<int>(op));
    return;
  }
  uint8_t message[kContentRequestBytes] = {};
  std::memcpy(message, "ZvOC", 4);
  PutStatusBE32At(message + 4, kContentRequestBytes);
  std::memcpy(message + 8, kContentCodes[op], 4);
  const Value& file = request["file"];
  if (op >= 1 && op <= 3 && file.asData() && file.asData()->size() >= 4)
    std::memcpy(message + 12, file.asData()->data(), 4);
  std::optional<std::vector<uint8_t>> reply =
      RunContentRequest(address, mftpTcpPort_, message, GetServerNetworkSettings());
  if (!reply) return;
  std::weak_ptr<ZeloObject> weak = weak_from_this();
  auto post = [weak, file](const char* name, std::optional<Value> data, bool withFile) {
    Value info = Value::dictionary({{"notificationName", name}});
    if (withFile && !file.isNull()) info.set("file", file);
    if (data) info.set("data", std::move(*data));
    MainQueue::async([weak, name, info] {
      if (auto self = weak.lock()) NotificationCenter::defaultCenter().post(name, self.get(), info);
    });
  };
  switch (op) {
    case 0:
      if (std::optional<Value> db = readPropertyList(std::span<const uint8_t>(*reply), "content database")) {
        MainQueue::async([weak, db = std::move(*db)]() mutable {
          if (auto self = weak.lock()) self->setContentDatabase(std::move(db));
        });
      }
      break;
    case 1: post(kZeloThumbnailDataNotification, Value(std::move(*reply)), true); break;
    case 2:
    case 3:
      post(op == 2 ? kZeloDatabaseEntryNotification : kZeloDatabaseFolderEntryNotification,
           readPropertyList(std::span<const uint8_t>(*reply), "content entry"), true);
      break;
    case 4: post(kZeloSyncCleanUpNotification, Value(std::move(*reply)), false); break;
  }
}

// ---- Product name ----

void ZeloObject::doProductUpdate() {
  if (address_ == 0 || !needsProductUpdate_) return;
  if (weak_from_this().expired()) {
    needsProductUpdate_ = false;
    return;
  }
  std::shared_ptr<ZeloObject> self = shared_from_this();
  transfers_.fetch_add(1);
  if (!ProductNameReads::shared().submit([self] {
        self->productUpdateTCP();
        self->transfers_.fetch_sub(1);
      })) {
    transfers_.fetch_sub(1);
    return;  // no room: the next location message asks again
  }
  needsProductUpdate_ = false;
}

void ZeloObject::productUpdateTCP() {
  const ServerNetworkSettings settings = GetServerNetworkSettings();
  const int s = createSocketTCP(0);
  if (s < 0) return;
  SetSocketTimeouts(s, settings.transferTimeoutMs);
  uint8_t buffer[kProductReadBytes];
  ssize_t n = -1;
  if (SocketConnect(s, {address_, tcpPort_}, settings.transferTimeoutMs) == 0) {
    do {
      n = read(s, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
  }
  SocketClose(s);
  if (n < static_cast<ssize_t>(kMinServerInfoBytes) || std::memcmp(buffer, "CITP", 4) != 0 ||
      std::memcmp(buffer + 16, "MSEX", 4) != 0 || std::memcmp(buffer + 22, "SInf", 4) != 0)
    return;
  std::string name;
  // The low byte of each UTF-16 unit, up to the terminating 0.
  for (size_t at = kProductNameOffset; at < static_cast<size_t>(n); at += 2) {
    const uint8_t low = buffer[at];
    if (low == 0 || name.size() >= kProductNameMaxChars) break;
    name.push_back(static_cast<char>(low));
  }
  setProductName(name);
}

}  // namespace zelo
