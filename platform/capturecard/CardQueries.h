#pragma once
// What the output screens and the live inputs ask of the capture cards: the
// backend the program selected, device ids and names, the interface lists
// of both directions, and the discovery that keeps the stored lists and the
// history of input devices current as devices come and go.
//
// Threads: the lists are asked on the main thread and, inside the discovery
// callbacks, on the backend's notification thread. The backend, the
// discovery callback and its hooks sit under one mutex each, held only to
// copy them; the device-change counter is an atomic.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/Value.h"
#include "platform/capturecard/CaptureCard.h"

namespace zelo::card {

// The backend selected at start-up; null (the default) when none: every
// device is missing and every list empty.
void SetCaptureCardApi(ApiPtr api);
ApiPtr CaptureCardApi();

// The device's persistent id ('peid'), its topological id ('toid') when
// that is 0 or unreadable; 0 without a device or its attributes.
uint64_t GetDeckLinkDeviceID(const DevicePtr& device);
// The model name, "Unknown Blackmagic Device" when it has none.
std::string GetDeckLinkModelName(const DevicePtr& device);
// False when the duplex state reads as inactive ('dxin') or cannot be read.
bool IsDeckLinkDuplexActive(const DevicePtr& device);

inline constexpr int kDeckLinkInputs = 0;
inline constexpr int kDeckLinkOutputs = 1;
// One entry per device offering the direction: "device_name",
// "device_index", "input_index"/"output_index", "DeckLinkUID",
// "display_modes" (each "mode", "name", "deckLinkWidth", "deckLinkHeight")
// and "input_active"/"output_active". Inputs asked without a device answer
// the stored "decklinkInputs" when the user defaults hold it. Empty without
// a backend.
Value ListDeckLinkInterfaces(int direction, const DevicePtr& device = nullptr);

// Counts every arrival and removal; the live inputs compare it with a copy.
uint64_t ZeloDeckLinkDeviceChanges();

// What the discovery calls upward, registered at start-up.
struct DeckLinkDiscoveryHooks {
  // A device came or went (its id, never 0): the output screens using it
  // rescan (outputs).
  std::function<void(uint64_t deviceId)> deviceChanged;
  // The inputs whose source is a capture card re-open it (inputs).
  std::function<void()> refreshBlackmagicInputs;
  // The preferences take the new device state; on the main thread, not
  // waited for (app).
  std::function<void()> updatePreferences;
};
void SetDeckLinkDiscoveryHooks(DeckLinkDiscoveryHooks hooks);
DeckLinkDiscoveryHooks GetDeckLinkDiscoveryHooks();

// The discovery's two notifications, as the backend tells them; public so
// that a test can tell them itself.
class DeckLinkDiscovery final : public DeviceNotificationCallback {
 public:
  Result deviceArrived(const DevicePtr& device) override;
  Result deviceRemoved(const DevicePtr& device) override;
};

}  // namespace zelo::card
