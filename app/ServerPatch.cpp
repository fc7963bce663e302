// The server patch: fixture-table entries of the patched servers and their
// parts, the conflict rules that keep two entries off the same server or the
// same DMX channels, and the add operations of the patch dialog and of show
// loading.
#include <algorithm>
#include <mutex>

#include "app/Alerts.h"
#include "app/PlaythreadLock.h"
#include "app/ZvOController.h"
#include "console/VLog.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "show/ZvPatchCommon.h"
#include "ui/toolkit/ZvDocument.h"

namespace zelo {
namespace {

// The fixture-table entry of a server itself (its parts are added beside it).
Value ServerEntry(const std::string& profileName, const std::string& name, const Value& loc, uint8_t type,
                  const std::optional<std::string>& primary) {
  // The server is its own name prefix and has no "Parent"; its parts carry the server's name in
  // both fields.
  Value server = Value::dictionary({{"FixtureLibraryWithVProfilesRef", profileName},
                                    {"fixtureNamePrefix", name},
                                    {"Name", name},
                                    {"Location", loc},
                                    {"ZeloProfileType", static_cast<int>(type)}});
  // Without a primary server the key is left out, not stored as an empty string.
  if (primary) server.set("primaryServerName", *primary);
  return server;
}

constexpr int kVLogError = 2;
constexpr int kVLogInfo = 4;
constexpr int kVLogQuiet = 6;
constexpr int kUniverseChannels = 512;
// Art-Net port addresses have 15 bits, so the highest is 2^15 - 1.
constexpr int64_t kArtNetMaxUniverse = 32767;
// The first universe refused for sACN, whose range ends at 63999.
constexpr int64_t kSacnFirstBadUniverse = 64000;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint8_t kCompanionServerType = 7;
// addFixtureCollection sends types below this to oldZEloV3_addFixtureCollection and builds the
// others from blueprints.
constexpr uint8_t kFirstBlueprintType = 16;

const char* const kConflictHelp =
    "If you are wanting to reconfigure an existing Zelo fixture, right click on the Server in the browser, "
    "choose 'Change Configuration'. There, you can change the number of layers or outputs, IP address, and "
    "Art-Net/sACN location.";

// Checks the shape of the sequences: the lead byte sets the length, and the bytes after it must
// start with the bits 10. 0xC3 0xA9 passes (0xC3 >> 5 is 6, so two bytes), a lone 0xA9 fails, and
// an empty string is valid.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// A count below 4 means the text is not an address at all; bad means it was refused for another
// reason. The address is usable when the count is 4 and bad is false.
struct ParsedAddress {
  int count = 0;  // numbers read
  uint32_t address = 0;
  bool bad = false;
};

// Four decimal numbers separated by periods, as the operator types them.
ParsedAddress ParseAddress(const std::string& text, bool dmx) {
  ParsedAddress out;
  if (!ValidUtf8(text)) {
    out.bad = true;
    // The count is set to 4 so that wouldCauseConflict gets past its format test, whose message
    // quotes the text, and reports the address through bad.
    out.count = 4;
    return out;
  }
  int64_t parts[4] = {0, 0, 0, 0};
  size_t i = 0;
  while (out.count < 4) {
    while (i < text.size() && text[i] == ' ') ++i;
    // Spaces are skipped in front of a number, not behind it: "10. 0.0.5" reads, while "10 .0.0.5"
    // stops after one number. Text after the fourth number is not looked at.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
    int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The cap stops a long run of digits from overflowing, and a capped value is still far above
      // 255, so the range test below catches it.
      v = std::min<int64_t>(v * 10 + (text[i] - '0'), int64_t{1} << 40);
      ++i;
    }
    parts[out.count++] = v;
    if (out.count < 4) {
      if (i >= text.size() || text[i] != '.') break;
      ++i;
    }
  }
  if (out.count < 4) return out;
  // The 255 limit holds for Art-Net and sACN. For other protocols a larger part is cut to its low
  // eight bits, so 300 becomes 44.
  if (dmx && std::any_of(std::begin(parts), std::end(parts), [](int64_t p) { return p > 255; })) {
    out.bad = true;
    return out;
  }
  out.address = (static_cast<uint32_t>(parts[0]) << 24) | (static_cast<uint32_t>(parts[1] & 0xFF) << 16) |
                (static_cast<uint32_t>(parts[2] & 0xFF) << 8) | static_cast<uint32_t>(parts[3] & 0xFF);
  return out;
}

// The effective universe is base plus offset: a part with base 3 and offset 1 sits on universe 4.
int64_t UniverseOf(const Value& loc) {
  return LocationNumber(loc["Universe"]) + LocationNumber(loc["UniverseOffsetV4"]);
}

// A count of 0 or below stands for a whole universe of 512. The upper clamp keeps the later sums
// and the casts to int32_t within range.
int64_t ChannelsOf(const Value& profile) {
  const int64_t c = std::clamp<int64_t>(profile["Channels"].intValue(), 0, 1 << 20);
  return c == 0 ? kUniverseChannels : c;
}

// Keys in entry overwrite their namesakes; keys that just the existing entry has survive. An entry
// that is not a dictionary changes nothing.
void MergeInto(Value& existing, const Value& entry) {
  if (const Dictionary* d = entry.asDictionary())
    for (const auto& [k, v] : *d) existing.set(k, v);
}

int CriticalAlert(const std::string& message, const std::string& informative) {
  AlertRequest r;
  r.message = message;
  r.informative = informative;
  r.buttons = {"OK"};
  r.style = AlertStyle::Critical;
  return CurrentAlertPresenter().runAlert(r).response;
}

// The legacy servers' own profile names by type.
std::string LegacyProfileName(std::string name, uint8_t type) {
  // The whole name is replaced, not extended: for type 12, a name starting with "Zelo Layer"
  // becomes "Zelo Layer V38 Ardeno". Types not listed here, and names with another beginning, come
  // back unchanged.
  if (type == 6 && name.starts_with("Zelo Master")) return "Zelo Master Sweepra Dual";
  const char* tail = type == 10 || type == 11   ? "V3 Ardeno"
                     : type == 12 || type == 13 ? "V38 Ardeno"
                     : type == 14 || type == 15 ? "V38 Pimsy"
                                                : nullptr;
  if (!tail) return name;
  if (name.starts_with("Zelo Master")) return std::string("Zelo Master ") + tail;
  if (name.starts_with("Zelo Layer")) return std::string("Zelo Layer ") + tail;
  return name;
}

}  // namespace

