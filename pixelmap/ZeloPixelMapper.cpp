// Loading a pixel map: the file forms, the file dictionary and the
// configuration of one mapper from its context.
#include "pixelmap/ZeloPixelMapper.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "control/DmxInputStore.h"
#include "control/NetworkInterfaceManager.h"
#include "core/DataCompression.h"
#include "core/StringPaths.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/ValueNumbers.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapPrefs.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/WhitePoints.h"
#include "render/gpu/MTLImage.h"

namespace zelo {
namespace {

constexpr const char kXmlHead[] = "<?xml version=\"1.0\" encoding=";
constexpr const char kBinaryHead[] = "bplist";
constexpr const char kProfilesResource[] = "PixelMapProfiles.plist";

// The size test comes first because memcmp reads the whole head: kPmapMinFileBytes must not drop
// below the 29 bytes of kXmlHead. The "- 1" leaves out the terminating zero, which the file does
// not contain.
bool LooksLikePlist(const std::vector<uint8_t>& b) {
  if (b.size() < kPmapMinFileBytes) return false;
  if (std::memcmp(b.data(), kXmlHead, sizeof kXmlHead - 1) == 0) return true;
  return std::memcmp(b.data(), kBinaryHead, sizeof kBinaryHead - 1) == 0;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

// Reads numbers out of a text with braces and commas.
std::vector<double> BraceNumbers(const std::string& text) {
  // Everything that cannot start a number is skipped, so "{640, 480}" gives 640 and 480 whatever
  // the nesting of the braces.
  std::vector<double> out;
  const char* p = text.c_str();
  while (*p) {
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
      char* end = nullptr;
      const double v = std::strtod(p, &end);
      // A lone sign or point starts no number and strtod does not advance; without this step the
      // loop would never end.
      if (end == p) {
        ++p;
        continue;
      }
      // A number too large for a double comes back as infinity and is dropped.
      if (std::isfinite(v)) out.push_back(v);
      p = end;
    } else {
      ++p;
    }
  }
  return out;
}

}  // namespace

void LoadBuiltInPixelMapProfiles() {
  PixelMapState& s = PM();
  if (s.builtInProfilesLoaded) return;
  // Set before the read, so a missing or unreadable resource is not tried again and the profiles
  // stay an empty array.
  s.builtInProfilesLoaded = true;
  s.builtInProfiles = Value(Array{});
  const std::string path = ApplicationResourcesPath() + "/" + kProfilesResource;
  std::string error;
  const std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(path);
  if (!bytes) return;
  const std::optional<Value> v = parsePropertyList(*bytes, &error);
  if (!v) {
    LogPrintf("[PixMap] built-in profiles unreadable: %s\n", error.c_str());
    return;
  }
  const Value& profiles = (*v)["profiles"];
  if (profiles.isArray() || profiles.isDictionary()) s.builtInProfiles = profiles;
}

namespace {

std::optional<Value> ReadPixelMapFile(const std::string& path) {
  const std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  return ReadPixelMapBytes(*bytes);
}

// Brings the shared group records to the state the file asks for. The deque only grows here, to at
// least groupCount + 1 records. Without a "groups" dictionary the existing records are reset to
// neutral values, and control address 0 keeps SubscribeInputs from listening for them.
void ConfigureGroups(const Value& file) {
  PixelMapState& s = PM();
  const Value* groups = file.find("groups");
  if (!groups || !groups->isDictionary()) {
    for (GroupRecord& g : s.groups) {
      g.controlAddress = g.controlUniverse = g.controlValue = 0;
      g.intensity = g.red = g.green = g.blue = g.white = 1.0f;
      g.override = false;
    }
    s.groupCount = std::max(kMinGroupCount, static_cast<int>(s.groups.size()) - 1);
    while (s.groups.size() < static_cast<size_t>(s.groupCount) + 1) s.groups.emplace_back();
    return;
  }
  const int wanted = ValueInt32(file["max_group_number"]);
  s.groupCount = wanted < kMinGroupCount + 1 ? kMinGroupCount : wanted;
  while (s.groups.size() < static_cast<size_t>(s.groupCount) + 1) s.groups.emplace_back();
  const Value& dflt = (*groups)["default"];
  const bool hasUniverse = dflt.contains("univ");
  int address = ValueInt32(dflt["address"]);
  // An address outside 1..507 falls back to 1.
  if (address < 1 || address > 507) address = 1;
  int universe = ValueInt32(dflt["univ"]);
  // Gives consecutive groups consecutive blocks of control channels, starting at the default
  // address. Without a default universe the records stay freshly reset.
  for (int i = 0; i <= s.groupCount; ++i) {
    GroupRecord& g = s.groups[static_cast<size_t>(i)];
    g = GroupRecord{};
    if (!hasUniverse) continue;
    g.controlAddress = address;
    g.controlUniverse = universe;
    address += kGroupControlChannels;
    // A block may not start at 508 or later, so the next group moves to address 1 of the following
    // universe. With a default of address 507 in universe 2, the first record gets 507 in universe
    // 2 and the second gets 1 in universe 3.
    if (address >= 508) {
      address = 1;
      ++universe;
    }
  }
  for (const auto& [key, entry] : *groups->asDictionary()) {
    if (key == "default") continue;
    const std::optional<uint32_t> n = TextWholeNumber(key);
    if (!n || *n < 1 || *n > static_cast<uint32_t>(s.groupCount)) continue;
    // Keys count from 1 and records from 0, so key "1" changes groups[0]. Keys that are not whole
    // numbers or lie above groupCount are ignored.
    GroupRecord& g = s.groups[*n - 1];
    const int a = ValueInt32(entry["address"]);
    // Unlike the default, a single group may have address 0, which SubscribeInputs takes as having
    // no control input.
    if (a >= 0 && a <= 507) g.controlAddress = a;
    if (entry.contains("univ")) g.controlUniverse = ValueInt32(entry["univ"]);
  }
}

// The input universes this pixel map reads (group controls, tracking, merge
// sources and their three following universes, the non-pixel merges),
// subscribed in both tables so a change of the input protocol keeps them.
void SubscribeInputs() {
  PixelMapState& s = PM();
  std::vector<DmxUniverseRef> refs;
  auto add = [&](int u) {
    for (int table : {kDmxProtocolArtNet, kDmxProtocolSacn}) refs.emplace_back(table, u);
  };
  for (int i = 0; i <= s.groupCount && static_cast<size_t>(i) < s.groups.size(); ++i) {
    const GroupRecord& g = s.groups[static_cast<size_t>(i)];
    // Groups without members need no input, so this has to run after the fixtures have been
    // loaded.
    if (g.memberCount > 0 && g.controlAddress != 0) add(g.controlUniverse);
  }
  for (const TrackRecord& t : s.tracks) add(t.universe);
  for (int i = 0; i < s.mergeUsed && static_cast<size_t>(i) < s.merges.size(); ++i)
    for (int k = 0; k < kFixtureUniverses; ++k) add(s.merges[static_cast<size_t>(i)].universe + k);
  for (const auto& [key, u] : s.universes)
    for (int src : u->mergeSourceUniverses()) add(src);
  // std::unique drops only neighbouring duplicates, hence the sort before it.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  SetDmxInputSubscriptions(kDmxReaderPixelMapper, refs);
}

}  // namespace

// On failure the outputs are left untouched, so callers set their fallback first. Numbers after
// the second are ignored.
bool ParseSizeText(const std::string& text, double* w, double* h) {
  const std::vector<double> n = BraceNumbers(text);
  if (n.size() < 2) return false;
  *w = n[0];
  *h = n[1];
  return true;
}

// Takes the first four numbers in order, so "{{10, 20}, {640, 480}}" gives x 10, y 20, w 640, h
// 480. Like ParseSizeText, it writes nothing on failure.
bool ParseRectText(const std::string& text, double* x, double* y, double* w, double* h) {
  const std::vector<double> n = BraceNumbers(text);
  if (n.size() < 4) return false;
  *x = n[0], *y = n[1], *w = n[2], *h = n[3];
  return true;
}

// Accepts a property list as it is or compressed twice. Whatever the form, the root must be a
// dictionary; everything else gives nullopt, which initWithFileAtPath answers with a retry.
std::optional<Value> ReadPixelMapBytes(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> data;
  if (LooksLikePlist(bytes)) {
    data = bytes;
  } else {
    std::optional<std::vector<uint8_t>> first = decompress(bytes);
    // After one pass the data is still compressed, so only its size can be tested; the property
    // list head is looked for after the second pass.
    if (!first || first->size() < kPmapMinFileBytes) return std::nullopt;
    std::optional<std::vector<uint8_t>> second = decompress(*first);
    if (!second || !LooksLikePlist(*second)) return std::nullopt;
    data = std::move(*second);
  }
  std::string error;
  std::optional<Value> v = parsePropertyList(data, &error);
  if (!v || !v->isDictionary()) return std::nullopt;
  return v;
}

ZeloPixelMapper::ZeloPixelMapper() = default;
ZeloPixelMapper::~ZeloPixelMapper() = default;

PixelMapState& PM() {
  // Allocated once and never destroyed, so threads still running at exit keep a valid state.
  static PixelMapState* state = new PixelMapState;
  return *state;
}

// Replaces the loaded pixel map by the one at path, or clears it for a null path. The lock is held
// for the whole load, including the waits between attempts, so pixelMappers() and the other
// locking calls block until it is done. addPixelMappers takes the same lock again on this thread,
// which requires a recursive mutex.
void ZeloPixelMapper::initWithFileAtPath(const std::string* path) {
  PixelMapSetup();
  if (PixmapEnabled() == 0) return;
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  if (!path) {
    ClearAllPixelMappers();
    ResetAllPixelMappers();
    return;
  }
  LogPrintf("checking pmap file at path: %s\n", path->c_str());
  struct stat st {};
  const bool exists = stat(path->c_str(), &st) == 0;
  // A file that cannot be examined gets -1 for size and time, which no existing file's size can
  // equal.
  const int64_t size = exists ? st.st_size : -1;
  const int64_t mtime = exists ? int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec : -1;
  // The path counts too: another file of the same size and time (a copy
  // that kept its date) is another pixel map.
  if (*path == s.lastFilePath && size == s.lastFileSize && mtime == s.lastFileTime) {
    LogPrintf("  file is the same, not reloading\n");
    return;
  }
  s.nextIndex = 1;
  s.lastFilePath = *path;
  s.lastFileSize = size;
  s.lastFileTime = mtime;
  LogPrintf("  loading modified pmap file...\n");
  PixelMapRefreshInterfaces();

  std::optional<Value> file = ReadPixelMapFile(*path);
  if (!file) {
    LogPrintf("[PixMap] ERROR: couldn't load pmap file on first attempt\n");
    int attempt = 1;
    // The counter also advances after the successful attempt, so the log below subtracts one:
    // success on the first extra attempt leaves it at 2 and reports 1.
    for (; attempt <= kPmapLoadRetries && !file; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPmapRetryDelayMs));
      file = ReadPixelMapFile(*path);
    }
    if (!file) {
      LogPrintf("[PixMap] ERROR: couldn't load pmap file after 10 additional attempts\n");
      ClearAllPixelMappers();
      ResetAllPixelMappers();
      return;
    }
    LogPrintf("[PixMap] pmap file loaded after %i additional attempts\n", attempt - 1);
  }
  const Value& f = *file;
  s.verbose.store(false);
  // The old map is cleared only when the new file has been parsed or given up, not while attempts
  // are still running. Clearing must come before addPixelMappers, which appends to the shared
  // lists.
  ClearAllPixelMappers();
  ResetAllPixelMappers();
  const int version = ValueInt32(f["pmap_version"]);
  // Tested after the clearing, so a file that is too new adds no mappers and leaves only the
  // incompatible flag for PixelMapIncompatible.
  if (version > kPmapMaxVersion) {
    s.incompatible = true;
    LogPrintf("  pixel map file incompatible pmap_version %d\n\n", version);
    return;
  }
  s.artPollDisabled = PixmapArtPollDisabled();
  LogPrintf("pixmap ArtPoll %s\n", s.artPollDisabled ? "disabled" : "enabled");
  // A delay in the file wins over the preference.
  s.interPacketDelayUs = f.contains("interPacketDelay") ? ValueInt32(f["interPacketDelay"])
                                                        : GetIntPrefNamed("pixmap_tx_delay", false);
  const int maxUpdate = GetIntPrefNamed("pixmap_max_update", false);
  // Preference 1 selects the slow interval and 2 the slowest; other values keep the normal one.
  s.minUpdateIntervalNs = maxUpdate == 1 ? kMinUpdateSlowNs : maxUpdate == 2 ? kMinUpdateSlowestNs : kMinUpdateNs;
  if (f.contains("sACN_priority")) {
    const int p = ValueInt32(f["sACN_priority"]);
    if (p >= 0 && p <= kSacnMaxPriority) {
      s.sacnPriority = p;
      LogPrintf("  sACN_priority set to %d\n", p);
    } else {
      LogPrintf("## Warning: sACN_priority %d is out of range\n", p);
      LogPrintf("    using default value: %d\n", kSacnDefaultPriority);
      s.sacnPriority = kSacnDefaultPriority;
    }
  }
  // The order matters from here: loading fills the groups, tracks, merges and universes,
  // SubscribeInputs collects its inputs from them, and the poll comes last, when the universes
  // exist.
  addPixelMappers(f);
  SubscribeInputs();
  OpenPixelMapSacnSocket();
  if (s.verbose.load()) {
    std::string table;
    for (const auto& [key, u] : s.universes) table += "\n" + key + ": " + u->description();
    LogPrintf("# pixmap universes:%s\n", table.c_str());
  }
  if (!s.errors.empty()) {
    std::string list;
    for (const std::string& e : s.errors) list += "\n  " + e;
    LogPrintf("\n### pixmap errors (%d): %s\n", static_cast<int>(s.errors.size()), list.c_str());
  }
  if (!s.artPollDisabled) PerformArtPoll();
}

