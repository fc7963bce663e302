/*
 * Joins lists of audio endpoints, cameras and active displays with facts read from sysfs, and
 * returns one flat record per device and direction. Each list starts from a caller-supplied source
 * if one is set, else from the system. A device's sysfs folder is then resolved and climbed parent
 * by parent until a USB, Thunderbolt or PCI level says how it is attached. Intermediate results
 * travel as dictionaries in which an absent key means the hardware did not say, and the list
 * builders fill the gaps with fallback texts. EDID data links displays to sound outputs through a
 * UUID computed here. Nothing is cached between calls; the only shared state is the display hook,
 * guarded by its mutex.
 */
#include "inputs/devices/DeviceInventory.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "inputs/AudioDevices.h"
#include "platform/VideoCapture.h"
#include "platform/VideoCaptureV4L2.h"

namespace zelo {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxAttributeBytes = 4096;  // sysfs attributes are one page at most
// Upper bound of one EDID read; bytes beyond it are ignored, which does no harm to the fields used
// here because they all lie in the base block.
constexpr size_t kMaxEdidBytes = 32768;
constexpr size_t kEdidBaseBlock = 128;
constexpr int kMaxUSBPorts = 6;  // nibbles below the bus in a location ID
// Bounds the climb through parent folders, so that it ends even if neither the root nor the top of
// the file system is met.
constexpr int kMaxParentLevels = 64;
constexpr uint64_t kCaptureCardVendor = 0xBDBD;  // the capture-card maker's PCI vendor ID

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result holds at most 511 bytes. vsnprintf returns the length it wanted rather than the
// length it wrote, so the count is clamped before the buffer is copied; a formatting error gives
// an empty text.
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

std::string Trim(std::string s) {
  // NUL counts as space so that padding after a value goes away along with the newline that sysfs
  // puts at the end. The parameter is unsigned because isspace is undefined for negative char
  // values.
  auto space = [](unsigned char c) { return std::isspace(c) || c == 0; };
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t at = 0;
  while (at < s.size() && space(static_cast<unsigned char>(s[at]))) ++at;
  return s.substr(at);
}

// One attribute file, trimmed; nothing when it is missing or empty.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads into a fixed buffer because the size sysfs reports for an attribute is not the length of
  // its text. The short read sets the stream's fail bit, so gcount, not the stream state, tells
  // how much arrived.
  std::string text(kMaxAttributeBytes, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
  text = Trim(std::move(text));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<uint64_t> ParseUnsigned(const std::string& text, int base) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit. A letter passes this test in base 10 too, but strtoull then
  // consumes nothing and the end check refuses it.
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  // The whole text has to be the number: "3-1" stops at the dash and is refused, as is a value
  // that overflows 64 bits.
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return v;
}

std::optional<uint64_t> ReadNumber(const fs::path& file, int base) {
  const std::optional<std::string> text = ReadAttribute(file);
  if (!text) return std::nullopt;
  std::string t = *text;
  // The prefix is dropped only in base 16. A bare "0x" becomes an empty text here, which
  // ParseUnsigned refuses.
  if (base == 16 && (t.starts_with("0x") || t.starts_with("0X"))) t = t.substr(2);
  return ParseUnsigned(t, base);
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  // The error_code overload turns a failed lookup, such as a folder that may not be searched, into
  // false instead of an exception.
  return fs::exists(p, ec);
}

// A USB device on a port: root hubs (devpath "0") sit on none.
bool IsUSBDevice(const fs::path& dir) {
  // The folder of a USB interface has no busnum of its own, so a climb that starts at an interface
  // passes it by and stops at the device that owns it.
  if (!Exists(dir / "busnum") || !Exists(dir / "idVendor")) return false;
  const std::optional<std::string> devpath = ReadAttribute(dir / "devpath");
  return devpath && *devpath != "0";
}

bool IsThunderboltDevice(const fs::path& dir) {
  return Exists(dir / "unique_id") && Exists(dir / "generation");
}

bool IsPCIDevice(const fs::path& dir) {
  return Exists(dir / "vendor") && Exists(dir / "device") && Exists(dir / "class");
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Str(const Value& dict, const char* key) {
  return dict[key].stringValue();
}

// The folder itself and its parents up to (not including) the sysfs root.
std::vector<fs::path> SelfAndParents(const fs::path& device, const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Class folders reach the hardware through symbolic links. Only after these are resolved do the
  // parents follow the real bus, from device to hub to host controller. The result is ordered
  // nearest first, and callers depend on that to find the closest device.
  fs::path at = fs::weakly_canonical(device, ec);
  if (ec) return out;
  const fs::path top = fs::weakly_canonical(root, ec);
  for (int level = 0; level < kMaxParentLevels && !at.empty() && at != top && at != at.root_path(); ++level) {
    out.push_back(at);
    at = at.parent_path();
  }
  // A walk that left the root ends there: nothing above it is ours to read.
  std::erase_if(out, [&](const fs::path& p) {
    // Compares whole path components, so "/sysfoo" does not count as lying under "/sys". With the
    // root "/sys", a link that resolves to "/tmp/a/b" collects that folder and its parents, and
    // all of them are erased here. The four-iterator form also copes with a path shorter than the
    // root.
    auto [a, b] = std::mismatch(top.begin(), top.end(), p.begin(), p.end());
    return a != top.end();
  });
  return out;
}

// Guards both replacing and running the hook. It is not recursive, so a hook must not call
// SetDisplayListHook or ask an inventory for the active displays through the hook again.
std::mutex gDisplayHookMutex;
std::function<std::vector<DisplayEntry>()>& DisplayHook() {
  // A function-local static is built on first use, so the hook can be set while other static
  // objects are still being initialised.
  static std::function<std::vector<DisplayEntry>()> hook;
  return hook;
}

const char* TransportPortType(AudioTransport t) {
  // There is no default branch, which lets the compiler warn when a new transport is added to the
  // enum and not handled here.
  switch (t) {
    case AudioTransport::FireWire: return "FireWire";
    case AudioTransport::AirPlay: return "AirPlay";
    case AudioTransport::BuiltIn: return "Built-in";
    case AudioTransport::Bluetooth: return "Bluetooth";
    case AudioTransport::Thunderbolt: return "Thunderbolt";
    case AudioTransport::USB: return "USB";
    case AudioTransport::Virtual: break;
  }
  return "Virtual/Other";
}

// (portDetails, busInfo) of a device the registry said nothing about.
std::pair<const char*, const char*> TransportDefaults(AudioTransport t) {
  switch (t) {
    case AudioTransport::FireWire: return {"FireWire", "FireWire"};
    case AudioTransport::AirPlay: return {"AirPlay", "Network"};
    case AudioTransport::BuiltIn: return {"Built-in", "Internal"};
    case AudioTransport::Bluetooth: return {"Bluetooth", "Wireless"};
    case AudioTransport::Thunderbolt: return {"Thunderbolt", "Thunderbolt"};
    case AudioTransport::USB: return {"USB", "USB"};
    case AudioTransport::Virtual: break;
  }
  return {"Virtual/Other", "Software"};
}

// Takes the "0x%04x" and "0x%08x" texts this code writes as well as bare hex. An empty text yields
// nothing, which is how getAudioDevices notices that part of a hardware ID is missing.
std::optional<uint64_t> HexField(const std::string& text) {
  std::string t = text;
  if (t.starts_with("0x") || t.starts_with("0X")) t = t.substr(2);
  return ParseUnsigned(t, 16);
}

// The EDID of a connector folder, when it holds at least the base block.
std::optional<std::vector<uint8_t>> ReadEdid(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(kMaxEdidBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
  static constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  // A connector without a display gives an empty file, which fails the size test. Once this check
  // has passed, readers may index the first 128 bytes without further tests.
  if (bytes.size() < kEdidBaseBlock || !std::equal(kHeader, kHeader + 8, bytes.begin())) return std::nullopt;
  return bytes;
}

// A text descriptor (0xFC name, 0xFF serial) of the base block.
std::string EdidText(const std::vector<uint8_t>& edid, uint8_t tag) {
  // The four 18-byte descriptors start at 54, 72, 90 and 108; the next would start at 126 and end
  // past the base block, so the loop stops.
  for (size_t at = 54; at + 18 <= kEdidBaseBlock; at += 18) {
    // Two leading zero bytes set a text descriptor apart from a detailed timing, whose first two
    // bytes hold a nonzero pixel clock. The tag sits in the fourth byte.
    if (edid[at] != 0 || edid[at + 1] != 0 || edid[at + 3] != tag) continue;
    std::string text;
    // The text takes up to 13 bytes, ends early at a line feed and is padded with spaces, which
    // Trim removes. Bytes outside printable ASCII are dropped, and the first descriptor with the
    // tag decides the result even if its text is empty.
    for (size_t i = at + 5; i < at + 18 && edid[i] != 0x0A; ++i)
      if (edid[i] >= 0x20 && edid[i] < 0x7F) text.push_back(char(edid[i]));
    return Trim(text);
  }
  return {};
}

}  // namespace

DeviceRoots DeviceRootsFromEnvironment() {
  DeviceRoots roots;
  // A variable that is set but empty counts as unset, so the default root stays in place.
  if (const char* v = std::getenv(kSysfsRootVariable); v && *v) roots.sysfs = v;
  if (const char* v = std::getenv(kDevRootVariable); v && *v) roots.dev = v;
  return roots;
}

void SetDisplayListHook(std::function<std::vector<DisplayEntry>()> hook) {
  std::lock_guard lock(gDisplayHookMutex);
  // Passing an empty function removes the hook, after which activeDisplays gives an empty list
  // unless the inventory has its own source.
  DisplayHook() = std::move(hook);
}

// ---- Cameras ----

namespace {

// The bus text V4L2 gives a USB camera: "usb-<host controller>-<devpath>".
std::string V4L2BusInfoFromSysfs(const fs::path& node, const fs::path& root) {
  // Finds the nearest USB device, then climbs on to its root hub folder "usbN", whose parent is
  // the host controller. For ".../0000:00:14.0/usb1/1-3/1-3.2" with devpath "3.2" the result is
  // "usb-0000:00:14.0-3.2".
  const std::vector<fs::path> chain = SelfAndParents(node / "device", root);
  for (size_t i = 0; i < chain.size(); ++i) {
    if (!IsUSBDevice(chain[i])) continue;
    const std::optional<std::string> devpath = ReadAttribute(chain[i] / "devpath");
    for (size_t j = i + 1; j < chain.size(); ++j)
      if (chain[j].filename().string().starts_with("usb") && j + 1 < chain.size())
        return "usb-" + chain[j + 1].filename().string() + "-" + devpath.value_or("0");
    // Only the nearest USB device is considered; the hubs above it would give the address of
    // another port. If no root hub is found, the PCI and platform forms below serve as fallbacks.
    break;
  }
  for (const fs::path& p : chain)
    if (IsPCIDevice(p)) return "PCI:" + p.filename().string();
  return "platform:" + node.filename().string();
}

// A node that opens and answers the capture query is the capture
// service's to judge (it left it out: metadata, output or codec node).
bool AnswersQuery(const fs::path& node) {
  // O_NONBLOCK keeps the open from waiting on a device. A node that cannot be opened counts as not
  // answering, so a camera that is busy or barred by permissions is still listed from its sysfs
  // data.
  const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  const bool ok = ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::vector<CameraEntry> ListCameraEntries(const DeviceRoots& roots) {
  const fs::path classDir = fs::path(roots.sysfs) / "class/video4linux";
  // The keys sort as text, so "video10" comes before "video2". The map also lets the second pass
  // skip nodes that the capture service has already described.
  std::map<std::string, CameraEntry> byNode;  // node name order
  for (const V4L2NodeInfo& n : ListV4L2Nodes(roots.dev)) {
    const std::string node = fs::path(n.node).filename().string();
    const fs::path entry = classDir / node;
    // When the class folder is missing the path stays empty, and findUSBDeviceForCamera then has
    // to search by name instead of climbing from the node.
    byNode[node] = {n.card, n.uniqueID, n.busInfo, Exists(entry) ? entry.string() : std::string(), n.driver};
  }
  std::error_code ec;
  // Both the constructor and increment report through ec, so a missing or unreadable folder ends
  // the loop without an exception.
  for (fs::directory_iterator it(roots.dev, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string node = it->path().filename().string();
    if (!node.starts_with("video") || byNode.count(node)) continue;
    const fs::path entry = classDir / node;
    if (!Exists(entry) || AnswersQuery(it->path())) continue;
    // The second node of a UVC camera carries its metadata.
    if (ReadAttribute(entry / "index").value_or("0") != "0") continue;
    const std::string name = ReadAttribute(entry / "name").value_or(node);
    const std::string bus = V4L2BusInfoFromSysfs(entry, roots.sysfs);
    // The node name is appended because several nodes of one device share the same bus text, and
    // the unique ID has to tell them apart.
    byNode[node] = {name, bus + "#" + node, bus, entry.string(), ""};
  }
  std::vector<CameraEntry> out;
  for (auto& [node, e] : byNode) out.push_back(std::move(e));
  // Only test patterns are taken from this list, since real cameras were gathered above. They come
  // last and have no sysfs path.
  for (const CaptureDevicePtr& d : CaptureDevices("/nonexistent"))
    if (d->isTestPattern()) out.push_back({d->localizedName(), d->uniqueID(), d->busInfo(), "", d->manufacturer()});
  return out;
}

// ---- Rules ----

std::string ParseUSBLocationID(uint32_t locationID) {
  // Reads the port nibbles from bit 20 down to bit 0 and skips the zero ones. 0x03310000 has bus 3
  // and the nibbles 3, 1, 0, 0, 0, 0, which gives "USB Bus 3 Port 3-1".
  const unsigned bus = (locationID >> 24) & 0xF;
  std::string ports;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned nibble = (locationID >> shift) & 0xF;
    if (nibble == 0) continue;
    if (!ports.empty()) ports += "-";
    ports += std::to_string(nibble);
  }
  if (ports.empty()) return Format("USB Bus %u", bus);
  return Format("USB Bus %u Port %s", bus, ports.c_str());
}

bool USBLocationIDFor(uint32_t bus, const std::string& devpath, uint32_t& locationID) {
  // Packs the bus into the top byte and each port of the path into the next nibble down. Bus 1
  // with devpath "3.2" gives 0x01000000, then 0x01300000, then 0x01320000. The output is written
  // only on success, so a refused path leaves the caller's value as it was.
  uint32_t id = (bus & 0xFF) << 24;
  if (devpath.empty() || devpath == "0") {
    locationID = id;
    return true;
  }
  int shift = 20;
  size_t at = 0;
  // The comparison includes the end so that a trailing dot is noticed: "3." leaves an empty last
  // part, which ParseUnsigned refuses. Without a trailing dot, the last step moves past the end
  // and the loop stops.
  while (at <= devpath.size()) {
    size_t dot = devpath.find('.', at);
    if (dot == std::string::npos) dot = devpath.size();
    const std::optional<uint64_t> port = ParseUnsigned(devpath.substr(at, dot - at), 10);
    // A port has to fit one nibble and must not be zero, because zero marks an unused level in the
    // ID. The seventh port of a path finds the shift at -4 and is refused, since there is no
    // nibble left for it.
    if (!port || *port == 0 || *port > 15 || shift < 0) return false;
    id |= uint32_t(*port) << shift;
    shift -= 4;
    at = dot + 1;
  }
  locationID = id;
  return true;
}

bool DisplayPropertyToUInt32(const Value& value, uint32_t& out) {
  if (value.isNumber() || value.isBool()) {
    // Numbers are narrowed to their low 32 bits, whereas a text holding a larger value is refused
    // below.
    out = static_cast<uint32_t>(value.uintValue(static_cast<uint64_t>(value.intValue())));
    return true;
  }
  if (const Data* data = value.asData()) {
    // Raw bytes are read lowest first and only the first four count: the bytes 34 12 give 0x1234.
    // Empty data succeeds with the value 0.
    uint32_t v = 0;
    const size_t n = std::min<size_t>(data->size(), 4);
    for (size_t i = 0; i < n; ++i) v |= uint32_t((*data)[i]) << (8 * i);
    out = v;
    return true;
  }
  if (const std::string* s = value.asString()) {
    std::string t = Trim(*s);
    const bool prefixed = t.starts_with("0x") || t.starts_with("0X");
    if (prefixed) t = t.substr(2);
    // Hex is tried first, so "10" means 16. A plain digit string is also valid hex, so decimal
    // decides only when the hex reading is too large: "4294967295" needs 40 bits as hex, but fits
    // in 32 bits as decimal. Text with a prefix is never retried as decimal.
    for (int base : {16, 10}) {
      if (prefixed && base == 10) break;
      const std::optional<uint64_t> v = ParseUnsigned(t, base);
      if (v && *v <= UINT32_MAX) {
        out = static_cast<uint32_t>(*v);
        return true;
      }
    }
    return false;
  }
  return false;
}

std::string DisplayUUIDFromEDID(const std::vector<uint8_t>& edid) {
  // Two FNV-1a passes with different offsets give 128 bits.
  uint64_t h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
  // Only the base block is hashed, so the UUID does not depend on extension blocks or on how many
  // of them were read. Displays with identical base blocks get the same UUID.
  const size_t n = std::min(edid.size(), kEdidBaseBlock);
  for (uint64_t& v : h)
    for (size_t i = 0; i < n; ++i) {
      v ^= edid[i];
      v *= 0x100000001b3ull;
    }
  // Spreads all 128 bits over the usual 8-4-4-4-12 layout: the first hash fills three groups and
  // the second the other two. No version or variant bits are set, so the text is only to be
  // compared, not parsed as a standard UUID.
  return Format("%08X-%04X-%04X-%04X-%012llX", uint32_t(h[0] >> 32), unsigned(h[0] >> 16) & 0xFFFF,
                unsigned(h[0]) & 0xFFFF, unsigned(h[1] >> 48), static_cast<unsigned long long>(h[1] & 0xFFFFFFFFFFFFull));
}

// ---- The inventory ----

DeviceInventory::DeviceInventory(DeviceRoots roots, Sources sources)
    : roots_(std::move(roots)), sources_(std::move(sources)) {}

std::vector<AudioDeviceEntry> DeviceInventory::audioEntries() const {
  // A supplied source replaces the system list entirely; the two are not merged.
  if (sources_.audio) return sources_.audio();
  std::vector<AudioDeviceEntry> out;
  for (const AudioDeviceCardInfo& d : ListAudioDevicesWithCards())
    out.push_back({d.device.id, d.device.name, d.device.uid, d.device.inputChannels, d.device.outputChannels,
                   d.alsaCard});
  return out;
}

std::vector<CameraEntry> DeviceInventory::cameraEntries() const {
  return sources_.cameras ? sources_.cameras() : ListCameraEntries(roots_);
}

Value DeviceInventory::getUSBDeviceInfo(const fs::path& dir) const {
  // A key is set only when its attribute could be read and passed its checks. The result is
  // therefore always a dictionary, possibly an empty one, and getPortInfoForDevice uses its size
  // to see whether this level said anything.
  Value info = Value::dictionary();
  const std::optional<uint64_t> bus = ReadNumber(dir / "busnum", 10);
  const std::optional<std::string> devpath = ReadAttribute(dir / "devpath");
  uint32_t location = 0;
  // The bus is checked before it is narrowed, so a larger number cannot wrap into another bus's
  // address. When any part fails, both location keys stay absent and getPortInfoForDevice goes on
  // climbing.
  if (bus && *bus <= 0xFF && devpath && USBLocationIDFor(uint32_t(*bus), *devpath, location)) {
    info.set("locationID", Value(Format("0x%08x", location)));
    info.set("busInfo", Value(ParseUSBLocationID(location)));
  }
  if (const std::optional<std::string> speed = ReadAttribute(dir / "speed")) {
    // The kernel gives the link speed in Mbps; the codes count up from low
    // speed.
    static const char* const kMbps[] = {"1.5", "12", "480", "5000", "10000", "20000", "40000"};
    static const struct {
      const char* speed;
      const char* protocol;
    } kNames[] = {{"USB 1.0 Low Speed (1.5 Mbps)", "USB 1.0"},
                  {"USB 1.1 Full Speed (12 Mbps)", "USB 1.1"},
                  {"USB 2.0 High Speed (480 Mbps)", "USB 2.0"},
                  {"USB 3.0 SuperSpeed (5 Gbps)", "USB 3.0"},
                  {"USB 3.1 SuperSpeed+ (10 Gbps)", "USB 3.1"}};
    // The index into the speed list is the code. "480" is entry 2 and takes the High Speed names,
    // while "20000" is entry 5, past the named ones, and becomes "USB Speed 5" with the protocol
    // "USB". A speed that is not listed sets neither key.
    for (int code = 0; code < int(std::size(kMbps)); ++code) {
      if (*speed != kMbps[code]) continue;
      if (code < int(std::size(kNames))) {
        info.set("speed", Value(kNames[code].speed));
        info.set("protocol", Value(kNames[code].protocol));
      } else {
        info.set("speed", Value(Format("USB Speed %d", code)));
        info.set("protocol", Value("USB"));
      }
    }
  }
  if (const std::optional<std::string> version = ReadAttribute(dir / "version")) info.set("usbVersion", Value(*version));
  if (devpath) {
    const size_t dot = devpath->rfind('.');
    // The last part of the path is the port on the immediate parent: "3.2" gives "2", and "3",
    // directly on the root hub, gives "3".
    info.set("portNumber", Value(dot == std::string::npos ? *devpath : devpath->substr(dot + 1)));
  }
  const std::optional<uint64_t> vendor = ReadNumber(dir / "idVendor", 16);
  const std::optional<uint64_t> product = ReadNumber(dir / "idProduct", 16);
  // The pair is set together or not at all, and only when both fit 16 bits, because
  // getAudioDevices later packs them into 16-bit fields of one ID.
  if (vendor && product && *vendor <= 0xFFFF && *product <= 0xFFFF) {
    info.set("vendorID", Value(Format("0x%04x", unsigned(*vendor))));
    info.set("productID", Value(Format("0x%04x", unsigned(*product))));
  }
  if (const std::optional<std::string> serial = ReadAttribute(dir / "serial")) info.set("serialNumber", Value(*serial));
  return info;
}

Value DeviceInventory::getThunderboltDeviceInfo(const fs::path& dir) const {
  Value info = Value::dictionary();
  if (const std::optional<uint64_t> v = ReadNumber(dir / "generation", 10)) {
    if (*v >= 4) {
      info.set("protocol", Value("Thunderbolt 4 / USB4"));
      info.set("speed", Value("40 Gbps"));
    } else if (*v == 3) {
      info.set("protocol", Value("Thunderbolt 3"));
      info.set("speed", Value("40 Gbps"));
    } else if (*v == 2) {
      info.set("protocol", Value("Thunderbolt 2"));
      info.set("speed", Value("20 Gbps"));
    } else {
      // The lower generations get a protocol but no speed, so callers that fall back to the speed
      // text find none here.
      info.set("protocol", Value(Format("Thunderbolt %d", int(*v))));
    }
  }
  if (const std::optional<std::string> uuid = ReadAttribute(dir / "unique_id")) info.set("domainUUID", Value(*uuid));
  // "<domain>-<route>": the route's bytes name the port of each hop.
  const std::string name = dir.filename().string();
  // Folder "0-301" gives the route "301". The text is kept as it stands;
  // getThunderboltTopologyInfo is the one that takes a route apart.
  if (const size_t dash = name.find('-'); dash != std::string::npos) info.set("routeString", Value(name.substr(dash + 1)));
  return info;
}

Value DeviceInventory::getPortInfoForDevice(const fs::path& device) const {
  Value result = Value::dictionary();
  // Later levels overwrite earlier ones key by key. Since the climb goes outward, a value from an
  // outer device replaces the same key of an inner one, and keys the outer device lacks are kept.
  auto merge = [&](const Value& from) {
    if (const Dictionary* d = from.asDictionary())
      for (const auto& [k, v] : *d) result.set(k, v);
  };
  for (const fs::path& level : SelfAndParents(device, roots_.sysfs)) {
    // An empty level adds nothing and does not set the type, so the type names the last level that
    // did contribute.
    bool contributed = false;
    if (IsUSBDevice(level)) {
      const Value usb = getUSBDeviceInfo(level);
      if (usb.size() > 0) {
        merge(usb);
        result.set("type", Value("USB"));
        contributed = true;
      }
    } else if (IsThunderboltDevice(level)) {
      const Value tb = getThunderboltDeviceInfo(level);
      if (tb.size() > 0) {
        merge(tb);
        result.set("type", Value("Thunderbolt"));
        contributed = true;
      }
    }
    // A USB device with a valid address ends the climb here, before its hubs can overwrite its
    // values. Thunderbolt levels do not set busInfo, so past them the climb goes on towards the
    // root.
    if (contributed && result.contains("busInfo")) break;
  }
  // No level along the way described itself, so the device is taken as part of the machine. The
  // result is thus a dictionary with a type in every case.
  if (!result.contains("type")) result.set("type", Value("Built-in"));
  return result;
}

Value DeviceInventory::findDeviceForAudioDevice(const AudioDeviceEntry& device, AudioTransport& transport) const {
  // The transport is set on every path out, even when the returned value is null. Callers need
  // both: the transport picks the fallback texts, and a dictionary comes back only for USB.
  transport = AudioTransport::Virtual;
  if (device.alsaCard < 0) return Value();
  const fs::path card = fs::path(roots_.sysfs) / "class/sound" / ("card" + std::to_string(device.alsaCard));
  if (!Exists(card)) return Value();
  const std::vector<fs::path> chain = SelfAndParents(card / "device", roots_.sysfs);
  // Resolving a path that does not exist still yields the card's own folder and its parents. This
  // check discards that chain, and the card stays Virtual.
  if (!Exists(card / "device")) return Value();
  bool usb = false, thunderbolt = false, pci = false;
  // The flags are collected over the whole chain before any is tested, because they can overlap: a
  // USB headset also sits below the PCI device of its host controller. Testing USB first, then
  // Thunderbolt, then PCI lets the more specific attachment win.
  for (const fs::path& p : chain) {
    usb = usb || IsUSBDevice(p);
    thunderbolt = thunderbolt || IsThunderboltDevice(p);
    pci = pci || IsPCIDevice(p);
  }
  if (usb) {
    transport = AudioTransport::USB;
    return getPortInfoForDevice(card / "device");
  }
  if (thunderbolt) {
    transport = AudioTransport::Thunderbolt;
    return Value();
  }
  // A card on the PCI bus is the machine's own; one with neither (a
  // loopback or dummy driver) is software.
  if (pci) transport = AudioTransport::BuiltIn;
  return Value();
}

std::vector<DeviceInfo> DeviceInventory::getAudioDevices() const {
  // This local copy is used up as outputs claim their displays, so it has to live across the whole
  // loop and be built anew on each call.
  std::map<std::string, std::vector<std::string>> uuids = getDisplayUUIDMapping();
  std::vector<DeviceInfo> out;
  for (const AudioDeviceEntry& d : audioEntries()) {
    AudioTransport transport = AudioTransport::Virtual;
    const Value found = findDeviceForAudioDevice(d, transport);
    // A device with both kinds of channels yields two records, input first. They share what was
    // found in sysfs.
    for (int direction = 0; direction < 2; ++direction) {
      const bool input = direction == 0;
      if ((input ? d.inputChannels : d.outputChannels) == 0) continue;
      DeviceInfo info;
      info.name = d.name.empty() ? "Unknown" : d.name;
      info.uniqueID = d.uid.empty() ? "Unknown" : d.uid;
      info.deviceType = "Audio";
      info.direction = input ? "Input" : "Output";
      info.portType = TransportPortType(transport);
      if (found.isDictionary()) {
        if (!Str(found, "deviceName").empty()) info.name = Str(found, "deviceName");
        info.locationID = Str(found, "locationID");
        info.busInfo = Str(found, "busInfo");
        info.serialNumber = Str(found, "serialNumber");
        info.vendorID = Str(found, "vendorID");
        info.productID = Str(found, "productID");
        info.portDetails = !Str(found, "protocol").empty() ? Str(found, "protocol") : Str(found, "speed");
        // All three numbers are needed to build the ID, which holds the location in the upper 32
        // bits, then vendor and product with 16 bits each. 0x01320000, 0x1234 and 0x5678 give
        // "0x132000012345678". If one is missing, the ID from the audio list stays.
        const auto loc = HexField(info.locationID), vid = HexField(info.vendorID), pid = HexField(info.productID);
        if (loc && vid && pid)
          info.uniqueID = Format("0x%llx", static_cast<unsigned long long>((*loc << 32) | (*vid << 16) | *pid));
      }
      if (!input) {
        // A display's sound takes the display's UUID, one display per
        // output of that name in turn.
        auto it = uuids.find(d.name);
        if (it == uuids.end()) {
          // "<card>: <pcm name> (hw:N,M)" names the display in its middle.
          const size_t colon = d.name.find(": "), hw = d.name.rfind(" (hw:");
          // In "Card: Panel (hw:0,3)" the colon is at 4 and the suffix at 11, so the five
          // characters from 6 on give "Panel". The first ": " and the last " (hw:" are used, and
          // the length test rules out an empty middle.
          if (colon != std::string::npos && hw != std::string::npos && hw > colon + 2)
            it = uuids.find(d.name.substr(colon + 2, hw - colon - 2));
        }
        if (it != uuids.end() && !it->second.empty()) {
          // The UUID replaces whatever ID was set before. Removing it leaves the next one for
          // another output of the same name; once the list is empty, further outputs keep their
          // own ID.
          info.uniqueID = it->second.front();
          it->second.erase(it->second.begin());
        }
      }
      // Runs after the sysfs values are copied, as it tests what they left. Details and bus are
      // written as a pair from one table row, so the two texts agree.
      if (info.portDetails.empty()) {
        const auto [details, bus] = TransportDefaults(transport);
        info.portDetails = details;
        info.busInfo = bus;
      }
      if (info.locationID.empty()) info.locationID = Format("AudioDevice-%u", d.id);
      out.push_back(std::move(info));
    }
  }
  return out;
}

Value DeviceInventory::findUSBDeviceForCamera(const CameraEntry& camera, std::string& name) const {
  if (!camera.sysfsNode.empty()) {
    // The chain is ordered nearest first, so the first hit is the camera itself and not a hub
    // above it. If no level is a USB device, the searches below still run.
    for (const fs::path& p : SelfAndParents(fs::path(camera.sysfsNode) / "device", roots_.sysfs))
      if (IsUSBDevice(p)) {
        Value info = getPortInfoForDevice(p);
        return info;
      }
  }
  // No node to walk from: look for the USB device by name, else by the
  // "VID:" and "PID:" numbers the name carries.
  auto numberAfter = [&](const char* tag) -> uint64_t {
    // The number is decimal and ends at the next space or at the end of the name: "Cam VID:4660
    // PID:22136" gives 4660 and 22136, which are 1234 and 5678 in the hex of sysfs. A missing or
    // malformed number gives 0, which turns the ID search off.
    const size_t at = camera.name.find(tag);
    if (at == std::string::npos) return 0;
    const size_t from = at + std::strlen(tag);
    const size_t end = camera.name.find(' ', from);
    return ParseUnsigned(camera.name.substr(from, end == std::string::npos ? std::string::npos : end - from), 10)
        .value_or(0);
  };
  const uint64_t vid = numberAfter("VID:"), pid = numberAfter("PID:");
  std::vector<fs::path> devices;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(roots_.sysfs) / "bus/usb/devices", ec), end; !ec && it != end;
       it.increment(ec))
    if (IsUSBDevice(it->path())) devices.push_back(it->path());
  // Directory order is unspecified. Sorting makes the first match the same one on every call when
  // several devices fit.
  std::sort(devices.begin(), devices.end());
  for (const fs::path& dev : devices) {
    const std::string product = ReadAttribute(dev / "product").value_or("");
    // Either name may be the longer one. The empty product is ruled out first because every text
    // contains the empty text.
    if (!product.empty() && (Contains(product, camera.name) || Contains(camera.name, product)))
      return getPortInfoForDevice(dev);
  }
  // Reached only when no product name matched on any device. An attribute that cannot be read
  // compares unequal to the number, so an incomplete device is passed over.
  if (vid > 0 && pid > 0)
    for (const fs::path& dev : devices)
      if (ReadNumber(dev / "idVendor", 16) == vid && ReadNumber(dev / "idProduct", 16) == pid) {
        std::string product = ReadAttribute(dev / "product").value_or("");
        if (product.empty()) product = ReadAttribute(dev.parent_path() / "product").value_or("");
        // This is the only path that changes the caller's name, replacing a text that carried raw
        // numbers with the product's own.
        if (!product.empty()) name = product;
        return getPortInfoForDevice(dev);
      }
  return Value();
}

Value DeviceInventory::getThunderboltTopologyInfo(uint32_t deviceID) const {
  std::vector<fs::path> devices;
  std::error_code ec;
  const fs::path bus = fs::path(roots_.sysfs) / "bus/thunderbolt/devices";
  for (fs::directory_iterator it(bus, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // "<domain>-<route>"; XDomain links (with a ".") and the domains are none.
    if (n.find('-') != std::string::npos && n.find('.') == std::string::npos) devices.push_back(it->path());
  }
  std::sort(devices.begin(), devices.end());
  for (const fs::path& d : devices) {
    // An unreadable ID compares unequal and is skipped. Several devices of one model share this
    // number, so the first in name order is taken.
    if (ReadNumber(d / "device", 16) != deviceID) continue;
    const std::string n = d.filename().string();
    const size_t dash = n.find('-');
    const std::string domain = n.substr(0, dash), routeText = n.substr(dash + 1);
    const std::optional<uint64_t> route = ParseUnsigned(routeText, 16);
    Value info = Value::dictionary();
    if (const auto name = ReadAttribute(d / "device_name")) info.set("deviceName", Value(*name));
    if (const auto gen = ReadNumber(d / "generation", 10)) {
      static const char* const kProtocols[] = {"Thunderbolt 1", "Thunderbolt 2", "Thunderbolt 3", "Thunderbolt 4 / USB4"};
      // The clamp keeps the table index within 0 to 3: generation 0 reads as the first entry and
      // anything above 4 as the last.
      const uint64_t v = std::clamp<uint64_t>(*gen, 1, 4);
      info.set("protocol", Value(kProtocols[v - 1]));
      info.set("tbVersion", Value(std::to_string(v)));
    }
    if (const auto speed = ReadAttribute(d / "rx_speed")) info.set("speed", Value(*speed));
    if (const auto uid = ReadAttribute(d / "unique_id")) info.set("uid", Value(*uid));
    info.set("routeString", Value(routeText));
    info.set("busNumber", Value(domain));
    // The route's lowest byte is the port of the first hop; a second hop
    // means the device hangs off a hub (the device of the first hop).
    if (route && (*route & 0xFF) != 0) info.set("receptacle", Value(std::to_string(*route & 0xFF)));
    // For "0-301" the route is 0x301: the low byte gives receptacle 1, the next byte gives hub
    // port 3, and the hub is the folder "0-1". A longer route still names the hub of the first
    // hop, and its further bytes do not show here.
    if (route && (*route >> 8) != 0) {
      info.set("isConnectedThroughHub", Value(true));
      const fs::path hub = bus / Format("%s-%llx", domain.c_str(), static_cast<unsigned long long>(*route & 0xFF));
      info.set("hubName", Value(ReadAttribute(hub / "device_name").value_or("Unknown Hub")));
      info.set("hubPort", Value(std::to_string((*route >> 8) & 0xFF)));
    }
    return info;
  }
  return Value();
}

Value DeviceInventory::findPCIeDeviceForVideoDevice(const std::string& name) const {
  std::vector<fs::path> devices;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(roots_.sysfs) / "bus/pci/devices", ec), end; !ec && it != end;
       it.increment(ec))
    devices.push_back(it->path());
  std::sort(devices.begin(), devices.end());
  for (const fs::path& d : devices) {
    if (ReadAttribute(d / "removable").value_or("") != "removable") continue;  // not tunnelled
    const std::optional<uint64_t> vendor = ReadNumber(d / "vendor", 16), device = ReadNumber(d / "device", 16);
    const std::string label = ReadAttribute(d / "label").value_or("");
    const bool byModel = !label.empty() && (Contains(label, name) || Contains(name, label));
    // Matching by maker is the weaker test, used when the label does not fit or is absent. It
    // needs both the vendor number and the maker's word in the camera name.
    const bool byMaker = vendor == kCaptureCardVendor && Contains(name, "Blackmagic");
    if (!byModel && !byMaker) continue;
    Value info = Value::dictionary({{"type", "Thunderbolt"}});
    // An ID that cannot be read becomes 0 and is written as "0x0000"; the Thunderbolt lookup is
    // then left out rather than run with a number that means nothing.
    const uint32_t v = uint32_t(vendor.value_or(0) & 0xFFFF), p = uint32_t(device.value_or(0) & 0xFFFF);
    info.set("vendorID", Value(Format("0x%04x", v)));
    info.set("deviceID", Value(Format("0x%04x", p)));
    const Value topology = v != 0 && p != 0 ? getThunderboltTopologyInfo(p) : Value();
    const std::string tbName = Str(topology, "deviceName");
    // A match by maker alone could be another of its cards, so a known Thunderbolt name has to
    // agree with the camera name, or the search moves on. A label match needs no such second
    // proof.
    if (!byModel && !tbName.empty() && !Contains(tbName, name) && !Contains(name, tbName)) continue;
    if (topology.isDictionary()) {
      // The topology has no vendorID, deviceID or type key, so this copy leaves those set above
      // intact. It has to come before busInfo and protocol are written, since it would overwrite
      // the combined protocol text.
      for (const auto& [k, value] : *topology.asDictionary()) info.set(k, value);
      const std::string busNumber = Str(topology, "busNumber"), receptacle = Str(topology, "receptacle");
      std::string busInfo = "TB";
      if (!busNumber.empty() && !receptacle.empty()) {
        // Bus 0, receptacle 1 and hub port 3 give "TB Bus 0 Port 1-3". Without a receptacle only
        // the bus is named, and without a bus the text is just "TB".
        busInfo = "TB Bus " + busNumber + " Port " + receptacle;
        if (topology["isConnectedThroughHub"].boolValue() && !Str(topology, "hubPort").empty())
          busInfo += "-" + Str(topology, "hubPort");
      } else if (!busNumber.empty()) {
        busInfo = "TB Bus " + busNumber;
      }
      info.set("busInfo", Value(busInfo));
      // The speed is folded into the protocol because getVideoDevices takes the protocol first and
      // would not show the speed otherwise. If either is missing, the protocol stays as copied.
      if (!Str(topology, "protocol").empty() && !Str(topology, "speed").empty())
        info.set("protocol", Value(Str(topology, "protocol") + " (" + Str(topology, "speed") + ")"));
    } else {
      info.set("busInfo", Value("Thunderbolt"));
      info.set("protocol", Value("Thunderbolt"));
    }
    info.set("locationID", Value("PCIe-" + Str(info, "vendorID") + ":" + Str(info, "deviceID")));
    return info;
  }
  return Value();
}

std::vector<DeviceInfo> DeviceInventory::getVideoDevices() const {
  std::vector<DeviceInfo> out;
  for (const CameraEntry& c : cameraEntries()) {
    DeviceInfo info;
    info.name = c.name;
    info.uniqueID = c.uniqueID;
    info.deviceType = "Video";
    info.direction = "Input";
    // The name tests come first and settle the matter without reading sysfs. After them a PCIe
    // match is preferred, and the USB search runs only when that gives nothing.
    if (Contains(c.name, "FaceTime") || Contains(c.name, "Built-in")) {
      info.portType = "Built-in";
    } else if (Contains(c.name, "iPhone") || Contains(c.name, "iPad")) {
      info.portType = "Network";
    } else if (const Value pcie = findPCIeDeviceForVideoDevice(c.name); pcie.isDictionary()) {
      info.portType = Str(pcie, "type").empty() ? "Unknown" : Str(pcie, "type");
      info.locationID = Str(pcie, "locationID");
      info.busInfo = Str(pcie, "busInfo");
      info.portDetails = !Str(pcie, "protocol").empty() ? Str(pcie, "protocol") : Str(pcie, "speed");
      info.thunderboltUID = Str(pcie, "uid");
    } else {
      // A copy goes into the search so that the record takes a new name only when a device was
      // actually found.
      std::string name = c.name;
      const Value found = findUSBDeviceForCamera(c, name);
      if (found.isDictionary()) {
        info.name = name;
        info.serialNumber = Str(found, "serialNumber");
        info.portType = Str(found, "type").empty() ? "Unknown" : Str(found, "type");
        info.locationID = Str(found, "locationID");
        info.busInfo = Str(found, "busInfo");
        info.portDetails = !Str(found, "protocol").empty() ? Str(found, "protocol") : Str(found, "speed");
        info.vendorID = Str(found, "vendorID");
        info.productID = Str(found, "productID");
      } else {
        info.portType = "Unknown";
      }
    }
    // Depends on portType being settled above. Details and bus are filled together, so a missing
    // detail text also resets busInfo to the general wording for that port type.
    if (info.portDetails.empty()) {
      if (info.portType == "Built-in") {
        info.portDetails = "Built-in";
        info.busInfo = "Internal";
      } else if (info.portType == "Network") {
        info.portDetails = "Continuity Camera";
        info.busInfo = "Wireless";
      } else if (info.portType == "USB" || info.portType == "Thunderbolt") {
        info.portDetails = info.portType;
        info.busInfo = info.portType;
      } else {
        info.portDetails = "External";
        info.busInfo = "Unknown";
      }
    }
    if (info.locationID.empty()) info.locationID = info.uniqueID;
    out.push_back(std::move(info));
  }
  return out;
}

Value DeviceInventory::readEdidDisplays() const {
  Array displays;
  std::vector<fs::path> connectors;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(roots_.sysfs) / "class/drm", ec), end; !ec && it != end; it.increment(ec))
    if (Contains(it->path().filename().string(), "-")) connectors.push_back(it->path());
  // This order fixes the order of the returned array, and so decides which of two displays with
  // the same name is matched first.
  std::sort(connectors.begin(), connectors.end());
  for (const fs::path& c : connectors) {
    if (ReadAttribute(c / "status").value_or("") != "connected") continue;
    const std::optional<std::vector<uint8_t>> edid = ReadEdid(c / "edid");
    if (!edid) continue;
    const std::vector<uint8_t>& e = *edid;
    Value d = Value::dictionary();
    const std::string name = EdidText(e, 0xFC);
    if (!name.empty()) d.set("name", Value(name));
    // The folder name serves as the ID; getDisplayDevices later looks for "HDMI" or "DP" in it to
    // tell the port type.
    d.set("displayID", Value(c.filename().string()));
    // The binary serial is stored lowest byte first. Zero means that none was given, and only then
    // is the text serial used; if that is empty too, the key stays absent.
    const uint32_t serial = uint32_t(e[12]) | uint32_t(e[13]) << 8 | uint32_t(e[14]) << 16 | uint32_t(e[15]) << 24;
    const std::string serialText = EdidText(e, 0xFF);
    if (serial != 0)
      d.set("serialNumber", Value(Format("%u", serial)));
    else if (!serialText.empty())
      d.set("serialNumber", Value(serialText));
    // The two IDs have opposite byte orders: the vendor's high byte comes first, the product's low
    // byte comes first. Bytes 12 34 78 56 from offset 8 give vendor 0x1234 and product 0x5678.
    d.set("vendorID", Value(Format("0x%04x", unsigned(e[8]) << 8 | e[9])));
    d.set("productID", Value(Format("0x%04x", unsigned(e[10]) | unsigned(e[11]) << 8)));
    d.set("uuid", Value(DisplayUUIDFromEDID(e)));
    displays.push_back(std::move(d));
  }
  return Value(std::move(displays));
}