// Creates the containers on demand, so callers can use the result without a check. A value of the
// wrong kind is replaced by an empty dictionary. The reference points into showData_ and does not
// outlive a replacement of it.
Value& ZvOController::fixtureTable() {
  if (!showData_.isDictionary()) showData_ = Value(Dictionary{});
  Value* table = showData_.find("DataByFixtureName");
  if (!table || !table->isDictionary()) {
    showData_.set("DataByFixtureName", Value(Dictionary{}));
    table = showData_.find("DataByFixtureName");
  }
  return *table;
}

// Checks the entry's own location first, then compares it with the patched entries and returns at
// the first conflict. Nonzero flags mean refusal; a message with flags 0 is a warning. oldName
// lets a renamed entry ignore its former self, and a channel count of 0 stands for 512.
ZvPatchConflicts ZvOController::wouldCauseConflict(const Value& entry, const std::string& /*name*/,
                                                   const std::optional<std::string>& oldName,
                                                   int32_t dmxChannelCount) {
  const Value& loc = entry["Location"];
  // An entry without a location occupies nothing, so it cannot conflict.
  if (!loc.isDictionary()) return {};
  const std::string name = entry["Name"].stringValue();
  const std::string protocol = loc["Protocol"].stringValue();
  const bool dmx = protocol == "ArtNet" || protocol == "sACN";
  const bool sacn = protocol == "sACN";
  if (!loc["IP_addr"].isString())
    return {kConflictBadAddress, StringWithFormat("??? Missing IP address for %@", name)};
  const std::string ipText = loc["IP_addr"].stringValue();
  const ParsedAddress ip = ParseAddress(ipText, dmx);
  if (ip.count < 4)
    return {kConflictBadAddress, StringWithFormat("Invalid IP Address format %@ for %@", ipText, name)};
  const int64_t univ = UniverseOf(loc);
  const std::string univText = StringWithFormat("%d", univ);
  const int64_t addr = LocationNumber(loc["DmxAddressOneBased"]);
  const int64_t count = dmxChannelCount == 0 ? kUniverseChannels : dmxChannelCount;
  const auto artnetRange = [&] {
    return StringWithFormat(
        "Out of range value for %@.\n IP %@\n Artnet Universe %@ (valid range 1 to 32767)\n Channel %@ "
        "(valid "
        "range 1-512)",
        name, ipText, univText, addr);
  };
  if (dmx) {
    // Faults in the entry's own values are gathered as bits, so a single result can report a wrong
    // address, channel and universe together.
    uint64_t flags = ip.bad ? uint64_t{kConflictBadAddress} : 0;
    if (addr < 1 || addr > kUniverseChannels) flags |= kConflictBadDmxAddress;
    if (!sacn) {
      if (univ < 0 || univ > kArtNetMaxUniverse) flags |= kConflictBadUniverse;
    } else {
      if (univ >= kSacnFirstBadUniverse || univ < 1) flags |= kConflictBadUniverse;
      // Universe 0 already failed the range test above; this branch just gives it a message of its
      // own.
      if (univ == 0)
        return {flags,
                StringWithFormat("Out of range value for %@.\nsACN universe of 0 is invalid\n(valid range 1 "
                                 "to 63999)",
                                 name)};
    }
    if (flags)
      return {flags,
              sacn ? StringWithFormat("Out of range value for %@.\n IP %@\n sACN Universe %@ (valid range 1 "
                                      "to 63999)\n Channel %@ (valid range 1-512)",
                                      name, ipText, univText, addr)
                   : artnetRange()};
  } else if (ip.bad) {
    return {kConflictBadAddress, artnetRange()};
  }
  // Tested after the range checks, so this flag comes back alone. oldZEloV3_addFixtureCollection
  // relies on that when it compares the flags for equality.
  if (dmx && ipText.starts_with("169"))
    return {
        kConflictSelfAssigned,
        StringWithFormat("%@ is a self-assigned IP address, which can change very often.  Do not use this IP "
                         "address, since Helmic uses the Zelo IP Address to uniquely identify the Zelo.  See "
                         "Network Troubleshooting in Help Menu Quick Start guide.",
                         ipText)};

  const Value temp = patch_.tempUpdatedProfiles ? patch_.tempUpdatedProfiles() : Value();
  // The channel counts of the other entries come from the updated profiles if there are any,
  // otherwise from the library stored in the show.
  const Value& profiles =
      temp.isDictionary() && temp.size() > 0 ? temp : showData_["FixtureLibraryWithVProfiles"];
  std::optional<std::string> broadcastWarning;
  const Dictionary* table = fixtureTable().asDictionary();
  for (const auto& [key, o] : *table) {  // names in ascending order
    if (!o.isDictionary()) continue;
    const std::string oName = o["Name"].stringValue();
    // A server and its parts share an address and overlapping channels by design, so the pair is
    // skipped in both directions. Two parts of the same server are still compared with each other.
    if (entry["Parent"].isString() && entry["Parent"].stringValue() == oName) continue;
    if (o["Parent"].isString() && o["Parent"].stringValue() == name) continue;
    if (oldName && oName == *oldName) continue;
    const Value& oLoc = o["Location"];
    if (!oLoc.isDictionary()) continue;
    const bool oSacn = oLoc["Protocol"].stringValue() == "sACN";
    const int64_t oUniv = UniverseOf(oLoc);
    const int64_t oAddr = LocationNumber(oLoc["DmxAddressOneBased"]);
    const std::string oIpText = oLoc["IP_addr"].stringValue();
    const ParsedAddress oParsed = ParseAddress(oIpText, oSacn || oLoc["Protocol"].stringValue() == "ArtNet");
    // An address that cannot be used becomes 0, so it matches no ordinary address and does not
    // count as broadcast.
    const uint32_t oIp = oParsed.count == 4 && !oParsed.bad ? oParsed.address : 0;
    const int64_t oCount = ChannelsOf(profiles[o["FixtureLibraryWithVProfilesRef"].stringValue()]);

    // An address ending in 255 is taken as broadcast, which may reach the other server whatever
    // its own address is.
    const bool broadcast = (ip.address & 0xFF) == 255 || (oIp & 0xFF) == 255;
    const bool bothSacn = sacn && oSacn;
    // Different addresses normally keep two entries apart. A broadcast address reaches beyond its
    // own number, and two sACN entries are told apart by universe, so those pairs go on to the
    // overlap test.
    if (ip.address != oIp && !broadcast && !bothSacn) continue;
    // Held back until the loop ends, because a real conflict found later takes precedence. With
    // several matches the last one supplies the text.
    if (broadcast && dmx)
      broadcastWarning = StringWithFormat(
          "Conflict between '%@' and '%@'.  Broadcast IP addresses %@ and/or %@ are not fully supported!  "
          "Zelo "
          "Helmic needs a specific Zelo IP address in order to get status feedback from an Zelo.  For this "
          "reason, Zelo Helmic also currently sends Artnet packets to a specific Zelo IP address (even "
          "though "
          "Artnet is normally a broadcast protocol).",
          name, oName, ipText, oIpText);
    if (ip.address == oIp && !dmx && protocol == oLoc["Protocol"].stringValue()) {
      if (protocol == "ShowControl")
        return {kConflictWithEntry, "There can only be one Show Controller patched!"};
      // Outside Art-Net and sACN the port tells two entries at one address apart. Different ports
      // skip the universe and channel test below.
      if (loc["IP_port"] == oLoc["IP_port"])
        return {kConflictWithEntry,
                StringWithFormat("Conflict between '%@' and '%@'. Duplicate IP address %@ / port %@", name,
                                 oName, ipText, loc["IP_port"].intValue())};
      continue;
    }
    // The ranges are half-open. Channels 1 to 40 against a start of 41 give first 41 and end 41,
    // no overlap. Against 20 channels from 30 they give first 30 and end 41, a length of 11.
    const int64_t first = std::max(addr, oAddr);
    const int64_t end = std::min(addr + count, oAddr + oCount);
    if (univ != oUniv || first >= end) continue;
    // From here on the pair is in conflict. The further bits say why, and kConflictAddressKind
    // goes with both address reasons, loopback and same address.
    uint64_t flags = kConflictWithEntry;
    if (ip.address == kLoopback || oIp == kLoopback) flags |= kConflictLoopback | kConflictAddressKind;
    if (ip.address == oIp) flags |= kConflictSameAddress | kConflictAddressKind;
    if (bothSacn) flags |= kConflictSameSacnUniverse;
    const std::string overlap =
        StringWithFormat(bothSacn ? "(Overlap at sACN Universe %@, channel %d, length %d)."
                                  : "(Overlap at Artnet Universe %@, channel %d, length %d).",
                         univText, first, end - first);
    const std::string header = StringWithFormat("Conflict between '%@' and '%@'.  ", name, oName);
    // The same address is reported first, even when both entries use sACN. What remains after the
    // next test is a pair in which one address is broadcast.
    if (ip.address == oIp)
      return {flags, StringWithFormat("%@\nERROR: IP address %@ and %@ are the same!  %@", header, ipText,
                                      oIpText, overlap)};
    if (bothSacn)
      return {flags, StringWithFormat("%@\nERROR: Zeloes use same sACN Universe %@.\n%@", header, univText,
                                      overlap)};
    return {flags, StringWithFormat("%@\nERROR: IP addresses %@ and %@ will command the same Zelo.  %@",
                                    header, ipText, oIpText, overlap)};
  }
  return {0, broadcastWarning};
}

