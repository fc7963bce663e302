/*
 * Receives UDP datagrams on a thread of its own and sorts them into stream packets, status
 * messages for the registered handlers, and commands queued for the application.
 * StartStatusListener binds the socket, publishes the shared state and then starts the thread,
 * which waits in poll on the socket and an eventfd. StopStatusListener writes to that eventfd,
 * joins the thread and then closes both descriptors. gLock serialises start, stop and sending,
 * while the running flag and port are atomics that can be read without it.
 */
#include "control/StatusListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/AppCommandRing.h"
#include "control/DropCounter.h"
#include "control/ServerNetworkSettings.h"
#include "control/SocketHelpers.h"
#include "control/StatusInfoHooks.h"
#include "control/StatusMessages.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"

namespace zelo {

namespace {

constexpr int kSendBufferBytes = 262144;
// 40 bytes, which with the 65752 of a datagram fill the 65792-byte buffer exactly; a change to one
// size needs the others changed too.
constexpr size_t kRecordHeaderBytes = 16 + 4 + 4 + 16;  // sender, length, socket, zeros

std::mutex gLock;  // start and stop
std::thread gThread;
int gSocket = -1;
int gWake = -1;
std::atomic<bool> gRunning{false};
std::atomic<uint16_t> gPort{0};
DropCounter gRefused;          // commands
DropCounter gRefusedMessages;  // status messages that need an allowed sender

void LogSockOpt(const char* name, int rc) {
  LogPrintf("      setsockopt(%s) returned %d\n", name, rc);
  LogPrintf("      errno = %d\n", errno);
}

// Maps the opcode before checking the sender, so an opcode that is no command is dropped without
// being counted as refused.
void HandleCommand(int opcode, uint16_t flags, uint32_t sender, const std::vector<uint32_t>& allowed) {
  const int32_t command = StatusCommandForOpcode(opcode, flags);
  if (command < 0) return;
  if (!AddressAllowed(sender, allowed)) {
    // A count of 0 skips the log line, though the command is dropped either way.
    if (const uint64_t n = gRefused.count(HostTimeNs()))
      LogPrintf("### status command %d from %s refused: not an allowed sender (%llu refused)\n", opcode,
                FormatIPv4(sender).c_str(), static_cast<unsigned long long>(n));
    return;
  }
  QueueAppCommand(command);
}

// The allowed list is a copy made at start, so changed settings reach this thread only after a
// stop and a new start.
void ListenerTask(int socket, int wake, std::vector<uint32_t> allowed) {
  SetCurrentThreadName("NetStatRead gfd_net");
  // The receive record: sender, length, socket, 16 zero bytes, datagram.
  std::vector<uint8_t> record(kStatusListenerBufferBytes, 0);
  uint8_t* datagram = record.data() + kRecordHeaderBytes;
  for (;;) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    // No timeout: the thread sleeps until a datagram or the stop signal arrives.
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LogPrintf("NetStats error on recvfrom - %d\n", errno);
      return;
    }
    // Looked at before the socket, so waiting datagrams cannot delay a stop.
    if (fds[1].revents) return;  // stopped
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(socket, datagram, kStatusListenerDatagramBytes, 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (!gRunning.load()) return;
      LogPrintf("NetStats error on recvfrom - %d\n", errno);
      continue;
    }
    // UDP permits empty datagrams; they carry nothing to sort.
    if (n == 0) continue;
    const size_t length = static_cast<size_t>(n);
    std::memcpy(record.data(), &from, sizeof from);
    const auto length32 = static_cast<uint32_t>(length);
    std::memcpy(record.data() + 16, &length32, 4);
    std::memcpy(record.data() + 20, &socket, 4);
    const uint32_t sender = ntohl(from.sin_addr.s_addr);
    if (length >= 8 && std::memcmp(datagram, "ZvStream", 8) == 0) {
      HandleStreamPacket(datagram, length, sender);
    } else if (IsStatusMessage(datagram, length) && length > kStatusOpcodeByte) {
      const int opcode = datagram[kStatusOpcodeByte];
      // An opcode in neither this test nor the command test below, such as 100, is ignored without
      // a log line.
      if ((opcode >= 10 && opcode <= 30) || (opcode >= 234 && opcode <= 238)) {
        // The hook list, and its lock, is consulted only for a sender outside the allowed list.
        if (!AddressAllowed(sender, allowed) && StatusInfoNeedsAllowedSender(opcode)) {
          if (const uint64_t refused = gRefusedMessages.count(HostTimeNs()))
            LogPrintf("### status message %d from %s refused: not an allowed sender (%llu refused)\n", opcode,
                      FormatIPv4(sender).c_str(), static_cast<unsigned long long>(refused));
        } else {
          HandleStatusInfoPacket(datagram, length, sender, ntohs(from.sin_port));
        }
      } else if (opcode == 220 || (opcode >= 239 && opcode <= 251)) {
        // A message of 12 or 13 bytes has an opcode but no complete flags field, so its flags
        // count as 0.
        const uint16_t flags = length >= kStatusHeaderBytes ? StatusBE16(datagram + kStatusFlagsOffset) : 0;
        HandleCommand(opcode, flags, sender, allowed);
      }
    } else {
      datagram[kStatusOpcodeByte] = 0xFF;
    }
  }
}

}  // namespace

