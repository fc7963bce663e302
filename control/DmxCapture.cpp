// The Art-Net capture file: one raw-IP record of the clip player's layer
// block, for looking at the control state with a packet analyser.
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/ControlRecords.h"
#include "control/DmxInputReceiver.h"
#include "core/LogPrintf.h"

namespace zelo {
namespace {

constexpr int kLinkTypeRawIp = 12;  // DLT_RAW as libpcap numbers it on Linux
constexpr int kSnapshotLength = 1024;
constexpr size_t kIpHeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr uint8_t kIpProtocolUdp = 17;
constexpr uint8_t kCaptureTtl = 64;

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Ones' complement sum of the header read as big-endian 16-bit words, with the carries folded back
// in: 0x1A2B4 becomes 0xA2B4 + 1 = 0xA2B5, which is then inverted. The size must be even, since a
// last odd byte would be left out.
uint16_t IpChecksum(const uint8_t* header, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(header[i] << 8 | header[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

bool WriteArtNetCapture(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, so the current folder is tested instead. With the error
  // code passed in, a folder that cannot be examined gives false rather than an exception.
  if (!std::filesystem::is_directory(folder.empty() ? "." : folder, ec)) return false;

  size_t blockSize = 0;
  const uint8_t* block = CopyPlayerLayerRecords(&blockSize);
  constexpr int kPackets = 1;
  LogPrintf("## writing %d ArtNet packets to: %s\n", kPackets, path.c_str());

  // Zeroed first: header fields not set below stay 0, and so does the end of the payload when the
  // copied block is shorter than the layer block.
  uint8_t packet[kIpHeaderSize + kUdpHeaderSize + kLayerBlockSize] = {};
  const uint16_t total = static_cast<uint16_t>(sizeof packet);
  uint8_t* ip = packet;
  ip[0] = 0x45;  // IPv4, five header words
  PutBe16(ip + 2, total);
  ip[8] = kCaptureTtl;
  ip[9] = kIpProtocolUdp;
  const uint8_t loopback[4] = {127, 0, 0, 1};
  std::memcpy(ip + 12, loopback, 4);
  std::memcpy(ip + 16, loopback, 4);
  // Has to follow the other header fields, and its own two bytes must still be 0 while the sum is
  // taken.
  PutBe16(ip + 10, IpChecksum(ip, kIpHeaderSize));
  uint8_t* udp = packet + kIpHeaderSize;
  PutBe16(udp, kArtNetPort);
  PutBe16(udp + 2, kArtNetPort);
  PutBe16(udp + 4, static_cast<uint16_t>(kUdpHeaderSize + kLayerBlockSize));  // no checksum
  std::memcpy(udp + kUdpHeaderSize, block, std::min(blockSize, kLayerBlockSize));

  // A dead handle opens no device; it only supplies the link type and snapshot length for the
  // file's header.
  pcap_t* capture = pcap_open_dead(kLinkTypeRawIp, kSnapshotLength);
  if (!capture) return false;
  pcap_dumper_t* dumper = pcap_dump_open(capture, path.c_str());
  if (!dumper) {
    // The error text belongs to the handle, so it is read before the close.
    LogPrintf("## Art-Net capture: cannot open '%s': %s\n", path.c_str(), pcap_geterr(capture));
    pcap_close(capture);
    return false;
  }
  pcap_pkthdr header{};
  timeval now{};
  gettimeofday(&now, nullptr);
  header.ts = now;
  header.caplen = total;
  header.len = total;
  pcap_dump(reinterpret_cast<u_char*>(dumper), &header, packet);
  pcap_dump_close(dumper);
  pcap_close(capture);
  return true;
}

}  // namespace zelo
