/*
 * Turns DMX channel values received over Art-Net or sACN into OSC messages sent by UDP.
 * ParseDmx2OscTasks groups the configured tasks by universe key; the converter thread then waits
 * for datagrams, decodes each into a frame and gives it to Dmx2OscStep, which sends the tasks that
 * changed or are due again. The datagrams come from sockets opened here, or from a queue fed by
 * the DMX input receiver when a factory for it was installed before the start. Start and stop are
 * serialised by the converter's lock, while pausing goes through an atomic flag that the loop
 * reads.
 */
#include "control/Dmx2Osc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "control/DropCounter.h"
#include "core/DictListText.h"
#include "core/HostTime.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/ThreadNames.h"
#include "core/Value.h"

namespace zelo {

namespace {

// The longest one wait blocks before the loop looks at the stop flag again, which also bounds how
// long Dmx2OscStop waits on an idle source.
constexpr auto kWaitTimeout = std::chrono::milliseconds(100);
constexpr const char* kVersion = "v0.x";

// Rounds up to a multiple of 4, the alignment of OSC fields: 5 gives 8, 8 stays 8.
size_t pad4(size_t n) {
  return (n + 3) & ~size_t{3};
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Writes at least one terminating zero, then fills up to four bytes: "/a" gets two zeros, while a
// text of four characters gets four.
void appendPadded(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), pad4(text.size() + 1) - text.size(), 0);
}

void appendBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  out.insert(out.end(), b, b + 4);
}

uint16_t be16(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}

// The text after a field name in the line, found case-insensitively.
std::optional<std::string> fieldAfter(const std::string& line, const std::string& lowerLine,
                                      const char* name) {
  // The name must be given in lower case, since only the line was lowered. The result is cut from
  // the original line, so paths and values keep their case.
  const size_t at = lowerLine.find(name);
  if (at == std::string::npos) return std::nullopt;
  return line.substr(at + std::strlen(name));
}

std::string upToSpace(const std::string& s) {
  return s.substr(0, s.find_first_of(" \t\r"));
}

// Asked anew at each call, so no setting is stored with the tasks or the thread.
bool logEnabled() {
  return GetPrefObject("osc2dmx_log_enable").boolValue(false);
}

}  // namespace

