/*
 * Builds the converter's launch settings from the JSON file and the preferences, then turns the
 * interface into a dotted address where it can. The two settings fall back separately, so a file
 * that gives just the task list still takes its interface from the preferences.
 */
#include "app/Dmx2OscConfig.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "core/AtomicFile.h"
#include "core/DictListText.h"
#include "core/Json.h"
#include "core/LogPrintf.h"

namespace zelo {

std::optional<uint32_t> LocalInterfaceAddress(const std::string& name) {
  // In host order, like the ntohl() result below.
  if (name == "Local") return INADDR_LOOPBACK;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<uint32_t> found;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // getifaddrs() may list an interface without an address. One with several IPv4 addresses gives
    // the first.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
    if (name != i->ifa_name) continue;
    found = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return found;
}

std::optional<Dmx2OscLaunch> ReadDmx2OscConfig(
    const std::string& path, const Value& prefConfig, const Value& prefInterface,
    const std::function<std::optional<uint32_t>(const std::string&)>& lookup) {
  // Null means not given by the file. A missing file, a JSON error or a top level that is no
  // dictionary leaves both null, so the preferences apply.
  Value config;
  Value interface;
  bool missing = false;
  if (std::optional<std::vector<uint8_t>> bytes = readFileBytes(path, nullptr, &missing)) {
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::optional<Value> parsed = parseJson(text, &error);
    if (!parsed) {
      LogPrintf("JSON error in dmx2osc.json:\n   %s\n", error.c_str());
    } else if (parsed->isDictionary()) {
      if (const Value* c = parsed->find("dmx2osc")) config = *c;
      if (const Value* i = parsed->find("dmx2osc_if")) interface = *i;
      LogPrintf("loading dmx2osc from JSON dict [%s]\n", interface.stringValue().c_str());
      LogPrintf("dict %s\n", writeJson(*parsed).c_str());
    }
  }
  if (config.isNull()) config = prefConfig;
  if (interface.isNull()) interface = prefInterface;
  if (config.isNull()) return std::nullopt;
  std::optional<std::string> lines = DescribeDictArray(config);
  if (!lines) {
    LogLine("dmx2osc configuration is not a list of tasks, not started");
    return std::nullopt;
  }
  Dmx2OscLaunch launch;
  launch.lines = *lines;
  launch.interface = interface.isString() ? *interface.asString() : std::string();
  in_addr dotted{};
  // Text that already parses as an address is kept as it is; the rest is looked up as a name.
  if (!launch.interface.empty() && inet_aton(launch.interface.c_str(), &dotted) == 0) {
    const std::optional<uint32_t> address = lookup ? lookup(launch.interface) : std::nullopt;
    if (address) {
      in_addr a{};
      a.s_addr = htonl(*address);
      char buf[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &a, buf, sizeof buf);
      launch.interface = buf;
    } else {
      // The launch still goes ahead, with the name left untranslated.
      LogPrintf("dmx2osc couldn't translate interface: '%s'\n", launch.interface.c_str());
    }
  }
  return launch;
}

}  // namespace zelo