std::vector<DisplayEntry> DeviceInventory::activeDisplays() const {
  // The inventory's own source takes precedence and runs without the lock, which protects only the
  // process-wide hook.
  if (sources_.displays) return sources_.displays();
  std::lock_guard lock(gDisplayHookMutex);
  return DisplayHook() ? DisplayHook()() : std::vector<DisplayEntry>{};
}

namespace {

// For each active display, the connected display whose EDID names it (each
// taken once, in connector order), or -1.
std::vector<int> MatchDisplays(const std::vector<DisplayEntry>& active, const Value& edids) {
  // The results are indices into this very array, so a caller must pair them with the value it
  // passed in and not with a later read. If two active displays share a name, the first takes the
  // first connector and the second takes the next.
  std::vector<int> out(active.size(), -1);
  std::set<size_t> used;
  const Array* a = edids.asArray();
  for (size_t k = 0; a && k < active.size(); ++k)
    for (size_t i = 0; i < a->size(); ++i)
      if (!used.count(i) && Str((*a)[i], "name") == active[k].name) {
        used.insert(i);
        out[k] = int(i);
        break;
      }
  return out;
}

// Serial numbers as the display list compares them: as numbers when both
// are, else as texts.
bool SameSerialNumber(const std::string& a, const std::string& b) {
  // Comparing as numbers makes "007" equal to "7". Two empty serials do not match, since unknown
  // is not the same as equal.
  const std::optional<uint64_t> x = ParseUnsigned(a, 10), y = ParseUnsigned(b, 10);
  if (x && y) return *x == *y;
  return !a.empty() && a == b;
}

}  // namespace

