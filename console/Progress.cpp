/*
 * Keeps a table of open progress entries and passes them on to the display operations of a
 * concrete reporter. Begin obtains a display id and claims a slot, Step filters out small
 * movements, and End hides the entry and frees the slot. The two helper classes hold the slot
 * number that Begin returned. A 0 there means nothing was opened, and Step and End ignore it.
 */
#include "console/Progress.h"

#include <cstdio>
#include <cstring>

VProgress::VProgress() {
  std::memset(ids_, 0, sizeof ids_);
  std::memset(totals_, 0, sizeof totals_);
  std::memset(lastValues_, 0, sizeof lastValues_);
}

int VProgress::Begin(const char* name, int entry, uint32_t startValue, uint32_t total) {
  if (entry < 0 || entry >= kEntries) return 0;
  const uint32_t id = Create(name, entry, startValue, total);
  if (id < kFirstValidId) return 0;
  if (entry == 0) {
    for (int i = 1; i < kEntries && entry == 0; ++i)
      if (!IsOpen(i)) entry = i;
    if (entry == 0) return 0;
  }
  // The slot number replaces bits 8 to 15 of the id, while the top byte that IsOpen tests stays as
  // created.
  ids_[entry] = (id & 0xFFFF00FFu) | (static_cast<uint32_t>(entry) << 8);
  totals_[entry] = total;
  lastValues_[entry] = startValue;
  Show(ids_[entry], startValue, total);
  return entry;
}

void VProgress::Step(int entry, uint32_t value, uint32_t total) {
  if (!IsOpen(entry)) return;
  if (total != kKeepTotal) {
    SetTotal(ids_[entry], total);
    totals_[entry] = total;
  }
  const uint64_t t = totals_[entry];
  if (t == 0) return;
  // Compares whole steps: with a total of 1000 and 0 last shown, 14 gives step 3 and is held back,
  // 15 gives step 4 and is shown. The last value moves only on a refresh, so small moves add up.
  const int64_t now = static_cast<int64_t>(uint64_t{value} * kScaleSteps / t);
  const int64_t last = static_cast<int64_t>(uint64_t{lastValues_[entry]} * kScaleSteps / t);
  const int64_t moved = now > last ? now - last : last - now;
  if (moved > kStepsPerUpdate) {
    lastValues_[entry] = value;
    Update(ids_[entry], value);
  }
}

void VProgress::End(int entry) {
  if (!IsOpen(entry)) return;
  Hide(ids_[entry]);
  ids_[entry] = 0;
}

VProgressScope::VProgressScope(VProgress* progress, const char* name, int entry, uint32_t startValue,
                               uint32_t total)
    : progress_(progress), entry_(progress ? progress->Begin(name, entry, startValue, total) : 0) {}

VProgressScope::~VProgressScope() {
  if (progress_) progress_->End(entry_);
}

void VProgressScope::Step(uint32_t value, uint32_t total) {
  if (progress_) progress_->Step(entry_, value, total);
}

VProgressCountdown::VProgressCountdown(VProgress* progress, int entryHint, const char* name,
                                       uint32_t threshold)
    : entryHint_(entryHint), progress_(progress), threshold_(threshold) {
  std::snprintf(name_, sizeof name_, "%s", name ? name : "");
}

VProgressCountdown::~VProgressCountdown() {
  if (progress_ && entry_) progress_->End(entry_);
}

void VProgressCountdown::Update(uint32_t count) {
  if (!progress_) return;
  if (count == 0 || count < threshold_) {
    if (entry_) progress_->End(entry_);
    entry_ = 0;
    remembered_ = 0;
    return;
  }
  if (!entry_) {
    remembered_ = count;
    entry_ = static_cast<uint8_t>(progress_->Begin(name_, entryHint_, count, 0));
    return;
  }
  // A new highest count becomes the total, with 0 done.
  if (count > remembered_) {
    remembered_ = count;
    progress_->Step(entry_, 0, count);
  } else {
    progress_->Step(entry_, remembered_ - count);
  }
}
