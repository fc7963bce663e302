/*
 * Builds CITP location datagrams and sends the current one from a detached thread. Callers change
 * the message under gMessageLock, or the address and restart count through atomics, then call
 * Wake; the thread reads them afresh on each pass. The socket belongs to the thread alone, so it
 * needs no lock. Sending needs both a message and a nonzero interface address, which may come in
 * either order.
 */
#include "control/CitpBeacon.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "control/ServerNetworkSettings.h"
#include "control/SocketHelpers.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"

namespace zelo {

namespace {

constexpr int kSentWaitMs = 1000;
constexpr int kIdleWaitMs = 5000;

std::atomic<uint32_t> gBeaconAddress{0};
// Compared only for inequality, so the wrap from 255 to 0 still reads as a change.
std::atomic<uint8_t> gBeaconRestarts{0};
std::atomic<uint64_t> gSends{0};

std::mutex gMessageLock;  // the message only: held to swap or copy it
std::vector<uint8_t> gMessage;
std::once_flag gThreadStarted;

// Wakes the beacon early when its message or interface changes.
std::mutex gWakeLock;
std::condition_variable gWake;
uint64_t gWakeCount = 0;

void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Wake() {
  {
    std::lock_guard lock(gWakeLock);
    // Raised under the lock so that a waiter cannot miss it between testing the count and going to
    // sleep.
    ++gWakeCount;
  }
  gWake.notify_all();
}

void Wait(int ms) {
  std::unique_lock lock(gWakeLock);
  // Comparing with the count on entry keeps a spurious wake-up from ending the wait early.
  const uint64_t seen = gWakeCount;
  gWake.wait_for(lock, std::chrono::milliseconds(ms), [seen] { return gWakeCount != seen; });
}

void BeaconThread() {
  SetCurrentThreadName("CITP Beacon");
  int socket = -1;
  // Starting at 0 lets the first pass notice restarts requested before the thread existed.
  uint8_t seenRestarts = 0;
  for (;;) {
    const uint8_t restarts = gBeaconRestarts.load();
    if (restarts != seenRestarts) {
      LogPrintf("CITP_beacon restart: %08x\n", gBeaconAddress.load());
      SocketClose(socket);
      socket = -1;
      seenRestarts = restarts;
    }
    const std::vector<uint8_t> message = CitpBeaconMessage();
    if (message.empty()) {
      SocketClose(socket);
      socket = -1;
      Wait(kIdleWaitMs);
      continue;
    }
    const ServerNetworkSettings settings = GetServerNetworkSettings();
    const uint32_t interfaceAddress = gBeaconAddress.load();
    if (socket < 0 && interfaceAddress != 0) {
      socket = CreateUdpSocket(0, true, settings.citpGroup, interfaceAddress);
      LogPrintf("CITP_beacon created socket %d\n", socket);
    }
    if (socket < 0) {
      Wait(kIdleWaitMs);
      continue;
    }
    const long sent = SocketSendTo(socket, message.data(), message.size(), {settings.citpGroup, settings.citpPort});
    // A failed or short send keeps the socket and takes the longer wait, which spaces out the log
    // lines.
    if (sent == static_cast<long>(message.size())) {
      gSends.fetch_add(1);
      Wait(kSentWaitMs);
    } else {
      LogPrintf("Error: CITP_beacon_thread %d (%d), socket %d\n", static_cast<int>(message.size()),
                static_cast<int>(sent), socket);
      Wait(kIdleWaitMs);
    }
  }
}

}  // namespace

std::vector<uint8_t> CitpLocationMessage(const std::string& type, const std::string& name, const std::string& state,
                                         uint16_t port) {
  const size_t total = kCitpLocationFixedBytes + type.size() + name.size() + state.size();
  // These 26 fixed bytes plus three NULs make up the 29. With texts of 11, 1 and 7 characters both
  // total and the final size are 48.
  std::vector<uint8_t> m(26, 0);
  std::memcpy(m.data(), "CITP", 4);
  m[4] = 1;  // version 1.0
  m[5] = 0;
  PutLE32(m.data() + 8, static_cast<uint32_t>(total));
  PutLE16(m.data() + 12, 1);  // one part
  PutLE16(m.data() + 14, 0);
  std::memcpy(m.data() + 16, "PINF", 4);
  std::memcpy(m.data() + 20, "PLoc", 4);
  PutLE16(m.data() + 24, port);
  for (const std::string* text : {&type, &name, &state}) {
    m.insert(m.end(), text->begin(), text->end());
    m.push_back(0);
  }
  return m;
}

void BuildCitpLocationMessage(const std::string& type, const std::string& name, const std::string& state,
                              uint16_t port) {
  std::vector<uint8_t> fresh = CitpLocationMessage(type, name, state, port);
  // Taken before the swap, after which fresh holds the previous message.
  const size_t bytes = fresh.size();
  {
    std::lock_guard lock(gMessageLock);
    gMessage.swap(fresh);
  }
  LogPrintf("MSEX: built new PLoc message - %d bytes\n", static_cast<int>(bytes));
  // Started only once the message is in place, so the first pass has something to send.
  std::call_once(gThreadStarted, [] { std::thread(BeaconThread).detach(); });
  Wake();
}

std::vector<uint8_t> CitpBeaconMessage() {
  std::lock_guard lock(gMessageLock);
  return gMessage;
}

void StopCitpBeacon() {
  {
    std::lock_guard lock(gMessageLock);
    // The thread lives on and the address stays stored, so a later build resumes sending on the
    // same interface.
    gMessage.clear();
  }
  Wake();
}

void RestartCitpBeacon(uint32_t interfaceAddress) {
  // Stored before the count is raised: the thread reads them in the opposite order, so a pass that
  // sees the new count also gets the new address.
  gBeaconAddress.store(interfaceAddress);
  gBeaconRestarts.fetch_add(1);
  Wake();
}

uint32_t CitpBeaconInterfaceAddress() {
  return gBeaconAddress.load();
}

uint8_t CitpBeaconRestartCount() {
  return gBeaconRestarts.load();
}

uint64_t CitpBeaconSendCount() {
  return gSends.load();
}

}  // namespace zelo
