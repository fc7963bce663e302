#pragma once
// The design's font families and the faces that stand in for them on a
// machine without them. Text is laid out for those fonts (widths, line
// heights, fixed pitch), so the stand-ins are fixed DejaVu faces, not
// whatever fontconfig's generic families prefer on one machine ("monospace"
// may be a face whose replacement character is two cells wide, and which is
// then not fixed-pitch). The generic family serves only where DejaVu is
// missing too. Header only: the canvas (FreeType) and the widgets (Qt) both
// resolve through it.
#include <string_view>

namespace zelo::ifx {

inline constexpr const char* kFixedPitchFamily = "DejaVu Sans Mono";
inline constexpr const char* kInterfaceFamily = "DejaVu Sans";

struct FontStandIn {
  const char* family = nullptr;   // the DejaVu face; null: not one of the design's fonts
  const char* generic = nullptr;  // fontconfig's generic family, where that face is missing
  bool named = false;             // the design font is a real family, used where installed
};

// "Menlo" and "Monaco": DejaVu Sans Mono. The system, label and menu fonts
// ("system font", or no family at all) and "Lucida Grande" (also spelt
// "LucidaGrande"): DejaVu Sans. Any other family is left to fontconfig.
constexpr FontStandIn FontStandInFor(std::string_view family) {
  if (family == "Menlo" || family == "Monaco") return {kFixedPitchFamily, "monospace", true};
  if (family == "Lucida Grande" || family == "LucidaGrande") return {kInterfaceFamily, "sans-serif", true};
  if (family.empty() || family == "system font") return {kInterfaceFamily, "sans-serif", false};
  return {};
}

}  // namespace zelo::ifx
