#pragma once
// Where the server network talks and whom it listens to. Every port, group
// and address the protocols fix is a setting with the protocol's number as
// its default; tests point them at 127.0.0.1 and free ports. Set before the
// sockets open (each reads the settings when it opens).
//
// Peers are checked: command opcodes of the status listener are taken only
// from 127.0.0.1 and commandSenders; the remote access server listens on
// remoteAccessAddress and accepts only 127.0.0.1 and remoteAccessClients.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelo {

class UserDefaults;

inline constexpr uint32_t kLoopbackHost = 0x7F000001;  // 127.0.0.1, host order

struct ServerNetworkSettings {
  // Status messages: the listener's port, and the port remote commands and
  // preference messages go to on other servers.
  uint16_t statusPort = 6437;
  uint32_t statusListenAddress = 0;  // the listener binds here; 0 = every address
  // Senders (host order) whose command opcodes are obeyed besides 127.0.0.1.
  std::vector<uint32_t> commandSenders;
  // A server's daemon.
  uint16_t daemonPort = 4810;
  // CITP discovery: the port and the two groups (host order). A group that
  // is not a multicast address is a unicast destination (no join).
  uint16_t citpPort = 4809;
  uint32_t citpGroup = 0xE00000B4;        // 224.0.0.180
  uint32_t citpSecondGroup = 0xEFE000B4;  // 239.224.0.180
  // The remote access server.
  uint16_t remoteAccessPort = 6440;
  uint32_t remoteAccessAddress = kLoopbackHost;
  std::vector<uint32_t> remoteAccessClients;
  size_t remoteAccessMaxBody = 1u << 20;
  int remoteAccessMessageTimeoutMs = 5000;
  // Multi-part payloads and content replies larger than these are refused.
  size_t multiPartMaxPayload = 64u << 20;
  size_t contentReplyMaxBytes = 64u << 20;
  // Connect and read time-outs of the content and product-name transfers.
  int transferTimeoutMs = 5000;
};

void SetServerNetworkSettings(const ServerNetworkSettings& settings);
ServerNetworkSettings GetServerNetworkSettings();

// The defaults with what the machine's user defaults set: "statusPort",
// "commandSenders" (an array of dotted addresses, or one text of addresses
// separated by commas), "daemonPort", "citpPort", "citpGroup",
// "citpSecondGroup", "remoteAccessPort", "remoteAccessAddress",
// "remoteAccessClients". A value that does not read is logged and left out.
ServerNetworkSettings ServerNetworkSettingsFrom(const UserDefaults& defaults);

// Whether an address (host order) is 127.0.0.1 or one of the list.
bool AddressAllowed(uint32_t address, const std::vector<uint32_t>& allowed);
// A dotted IPv4 address in host order; nothing for other text.
bool ParseDottedAddress(const std::string& text, uint32_t* address);

}  // namespace zelo
