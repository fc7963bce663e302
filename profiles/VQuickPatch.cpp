/*
 * Turns a quick-patch template into a tree of plain objects: a patch holds devices and a device
 * holds components. QuickPatchFromPath reads the bytes and passes them to QuickPatchFromData,
 * which parses them and has each compound_device element build its device, which in turn builds
 * its components. Failure at any point before the tree is read gives a fresh patch without devices
 * rather than a null pointer. The Description methods nest the same way, each one appending the
 * text of its children.
 */
#include "profiles/VQuickPatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/StringFormat.h"
#include "core/XmlDateString.h"
#include "core/XmlHelpers.h"
#include "profiles/ProfileXml.h"

std::shared_ptr<VQuickPatchComponent> VQuickPatchComponent::ComponentWithElement(const zelo::XmlElement& e) {
  auto c = Component();
  c->option = zelo::ChildString(e, "option");
  c->channelOffset = static_cast<uint16_t>(zelo::ChildIntValue(e, "channel_offset", 0));
  c->dmxOffset = static_cast<uint16_t>(zelo::ChildIntValue(e, "dmx_offset", 0));
  // Fallback for the separate x_offset and y_offset elements: up to two numbers from one text.
  // "12.7 -3" gives 12 and -3, and an x_offset of 5 would then replace the 12.
  double scanned[2] = {0, 0};
  const std::string location = zelo::ChildString(e, "location_offset");
  const char* p = location.c_str();
  for (double& v : scanned) {
    char* end = nullptr;
    const double d = std::strtod(p, &end);
    // strtod consumed nothing, so the remaining numbers stay 0; "3" sets x alone.
    if (end == p) break;
    v = d;
    p = end;
  }
  // Converting a double outside int's range is undefined, hence the clamp to two billion either
  // way; strtod also accepts "inf" and "nan", which become 0 here.
  auto truncated = [](double d) {
    return std::isfinite(d) ? static_cast<int>(std::clamp(std::trunc(d), -2e9, 2e9)) : 0;
  };
  c->locationX = zelo::ChildIntValue(e, "x_offset", truncated(scanned[0]));
  c->locationY = zelo::ChildIntValue(e, "y_offset", truncated(scanned[1]));
  return c;
}

std::string VQuickPatchComponent::Description() const {
  return StringWithFormat(
      "QP Component - %@  chan \xE2\x88\x86: %d  dmx \xE2\x88\x86: %d  loc x \xE2\x88\x86: %d  loc y "
      "\xE2\x88\x86: %d",
      option, int(channelOffset), int(dmxOffset), int(locationX), int(locationY));
}

std::shared_ptr<VQuickPatchDevice> VQuickPatchDevice::DeviceWithElement(const zelo::XmlElement& e) {
  auto d = Device();
  d->name = zelo::ChildString(e, "name");
  d->dmxCount = static_cast<uint16_t>(zelo::ChildIntValue(e, "number_of_dmx_channels", 0));
  // Only the element's presence counts; its content is not read.
  d->preselected = zelo::ElementExists(e, "preselected_option");
  for (const zelo::XmlElement& c : e.children("device")) {
    auto component = VQuickPatchComponent::ComponentWithElement(c);
    // Must come before the push, which moves the component pointer away. Offsets 0, 12 and 4 give
    // 12; a device without components keeps 0.
    d->maxChannelOffset = std::max(d->maxChannelOffset, component->channelOffset);
    d->components.push_back(std::move(component));
  }
  return d;
}

std::string VQuickPatchDevice::Description() const {
  std::string text = StringWithFormat("QP Device name: %@  dmxCount: %d  preselected: %@", name,
                                      int(dmxCount), preselected ? "YES" : "NO");
  for (const auto& c : components) text += "\n  " + c->Description();
  return text;
}

std::shared_ptr<VQuickPatch> VQuickPatch::QuickPatchFromPath(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return QuickPatch();
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return QuickPatch();
  return QuickPatchFromData(bytes);
}

std::shared_ptr<VQuickPatch> VQuickPatch::QuickPatchFromData(std::span<const uint8_t> data) {
  auto q = QuickPatch();
  auto doc = ProfileXmlDocument::Parse(data, "a quick-patch template");
  if (!doc) return q;
  const zelo::XmlElement root = doc->Root();
  q->fixture = zelo::ChildString(root, "name");
  q->manufacturer = zelo::ChildString(root, "manufacturer");
  // strtof gives 0 when the text does not begin with a number.
  q->format = std::strtof(zelo::ChildString(root, "format").c_str(), nullptr);
  // Without a chronicle element, modDate keeps the time the constructor set.
  if (zelo::XmlElement chronicle = root.child("chronicle"))
    q->modDate = zelo::DateWithXMLDateString(zelo::ChildString(chronicle, "mod_date"));
  for (const zelo::XmlElement& d : root.children("compound_device"))
    q->devices.push_back(VQuickPatchDevice::DeviceWithElement(d));
  return q;
}

std::shared_ptr<VQuickPatchDevice> VQuickPatch::DeviceWithName(const std::string& deviceName) const {
  for (const auto& d : devices)
    if (d->name == deviceName) return d;
  // This device is not added to the patch, so changes made to it are lost to later lookups, while
  // a device found above is shared with the patch.
  return VQuickPatchDevice::Device();
}

std::string VQuickPatch::Description() const {
  const std::string date = modDate ? StringWithFormat("%f", modDate->sinceReference) : "(null)";
  std::string text =
      StringWithFormat("VQuickPatch - name: %@ date: %@  format: %f", Name(), date, double(format));
  // The prefix indents only a device's first line; its component lines bring their own two spaces,
  // so both appear at the same depth.
  for (const auto& d : devices) text += "\n  " + d->Description();
  return text;
}
