#pragma once
// The CITP discovery beacon's interface: the address it sends from and the
// restart counter the beacon thread compares to reopen its socket. The
// thread itself comes with the discovery messages.
#include <cstdint>

namespace zelo {

// Stores the interface address (0: no beacon socket) and bumps the 8-bit
// restart counter. Main thread; the beacon thread reads both without a lock.
void RestartCitpBeacon(uint32_t interfaceAddress);
uint32_t CitpBeaconInterfaceAddress();
uint8_t CitpBeaconRestartCount();

}  // namespace zelo
