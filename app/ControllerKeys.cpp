/*
 * Small rules for the controller window, its menus, its debug keys and its overlays, kept apart
 * from the window toolkit. Most are pure functions of their arguments; CommandQReleases alone
 * carries state between calls, and ManualFiles reads a folder. The resize rule builds on the
 * minimum-size rule, so a change to the per-tab minimum reaches both.
 */
#include "app/ControllerKeys.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace zelo {

namespace {
constexpr double kWideWindowMinimum = 770;
constexpr double kMixesMinimumHeight = 160;

double Raised(double proposed, double minimum) {
  // NaN compares false with everything, so it needs its own test or it would pass through as a
  // size.
  return std::isnan(proposed) || proposed < minimum ? minimum : proposed;
}
}  // namespace

SizeD ControllerWindowMinimumSize(const std::string& tabLabel, SizeD startup) {
  // Labels match by substring and case, so a longer label holding one of these words gets the same
  // minimum.
  if (tabLabel.find("Outputs") != std::string::npos || tabLabel.find("Mixes") != std::string::npos)
    return {kWideWindowMinimum, kMixesMinimumHeight};
  if (tabLabel.find("Image Remap") != std::string::npos) return {kWideWindowMinimum, startup.height};
  return startup;
}

SizeD ControllerWindowWillResize(const std::string& tabLabel, SizeD startup, SizeD proposed) {
  const SizeD minimum = ControllerWindowMinimumSize(tabLabel, startup);
  return {Raised(proposed.width, minimum.width), Raised(proposed.height, minimum.height)};
}

std::optional<int> FrameDivisionComboItem(int valueRead) {
  if (valueRead == 1 || valueRead == 2) return valueRead - 1;
  return std::nullopt;
}

std::optional<std::string> InterfaceNameFromTitle(const std::string& title) {
  if (title.empty()) return std::nullopt;
  // Without a colon find gives npos and substr keeps the whole title; a title that starts with a
  // colon gives an empty name, not none.
  return title.substr(0, title.find(':'));
}

int NextKeyDebugValue(DebugKey key, int current) {
  std::vector<int> cycle;
  switch (key) {
    case DebugKey::F2: cycle = {50, 55}; break;
    case DebugKey::F3: cycle = {60, 65}; break;
    case DebugKey::F4: cycle = {70, 72, 74, 76}; break;
    case DebugKey::F6: cycle = {30}; break;
    case DebugKey::F8: cycle = {10}; break;
    case DebugKey::F9: cycle = {20, 22, 24, 26, 28}; break;
    case DebugKey::F10: cycle = {110, 112, 114, 116, 118}; break;
    case DebugKey::F12: cycle = {42}; break;
  }
  // 0 is in no cycle, so it starts one: F4 goes 0, 70, 72, 74, 76, 0, while F8 just toggles 0 and
  // 10. Pressing F4 at 55, a value of F3's neighbour F2, also starts at 70. Each key needs a
  // non-empty cycle, or front() would be undefined.
  const auto at = std::find(cycle.begin(), cycle.end(), current);
  if (at == cycle.end()) return cycle.front();
  return at + 1 == cycle.end() ? 0 : *(at + 1);
}

std::optional<double> CommandQReleases::release(double nowSeconds) {
  if (!first_) {
    first_ = nowSeconds;
    return std::nullopt;
  }
  const double interval = nowSeconds - *first_;
  // The pair is used up whatever its interval: releases at 0, 5 and 5.3 seconds give none, 5,
  // none.
  first_.reset();
  return interval;
}

HelpPanelSize HelpPanelSizeFor(const std::string& text, std::optional<double> mainScreenWidth) {
  HelpPanelSize size;
  double w = mainScreenWidth.value_or(0);
  if (w > 1000) {
    size.x = 200;
    w -= 210;
  }
  if (w >= 800) w = 1500;
  size.width = w;
  // Lines as a split at "\n" counts them (a trailing newline adds an empty one).
  const double lines = double(std::count(text.begin(), text.end(), '\n') + 1);
  // 20 per line, held between 200 and 800: 5 lines give 200, 25 give 500, and 40 or more give 800.
  size.height = std::max(200.0, std::trunc(std::min(800.0, lines * 20)));
  return size;
}

OverlayColour ScreenIndexOverlayColour(int screenIndex) {
  static const OverlayColour kColours[] = {
      {1, 0, 0, 0.5},   {0, 1, 0, 0.5},   {0, 0, 1, 0.5}, {1, 1, 0, 0.5},   {0, 1, 1, 0.5},
      {1, 0, 1, 0.5},   {1, 0.5, 0, 0.5}, {0, 1, 0.5, 0.5}, {0, 0.5, 1, 0.5}, {0.5, 0, 1, 0.5},
  };
  // Indices count from 1, so 1 takes the first colour; anything outside 1 to 10 gets the
  // half-transparent grey.
  if (screenIndex >= 1 && screenIndex <= 10) return kColours[screenIndex - 1];
  return {0.5, 0.5, 0.5, 0.5};
}

std::string MirroredIndexText(std::vector<int> indices) {
  std::sort(indices.begin(), indices.end());
  std::string text;
  for (size_t i = 0; i < indices.size(); ++i) text += (i ? " ," : "") + std::to_string(indices[i]);
  return text;
}

std::vector<std::string> ManualFiles(const std::string& folder, const std::vector<std::string>& words) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code the constructor doesn't throw on a missing folder but gives the end
  // iterator, so the loop body is skipped.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".pdf")) continue;
    // An empty word list accepts each PDF, since all_of is true for an empty range.
    if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return name.find(w) != std::string::npos; }))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zelo