// Shows warnings as well as refusals and decides nothing; callers test the flags themselves.
void ZvOController::reportConflicts(const std::string& title, const ZvPatchConflicts& conflicts) {
  if (conflicts.message) RunAppAlert(title, *conflicts.message, {"Cancel"});
}

// Names are compared as prefixes in both directions, because parts are named after their server
// plus a suffix. With "Wall 1" patched, "Wall" and "Wall 10" are both refused. An empty string is
// a prefix of any name, so an empty name passes only while no fixture exists.
bool ZvOController::isFixtureNameUnique(const std::string& name) const {
  for (const auto& f : fixtures_) {
    const std::string n = f->fixtureName(), p = f->fixtureNamePrefix();
    if (p.starts_with(name) || n.starts_with(name) || name.starts_with(n) || name.starts_with(p))
      return false;
  }
  return true;
}

void ZvOController::logPatch(const Value& entry, const std::string& name) {
  const Value& loc = entry["Location"];
  const int64_t univ = LocationNumber(loc["Universe"]);
  const int64_t addr = LocationNumber(loc["DmxAddressOneBased"]);
  // Blueprint parts carry an offset and get the longer line with base, offset and sum; other
  // entries log the plain universe.
  if (!loc.contains("UniverseOffsetV4")) {
    LogAtLevel(kLogInfo, "[Patch] Adding fixture '%@' univ %d addr %d", name, univ, addr);
    return;
  }
  const int64_t offset = LocationNumber(loc["UniverseOffsetV4"]);
  LogAtLevel(kLogInfo, "[Patch] Adding fixture '%@'\tuniv base+offset %d+%d = %d, addr %d\n", name, univ,
             offset, univ + offset, addr);
}

