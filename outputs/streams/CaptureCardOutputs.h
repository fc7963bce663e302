#pragma once
// Capture-card outputs as the output screens see them: the card's output
// interfaces by device id, their display modes, and the sizes a screen takes
// when its device or mode is missing.
//
// This machine has no capture-card SDK. The screens ask through the device
// service below; with no backend registered every device is missing, so a
// capture-card screen takes the device-missing road (its window keeps the
// mode's standard size, its title ends in " - Device Missing") and no frame
// leaves the machine.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

inline constexpr uint64_t kMissingDeckLinkPeriodNs = 33'333'333;
inline constexpr uint32_t kDeckLinkPixelFormat2vuy = 0x32767579;  // '2vuy', 8-bit 4:2:2 YUV

// One display mode of an output interface.
struct DeckLinkDisplayMode {
  uint32_t mode = 0;  // FourCC, first character in the top byte
  std::string name;
  int32_t width = 0, height = 0;
  int64_t frameDuration = 0, timeScale = 0;
};

// One output interface of a card.
class DeckLinkOutputDevice {
 public:
  virtual ~DeckLinkOutputDevice() = default;
  virtual std::vector<DeckLinkDisplayMode> displayModes() const = 0;
  // 0 when the query ran (with *supported set), else the card's error code.
  virtual int32_t supportsVideoMode(uint32_t mode, uint32_t pixelFormat, bool* supported) const = 0;
  virtual void stopScheduledPlayback() = 0;
  virtual void disableVideoOutput() = 0;
};
using DeckLinkOutputDevicePtr = std::shared_ptr<DeckLinkOutputDevice>;

// A card backend, registered at start-up where one exists.
struct DeckLinkBackend {
  // The output interface of the active device with that id and its model
  // name; null when there is none.
  std::function<DeckLinkOutputDevicePtr(uint64_t deviceId, std::string* modelName)> findOutputByID;
  // The interface list of a direction (0 inputs, 1 outputs).
  std::function<Value(int direction)> listInterfaces;
};
void SetDeckLinkBackend(DeckLinkBackend backend);

DeckLinkOutputDevicePtr FindDeckLinkOutputByID(uint64_t deviceId, std::string* modelName);
// An empty array without a backend.
Value ListDeckLinkInterfaces(int direction);

struct DeckLinkSize {
  int32_t width, height;
};
// The standard frame size of a display mode; 720 x 486 for modes not known.
DeckLinkSize DefaultDeckLinkSize(uint32_t mode);

// "%.4s" of a FourCC with its first character in the top byte.
std::string FourCCText(uint32_t code);

}  // namespace zelo
