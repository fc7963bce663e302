/*
 * Drives the pixel mapper end to end on one machine: a test builds a map from nested dictionaries,
 * encodes it in a chosen form, writes it to a temporary folder and loads it, then sends the
 * universes and reads the datagrams back from a UDP socket. The fixture class owns the preference
 * store, interface list and receiver that the process-wide settings point at, so it installs them
 * before each test and detaches them after it. A network namespace belongs to a thread, so a test
 * that needs one must open its sockets and run its commands on the thread that entered it.
 */
#pragma once
// Shared pieces of the pixel-mapper tests: a throw-away preference store,
// pixel-map files written in each of their forms, receivers on 127.0.0.1
// (or on any address inside a test's own network namespace) and the reset of
// the class-wide state between tests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppController.h"
#include "app/PrefStore.h"
#include "control/DmxInputReceiver.h"
#include "control/NetworkInterfaces.h"
#include "core/DataCompression.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/Value.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapPrefs.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/PixelMapUniverse.h"
#include "pixelmap/ZeloPixelMapper.h"
#include "testkit/Environment.h"
#include "testkit/TempDir.h"

// POSIX leaves this declaration to the program; RunCommand passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace pmtest {

namespace fs = std::filesystem;
using zelo::Value;
using Bytes = std::vector<uint8_t>;

