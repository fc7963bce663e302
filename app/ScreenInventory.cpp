/*
 * Turns a list of displays into a numbered table, finds the graphics cards in the PCI tree and
 * assigns the displays to them by counting connected DRM connectors. ListQtDisplays supplies the
 * live list, and ScanForScreens does the rest in a fixed order: table, cards, assignment, log, GPU
 * selection. The result is returned and also kept in a global that CurrentScreenInventory exposes.
 * The selected GPU is a second global that carries over from scan to scan; neither has a lock.
 */
#include "app/ScreenInventory.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/LogPrintf.h"
#include "core/Prefs.h"

namespace zelo {
namespace fs = std::filesystem;
namespace {

constexpr unsigned kDisplayControllerClass = 0x03;
constexpr size_t kCardLabelMax = 63;

ScreenInventory gInventory;
// A position in the card list, not a card id, so it depends on the order in which a scan lists the
// cards.
int gSelectedGpu = 0;

// A missing or unreadable file gives "", which the callers treat as no match: an empty class
// parses to 0 and an empty status is not "connected".
std::string ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// "0000:01:00.0" packed as domain, bus, device and function.
uint32_t PciId(const std::string& address) {
  // The numbers are hexadecimal: "0000:01:00.0" gives 0x100 and "0000:00:02.0" gives 0x10. Text of
  // another shape gives 0, the value that stands for no card in cardId.
  unsigned domain = 0, bus = 0, dev = 0, fn = 0;
  if (std::sscanf(address.c_str(), "%x:%x:%x.%x", &domain, &bus, &dev, &fn) != 4) return 0;
  return (domain << 16) | (bus << 8) | (dev << 3) | fn;
}

// Connected connectors per PCI device, from the DRM tree.
std::map<std::string, int> ConnectedDisplaysByPciDevice(const std::string& drmRoot) {
  std::map<std::string, int> counts;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(drmRoot, ec)) {
    const std::string name = e.path().filename().string();
    // Connectors are named like "card0-HDMI-A-1"; a bare "card0" has no dash and is passed over.
    const size_t dash = name.find('-');
    if (!name.starts_with("card") || dash == std::string::npos) continue;
    if (ReadLine(e.path() / "status") != "connected") continue;
    // "device" under the card links to the PCI device. Once resolved, its last path component is
    // the address, the same key ScanForScreens takes from the PCI tree.
    const fs::path card = fs::path(drmRoot) / name.substr(0, dash) / "device";
    std::error_code ec2;
    const fs::path device = fs::canonical(card, ec2);
    if (ec2) continue;
    counts[device.filename().string()]++;
  }
  return counts;
}

// FNV-1a, 64 bits.
uint64_t DisplayHash(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  // Read as unsigned char so that a byte above 127 does not sign-extend into the high bits of the
  // hash.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string TranslateCardModelToName(const std::string& model) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"ATY,RV360M11", "ATI Radeon 9700"},
      {"ATY,RadeonX1600", "ATI Radeon X1600"},
      {"ATY,R420", "ATI Radeon X800 XT"},
      {"GeForce 7800GT", "NVIDIA GeForce 7800GT"},
  };
  for (const auto& [from, to] : kNames)
    if (model == from) return to;
  return model;
}

std::vector<DisplayInfo> ListQtDisplays() {
  std::vector<DisplayInfo> out;
  // Without a running Qt GUI application there are no screens to ask for.
  if (!qGuiApp) return out;
  for (QScreen* s : QGuiApplication::screens()) {
    if (out.size() >= kMaxDisplays) break;
    DisplayInfo d;
    d.name = s->name().toStdString();
    if (d.name.empty()) d.name = s->model().toStdString();
    const QRect g = s->geometry();
    d.x = g.x();
    d.y = g.y();
    d.width = g.width();
    d.height = g.height();
    const qreal ratio = s->devicePixelRatio();
    // Qt's geometry is in logical units: 1440 wide at a ratio of 2 gives 2880 pixels. A fractional
    // result is cut off.
    d.pixelWidth = static_cast<int>(g.width() * ratio);
    d.pixelHeight = static_cast<int>(g.height() * ratio);
    d.refreshHz = s->refreshRate();
    d.serial = s->serialNumber().toStdString();
    // Several screens share the virtual desktop, yet it is no larger than this one, so the others
    // lie on top of it.
    d.mirrored = s->virtualSiblings().size() > 1 && s->virtualGeometry() == g;
    out.push_back(d);
  }
  return out;
}

