/*
 * Keeps two handler lists behind one mutex and passes received packets to them. Status handlers
 * are filed under an opcode range, and a message goes to those whose range holds its opcode, in
 * the order they were added; stream handlers take whatever stream packet arrives. Dispatch copies
 * the matching handlers under the lock and calls them after releasing it.
 */
#include "control/StatusInfoHooks.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace zelo {
namespace {

struct Entry {
  int first, last;
  StatusInfoReplyHandler handler;
  StatusSenders senders = StatusSenders::Any;
};

std::mutex gLock;
std::vector<Entry> gHandlers;
std::vector<StreamPacketHandler> gStreamHandlers;

}  // namespace

void AddStatusInfoHandler(int firstOpcode, int lastOpcode, StatusInfoHandler handler) {
  // The wrapper drops the port, so both handler shapes share one list.
  AddStatusInfoHandler(firstOpcode, lastOpcode,
                       StatusInfoReplyHandler([h = std::move(handler)](const uint8_t* m, size_t n, uint32_t sender,
                                                                       uint16_t) { h(m, n, sender); }));
}

void AddStatusInfoHandler(int firstOpcode, int lastOpcode, StatusInfoReplyHandler handler) {
  AddStatusInfoHandler(firstOpcode, lastOpcode, std::move(handler), StatusSenders::Any);
}

void AddStatusInfoHandler(int firstOpcode, int lastOpcode, StatusInfoReplyHandler handler, StatusSenders senders) {
  std::lock_guard lock(gLock);
  gHandlers.push_back({firstOpcode, lastOpcode, std::move(handler), senders});
}

bool StatusInfoNeedsAllowedSender(int opcode) {
  std::lock_guard lock(gLock);
  // One Allowed entry is enough: with 10 to 20 as Any and 15 to 15 as Allowed, 15 gives true and
  // 14 false.
  for (const Entry& e : gHandlers)
    if (opcode >= e.first && opcode <= e.last && e.senders == StatusSenders::Allowed) return true;
  return false;
}

void AddStreamPacketHandler(StreamPacketHandler handler) {
  std::lock_guard lock(gLock);
  gStreamHandlers.push_back(std::move(handler));
}

void ClearStreamPacketHandlers() {
  std::lock_guard lock(gLock);
  gStreamHandlers.clear();
}

bool HandleStreamPacket(const uint8_t* packet, size_t length, uint32_t sender) {
  std::vector<StreamPacketHandler> handlers;
  {
    // The mutex is not recursive, so a handler that adds or clears handlers would deadlock if
    // called under it.
    std::lock_guard lock(gLock);
    handlers = gStreamHandlers;
  }
  for (const StreamPacketHandler& h : handlers) h(packet, length, sender);
  return !handlers.empty();
}

void ClearStatusInfoHandlers() {
  std::lock_guard lock(gLock);
  gHandlers.clear();
}

bool HandleStatusInfoPacket(const uint8_t* message, size_t length, uint32_t sender, uint16_t senderPort) {
  static constexpr char kMagic[8] = {'Z', 'v', 'O', 'S', 't', 'a', 't', 0};
  // The length test comes before the reads: the compare covers bytes 2 to 9 and the opcode is byte
  // 11.
  if (!message || length < kStatusMessageMinBytes || std::memcmp(message + 2, kMagic, sizeof kMagic) != 0)
    return false;
  const int opcode = message[kStatusOpcodeOffset];
  std::vector<StatusInfoReplyHandler> wanted;
  {
    std::lock_guard lock(gLock);
    for (const Entry& e : gHandlers)
      if (opcode >= e.first && opcode <= e.last) wanted.push_back(e.handler);
  }
  for (const StatusInfoReplyHandler& h : wanted) h(message, length, sender, senderPort);
  return !wanted.empty();
}

}  // namespace zelo
