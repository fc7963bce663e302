// ZeloDaemon: a stand-in for a server's daemon program, for tests and for
// running servers on a network without the real one. It does for the
// server beside it what the server leaves to its daemon:
//
// - once a second, from the interface it is told (--interface), it
//   multicasts to the CITP group (224.0.0.180, UDP 4809) the server's CITP
//   location message (type "MediaServer", the server's name, "Running"
//   while the server runs, else "Idle", and its listening TCP port, where
//   it answers with the server-information message that carries the
//   product name), the file-transfer status "MFTT" (daemon version 4.0,
//   the server's version, the content TCP port, the collection identifier
//   and the content time stamp) and, while the server runs, its status
//   reply: servers ask for preferences before they ask for status, and no
//   server answers preference requests, so the status comes to them;
// - it answers status requests (opcode 10, UDP 4810 on --bind) with the
//   server's live status reply (opcode 11): the general status entry (460
//   bytes), the detail entries of layers 1 to 3 and the JPEG pictures of
//   the server's mixes (type 0x2000 | mix), in that order; at most 100 a
//   second (the rest dropped and counted), so that a forged sender address
//   cannot turn it into a flood;
// - on its content TCP port (--content-port) it answers the content
//   requests from the server's media: "GtDB" the content database, "GtTh"
//   a JPEG thumbnail of a still (a movie has none: empty data), "GtFD" a
//   file's entry, "GtLD" a folder's entry, "CLNP" empty data;
// - it logs the daemon commands ("ZvOC") it is sent and never restarts or
//   shuts down the machine, whatever it is sent.
//
// It learns the server's state from the daemon folder (control/DaemonState.h),
// which the server writes while a daemon runs. The fixture options
// (--status-reply, --database) stand in for the server's files in tests.
//
//   ZeloDaemon [--port N] [--bind ADDRESS] [--interface ADDRESS]
//              [--state FOLDER] [--content-port N] [--citp-tcp-port N]
//              [--citp-port N] [--citp-group ADDRESS]
//              [--status-reply FILE] [--database FILE]
//
// Lines go to standard output, time-stamped, at most one a second for each
// kind of bad input. SIGTERM and SIGINT end it.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "control/DaemonState.h"
#include "control/DropCounter.h"
#include "core/BigEndian.h"
#include "core/AtomicFile.h"
#include "core/HostTime.h"
#include "core/ImageLoading.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/Value.h"