ScreenInventory ScanForScreens(const std::vector<DisplayInfo>& displays, const std::string& pciRoot,
                               const std::string& drmRoot) {
  LogLine("\nScanning graphics environment...");
  ScreenInventory inv;
  for (size_t i = 0; i < displays.size() && i < kMaxDisplays; ++i) {
    const DisplayInfo& d = displays[i];
    DisplayTableEntry e;
    e.tableIndex = static_cast<int32_t>(i);
    e.framebufferService = static_cast<uint32_t>(i + 1);
    // The third display, i = 2, gets mask 4 and screen index 3, the bit length of that mask.
    e.openGLMask = 1u << i;
    e.screenIndex = static_cast<int32_t>(i + 1);
    // The identifier stays the same across rescans and reorderings: a hash
    // of the display's name and serial, never 0 and unique in the table.
    const uint64_t hash = DisplayHash(d.name + '\n' + d.serial);
    // Folds both halves of the hash into 32 bits.
    uint32_t id = static_cast<uint32_t>(hash ^ (hash >> 32));
    // Two displays with equal name and serial hash alike: the first keeps the id and the second
    // takes the next free value, while displayUid stays the same for both.
    auto taken = [&inv](uint32_t v) {
      for (const DisplayTableEntry& other : inv.displays)
        if (other.displayId == v) return true;
      return false;
    };
    while (id == 0 || taken(id)) ++id;
    e.displayId = id;
    e.displayUid = hash;
    e.uuid = d.serial.empty() ? std::to_string(e.displayId) : d.serial;
    e.name = d.name.empty() ? "Unknown Display" : d.name;
    e.mirrored = d.mirrored;
    e.x = d.x;
    e.y = d.y;
    e.width = d.width;
    e.height = d.height;
    e.pixelWidth = d.pixelWidth;
    e.pixelHeight = d.pixelHeight;
    e.refresh = d.refreshHz > 0 ? static_cast<float>(d.refreshHz) : kDefaultRefreshHz;
    inv.displays.push_back(e);
  }

  std::error_code ec;
  fs::directory_iterator it(pciRoot, ec);
  if (ec) {
    LogLine("Error: No matching services!");
  } else {
    std::vector<fs::path> devices;
    for (const auto& e : it) devices.push_back(e.path());
    // Directory order is unspecified. Sorting by address keeps the card indexes, and the handing
    // out of displays, the same between scans.
    std::sort(devices.begin(), devices.end());
    const std::map<std::string, int> connected = ConnectedDisplaysByPciDevice(drmRoot);
    size_t nextDisplay = 0;
    for (const fs::path& dev : devices) {
      // A class of "0x030000" shifted right by 16 leaves 0x03.
      const unsigned long cls = std::strtoul(ReadLine(dev / "class").c_str(), nullptr, 16);
      if (((cls >> 16) & 0xFF) != kDisplayControllerClass) continue;
      GraphicsCard card;
      const std::string address = dev.filename().string();
      card.id = PciId(address);
      card.pciPath = dev.string();
      const std::string vendor = ReadLine(dev / "vendor"), device = ReadLine(dev / "device");
      const std::string model =
          vendor.empty() ? "Unknown Card" : TranslateCardModelToName(vendor + ":" + device);
      card.label = (address + ": " + model).substr(0, kCardLabelMax);
      // The displays are handed to the cards in the order the cards list
      // their connected outputs.
      const auto found = connected.find(address);
      // If the first card has two connected outputs and the second has one, displays 0 and 1 go to
      // the first and display 2 to the second. Displays left over keep cardId 0.
      const int n = found == connected.end() ? 0 : found->second;
      for (int k = 0; k < n && nextDisplay < inv.displays.size(); ++k)
        inv.displays[nextDisplay++].cardId = card.id;
      inv.cards.push_back(card);
    }
  }

  LogPrintf("  found %d screens:\n", static_cast<int>(inv.displays.size()));
  for (const DisplayTableEntry& e : inv.displays) {
    // Counts what was really assigned, which can be fewer than the connected outputs. The test
    // against 0 keeps unassigned displays away from a card whose address did not parse.
    for (GraphicsCard& c : inv.cards)
      if (c.id == e.cardId && e.cardId != 0) c.displays++;
    LogPrintf("    display %x [%d] uid [0x%llx] mask [%04x:%d] card id [%x] (%d x %d) '%s' (%0.2f)\n",
              e.tableIndex, e.displayId, static_cast<unsigned long long>(e.displayUid), e.openGLMask,
              e.screenIndex, e.cardId, e.pixelWidth, e.pixelHeight, e.name.c_str(), e.refresh);
  }
  LogPrintf("  found %d graphics cards:\n", static_cast<int>(inv.cards.size()));
  for (size_t i = 0; i < inv.cards.size(); ++i)
    LogPrintf("    GPU %d, id [%x] (%d displays) '%s'\n", static_cast<int>(i), inv.cards[i].id,
              inv.cards[i].displays, inv.cards[i].label.c_str());

  // The card list may have shrunk since the last scan, so an index beyond its end falls back to 0.
  if (gSelectedGpu < 0 || static_cast<size_t>(gSelectedGpu) >= inv.cards.size()) gSelectedGpu = 0;
  const bool keeps =
      static_cast<size_t>(gSelectedGpu) < inv.cards.size() && inv.cards[gSelectedGpu].displays > 0;
  if (!keeps) {
    for (size_t i = 0; i < inv.cards.size(); ++i) {
      // If no card drives a display, the selection and the preference stay as they are.
      if (inv.cards[i].displays == 0) continue;
      gSelectedGpu = static_cast<int>(i);
      SetIntPref("gpu_select", gSelectedGpu);
    }
  }
  gInventory = inv;
  return inv;
}

const ScreenInventory& CurrentScreenInventory() {
  // The reference is to the global itself, so the next scan replaces its contents and invalidates
  // pointers into its vectors.
  return gInventory;
}
int SelectedGpuIndex() {
  return gSelectedGpu;
}
void ResetSelectedGpuIndex() {
  gSelectedGpu = 0;
}

}  // namespace zelo