// Makes the next initWithFileAtPath with a non-empty path load its file even if nothing on disk
// has changed.
void ZeloPixelMapper::forgetCurrentFile() {
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  s.lastFilePath.clear();
  s.lastFileSize = -1;
  s.lastFileTime = -1;
}

// Handles two forms of dictionary. One with a "context" key describes a single mapper, which is
// created and configured. Otherwise it is a whole file: the shared settings are read, then each
// usable context is packed into a dictionary of the first form and passed back to this method.
void ZeloPixelMapper::addPixelMappers(const Value& dict) {
  PixelMapSetup();
  PixelMapState& s = PM();
  std::lock_guard lock(s.mapperLock);
  if (!dict.isDictionary()) return;
  if (dict.contains("context")) {
    auto mapper = std::make_shared<ZeloPixelMapper>();
    LoadBuiltInPixelMapProfiles();
    // The mapper joins the list before it is configured; the lock keeps pixelMappers() from
    // handing it out half set up.
    s.mappers.push_back(mapper);
    mapper->configureWithDictionary(dict);
    return;
  }
  s.artSyncEnable = ValueBool(dict["art_sync_enable"]);
  s.sacnSyncEnable = ValueBool(dict["sACN_sync_enable"]);
  s.sacnSyncUniverse = ValueInt32(dict["sACN_sync_universe"]);
  s.groupsAlwaysMergeNonPixels = ValueBool(dict["groups_always_merge_non_pixels"], true);
  // Resets the group records, so it must run before the contexts, or member counts gathered from
  // the fixtures would be lost.
  ConfigureGroups(dict);
  const Value& uuid = dict["uuid"];
  s.hasIdentity = false;
  std::memset(s.identity, 0, sizeof s.identity);
  if (const std::string* text = uuid.asString()) {
    unsigned b[16];
    // All 16 bytes must be read for the identity to count. A shorter or malformed text leaves it
    // zeroed with hasIdentity false, as b is copied only on full success.
    if (std::sscanf(text->c_str(), "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11], &b[12], &b[13], &b[14],
                    &b[15]) == 16) {
      for (int i = 0; i < 16; ++i) s.identity[i] = static_cast<uint8_t>(b[i]);
      s.hasIdentity = true;
    }
  }
  if (!s.hasIdentity) LogPrintf("## no uuid in pixmap file\n");
  ResizeMergeArray(dict);
  // Each configureWithDictionary call below adds its own pixels to this sum.
  s.totalPixelCount = 0;
  if (const Array* contexts = dict["contexts"].asArray()) {
    for (const Value& entry : *contexts) {
      if (!entry.contains("context") || !entry.contains("fixtures")) continue;
      // A context's own profiles replace those of the file rather than being merged with them. A
      // context with neither is skipped. Destinations follow the same precedence but may be
      // missing.
      const Value& profiles = entry.contains("profiles") ? entry["profiles"] : dict["profiles"];
      if (profiles.isNull()) continue;
      Value mapper(Dictionary{});
      mapper.set("context", entry["context"]);
      mapper.set("fixtures", entry["fixtures"]);
      mapper.set("profiles", profiles);
      const Value& destinations = entry.contains("destinations") ? entry["destinations"] : dict["destinations"];
      if (!destinations.isNull()) mapper.set("destinations", destinations);
      addPixelMappers(mapper);
    }
  }
}

