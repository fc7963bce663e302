#include "control/CitpBeacon.h"

#include <atomic>

namespace zelo {
namespace {
std::atomic<uint32_t> gBeaconAddress{0};
std::atomic<uint8_t> gBeaconRestarts{0};
}  // namespace

void RestartCitpBeacon(uint32_t interfaceAddress) {
  gBeaconAddress.store(interfaceAddress);
  gBeaconRestarts.fetch_add(1);
}

uint32_t CitpBeaconInterfaceAddress() {
  return gBeaconAddress.load();
}

uint8_t CitpBeaconRestartCount() {
  return gBeaconRestarts.load();
}

}  // namespace zelo
