#include "control/StatusInfoHooks.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace zelo {
namespace {

struct Entry {
  int first, last;
  StatusInfoHandler handler;
};

std::mutex gLock;
std::vector<Entry> gHandlers;
std::vector<StreamPacketHandler> gStreamHandlers;

}  // namespace

void AddStatusInfoHandler(int firstOpcode, int lastOpcode, StatusInfoHandler handler) {
  std::lock_guard lock(gLock);
  gHandlers.push_back({firstOpcode, lastOpcode, std::move(handler)});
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

bool HandleStatusInfoPacket(const uint8_t* message, size_t length, uint32_t sender) {
  static constexpr char kMagic[8] = {'Z', 'v', 'O', 'S', 't', 'a', 't', 0};
  if (!message || length < kStatusMessageMinBytes || std::memcmp(message + 2, kMagic, sizeof kMagic) != 0)
    return false;
  const int opcode = message[kStatusOpcodeOffset];
  std::vector<StatusInfoHandler> wanted;
  {
    std::lock_guard lock(gLock);
    for (const Entry& e : gHandlers)
      if (opcode >= e.first && opcode <= e.last) wanted.push_back(e.handler);
  }
  for (const StatusInfoHandler& h : wanted) h(message, length, sender);
  return !wanted.empty();
}

}  // namespace zelo
