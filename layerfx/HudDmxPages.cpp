// The pages about control data: the DMX input page (7), the per-layer DMX
// parameter tables and the lights page (no selector makes them).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/StringFormat.h"
#include "layerfx/HudPages.h"

namespace {

using namespace zelo;

// Draws control input in two forms: a grid of one universe's 512 channels, and tables that name
// the parameter bytes of each layer's record. The grid page compares the incoming bytes with the
// copy it kept from its last update and colours a channel for a while after it rises or falls. The
// table pages share one routine, which picks a pair of row lists by DMX profile, fetches the layer
// records and draws up to six layers side by side. The row lists are built once and handed out as
// spans.
constexpr int kDmxColumns = 68, kDmxRows = 36;
// 32 rows of 16 make 512 cells, the size of previous_ and marks_. A row takes 4 + 16 * 4 = 68
// columns, which is kDmxColumns.
constexpr int kDmxTableRows = 32, kDmxTableColumns = 16;
constexpr int kDmxFirstTableRow = 3;
// Must fit int8_t, since a mark keeps the frames left as its size and the direction as its sign.
constexpr int kMarkFrames = 30;
// Compared with <= in whole milliseconds, so the data goes stale when its age reaches 5000 ms.
constexpr uint64_t kDmxFreshMs = 4999;
constexpr uint16_t kOddRowColour = 0xB680, kEvenRowColour = 0xDB00;
constexpr uint16_t kRisingColour = 0xBE80, kFallingColour = 0x1F80, kNoDataColour = 0xA000;
// Inclusive: page variants 0 to 3 name an input slot.
constexpr int kLastInputSlot = 3;
constexpr int kTableLayers = 6;

// One table line. A wide row takes two bytes, so the offset after it moves on by two: red at 1,
// green at 3.
struct Row {
  const char* name;
  bool wide;
  int offset;
};

// label x 10; values from x offset and y in 12-pixel rows.
std::vector<HudParamDesc> table(std::initializer_list<Row> rows, int valueX, int y0) {
  std::vector<HudParamDesc> out;
  int y = y0;
  for (const Row& r : rows) {
    HudParamDesc d;
    d.name = r.name;
    d.wide = r.wide;
    d.labelX = 10;
    d.valueX = valueX;
    d.y = y;
    d.offset = r.offset;
    out.push_back(d);
    y += 12;
  }
  // Readers stop at the entry without a name, so it must stay last.
  out.push_back(HudParamDesc{});  // the end: no name
  return out;
}

}  // namespace

std::span<const HudParamDesc> LayerParamTableA() {
  // Built on the first call and not changed afterwards, so the returned span stays valid.
  static const std::vector<HudParamDesc> t = table(
      {{"opac", false, 0},   {"red", true, 1},     {"green", true, 3},   {"blue", true, 5},
       {"bright", true, 7},  {"contst", true, 9},  {"txFold", false, 11}, {"txFile", false, 12},
       {"plMode", false, 13}, {"plSpd", false, 14}, {"in Frm", true, 15},  {"outFrm", true, 17},
       {"sStrm", false, 19}, {"sOfset", false, 20}, {"aspect", false, 21}, {"fBlnd", false, 22},
       {"xfType", false, 23}, {"xfTime", false, 24}, {"x pos", true, 27},  {"y pos", true, 29},
       {"z pos", true, 31},  {"scale", true, 33},  {"... ommitted", false, 15}, {"mix", false, 50},
       {"fit", false, 51},   {"blend", false, 52}, {"draw", false, 53},  {"remap", false, 54}},
      121, 46);
  return t;
}

// Here two effects of three bytes each come first, so opac sits at 6 instead of 0, and red, green
// and blue take one byte each.
std::span<const HudParamDesc> LayerParamTableB() {
  static const std::vector<HudParamDesc> t = table(
      {{"fx 1", false, 0},    {"mod1a", false, 1},  {"mod1b", false, 2},  {"fx 2", false, 3},
       {"mod2a", false, 4},   {"mod2b", false, 5},  {"opac", false, 6},   {"red", false, 7},
       {"green", false, 8},   {"blue", false, 9},   {"txFold", false, 10}, {"txFile", false, 11},
       {"plMode", false, 12}, {"plSpd", false, 13}, {"in Frm", true, 14},  {"outFrm", true, 16},
       {"sStrm", false, 18},  {"sOfset", false, 19}, {"aspect", false, 20}, {"fBlnd", false, 21},
       {"xfType", false, 22}, {"xfTime", false, 23}, {"x pos", true, 24},  {"y pos", true, 26},
       {"scale", true, 28},   {"z pos", true, 30}},
      121, 46);
  return t;
}