// Adds one stand-alone fixture, without parts. The profile, the name and the conflicts are checked
// in that order, and each failure returns before the new entry is written to the table.
void ZvOController::addFixture(const std::string& name, const std::string& profileName, const Value& loc) {
  const Value temp = patch_.tempUpdatedProfiles ? patch_.tempUpdatedProfiles() : Value();
  const Value* profile = temp.find(profileName);
  if (!profile || !profile->isDictionary()) {
    VLogFormat(kVLogError, "Error - fixture '%@' not found\n", profileName);
    return;
  }
  if (fixtureTable().contains(name)) {
    if (loc["Protocol"].stringValue() == "ShowControl") {
      reportConflicts("Conflict adding fixture",
                      {kConflictWithEntry, "Can only have one Show Controller patched!"});
      return;
    }
    const std::string text = StringWithFormat("Error - Fixture '%@' already exists!\n", name);
    VLogFormat(kVLogError, "%@", text);
    // Neither button adds the fixture. The first one goes on to open another show and load its
    // data in place of the current one.
    if (RunAppAlert("ERROR adding existing Fixture", text,
                    {"Restore an autosaved showfile", "Cancel (Don't add fixture)"}) == kAlertFirstButton) {
      gWantsToQuit |= kWantsQuit;
      if (patch_.openShowAction) patch_.openShowAction();
      cleanupAndLoadShowData();
    }
    return;
  }
  Value entry = Value::dictionary({{"FixtureLibraryWithVProfilesRef", profileName},
                                   {"Location", loc},
                                   {"Name", name},
                                   {"fixtureNamePrefix", name}});
  // Logged before the conflict check, so the line also appears for a fixture that is then refused.
  logPatch(entry, name);
  const std::string protocol = loc["Protocol"].stringValue();
  // Stays 0 for protocols other than Art-Net and sACN, which wouldCauseConflict reads as 512. An
  // unrecognized protocol is reported, but does not stop the add by itself.
  int32_t count = 0;
  if (protocol == "ArtNet" || protocol == "sACN")
    count = static_cast<int32_t>(ChannelsOf(*profile));
  else if (protocol != "OSC" && !protocol.starts_with("SerialOverEthernet") && protocol != "ShowControl")
    reportConflicts("ERROR adding fixture",
                    {0, StringWithFormat("Unrecognized Protocol %@ for %@!", protocol, name)});
  const ZvPatchConflicts conflicts = wouldCauseConflict(entry, name, std::nullopt, count);
  reportConflicts("ERROR adding fixture", conflicts);
  // A broadcast warning has flags 0, so it has been shown by now and the add continues.
  if (conflicts.flags) return;
  // The entry has to be in the table first, because addFixtureWithName reads it from there by
  // name.
  fixtureTable().set(name, entry);
  addFixtureWithName(name, temp);
  updateFixtureConnections();
  setCurrentSequenceAndScenes(currentShowSeqName_);
}

