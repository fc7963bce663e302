#pragma once
// The heads-up pages drawn over the outputs. Every page is a TnHUDWnd: a
// page object that writes its text into a character grid (ZeloTextBuffer),
// which the output's window draws over the picture. The base keeps what all
// pages share (title, the output they describe, the grid) and the helpers
// that place text, centre the title and format the fixed-width columns of
// the DMX tables; each page overrides Update, which rewrites the page.
//
// The render core makes the page of an output from the "show_hud" value
// (tens digit the page, units digit halved the variant) through the factory
// InstallHudPages registers, and calls Render once per rendered frame of the
// output.
//
// Threads: pages are made, updated and destroyed on the render thread. The
// grid is shared with the output window, which draws it on the main thread
// and may keep it after the page has gone.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "render/mgl/TextBuffer.h"
#include "render/scene/OutputScreen.h"

namespace zelo {
class ZeloHudScreenInfo;
}

// Cell colours: 3-bit red (15-13), green (12-10), blue (9-7).
inline constexpr uint16_t kHudWhite = 0xFF80;

// One row of a DMX parameter table: a separator's name begins ".." and its
// byte offset is the channel count it skips.
struct HudParamDesc {
  const char* name = nullptr;
  bool wide = false;  // 16-bit, high byte first
  int value = 0;      // the value last drawn
  int labelX = 0;
  int valueX = 0;  // offset from the layer's column
  int y = 0;
  bool digits = true;
  int offset = 0;  // in the layer's DMX record

  bool separator() const { return name && name[0] == '.' && name[1] == '.'; }
};

class TnHUDWnd : public ZeloHud {
 public:
  TnHUDWnd();
  ~TnHUDWnd() override;
  TnHUDWnd(const TnHUDWnd&) = delete;
  TnHUDWnd& operator=(const TnHUDWnd&) = delete;

  // Writes the page; nothing in the base.
  virtual void Update() {}
  // A given grid (a ZeloTextBuffer*, kept by the caller) replaces the
  // page's; then the page is written.
  void Render(void* textObject) override;
  std::shared_ptr<ZeloTextBuffer> textBuffer() override { return text_; }

  const std::string& title() const { return title_; }
  const std::string& subtitle() const { return subtitle_; }
  int marginLeft() const { return marginLeft_; }
  int nominalWidth() const { return nominalWidth_; }
  int nominalHeight() const { return nominalHeight_; }
  // The half of the layers the DMX tables show (set to 0 by the creator).
  int pageHalf() const { return cleared[0]; }
  int pageVariant() const { return subPage; }
  int layerStep() const { return layerStep_; }
  // The screen the page describes, when it answers the pages' questions.
  zelo::ZeloHudScreenInfo* hudScreen() const;

  // ---- Drawing helpers ----
  void SetColour(uint16_t colour);
  void SetColourRGB(float r, float g, float b);
  // The title on row 0, centred; a title wider than the grid starts at
  // column 0 and is cut at the row's end.
  void DrawTitle();
  void PutText(int column, int row, const char* text);
  void PutText(int column, int row, const std::string& text) { PutText(column, row, text.c_str()); }
  void BeginParamTable(int) {}
  void SetLabelPitch(int) {}

  // ---- The DMX tables (drawn through the bitmap-font path) ----
  // The layer's value of the description at (x + its value x, its y);
  // "  N/A" without a record or when the value's bytes lie past the end of
  // the record (recordBytes). Separators draw nothing. Returns the value.
  int DrawParamValue(const uint8_t* record, size_t recordBytes, HudParamDesc& desc, int x, int layerIndex);
  // The labels up to the first description without a name.
  void DrawParamLabels(std::span<const HudParamDesc> descs, int firstChannel, bool compact, int x);
  // "UNIV.ADDR" then, from column 13, "U%d.%03d" per layer in 9-column steps.
  std::string FormatUniverseAddressRow(std::span<const int> addresses, int firstLayer, int layerCount,
                                       std::span<const int> universes) const;
  // "     PARAM   LAYER    LAYER ... PARAM" with the layer numbers.
  std::string FormatLayerHeaderRow(int firstLayer) const;

  // The rest of the family's fixed-width formatters.
  void DrawValue3(int value, int x, int y, int layerIndex);
  void DrawValue5(int value, int x, int y);
  int DrawParamCell(int value, HudParamDesc& desc, int x, int layerIndex);
  static void CopyText(const char* source, char* destination, size_t length);
  static std::string FormatChannelRow(const char* name, std::span<const uint8_t> data, int channel, bool wide);
  static std::string FormatChannelLabel(const char* name, int channel, bool wide);
  static std::string FormatChannelValue(std::span<const uint8_t> data, int channel, bool wide);
  std::string FormatParamRow(const char* name, std::span<const std::span<const uint8_t>> layers, int channel,
                             int firstLayer, int layerCount, bool wide) const;

  // Where the bitmap-font text goes (the current drawing context).
  virtual void DrawString(int x, int y, const char* text);

 protected:
  // The grid at least columns x rows (made when missing).
  ZeloTextBuffer* EnsureTextBuffer(uint32_t columns, uint32_t rows);
  // A row of text padded with blanks (or cut) to width characters.
  static std::string Padded(const std::string& text, size_t width);

  std::string title_ = "Tolvane Lighting";
  std::string subtitle_;
  int marginLeft_ = 20, nominalWidth_ = 300, nominalHeight_ = 200;
  int layerStep_ = 0;
  int workValue_ = 0;
  int mark_ = 0;
  std::shared_ptr<ZeloTextBuffer> text_;
};

// The page of a selector number: 1 output statistics, 2 performance, 3
// version, 4 output timing, 7 DMX input, 11 timecode activity; null for
// any other.
std::unique_ptr<ZeloHud> MakeHudPage(int page);

namespace zelo {
// Registers MakeHudPage with the render core (start-up).
void InstallHudPages();
}  // namespace zelo