// Carries on in the same record where table A ends: remap is at 54, fx 1 at 55. Each effect takes
// six bytes, so fx 3 starts at 55 + 2 * 6 = 67.
std::span<const HudParamDesc> LayerEffectParamTable() {
  static const std::vector<HudParamDesc> t = table(
      {{"fx 1", false, 55},  {"mod1a", false, 56}, {"mod1b", false, 57}, {"mod1c", false, 58},
       {"mod1d", false, 59}, {"mod1e", false, 60}, {"fx 2", false, 61},  {"mod2a", false, 62},
       {"mod2b", false, 63}, {"mod2c", false, 64}, {"mod2d", false, 65}, {"mod2e", false, 66},
       {"fx 3", false, 67},  {"mod3a", false, 68}, {"mod3b", false, 69}, {"mod3c", false, 70},
       {"mod3d", false, 71}, {"mod3e", false, 72}, {"fx 4", false, 73},  {"mod4a", false, 74},
       {"mod4b", false, 75}, {"mod4c", false, 76}, {"mod4d", false, 77}, {"mod4e", false, 78},
       {"audio", false, 79}, {"hour", false, 80},  {"min", false, 81},   {"sec", false, 82},
       {"fram", false, 83}},
      97, 40);
  return t;
}

// Carries on after table B, whose last row, z pos, takes bytes 30 and 31.
std::span<const HudParamDesc> LayerObjectParamTable() {
  static const std::vector<HudParamDesc> t = table(
      {{"rot Z", true, 32},  {"spinZ", false, 34}, {"rot X", true, 35},  {"spinX", false, 37},
       {"rot Y", true, 38},  {"spinY", false, 40}, {"scalX", true, 41},  {"scalY", true, 43},
       {"scalZ", true, 45},  {"obFol", false, 47}, {"obFil", false, 48}, {"anSpd", false, 49},
       {"anim1", false, 50}, {"anim2", false, 51}, {"oXfTy", false, 52}, {"oXfTm", false, 53},
       {"xfAng", false, 54}, {"dwMod", false, 55}, {"fx 3", false, 56},  {"mod3a", false, 57},
       {"mod3b", false, 58}, {"fx 4", false, 59},  {"mod4a", false, 60}, {"mod4b", false, 61}},
      97, 40);
  return t;
}

// ---- DMX input ----

TnDmxHUD::TnDmxHUD() {
  title_ = "DMX";
  nominalWidth_ = 725;
  nominalHeight_ = 495;
  EnsureTextBuffer(kDmxColumns, kDmxRows);
}

// Reads the slot named by the page variant, marks the channels that changed, then redraws the
// whole grid.
void TnDmxHUD::Update() {
  if (!text_) return;
  const int slot = pageVariant();
  if (slot < 0 || slot > kLastInputSlot) {
    title_ = "  ";
    // A blank page: nothing of the slot shown before stays.
    SetColour(kHudWhite);
    for (int r = 0; r < kDmxRows; ++r) PutText(0, r, Padded("", kDmxColumns));
    return;
  }
  uint64_t receive = 0;
  // A null result means the slot has no data; the marks and the kept copy then stay as they were.
  const uint8_t* data = DmxInputUniverse(slot, kDmxReadCurrentWithBase, &receive, nullptr, nullptr);
  text_->zebra_stripes = 0;
  if (data) {
    // previous_ starts as zeros, so on the first data each channel above 0 is marked as rising.
    for (size_t c = 0; c < previous_.size(); ++c) {
      if (data[c] > previous_[c]) marks_[c] = kMarkFrames;
      if (data[c] < previous_[c]) marks_[c] = -kMarkFrames;
    }
    // Must follow the comparison, or no change would ever be seen.
    std::copy(data, data + previous_.size(), previous_.begin());
  }
  const uint64_t now = CurrentHudServices().nowNs();
  // The times are unsigned. A receive time later than now would wrap to a huge age, so it counts
  // as age 0.
  const uint64_t ageMs = data && now >= receive ? (now - receive) / 1'000'000 : 0;
  // Includes the null check, so the cells below may read data without another one.
  const bool fresh = data && ageMs <= kDmxFreshMs;
  const int base = DmxBaseUniverse();
  const uint32_t a = DmxInputSourceAddress(base + slot);
  title_ = StringWithFormat("Control Universe %d (%d+%d) - Source: %d.%d.%d.%d", base + slot, base, slot,
                            int(a >> 24 & 0xFF), int(a >> 16 & 0xFF), int(a >> 8 & 0xFF), int(a & 0xFF));
  SetColour(kHudWhite);
  PutText(0, 0, Padded(title_, kDmxColumns));
  PutText(0, 2, "ADDR   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16");
  // Marks age by frame, not by call, so a second update within one frame does not shorten them.
  const bool newFrame = frameTime != lastFrame_;
  char cell[16];
  for (int e = 0; e < kDmxTableRows; ++e) {
    const uint16_t rowColour = (e & 1) ? kOddRowColour : kEvenRowColour;
    const int row = kDmxFirstTableRow + e;
    SetColour(rowColour);
    // Channels are shown counted from 1: the second row (e = 1) starts at 017.
    std::snprintf(cell, sizeof cell, " %03d", kDmxTableColumns * e + 1);
    PutText(0, row, cell);
    if (!fresh) {
      SetColour(kNoDataColour);
      // Padded to the end of the row so that it covers the values drawn there before.
      PutText(4, row, Padded(" No Control Data", kDmxColumns - 4));
      continue;
    }
    for (int k = 0; k < kDmxTableColumns; ++k) {
      const size_t channel = size_t(kDmxTableColumns * e + k);
      const int8_t mark = marks_[channel];
      SetColour(mark > 0 ? kRisingColour : mark < 0 ? kFallingColour : rowColour);
      std::snprintf(cell, sizeof cell, " %03d", int(data[channel]));
      // The last cell (k = 15) starts at column 64 and fills the row to column 67.
      PutText(4 + 4 * k, row, cell);
      // A change shows for 30 frames.
      if (newFrame && mark != 0) marks_[channel] = int8_t(mark > 0 ? mark - 1 : mark + 1);
    }
  }
  lastFrame_ = frameTime;
  SetColour(kHudWhite);
}