// Patches a server with its parts, or updates one already patched. New entries wait in toAdd until
// the whole set has passed the conflict check, while existing ones are updated on the way. A given
// maxLayers marks a change of configuration and allows existing parts to be altered. The result
// says whether a relaunch is pending, not whether the server was added: refusals return it too.
bool ZvOController::addFixtureCollection(const std::string& name, const std::string& profileName,
                                         const Value& collection, const Value& loc,
                                         const std::optional<std::string>& maxLayers, int outputs,
                                         const Value& profiles, uint8_t type,
                                         const std::optional<std::string>& primary, Value* outBlueprints) {
  if (type < kFirstBlueprintType)
    return oldZEloV3_addFixtureCollection(name, profileName, collection, loc, maxLayers, profiles, type,
                                          primary);
  // Text without a leading number counts as 0 layers.
  const int layers = maxLayers ? std::atoi(maxLayers->c_str()) : 0;
  // The flat profiles serve to lay out the blueprints; the parts below look up their own profile
  // in profiles.
  const Value flat = patch_.flatProfiles ? patch_.flatProfiles() : profiles;
  std::optional<Value> set = ZvPatchCommon::createBlueprints(outputs, layers, flat, type);
  if (!set) {
    CriticalAlert("Bad Profile Type", "Bad Profile Type");
    return reconfigRelaunchPending_;
  }
  const Value blueprints = (*set)["kZvPatchKeyBlueprints"];
  std::vector<std::pair<std::string, Value>> toAdd;
  // Handles a part already in the table. Without maxLayers it is left alone; with the same profile
  // it just moves; with another profile the entry is merged, its cue data is converted and a
  // relaunch becomes due. The caller must have checked that the name exists, since the lookup is
  // dereferenced directly.
  const auto mergeExisting = [&](const std::string& fname, const Value& entry, const Value& profile) {
    Value& existing = *fixtureTable().find(fname);
    if (!maxLayers) {
      VLogFormat(kVLogQuiet, "Error - Fixture '%@' already exists!\n", fname);
    } else if (existing["FixtureLibraryWithVProfilesRef"] == entry["FixtureLibraryWithVProfilesRef"]) {
      existing.set("Location", entry["Location"]);
      existing.set("Sibling", entry["Sibling"]);  // a missing one removes it
      VLogFormat(kVLogInfo, "Updating layer count... updating only location for existing Fixture '%@'",
                 fname);
    } else {
      MergeInto(existing, entry);
      // Cue data is converted through the live cell, so a table entry that never got a cell is
      // skipped here.
      if (auto cell = fixtureWithName(fname); cell && patch_.updateCueDataWithNewProfile)
        patch_.updateCueDataWithNewProfile(*cell, profile);
      reconfigRelaunchPending_ = true;
      VLogFormat(kVLogInfo, "Updating profile for Fixture '%@'.  Relaunch required", fname);
    }
  };

  // The server itself.
  Value server = ServerEntry(profileName, name, loc, type, primary);
  if (Value* existing = fixtureTable().find(name)) {
    // Merging the new type over the old one needs a relaunch, so the comparison has to come before
    // the merge overwrites the old value.
    if ((*existing)["ZeloProfileType"].intValue() != type) reconfigRelaunchPending_ = true;
    MergeInto(*existing, server);
  } else {
    toAdd.emplace_back(name, server);
  }
  // Its parts, each with its own copy of the location.
  for (const Value& b : *blueprints.asArray()) {
    const std::string partName = name + " " + b["suffix"].stringValue();
    const std::string partType = b["Type"].stringValue();
    const Value* profile = profiles.find(partType);
    if (!profile || !profile->isDictionary()) {
      // A part without a profile is left out, and the rest of the server is still patched.
      VLogFormat(kVLogError, "Error - fixture '%@' or profile '%@' not found\n", partName, partType);
      continue;
    }
    const int64_t address = LocationNumber(b["DmxAddressOneBased"]);
    const int64_t channels = (*profile)["Channels"].intValue();
    if (address + channels > kUniverseChannels) {
      // Unlike the legacy walk, this one does not move a part that does not fit to the next
      // universe. The call ends here and the entries waiting in toAdd are dropped.
      const std::string text = StringWithFormat(
          "ERROR patching Zelo.  DMX address %d+%d=%d is greater than 512, beyond end of Universe %d",
          address, channels, address + channels,
          LocationNumber(loc["Universe"]) + LocationNumber(b["UniverseOffsetV4"]));
      VLogFormat(kVLogInfo, "%@", text);
      CriticalAlert("Conflict", text);
      return reconfigRelaunchPending_;
    }
    // The start channel and the universe offset come from the blueprint, the base universe from
    // the server. For base 3 and offset 1, UniverseOf later yields 4.
    Value partLoc = loc;
    partLoc.set("DmxAddressOneBased", address);
    partLoc.set("Universe", loc["Universe"]);
    partLoc.set("UniverseOffsetV4", b["UniverseOffsetV4"]);
    // "Parent" is what makes wouldCauseConflict skip the pair of server and part, and what leads
    // addFixtureWithName to the server's primary name.
    Value entry = Value::dictionary({{"FixtureLibraryWithVProfilesRef", partType},
                                     {"Location", partLoc},
                                     {"Name", partName},
                                     {"fixtureNamePrefix", name},
                                     {"Parent", name}});
    if (const Value* sibling = b.find("Sibling")) entry.set("Sibling", *sibling);
    if (fixtureTable().contains(partName))
      mergeExisting(partName, entry, *profile);
    else
      toAdd.emplace_back(partName, entry);
  }
  // The whole server is examined before anything is added.
  for (const auto& [fname, entry] : toAdd) {
    const int64_t channels = ChannelsOf(profiles[entry["FixtureLibraryWithVProfilesRef"].stringValue()]);
    // The waiting entries are not in the table yet, so they are compared with what is already
    // patched and not with each other.
    const ZvPatchConflicts conflicts = wouldCauseConflict(
        entry, fname, std::nullopt, static_cast<int32_t>(std::min<int64_t>(channels, INT32_MAX)));
    reportConflicts("ERROR adding fixture", conflicts);
    if (conflicts.flags) {
      CriticalAlert("Conflict Resolution Help", kConflictHelp);
      return reconfigRelaunchPending_;
    }
  }
  // A new server was queued before its parts, so its entry is in the table when addFixtureWithName
  // follows a part's "Parent".
  for (const auto& [fname, entry] : toAdd) {
    logPatch(entry, fname);
    fixtureTable().set(fname, entry);
    addFixtureWithName(fname, profiles);
  }
  updateFixtureConnections();
  setCurrentSequenceAndScenes(currentShowSeqName_);
  // Written on success alone; after a refusal the caller's value is untouched.
  if (outBlueprints) *outBlueprints = blueprints;
  return reconfigRelaunchPending_;
}

