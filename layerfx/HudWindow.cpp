/*
 * Formats and places the text of the heads-up pages. PutText and DrawTitle write into the
 * character grid text_, while the DMX table cells go through the virtual DrawString to the bitmap
 * font. The row formatters overwrite cells in a row of fixed width, so a missing value leaves its
 * column as it was and the rest stay aligned. The grid helpers do nothing while text_ is null, so
 * a page needs a grid from Render or EnsureTextBuffer before it writes.
 */
#include "layerfx/HudWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "outputs/screens/HudScreen.h"
#include "render/scene/RenderSupport.h"

namespace {

constexpr int kMaxTableColumns = 6;
constexpr size_t kAddressRowFirstColumn = 13;
constexpr size_t kTableColumnWidth = 9;
// In the header text the first LAYER starts at 13 and the next at 22, so a number at 19 may have
// two digits and still leave a blank.
constexpr size_t kHeaderFirstNumber = 19;
constexpr size_t kParamRowWidth = 73;
constexpr size_t kChannelRowWidth = 16;
constexpr int kValue3FieldWidth = 8;

std::string digits(uint32_t value, int n, int point = 0) {
  char out[16] = {};
  TnFormatDigits(out, value, n, point);
  return out;
}

// Overwrites without changing the row's length: 5 characters at column 14 of a 16-column row write
// only 2, and a start past the end writes nothing.
void place(std::string& row, size_t at, const std::string& text) {
  if (at >= row.size()) return;
  row.replace(at, std::min(text.size(), row.size() - at), text, 0, std::min(text.size(), row.size() - at));
}

std::string cut(const char* text, size_t n) {
  if (!text) return {};
  return std::string(text, strnlen(text, n));
}

// The value at a 1-based channel of data; none when its bytes are missing.
std::optional<uint32_t> channelValue(std::span<const uint8_t> data, int channel, bool wide) {
  if (channel < 1) return std::nullopt;
  const size_t at = size_t(channel - 1);
  if (at + (wide ? 2 : 1) > data.size()) return std::nullopt;
  return wide ? uint32_t(data[at]) << 8 | data[at + 1] : data[at];
}

// The 3 digits at position 2 x index of an 8-character field; the position
// stays inside the field.
std::string value3Field(int value, int layerIndex) {
  std::string field(kValue3FieldWidth, ' ');
  // Indexes 0, 1 and 2 start at 0, 2 and 4; index 3 would start at 6 and lose a digit, so it is
  // held at 5.
  const size_t at = size_t(std::clamp(2 * layerIndex, 0, kValue3FieldWidth - 3));
  place(field, at, digits(uint32_t(std::max(value, 0)), 3));
  return field;
}

std::string value5Field(int value) {
  return digits(uint32_t(std::max(value, 0)), 5) + " ";
}

}  // namespace

TnHUDWnd::TnHUDWnd() = default;
TnHUDWnd::~TnHUDWnd() = default;

zelo::ZeloHudScreenInfo* TnHUDWnd::hudScreen() const {
  return dynamic_cast<zelo::ZeloHudScreenInfo*>(screen);
}

void TnHUDWnd::Render(void* textObject) {
  // The empty deleter leaves ownership with the caller, so the grid must outlive text_ and every
  // copy textBuffer hands out. Null keeps the present grid.
  if (textObject) text_ = std::shared_ptr<ZeloTextBuffer>(static_cast<ZeloTextBuffer*>(textObject), [](ZeloTextBuffer*) {});
  Update();
}

ZeloTextBuffer* TnHUDWnd::EnsureTextBuffer(uint32_t columns, uint32_t rows) {
  // The size counts only when the grid is created here; one already present, such as a grid given
  // to Render, is returned as it is.
  if (!text_) text_ = std::shared_ptr<ZeloTextBuffer>(ZeloTextBuffer::CreateTextBuffer(columns, rows));
  return text_.get();
}

std::string TnHUDWnd::Padded(const std::string& text, size_t width) {
  std::string row = text.substr(0, width);
  row.resize(width, ' ');
  return row;
}

void TnHUDWnd::SetColour(uint16_t colour) {
  if (text_) text_->colour = colour;
}

void TnHUDWnd::SetColourRGB(float r, float g, float b) {
  if (text_) text_->setColourR(r, g, b);
}

void TnHUDWnd::PutText(int column, int row, const char* text) {
  if (!text_ || !text) return;
  text_->setLocation(column, row);
  text_->putstr(text);
}

void TnHUDWnd::DrawTitle() {
  if (!text_) return;
  const int columns = static_cast<int>(text_->bounds[0]);
  const int length = static_cast<int>(title_.size());
  PutText(std::max(0, (columns - length) / 2), 0, title_);
}

void TnHUDWnd::DrawString(int x, int y, const char* text) {
  TnDrawBitmapString(float(x), float(y), text);
}

int TnHUDWnd::DrawParamValue(const uint8_t* record, size_t recordBytes, HudParamDesc& d, int x, int layerIndex) {
  if (!d.name || d.separator()) return 0;
  // A negative offset is raised to 0 before the cast, which would otherwise wrap; the test below
  // then rejects it. A wide value at offset 10 needs 12 bytes.
  const size_t need = size_t(std::max(d.offset, 0)) + (d.wide ? 2 : 1);
  if (!record || d.offset < 0 || need > recordBytes) {
    DrawString(x + d.valueX, d.y, "  N/A");
    return 0;
  }
  const uint8_t* p = record + d.offset;
  const int value = d.wide ? (p[0] << 8 | p[1]) : p[0];
  return DrawParamCell(value, d, x, layerIndex);
}

