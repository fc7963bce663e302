#pragma once
// The inventory of displays and graphics cards that the output screens and
// the display descriptions build on. Displays come from Qt's screens; cards
// are the PCI display controllers (class 0x03) under /sys/bus/pci, and the
// connected DRM connectors under /sys/class/drm tell which card drives how
// many displays.
#include <cstdint>
#include <string>
#include <vector>

namespace zelo {

inline constexpr int kMaxDisplays = 8;
inline constexpr float kDefaultRefreshHz = 60.0f;

struct DisplayTableEntry {
  uint32_t displayId = 0;
  uint32_t openGLMask = 0;
  uint32_t framebufferService = 0;
  uint32_t cardId = 0;  // 0 when no card was found
  double x = 0, y = 0, width = 0, height = 0;
  double reserved = 0;
  int32_t tableIndex = 0;
  int32_t screenIndex = 0;  // bit length of the mask
  uint64_t serialNumber = 0;
  uint64_t displayUid = 0;
  std::string uuid;
  int32_t pixelWidth = 0, pixelHeight = 0;
  float refresh = kDefaultRefreshHz;
  std::string name;
  bool mirrored = false;
};

// One display as the platform lists it.
struct DisplayInfo {
  std::string name;  // "" when it offers none
  double x = 0, y = 0, width = 0, height = 0;
  int pixelWidth = 0, pixelHeight = 0;
  double refreshHz = 0;  // 0 when the mode reports none
  std::string serial;
  bool mirrored = false;
};

struct GraphicsCard {
  uint32_t id = 0;
  int displays = 0;
  std::string label;  // "<slot>: <card name>", at most 63 characters
  std::string pciPath;
};

struct ScreenInventory {
  std::vector<DisplayTableEntry> displays;
  std::vector<GraphicsCard> cards;
};

// Display names of known card models; other models as they stand.
std::string TranslateCardModelToName(const std::string& model);

// The displays Qt knows of (up to 8).
std::vector<DisplayInfo> ListQtDisplays();

// Scans and logs the inventory, and keeps "gpu_select" on a card that drives a
// display. The roots are parameters so a test can lay out its own tree.
ScreenInventory ScanForScreens(const std::vector<DisplayInfo>& displays,
                               const std::string& pciRoot = "/sys/bus/pci/devices",
                               const std::string& drmRoot = "/sys/class/drm");

// The inventory of the last scan (main thread).
const ScreenInventory& CurrentScreenInventory();
// The card selection kept from one scan to the next.
int SelectedGpuIndex();
void ResetSelectedGpuIndex();

}  // namespace zelo