// Patches the older server types by walking the collection's own keys. Start channel and universe
// run on from part to part, and the last layer serves again until enough layers exist. Entries are
// checked and added one at a time, not as a set.
bool ZvOController::oldZEloV3_addFixtureCollection(const std::string& name, const std::string& profileName,
                                                   const Value& collection, const Value& loc,
                                                   const std::optional<std::string>& maxLayers,
                                                   const Value& profiles, uint8_t type,
                                                   const std::optional<std::string>& primary) {
  std::vector<std::string> keys;
  if (const Dictionary* d = collection.asDictionary())
    for (const auto& [k, v] : *d) keys.push_back(k);
  const auto sibling = [&](const std::string& k) { return collection[k]["Sibling"].intValue(); };
  // Values that are not dictionaries, such as "Type", come first, then the parts by sibling
  // number. The server entry is thus made before the parts that name it as "Parent".
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    const bool da = collection[a].isDictionary(), db = collection[b].isDictionary();
    if (da != db) return !da;
    return da && sibling(a) < sibling(b);
  });
  // After the sort equal sibling numbers stand side by side, so comparing neighbours finds them.
  // They are logged and the walk goes on.
  for (size_t i = 1; i < keys.size(); ++i)
    if (collection[keys[i]].isDictionary() && collection[keys[i - 1]].isDictionary() &&
        sibling(keys[i]) == sibling(keys[i - 1]))
      LogAtLevel(kLogError, "ERROR: dupicate sibling #'s %d vs. %d!", sibling(keys[i - 1]), sibling(keys[i]));
  const int layers = maxLayers ? std::atoi(maxLayers->c_str()) : 0;
  // These three carry over from part to part: each part starts where the one before it ended.
  int64_t addr = LocationNumber(loc["DmxAddressOneBased"]);
  int64_t univ = LocationNumber(loc["Universe"]);
  int64_t passUniv = LocationNumber(loc["passthroughArtnetUniv"]);
  const bool passthrough =
      loc["enablePassthroughArtnet"].boolValue() || loc["enablePassthroughSACN"].boolValue();
  int made = 0;
  // The test for empty keys also protects keys.size() - 1 in the loop, which would wrap around at
  // 0.
  if (layers > 0 && !keys.empty()) {
    for (size_t j = 0;; ++j) {
      // Already true at the first use of the last key: with three keys, j = 2 sets it. The end of
      // the loop therefore also asks whether that key made a layer.
      const bool reused = j >= keys.size() - 1;
      std::string k = keys[std::min(j, keys.size() - 1)];
      bool wasLayer = false;
      // This key stands for the server itself, not for a part.
      if (k == "Type") {
        Value server = ServerEntry(profileName, name, loc, type, primary);
        if (Value* existing = fixtureTable().find(name)) {
          if ((*existing)["ZeloProfileType"].intValue() != type) reconfigRelaunchPending_ = true;
          MergeInto(*existing, server);
        } else {
          const ZvPatchConflicts conflicts = wouldCauseConflict(server, name, std::nullopt, 0);
          reportConflicts("ERROR adding fixture", conflicts);
          // A self-assigned address alone does not end the walk, but the entry is added only when
          // no flag is set at all.
          if (conflicts.flags && conflicts.flags != kConflictSelfAssigned) {
            CriticalAlert("Conflict Resolution Help", kConflictHelp);
            return reconfigRelaunchPending_;
          }
          if (!conflicts.flags) {
            LogAtLevel(kLogInfo, "[Patch] Adding ZEloV3 fixture '%@'", name);
            fixtureTable().set(name, server);
            addFixtureWithName(name, profiles);
          }
        }
      } else if (collection[k].isDictionary()) {
        // A copy, because a reused layer gets a new name and sibling number while the collection
        // has to stay as it was.
        Value part = collection[k];
        if (k.starts_with("Layer")) {
          wasLayer = true;
          // The first layer takes its number from the collection and later ones count on. With
          // "Layer 1" and "Layer 2" given and four layers wanted, the second key is used again for
          // "Layer 3" and "Layer 4".
          made = made == 0 ? static_cast<int>(part["Sibling"].intValue()) : made + 1;
          k = StringWithFormat("Layer %d", made);
          part.set("Name", k);
          part.set("Sibling", made);
        }
        const std::string partName = name + " " + k;
        const std::string partType = LegacyProfileName(part["Type"].stringValue(), type);
        const Value* profile = profiles.find(partType);
        if (!profile || !profile->isDictionary()) {
          VLogFormat(kVLogError, "Error - fixture '%@' or profile '%@' not found\n", partName, partType);
        } else {
          const int64_t channels = (*profile)["Channels"].intValue();
          // A part is not split across universes. At channel 480 with 40 channels the sum is 520,
          // so it moves to channel 1 of the next universe.
          if (addr + channels > kUniverseChannels) {
            ++univ;
            addr = 1;
            // The passthrough universe moves in step, which keeps its distance from the main one.
            if (passthrough) ++passUniv;
          }
          Value partLoc = loc;
          partLoc.set("DmxAddressOneBased", addr);
          partLoc.set("Universe", univ);
          partLoc.set("passthroughArtnetUniv", passUniv);
          // Runs for parts that already exist or are refused below as well, so the parts after
          // them keep their places.
          addr += std::max<int64_t>(channels, 0);
          Value entry = Value::dictionary({{"FixtureLibraryWithVProfilesRef", partType},
                                           {"Location", partLoc},
                                           {"Name", partName},
                                           {"fixtureNamePrefix", name},
                                           {"Parent", name},
                                           {"Sibling", part["Sibling"]}});
          // An existing part changes only if maxLayers is given: with the same profile it gets a
          // new location and sibling number, with another profile the entry is merged and a
          // relaunch becomes due.
          if (Value* existing = fixtureTable().find(partName)) {
            if (maxLayers &&
                (*existing)["FixtureLibraryWithVProfilesRef"] == entry["FixtureLibraryWithVProfilesRef"]) {
              existing->set("Location", entry["Location"]);
              existing->set("Sibling", entry["Sibling"]);
            } else if (maxLayers) {
              MergeInto(*existing, entry);
              reconfigRelaunchPending_ = true;
            }
          } else {
            const ZvPatchConflicts conflicts =
                wouldCauseConflict(entry, partName, std::nullopt, static_cast<int32_t>(ChannelsOf(*profile)));
            reportConflicts("ERROR adding fixture", conflicts);
            if (conflicts.flags && conflicts.flags != kConflictSelfAssigned) {
              CriticalAlert("Conflict Resolution Help", kConflictHelp);
              return reconfigRelaunchPending_;
            }
            if (!conflicts.flags) {
              LogAtLevel(kLogInfo, "[Patch] Adding ZEloV3 fixture '%@'", partName);
              fixtureTable().set(partName, entry);
              addFixtureWithName(partName, profiles);
            }
          }
        }
      }
      // The last key is reused until enough layers exist; a last key that
      // makes no layer ends the walk.
      if (made >= layers) break;
      if (reused && !wasLayer) break;
      // Bounds the walk when reuse never gets made up to the wanted number, for example when the
      // sibling number is 0 and made stays 0. With three keys it ends at j = 516.
      if (j > keys.size() + kUniverseChannels) break;
    }
  }
  updateFixtureConnections();
  setCurrentSequenceAndScenes(currentShowSeqName_);
  return reconfigRelaunchPending_;
}