// Reads one task per line; a line that fails a check is skipped and the rest still count.
// "artnet:2.10d" means universe 2 with a 16-bit value from channels 10 and 11.
Dmx2OscTable ParseDmx2OscTasks(const std::string& text, bool artNet3) {
  Dmx2OscTable table;
  table.artNet3 = artNet3;
  std::vector<std::string> lines;
  size_t start = 0;
  // A last line without a newline is kept too. A carriage return stays on the line, which is why
  // the checks below treat it as a blank.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  for (const std::string& line : lines) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string low = lower(line);
    bool sacn = false;
    std::optional<std::string> proto = fieldAfter(line, low, "artnet3:");
    if (proto) {
      // One such line switches the whole table, earlier lines included, because decoding and
      // subscriptions look at the table's flag and not at a task's.
      table.artNet3 = true;
    } else if ((proto = fieldAfter(line, low, "artnet:"))) {
    } else if ((proto = fieldAfter(line, low, "sacn:"))) {
      sacn = true;
    } else {
      LogPrintf("  dmx2osc bad config line '%s'\n", line.c_str());
      continue;
    }
    int universe = -1, address = -1;
    char suffix = 0;
    // The suffix is optional, so two converted fields are enough. A character other than d after
    // the address is ignored.
    if (std::sscanf(proto->c_str(), "%d.%d%c", &universe, &address, &suffix) < 2) continue;
    Dmx2OscTask task;
    if (suffix == 'd' || suffix == 'D') task.flags |= kDmx2Osc16Bit;
    auto dest = fieldAfter(line, low, "dest:");
    auto path = fieldAfter(line, low, "path:");
    int a[4] = {-1, -1, -1, -1}, port = -1;
    // All five numbers are required, so a host name or a missing port drops the line.
    if (!dest || !path ||
        std::sscanf(dest->c_str(), "%d.%d.%d.%d:%d", &a[0], &a[1], &a[2], &a[3], &port) != 5) {
      continue;
    }
    // %d also accepts negative and oversized numbers, so each byte is checked before it is shifted
    // into the address below.
    bool bytesOk = true;
    for (int b : a) bytesOk = bytesOk && b >= 0 && b <= 255;
    // Port 0 and above 65535 cannot be sent to (65536 would wrap to 0).
    if (!bytesOk || port < 1 || port > 65535 || address < 1 || address > 511) continue;
    // sACN universes start at 1, Art-Net ones at 0.
    if (sacn ? (universe < 1 || universe > kSacnMaxUniverse)
             : (universe < 0 || universe > kArtNetMaxUniverse)) {
      continue;
    }
    // The path runs to the end of the line and may contain blanks, so path: has to be the last
    // field. Only blanks at the end are removed.
    std::string p = *path;
    while (!p.empty() && (p.back() == '\r' || p.back() == ' ' || p.back() == '\t')) p.pop_back();
    if (p.empty()) continue;
    task.path = p;
    task.address = uint32_t(address);
    // Kept in host byte order, first byte highest; the send function converts it with htonl.
    task.destAddress =
        (uint32_t(a[0]) << 24) | (uint32_t(a[1]) << 16) | (uint32_t(a[2]) << 8) | uint32_t(a[3]);
    task.destPort = uint16_t(port);
    if (auto t = fieldAfter(line, low, "type:"))
      task.typeText = upToSpace(*t).substr(0, kDmx2OscMaxTypeChars);
    // Each type character is one OSC argument, read from its own channel or channel pair: "ffi"
    // reads three in a row.
    task.argCount = int32_t(task.typeText.size());
    // Only the first character decides this. Such a task is sent only while its first value stands
    // at the maximum, see Dmx2OscStep.
    if (!task.typeText.empty() && task.typeText[0] == 's') task.flags |= kDmx2OscTrigger;
    if (auto r = fieldAfter(line, low, "range:")) task.range = std::strtof(r->c_str(), nullptr);
    if (auto o = fieldAfter(line, low, "offset:"))
      task.offset = int32_t(std::strtol(o->c_str(), nullptr, 10));
    if (auto v = fieldAfter(line, low, "value:")) {
      // Quotes let the value contain blanks, and without a closing quote the rest of the line is
      // taken. The text starts at index 1, so for 'go now' the closing quote at 7 gives a length
      // of 6.
      if (!v->empty() && (v->front() == '\'' || v->front() == '"')) {
        const size_t close = v->find(v->front(), 1);
        task.valueText = v->substr(1, close == std::string::npos ? std::string::npos : close - 1);
      } else {
        task.valueText = upToSpace(*v);
      }
    }
    // The path takes the rest of the line, so "val_addr" inside it is not the flag.
    const size_t pathAt = low.find("path:");
    const size_t valAddr = low.find("val_addr");
    if (valAddr != std::string::npos && valAddr < pathAt) task.flags |= kDmx2OscValueInAddress;
    // Addresses count from 1. At address 511 a channelCount of 3 gives 510 + 3 = 513 and the task
    // is dropped. Dmx2OscStep and BuildDmx2OscMessage index the frame without checking again, so
    // they rely on this.
    if (task.address - 1 + task.channelCount() > kDmxChannels) {
      LogPrintf("  dmx2osc task '%s' reaches past channel 512, dropped\n", task.path.c_str());
      continue;
    }
    if (!sacn && universe > 255 && !table.artNet3) {
      LogPrintf("### Warning: dmx2osc using Art-Net 3 universes, make sure it's enabled!\n");
    }
    LogPrintf("dmx2osc param: %s %d.%d, %s, range:%0.3f, offset %d, value:'%s', type:%03x\n",
              sacn ? "sACN" : "ArtNet", universe, address, task.path.c_str(), double(task.range), task.offset,
              task.valueText.c_str(), unsigned(task.flags));
    // The base keeps sACN and Art-Net universes apart in one map. DecodeSacn and DecodeArtDmx must
    // form their keys the same way, or no task is found.
    const uint32_t key = sacn ? kSacnUniverseKeyBase + uint32_t(universe) : uint32_t(universe);
    table.universes[key].tasks.push_back(std::move(task));
    (sacn ? table.anySacn : table.anyArtNet) = true;
  }
  if (table.artNet3) LogPrintf("dmx2osc Art-Net 3 enabled\n");
  return table;
}