int TnHUDWnd::DrawParamCell(int value, HudParamDesc& d, int x, int layerIndex) {
  const std::string cell = d.wide ? value5Field(value) : value3Field(value, layerIndex);
  DrawString(x + d.valueX, d.y, cell.c_str());
  d.value = value;
  return value;
}

void TnHUDWnd::DrawParamLabels(std::span<const HudParamDesc> descs, int channel, bool compact, int x) {
  char label[64];
  for (const HudParamDesc& d : descs) {
    if (!d.name) break;
    if (d.separator()) {
      channel += d.offset;
      DrawString(d.labelX, d.y, d.name);
      continue;
    }
    if (compact) {
      std::snprintf(label, sizeof label, " %s", d.name);
    } else {
      // The remainder keeps the number to two digits (channel 105 shows as 05), so index 2 is a
      // blank that the '+' of a wide value can take.
      std::snprintf(label, sizeof label, "%02d  %s", channel % 100, d.name);
      if (d.wide) label[2] = '+';
    }
    channel += d.wide ? 2 : 1;
    DrawString(x > 0 ? x : d.labelX, d.y, label);
  }
}

std::string TnHUDWnd::FormatUniverseAddressRow(std::span<const int> addresses, int firstLayer, int layerCount,
                                               std::span<const int> universes) const {
  std::string row = Padded("UNIV.ADDR", kAddressRowFirstColumn + kMaxTableColumns * kTableColumnWidth);
  int layer = firstLayer;
  // With layerStep_ 2 and first layer 0 the columns show layers 0, 2, 4, 6, 8 and 10; with its
  // initial 0 they would all show the first layer.
  for (int column = 0; column < kMaxTableColumns; ++column, layer += layerStep_) {
    if (layer < 0 || layer >= layerCount || size_t(layer) >= addresses.size() || size_t(layer) >= universes.size())
      break;
    // A negative universe leaves its column blank, but the later layers keep their places.
    if (universes[size_t(layer)] < 0) continue;
    char cell[32];
    // The low 12 bits hold a zero-based address, shown from 1: universe 2 with address 5 gives
    // U2.006.
    std::snprintf(cell, sizeof cell, "U%d.%03d", universes[size_t(layer)], (addresses[size_t(layer)] & 0xFFF) + 1);
    place(row, kAddressRowFirstColumn + size_t(column) * kTableColumnWidth, cell);
  }
  return row;
}

std::string TnHUDWnd::FormatLayerHeaderRow(int firstLayer) const {
  std::string row = "     PARAM   LAYER    LAYER    LAYER    LAYER    LAYER    LAYER    PARAM";
  int layer = firstLayer;
  for (int column = 0; column < kMaxTableColumns; ++column, layer += layerStep_) {
    const int number = std::clamp(layer + 1, 0, 99);
    place(row, kHeaderFirstNumber + size_t(column) * kTableColumnWidth, std::to_string(number));
  }
  return row;
}

void TnHUDWnd::DrawValue3(int value, int x, int y, int layerIndex) {
  DrawString(x, y, value3Field(value, layerIndex).c_str());
}

void TnHUDWnd::DrawValue5(int value, int x, int y) {
  DrawString(x, y, value5Field(value).c_str());
}

void TnHUDWnd::CopyText(const char* source, char* destination, size_t length) {
  if (!source || !destination) return;
  // No terminator is written and the rest of destination keeps its content, so a caller that wants
  // a C string must supply a zeroed buffer with room to spare.
  for (size_t i = 0; i < length && source[i]; ++i) destination[i] = source[i];
}

std::string TnHUDWnd::FormatChannelLabel(const char* name, int channel, bool wide) {
  std::string row(kChannelRowWidth, ' ');
  place(row, 0, digits(uint32_t(std::max(channel, 0)), 2));
  if (wide) row[2] = '+';
  place(row, 4, cut(name, 7));
  return row;
}

std::string TnHUDWnd::FormatChannelValue(std::span<const uint8_t> data, int channel, bool wide) {
  std::string row(kChannelRowWidth, ' ');
  if (auto v = channelValue(data, channel, wide)) place(row, wide ? 10 : 12, digits(*v, wide ? 5 : 3));
  return row;
}

std::string TnHUDWnd::FormatChannelRow(const char* name, std::span<const uint8_t> data, int channel, bool wide) {
  std::string row = FormatChannelLabel(name, channel, wide);
  if (auto v = channelValue(data, channel, wide)) place(row, wide ? 10 : 12, digits(*v, wide ? 5 : 3));
  return row;
}

std::string TnHUDWnd::FormatParamRow(const char* name, std::span<const std::span<const uint8_t>> layers,
                                     int channel, int firstLayer, int layerCount, bool wide) const {
  std::string row(kParamRowWidth, ' ');
  place(row, 1, digits(uint32_t(std::max(channel, 0)), 2));
  if (wide) row[3] = '+';
  place(row, 5, cut(name, 5));
  int layer = firstLayer;
  for (int column = 0; column < kMaxTableColumns; ++column, layer += layerStep_) {
    if (layer < 0 || layer >= layerCount || size_t(layer) >= layers.size()) break;
    const auto v = channelValue(layers[size_t(layer)], channel, wide);
    if (!v) continue;
    // Five digits start at 14 and three at 16, so both widths end at column 18 in the first layer
    // column and 9 further on in each next one.
    const size_t at = 14 + size_t(column) * kTableColumnWidth + (wide ? 0 : 2);
    place(row, at, digits(*v, wide ? 5 : 3));
  }
  place(row, 67, cut(name, 5));
  return row;
}