int32_t StatusCommandForOpcode(int opcode, uint16_t flags) {
  switch (opcode) {
    case 220: return kCmdClearKeyDebug;
    case 239: return kCmdNothing60;
    case 240: return kCmdFullScreenOn;
    case 241: return kCmdFullScreenOff;
    case 242: return kCmdRescanMedia;
    case 244: return kCmdRelaunch;
    case 245: return kCmdQuit;
    case 246: return kCmdRestartMachine;
    case 247: return kCmdShutDownMachine;
    case 248: return kCmdNothing56;
    // The flags go into bits 8 to 23, clear of the sign bit: flags of 3 put 0x300 over the
    // command.
    case 249: return static_cast<int32_t>(uint32_t{flags} << 8 | kCmdBackupRoleOff);
    case 250: return static_cast<int32_t>(uint32_t{flags} << 8 | kCmdBackupRoleOn);
    case 251: return kCmdArtNetCapture;
    default: return -1;
  }
}

bool StartStatusListener() {
  std::lock_guard lock(gLock);
  if (gRunning.load()) return true;
  const ServerNetworkSettings settings = GetServerNetworkSettings();
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    LogPrintf("    Error opening UDP socket! (%d)\n", errno);
    return false;
  }
  const int on = 1;
  // No port sharing: with it the kernel would hand each sender's datagrams
  // to one of two servers on this machine at random, commands among them.
  // A second server finds the port taken and runs on without it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(settings.statusPort);
  a.sin_addr.s_addr = htonl(settings.statusListenAddress);
  if (const int rc = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a)) {
    // Saved at once, since the logging calls may change errno.
    const int error = errno;
    LogPrintf("      bind returned %d\n", rc);
    LogPrintf("      errno = %d\n", error);
    // Start-up asks twice (the image remap and the program): said once.
    static int refusedPort = -1, refusedErrno = 0;
    // The statics are guarded by gLock; a different port or error is logged again.
    if (refusedPort != settings.statusPort || refusedErrno != error) {
      refusedPort = settings.statusPort;
      refusedErrno = error;
      LogPrintf("Cannot listen to status port %d: %s\n", settings.statusPort, std::strerror(error));
    }
    close(s);
    return false;
  }
  const int size = kSendBufferBytes;
  if (const int rc = setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size)) LogSockOpt("SO_SNDBUF", rc);
  if (const int rc = setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on)) LogSockOpt("SO_BROADCAST", rc);
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    LogPrintf("error on MPCreateQueue - %d\n", errno);
    close(s);
    return false;
  }
  sockaddr_in bound{};
  socklen_t n = sizeof bound;
  // Asks for the real port, because a configured port of 0 lets the kernel choose one.
  getsockname(s, reinterpret_cast<sockaddr*>(&bound), &n);
  gSocket = s;
  gWake = wake;
  gPort.store(ntohs(bound.sin_port));
  // Set before the thread starts, because the thread ends on a receive error when it finds this
  // false.
  gRunning.store(true);
  try {
    gThread = std::thread(ListenerTask, s, wake, settings.commandSenders);
  } catch (const std::system_error& e) {
    LogPrintf("error on MPCreateTask - %d\n", e.code().value());
    // No thread exists, so the state published above is undone here and a later start can try
    // again.
    gRunning.store(false);
    close(s);
    close(wake);
    gSocket = gWake = -1;
    gPort.store(0);
    return false;
  }
  LogPrintf("status listener on UDP %d\n", gPort.load());
  return true;
}

void StopStatusListener() {
  std::lock_guard lock(gLock);
  if (!gRunning.load()) return;
  gRunning.store(false);
  const uint64_t one = 1;
  if (write(gWake, &one, sizeof one) < 0) {
    // The descriptor is ours and open: nothing else can fail here.
  }
  // Joined before the descriptors close, as the thread still polls them and the kernel could give
  // their numbers to other files.
  if (gThread.joinable()) gThread.join();
  close(gSocket);
  close(gWake);
  gSocket = gWake = -1;
  gPort.store(0);
}

// Holding gLock keeps StopStatusListener from closing the socket during the send.
bool StatusListenerSendTo(const uint8_t* bytes, size_t length, uint32_t address, uint16_t port) {
  std::lock_guard lock(gLock);
  if (!gRunning.load() || gSocket < 0 || !bytes) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  const ssize_t n = sendto(gSocket, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return n == static_cast<ssize_t>(length);
}

bool StatusListenerRunning() {
  return gRunning.load();
}

uint16_t StatusListenerPort() {
  return gPort.load();
}

}  // namespace zelo