// Sets up one mapper in three stages: destinations into the shared universe table, then the
// geometry of the context, then the pixel records. The fixtures come last because processFixture
// is given the sizes and tiles worked out before. Expects the caller to hold mapperLock, since it
// changes shared state without locking.
void ZeloPixelMapper::configureWithDictionary(const Value& dict) {
  PixelMapState& s = PM();
  const bool verbose = s.verbose.load();
  previsMask[0].valid = previsMask[1].valid = false;
  qxCurrBlock = -1;
  qxCurrBufferOffset = 0;

  // Destinations.
  if (const Value* dest = dict.find("destinations"); dest && dest->isDictionary()) {
    LogPrintf("# pixmap destinations...\n");
    s.defaultDestinations = (*dest)["default"];
    for (const auto& [key, entry] : *dest->asDictionary()) {
      if (key == "default") continue;
      LogPrintf("key %s\n", key.c_str());
      // A key that is a protocol name holds a dictionary of universe keys and addresses. Any other
      // key names one universe, whose entry states its protocol itself.
      const int protocol = PixelMapProtocolFromName(key);
      if (protocol != kPixmapProtocolNone) {
        LogPrintf("adding %s\n", writeJson(entry).c_str());
        if (const Dictionary* list = entry.asDictionary())
          for (const auto& [univKey, address] : *list)
            FindOrCreateUniverse(univKey, PixelMapProtocolName(protocol), &address);
      } else if (entry.isDictionary()) {
        std::string univKey = key;
        // One leading character that is not a digit is removed, so "u12" becomes "12".
        if (!univKey.empty() && !std::isdigit(static_cast<unsigned char>(univKey[0]))) univKey.erase(0, 1);
        const Value& p = entry["protocol"];
        // The protocol may be given as a number or as a name; both end up as the name used in the
        // table key.
        const int number = p.isNumber() ? static_cast<int>(p.intValue(-1)) : PixelMapProtocolFromName(p.stringValue());
        const std::string name = PixelMapProtocolName(number);
        const std::string tableKey = name + "." + univKey;
        if (number == kPixmapProtocolNone) {
          s.errors.push_back(StringWithFormat("Universe not found: %@", tableKey));
        } else if (!s.universes.count(tableKey)) {
          // Reached only when the table lacks the key, so the first entry wins and contexts share
          // that universe. The copy gets the protocol as a name, whichever way it was written.
          Value made = entry;
          made.set("protocol", Value(name));
          s.universes[tableKey] = std::make_shared<ZeloPixelMapUniverse>(&made, univKey);
        }
      }
    }
  }
  disabled_ = s.outputDisabled.load();

  // Context.
  const Value& ctx = dict["context"];
  // Zero means unset: "previs_index" is tried first, then "index", then the running counter. An
  // explicit index also moves the counter, so after 7 the next automatic one is 8.
  int index = ValueInt32(ctx["previs_index"]);
  if (index == 0) index = ValueInt32(dict["index"]);
  if (index == 0) index = s.nextIndex;
  index_ = index;
  s.nextIndex = index >= kMaxAutoIndex ? 1 : index + 1;
  uniqueId_ = ValueInt32(ctx["unique_id"]);
  peekEnable_ = ValueInt32(ctx["peekEnable"]);
  const int source = ctx.contains("source_id") ? ValueInt32(ctx["source_id"]) : -1;
  // Zero is the fallback for a missing or unreadable size, as the parser then writes nothing.
  double w = 0, h = 0;
  ParseSizeText(ctx["context_size"].stringValue(), &w, &h);
  w = std::max(0.0, std::trunc(w));
  h = std::max(0.0, std::trunc(h));
  // Compared before the new size is stored; afterwards the two would always match.
  sizechanged_ = w != contextW_ || h != contextH_;
  contextW_ = w;
  contextH_ = h;
  double rx = 0, ry = 0, rw = 0, rh = 0, ox = 0, oy = 0;
  ParseRectText(ctx["source_rect"].stringValue(), &rx, &ry, &rw, &rh);
  ParseSizeText(ctx["source_offset"].stringValue(), &ox, &oy);
  // The offset moves the origin and leaves the size: a rectangle at {10, 20} with offset {5, 0}
  // starts at {15, 20}.
  srcRect_ = {rx + ox, ry + oy, rw, rh};
  double tw = 0, th = 0;
  ParseSizeText(ctx["context_tile_size"].stringValue(), &tw, &th);
  tileW_ = std::max(0, static_cast<int>(tw));
  tileH_ = std::max(0, static_cast<int>(th));
  // Only whole tiles count: 1920 x 1080 with 500 x 500 tiles gives 3 * 2 = 6. A zero tile side
  // gives 0 tiles and avoids a division by zero.
  tiles_ = tileW_ > 0 && tileH_ > 0 ? (static_cast<int>(w) / tileW_) * (static_cast<int>(h) / tileH_) : 0;
  LogPrintf("context tiling - size: %dx%d, %d tiles\n", tileW_, tileH_, tiles_);
  ghost_ = static_cast<float>(ValueDouble(ctx["dmx_ghost"]));
  if (verbose) LogPrintf("  source %d x %d\n", static_cast<int>(w), static_cast<int>(h));
  config_ = dict;
  setSource(source);

  // Pixels.
  const Array* fixtures = dict["fixtures"].asArray();
  int total = 0;
  // A first pass only counts pixels, so the record array can be allocated at full size before it
  // is filled.
  if (fixtures)
    for (const Value& raw : *fixtures)
      if (raw.isDictionary()) total += static_cast<int>(ResolveFixtureProfile(raw, dict, false)["pixels"].size());
  s.totalPixelCount += total;
  LogPrintf("pixmap total pixel count = %i\n", s.totalPixelCount);
  if (verbose) LogPrintf(" found %d pixels\n", total);
  fixtureCount_ = fixtures ? static_cast<int>(fixtures->size()) : 0;
  // One extra record per fixture leaves room for end records: two fixtures of 10 pixels give 22.
  // The array must not be resized during the loop below, because info.next points into it.
  pixels_.assign(static_cast<size_t>(total + fixtureCount_), PixelRecord{});
  pixelCount_ = 0;
  int used = 0;
  if (fixtures)
    for (int j = 0; j < fixtureCount_; ++j) {
      const Value& raw = (*fixtures)[static_cast<size_t>(j)];
      if (!raw.isDictionary()) continue;
      const Value fixture = ResolveFixtureProfile(raw, dict, true);
      ContextInfo info;
      info.next = pixels_.data() + used;
      info.contextWidth = static_cast<float>(w);
      info.contextHeight = static_cast<float>(h);
      info.tileWidth = tileW_;
      info.tileHeight = tileH_;
      info.tiles = tiles_;
      // The space left from info.next onwards, which limits what may be written for this fixture.
      info.recordsLeft = static_cast<int>(pixels_.size()) - used;
      const int n = processFixture(fixture, &info, j);
      // A negative result ends the loading of this mapper's fixtures; the records filled so far
      // are kept.
      if (n < 0) break;
      used += n;
    }
  // Records past the last one used stay zero (type 0: skipped); the sampling
  // visits pixelCount + fixtureCount of them.
  fixtureCount_ = std::min(fixtureCount_, used);
  // Splits the used records into end records and pixels, so that the two counts add up to used
  // even if fixtures were skipped or loading stopped early.
  int ends = 0;
  for (int i = 0; i < used; ++i) {
    PixelRecord& r = pixels_[static_cast<size_t>(i)];
    if (r.pixelType == kPixelEndRecordType) ++ends;
    // Marks pixels of type 1 that have no group, track or park values.
    r.plainVideo = r.pixelType == 1 && !r.group && r.trackIndex < 0 && r.parkCount == 0;
  }
  fixtureCount_ = ends;
  pixelCount_ = used - ends;
  valid_ = total + fixtureCount_ != 0;
  if (verbose) LogPrintf("Total %d fixtures, %d pixels\n", fixtureCount_, s.totalPixelCount);
}

