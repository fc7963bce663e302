#pragma once
// Payloads larger than one status datagram travel in parts: each part
// carries the message's UUID and the byte offset of its data, the first also
// the total size. The sender cuts them; a collector manager keeps one
// collector per message in flight and hands out the payload once every byte
// arrived in order.
//
// Datagram: size (body + 18, 16-bit big-endian), the caller's magic, version
// and opcode, flags 01 00 for a part (00 00 for a single message), the body
// length (16-bit big-endian), the body, two zero bytes. A part's body: UUID
// (16 bytes), offset (32-bit little-endian), on the first part the total
// size (32-bit little-endian), the data.
//
// Parts come from the network: a collector's buffer grows as parts arrive,
// and a message whose announced size passes the cap (a setting, 64 MiB by
// default) is refused as bad. Managers are used on one thread.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VIBufferStream;

namespace zelo {

using MultiPartData = std::vector<uint8_t>;

inline constexpr size_t kMultiPartHeaderBytes = 16;
inline constexpr size_t kMaxSinglePayload = 64999;
inline constexpr size_t kMaxPartBody = 64984;
inline constexpr size_t kPartUuidBytes = 16;
inline constexpr size_t kMinPartBody = 20;  // UUID and offset
inline constexpr uint32_t kCollectorDeadAgeSeconds = 30;

class ZvDataSender {
 public:
  // The datagrams of a payload, with a fresh UUID (or the one given). The
  // header's size and body-length fields are written too, as the last
  // datagram has them.
  static std::vector<MultiPartData> datagrams(uint8_t (&header)[kMultiPartHeaderBytes], const uint8_t* payload,
                                              size_t payloadSize, const uint8_t* uuid = nullptr);
  // Sends them to the address; the number of datagrams sent, -1 when one
  // failed.
  static int sendto(int socket, const sockaddr_in& address, uint8_t (&header)[kMultiPartHeaderBytes],
                    const uint8_t* payload, size_t payloadSize);
};

class ZvMsgDataCollector;

// One message being collected.
class VDataCollector {
 public:
  explicit VDataCollector(ZvMsgDataCollector* manager);
  // One part's body; true when the message is finished, whole or bad.
  bool handleMsg(const uint8_t* body, size_t length);
  double age() const;
  std::string description() const;

  uint32_t offset = 0;
  MultiPartData payloadData;
  MultiPartData headerData;
  double msgTick = 0;
  bool isBad = false;
  uint32_t payloadSize = 0;
  bool doDump = false;
  ZvMsgDataCollector* msgCollector = nullptr;  // not owned
};

class ZvMsgDataCollector {
 public:
  // Reads the total size from the stream (positioned after the offset) into
  // *payloadSize and returns the header data.
  using HeaderHandler = std::function<MultiPartData(VIBufferStream& stream, uint32_t* payloadSize)>;
  using ErrorHandler = std::function<void(const MultiPartData& headerData)>;
  using CompletionHandler = std::function<void(uint32_t size, const MultiPartData& data)>;

  ZvMsgDataCollector();
  virtual ~ZvMsgDataCollector();

  // The whole payload once its last part arrived; nothing while it is
  // incomplete, when it is bad, or for a body of 19 bytes or less.
  std::optional<MultiPartData> handleMsg(const uint8_t* body, size_t length);
  std::optional<MultiPartData> handleDataMsg(const MultiPartData& body);
  size_t collectorCount() const { return collectorsByUUID.size(); }

  // The time in seconds collectors age by (a steady clock; tests set it).
  double now() const;

  std::map<std::string, std::unique_ptr<VDataCollector>> collectorsByUUID;
  HeaderHandler headerHandler;
  CompletionHandler completionHandler;
  ErrorHandler errorHandler;
  uint32_t collectorDeadAge = kCollectorDeadAgeSeconds;
  size_t maxPayload;  // from the settings when made
  std::function<double()> clock;
};

// The status service's manager: the header is one 32-bit size.
class ZvMsgNotificationDataCollector : public ZvMsgDataCollector {
 public:
  using NotificationHandler =
      std::function<void(uint32_t size, uint32_t value, ZvMsgNotificationDataCollector* manager)>;
  ZvMsgNotificationDataCollector();
  NotificationHandler notificationHandler;
};

// The text form of a UUID (upper case, with hyphens).
std::string UuidText(const uint8_t* uuid);

}  // namespace zelo