Value DeviceInventory::getDisplaysFromEDID() const {
  Value displays = readEdidDisplays();
  const std::vector<DisplayEntry> active = activeDisplays();
  const std::vector<int> matched = MatchDisplays(active, displays);
  if (Array* a = displays.asArray()) {
    // Each display first gets false, so the key is present even when the main display has no EDID
    // match or the active list is empty.
    for (Value& d : *a) d.set("isMain", Value(false));
    for (size_t k = 0; k < active.size(); ++k)
      if (active[k].isMain && matched[k] >= 0) (*a)[size_t(matched[k])].set("isMain", Value(true));
  }
  return displays;
}

std::map<std::string, std::vector<std::string>> DeviceInventory::getDisplayUUIDMapping() const {
  // Displays of the same name collect their UUIDs in connector order, the order in which
  // getAudioDevices hands them out. A display whose EDID has no name is left out, as no output
  // could be matched to it.
  std::map<std::string, std::vector<std::string>> mapping;
  const Value displays = readEdidDisplays();
  if (const Array* a = displays.asArray())
    for (const Value& d : *a)
      if (!Str(d, "name").empty() && !Str(d, "uuid").empty()) mapping[Str(d, "name")].push_back(Str(d, "uuid"));
  return mapping;
}

std::optional<std::string> DeviceInventory::getDisplaySerialNumberForAudioUID(const std::string& uid) const {
  static constexpr std::string_view kPortSuffix = "_00000000";
  std::string id = uid;
  // The suffix is cut only when something precedes it. What remains has to equal a UUID computed
  // from a connected display exactly, letter case included, so other audio IDs yield nothing.
  if (id.size() > kPortSuffix.size() && id.ends_with(kPortSuffix)) id.resize(id.size() - kPortSuffix.size());
  if (id.empty()) return std::nullopt;
  const Value displays = readEdidDisplays();
  if (const Array* a = displays.asArray())
    for (const Value& d : *a)
      if (Str(d, "uuid") == id) {
        const std::string serial = Str(d, "serialNumber");
        // A display that is found but has no serial gives the same answer as no display at all.
        if (serial.empty()) return std::nullopt;
        return serial;
      }
  return std::nullopt;
}

