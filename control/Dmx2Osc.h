#pragma once
// The DMX-to-OSC converter: chosen channels of Art-Net and sACN universes
// become OSC messages sent to chosen UDP destinations. It runs on a thread
// of its own; its datagrams come from a DmxDatagramSource: in the
// application the DMX input receiver's tap (a DmxDatagramQueue), in the
// command-line form its own sockets.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/DmxInputReceiver.h"  // kArtNetPort, kSacnPort, kSocketBufferBytes
#include "control/DmxInputStore.h"
#include "control/MulticastMemberships.h"
#include "control/SacnPacket.h"

namespace zelo {

class Value;

inline constexpr size_t kDmxChannels = 512;
inline constexpr uint32_t kSacnUniverseKeyBase = 0x10000;
inline constexpr int32_t kDmx2Osc16Bit = 0x001;
inline constexpr int32_t kDmx2OscTrigger = 0x200;
inline constexpr int32_t kDmx2OscValueInAddress = 0x400;
inline constexpr uint64_t kDmx2OscResendNs = 1'000'000'000;
inline constexpr size_t kDmx2OscMaxTypeChars = 16;
inline constexpr size_t kDmx2OscMaxDatagramBytes = 1024;

struct Dmx2OscTask {
  uint32_t address = 1;      // 1-based DMX start address
  uint32_t destAddress = 0;  // IPv4, host order
  uint16_t destPort = 0;
  int32_t flags = 0;
  uint64_t lastSendNs = 0;
  int32_t argCount = 0;
  float range = 0;  // 0 = raw values
  int32_t offset = 0;
  std::string valueText;
  std::string typeText;
  std::string path;

  size_t channelCount() const { return size_t(argCount) * ((flags & kDmx2Osc16Bit) ? 2 : 1); }
};

struct Dmx2OscUniverse {
  std::array<uint8_t, kDmxChannels> previous{};
  std::vector<Dmx2OscTask> tasks;
  bool resend = false;
  uint64_t oldestSendNs = 0;  // the earliest last send of its tasks
};

struct Dmx2OscTable {
  std::map<uint32_t, Dmx2OscUniverse> universes;  // Art-Net universe, or 0x10000 + sACN universe
  bool anyArtNet = false;
  bool anySacn = false;
  bool artNet3 = false;
};

// Reads the task text (one task per line). Bad lines are logged or dropped.
Dmx2OscTable ParseDmx2OscTasks(const std::string& text, bool artNet3 = false);

struct DmxFrame {
  uint32_t key = 0;  // universe key as in Dmx2OscTable
  std::array<uint8_t, kDmxChannels> data{};
};
// An ArtDmx packet (OpCode 0x5000); channels it does not carry read 0.
std::optional<DmxFrame> DecodeArtDmx(std::span<const uint8_t> packet, bool artNet3);
// An E1.31 data packet (CheckSacnPacket); channels beyond its property
// count read 0. kind, when given, says what the packet was.
std::optional<DmxFrame> DecodeSacn(std::span<const uint8_t> packet, SacnPacketKind* kind = nullptr);

// One task's datagram for the frame.
std::vector<uint8_t> BuildDmx2OscMessage(const Dmx2OscTask& task, const uint8_t* frame);

// The per-frame step: compares, builds and (while running) sends. send gets
// the destination (host order) and the datagram.
using Dmx2OscSend =
    std::function<void(uint32_t address, uint16_t port, const std::vector<uint8_t>& datagram)>;
void Dmx2OscStep(Dmx2OscTable& table, const DmxFrame& frame, uint64_t nowNs, bool running,
                 const Dmx2OscSend& send);

struct DmxDatagram {
  enum class Kind { kArtNet, kSacn };
  Kind kind = Kind::kArtNet;
  std::vector<uint8_t> bytes;
};

class DmxDatagramSource {
 public:
  virtual ~DmxDatagramSource() = default;
  // Readies reception; false (logged) when it cannot.
  virtual bool open(bool artNet, bool sacn) = 0;
  // The universes the tasks read, before the joins. A source that is handed
  // datagrams (the receiver's tap) asks for these only.
  virtual void subscribe(const Dmx2OscTable&) {}
  // Joins the multicast group of an sACN universe on the interface (host order).
  virtual bool joinSacnUniverse(int universe, uint32_t interfaceAddress) = 0;
  // The next datagram, waiting at most timeout.
  virtual std::optional<DmxDatagram> wait(std::chrono::milliseconds timeout) = 0;
};

// A bounded queue the DMX input receiver fills; the oldest datagram goes
// when it is full. Joins are handed to the receiver through the join hook.
class DmxDatagramQueue : public DmxDatagramSource {
 public:
  explicit DmxDatagramQueue(size_t capacity = 256) : capacity_(capacity) {}
  void push(DmxDatagram datagram);
  void setJoinHandler(std::function<bool(int universe, uint32_t interfaceAddress)> join) {
    join_ = std::move(join);
  }
  bool open(bool, bool) override { return true; }
  bool joinSacnUniverse(int universe, uint32_t interfaceAddress) override;
  std::optional<DmxDatagram> wait(std::chrono::milliseconds timeout) override;
  size_t dropped() const { return dropped_; }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<DmxDatagram> queue_;
  size_t capacity_;
  size_t dropped_ = 0;
  std::function<bool(int, uint32_t)> join_;
};

// Own sockets on the Art-Net and sACN ports (the command-line form).
class DmxSocketSource : public DmxDatagramSource {
 public:
  DmxSocketSource(uint16_t artNetPort = kArtNetPort, uint16_t sacnPort = kSacnPort)
      : artPort_(artNetPort), sacnPort_(sacnPort) {}
  ~DmxSocketSource() override;
  bool open(bool artNet, bool sacn) override;
  bool joinSacnUniverse(int universe, uint32_t interfaceAddress) override;
  std::optional<DmxDatagram> wait(std::chrono::milliseconds timeout) override;

