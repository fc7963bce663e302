/*
 * Cuts a payload into datagrams for sending and joins received parts back into one payload. On the
 * way in, the manager finds the collector for a body's UUID, or makes one, and passes the body on.
 * The collector takes a part only when its offset equals the bytes gathered so far, and answers
 * true once the message is over. The manager then moves a good payload out to its caller and drops
 * the collector. Time-outs are checked on the same path, so they need incoming bodies to happen.
 * The header and completion handlers must be set before the first body.
 */
#include "control/MultiPartMessages.h"

#include <sys/socket.h>
#include <uuid/uuid.h>

#include <chrono>
#include <cstring>

#include "console/BufferStream.h"
#include "control/ServerNetworkSettings.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"

namespace zelo {

namespace {

// A first part so has room for 64984 - 24 = 64960 data bytes, a later one for 64984 - 20 = 64964.
constexpr size_t kFirstPartHead = kPartUuidBytes + 8;  // UUID, offset, total size
constexpr size_t kLaterPartHead = kPartUuidBytes + 4;
// Even the largest body, 64999 bytes, gives a size field of 65017, which still fits its 16 bits.
constexpr size_t kDatagramExtra = 18;                  // header, body length, two zero bytes

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBE16(uint8_t* p, size_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string UuidText(const uint8_t* uuid) {
  uuid_t u;
  std::memcpy(u, uuid, sizeof u);
  // 36 characters and the closing zero, as uuid_unparse_upper writes them.
  char text[37];
  uuid_unparse_upper(u, text);
  return text;
}

// ---- Sending ----

std::vector<MultiPartData> ZvDataSender::datagrams(uint8_t (&header)[kMultiPartHeaderBytes], const uint8_t* payload,
                                                   size_t size, const uint8_t* uuidIn) {
  // One UUID serves every part of the call: it is what the receiver groups the parts by.
  uuid_t uuid;
  if (uuidIn) {
    std::memcpy(uuid, uuidIn, sizeof uuid);
  } else {
    uuid_generate(uuid);
  }
  std::vector<MultiPartData> out;
  size_t sent = 0;
  // The body runs at least once, so an empty payload still gives one datagram, with an empty body
  // and the part flag at 0.
  do {
    MultiPartData body;
    const size_t remaining = size - sent;
    bool part = true;
    // The test on sent keeps a short tail from going out as a single message. With 65000 bytes the
    // first part takes 64960; the 40 left would fit a single datagram but must carry UUID and
    // offset, which makes a body of 60.
    if (remaining <= kMaxSinglePayload && sent == 0) {
      part = false;
      if (remaining) body.assign(payload, payload + remaining);
    } else {
      const bool first = sent == 0;
      const size_t head = first ? kFirstPartHead : kLaterPartHead;
      const size_t n = std::min(remaining, kMaxPartBody - head);
      body.resize(head + n);
      std::memcpy(body.data(), uuid, kPartUuidBytes);
      PutLE32(body.data() + kPartUuidBytes, static_cast<uint32_t>(sent));
      if (first) PutLE32(body.data() + kPartUuidBytes + 4, static_cast<uint32_t>(size));
      std::memcpy(body.data() + head, payload + sent, n);
    }
    // Data bytes only, without the part's head. This must be worked out before sent moves on,
    // since sent == 0 is what tells the first head's size from the later one's.
    const size_t data = part ? body.size() - (sent == 0 ? kFirstPartHead : kLaterPartHead) : body.size();
    // The caller's header learns the sizes too.
    PutBE16(header, body.size() + kDatagramExtra);
    header[12] = part ? 1 : 0;
    header[13] = 0;
    PutBE16(header + 14, body.size());
    // Filled with zeros, so the two bytes behind the body need no writing of their own.
    MultiPartData d(kMultiPartHeaderBytes + body.size() + 2, 0);
    std::memcpy(d.data(), header, kMultiPartHeaderBytes);
    std::memcpy(d.data() + kMultiPartHeaderBytes, body.data(), body.size());
    out.push_back(std::move(d));
    sent += data;
  } while (sent < size);
  return out;
}

int ZvDataSender::sendto(int socket, const sockaddr_in& address, uint8_t (&header)[kMultiPartHeaderBytes],
                         const uint8_t* payload, size_t payloadSize) {
  int count = 0;
  for (const MultiPartData& d : datagrams(header, payload, payloadSize)) {
    const ssize_t n = ::sendto(socket, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                               sizeof address);
    // Stops at the first datagram that fails or goes out short; those before it are already sent.
    // Another call makes a new UUID, so its parts are not mixed with the ones left over.
    if (n != static_cast<ssize_t>(d.size())) return -1;
    ++count;
  }
  return count;
}

// ---- One message ----

VDataCollector::VDataCollector(ZvMsgDataCollector* manager) : msgCollector(manager) {}

// Uses the same time source as msgTick, as the difference means nothing between two clocks.
double VDataCollector::age() const {
  return (msgCollector ? msgCollector->now() : SteadySeconds()) - msgTick;
}

std::string VDataCollector::description() const {
  std::string header;
  char hex[4];
  for (uint8_t b : headerData) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    header += hex;
  }
  return StringWithFormat("Collector. Header: <%@> , offset: %u payload size: %u", header, offset, payloadSize);
}

// The body must hold at least kMinPartBody bytes; the manager checks that before calling. The tick
// is renewed before the offset is looked at, so the age counts from the last part of any kind.
bool VDataCollector::handleMsg(const uint8_t* body, size_t length) {
  msgTick = msgCollector ? msgCollector->now() : SteadySeconds();
  const std::string uuid = UuidText(body);
  const uint32_t at = LE32(body + kPartUuidBytes);
  // Parts are neither reordered nor buffered: a lost, repeated or early one fails here. Only the
  // first mismatch is logged, and the error handler hears of it from the manager's time-out.
  if (at != offset) {
    if (!isBad)
      LogAtLevel(kLogError, "Internal Error - Msg Data Offset Mismatch expect %d, got %d uuid: %s",
                 static_cast<int>(offset), static_cast<int>(at), uuid.c_str());
    isBad = true;
    return false;  // waits, bad, for its time-out
  }
  size_t dataStart = kMinPartBody;
  if (at == 0) {
    VIBufferStream stream(body + kMinPartBody, static_cast<uint32_t>(length - kMinPartBody));
    uint32_t total = 0;
    if (msgCollector && msgCollector->headerHandler) headerData = msgCollector->headerHandler(stream, &total);
    payloadSize = total;
    // The data begins where the header handler stopped reading: 4 bytes read put it at 24, the
    // sender's kFirstPartHead. The minimum keeps length - dataStart from wrapping below zero.
    dataStart = std::min(length, kMinPartBody + stream.Position());
    // Without a manager the cap is 0, so any announced size above 0 is refused.
    const size_t cap = msgCollector ? msgCollector->maxPayload : 0;
    if (payloadSize > cap) {
      // The size comes from the peer: nothing that large is collected.
      LogAtLevel(kLogError, "Internal Error - Msg Data too large. Data Size: %u  Limit: %zu uuid: %s", payloadSize,
                 cap, uuid.c_str());
      if (msgCollector && msgCollector->errorHandler) msgCollector->errorHandler(headerData);
      isBad = true;
      return true;
    }
  }
  const size_t n = length - dataStart;
  // Summed in 64 bits, because a 32-bit sum could wrap and slip under payloadSize.
  const uint64_t reached = uint64_t{offset} + n;
  if (reached <= payloadSize) {
    payloadData.insert(payloadData.end(), body + dataStart, body + length);
    offset = static_cast<uint32_t>(reached);
    // For 65000 bytes, the first part brings offset to 64960 (false) and the second to 65000
    // (true).
    return offset == payloadSize;
  }
  if (!isBad) {
    LogAtLevel(kLogError, "Internal Error - Msg Data Offset Mismatch. Data Size: %u  Ofset: %u uuid: %s", payloadSize,
               static_cast<uint32_t>(reached), uuid.c_str());
    if (msgCollector && msgCollector->errorHandler) msgCollector->errorHandler(headerData);
  }
  // More data arrived than was announced: nothing of this part is stored, and true lets the
  // manager drop the collector at once.
  offset = static_cast<uint32_t>(reached);
  isBad = true;
  return true;
}

// ---- The manager ----

ZvMsgDataCollector::ZvMsgDataCollector() : maxPayload(GetServerNetworkSettings().multiPartMaxPayload) {}

ZvMsgDataCollector::~ZvMsgDataCollector() = default;

double ZvMsgDataCollector::now() const {
  return clock ? clock() : SteadySeconds();
}

std::optional<MultiPartData> ZvMsgDataCollector::handleMsg(const uint8_t* body, size_t length) {
  if (!headerHandler || !completionHandler) {
    LogAtLevel(kLogError, "Internal Error - MsgDataCollectorMgr with missing Handlers");
    return std::nullopt;
  }
  if (!body || length < kMinPartBody) return std::nullopt;
  std::optional<MultiPartData> result;
  const std::string key = UuidText(body);
  auto it = collectorsByUUID.find(key);
  if (it == collectorsByUUID.end()) it = collectorsByUUID.emplace(key, std::make_unique<VDataCollector>(this)).first;
  if (it->second->handleMsg(body, length)) {
    // Moved out before the erase below destroys the collector. A bad message ends the same way but
    // leaves the result empty.
    if (!it->second->isBad) result = std::move(it->second->payloadData);
    collectorsByUUID.erase(it);
  }
  // Runs after each accepted body, whichever message it belongs to. The collector just fed has a
  // fresh tick; others go once their age is above the limit, so at exactly 30 seconds one still
  // stays.
  for (auto c = collectorsByUUID.begin(); c != collectorsByUUID.end();) {
    if (c->second->age() > collectorDeadAge) {
      if (errorHandler) errorHandler(c->second->headerData);
      LogAtLevel(kLogError, "Internal Error - Msg Data Collector Timed Out. UUID: %@ Collector: %@", c->first,
                 c->second->description());
      c = collectorsByUUID.erase(c);
    } else {
      ++c;
    }
  }
  return result;
}

std::optional<MultiPartData> ZvMsgDataCollector::handleDataMsg(const MultiPartData& body) {
  return handleMsg(body.data(), body.size());
}

ZvMsgNotificationDataCollector::ZvMsgNotificationDataCollector() {
  // The raw bytes are kept as header data in wire order, whichever way the stream's swap setting
  // has the size read.
  headerHandler = [](VIBufferStream& stream, uint32_t* payloadSize) {
    uint8_t raw[4] = {};
    stream.Read(raw, 4);
    const uint32_t size = stream.Swap() ? uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3]
                                        : LE32(raw);
    *payloadSize = size;
    return MultiPartData(raw, raw + 4);
  };
  // Captures this, so the handler must not be called after the manager is gone. The value is the
  // payload's first four bytes, little-endian, or 0 for a shorter payload.
  completionHandler = [this](uint32_t size, const MultiPartData& data) {
    const uint32_t value = data.size() >= 4 ? LE32(data.data()) : 0;
    if (notificationHandler) notificationHandler(size, value, this);
  };
}

}  // namespace zelo
