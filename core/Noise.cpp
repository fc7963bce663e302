/*
 * Supplies repeatable pseudo-random values, a small running average and constant bullet texts. The
 * noise table is built on first use and shared, while each NoiseCursor holds its own place in it,
 * so cursors with equal phase and step read the same sequence.
 */
#include "core/Noise.h"

#include <algorithm>
#include <array>

namespace zelo {

namespace {
constexpr uint32_t kNoiseSeed = 1285;
constexpr float kNoiseScale = 32767.0f;

std::array<float, kNoiseTableSize> buildTable() {
  std::array<float, kNoiseTableSize> t{};
  uint32_t r = kNoiseSeed;
  for (uint32_t i = 0; i < kNoiseTableSize; ++i) {
    t[i] = static_cast<float>(r % kNoiseTableSize) / kNoiseScale;
    const bool b13 = r & (1u << 13), b14 = r & (1u << 14);
    // Only the low 15 bits reach the table, so higher ones may shift out of r. 1285 has bits 13
    // and 14 clear and becomes 2570.
    r = 2 * r + (b13 != b14 ? 1 : 0);
  }
  return t;
}

// Mac OS Roman bytes: A5 is the bullet, C9 the ellipsis.
constexpr char kTriple[] = "\xA5\xA5\xA5";
constexpr char kDouble[] = "\xA5\xA5";
constexpr char kSingle[] = "\xA5";
constexpr char kEllipsis[] = "\xC9";
}  // namespace

const float* NoiseTable() {
  static const std::array<float, kNoiseTableSize> table = buildTable();
  return table.data();
}

void ResetNoiseGenerator(NoiseCursor& cursor) {
  cursor.phase = 0;
  cursor.step = kNoiseDefaultStep;
  NoiseTable();
}

float NextNoiseValue(NoiseCursor& cursor) {
  // The phase may wrap at 2^32, a multiple of the table size, so the index runs on without a jump.
  cursor.phase += cursor.step;
  return NoiseTable()[cursor.phase % kNoiseTableSize];
}

RunningAverage::RunningAverage(uint32_t window) : window_(std::clamp<uint32_t>(window, 1, kMaxWindow)) {}

void RunningAverage::Add(int32_t sample) {
  sum_ += sample;
  // Once full, the slot about to be overwritten holds the oldest sample.
  if (full_) sum_ -= samples_[next_];
  samples_[next_] = sample;
  if (++next_ >= window_) {
    next_ = 0;
    full_ = true;
  }
}

int32_t RunningAverage::Value() const {
  // The cast keeps the division signed; a negative sum would otherwise turn into a large unsigned
  // number.
  if (full_) return sum_ / static_cast<int32_t>(window_);
  if (next_ == 0) return 0;
  return sum_ / static_cast<int32_t>(next_);
}

const char* GetTripleBulletText() {
  return kTriple;
}
const char* GetDoubleBulletText() {
  return kDouble;
}
const char* GetBulletText() {
  return kSingle;
}
const char* GetEllipsisText() {
  return kEllipsis;
}

}  // namespace zelo
