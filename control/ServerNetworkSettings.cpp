/*
 * Keeps one process-wide set of network settings behind a mutex and builds such a set from the
 * user defaults. ServerNetworkSettingsFrom only returns its result; others see it once it is
 * passed to SetServerNetworkSettings. Readers get a copy, so a later change does not reach
 * settings they already hold.
 */
#include "control/ServerNetworkSettings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "core/Value.h"

namespace zelo {

namespace {

std::mutex gLock;
ServerNetworkSettings gSettings;

void ReadPort(const UserDefaults& d, const char* key, uint16_t& port) {
  const Value v = d.value(key);
  if (v.isNull()) return;
  const int64_t n = v.intValue(-1);
  // The range is checked before narrowing: 70000 would otherwise wrap to port 4464.
  if (v.isNumber() && n > 0 && n <= 0xFFFF) {
    port = static_cast<uint16_t>(n);
  } else {
    LogPrintf("### setting '%s' is no port number, %d kept\n", key, port);
  }
}

void ReadAddress(const UserDefaults& d, const char* key, uint32_t& address) {
  const Value v = d.value(key);
  if (v.isNull()) return;
  uint32_t a = 0;
  if (v.isString() && ParseDottedAddress(*v.asString(), &a)) {
    address = a;
  } else {
    LogPrintf("### setting '%s' is no IPv4 address, left at its default\n", key);
  }
}

void ReadAddressList(const UserDefaults& d, const char* key, std::vector<uint32_t>& list) {
  const Value v = d.value(key);
  if (v.isNull()) return;
  std::vector<std::string> texts;
  if (const Array* a = v.asArray()) {
    for (const Value& e : *a) texts.push_back(e.stringValue());
  } else if (const std::string* s = v.asString()) {
    size_t at = 0;
    while (at <= s->size()) {
      const size_t comma = std::min(s->find(',', at), s->size());
      std::string part = s->substr(at, comma - at);
      part.erase(0, part.find_first_not_of(' '));
      // For an empty part find_last_not_of gives npos, and adding 1 wraps to 0, so the erase has
      // nothing to remove.
      part.erase(part.find_last_not_of(' ') + 1);
      if (!part.empty()) texts.push_back(part);
      at = comma + 1;
    }
  }
  // A setting that is present replaces the list even when none of its entries parse; with an empty
  // list AddressAllowed admits only 127.0.0.1.
  list.clear();
  for (const std::string& t : texts) {
    uint32_t a = 0;
    if (ParseDottedAddress(t, &a)) {
      list.push_back(a);
    } else {
      LogPrintf("### setting '%s': '%s' is no IPv4 address, left out\n", key, t.c_str());
    }
  }
}

}  // namespace

void SetServerNetworkSettings(const ServerNetworkSettings& settings) {
  std::lock_guard lock(gLock);
  gSettings = settings;
}

ServerNetworkSettings GetServerNetworkSettings() {
  std::lock_guard lock(gLock);
  return gSettings;
}

ServerNetworkSettings ServerNetworkSettingsFrom(const UserDefaults& d) {
  ServerNetworkSettings s;
  ReadPort(d, "statusPort", s.statusPort);
  ReadAddressList(d, "commandSenders", s.commandSenders);
  ReadPort(d, "daemonPort", s.daemonPort);
  ReadPort(d, "citpPort", s.citpPort);
  ReadAddress(d, "citpGroup", s.citpGroup);
  ReadAddress(d, "citpSecondGroup", s.citpSecondGroup);
  ReadPort(d, "remoteAccessPort", s.remoteAccessPort);
  ReadAddress(d, "remoteAccessAddress", s.remoteAccessAddress);
  ReadAddressList(d, "remoteAccessClients", s.remoteAccessClients);
  return s;
}

bool AddressAllowed(uint32_t address, const std::vector<uint32_t>& allowed) {
  return address == kLoopbackHost || std::find(allowed.begin(), allowed.end(), address) != allowed.end();
}

bool ParseDottedAddress(const std::string& text, uint32_t* address) {
  in_addr a{};
  // inet_pton wants all four decimal parts and nothing else, so "10.1" or a leading space fails,
  // and address is then left untouched.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  if (address) *address = ntohl(a.s_addr);
  return true;
}

}  // namespace zelo