Value DeviceInventory::findDisplayForAudioDevice(const DeviceInfo& device, const Value& displays) const {
  // Goes from UUID to serial, then from serial to an entry of the caller's list, so that list
  // needs a serialNumber but no uuid. If two entries share a serial, the first one is returned.
  const std::optional<std::string> serial = getDisplaySerialNumberForAudioUID(device.uniqueID);
  if (!serial) return Value();
  if (const Array* a = displays.asArray())
    for (const Value& d : *a)
      if (d.isDictionary() && SameSerialNumber(Str(d, "serialNumber"), *serial)) return d;
  return Value();
}

std::vector<DeviceInfo> DeviceInventory::getDisplayDevices() const {
  const std::vector<DisplayEntry> active = activeDisplays();
  // Read once and used for both matching and lookup, because the indices in matched are valid only
  // for this value.
  const Value edids = readEdidDisplays();
  const std::vector<int> matched = MatchDisplays(active, edids);
  std::vector<DeviceInfo> out;
  for (size_t k = 0; k < active.size(); ++k) {
    const DisplayEntry& d = active[k];
    DeviceInfo info;
    info.deviceType = "Video";
    info.direction = "Output";
    info.name = d.name;
    info.serialNumber = d.serialNumber;
    // The connector whose EDID names this display.
    if (matched[k] >= 0) {
      const Value& e = edids[size_t(matched[k])];
      // The serial from the active list wins; the EDID only fills a gap.
      if (info.serialNumber.empty()) info.serialNumber = Str(e, "serialNumber");
      info.vendorID = Str(e, "vendorID");
      info.productID = Str(e, "productID");
      // portDetails holds the connector name only for now. Both branches below overwrite it, and
      // the external one moves the name into busInfo.
      info.portDetails = Str(e, "displayID");
    }
    if (d.builtIn) {
      if (info.name.empty()) info.name = "Built-in Display";
      info.portType = "Built-in";
      info.busInfo = "Internal";
      info.portDetails = "Built-in";
    } else {
      if (info.name.empty()) info.name = "External Display";
      // Copied before portDetails is overwritten below. It is empty when no EDID matched, and then
      // both port type and bus read "External".
      const std::string connector = info.portDetails;
      // "card0-DP-1" contains "DP" and gives "DisplayPort"; a connector that has neither word,
      // like a DVI one, counts as "External".
      info.portType = Contains(connector, "HDMI") ? "HDMI" : Contains(connector, "DP") ? "DisplayPort" : "External";
      info.portDetails = info.portType;
      info.busInfo = connector.empty() ? "External" : connector;
    }
    // The hardware ID needs all three parts, because without a serial two displays of one model
    // would look the same. Otherwise the display number is used, written as eight hex digits.
    if (!info.vendorID.empty() && !info.productID.empty() && !info.serialNumber.empty())
      info.uniqueID = "Display-" + info.vendorID + ":" + info.productID + ":" + info.serialNumber;
    else
      info.uniqueID = Format("Display-0x%08x", d.displayID);
    info.locationID = info.uniqueID;
    // Added last, after the default names are in place, so that a nameless main display is still
    // marked. The unique ID does not include the name and so does not change with the main
    // display.
    if (d.isMain) info.name += " (Main)";
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace zelo
