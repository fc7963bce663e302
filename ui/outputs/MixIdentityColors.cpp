/*
 * Hands out colour identities and turns an identity into a colour. AssignUniqueColorIds works on
 * plain numbers, and UpdateUniqueUiColorIds carries a model's values through it and back by
 * position. MixIdentityColor uses the number as an index into a table that starts with the base
 * colours and grows on demand.
 */
#include "ui/outputs/MixIdentityColors.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "outputs/model/MixRectangle.h"

namespace zelo {

namespace {

struct Rgb {
  double r, g, b;
};

// Entry 0 is the fallback (pure red), never a base.
constexpr std::array<Rgb, 10> kBaseColors = {{
    {1, 0, 0},
    {0.047, 0.212, 0.337},
    {65 / 255.0, 42 / 255.0, 70 / 255.0},
    {0.09, 0.173, 0.122},
    {37 / 255.0, 41 / 255.0, 70 / 255.0},
    {77 / 255.0, 42 / 255.0, 58 / 255.0},
    {0.137, 0.29, 0.259},
    {0.031, 0.133, 0.212},
    {82 / 255.0, 42 / 255.0, 52 / 255.0},
    {0.353, 0.239, 0.114},
}};
constexpr int kBaseCount = static_cast<int>(kBaseColors.size());

struct Hsb {
  double h, s, b;
};

// Hue, saturation and brightness of the exact base components (hue 0..1).
Hsb ToHsb(const Rgb& c) {
  const double max = std::max({c.r, c.g, c.b});
  const double min = std::min({c.r, c.g, c.b});
  const double delta = max - min;
  Hsb out{0, max > 0 ? delta / max : 0, max};
  // A grey has no hue, and going on would divide by zero.
  if (delta <= 0) return out;
  double h;
  if (max == c.r) {
    h = (c.g - c.b) / delta;
  } else if (max == c.g) {
    h = 2 + (c.b - c.r) / delta;
  } else {
    h = 4 + (c.r - c.g) / delta;
  }
  h /= 6;
  // Red as the maximum with more blue than green gives a negative hue: entry 5 comes to about
  // -0.076 and wraps to 0.924.
  if (h < 0) h += 1;
  out.h = h;
  return out;
}

// One derived entry: the base's colour moved by its generation.
QColor DerivedColor(int index) {
  // The modulus leaves out entry 0: index 10 gives base 2, generation 1, and index 20 gives base
  // 3, generation 2.
  const int base = index % (kBaseCount - 1) + 1;
  const int generation = std::max(1, index / kBaseCount);
  const Hsb hsb = ToHsb(kBaseColors[base]);
  // Past 0.95 the hue steps back by 0.8: index 22 (base 5, generation 2) reaches about 0.964 and
  // becomes 0.164.
  float hue = static_cast<float>(generation * 0.02 + hsb.h);
  while (hue > 0.95f) hue = static_cast<float>(hue - 0.8);
  float saturation = static_cast<float>(generation * 0.04 + hsb.s);
  saturation = std::clamp(saturation, 0.4f, 0.8f);
  // Index 24 falls from 0.212 to 0.172 and is lifted to 0.272, which keeps late generations from
  // fading to black.
  float brightness = static_cast<float>(generation * -0.02 + hsb.b);
  while (brightness < 0.18f) brightness = static_cast<float>(brightness + 0.1);
  return QColor::fromHsvF(hue, saturation, brightness, 1);
}

std::mutex gTableMutex;

// The caller must hold gTableMutex, because MixIdentityColor appends to this vector.
std::vector<QColor>& Table() {
  static std::vector<QColor> table = [] {
    std::vector<QColor> t;
    for (const Rgb& c : kBaseColors) t.push_back(QColor::fromRgbF(float(c.r), float(c.g), float(c.b), 1));
    return t;
  }();
  return table;
}

}  // namespace

std::vector<int32_t> AssignUniqueColorIds(const std::vector<int32_t>& identities) {
  std::vector<int32_t> out = identities;
  std::set<int32_t> taken;
  std::vector<size_t> waiting;
  // Valid holders are recorded before any number is handed out, so a new one can't collide with a
  // later entry: {0, 1, 1} becomes {2, 1, 3}.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] < kFirstColorIdentity || taken.count(out[i])) {
      waiting.push_back(i);
    } else {
      taken.insert(out[i]);
    }
  }
  int32_t next = kFirstColorIdentity;
  for (size_t i : waiting) {
    while (next <= kLastFreeColorIdentity && taken.count(next)) ++next;
    if (next <= kLastFreeColorIdentity) {
      out[i] = next;
      taken.insert(next);
    } else {
      out[i] = kSharedColorIdentity;
    }
  }
  return out;
}

void UpdateUniqueUiColorIds(MixRectangles& model) {
  const auto all = model.mixRectangles();
  std::vector<int32_t> identities;
  identities.reserve(all.size());
  for (const auto& [index, mix] : all) identities.push_back(mix->settings().unique_ui_color_id);
  const std::vector<int32_t> assigned = AssignUniqueColorIds(identities);
  // The same list is walked for reading and writing, so position i means the same mix.
  size_t i = 0;
  for (const auto& [index, mix] : all) mix->setUnique_ui_color_id(assigned[i++]);
}

QColor MixIdentityColor(int32_t identity) {
  const bool valid = identity >= kFirstColorIdentity && identity <= kLastColorIdentity;
  const int wanted = valid ? identity : kFirstColorIdentity;
  std::lock_guard lock(gTableMutex);
  std::vector<QColor>& table = Table();
  // Entries are appended without gaps because the index is the identity.
  for (int i = static_cast<int>(table.size()); i <= wanted; ++i) table.push_back(DerivedColor(i));
  // The colour is copied under the lock, since later growth may move the storage.
  return table[static_cast<size_t>(wanted)];
}

}  // namespace zelo
