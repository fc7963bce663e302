#pragma once
// CITP location messages (PINF/PLoc) and the beacon that sends this
// server's one a second to the discovery group, from the interface chosen
// for synchronisation. Nothing in the program builds a message yet, so the
// beacon thread does not run; a server's daemon announces it instead.
//
// Location message (little-endian, as CITP prescribes): "CITP", version
// 1.0, reserved, message size (32-bit), part count 1, part 0, "PINF",
// "PLoc", listening TCP port (16-bit), then the type, name and state texts
// each NUL-terminated. 29 + the three text lengths bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace zelo {

inline constexpr size_t kCitpLocationFixedBytes = 29;
inline constexpr size_t kCitpMinLocationBytes = 42;

// The bytes of a location message.
std::vector<uint8_t> CitpLocationMessage(const std::string& type, const std::string& name,
                                         const std::string& state, uint16_t port);
// Builds the beacon's message, swapped in whole under a small lock (the
// beacon sends a copy, never a half-written buffer), logs "MSEX: built new
// PLoc message - %d bytes", and starts the beacon thread on its first call.
void BuildCitpLocationMessage(const std::string& type, const std::string& name, const std::string& state,
                              uint16_t port);
// The message the beacon sends now (empty: nothing).
std::vector<uint8_t> CitpBeaconMessage();
// The beacon closes its socket and idles.
void StopCitpBeacon();

// Stores the interface address (0: no beacon socket) and bumps the 8-bit
// restart counter; the beacon reopens its socket at its next pass. Main
// thread.
void RestartCitpBeacon(uint32_t interfaceAddress);
uint32_t CitpBeaconInterfaceAddress();
uint8_t CitpBeaconRestartCount();
// How many messages the beacon sent (tests).
uint64_t CitpBeaconSendCount();

}  // namespace zelo