std::optional<DmxFrame> DecodeArtDmx(std::span<const uint8_t> p, bool artNet3) {
  static const uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
  // The size check has to come first, because the fields below are read at fixed offsets.
  if (p.size() < kArtDmxHeaderSize + 1 || std::memcmp(p.data(), kId, 8) != 0) return std::nullopt;
  const uint16_t opCode = uint16_t(p[8] | (p[9] << 8));  // little-endian
  if (opCode != kArtDmxOpCode) return std::nullopt;
  DmxFrame f;
  // With Art-Net 3, byte 15 supplies the upper seven bits: bytes 14 and 15 holding 2 and 1 give
  // 256 + 2 = 258. Without it only byte 14 counts, and the same packet belongs to universe 2.
  f.key = artNet3 ? (((uint32_t(p[15]) * 256) & 0x7FFF) | p[14]) : p[14];
  // The smallest of the announced length, the bytes present and one full universe. A header
  // announcing 512 with 100 bytes behind it copies 100.
  const size_t length = std::min<size_t>({be16(p.data() + 16), p.size() - kArtDmxHeaderSize, kDmxChannels});
  std::memcpy(f.data.data(), p.data() + kArtDmxHeaderSize, length);
  return f;
}

// The kind is reported even when no frame comes back, which lets the converter thread count
// malformed and stream-terminated packets separately.
std::optional<DmxFrame> DecodeSacn(std::span<const uint8_t> p, SacnPacketKind* kind) {
  SacnPacketInfo info;
  const SacnPacketKind k = CheckSacnPacket(p, &info);
  if (kind) *kind = k;
  if (k != SacnPacketKind::kData) return std::nullopt;
  DmxFrame f;
  f.key = kSacnUniverseKeyBase + uint32_t(info.universe);
  std::memcpy(f.data.data(), p.data() + kSacnDataOffset, std::min(info.channels, kDmxChannels));
  return f;
}

// Builds one datagram for a task, either with the value as part of the address or as an address,
// type tags and arguments. The frame must hold a full universe, and the task must have passed the
// parser's channel check.
std::vector<uint8_t> BuildDmx2OscMessage(const Dmx2OscTask& task, const uint8_t* frame) {
  const bool wide = task.flags & kDmx2Osc16Bit;
  const double maximum = wide ? 65535.0 : 255.0;
  const size_t step = wide ? 2 : 1;
  // Takes the argument index, not a channel number. In 16-bit mode each argument covers two
  // channels, high byte first: 1 and 2 give 258.
  auto channel = [&](size_t i) -> int {
    const size_t at = task.address - 1 + i * step;
    return wide ? (frame[at] << 8) | frame[at + 1] : frame[at];
  };
  // The range is the result at full value: with range 100 and no offset, an 8-bit 128 becomes
  // about 50.2. Range 0 means no scaling. The offset is in raw channel units, as it is subtracted
  // before scaling.
  const double scale = task.range != 0 ? task.range / maximum : 1.0;
  // Here the value becomes the last part of the address: path "/cue" with channel value 5 gives
  // "/cue/5". Only type f applies offset and range; the fallback writes the raw number.
  if (task.flags & kDmx2OscValueInAddress) {
    LogPrintf("dmx2osc sending value in address field\n");
    const int h = channel(0);
    std::string text = task.path;
    const char first = task.typeText.empty() ? 0 : task.typeText[0];
    char number[64];
    if (first == 'f') {
      std::snprintf(number, sizeof number, "/%f", (h - task.offset) * scale);
      text += number;
    } else if (first == 's') {
      std::string v;
      // Takes at most 32 characters and leaves out slashes, so the value stays a single part of
      // the address.
      for (char c : task.valueText.substr(0, 32)) {
        if (c != '/') v += c;
      }
      text += "/" + v;
    } else {
      std::snprintf(number, sizeof number, "/%d", h);
      text += number;
    }
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    LogPrintf("dmx2osc will send %d '%s'\n", int(out.size()), text.c_str());
    return out;
  }
  std::vector<uint8_t> out;
  appendPadded(out, task.path);
  // OSC expects the type tags after the address, opened by a comma: type "f" is sent as ",f" and
  // two zeros. The arguments follow in the same order.
  appendPadded(out, "," + task.typeText);
  const bool log = logEnabled();
  for (size_t i = 0; i < task.typeText.size(); ++i) {
    const double j = (channel(i) - task.offset) * scale;
    switch (task.typeText[i]) {
      case 'f': {
        const float f = float(j);
        uint32_t bits;
        // Copies the bit pattern of the float; a cast would convert the number instead.
        std::memcpy(&bits, &f, 4);
        appendBigEndian(out, bits);
        if (log) {
          LogPrintf("dmx2osc change '%s' addr %d value %0.6f ip:%08x:%d\n", task.path.c_str(),
                    int(task.address), j, task.destAddress, task.destPort);
        }
        break;
      }
      case 'i': {
        // Adding a half before the cut rounds to the nearest for results from zero up: 127.6
        // becomes 128, not 127.
        const int32_t v = int32_t(j + 0.5);
        appendBigEndian(out, uint32_t(v));
        if (log) {
          LogPrintf("dmx2osc change '%s' addr %d value:%d ip:%08x:%d\n", task.path.c_str(), int(task.address),
                    v, task.destAddress, task.destPort);
        }
        break;
      }
      // Sends the configured text, not the channel value. The letter still takes a channel
      // position, so in "sf" the f reads the second one.
      case 's':
        appendPadded(out, task.valueText);
        if (log) {
          LogPrintf("dmx2osc change '%s' addr %d: '%s' ip:%08x:%d\n", task.path.c_str(), int(task.address),
                    task.valueText.c_str(), task.destAddress, task.destPort);
        }
        break;
      default:
        appendBigEndian(out, 0);
    }
  }
  return out;
}

