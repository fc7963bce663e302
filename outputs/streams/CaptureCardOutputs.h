#pragma once
// Capture-card outputs as the output screens see them: the card's output
// interfaces by device id, the interface lists, the device queries they
// share with the live inputs (answered in platform/capturecard), the sizes a
// screen takes when its device or mode is missing, and the frame periods of
// the display modes.
//
// The card backend is selected at start-up (SetDeckLinkBackend); without
// one every device is missing, so a capture-card screen takes the
// device-missing road (its window keeps the mode's standard size, its title
// ends in " - Device Missing") and no frame leaves the machine.
#include <cstdint>
#include <memory>
#include <string>

#include "core/Value.h"
#include "platform/capturecard/CaptureCard.h"
#include "platform/capturecard/CardQueries.h"

namespace zelo {

inline constexpr uint64_t kMissingDeckLinkPeriodNs = 33'333'333;
inline constexpr uint32_t kDeckLinkPixelFormat2vuy = card::kPixelFormat2vuy;  // '2vuy', 8-bit 4:2:2 YUV

using DeckLinkDisplayMode = card::DisplayMode;
using DeckLinkDevicePtr = card::DevicePtr;
using DeckLinkOutputDevice = card::Output;
using DeckLinkOutputDevicePtr = card::OutputPtr;

// The card backend the program selected; an empty one: no cards.
struct DeckLinkBackend {
  card::ApiPtr api;
};
void SetDeckLinkBackend(DeckLinkBackend backend);

// The output interface of the active device with that id and its model
// name (and the device, when asked); null when there is no such device.
DeckLinkOutputDevicePtr FindDeckLinkOutputByID(uint64_t deviceId, std::string* modelName,
                                               DeckLinkDevicePtr* device = nullptr);

using card::GetDeckLinkDeviceID;
using card::GetDeckLinkModelName;
using card::IsDeckLinkDuplexActive;
using card::ListDeckLinkInterfaces;

struct DeckLinkSize {
  int32_t width, height;
};
// The standard frame size of a display mode; 720 x 486 for modes not known.
DeckLinkSize DefaultDeckLinkSize(uint32_t mode);

// The pacing period of an output in a display mode, by the mode's last two
// characters: "23" 41,701,420 ns ... "60" 16,666,667 ns; 0 for others (the
// progressive-segmented modes among them).
uint64_t DeckLinkModePeriodNs(uint32_t mode);

// "%.4s" of a FourCC with its first character in the top byte.
std::string FourCCText(uint32_t code);

}  // namespace zelo