void ZeloPixelMapper::setSource(int source) {
  pmsource_ = source;
  // The flag is shared by all mappers, not kept per mapper.
  PM().resort = true;
}

std::string ZeloPixelMapper::description() const {
  return StringWithFormat("ZeloPixelMapper (%dx%d from {%d,%d},{%dx%d}) source:%d unique_id %d",
                          static_cast<int>(contextW_), static_cast<int>(contextH_), static_cast<int>(srcRect_[0]),
                          static_cast<int>(srcRect_[1]), static_cast<int>(srcRect_[2]),
                          static_cast<int>(srcRect_[3]), pmsource_, uniqueId_);
}

// Returns a copy of the list. Its shared pointers keep the mappers alive after the lock is
// released, even if a reload clears the shared list meanwhile.
std::vector<std::shared_ptr<ZeloPixelMapper>> ZeloPixelMapper::pixelMappers() {
  std::lock_guard lock(PM().mapperLock);
  return PM().mappers;
}

std::vector<std::string> ZeloPixelMapper::errors() {
  std::lock_guard lock(PM().mapperLock);
  return PM().errors;
}

// Goes through errors() for its lock, at the cost of copying the list.
int ZeloPixelMapper::errorCount() {
  return static_cast<int>(errors().size());
}

// Needs no lock because the flag is atomic. Loading a file switches it off again.
void ZeloPixelMapper::setVerbose(int verbose) {
  PM().verbose.store(verbose != 0);
}

