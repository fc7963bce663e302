#pragma once
// Where the DMX-to-OSC converter's start-up configuration comes from: the
// file "dmx2osc.json" in the support folder, a dictionary with "dmx2osc"
// (an array of task dictionaries) and "dmx2osc_if" (the interface), else the
// preferences of the same names.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/Value.h"

namespace zelo {

struct Dmx2OscLaunch {
  std::string lines;      // the converter's task lines
  std::string interface;  // a dotted IPv4 address, or the name as given
};

// The address of a machine interface by its user-visible name ("Local" is
// 127.0.0.1); nullopt when there is none of that name.
std::optional<uint32_t> LocalInterfaceAddress(const std::string& name);

// Reads the file (when it exists) and falls back to the preference values;
// nullopt when there is nothing to start. lookup turns an interface name
// into an address (host order).
std::optional<Dmx2OscLaunch> ReadDmx2OscConfig(
    const std::string& path, const Value& prefConfig, const Value& prefInterface,
    const std::function<std::optional<uint32_t>(const std::string&)>& lookup);

}  // namespace zelo
