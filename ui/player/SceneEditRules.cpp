/*
 * Holds the scene list's stateless editing rules: how far apart two texts are, which cue number a
 * new scene gets, and what a delete key means.
 */
#include "ui/player/SceneEditRules.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

namespace zelo {

float CompareStrings(std::string_view a, std::string_view b) {
  const QString x = QString::fromUtf8(a.data(), qsizetype(a.size())).trimmed().toLower();
  const QString y = QString::fromUtf8(b.data(), qsizetype(b.size())).trimmed().toLower();
  // A result of 0 therefore means equal or empty texts; callers that need the difference must
  // check first.
  if (x.isEmpty() || y.isEmpty()) return 0;
  const size_t n = size_t(x.size()), m = size_t(y.size());
  std::vector<int64_t> d((n + 1) * (m + 1));
  auto at = [m, &d](size_t i, size_t j) -> int64_t& { return d[i * (m + 1) + j]; };
  for (size_t i = 0; i <= n; ++i) at(i, 0) = int64_t(i);
  for (size_t j = 0; j <= m; ++j) at(0, j) = int64_t(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const int64_t cost = x[qsizetype(i - 1)] == y[qsizetype(j - 1)] ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      // Two swapped neighbours count as one edit: "abcd" to "abdc" is 1, not 2.
      if (i > 1 && j > 1 && x[qsizetype(i - 1)] == y[qsizetype(j - 2)] && x[qsizetype(i - 2)] == y[qsizetype(j - 1)])
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + cost);
    }
  }
  return static_cast<float>(at(n, m));
}

uint32_t NewSceneCueNumber(uint32_t selected, std::optional<uint32_t> next) {
  if (selected == 0) return 0;
  // Single precision, as the cue texts are compared.
  const float h = static_cast<float>(selected) / 100.0f;
  const bool limited = next && *next != 0;
  const float g = limited ? static_cast<float>(*next) / 100.0f : 0;
  if (limited && !(h < g)) return 1;
  // Cue 500 gives 600 with no next cue, but 510 before 600, because a whole step would reach it.
  // Cue 550 gives 560.
  float step = h == std::floor(h) ? 1.0f : 0.1f;
  if (limited && h + step >= g) step = 0.1f;
  if (limited && h + step >= g) step = 0.01f;
  // Rounded, since 5.6 is inexact in binary and truncating could lose a hundredth.
  return static_cast<uint32_t>(std::lround((h + step) * 100.0f));
}

std::optional<SceneDeleteAnswer> SceneDeleteKeyAnswer(const SceneDeleteKey& key) {
  if (key.keyCode != kForwardDeleteKeyCode) return kSceneDeleteCancel;
  // The order ranks the modifiers: Command beats Option, and Option beats Shift.
  if (key.command) return kSceneDeleteCancel;
  if (key.option) return kSceneDeletePreviewOnly;
  if (key.shift) return kSceneDeleteYes;
  return std::nullopt;
}

}  // namespace zelo
