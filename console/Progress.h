#pragma once
// An abstract progress reporter: up to 31 open entries, each with a display
// id, a total and the last value shown. A concrete reporter supplies the five
// display operations; none exists in this program.
#include <cstdint>

class VProgress {
 public:
  static constexpr int kEntries = 32;  // entry 0 is never opened
  static constexpr uint32_t kKeepTotal = 0xFFFFFFFF;
  static constexpr uint32_t kFirstValidId = 1u << 24;
  static constexpr int kScaleSteps = 280;
  static constexpr int kStepsPerUpdate = 3;

  VProgress();
  virtual ~VProgress() = default;

  // Opens an entry (the given one, or the first free of 1 to 31) and shows
  // it; returns the entry number, 0 on failure.
  int Begin(const char* name, int entry, uint32_t startValue, uint32_t total);
  // Reports a value; the display is refreshed only when the value moved more
  // than 3 of 280 steps of the total. kKeepTotal keeps the stored total.
  void Step(int entry, uint32_t value, uint32_t total = kKeepTotal);
  void End(int entry);

  bool IsOpen(int entry) const { return entry > 0 && entry < kEntries && (ids_[entry] >> 24) != 0; }

 protected:
  virtual void Show(uint32_t id, uint32_t startValue, uint32_t total) = 0;
  virtual void Update(uint32_t id, uint32_t value) = 0;
  virtual void SetTotal(uint32_t id, uint32_t total) = 0;
  virtual void Hide(uint32_t id) = 0;
  // A display id, valid when it is at least 2^24.
  virtual uint32_t Create(const char* name, int entryHint, uint32_t startValue, uint32_t total) = 0;

 private:
  uint32_t ids_[kEntries];
  uint32_t totals_[kEntries];
  uint32_t lastValues_[kEntries];
};

// Begins an entry for its lifetime.
class VProgressScope {
 public:
  VProgressScope(VProgress* progress, const char* name, int entry, uint32_t startValue, uint32_t total);
  ~VProgressScope();
  VProgressScope(const VProgressScope&) = delete;
  VProgressScope& operator=(const VProgressScope&) = delete;
  void Step(uint32_t value, uint32_t total = VProgress::kKeepTotal);
  int Entry() const { return entry_; }

 private:
  VProgress* progress_;
  int entry_;
};

// Shows progress for a count that runs down (a queue draining): opened when
// the count reaches the threshold, closed when it falls below it.
class VProgressCountdown {
 public:
  VProgressCountdown(VProgress* progress, int entryHint, const char* name, uint32_t threshold);
  ~VProgressCountdown();
  VProgressCountdown(const VProgressCountdown&) = delete;
  VProgressCountdown& operator=(const VProgressCountdown&) = delete;
  void Update(uint32_t count);

 private:
  int entryHint_;
  VProgress* progress_;
  uint8_t entry_ = 0;
  uint32_t remembered_ = 0;
  char name_[64] = {};
  uint32_t threshold_;
};
