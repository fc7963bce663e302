#pragma once
// The DMX input sockets and their receiver: the Art-Net socket (also the
// socket of ArtNetSendTo and of the local daemon messages), the sACN socket,
// and one thread "dmx_input" polling both that fills the input-universe
// store. It is the only reader of the two ports in the process: Linux hands
// a unicast datagram to one socket of a shared port.
//
// The receiver is (re)configured by every DMX profile selection through the
// input-configuration hook (InstallDmxInputReceiver registers it): the first
// call opens the sockets and starts the thread; every call applies
// "DMX_Protocol" and "DMX_Univ", reloads "sACN_universes" and joins the sACN
// groups of the universes in use.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelo {

inline constexpr uint16_t kArtNetPort = 6454;
inline constexpr uint16_t kSacnPort = 5568;
inline constexpr uint16_t kDaemonPort = 4810;
inline constexpr uint16_t kLocalStatusTextPort = 6437;
inline constexpr int kSocketBufferBytes = 262144;
inline constexpr int kSocketOpenAttempts = 3;
inline constexpr int kSocketRetryDelayMs = 5;
inline constexpr int kReceiverPollTimeoutMs = 100;
inline constexpr const char* kDmxInputThreadName = "dmx_input";

struct DmxInputSettings {
  uint16_t artNetPort = kArtNetPort;
  uint16_t sacnPort = kSacnPort;
  // Where the two sockets bind: any address by default.
  std::string bindAddress = "0.0.0.0";
  // The interfaces (by IPv4 address) on which the sACN groups are joined.
  std::vector<std::string> multicastInterfaces = {"0.0.0.0", "127.0.0.1"};
  // The local daemon program and the status-text listener, on 127.0.0.1.
  uint16_t daemonPort = kDaemonPort;
  uint16_t statusTextPort = kLocalStatusTextPort;
};
// Takes effect at the next socket open (set before the first selection).
void SetDmxInputSettings(const DmxInputSettings& settings);
// The defaults with what the environment sets: ZELO_DMX_BIND_ADDRESS,
// ZELO_DMX_INTERFACES (addresses separated by commas), ZELO_ARTNET_PORT and
// ZELO_SACN_PORT. A value that does not read is logged and left out.
DmxInputSettings DmxInputSettingsFromEnvironment();
DmxInputSettings GetDmxInputSettings();

// The socket openers: up to three attempts; the descriptor, or -1.
int OpenArtNetSocket();
int OpenSacnSocket();
void CloseArtNetSocket();
void CloseSacnSocket();
int ArtNetSocket();
int SacnSocket();

// Sends a prepared Art-Net packet to an IPv4 address (host order) on the
// Art-Net port; nothing while the socket is closed. True when sent.
bool ArtNetSendTo(const uint8_t* packet, size_t length, uint32_t address);

// The sACN universe list from "sACN_universes": each element "U" marks a
// universe, "A,B" the inclusive range; numbers outside 1..63999 are ignored.
void LoadSacnUniverseList();
bool SacnUniverseListed(int universe);
std::vector<int> ListedSacnUniverses();
// The multicast group of an sACN universe: 239.255.(U/256).(U%256), host order.
uint32_t SacnMulticastGroup(int universe);

// The input-configuration step (the hook of the profile selection). The
// listed sACN universes become the store's patch subscriptions.
void ConfigureDmxInput(int highestSlot);
// Opens the sockets and starts the thread when they are not yet running,
// without touching the protocol, universe or group settings.
void StartDmxInput();
// Registers ConfigureDmxInput as the selection's input-configuration hook.
void InstallDmxInputReceiver();
// Stops the thread and closes both sockets (at quit).
void StopDmxInput();
bool DmxInputRunning();
// The sACN groups (host order) joined, on membership sockets beside the
// sACN socket (as many as the per-socket limit needs; they close with it).
std::vector<uint32_t> JoinedSacnGroups();

// A copy of each ArtDmx and E1.31 data packet the thread reads for a
// universe the converter subscribed to (kDmxReaderConverter), for the
// in-process DMX-to-OSC converter: sacn tells the socket, the bytes are
// valid only during the call. Called on the "dmx_input" thread; it must not block.
// Clearing it (an empty function) returns only once no call is running.
using DmxInputTap = std::function<void(bool sacn, const uint8_t* bytes, size_t length)>;
void SetDmxInputTap(DmxInputTap tap);
// Every ArtPollReply ("Art-Net\0", OpCode 0x2100) read on the Art-Net
// socket, with its sender (host order), for the pixel mapper's node
// discovery; beside the tap, which still gets every datagram. Called on the
// "dmx_input" thread; it must not block. Clearing it (an empty function)
// returns only once no call is running.
using ArtPollReplyHook = std::function<void(const uint8_t* bytes, size_t length, uint32_t sender)>;
void SetArtPollReplyHook(ArtPollReplyHook hook);
// Whether a datagram is an ArtPollReply (identifier and OpCode only).
bool IsArtPollReply(const uint8_t* bytes, size_t length);

// Joins the group of an sACN universe on the interface (host order) for the
// tap's consumer; kept across profile selections until ReleaseTapSacnGroups.
bool JoinTapSacnUniverse(int universe, uint32_t interfaceAddress);
void ReleaseTapSacnGroups();

// Messages to the local daemon program, through the Art-Net socket.
bool SendDaemonShow();
bool SendDaemonCommand(uint32_t command);  // four characters, the first the most significant
bool SetDaemonPort(const std::string& text);
bool SendLocalStatusText(const std::string& text);

// Writes one 280-byte raw-IP record (IPv4 and UDP header 6454 -> 6454 and the
// clip player's 252-byte layer block) as a pcap capture file; only when the
// folder of the path exists. True when written.
bool WriteArtNetCapture(const std::string& path);

}  // namespace zelo
