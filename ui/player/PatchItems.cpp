/*
 * Turns fixture blueprints and flat profiles into the rows of a DMX patch outline, and finds which
 * live values have changed. BuildPatchDataSource sorts the blueprints into groups, makes an item
 * for each and hangs a detail item under it that shares its fixtures and profile. makeCache lays
 * an item's parameters out as cells, one column for a fixture and one line for a parameter, and
 * ScanPatchLiveValues compares incoming universe data with the bytes kept in that cache to name
 * the cells to redraw. Missing or mistyped fields are read as 0 or empty, and each distinct
 * message about them is logged once.
 */
#include "ui/player/PatchItems.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "render/scene/RenderSupport.h"
#include "show/ParamScale.h"

namespace zelo {
namespace {

// Fields of files are held far inside int32, so sums of them cannot wrap.
constexpr int64_t kFieldLimit = 1 << 24;
constexpr uint8_t kSliceMarker = 0x55;  // 'U': differs from the zero-filled input
constexpr uint32_t kLocalHost = 0x7F000001;

// Guards gLogged, the set of messages already written. ResetPatchFieldLog empties the set, after
// which the same messages can be logged again.
std::mutex gLoggedMutex;
std::set<std::string> gLogged;

// A problem of a file's field, logged the first time it is seen.
void LogFieldOnce(const std::string& text) {
  {
    // The lock covers only the set, so writing to the log does not hold up other callers.
    std::lock_guard lock(gLoggedMutex);
    if (!gLogged.insert(text).second) return;
  }
  LogPrintf("PATCH: %s\n", text.c_str());
}

// Reads a number and always gives a usable one: a missing or mistyped field is 0, and larger
// values are held to 16777216 either way. required decides only whether a missing field is logged;
// a wrong type is logged in both cases.
int64_t IntField(const Value& dict, std::string_view key, const char* what, bool required) {
  const Value* v = dict.isDictionary() ? dict.find(key) : nullptr;
  if (!v) {
    if (required) LogFieldOnce(StringWithFormat("%s field '%@' is missing, read as 0", what, std::string(key)));
    return 0;
  }
  if (!v->isNumber() && !v->isBool()) {
    LogFieldOnce(StringWithFormat("%s field '%@' is not a number, read as 0", what, std::string(key)));
    return 0;
  }
  return std::clamp<int64_t>(v->intValue(), -kFieldLimit, kFieldLimit);
}

std::string TextField(const Value& dict, std::string_view key, const char* what) {
  const Value* v = dict.isDictionary() ? dict.find(key) : nullptr;
  if (!v || !v->isString()) {
    LogFieldOnce(StringWithFormat("%s field '%@' is missing or not a text, read as empty", what, std::string(key)));
    return {};
  }
  return *v->asString();
}

// The returned list belongs to the profile and lives no longer than it does. Null stands for a
// list that is missing or of the wrong type, and callers treat it as empty.
const Array* ParametersOf(const Value& profile) {
  const Value* v = profile.isDictionary() ? profile.find("Parameters") : nullptr;
  if (v && v->isArray()) return v->asArray();
  LogFieldOnce("profile field 'Parameters' is missing or not a list, read as empty");
  return nullptr;
}

// A heading of the parameter list: name is the parameter that opens the section, title the text
// shown for it.
struct SectionRow {
  const char* name;
  const char* title;
};
constexpr SectionRow kSections[] = {
    {"Opacity", "Layer Mastering"},  {"Library", "Media"},           {"Global Intensity", "Global Mastering"},
    {"Intensity", "Output Mastering"}, {"Ints", "3D Light"},         {"Sync Stream", "Sync"},
    {"Aspect", "Aspect"},            {"Obj Library", "Object"},      {"X Position", "Geometry"},
    {"Mix Select", "Image Control"}, {"Layer Volume", "Layer Volume"}, {"Use Proj Cmra", "Camera"},
    {"Output Posn X", "Geometry"},   {"Curve", "Keystone"},          {"Key 1x", "Keystone"},
    {"Shape", "Shutter"},            {"Shutter 1a", "Shutter"},      {"Hours", "Timecode"},
};

// One member gives a name like "Layer 3", several give a range like "Layers 1-8".
std::string GroupName(const char* one, const char* many, int first, int highest, size_t members) {
  return members == 1 ? StringWithFormat(one, first) : StringWithFormat(many, first, highest);
}

// Closes the walk's groups of one kind: consecutive blueprints of one
// universe offset, at most 8 a group, numbered by their number field.
void GroupByOffset(const std::vector<const Value*>& members, const char* numberKey, const char* one,
                   const char* many, std::vector<PatchGroup>& out) {
  PatchGroup current;
  int64_t previousOffset = -1;
  int first = 0, highest = 0;
  // Does nothing for an empty group, so the last call also works when there were no members. The
  // moved-from group is replaced by a fresh one before it is filled again.
  const auto close = [&] {
    if (current.fixtures.empty()) return;
    current.name = GroupName(one, many, first, highest, current.fixtures.size());
    out.push_back(std::move(current));
    current = PatchGroup{};
  };
  for (const Value* b : members) {
    const int64_t offset = IntField(*b, "UniverseOffsetV4", "blueprint", true);
    // Ten layers of one offset become groups of 8 and 2, and a changed offset closes a group
    // earlier. Only neighbours are compared, so members of one offset that stand apart in the list
    // end up in separate groups.
    if (!current.fixtures.empty() &&
        (offset != previousOffset || current.fixtures.size() >= static_cast<size_t>(kPatchGroupLimit)))
      close();
    const int number = static_cast<int>(IntField(*b, numberKey, "blueprint", true));
    // first is the number of the member that opened the group, while highest follows the largest,
    // so the range in the name reads correctly for members in rising order.
    if (current.fixtures.empty()) first = highest = number;
    highest = std::max(highest, number);
    current.fixtures.push_back(*b);
    previousOffset = offset;
  }
  close();
}

}  // namespace

int PatchDetailRowHeight(int paramCount) {
  return static_cast<int>(patch_layout::kLinePitch) * paramCount + static_cast<int>(patch_layout::kHeaderHeight);
}

// Type, profile and universe offset come from the first fixture and are taken to hold for the
// whole group. The address range and the mastering status are gathered over all its fixtures.
std::shared_ptr<PatchItem> PatchItem::withFixtures(Array fixtures, const Value& flat, int dmxUniverse,
                                                   const std::function<int(int)>& mixForMaster) {
  auto item = std::make_shared<PatchItem>();
  item->isGroup = true;
  item->fixtures = std::make_shared<const Array>(std::move(fixtures));
  const Array& list = *item->fixtures;
  // An empty dictionary stands in for a missing fixture or profile, so the reads below fall back
  // and log in the usual way without a special case.
  static const Value kNone(Dictionary{});
  const Value& first = list.empty() ? kNone : list.front();
  const std::string type = TextField(first, "Type", "blueprint");
  const Value* profile = flat.isDictionary() ? flat.find(type) : nullptr;
  if (!profile || !profile->isDictionary()) {
    LogFieldOnce(StringWithFormat("no flat profile '%@', its fixtures show no parameters", type));
    profile = &kNone;
  }
  // The item holds its own Value, so it does not depend on how long flat lives.
  item->profile = std::make_shared<const Value>(*profile);
  item->suffix = TextField(*item->profile, "suffix", "profile");
  item->univOffset = static_cast<int32_t>(IntField(first, "UniverseOffsetV4", "blueprint", true));
  item->univ = dmxUniverse + item->univOffset;
  // The range starts out inverted so that the first valid address replaces both ends. If no
  // address is valid it stays inverted, and PatchGroupRowLine then leaves the address out.
  item->addrMin = kPatchUniverseChannels;
  item->addrMax = 1;
  const int64_t channels = IntField(*item->profile, "Channels", "profile", true);
  bool outputs = false;
  size_t assigned = 0;
  for (const Value& f : list) {
    const int64_t a = IntField(f, "DmxAddressOneBased", "blueprint", true);
    // Addresses count from 1, and a missing one reads as 0, so it must not pull the minimum down.
    if (a >= 1 && a < item->addrMin) item->addrMin = static_cast<int32_t>(a);
    // The last channel is part of the fixture: one at address 101 with 20 channels ends at 101 +
    // 20 - 1 = 120.
    if (a >= 1 && channels > 0 && a + channels - 1 > item->addrMax)
      item->addrMax = static_cast<int32_t>(a + channels - 1);
    if (TextField(f, "suffix", "blueprint").starts_with("Output")) {
      outputs = true;
      const int master = static_cast<int>(IntField(f, "Sibling", "blueprint", true));
      // Without a mixForMaster function no output counts as assigned.
      if (mixForMaster && mixForMaster(master) != 0) ++assigned;
    }
  }
  // With 3 of 8 outputs assigned the text is "3 of 8 assigned in Outputs tab". When all are
  // assigned, or the group holds no outputs, no status is set.
  if (outputs && assigned < list.size())
    item->statusString = assigned > 0 ? StringWithFormat("%d of %d assigned in Outputs tab", static_cast<int>(assigned),
                                                         static_cast<int>(list.size()))
                                      : std::string("No mastering assigned in Outputs tab!");
  return item;
}

// Makes a companion item that shares the group's fixtures and profile rather than copying them.
// The address range and the status are not carried over.
std::shared_ptr<PatchItem> PatchItem::subItemWithItem(const PatchItem& group, std::string subFixtureName,
                                                      bool isGroup) {
  auto item = std::make_shared<PatchItem>();
  item->name = group.name;
  item->suffix = group.suffix;
  item->fixtures = group.fixtures;
  item->profile = group.profile;
  item->subFixtureName = std::move(subFixtureName);
  item->isGroup = isGroup;
  item->univOffset = group.univOffset;
  item->univ = group.univ;
  return item;
}

// Counts all parameters of the profile, which can be more than a cache holds; callers that size or
// draw cells have to apply the limit.
int PatchItem::paramCount() const {
  const Array* params = profile ? ParametersOf(*profile) : nullptr;
  return params ? static_cast<int>(params->size()) : 0;
}

// Replaces any earlier cache, so a reference returned by a former call is no longer valid. Cells
// are indexed by fixture first and parameter second.
PatchParamCache& PatchItem::makeCache(TnLog* log) {
  cache = std::make_unique<PatchParamCache>();
  PatchParamCache& c = *cache;
  static const Array kNoFixtures;
  const Array& list = fixtures ? *fixtures : kNoFixtures;
  const Value& prof = profile ? *profile : Value::null();
  const Array* params = ParametersOf(prof);
  const int total = params ? static_cast<int>(params->size()) : 0;
  // The cache has room for a fixed number of fixtures and parameters, so both counts are limited
  // before anything is written; what lies beyond is reported and not shown.
  c.paramCount = std::min(total, kPatchMaxCacheParams);
  if (total > kPatchMaxCacheParams)
    LogPrintf("PATCH: '%s' lists %d parameters, the first %d are shown\n", name.c_str(), total, kPatchMaxCacheParams);
  c.fixtureCount = std::min(static_cast<int>(list.size()), kPatchMaxCacheFixtures);
  if (static_cast<int>(list.size()) > kPatchMaxCacheFixtures)
    LogPrintf("PATCH: '%s' has %d fixtures, the first %d are shown\n", name.c_str(), static_cast<int>(list.size()),
              kPatchMaxCacheFixtures);
  // A negative channel count from a file is treated as none, since it is stored as an unsigned
  // length below.
  const int64_t channels = std::max<int64_t>(0, IntField(prof, "Channels", "profile", true));
  for (int n = 0; n < c.fixtureCount; ++n) {
    const Value& f = list[static_cast<size_t>(n)];
    c.univOffset = static_cast<int32_t>(IntField(f, "UniverseOffsetV4", "blueprint", true));
    const int64_t address = IntField(f, "DmxAddressOneBased", "blueprint", true);
    // Counted from 0 here. A missing address reads as 0 and gives -1, which the test below keeps
    // from becoming a slice.
    c.startOffset[n] = static_cast<int32_t>(address - 1);
    c.channelCount[n] = static_cast<uint64_t>(channels);
    // A fixture ending on channel 512 still fits.
    if (address >= 1 && channels >= 1 && address - 1 + channels <= kPatchUniverseChannels) {
      // Promises that all the fixture's channels lie inside the universe, which
      // ScanPatchLiveValues relies on when it compares them. With 8 channels, address 505 passes,
      // as 504 + 8 = 512, and 506 does not.
      c.hasSlice[n] = true;
      c.lastData[static_cast<size_t>(address - 1)] = kSliceMarker;
    } else if (log) {
      log->errorDev("Out of range fixture %@ DMX addr %d, (addr + Channels) %d\n", f["Type"].stringValue(),
                    static_cast<int>(address - 1), static_cast<int>(address - 1 + channels));
    }
  }
  for (int k = 0; k < c.paramCount; ++k) {
    const Value& p = (*params)[static_cast<size_t>(k)];
    const std::string paramName = TextField(p, "Name", "parameter");
    const bool hidden = IntField(p, ".Hidden", "parameter", false) != 0;
    const int64_t type = IntField(p, "Type", "parameter", true);
    const bool snap = IntField(p, "Snap", "parameter", false) != 0;
    const int32_t vdefault = static_cast<int32_t>(IntField(p, "VDefault", "parameter", false));
    const int64_t address = IntField(p, "DmxAddressOneBased", "parameter", true);
    // The same lookup that supplies the heading decides whether a section starts at this line.
    c.sectionStart[static_cast<size_t>(k)] = PatchSectionTitle(paramName).has_value();
    for (int j = 0; j < c.fixtureCount; ++j) {
      PatchParam& cell = c.params[static_cast<size_t>(j)][static_cast<size_t>(k)];
      cell.rect = {patch_layout::kFirstColumnX + patch_layout::kCellInset + patch_layout::kColumnWidth * j,
                   patch_layout::kFirstLineY + patch_layout::kLinePitch * k, patch_layout::kCellWidth,
                   patch_layout::kCellHeight};
      // Both addresses count from 1 and the offset from 0: a fixture at 101 has start offset 100,
      // and its parameter 5 lands at 100 + 5 - 1 = 104.
      cell.dmxOffset = static_cast<int32_t>(c.startOffset[j] + address - 1);
      cell.defaultValue = vdefault;
      cell.hidden = hidden;
      // A scale kind of 0 makes PatchNaturalValueText give no text, unless the cell is a time.
      // Only types 1 and 2 that do not snap are passed on as candidates for a smooth scale.
      cell.scaleKind = hidden ? 0 : ParamScaleKindForName(paramName, vdefault, (type == 1 || type == 2) && !snap);
      cell.isTime = type == 11 && !hidden;
      cell.is16Bit = type == 2;
      // A 16-bit cell needs a second byte: at offset 511 that would be 512, one past the end, so
      // the cell is not readable. PatchCellValue depends on this flag and does no range check of
      // its own.
      const int32_t last = cell.dmxOffset + (cell.is16Bit ? 1 : 0);
      cell.readable = c.hasSlice[j] && cell.dmxOffset >= 0 && last < kPatchUniverseChannels;
    }
  }
  return c;
}

std::vector<PatchGroup> PatchGroupsFromBlueprints(const Value& blueprints) {
  // These point into blueprints and are used only until the fixtures are copied into groups. The
  // result is ordered masters, outputs, layers whatever the order of the list, and a blueprint
  // with any other suffix is left out.
  std::vector<const Value*> masters, outputs, layers;
  if (const Array* list = blueprints.asArray()) {
    for (const Value& b : *list) {
      if (!b.isDictionary()) {
        LogFieldOnce("a blueprint is no dictionary, left out");
        continue;
      }
      const std::string suffix = TextField(b, "suffix", "blueprint");
      if (suffix.starts_with("Master"))
        masters.push_back(&b);
      else if (suffix.starts_with("Output"))
        outputs.push_back(&b);
      else if (suffix.starts_with("Layer"))
        layers.push_back(&b);
    }
  }
  std::vector<PatchGroup> groups;
  if (!masters.empty()) {
    // Masters share one group whatever their number or universe offset; the limit of 8 applies
    // only to outputs and layers.
    PatchGroup g;
    g.name = "Global Master";
    for (const Value* b : masters) g.fixtures.push_back(*b);
    groups.push_back(std::move(g));
  }
  GroupByOffset(outputs, "Sibling", "Outputs %d", "Outputs %d-%d", groups);
  GroupByOffset(layers, "LayerNum", "Layer %d", "Layers %d-%d", groups);
  return groups;
}

std::vector<PatchItemRef> BuildPatchDataSource(const Value& blueprints, const Value& flat, int dmxUniverse,
                                               const std::function<int(int)>& mixForMaster) {
  std::vector<PatchItemRef> items;
  for (PatchGroup& g : PatchGroupsFromBlueprints(blueprints)) {
    PatchItemRef item = PatchItem::withFixtures(std::move(g.fixtures), flat, dmxUniverse, mixForMaster);
    item->name = std::move(g.name);
    // Made after the name is set, because the detail item copies the group's name.
    item->subItem = PatchItem::subItemWithItem(*item, "parameter", false);
    items.push_back(std::move(item));
  }
  return items;
}

int PatchOutlineRowHeight(const PatchItem& item, int groupRowHeight) {
  // A filled subFixtureName marks a detail row. Its height uses the same parameter limit as
  // makeCache, so the row has no empty space for parameters that get no cell.
  if (!item.subFixtureName.empty()) return PatchDetailRowHeight(std::min(item.paramCount(), kPatchMaxCacheParams));
  return groupRowHeight;
}

std::string PatchIPv4Text(uint32_t a) {
  return StringWithFormat("%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
                          static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
}

// Builds the line as pieces so that labels, values and warnings can be drawn in different styles.
// Tabs are part of the label pieces, which keeps the columns apart in the joined text as well.
std::vector<PatchTextPiece> PatchGroupRowLine(int univ, uint32_t sourceIP, int addrMin, int addrMax,
                                              const std::optional<std::string>& status) {
  using P = PatchTextPiece;
  std::vector<PatchTextPiece> line{{"Univ: ", P::kLabel}, {StringWithFormat("%d", univ), P::kValue}};
  // An inverted range means that withFixtures found no valid address, so no address is shown.
  if (addrMax >= addrMin) {
    line.push_back({"\tAddr: ", P::kLabel});
    line.push_back({StringWithFormat("%d to %d", addrMin, addrMax), P::kValue});
  }
  line.push_back({"\tSource IP: ", P::kLabel});
  if (sourceIP == 0) {
    line.push_back({"N/A", P::kRed});
  } else {
    line.push_back({PatchIPv4Text(sourceIP), P::kValue});
    if (sourceIP == kLocalHost) line.push_back({" (Local)", P::kValue});
  }
  if (status) {
    line.push_back({"\t   Setup: ", P::kLabel});
    line.push_back({*status, P::kRed});
  }
  return line;
}

std::string JoinPatchTextPieces(const std::vector<PatchTextPiece>& pieces) {
  std::string text;
  for (const PatchTextPiece& p : pieces) text += p.text;
  return text;
}

std::pair<std::string, std::string> PatchColumnHeading(const Value& fixture, int baseUniverse) {
  std::string suffix = TextField(fixture, "suffix", "blueprint");
  // The character is taken as unsigned because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  const int64_t universe = baseUniverse + IntField(fixture, "UniverseOffsetV4", "blueprint", true);
  const int64_t address = IntField(fixture, "DmxAddressOneBased", "blueprint", true);
  // Base universe 1 with offset 2 and address 33 reads "3.33".
  return {suffix, StringWithFormat("%lld.%lld", static_cast<long long>(universe), static_cast<long long>(address))};
}

// Titles start right of the last fixture column, so they move further out with each fixture.
double PatchSectionTitleX(int fixtureCount) {
  return patch_layout::kFirstColumnX + patch_layout::kCellInset + patch_layout::kColumnWidth * fixtureCount +
         patch_layout::kSectionTitleGap;
}

std::optional<std::string> PatchSectionTitle(std::string_view name) {
  // Names with this prefix serve as their own title. The others must match the table exactly,
  // capitals included, or they start no section.
  if (name.starts_with("Effect ")) return std::string(name);
  for (const SectionRow& row : kSections)
    if (name == row.name) return std::string(row.title);
  return std::nullopt;
}

// data has to hold a whole universe, and value is left untouched when the answer is false. A
// 16-bit value has its high byte first: bytes 1 and 44 give 1 * 256 + 44 = 300.
bool PatchCellValue(const PatchParam& p, const uint8_t* data, uint32_t* value) {
  if (!data || !p.readable) return false;
  const size_t at = static_cast<size_t>(p.dmxOffset);
  *value = p.is16Bit ? static_cast<uint32_t>(data[at]) * 256 + data[at + 1] : data[at];
  return true;
}

std::optional<std::string> PatchNaturalValueText(const PatchParam& p, uint32_t value) {
  // Times are tested before the scale kind, as a time cell is shown in seconds even when its scale
  // kind is 0. Dividing by 1000 turns 1500 into "1.50s".
  if (p.isTime) return StringWithFormat("%0.2fs", ZeloDmxTimeValue(static_cast<int>(value)) / 1000);
  if (p.scaleKind == 0) return std::nullopt;
  std::optional<std::string> text = FormatParamValueForScaleKind(p.scaleKind, true, true, nullptr, static_cast<int>(value));
  if (text) return PatchShortenedScaleText(std::move(*text));
  // Neither range has an exact middle. Without this case 127 of 255 would read "49.80%" and 32767
  // of 65535 "50.00%".
  if ((p.is16Bit && value == 32767) || (!p.is16Bit && value == 127)) return std::string("50%");
  const float percent = static_cast<float>(value) * 100.0f / (p.is16Bit ? 65535.0f : 255.0f);
  // Only the exact ends get the short form: 65535 gives "100%", while 65534 is rounded by the
  // format to "100.00%".
  if (percent == 100.0f) return std::string("100%");
  if (percent == 0.0f) return std::string("0%");
  return StringWithFormat("%0.2f%%", static_cast<double>(percent));
}

std::string PatchShortenedScaleText(std::string text) {
  constexpr std::string_view kLongZero = ".000000x";
  // "2.000000x" becomes "2.0x", while "1.500000x" does not end in the long zero and stays as it
  // is.
  if (text.ends_with(kLongZero)) text.replace(text.size() - kLongZero.size(), kLongZero.size(), ".0x");
  return text;
}

// Compares new data with the copy of the last one and says what to redraw: the whole row when
// input appears or disappears, single cells when values changed. data is null for no input, or
// else holds at least as many bytes as lastData.
PatchLiveScan ScanPatchLiveValues(PatchParamCache& c, const uint8_t* data) {
  PatchLiveScan scan;
  if (!data) {
    // Only the step from input to none asks for a redraw; further calls without data report no
    // change.
    if (!c.noInput) {
      c.noInput = true;
      scan.change = PatchLiveScan::kRedrawRow;
    }
    return scan;
  }
  // The first data after a silence redraws the whole row, so no list of cells is made.
  if (c.noInput) {
    c.noInput = false;
    std::memcpy(c.lastData.data(), data, c.lastData.size());
    scan.change = PatchLiveScan::kRedrawRow;
    return scan;
  }
  // Most of the work is skipped for data equal to the last.
  if (std::memcmp(c.lastData.data(), data, c.lastData.size()) == 0) return scan;
  for (int j = 0; j < c.fixtureCount; ++j) {
    // The start offset of a fixture without a slice can be -1, which would turn into a huge index
    // below.
    if (!c.hasSlice[j]) continue;
    const size_t from = static_cast<size_t>(c.startOffset[j]);
    if (std::memcmp(c.lastData.data() + from, data + from, c.channelCount[j]) == 0) continue;
    for (int k = 0; k < c.paramCount; ++k) {
      const PatchParam& p = c.params[static_cast<size_t>(j)][static_cast<size_t>(k)];
      uint32_t v = 0;
      // A changed byte is not enough: the cell's combined value must differ from p.value, which
      // the scan reads but does not update.
      if (PatchCellValue(p, data, &v) && v != p.value) scan.cells.emplace_back(j, k);
    }
  }
  // Copied after the loop, which still needs the old bytes. It happens even when no cell changed,
  // so a difference outside the shown fixtures is not compared again next time.
  std::memcpy(c.lastData.data(), data, c.lastData.size());
  if (!scan.cells.empty()) scan.change = PatchLiveScan::kCells;
  return scan;
}

void ResetPatchFieldLog() {
  std::lock_guard lock(gLoggedMutex);
  gLogged.clear();
}

}  // namespace zelo