// Makes the live cell for an entry that is already in the table and appends it to fixtures_. A
// null result means the entry or its profile is unusable, or that no cell was made.
std::shared_ptr<FixtureNode> ZvOController::addFixtureWithName(const std::string& name,
                                                               const Value& profiles) {
  const Value& entry = fixtureTable()[name];
  const std::string ref = entry["FixtureLibraryWithVProfilesRef"].stringValue();
  const Value* profile = profiles.find(ref);
  if (!entry.isDictionary() || ref.empty() || !profile || !profile->isDictionary()) {
    // No cell without its profile: the entry stays in the table for a later repair.
    VLogFormat(kVLogError, "Error - fixture '%@' or profile '%@' not found\n", name, ref);
    return nullptr;
  }
  // The primary server's name is stored on the server, so a part reads it through "Parent" and a
  // server reads its own.
  const Value& owner = entry["Parent"].isString() ? fixtureTable()[entry["Parent"].stringValue()] : entry;
  const std::string primary = owner["primaryServerName"].stringValue();
  std::shared_ptr<FixtureNode> cell = patch_.makeCell ? patch_.makeCell(entry, *profile, primary) : nullptr;
  if (!cell) return nullptr;
  // The cell is built before the lock is taken, so the play thread is held up just for the append.
  std::lock_guard lock(PlaythreadLock());
  fixtures_.push_back(cell);
  return cell;
}