namespace {

using zelo::Value;
using Bytes = std::vector<uint8_t>;
namespace ds = zelo::daemonstate;

constexpr uint32_t kDaemonVersion = 0x04000000;  // 4.0
constexpr size_t kMaxReplyBytes = 65000;
constexpr int kThumbnailWidth = 160, kThumbnailHeight = 120;
constexpr int kMaxContentClients = 4;
constexpr int kContentTimeoutSeconds = 5;
constexpr int kRepliesPerSecond = 100;

volatile sig_atomic_t gStop = 0;

void OnSignal(int) {
  gStop = 1;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A line of the daemon's, time-stamped on standard output.
template <typename... Args>
void Line(const char* format, const Args&... args) {
  LogLine(("ZeloDaemon: " + StringWithFormat(format, args...)).c_str());
}

// A kind of line logged at most once a second, with the count since the
// last one.
class Throttle {
 public:
  // The count to report when it is time for a line, else 0. Any thread.
  uint64_t count() {
    const uint64_t total = drops_.count(HostTimeNs());
    return total ? total - logged_.exchange(total) : 0;
  }

 private:
  zelo::DropCounter drops_;
  std::atomic<uint64_t> logged_{0};
};

using zelo::BE32;
using zelo::PutBE16;
using zelo::PutBE32;

std::string Printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += p[i] >= 32 && p[i] < 127 ? static_cast<char>(p[i]) : '.';
  return s;
}

std::string Dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

std::optional<uint32_t> ParseAddress(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// ---- The server's state ----

struct MixPicture {
  int mix = 0, width = 0, height = 0, sourceWidth = 0, sourceHeight = 0;
  Bytes jpeg;
};

struct ServerState {
  bool known = false;
  int64_t pid = 0;
  bool running = false;
  double time = 0;
  std::string name, product;
  int major = 0, minor = 0;
  Bytes status;
  std::vector<Bytes> layers;
  std::vector<MixPicture> mixes;
  int collection = 0;
  std::string stamp;
  // Whether the server runs now: it says so, said it lately and exists.
  bool runsAt(double now) const {
    if (!known || !running || now - time > ds::kStaleSeconds || pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }
};

Bytes DataOf(const Value& v) {
  const zelo::Data* d = v.asData();
  return d ? Bytes(d->begin(), d->end()) : Bytes();
}

// The state file, read again whenever it changed.
class StateReader {
 public:
  explicit StateReader(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }
  std::shared_ptr<const ServerState> current() {
    const std::string path = folder_ + "/" + ds::kStateFile;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return state_;
    // Every write renames a new file over the old one. Two writes within one
    // tick of the file clock can share a time, an inode number and a size
    // (the server's last write at its quit comes right after a routine one),
    // so a file written within the last second is read again.
    const int64_t written = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const std::tuple<ino_t, int64_t, off_t> stamp{st.st_ino, written, st.st_size};
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t age = int64_t(wall.tv_sec) * 1000000000 + wall.tv_nsec - written;
    if (stamp == seen_ && state_ && age > 1000000000) return state_;
    seen_ = stamp;
    std::optional<Value> v = zelo::readPropertyListFile(path);
    if (!v || !v->isDictionary()) {
      if (const uint64_t n = bad_.count())
        Line("server state %s unreadable, the last one kept (%llu)", path.c_str(),
             static_cast<unsigned long long>(n));
      return state_;
    }
    auto s = std::make_shared<ServerState>();
    s->known = true;
    s->pid = (*v)[ds::kPid].intValue(0);
    s->running = (*v)[ds::kRunning].boolValue(false);
    s->time = (*v)[ds::kTime].doubleValue(0);
    s->name = (*v)[ds::kName].stringValue();
    s->product = (*v)[ds::kProduct].stringValue();
    s->major = static_cast<int>((*v)[ds::kVersionMajor].intValue(0));
    s->minor = static_cast<int>((*v)[ds::kVersionMinor].intValue(0));
    s->status = DataOf((*v)[ds::kStatus]);
    if (s->status.size() != ds::kStatusBytes) s->status.clear();
    if (const zelo::Array* layers = (*v)[ds::kLayers].asArray())
      for (const Value& l : *layers)
        if (Bytes b = DataOf(l); b.size() == ds::kLayerDetailBytes) s->layers.push_back(std::move(b));
    if (const zelo::Array* mixes = (*v)[ds::kMixImages].asArray())
      for (const Value& m : *mixes) {
        MixPicture p{
            static_cast<int>(m["mix"].intValue(0)),          static_cast<int>(m["width"].intValue(0)),
            static_cast<int>(m["height"].intValue(0)),       static_cast<int>(m["sourceWidth"].intValue(0)),
            static_cast<int>(m["sourceHeight"].intValue(0)), DataOf(m["data"])};
        if (p.mix > 0 && p.mix < 0x400 && !p.jpeg.empty()) s->mixes.push_back(std::move(p));
      }
    s->collection = static_cast<int>((*v)[ds::kContentCollection].intValue(0)) & 0xFF;
    s->stamp = (*v)[ds::kContentTimeStamp].stringValue();
    if (!state_ || state_->name != s->name || state_->running != s->running)
      Line("server '%s' (process %lld) %s", s->name.c_str(), static_cast<long long>(s->pid),
           s->running ? "running" : "quit");
    state_ = std::move(s);
    return state_;
  }

 private:
  std::string folder_;
  std::tuple<ino_t, int64_t, off_t> seen_{0, -1, 0};
  std::shared_ptr<const ServerState> state_;
  Throttle bad_;
};

// ---- Messages ----

// CITP PINF/PLoc: little-endian, 29 bytes and the three texts.
Bytes LocationMessage(const std::string& name, const std::string& state, uint16_t port) {
  const std::string type = "MediaServer";
  Bytes m(26, 0);
  std::memcpy(m.data(), "CITP", 4);
  m[4] = 1;
  m[12] = 1;  // one part
  std::memcpy(m.data() + 16, "PINF", 4);
  std::memcpy(m.data() + 20, "PLoc", 4);
  m[24] = static_cast<uint8_t>(port);
  m[25] = static_cast<uint8_t>(port >> 8);
  for (const std::string* text : {&type, &name, &state}) {
    m.insert(m.end(), text->begin(), text->end());
    m.push_back(0);
  }
  const auto size = static_cast<uint32_t>(m.size());
  for (int i = 0; i < 4; ++i) m[8 + i] = static_cast<uint8_t>(size >> (8 * i));
  return m;
}

// CITP MSEX SInf 1.0: the product name in UTF-16, its version, no layers.
Bytes ServerInformation(const std::string& product, int major, int minor) {
  Bytes m(26, 0);
  std::memcpy(m.data(), "CITP", 4);
  m[4] = 1;
  m[12] = 1;
  std::memcpy(m.data() + 16, "MSEX", 4);
  m[20] = 1;  // MSEX 1.0
  std::memcpy(m.data() + 22, "SInf", 4);
  for (char c : product) m.insert(m.end(), {static_cast<uint8_t>(c), 0});
  m.insert(m.end(), {0, 0, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), 0});
  const auto size = static_cast<uint32_t>(m.size());
  for (int i = 0; i < 4; ++i) m[8 + i] = static_cast<uint8_t>(size >> (8 * i));
  return m;
}

// "MFTP"/"MFTT": big-endian; the fields a server reads, then the stamp.
Bytes FileTransferStatus(const ServerState& s, uint16_t contentPort, uint32_t mask) {
  Bytes m(63, 0);
  std::memcpy(m.data(), "MFTP", 4);
  std::memcpy(m.data() + 32, "MFTT", 4);
  PutBE32(m.data() + 36, kDaemonVersion);
  PutBE32(m.data() + 40, uint32_t(s.major & 0xFF) << 24 | uint32_t(s.minor & 0xFF) << 16);
  PutBE32(m.data() + 48, mask);  // progress 0 of 0: nothing is transferred
  PutBE16(m.data() + 60, contentPort);
  m[62] = static_cast<uint8_t>(s.collection);
  m.insert(m.end(), s.stamp.begin(), s.stamp.end());
  m.push_back(0);
  return m;
}

// The status reply: general status, layer details, then the mix pictures
// as far as they fit (a server that cannot take a picture stops reading
// there, so the pictures come last).
Bytes StatusReply(const ServerState& s) {
  Bytes m(14, 0);
  std::memcpy(m.data() + 2, "ZvOStat", 8);
  m[11] = 11;
  auto entry = [&m](uint16_t type, const Bytes& head, const Bytes& body) {
    const size_t length = 4 + head.size() + body.size();
    if (length > 0xFFFF || m.size() + length > kMaxReplyBytes) return;
    const size_t at = m.size();
    m.resize(at + 4);
    PutBE16(m.data() + at, static_cast<uint32_t>(length));
    PutBE16(m.data() + at + 2, type);
    m.insert(m.end(), head.begin(), head.end());
    m.insert(m.end(), body.begin(), body.end());
  };
  entry(0x0001, s.status, {});
  for (size_t i = 0; i < s.layers.size() && i < 3; ++i)
    entry(static_cast<uint16_t>(0x0003 + i), s.layers[i], {});
  for (const MixPicture& p : s.mixes) {
    Bytes head(10, 0);
    PutBE16(head.data(), static_cast<uint32_t>(p.width));
    PutBE16(head.data() + 2, static_cast<uint32_t>(p.height));
    PutBE16(head.data() + 4, static_cast<uint32_t>(p.sourceWidth));
    PutBE16(head.data() + 6, static_cast<uint32_t>(p.sourceHeight));
    if (p.jpeg.size() > 0xFFFF - 14) continue;
    PutBE16(head.data() + 8, static_cast<uint32_t>(p.jpeg.size()));
    entry(static_cast<uint16_t>(0x2000 | p.mix), head, p.jpeg);
  }
  PutBE16(m.data(), static_cast<uint32_t>(m.size()));
  return m;
}

// ---- Content ----

struct Content {
  StateReader* state = nullptr;
  std::string databaseFixture;  // a file that stands in for the server's
};

std::optional<Value> Database(const Content& c, Bytes* bytes) {
  const std::string path =
      !c.databaseFixture.empty() ? c.databaseFixture : c.state->folder() + "/" + ds::kContentFile;
  std::optional<Bytes> raw = zelo::readFileBytes(path);
  if (!raw) return std::nullopt;
  if (bytes) *bytes = *raw;
  return zelo::readPropertyList(std::span<const uint8_t>(*raw), "content database");
}

std::string Key(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%03d", n & 0xFF);
  return text;
}

std::optional<Bytes> PlistBytes(const Value& v) {
  std::optional<zelo::Data> d = zelo::writePropertyList(v, zelo::PlistFormat::Xml);
  if (!d) return std::nullopt;
  return Bytes(d->begin(), d->end());
}

// A JPEG of a still that fits into the thumbnail box; nothing for others.
Bytes Thumbnail(const Value& database, int folder, int file) {
  const Value& entry = database["Folders"][Key(folder)]["Files"][Key(file)];
  if (entry["type"].intValue(0) != 2) return {};  // stills only
  std::string path = entry["path"].stringValue();
  if (path.empty()) return {};
  if (path.front() != '/') path = database[".ZeloFolderPath"].stringValue() + "/" + path;
  std::optional<zelo::RgbaImage> image = zelo::CreateImageFromFile(path, true);
  if (!image || image->width <= 0 || image->height <= 0) return {};
  const double scale =
      std::min({1.0, double(kThumbnailWidth) / image->width, double(kThumbnailHeight) / image->height});
  const int w = std::max(1, int(image->width * scale)), h = std::max(1, int(image->height * scale));
  std::optional<zelo::RgbaImage> small = zelo::CreateTintedImage(*image, w, h, std::nullopt);
  if (!small) return {};
  Bytes out;
  stbi_write_jpg_to_func(
      [](void* context, void* data, int size) {
        auto* b = static_cast<Bytes*>(context);
        b->insert(b->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, small->width, small->height, 4, small->pixels.data(), 80);
  return out;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  for (size_t at = 0; at < n;) {
    const ssize_t got = read(fd, p + at, n - at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += static_cast<size_t>(got);
  }
  return true;
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
  for (size_t at = 0; at < n;) {
    const ssize_t sent = send(fd, p + at, n - at, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += static_cast<size_t>(sent);
  }
  return true;
}

void ServeContentClient(int c, const Content& content) {
  timeval tv{kContentTimeoutSeconds, 0};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  uint8_t request[20];
  static Throttle badRequests;
  if (!ReadAll(c, request, sizeof request) || std::memcmp(request, "ZvOC", 4) != 0 ||
      BE32(request + 4) != 20) {
    if (const uint64_t n = badRequests.count())
      Line("content request cut short or not a request, closed (%llu since the last line)",
           static_cast<unsigned long long>(n));
    return;
  }
  const std::string code = Printable(request + 8, 4);
  const int folder = request[14], file = request[15];
  Bytes data;
  Bytes databaseBytes;
  const std::optional<Value> database = Database(content, &databaseBytes);
  if (code == "GtDB") {
    data = databaseBytes;
  } else if (code == "GtTh") {
    if (database) data = Thumbnail(*database, folder, file);
  } else if (code == "GtFD" || code == "GtLD") {
    const Value& f = database ? (*database)["Folders"][Key(folder)] : Value();
    const Value& entry = code == "GtLD" ? f : f["Files"][Key(file)];
    if (!entry.isNull())
      if (std::optional<Bytes> b = PlistBytes(entry)) data = std::move(*b);
  } else if (code != "CLNP") {
    Line("content request '%s' unknown, answered with no data", code.c_str());
  }
  Line("content request '%s' %03d.%03d: %zu bytes", code.c_str(), folder, file, data.size());
  uint8_t header[16] = {'Z', 'v', 'O', 'C', 0, 0, 0, 0, 'D', 'A', 'T', 'A'};
  PutBE32(header + 12, static_cast<uint32_t>(data.size()));
  if (SendAll(c, header, sizeof header) && !data.empty()) SendAll(c, data.data(), data.size());
}

// ---- Sockets ----

int OpenSocket(int type, uint32_t address, uint16_t port) {
  const int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(s, 8) != 0)) {
    close(s);
    return -1;
  }
  return s;
}

uint16_t BoundPort(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// The subnet mask of the interface whose network holds this address (0
// when none does).
uint32_t MaskOf(uint32_t address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  uint32_t mask = 0;
  for (ifaddrs* i = list; i && mask == 0; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t own = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    const uint32_t m = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    if ((own & m) == (address & m)) mask = m;
  }
  freeifaddrs(list);
  return mask;
}

class Daemon {
 public:
  struct Options {
    uint16_t port = 4810;
    uint32_t bindAddress = 0x7F000001;
    std::optional<uint32_t> interfaceAddress;
    std::string stateFolder = ds::DefaultFolder();
    uint16_t contentPort = 0;
    uint16_t citpTcpPort = 0;
    uint16_t citpPort = 4809;
    uint32_t citpGroup = 0xE00000B4;
    Bytes statusReplyFixture;
    std::string databaseFixture;
  };

  explicit Daemon(Options o) : o_(std::move(o)), state_(o_.stateFolder) {
    content_.state = &state_;
    content_.databaseFixture = o_.databaseFixture;
  }

  int run() {
    udp_ = OpenSocket(SOCK_DGRAM, o_.bindAddress, o_.port);
    if (udp_ < 0) {
      std::fprintf(stderr, "ZeloDaemon: cannot listen on UDP %s:%d\n", Text(o_.bindAddress).c_str(), o_.port);
      return 1;
    }
    contentListener_ = o_.contentPort ? OpenSocket(SOCK_STREAM, o_.bindAddress, o_.contentPort) : -1;
    if (o_.contentPort && contentListener_ < 0)
      Line("cannot listen on TCP %s:%d: no content is served", Text(o_.bindAddress).c_str(), o_.contentPort);
    if (o_.interfaceAddress) {
      multicast_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      in_addr from{htonl(*o_.interfaceAddress)};
      const unsigned char ttl = 1;
      if (multicast_ < 0 || setsockopt(multicast_, IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof from) != 0) {
        std::fprintf(stderr, "ZeloDaemon: cannot multicast from %s\n", Text(*o_.interfaceAddress).c_str());
        return 1;
      }
      setsockopt(multicast_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
      citpListener_ = OpenSocket(SOCK_STREAM, *o_.interfaceAddress, o_.citpTcpPort);
      mask_ = MaskOf(*o_.interfaceAddress);
    }
    Line("listening on UDP %s:%d%s%s, server state in %s", Text(o_.bindAddress).c_str(), o_.port,
         contentListener_ >= 0 ? ", serving content" : "",
         multicast_ >= 0 ? (", announcing from " + Text(*o_.interfaceAddress)).c_str() : "",
         o_.stateFolder.c_str());
    double nextAnnouncement = 0;
    while (!gStop) {
      pollfd fds[3] = {{udp_, POLLIN, 0}, {contentListener_, POLLIN, 0}, {citpListener_, POLLIN, 0}};
      if (poll(fds, 3, 100) > 0) {
        if (fds[0].revents & POLLIN) handleDatagram();
        if (fds[1].revents & POLLIN) acceptContentClient();
        if (fds[2].revents & POLLIN) answerServerInformation();
      }
      if (multicast_ >= 0 && Now() >= nextAnnouncement) {
        nextAnnouncement = Now() + 1.0;
        announce();
      }
    }
    for (int s : {udp_, contentListener_, citpListener_, multicast_})
      if (s >= 0) close(s);
    // Clients still served give up within their time-out.
    const double end = Now() + 2 * kContentTimeoutSeconds;
    while (clients_.load() > 0 && Now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Line("stopped");
    return 0;
  }

 private:
  static std::string Text(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{htonl(address)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
  }

  std::string announcedName(const ServerState& s) const {
    if (!s.name.empty() && s.name.compare(0, 4, "Zelo") == 0) return s.name;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string("Zelo on ") + host;
  }

  void sendGroup(const Bytes& m) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(o_.citpPort);
    to.sin_addr.s_addr = htonl(o_.citpGroup);
    if (sendto(multicast_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      if (const uint64_t n = sendFailures_.count())
        Line("multicast to %s:%d failed: %s (%llu since the last line)", Text(o_.citpGroup).c_str(),
             o_.citpPort, std::strerror(errno), static_cast<unsigned long long>(n));
  }

  void announce() {
    std::shared_ptr<const ServerState> s = state_.current();
    const ServerState none;
    const ServerState& state = s ? *s : none;
    const bool runs = state.runsAt(Now());
    sendGroup(LocationMessage(announcedName(state), runs ? "Running" : "Idle",
                              citpListener_ >= 0 ? BoundPort(citpListener_) : 0));
    if (contentListener_ >= 0) sendGroup(FileTransferStatus(state, BoundPort(contentListener_), mask_));
    if (runs && !state.status.empty()) sendGroup(StatusReply(state));
    if (runs != announcedRunning_) {
      announcedRunning_ = runs;
      Line("announcing '%s' as %s", announcedName(state).c_str(), runs ? "Running" : "Idle");
    }
  }

  void handleDatagram() {
    uint8_t d[65536];
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = recvfrom(udp_, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got <= 0) return;
    const size_t length = static_cast<size_t>(got);
    if (length >= 12 && std::memcmp(d, "ZvOC", 4) == 0) {
      // Logged, never carried out: a stand-in restarts and shuts down nothing.
      const uint32_t total =
          uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
      if (const uint64_t k = commands_.count())
        Line(
            "command '%s' (%u bytes, %zu received) from %s:%d data '%s', not carried out (%llu since the "
            "last line)",
            Printable(d + 8, 4).c_str(), total, length, Dotted(from).c_str(), ntohs(from.sin_port),
            Printable(d + 12, std::min<size_t>(length - 12, 64)).c_str(), static_cast<unsigned long long>(k));
    } else if (length >= 14 && std::memcmp(d + 2, "ZvOStat", 8) == 0) {
      const unsigned opcode = d[11], flags = unsigned(d[12]) << 8 | d[13];
      if (opcode != 10) return;
      // Anyone may ask, from any address it claims: a reply is a hundred
      // times its request, so at most kRepliesPerSecond a second go out.
      if (!replyBudget()) {
        if (const uint64_t k = overBudget_.count())
          Line("status request from %s:%d dropped: more than %d a second (%llu since the last line)",
               Dotted(from).c_str(), ntohs(from.sin_port), kRepliesPerSecond,
               static_cast<unsigned long long>(k));
        return;
      }
      Bytes reply = o_.statusReplyFixture;
      if (reply.empty()) {
        std::shared_ptr<const ServerState> s = state_.current();
        if (s && s->runsAt(Now()) && !s->status.empty()) reply = StatusReply(*s);
      }
      if (const uint64_t k = requests_.count())
        Line("status request flags %x from %s:%d, %zu bytes answered (%llu since the last line)", flags,
             Dotted(from).c_str(), ntohs(from.sin_port), reply.size(), static_cast<unsigned long long>(k));
      if (!reply.empty()) sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
    } else if (const uint64_t k = ignored_.count()) {
      Line("%zu bytes from %s:%d ignored (%llu since the last line)", length, Dotted(from).c_str(),
           ntohs(from.sin_port), static_cast<unsigned long long>(k));
    }
  }

  bool replyBudget() {
    const double now = Now();
    if (now - budgetStart_ >= 1.0) {
      budgetStart_ = now;
      budgetUsed_ = 0;
    }
    return ++budgetUsed_ <= kRepliesPerSecond;
  }

  void acceptContentClient() {
    const int c = accept4(contentListener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    if (clients_.load() >= kMaxContentClients) {
      if (const uint64_t k = busy_.count())
        Line("content client refused: %d are served (%llu since the last line)", kMaxContentClients,
             static_cast<unsigned long long>(k));
      close(c);
      return;
    }
    clients_.fetch_add(1);
    try {
      std::thread([this, c] {
        ServeContentClient(c, content_);
        close(c);
        clients_.fetch_sub(1);
      }).detach();
    } catch (const std::system_error& e) {
      clients_.fetch_sub(1);
      close(c);
      Line("content client dropped: %s", e.what());
    }
  }

  void answerServerInformation() {
    const int c = accept4(citpListener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    std::shared_ptr<const ServerState> s = state_.current();
    const Bytes m = ServerInformation(s && !s->product.empty() ? s->product : "ZeloPlayer", s ? s->major : 0,
                                      s ? s->minor : 0);
    send(c, m.data(), m.size(), MSG_NOSIGNAL);
    close(c);
  }

  Options o_;
  StateReader state_;
  Content content_;
  int udp_ = -1, contentListener_ = -1, citpListener_ = -1, multicast_ = -1;
  uint32_t mask_ = 0;
  bool announcedRunning_ = false;
  std::atomic<int> clients_{0};
  double budgetStart_ = 0;
  int budgetUsed_ = 0;
  Throttle commands_, requests_, ignored_, busy_, sendFailures_, overBudget_;
};

}  // namespace

int main(int argc, char** argv) {
  // A line as it comes, also into a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Daemon::Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "ZeloDaemon: %s needs a value\n", option.c_str());
      return 2;
    }
    const std::string value = argv[i + 1];
    auto port = [&](uint16_t& p) {
      const long n = std::strtol(value.c_str(), nullptr, 10);
      if (n < 0 || n > 0xFFFF) return false;
      p = static_cast<uint16_t>(n);
      return true;
    };
    auto address = [&](uint32_t& a) {
      const std::optional<uint32_t> parsed = ParseAddress(value);
      if (parsed) a = *parsed;
      return parsed.has_value();
    };
    bool ok = true;
    if (option == "--port") {
      ok = port(o.port);
    } else if (option == "--bind") {
      ok = address(o.bindAddress);
    } else if (option == "--interface") {
      uint32_t a = 0;
      ok = address(a);
      o.interfaceAddress = a;
    } else if (option == "--state") {
      o.stateFolder = value;
    } else if (option == "--content-port") {
      ok = port(o.contentPort);
    } else if (option == "--citp-tcp-port") {
      ok = port(o.citpTcpPort);
    } else if (option == "--citp-port") {
      ok = port(o.citpPort);
    } else if (option == "--citp-group") {
      ok = address(o.citpGroup);
    } else if (option == "--status-reply") {
      std::optional<Bytes> b = zelo::readFileBytes(value);
      ok = b.has_value();
      if (b) o.statusReplyFixture = std::move(*b);
    } else if (option == "--database") {
      o.databaseFixture = value;
    } else {
      std::fprintf(stderr, "ZeloDaemon: unknown option %s\n", option.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "ZeloDaemon: %s %s does not read\n", option.c_str(), value.c_str());
      return 2;
    }
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  return Daemon(std::move(o)).run();
}
