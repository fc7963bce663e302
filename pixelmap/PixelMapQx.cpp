// The console layer transport: up to four layer mappers, each loaded from
// one context of a pixel map, whose blocks travel as UDP datagrams with an
// 18-byte header packed into 16,484-byte transmit buffers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "control/NetworkInterfaces.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/StringFormat.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/ZeloPixelMapper.h"
#include "platform/WorkQueue.h"

namespace zelo {
namespace {

constexpr size_t kQxBufferBytes = 16484;
constexpr size_t kQxBlankBufferBytes = 1040;
// Below this offset a largest block still fits. Offsets are even, so the worst case is 15444 + 4 +
// 18 + 1012 = 16478, and the 4-byte end mark brings it to 16482 of 16484.
constexpr uint32_t kQxBufferCloseAt = 15445;
constexpr size_t kQxHeaderBytes = 18;
constexpr size_t kQxBlockHead = 4;  // size and packet length
constexpr size_t kQxMaxData = 1012;
constexpr const char* kQxDestinationPref = "pixmap_qx_destination";
constexpr const char* kQxDefaultDestination = "10.67.255.255";
constexpr const char* kQxOffsets[kQxLayers] = {"{0, 0}", "{256, 0}", "{0, 256}", "{256, 256}"};

// One sequence for all layers, wrapping from 65535 to 0.
std::atomic<uint16_t> gQxSequence{0};

void PutLE16(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
unsigned GetLE16(const uint8_t* p) {
  return p[0] | p[1] << 8;
}

uint32_t QxDestination() {
  std::string text = GetPrefString(kQxDestinationPref);
  if (text.empty()) text = kQxDefaultDestination;
  // Text that doesn't parse becomes address 0, which SendQx() refuses.
  return ParseIPv4Quad(text).value_or(0);
}

// Address and port are in host order. Returns -1 without a socket or an address, otherwise the
// result of sendto.
int SendQx(const uint8_t* bytes, size_t length, uint32_t address, uint16_t port) {
  const int fd = PixelMapTxSocket();
  if (fd < 0 || address == 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  return static_cast<int>(sendto(fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

}  // namespace

// Takes the mapper lock, so it must not be called with that lock held. The shared pointer keeps
// the layer alive after the lock is released.
std::shared_ptr<ZeloPixelMapper> ZeloPixelMapper::qxLayer(int layer) {
  if (layer < 0 || layer >= kQxLayers) return nullptr;
  std::lock_guard lock(PM().mapperLock);
  return PM().qxLayers[layer];
}

// Empties a layer and, given a path, loads it again from that file. The mapper object is made once
// and then reused, so it enters the mapper list only once.
void ZeloPixelMapper::initQxLayer(int layer, const std::string* path) {
  if (layer < 0 || layer >= kQxLayers) return;
  PixelMapSetup();
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  LoadBuiltInPixelMapProfiles();
  std::shared_ptr<ZeloPixelMapper>& m = s.qxLayers[layer];
  if (!m) {
    m = std::make_shared<ZeloPixelMapper>();
    m->index_ = layer + 1;
    s.mappers.push_back(m);
  }
  // Goes out before the cleanup, and directly on this thread rather than through the queue.
  m->sendBlankMsg();
  m->setValid(false);
  m->cleanup();
  if (!path) {
    LogPrintf("cleared layer %d\n", layer);
    return;
  }
  // The region name is what follows the folder after "Mapping", without its extension:
  // "/a/Mapping/Stage.pmap" gives "Stage". A path without that word only loses its first
  // character.
  std::string name;
  const size_t mapping = path->find("Mapping");
  if (mapping == std::string::npos) {
    name = path->size() > 1 ? path->substr(1) : "";
  } else {
    const size_t slash = path->find('/', mapping);
    const size_t from = slash == std::string::npos ? mapping + 7 : slash + 1;
    const size_t dot = path->find(".pmap", from);
    name = path->substr(from, dot == std::string::npos ? std::string::npos : dot - from);
  }
  LogPrintf("load layer %d with file: %s region: %s", layer, path->c_str(), name.c_str());
  std::optional<std::vector<uint8_t>> bytes;
  {
    FILE* f = std::fopen(path->c_str(), "rb");
    if (f) {
      std::vector<uint8_t> b;
      uint8_t chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
      std::fclose(f);
      bytes = std::move(b);
    }
  }
  // If the file can't be read or parsed, the layer stays cleared and invalid.
  const std::optional<Value> file = bytes ? ReadPixelMapBytes(*bytes) : std::nullopt;
  if (file) {
    if (const Array* contexts = (*file)["contexts"].asArray())
      for (const Value& entry : *contexts) {
        // The first context that has both parts is used and the rest are ignored.
        if (!entry.contains("context") || !entry.contains("fixtures")) continue;
        Value ctx = entry["context"];
        // The file's own offset and source are overridden, which places the four layers in a 2 by
        // 2 grid with a step of 256.
        ctx.set("source_offset", Value(kQxOffsets[layer]));
        ctx.set("source_id", Value(0));
        Value dict(Dictionary{});
        dict.set("context", ctx);
        dict.set("fixtures", entry["fixtures"]);
        dict.set("name", Value(name));
        dict.set("index", Value(layer + 1));
        m->configureWithDictionary(dict);
        break;
      }
  }
  for (int i = 0; i < kQxLayers; ++i)
    LogPrintf("Embedded mapper %d = %s\n", i, s.qxLayers[i] ? s.qxLayers[i]->description().c_str() : "(none)");
  std::string table;
  for (const auto& [key, u] : s.universes) table += " " + key;
  LogPrintf("Universes %s\n", table.c_str());
}

void ZeloPixelMapper::setQxLayerMasterLevel(int layer, int v) {
  // Levels and the settings below keep only the low 8 bits, so 300 becomes 44. A layer that
  // doesn't exist is ignored.
  if (auto m = qxLayer(layer)) m->qxLevel = static_cast<uint8_t>(v);
}
void ZeloPixelMapper::setQxLayerMapType(int layer, int v) {
  if (auto m = qxLayer(layer)) m->qxMapType = static_cast<uint8_t>(v);
}
void ZeloPixelMapper::setQxLayerSource(int layer, int v) {
  if (auto m = qxLayer(layer)) m->qxSource = static_cast<uint8_t>(v);
}
void ZeloPixelMapper::setQxLayerMirrorMode(int layer, int v) {
  if (auto m = qxLayer(layer)) m->qxMirrorMode = static_cast<uint8_t>(v);
}

// Writes the 18-byte header and uses up one sequence number. Bytes 12 to 16 stay zero until the
// block is committed, as its length isn't known yet.
void ZeloPixelMapper::initQxCmd(uint8_t* h) {
  const uint16_t sequence = gQxSequence.fetch_add(1);
  h[0] = uint8_t(sequence >> 8);
  h[1] = uint8_t(sequence);
  h[2] = 'n', h[3] = 's';
  // The layer index as an ASCII digit, so index 1 is sent as '1'.
  h[4] = uint8_t(0x30 + index_);
  h[5] = 'P';
  h[6] = 0x70, h[7] = 0x00, h[8] = 0x27, h[9] = 0x18;
  std::memset(h + 10, 0, 7);
  h[17] = uint8_t(index_);
}

// Moves to the next transmit buffer and opens its first block. Buffers are added on demand and
// kept, so later frames reuse them; old data stays in them, and only the new block's head and
// header are reset.
void ZeloPixelMapper::loadNextBuffer() {
  ++qxCurrBufferIndex;
  while (qxCurrBufferIndex >= static_cast<int>(qxTxBuffers.size())) {
    LogPrintf("creating buffer %d\n", static_cast<int>(qxTxBuffers.size()));
    qxTxBuffers.emplace_back(kQxBufferBytes, 0);
  }
  std::vector<uint8_t>& b = qxTxBuffers[static_cast<size_t>(qxCurrBufferIndex)];
  qxCurrBufferOffset = 0;
  std::memset(b.data(), 0, kQxBlockHead);
  initQxCmd(b.data() + kQxBlockHead);
  qxCurrBlock = 0;
}

// Where the caller writes the open block's data, at most 1012 bytes, or null if no block is open.
// Ask again after each commit, because the block moves.
uint8_t* ZeloPixelMapper::currentBlockData() {
  if (qxCurrBlock < 0 || qxCurrBufferIndex < 0 || qxCurrBufferIndex >= static_cast<int>(qxTxBuffers.size()))
    return nullptr;
  return qxTxBuffers[static_cast<size_t>(qxCurrBufferIndex)].data() + qxCurrBlock + kQxBlockHead + kQxHeaderBytes;
}

// Closes the open block, then opens another in the same buffer or sends the buffer off.
void ZeloPixelMapper::commitCurrentBlock(bool finish, int dataLength) {
  if (qxCurrBlock < 0 || qxCurrBufferIndex < 0 || qxCurrBufferIndex >= static_cast<int>(qxTxBuffers.size())) return;
  const int length = std::clamp(dataLength, 0, static_cast<int>(kQxMaxData));
  std::vector<uint8_t>& b = qxTxBuffers[static_cast<size_t>(qxCurrBufferIndex)];
  uint8_t* block = b.data() + qxCurrBlock;
  uint8_t* h = block + kQxBlockHead;
  // The length counts the data plus the four header bytes that follow this field.
  h[12] = uint8_t((length + 4) >> 8);
  h[13] = uint8_t(length + 4);
  h[14] = qxLevel;
  h[15] = qxMapTypeInEffect;
  h[16] = qxSourceInEffect;
  // Blocks are padded to an even size, but the padding isn't sent: 511 data bytes give a block of
  // 534 and a packet of 529.
  const unsigned size = (static_cast<unsigned>(length) + kQxHeaderBytes + kQxBlockHead + 1) & ~1u;
  PutLE16(block, size);
  PutLE16(block + 2, static_cast<unsigned>(length) + kQxHeaderBytes);
  qxCurrBufferOffset += size;
  if (!finish && qxCurrBufferOffset < kQxBufferCloseAt) {
    qxCurrBlock = static_cast<int32_t>(qxCurrBufferOffset);
    uint8_t* next = b.data() + qxCurrBlock;
    std::memset(next, 0, kQxBlockHead);
    initQxCmd(next + kQxBlockHead);
    return;
  }
  // A zero size ends the walk in sendBuffer(), which would otherwise run on into blocks left from
  // an earlier frame.
  std::memset(b.data() + qxCurrBufferOffset, 0, 4);
  // The queue sends a copy, so the buffer is free for the next frame at once.
  std::shared_ptr<ZeloPixelMapper> self = shared_from_this();
  std::vector<uint8_t> copy = b;
  // The captured pointer keeps the mapper alive until the worker has sent the buffer.
  WorkerPool::shared().async([self, copy = std::move(copy)] { self->sendBuffer(copy); });
  if (finish) {
    qxCurrBlock = -1;
    qxCurrBufferOffset = 0;
    // Back to -1, so the next loadNextBuffer() starts again at buffer 0.
    qxCurrBufferIndex = -1;
  } else {
    loadNextBuffer();
  }
}

// Walks the blocks by their sizes and sends each as one datagram, without its 4-byte head.
void ZeloPixelMapper::sendBuffer(const std::vector<uint8_t>& b) {
  PixelMapState& s = PM();
  const uint32_t destination = QxDestination();
  const uint16_t port = GetPixelMapNetSettings().qxPort;
  const uint64_t delay = static_cast<uint64_t>(std::max(0, s.interPacketDelayUs)) * 1000;
  size_t at = 0;
  while (at + kQxBlockHead <= b.size() && at <= kQxBufferBytes - 1) {
    const unsigned size = GetLE16(&b[at]);
    const unsigned length = GetLE16(&b[at + 2]);
    if (size == 0) break;
    // A size below 22 can't hold a header, and a length past the end would read outside the
    // buffer; either ends the walk.
    if (size < kQxBlockHead + kQxHeaderBytes || at + kQxBlockHead + length > b.size()) break;
    if (delay) {
      // The last send time is shared through the state, so the gap also counts from other layers'
      // packets.
      const uint64_t due = s.lastTransmitNs.load() + delay;
      if (HostTimeNs() < due) WaitUntilHostTimeNs(due);
    }
    SendQx(&b[at + kQxBlockHead], length, destination, port);
    // A copy goes to this machine as well, unless it is already the destination.
    if (destination != kLoopbackAddressHost) SendQx(&b[at + kQxBlockHead], length, kLoopbackAddressHost, port);
    s.lastTransmitNs.store(HostTimeNs());
    at += size;
  }
}

// Sends a lone header with no data. The zeros after it serve as the end mark, so just one block
// goes out.
void ZeloPixelMapper::sendBlankMsg() {
  std::vector<uint8_t> b(kQxBlankBufferBytes, 0);
  PutLE16(b.data(), kQxBlockHead + kQxHeaderBytes);
  PutLE16(b.data() + 2, kQxHeaderBytes);
  uint8_t* h = b.data() + kQxBlockHead;
  initQxCmd(h);
  h[10] = 0xFF, h[11] = 0xFE;
  h[14] = qxLevel, h[15] = qxMapTypeInEffect, h[16] = qxSourceInEffect;
  prevQxLevel = 0;
  sendBuffer(b);
}

}  // namespace zelo
