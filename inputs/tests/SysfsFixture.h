#pragma once
// A sysfs tree in a temporary folder, laid out as the kernel does: devices
// under devices/, class and bus entries as symbolic links into them.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/TempDir.h"

namespace sysfsfixture {

namespace fs = std::filesystem;

class SysfsTree {
 public:
  SysfsTree() : root_(dir_.path() / "sys"), dev_(dir_.path() / "dev") {
    fs::create_directories(root_);
    fs::create_directories(dev_);
    // The USB host controller on the PCI bus.
    pci_ = device("devices/pci0000:00/0000:00:14.0", {{"vendor", "0x8086"}, {"device", "0xa36d"}, {"class", "0x0c0330"}});
  }
  const fs::path& root() const { return root_; }
  const fs::path& dev() const { return dev_; }
  const fs::path& pci() const { return pci_; }

  fs::path device(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) const {
    const fs::path d = root_ / path;
    fs::create_directories(d);
    for (const auto& [name, text] : files) std::ofstream(d / name) << text << "\n";
    return d;
  }
  void link(const std::string& at, const fs::path& target) const {
    const fs::path l = root_ / at;
    fs::create_directories(l.parent_path());
    fs::remove(l);
    fs::create_directory_symlink(fs::relative(target, l.parent_path()), l);
  }
  // The root hub of a bus, once.
  fs::path bus(int n) const {
    return device((pci_ / ("usb" + std::to_string(n))).lexically_relative(root_).string(),
                  {{"busnum", std::to_string(n)}, {"devpath", "0"}, {"idVendor", "1d6b"}, {"idProduct", "0002"}});
  }
  // A USB device below parent, at "<bus>-<devpath>".
  fs::path usb(const fs::path& parent, int busnum, const std::string& devpath, const std::string& vendor,
               const std::string& product, const std::string& speed, const std::string& productName,
               const std::string& serial = "") const {
    std::vector<std::pair<std::string, std::string>> files = {{"busnum", std::to_string(busnum)},
                                                              {"devpath", devpath},
                                                              {"idVendor", vendor},
                                                              {"idProduct", product},
                                                              {"speed", speed},
                                                              {"version", " 2.00"},
                                                              {"product", productName}};
    if (!serial.empty()) files.push_back({"serial", serial});
    const std::string name = std::to_string(busnum) + "-" + devpath;
    const fs::path d = device((parent / name).lexically_relative(root_).string(), files);
    link("bus/usb/devices/" + name, d);
    return d;
  }
  // A sound card on an interface of a device.
  void soundCard(const fs::path& device, int card) const {
    const fs::path iface = device / (device.filename().string() + ":1.0");
    const fs::path c = this->device((iface / "sound" / ("card" + std::to_string(card))).lexically_relative(root_).string(), {{"id", "Fixture"}});
    link("class/sound/card" + std::to_string(card), c);
    link((c / "device").lexically_relative(root_).string(), iface);
  }
  // A V4L2 node on an interface of a device; "index" 1 marks a metadata node.
  fs::path videoNode(const fs::path& device, const std::string& node, const std::string& name, int index = 0) const {
    const fs::path iface = device / (device.filename().string() + ":1.0");
    const fs::path v = this->device((iface / "video4linux" / node).lexically_relative(root_).string(),
                                    {{"name", name}, {"index", std::to_string(index)}});
    link("class/video4linux/" + node, v);
    link((v / "device").lexically_relative(root_).string(), iface);
    return v;
  }
  void removeClassEntry(const std::string& at) const { fs::remove(root_ / at); }

  // An EDID base block: maker "DEL", the product code, the serial number
  // and a name descriptor.
  static std::vector<uint8_t> edid(const std::string& name, uint32_t serial, uint16_t product = 0x1234) {
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, e.begin());
    e[8] = 0x10;
    e[9] = 0xAC;
    e[10] = uint8_t(product);
    e[11] = uint8_t(product >> 8);
    for (int i = 0; i < 4; ++i) e[12 + i] = uint8_t(serial >> (8 * i));
    e[57] = 0xFC;
    for (size_t i = 0; i < 13; ++i) e[59 + i] = i < name.size() ? uint8_t(name[i]) : (i == name.size() ? 0x0A : 0x20);
    return e;
  }
  // A DRM connector of the graphics card with its status and EDID.
  void connector(const std::string& name, const std::string& status, const std::vector<uint8_t>& edid) const {
    const fs::path c = device("devices/pci0000:00/0000:00:02.0/drm/card0/" + name, {{"status", status}});
    std::ofstream(c / "edid", std::ios::binary)
        .write(reinterpret_cast<const char*>(edid.data()), std::streamsize(edid.size()));
    link("class/drm/" + name, c);
  }

 private:
  testkit::TempDir dir_;
  fs::path root_, dev_, pci_;
};

}  // namespace sysfsfixture