// Runs a program without a shell, its output discarded, and waits for it. The result is the exit
// code, or -1 when it could not be started or was ended by a signal. The child inherits the
// calling thread's network namespace, which is what lets Namespace configure itself with "ip".
inline int RunCommand(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into the by-value strings of args, which outlive the spawn; the null entry
  // added after them ends the list for exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A UDP receiver: on 127.0.0.1, or on any address (namespace tests).
class Receiver {
 public:
  // With port 0 the kernel picks a free port, so tests running side by side do not collide. The
  // addresses are in host order.
  explicit Receiver(bool anyAddress = false, uint16_t port = 0, uint32_t bindAddress = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Makes the kernel attach the destination address to each datagram, from which receive() fills
    // Packet::to.
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : bindAddress);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    // Reads the bound address back, since after a bind to port 0 only the kernel knows the number
    // that port() must report.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Receiver() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  // Joins a multicast group, both addresses in host order. INADDR_ANY leaves the choice of
  // interface to the kernel's routing.
  bool join(uint32_t group, uint32_t interfaceAddress = INADDR_ANY) const {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group);
    m.imr_interface.s_addr = htonl(interfaceAddress);
    return setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  }
  struct Packet {
    Bytes bytes;
    uint32_t to = 0;  // destination address (host order)
    uint32_t from = 0;
  };
  // Waits for one datagram; nullopt means that none came in time or that the read failed. An empty
  // datagram is still a packet, with no bytes.
  std::optional<Packet> receive(std::chrono::milliseconds within = std::chrono::milliseconds(3000)) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return std::nullopt;
    Packet out;
    // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut off; the buffer
    // shrinks to the real length after the read.
    out.bytes.resize(70000);
    sockaddr_in from{};
    iovec iov{out.bytes.data(), out.bytes.size()};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &msg, 0);
    if (n < 0) return std::nullopt;
    out.bytes.resize(static_cast<size_t>(n));
    out.from = ntohl(from.sin_addr.s_addr);
    // The header's destination address comes as a control message. For multicast it is the group,
    // which lets a test check where a packet was sent and not just that it arrived.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
        out.to = ntohl(reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr);
    return out;
  }
  // Every datagram arriving within the time.
  std::vector<Packet> drain(std::chrono::milliseconds within = std::chrono::milliseconds(300)) const {
    // The wait starts anew for each datagram, so the loop ends at the first quiet gap of that
    // length, and a steady sender prolongs it.
    std::vector<Packet> all;
    while (auto p = receive(within)) all.push_back(std::move(*p));
    return all;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A pcap file of the datagrams as IPv4/UDP from 127.0.0.1 to 127.0.0.1 on
// the port, for tshark.
inline void WritePcap(const fs::path& path, const std::vector<Bytes>& datagrams, uint16_t port) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // On a little-endian host the second word is stored as the halves 2 and 4, the major and minor
  // version of the pcap format.
  const uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};  // raw IP
  std::fwrite(header, 4, 6, f);
  for (const Bytes& d : datagrams) {
    // 20 bytes of IPv4 header and 8 of UDP header go before the payload. Bytes not set below stay
    // zero, among them the UDP checksum, where zero means "none" in IPv4.
    Bytes ip(28 + d.size(), 0);
    const size_t total = ip.size();
    ip[0] = 0x45;
    ip[2] = uint8_t(total >> 8), ip[3] = uint8_t(total);
    ip[8] = 64, ip[9] = 17;
    ip[12] = 127, ip[15] = 1, ip[16] = 127, ip[19] = 1;
    uint32_t sum = 0;
    // The header checksum adds 16-bit words while its own field is still zero, folds the carries
    // back in and stores the complement. For an empty datagram (total 28) the sum is 0x1832F,
    // folded 0x8330, stored as 0x7CCF.
    for (int i = 0; i < 20; i += 2) sum += uint32_t(ip[size_t(i)] << 8 | ip[size_t(i) + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = uint8_t(~sum >> 8), ip[11] = uint8_t(~sum);
    ip[20] = uint8_t(port >> 8), ip[21] = uint8_t(port), ip[22] = uint8_t(port >> 8), ip[23] = uint8_t(port);
    const size_t udp = 8 + d.size();
    ip[24] = uint8_t(udp >> 8), ip[25] = uint8_t(udp);
    std::copy(d.begin(), d.end(), ip.begin() + 28);
    // Timestamps of zero, then the stored and the original length, equal because no packet is
    // shortened.
    const uint32_t rec[4] = {0, 0, uint32_t(ip.size()), uint32_t(ip.size())};
    std::fwrite(rec, 4, 4, f);
    std::fwrite(ip.data(), 1, ip.size(), f);
  }
  std::fclose(f);
}

// The standard output of a command.
inline std::string CommandOutput(const std::string& command) {
  // The command goes through the shell, so pipes and quoting work. The exit status is dropped and
  // a failed start gives an empty string, so callers judge by the text alone.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Moves the calling thread into a new network namespace with lo up and the
// multicast range routed to it; back to the old one at the end.
class Namespace {
 public:
  Namespace() {
    // The open descriptor keeps the old namespace reachable for the destructor. The path is the
    // thread's own because unshare moves just the calling thread.
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) {
      why_ = std::string("no network namespace: ") + std::strerror(errno);
      return;
    }
    // Recorded before the setup commands, so that the destructor goes back even when one of them
    // fails and ready_ stays false.
    entered_ = true;
    // A new namespace starts with lo down and no routes, so multicast sends would find no way out
    // without both commands.
    if (RunCommand({"ip", "link", "set", "lo", "up", "multicast", "on"}) != 0 ||
        RunCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}) != 0) {
      why_ = "cannot bring lo up in the namespace";
      return;
    }
    ready_ = true;
  }
  // A veth pair "eth0" (with the address) and "eth1", both up.
  bool addVeth(const std::string& cidr) {
    // Call it on the thread that is inside the namespace. The chain stops at the first failing
    // command and leaves the earlier ones in effect.
    return RunCommand({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1"}) == 0 &&
           RunCommand({"ip", "addr", "add", cidr, "dev", "eth0"}) == 0 &&
           RunCommand({"ip", "link", "set", "eth0", "up"}) == 0 &&
           RunCommand({"ip", "link", "set", "eth1", "up"}) == 0;
  }
  ~Namespace() {
    // Must run on the thread that constructed the object, since setns also moves the caller alone.
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  bool ready_ = false;
  std::string why_;
};

// Wrapped in do/while so that it acts as one statement after an if. Its argument appears twice, so
// pass a plain variable.
#define PM_REQUIRE_NAMESPACE(ns)                     \
  do {                                               \
    if (!(ns).ready()) TESTKIT_SKIP_OR_FAIL((ns).why()); \
  } while (0)

// A fixture with one pixel per entry of `pixels` (type, pix_addr), at
// increasing x on row 0.
inline Value Fixture(int address, const std::string& universe, const std::string& protocol,
                     const std::vector<std::pair<int, int>>& pixels, int count = 0) {
  // The same dictionary layout as a map file's fixture entry. Three pixels get x 0, 1 and 2, and
  // each channel count comes from the pixel's type.
  Value f(zelo::Dictionary{});
  f.set("fix_addr", Value(address));
  f.set("fix_univ", Value(universe));
  f.set("fix_protocol", Value(protocol));
  f.set("fix_level", Value(1.0));
  int channels = 0;
  zelo::Array list;
  for (size_t i = 0; i < pixels.size(); ++i) {
    Value p(zelo::Dictionary{});
    p.set("pix_type", Value(pixels[i].first));
    p.set("pix_addr", Value(pixels[i].second));
    p.set("pix_cnt", Value(zelo::PixelTypeChannels(uint32_t(pixels[i].first))));
    p.set("pix_x", Value(double(i)));
    p.set("pix_y", Value(0.0));
    channels += zelo::PixelTypeChannels(uint32_t(pixels[i].first));
    list.push_back(std::move(p));
  }
  f.set("pixels", Value(std::move(list)));
  // A nonzero count replaces the sum of the pixels' channels, so a test can declare a size that
  // differs from it.
  f.set("fix_cnt", Value(count ? count : channels));
  return f;
}

// One entry of the file's "contexts" list: the context's own settings and, beside them and not
// inside, its fixtures.
inline Value Context(const std::vector<Value>& fixtures, const std::string& size = "{16, 16}", int source = 1) {
  Value ctx(zelo::Dictionary{});
  ctx.set("context_size", Value(size));
  ctx.set("source_rect", Value("{{0, 0}, {0, 0}}"));
  ctx.set("source_id", Value(source));
  Value entry(zelo::Dictionary{});
  entry.set("context", ctx);
  entry.set("fixtures", Value(zelo::Array(fixtures.begin(), fixtures.end())));
  return entry;
}

// A file dictionary with the contexts, an empty profile list and the
// destinations (protocol -> {universe -> address}).
inline Value PixelMap(const std::vector<Value>& contexts, const Value& destinations = Value()) {
  Value f(zelo::Dictionary{});
  f.set("pmap_version", Value(3950));
  f.set("uuid", Value("00112233-4455-6677-8899-AABBCCDDEEFF"));
  f.set("profiles", Value(zelo::Array{}));
  f.set("contexts", Value(zelo::Array(contexts.begin(), contexts.end())));
  // With no destinations given the key is left out altogether instead of being stored as null.
  if (!destinations.isNull()) f.set("destinations", destinations);
  return f;
}

// Holds a single route, one universe of one protocol; a test needing more adds to the returned
// dictionary.
inline Value Destinations(const std::string& protocol, const std::string& universe, const std::string& address) {
  Value d(zelo::Dictionary{});
  Value list(zelo::Dictionary{});
  list.set(universe, Value(address));
  d.set(protocol, list);
  return d;
}

// The compressed forms wrap the XML text; only Binary selects the binary property list.
enum class Form { Xml, Binary, TwiceCompressed, OnceCompressed };

// Expects writing and compressing to succeed, as the results are used unchecked. TwiceCompressed
// passes both conditions and so compresses the output of the first pass again.
inline Bytes Encode(const Value& file, Form form) {
  const auto plist = zelo::writePropertyList(file, form == Form::Binary ? zelo::PlistFormat::Binary
                                                                        : zelo::PlistFormat::Xml);
  Bytes b(plist->begin(), plist->end());
  if (form == Form::TwiceCompressed || form == Form::OnceCompressed) b = *zelo::compress(b);
  if (form == Form::TwiceCompressed) b = *zelo::compress(b);
  return b;
}

// Replaces an existing file and closes it before returning, so the path can go straight to a
// loader.
inline fs::path WriteBytes(const fs::path& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

// The preference store, the switches and the class-wide tables of every
// test start fresh; sends go to the receiver's ports on 127.0.0.1.
class PixmapTest : public ::testing::Test {
 protected:
  // The order matters: the preference provider and the settings are in place before the sockets
  // open and the mapper is set up.
  void SetUp() override {
    prefs_ = std::make_unique<zelo::PrefStore>();
    SetPrefsProvider(prefs_.get());
    zelo::AppMirrors& m = zelo::GetAppMirrors();
    m.pixmapEnable.store(1);
    m.pixmapArtPollDisable.store(true);
    m.pixmapConstantUpdate.store(0);
    m.isBackup.store(false);
    zelo::SetPixelMapInterfaceList(&interfaces_);
    // All four protocols share the one receiver, so tests tell packets apart by content or
    // destination address.
    zelo::PixelMapNetSettings net;
    net.artNetPort = rx_.port();
    net.kinetPort = rx_.port();
    net.sacnPort = rx_.port();
    net.qxPort = rx_.port();
    zelo::SetPixelMapNetSettings(net);
    zelo::DmxInputSettings dmx;
    dmx.bindAddress = "127.0.0.1";
    dmx.artNetPort = 0;
    zelo::SetDmxInputSettings(dmx);
    zelo::OpenArtNetSocket();
    // Drops a socket left by an earlier test before setup, so that the open below starts from a
    // closed state.
    zelo::ClosePixelMapTxSocket();
    zelo::PixelMapSetup();
    zelo::OpenPixelMapTxSocket();
    zelo::SetPixMapDisable(false);
    zelo::ZeloPixelMapper::forgetCurrentFile();
    SetPrefString("pixmap_qx_destination", "127.0.0.1");
  }
  // Mappers go while the sockets and preferences still exist. The global pointers to interfaces_
  // and prefs_ are then cleared, because those members die right after this.
  void TearDown() override {
    for (auto& layer : zelo::PM().qxLayers) layer.reset();
    zelo::ClearAllPixelMappers();
    zelo::ZeloPixelMapper::forgetCurrentFile();
    zelo::ClosePixelMapTxSocket();
    zelo::CloseArtNetSocket();
    zelo::SetPixelMapInterfaceList(nullptr);
    zelo::SetPixelMapIdentityHooks({});
    zelo::PM().runStartNs.store(0);
    zelo::PM().interPacketDelayUs = 0;
    SetPrefsProvider(nullptr);
  }

  // Writes and loads a pixel map; then links the copy universes.
  void load(const Value& file, Form form = Form::Xml) {
    // Forgetting the current file and numbering the names (map1.pmap, map2.pmap) keeps a second
    // load in one test independent of the first.
    zelo::ZeloPixelMapper::forgetCurrentFile();
    const fs::path path = WriteBytes(dir_ / ("map" + std::to_string(++files_) + ".pmap"), Encode(file, form));
    const std::string p = path.string();
    zelo::ZeloPixelMapper::initWithFileAtPath(&p);
    zelo::ZeloPixelMapper::finalise();
  }
  // Every universe of the table sent once with a new run time.
  void sendAll() {
    // Steps the stored start by two seconds instead of reading the clock, so that calls in quick
    // succession still differ: 2 s, then 4 s from a reset.
    zelo::PM().runStartNs.store(zelo::PM().runStartNs.load() + 2'000'000'000);
    for (auto& [key, u] : zelo::PixelMapUniverses()) u->send(zelo::PixelMapTxSocket());
  }
  std::shared_ptr<zelo::ZeloPixelMapper> mapper(size_t i = 0) const {
    auto all = zelo::ZeloPixelMapper::pixelMappers();
    return i < all.size() ? all[i] : nullptr;
  }

  // Declared first, hence built before the other members and destroyed after them.
  testkit::TempHome home_;
  testkit::TempDir dir_;
  std::unique_ptr<zelo::PrefStore> prefs_;
  NetworkInterfaceList interfaces_;
  Receiver rx_;
  int files_ = 0;
};

}  // namespace pmtest
