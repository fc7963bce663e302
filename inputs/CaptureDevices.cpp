/*
 * Turns the platform layer's capture devices into plain CaptureDeviceInfo records, the
 * test-pattern device among them.
 */
#include "inputs/CaptureDevices.h"

#include "platform/VideoCapture.h"

namespace zelo {
namespace {

CaptureDeviceInfo InfoOf(const CaptureDevice& d) {
  return {d.localizedName(), d.uniqueID(), d.manufacturer(), true, d.busInfo()};
}

}  // namespace

CaptureDeviceInfo TestPatternDevice() {
  const TestPatternSettings defaults;
  // When the lookup finds nothing, the same defaults fill the record, so the caller gets an entry
  // either way.
  if (CaptureDevicePtr d = CaptureDeviceWithUniqueID(defaults.uniqueID, "/nonexistent")) return InfoOf(*d);
  return {defaults.name, defaults.uniqueID, "Zelo", true, defaults.busInfo};
}

std::vector<CaptureDeviceInfo> ListCaptureDevices(const std::string& devRoot) {
  std::vector<CaptureDeviceInfo> out;
  for (const CaptureDevicePtr& d : CaptureDevices(devRoot)) out.push_back(InfoOf(*d));
  return out;
}

}  // namespace zelo