void ZeloPixelMapper::finalise() {
  std::lock_guard lock(PM().mapperLock);
  FinaliseUniverses(PM().universes);
}

void ZeloPixelMapper::performPoll() {
  std::lock_guard lock(PM().mapperLock);
  PerformPoll(PM().universes);
}

// This and the getters below take no lock and expose the live state, so a caller must not use them
// while a load may be changing it.
const std::deque<GroupRecord>& PixelMapGroups() {
  return PM().groups;
}
int PixelMapGroupCount() {
  return PM().groupCount;
}
const std::vector<TrackRecord>& PixelMapTracks() {
  return PM().tracks;
}
const UniverseTable& PixelMapUniverses() {
  return PM().universes;
}
// The table keeps ownership: the pointer is not to be deleted and may dangle once the universe is
// removed. An unknown key gives null.
ZeloPixelMapUniverse* PixelMapUniverse(const std::string& key) {
  auto it = PM().universes.find(key);
  return it == PM().universes.end() ? nullptr : it->second.get();
}
int PixelMapTotalPixelCount() {
  return PM().totalPixelCount;
}
bool PixelMapIncompatible() {
  return PM().incompatible;
}
// Points at the shared bytes, which the next load rewrites; they are zero when the file had no
// readable uuid.
const uint8_t* PixelMapIdentity() {
  return PM().identity;
}

}  // namespace zelo
