/*
 * Builds a new remap configuration as a dictionary Value, with its screens taken from the mixes or
 * laid out as a grid. Both builders first run the control-slot check and then their own
 * precondition, and return an alert in place of a configuration when one fails. After that they
 * make the configuration's head, add the screens in order and set the finished array last. One
 * Addressing value, started from the settings, passes by reference from screen to screen, so the
 * order of building decides the DMX addresses.
 */
#include "imageremap/RemapQuickBuilder.h"

#include <cmath>
#include <cstdio>

#include "imageremap/RemapData.h"

namespace zelo {

namespace {

std::string Printf(const char* format, int a) {
  char b[128];
  std::snprintf(b, sizeof b, format, a);
  return b;
}

std::string Printf2(const char* format, int a, int b2) {
  char b[128];
  std::snprintf(b, sizeof b, format, a, b2);
  return b;
}

bool Normalised(int parameter) {
  switch (parameter) {
    case 4: case 5: case 18: case 19: case 20: case 21: case 31: case 32: case 33: case 34: case 35: case 40:
      return true;
    default:
      return false;
  }
}

// The running address and universe of one build, from screen to screen.
struct Addressing {
  // Counted from 0, while the settings count from 1; the builders subtract 1 at the start.
  int address = 0;
  int universe = -1;
};

// Turns the used slots into control dictionaries and moves run past them. The UID takes the size
// of out, not the slot's index, so skipped slots leave no gap: slots 0 and 3 in use give controls
// 0 and 1.
Array Controls(const RemapBuilderSettings& s, int configuration, int screen, Addressing& run) {
  Array out;
  const std::vector<std::string>& names = ImageRemapParameterOptions();
  for (const RemapBuilderSlot& slot : s.controlSlots) {
    if (slot.parameter < 0) continue;
    const int p = slot.parameter, f = slot.format;
    std::string scale = "1";
    if (f != 0 && Normalised(p)) {
      // Parameter 0 asks for the bytes of one value, without the colour factor. Format 1 has 2
      // bytes, so the scale is 1 / 65535, written 0.000015259022; a one-byte format gives 1 / 255,
      // written 0.003921568627.
      const int bytes = RemapRequiredAddresses(f, 0);
      char b[64];
      std::snprintf(b, sizeof b, "%0.12f", 1.0 / (std::pow(2.0, 8.0 * bytes) - 1));
      scale = b;
    }
    char uid[64];
    std::snprintf(uid, sizeof uid, "[%i.%i.%i]", configuration, screen, static_cast<int>(out.size()));
    out.push_back(Value::dictionary(
        {{"name", p < static_cast<int>(names.size()) ? names[static_cast<size_t>(p)] : std::string()},
         {"UID", uid},
         {"address", Printf("%i", run.address)},
         {"parameter", Printf("%i", p)},
         {"format", Printf("%i", f)},
         {"scale", scale},
         {"scalemode", "0"},
         {"min_max", "{0, 0}"},
         {"layerstride", "0"},
         {"universe", Printf("%i", run.universe)}}));
    // The next control moves on to the next universe once this one reaches
    // its end; after the last universe, none.
    run.address += RemapRequiredAddresses(f, p);
    // A two-address control at 510 brings the address to 512, so the next control starts at 0.
    if (run.address >= 512) {
      run.address = 0;
      ++run.universe;
      if (run.universe >= s.universeCount) run.universe = -1;
    }
  }
  return out;
}

Value Screen(const std::string& name, int configuration, int index, int x, int y, int w, int h) {
  const std::string rect = RemapRectText(x, y, w, h);
  return Value::dictionary({{"name", name},
                            {"ortho", "1"},
                            {"UID", Printf2("[%i.%i]", configuration, index)},
                            {"activeRect", rect},
                            {"texRect", rect}});
}

// The name counts from 1 and the UID from 0: with two configurations present the new one is
// "Config 3 - Mixes" with UID "[2]". kind becomes part of a format string, so it must hold no
// percent sign.
Value NewConfiguration(const RemapBuilderSettings& s, int configurations, const char* kind) {
  return Value::dictionary({{"name", Printf((std::string("Config %i - ") + kind).c_str(), configurations + 1)},
                            {"UID", Printf("[%i]", configurations)},
                            {"displaySize", RemapSizeText(s.gsWidth, s.gsHeight)},
                            {"texSize", RemapSizeText(s.textureWidth, s.textureHeight)}});
}

void AddControls(const RemapBuilderSettings& s, Value& screen, int configuration, int index, Addressing& run) {
  if (!s.controls) return;
  Array controls = Controls(s, configuration, index, run);
  if (!controls.empty()) screen.set("controls", Value(std::move(controls)));
}

}  // namespace

int RemapRequiredAddresses(int format, int parameter) {
  const int base = format == 0 ? 4 : (format == 1 || format == 5) ? 2 : 1;
  return base * (parameter == kRemapRGBW ? 4 : parameter == kRemapRGB ? 3 : 1);
}

std::optional<RemapBuilderAlert> CheckRemapBuilderControls(const RemapBuilderSettings& s) {
  if (!s.controls) return std::nullopt;
  bool any = false;
  for (size_t i = 0; i < s.controlSlots.size(); ++i) {
    if (s.controlSlots[i].parameter < 0) continue;
    any = true;
    // The inner slot needs no test for "None": it can only match a parameter already known to be 0
    // or more.
    for (size_t j = i + 1; j < s.controlSlots.size(); ++j)
      if (s.controlSlots[j].parameter == s.controlSlots[i].parameter)
        return RemapBuilderAlert{"", "Two or more controls have the same parameter selected."};
  }
  if (!any) return RemapBuilderAlert{"", "Controls are enabled, but no control has a valid parameter selected."};
  return std::nullopt;
}

std::array<int, 4> RemapBuilderCell(const RemapBuilderSettings& s, int row, int column) {
  return {s.originX + column * (s.screenWidth + s.gapX), s.originY + row * (s.screenHeight + s.gapY), s.screenWidth,
          s.screenHeight};
}

RemapBuilderResult BuildRemapFromMixes(const RemapBuilderSettings& s, const std::vector<RemapBuilderMix>& mixes,
                                       int configurations) {
  if (std::optional<RemapBuilderAlert> a = CheckRemapBuilderControls(s)) return {std::nullopt, a};
  // The list is taken to include the global surface (mixIndex 0), so a single entry leaves nothing
  // to make a screen from.
  if (mixes.size() <= 1)
    return {std::nullopt, RemapBuilderAlert{"Cannot Create Configuration",
                                            "Zelo currently has no outputs or mixes. Please add at least one output "
                                            "or mix."}};
  Value configuration = NewConfiguration(s, configurations, "Mixes");
  Addressing run{s.address - 1, s.universe};
  Array screens;
  for (const RemapBuilderMix& m : mixes) {
    if (m.mixIndex == 0) continue;
    // Cuts toward zero (10.9 becomes 10, -0.5 becomes 0). Infinities and NaN become 0, because
    // converting them to int is undefined.
    const auto whole = [](double v) { return std::isfinite(v) ? static_cast<int>(std::trunc(v)) : 0; };
    Value screen = Screen(m.name, configurations, static_cast<int>(screens.size()), whole(m.x), whole(m.y),
                          whole(m.width), whole(m.height));
    AddControls(s, screen, configurations, static_cast<int>(screens.size()), run);
    screens.push_back(std::move(screen));
  }
  configuration.set("screens", Value(std::move(screens)));
  return {std::move(configuration), std::nullopt};
}

RemapBuilderResult BuildRemapArray(const RemapBuilderSettings& s, int configurations) {
  if (std::optional<RemapBuilderAlert> a = CheckRemapBuilderControls(s)) return {std::nullopt, a};
  // Widened to 64 bits before multiplying, so that large entries do not overflow. Gaps count only
  // between columns: 4 columns of 100 with gap 10 and origin 5 end at 400 + 5 + 30 = 435. An edge
  // equal to the surface size still fits.
  const int64_t right = int64_t(s.screenWidth) * s.columns + s.originX + int64_t(s.columns - 1) * s.gapX;
  const int64_t bottom = int64_t(s.screenHeight) * s.rows + s.originY + int64_t(s.rows - 1) * s.gapY;
  const bool wide = right > s.gsWidth, high = bottom > s.gsHeight;
  if (wide || high) {
    const std::string too = wide && high ? "wide and too high" : wide ? "wide" : "high";
    return {std::nullopt,
            RemapBuilderAlert{"Cannot Create Array", "The array is too " + too +
                                                         " to fit onto the Global Surface. Reduce the number of "
                                                         "rectangles, their size, or offset."}};
  }
  Value configuration = NewConfiguration(s, configurations, "Array");
  Addressing run{s.address - 1, s.universe};
  Array screens;
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.columns; ++c) {
      // Counts row by row: with 3 columns, row 1 column 0 is index 3 and is named "Screen 4".
      const int index = r * s.columns + c;
      const std::array<int, 4> cell = RemapBuilderCell(s, r, c);
      Value screen = Screen(Printf("Screen %i", index + 1), configurations, index, cell[0], cell[1], cell[2], cell[3]);
      AddControls(s, screen, configurations, index, run);
      screens.push_back(std::move(screen));
    }
  configuration.set("screens", Value(std::move(screens)));
  return {std::move(configuration), std::nullopt};
}

}  // namespace zelo