// Wraps the add operations for the patch dialog: the play thread is stopped, the show autosaved
// and the profiles refreshed before anything is patched. Afterwards the profiles are committed,
// the document is marked as changed and the play thread gets its former state back.
void ZvOController::addFixtureFromDialog(const std::string& name, const Value& loc,
                                         const std::optional<std::string>& maxLayers, int outputs,
                                         const Value& profiles, uint8_t type, const std::string& profileName,
                                         const std::optional<std::string>& primary) {
  const bool wasRunning = hooks_.runPlayThread ? hooks_.runPlayThread(false) : true;
  // Comes before the table changes, so the autosaved show holds the patch as it was.
  autosaveShow("", false, nullptr);
  if (patch_.updateConsoleProfiles) patch_.updateConsoleProfiles(true);
  if (patch_.resetDefaultProfiles) patch_.resetDefaultProfiles();
  // Read after the two refresh steps above, so the add works with their result.
  const Value temp = patch_.tempUpdatedProfiles ? patch_.tempUpdatedProfiles() : profiles;
  // A leading period marks a profile that describes a whole server with parts; other names mean a
  // single fixture.
  if (profileName.starts_with(".")) {
    addFixtureCollection(name, profileName, temp[profileName], loc, maxLayers, outputs, temp, type, primary,
                         nullptr);
    // The add reports no success, so the server is looked up among the root fixtures. If it is not
    // there, no companion is made.
    std::shared_ptr<FixtureNode> root;
    for (const auto& r : rootFixtures_)
      if (r->fixtureName() == name) {
        root = r;
        break;
      }
    if (root && type == kCompanionServerType) {
      // The companion copies just the listed keys that exist, so things like the port are not
      // carried over.
      Value companion(Dictionary{});
      for (const char* k : {"Protocol", "DisableArtnet", "DmxAddressOneBased", "IP_addr",
                            "enablePassthroughArtnet", "enablePassthroughSACN"})
        if (const Value* v = loc.find(k)) companion.set(k, *v);
      companion.set("Universe", 0);
      // The companion starts at universe 0, so its passthrough universe is given relative to the
      // server's: 8 with a base of 5 becomes 3.
      companion.set("passthroughArtnetUniv",
                    LocationNumber(loc["passthroughArtnetUniv"]) - LocationNumber(loc["Universe"]));
      // Named after the server with an "R" appended. It gets no primary server, and its type is
      // below the blueprint range, so it takes the legacy path.
      addFixtureCollection(StringWithFormat("%@R", name), profileName, temp[profileName], companion,
                           maxLayers, outputs, temp, type, std::nullopt, nullptr);
    }
  } else {
    addFixture(name, profileName, loc);
  }
  // This and the steps below also run after a refused add, so the play thread is put back in
  // either case.
  if (patch_.commitProfilesIfNeeded) patch_.commitProfilesIfNeeded();
  document_.updateChangeCount(ZvDocument::Change::Done);
  if (patch_.forceFullDmxOutput) patch_.forceFullDmxOutput();
  if (hooks_.runPlayThread) hooks_.runPlayThread(wasRunning);
}

}  // namespace zelo