// ---- The layer tables ----

TnObjectHUD::TnObjectHUD() {
  title_ = "Layers: Texture Information";
  nominalWidth_ = 600;
  nominalHeight_ = 400;
}

void TnObjectHUD::Update() {
  UpdateTable(false);
}

TnObjectTexHUD::TnObjectTexHUD() {
  title_ = "Layers: 3D Object Information";
}

void TnObjectTexHUD::Update() {
  UpdateTable(true);
}

// Draws one half of the layers, the first six or those from the seventh on, with one column for
// each layer.
void TnObjectHUD::UpdateTable(bool texturePage) {
  const HudServices& svc = CurrentHudServices();
  int half = pageHalf();
  const int hud = svc.showHudValue();
  // High selector values swap the halves: with pageHalf() 0 and a value of 55, the texture page
  // starts at layer index 6.
  if (texturePage ? hud > 64 : hud >= 55) half = half ? 0 : 1;
  const int first = half ? kTableLayers : 0;
  const int profile = svc.dmxProfile();
  // These profiles have no row list here, so the page shows a notice and stops before it reads any
  // record.
  if (profile == 17 || profile == 18 || profile == 20 || profile == 21) {
    DrawString(10, 10, "Please refer to Patch tab for DMX status");
    return;
  }
  const bool tableA = profile == 16 || profile == 19;
  std::span<const HudParamDesc> descs = texturePage ? (tableA ? LayerEffectParamTable() : LayerObjectParamTable())
                                                    : (tableA ? LayerParamTableA() : LayerParamTableB());
  const std::string layout = DmxProfileForType(profile).name;
  title_ = layout + " Layers: " + (texturePage ? "Effect Information" : "Texture Information");
  if (texturePage && !tableA) title_ = "Layers: 3D Object Information";
  layerStep_ = 1;
  BeginParamTable(-1);

  const uint8_t* records[kMaxDmxRecordLayers] = {};
  int addresses[kMaxDmxRecordLayers] = {};
  int universes[kMaxDmxRecordLayers] = {};
  size_t lengths[kMaxDmxRecordLayers] = {};
  const int count = LayerDmxRecords(records, addresses, universes, kMaxDmxRecordLayers, lengths);
  std::vector<int> shown(addresses, addresses + count);
  // The object table's first row is at offset 32, so the addresses in the header move by the same
  // amount.
  if (texturePage && !tableA)
    for (int& address : shown) address += 32;
  DrawString(10, 10, FormatLayerHeaderRow(first).c_str());
  DrawString(10, 28,
             FormatUniverseAddressRow(shown, first, count, std::span<const int>(universes, size_t(count))).c_str());
  SetLabelPitch(texturePage ? 30 : 35);
  DrawParamLabels(descs, 1, false, 0);
  DrawParamLabels(descs, 1, true, 538);

  // The first half ends at six layers or at count if that is lower. The second runs to count, so
  // with six or fewer it draws no columns.
  const int last = (half || count < kTableLayers) ? count : kTableLayers;
  // A copy, because the shared table is const and each row's value is set per layer below.
  std::vector<HudParamDesc> rows(descs.begin(), descs.end());
  for (int layer = first; layer < last && layer < kMaxDmxRecordLayers; ++layer) {
    std::array<int, 32>& cache = cache_[size_t(layer)];
    // With the second half on the texture page, layer index 7 gets 72 * 1 + 24 = 96.
    const int x = 72 * (layer - first) + (texturePage ? 24 : 0);
    for (size_t i = 0; i < rows.size() && rows[i].name; ++i) {
      const size_t c = std::min(i, cache.size() - 1);
      // Hands DrawParamValue what it returned for this layer and row last time, then keeps the new
      // result for the next update.
      rows[i].value = cache[c];
      cache[c] = DrawParamValue(records[layer], lengths[layer], rows[i], x, layer - first);
    }
  }
}

TnLightCamHUD::TnLightCamHUD() {
  title_ = "Lights/Master/Shutter/Keystone";
  nominalWidth_ = 600;
  nominalHeight_ = 460;
}