// Compares a frame with the last one of its universe and sends the tasks that are due. It changes
// the table without a lock, so one thread must own the table. With running false the bookkeeping
// goes on but nothing is sent.
void Dmx2OscStep(Dmx2OscTable& table, const DmxFrame& frame, uint64_t nowNs, bool running,
                 const Dmx2OscSend& send) {
  auto it = table.universes.find(frame.key);
  if (it == table.universes.end()) return;
  Dmx2OscUniverse& u = it->second;
  // Most frames repeat the last one: then no task is due until the oldest
  // send is a second old.
  if (!u.resend && nowNs - u.oldestSendNs <= kDmx2OscResendNs &&
      std::memcmp(frame.data.data(), u.previous.data(), kDmxChannels) == 0) {
    return;
  }
  // Collects the earliest send time of the universe for the early return above. With sends at 10.0
  // s and 10.4 s, a repeated frame at 10.9 s returns at once, and at 11.1 s only the first task is
  // due.
  uint64_t oldest = UINT64_MAX;
  for (Dmx2OscTask& task : u.tasks) {
    const bool wide = task.flags & kDmx2Osc16Bit;
    const size_t first = task.address - 1;
    const int h = wide ? (frame.data[first] << 8) | frame.data[first + 1] : frame.data[first];
    const int maximum = wide ? 65535 : 255;
    const size_t n = task.channelCount();
    // Due when the resend time has passed, when a resend was asked for, or when one of its own
    // channels changed. Changes elsewhere in the universe do not count.
    const bool due = nowNs - task.lastSendNs > kDmx2OscResendNs || u.resend ||
                     (n > 0 && std::memcmp(frame.data.data() + first, u.previous.data() + first, n) != 0);
    // Set before the trigger test, so a trigger that is not at full also counts as handled.
    // Otherwise its old time would hold the oldest send back and defeat the early return.
    if (due) task.lastSendNs = nowNs;
    oldest = std::min(oldest, task.lastSendNs);
    if (!due) continue;
    // A trigger goes out at 255, or 65535 in 16-bit mode. Held there, it is repeated whenever it
    // falls due again.
    if ((task.flags & kDmx2OscTrigger) && h != maximum) continue;
    const std::vector<uint8_t> datagram = BuildDmx2OscMessage(task, frame.data.data());
    if (running) send(task.destAddress, task.destPort, datagram);
  }
  // Stored after the loop, because the tasks compare their channels with the previous frame.
  u.previous = frame.data;
  u.resend = false;
  u.oldestSendNs = oldest == UINT64_MAX ? nowNs : oldest;
}

// ---- datagram sources

void DmxDatagramQueue::push(DmxDatagram datagram) {
  {
    std::lock_guard lock(lock_);
    // A full queue gives up its oldest entry, so the latest values survive: with room for two, A
    // and B followed by C leaves B and C.
    if (queue_.size() >= capacity_) {
      queue_.pop_front();
      ++dropped_;
    }
    queue_.push_back(std::move(datagram));
  }
  // Notified after the lock is released, so the woken thread does not run straight into it.
  ready_.notify_one();
}

bool DmxDatagramQueue::joinSacnUniverse(int universe, uint32_t interfaceAddress) {
  return join_ ? join_(universe, interfaceAddress) : false;
}