 private:
  uint16_t artPort_, sacnPort_;
  int artSocket_ = -1;
  int sacnSocket_ = -1;
  MulticastMemberships memberships_;  // the sACN socket's groups, closed with it
};

// Where Dmx2OscStart takes its datagrams from; unset, it opens its own
// sockets on the standard ports.
void SetDmx2OscSourceFactory(std::function<std::unique_ptr<DmxDatagramSource>()> factory);
// The application's factory: each converter start gets a queue the DMX input
// receiver fills (the receiver is started when it is not running yet) and
// whose sACN joins go to the receiver's socket. The tap and the joins end
// with the converter's thread.
void InstallDmx2OscInputTap(size_t capacity = 256);

void Dmx2OscStart(const std::string& taskText, const std::string& interfaceAddress);
void Dmx2OscStop();
void Dmx2OscSetPaused(bool paused);
bool Dmx2OscIsRunning();
// Sent datagrams since start (for the status and tests).
uint64_t Dmx2OscSentCount();
// sACN packets the converter dropped as malformed and ignored as ends of
// their streams, since the process started.
struct Dmx2OscDropCounts {
  uint64_t malformed = 0;
  uint64_t terminated = 0;
};
Dmx2OscDropCounts GetDmx2OscDropCounts();
// The store subscriptions for a task table's universes: the sACN ones as
// they are; an Art-Net one of 0..255 read without Art-Net 3 under every
// Port-Address whose low byte it is (byte 15 is not read then).
std::vector<DmxUniverseRef> Dmx2OscSubscriptions(const Dmx2OscTable& table);

// The application's configuration: the "dmx2osc" array of task
// dictionaries and the interface address "dmx2osc_if". Starts the converter
// when there are tasks; false (nothing started) otherwise.
bool Dmx2OscStartFromConfig(const Value& config);

// The configuration file: a property list or JSON holding an array (or a
// JSON object with a "dmx2osc" array) becomes task text; any other file is
// read as task text. Nothing when it cannot be opened or its JSON is bad.
std::optional<std::string> LoadDmx2OscConfigFile(const std::string& path);
// The command-line form; returns the exit code. Stops on SIGINT.
int Dmx2OscCommandLine(int argc, char** argv);

}  // namespace zelo
