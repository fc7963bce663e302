#pragma once
// A cheap repeatable noise source for the player engine and visual objects,
// the timecode reader's running average, and the indicator texts of console
// messages.
#include <cstdint>

namespace zelo {

inline constexpr uint32_t kNoiseTableSize = 32768;
inline constexpr uint32_t kNoiseDefaultStep = 11;

// The process-wide table of 32768 values in (0, 1]: a 15-bit maximal-length
// shift register seeded with 1285. Built once, thread-safely.
const float* NoiseTable();

struct NoiseCursor {
  uint32_t phase = 0;
  uint32_t step = kNoiseDefaultStep;
};

// Phase 0, step 11; makes sure the table exists.
void ResetNoiseGenerator(NoiseCursor& cursor);
// Advances the phase by the step and reads the table there.
float NextNoiseValue(NoiseCursor& cursor);

// The integer average of the last (up to four) samples.
class RunningAverage {
 public:
  static constexpr uint32_t kMaxWindow = 4;
  RunningAverage() = default;
  // The window is clamped to 1 ... 4.
  explicit RunningAverage(uint32_t window);
  void Add(int32_t sample);
  // Truncated towards zero; 0 before the first sample.
  int32_t Value() const;

 private:
  uint32_t next_ = 0;
  uint32_t window_ = kMaxWindow;
  int32_t sum_ = 0;
  bool full_ = false;
  int32_t samples_[kMaxWindow] = {};
};

// Mac OS Roman C strings, made once: "•••", "••", "•" and "…".
const char* GetTripleBulletText();
const char* GetDoubleBulletText();
const char* GetBulletText();
const char* GetEllipsisText();

}  // namespace zelo