std::optional<DmxDatagram> DmxDatagramQueue::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // Returns at once when something is queued already. The condition also sends a spurious wake-up
  // back to waiting.
  if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return std::nullopt;
  DmxDatagram d = std::move(queue_.front());
  queue_.pop_front();
  return d;
}

namespace {
int openReceiveSocket(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1, size = kSocketBufferBytes;
  // Both reuse options must be set before bind, so that the port can be shared with another socket
  // that sets them too.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

DmxSocketSource::~DmxSocketSource() {
  if (artSocket_ >= 0) ::close(artSocket_);
  if (sacnSocket_ >= 0) ::close(sacnSocket_);
  memberships_.closeAll();
}

// One protocol failing does not stop the other; its socket stays negative, and wait passes over
// it.
bool DmxSocketSource::open(bool artNet, bool sacn) {
  bool ok = true;
  if (artNet) {
    artSocket_ = openReceiveSocket(artPort_);
    if (artSocket_ < 0) {
      LogPrintf("dmx2osc unable to create Art-Net Rx socket [gArtSocket]: %s\n", std::strerror(errno));
      ok = false;
    } else {
      LogPrintf("dmx2osc created ArtNet socket %d\n", artSocket_);
    }
  }
  if (sacn) {
    sacnSocket_ = openReceiveSocket(sacnPort_);
    if (sacnSocket_ < 0) {
      LogPrintf("dmx2osc gACNSocket socket error %d\n", errno);
      ok = false;
    } else {
      ReceiveAllJoinedGroups(sacnSocket_);  // the groups live on the membership sockets
      LogPrintf("dmx2osc created sACN socket %d\n", sacnSocket_);
    }
  }
  return ok;
}

bool DmxSocketSource::joinSacnUniverse(int universe, uint32_t interfaceAddress) {
  if (sacnSocket_ < 0) return false;
  return memberships_.join(SacnMulticastGroup(universe), interfaceAddress);
}

std::optional<DmxDatagram> DmxSocketSource::wait(std::chrono::milliseconds timeout) {
  // poll ignores entries with a negative descriptor, so a protocol that was not opened needs no
  // special case.
  pollfd fds[2] = {{artSocket_, POLLIN, 0}, {sacnSocket_, POLLIN, 0}};
  const int n = ::poll(fds, 2, int(timeout.count()));
  if (n < 0) {
    // An interrupted poll is not an error: the caller gets no datagram and simply waits again.
    if (errno != EINTR) LogPrintf("dmx2osc error %d: %s\n", errno, std::strerror(errno));
    return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  // Each call takes one datagram. When both sockets are readable Art-Net goes first, and the sACN
  // one stays in its socket for a later call.
  const bool art = artSocket_ >= 0 && (fds[0].revents & POLLIN);
  const int fd = art ? artSocket_ : sacnSocket_;
  if (fd < 0 || !(fds[art ? 0 : 1].revents & POLLIN)) return std::nullopt;
  DmxDatagram d;
  d.kind = art ? DmxDatagram::Kind::kArtNet : DmxDatagram::Kind::kSacn;
  // Sized for the largest datagram and cut to the received length below. recv discards whatever
  // does not fit.
  d.bytes.resize(kDmx2OscMaxDatagramBytes);
  const ssize_t got = ::recv(fd, d.bytes.data(), d.bytes.size(), 0);
  if (got < 0) return std::nullopt;
  d.bytes.resize(size_t(got));
  return d;
}

// ---- the DMX input receiver's tap

namespace {
// Takes its datagrams from the running DMX input receiver instead of opening sockets. The tap
// copies each one into the queue, which the converter thread empties through wait.
class ReceiverTap : public DmxDatagramQueue {
 public:
  explicit ReceiverTap(size_t capacity) : DmxDatagramQueue(capacity) {
    setJoinHandler(JoinTapSacnUniverse);
    StartDmxInput();
    SetDmxInputTap([this](bool sacn, const uint8_t* bytes, size_t length) {
      push({sacn ? DmxDatagram::Kind::kSacn : DmxDatagram::Kind::kArtNet,
            std::vector<uint8_t>(bytes, bytes + length)});
    });
  }
  ~ReceiverTap() override {
    // The tap's function holds this object, so it has to be removed before the queue in the base
    // class is destroyed.
    SetDmxInputTap({});  // returns once no push is running
    SetDmxInputSubscriptions(kDmxReaderConverter, {});
    ReleaseTapSacnGroups();
  }
  void subscribe(const Dmx2OscTable& table) override {
    SetDmxInputSubscriptions(kDmxReaderConverter, Dmx2OscSubscriptions(table));
  }
};
}  // namespace

// Lists the universes the receiver must deliver for these tasks. Without Art-Net 3 the decoder
// sees the low byte only, so a task on universe 2 also needs 258, 514 and so on up to the highest
// universe.
std::vector<DmxUniverseRef> Dmx2OscSubscriptions(const Dmx2OscTable& table) {
  constexpr int kArtNetLowByteUniverses = 256;
  std::vector<DmxUniverseRef> refs;
  for (const auto& [key, universe] : table.universes) {
    if (key >= kSacnUniverseKeyBase) {
      refs.push_back({kDmxProtocolSacn, int(key - kSacnUniverseKeyBase)});
    } else if (table.artNet3 || key >= uint32_t(kArtNetLowByteUniverses)) {
      refs.push_back({kDmxProtocolArtNet, int(key)});
    } else {
      for (int high = 0; high <= kArtNetMaxUniverse; high += kArtNetLowByteUniverses)
        refs.push_back({kDmxProtocolArtNet, high + int(key)});
    }
  }
  return refs;
}

// Takes effect at the next Dmx2OscStart, which asks the factory for a fresh tap.
void InstallDmx2OscInputTap(size_t capacity) {
  SetDmx2OscSourceFactory([capacity] { return std::make_unique<ReceiverTap>(capacity); });
}

// ---- the converter thread

namespace {

struct Converter {
  std::mutex lock;  // guards thread and factory
  std::thread thread;
  std::atomic<bool> stop{false};
  // Doubles as the pause flag: false while paused and also once the thread has ended. threadExists
  // tells whether there is a thread to resume.
  std::atomic<bool> running{false};
  std::atomic<bool> threadExists{false};
  std::atomic<bool> finished{false};  // the thread body has ended
  std::atomic<uint64_t> sent{0};
  DropCounter malformed, terminated;
  std::function<std::unique_ptr<DmxDatagramSource>()> factory;
};

Converter& converter() {
  // Created once and not deleted, so it outlives the static destructors. Destroying a std::thread
  // that was not joined would end the program.
  static Converter* c = new Converter();
  return *c;
}

// SO_BROADCAST is needed before a task may send to a broadcast address. Port 0 in the bind lets
// the system choose the source port.
int openOscSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1, size = kSocketBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Owns copies of both texts and the source, so the caller of Dmx2OscStart need not keep them. The
// table is local to this thread and needs no lock.
void threadBody(std::string taskText, std::string interfaceText, std::unique_ptr<DmxDatagramSource> source) {
  Converter& c = converter();
  SetCurrentThreadName(std::string("dmx2osc"));
  LogPrintf("dmx2osc runloop starting\n");
  c.running = true;
  Dmx2OscTable table = ParseDmx2OscTasks(taskText);
  if (table.universes.empty()) {
    LogPrintf("dmx2osc - no tasks to run, aborting\n");
    // finished must be set on this path too, or Dmx2OscCommandLine would go on waiting for a
    // thread that has ended.
    c.running = false;
    c.finished = true;
    return;
  }
  const int oscSocket = openOscSocket();
  if (oscSocket < 0) {
    LogPrintf("dmx2osc unable to create OSC Tx socket [gOscSocket]: %s\n", std::strerror(errno));
  } else {
    LogPrintf("dmx2osc created OSC socket %d\n", oscSocket);
  }
  // Stays 0 when the text is not a numeric IPv4 address, and the joins below then get 0. An
  // interface name such as "eth0" does not parse.
  uint32_t iface = 0;
  in_addr ia{};
  if (inet_pton(AF_INET, interfaceText.c_str(), &ia) == 1) {
    iface = ntohl(ia.s_addr);
    LogPrintf("dmx2osc using interface %s\n", interfaceText.c_str());
  } else {
    LogPrintf("dmx2osc interface %s not found\n", interfaceText.c_str());
    LogPrintf("  value should be an IP address, eg '192.168.1.25'\n");
  }
  source->open(table.anyArtNet, table.anySacn);
  source->subscribe(table);
  if (table.anySacn) {
    for (const auto& [key, u] : table.universes) {
      // Keys below the base are Art-Net universes, which have no multicast group to join.
      if (key < kSacnUniverseKeyBase) continue;
      const int universe = int(key - kSacnUniverseKeyBase);
      // Cleared before the join and saved right after it, since logging may change errno.
      errno = 0;
      const bool ok = source->joinSacnUniverse(universe, iface);
      const int err = errno;
      LogPrintf(" dmx2osc enabling sACN universe %d (%s)\n", universe, ok ? "success" : "failed");
      if (err) LogPrintf("   error %d: %s\n", err, std::strerror(err));
    }
  }
  bool lastRunning = true;
  const Dmx2OscSend send = [&](uint32_t address, uint16_t port, const std::vector<uint8_t>& datagram) {
    if (oscSocket < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    const ssize_t n =
        ::sendto(oscSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Read before anything else can change errno. Failed sends are logged if enabled but not
    // counted as sent.
    const int err = n < 0 ? errno : 0;
    if (n >= 0) ++c.sent;
    if (logEnabled()) LogPrintf("dmx2osc sent %d bytes to %08x:%d (%d)\n", int(n), address, port, err);
  };
  while (!c.stop) {
    const bool nowRunning = c.running;
    if (nowRunning != lastRunning) {
      LogPrintf("dmx2osc pause %d\n", int(nowRunning));
      // While paused, Dmx2OscStep records values as handled without sending them. Marking every
      // universe here makes its next frame send the current values.
      if (nowRunning) {
        for (auto& [key, u] : table.universes) u.resend = true;
      }
      lastRunning = nowRunning;
    }
    auto datagram = source->wait(kWaitTimeout);
    if (!datagram) continue;
    const std::span<const uint8_t> bytes(datagram->bytes.data(),
                                         std::min(datagram->bytes.size(), kDmx2OscMaxDatagramBytes));
    const uint64_t now = HostTimeNs();
    // Starts as kData, so an Art-Net packet passes both drop counters below.
    SacnPacketKind sacnKind = SacnPacketKind::kData;
    const auto frame = datagram->kind == DmxDatagram::Kind::kArtNet ? DecodeArtDmx(bytes, table.artNet3)
                                                                     : DecodeSacn(bytes, &sacnKind);
    if (sacnKind == SacnPacketKind::kMalformed) {
      if (const uint64_t n = c.malformed.count(now))
        LogPrintf("dmx2osc dropped a malformed sACN packet (%llu so far)\n", static_cast<unsigned long long>(n));
    } else if (sacnKind == SacnPacketKind::kStreamTerminated) {
      if (const uint64_t n = c.terminated.count(now)) {
        LogPrintf("dmx2osc ignored an sACN stream-terminated packet (%llu so far)\n",
                  static_cast<unsigned long long>(n));
      }
    }
    if (!frame) continue;
    // Reads the flag again, as it may have changed during the wait. Frames are taken even while
    // paused, so old values do not pile up for the resume.
    Dmx2OscStep(table, *frame, now, c.running, send);
  }
  if (oscSocket >= 0) ::close(oscSocket);
  // Released before the thread ends, so once Dmx2OscStop has joined it the tap or the sockets are
  // gone as well.
  source.reset();
  c.running = false;
  LogPrintf("dmx2osc runloop stopped\n");
  c.finished = true;
}

volatile std::sig_atomic_t gInterrupted = 0;

}  // namespace

void SetDmx2OscSourceFactory(std::function<std::unique_ptr<DmxDatagramSource>()> factory) {
  std::lock_guard lock(converter().lock);
  converter().factory = std::move(factory);
}

void Dmx2OscStart(const std::string& taskText, const std::string& interfaceAddress) {
  // Must come before the lock below: Dmx2OscStop takes the same mutex, which cannot be locked
  // twice by one thread.
  Dmx2OscStop();
  Converter& c = converter();
  std::lock_guard lock(c.lock);
  // Reset before the thread is created, otherwise the new loop could see the old stop request and
  // end at once.
  c.stop = false;
  c.sent = 0;
  // Without a factory, or when it returns null, the converter opens its own sockets.
  std::unique_ptr<DmxDatagramSource> source = c.factory ? c.factory() : nullptr;
  if (!source) source = std::make_unique<DmxSocketSource>();
  c.threadExists = true;
  c.finished = false;
  c.running = true;  // running from the start, so a caller never sees a fresh thread as paused
  c.thread = std::thread(threadBody, taskText, interfaceAddress, std::move(source));
}

// Joins while holding the lock, which works because the thread body does not take it. It must not
// be called from the converter thread, which cannot join itself. Without a thread it only resets
// the flags.
void Dmx2OscStop() {
  Converter& c = converter();
  std::lock_guard lock(c.lock);
  c.stop = true;
  if (c.thread.joinable()) c.thread.join();
  c.threadExists = false;
  c.running = false;
}

// Does nothing without a thread. The loop notices the change by itself, so the call returns
// without waiting.
void Dmx2OscSetPaused(bool paused) {
  Converter& c = converter();
  if (c.threadExists) c.running = !paused;
}

// Also false while paused.
bool Dmx2OscIsRunning() {
  return converter().threadExists && converter().running;
}

uint64_t Dmx2OscSentCount() {
  return converter().sent;
}

// Totals since the process started: unlike the sent count, a new start does not reset them.
Dmx2OscDropCounts GetDmx2OscDropCounts() {
  return {converter().malformed.total(), converter().terminated.total()};
}

// False means nothing was started, and a converter already running is left as it is.
bool Dmx2OscStartFromConfig(const Value& config) {
  const Value* list = config.find("dmx2osc");
  if (!list || !list->isArray() || list->size() == 0) return false;
  const auto text = DescribeDictArray(*list);
  if (!text || text->empty()) return false;
  Dmx2OscStart(*text, config["dmx2osc_if"].stringValue());
  return true;
}

// Tries a property list first, then JSON, then takes the content as plain task lines. Each form
// ends up as text for ParseDmx2OscTasks.
std::optional<std::string> LoadDmx2OscConfigFile(const std::string& path) {
  if (auto text = DescribePlistConfigFile(path)) return text;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LogPrintf("### dmx2osc - unable to open config file '%s'\n", path.c_str());
    return std::nullopt;
  }
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  const size_t first = text.find_first_not_of(" \t\r\n");
  // A leading bracket or brace commits to JSON: if it does not parse, the file is refused and not
  // read as task lines.
  if (first != std::string::npos && (text[first] == '[' || text[first] == '{')) {
    std::string error;
    const auto json = parseJson(text, &error);
    // Accepts a dictionary with a "dmx2osc" entry as well as the bare array of tasks.
    const Value* list = json && json->isDictionary() ? json->find("dmx2osc") : json ? &*json : nullptr;
    const auto described = list ? DescribeDictArray(*list) : std::nullopt;
    if (!described) {
      LogPrintf("### dmx2osc - config file '%s' is not a list of tasks: %s\n", path.c_str(),
                error.empty() ? "no task array" : error.c_str());
      return std::nullopt;
    }
    LogPrintf("dmx2osc loaded %d tasks from '%s'\n", int(list->size()), path.c_str());
    return described;
  }
  LogPrintf("dmx2osc loaded %d bytes from '%s'\n", int(text.size()), path.c_str());
  return text;
}

// Runs the converter until SIGINT or until its thread ends by itself. Returns 0 when the
// configuration could be loaded, 1 when it could not or no arguments were given.
int Dmx2OscCommandLine(int argc, char** argv) {
  LogPrintf("dmx2osc %s starting...\n", kVersion);
  if (argc < 2) {
    LogPrintf("### dmx2osc DMX to OSC control processor\n  Usage:\n");
    LogPrintf("    -file <file path> FULL path to config file\n");
    LogPrintf("    -iface <iface> use selected interface (e.g. 10.2.1.27) for ACN multicast\n");
    LogPrintf("\n");
    return 1;
  }
  std::string file, iface;
  // The bound leaves room for a value after each option, so an option at the very end without one
  // is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-file") == 0)
      file = argv[++i];
    else if (std::strcmp(argv[i], "-iface") == 0)
      iface = argv[++i];
  }
  // The handler only sets a flag, as little else is allowed in a signal handler. The loop below
  // polls it and leaves the stopping to normal code.
  std::signal(SIGINT, [](int) { gInterrupted = 1; });
  const auto text = LoadDmx2OscConfigFile(file);
  if (text) {
    Dmx2OscStart(*text, iface);
    while (!gInterrupted && !converter().finished) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (gInterrupted) LogPrintf(" dmx2osc received SIGINT\n");
    // Needed even when the thread has already ended, since a finished std::thread must still be
    // joined.
    Dmx2OscStop();
  }
  LogPrintf("dmx2osc shutting down...\n");
  return text ? 0 : 1;
}

}  // namespace zelo
