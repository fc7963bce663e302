#pragma once
// Reference-counted base of the console objects (streams, profiles, profile
// sets). A new object starts with no reference; its owners add and drop
// references, and the last Release destroys it. Counts are atomic, so
// references may be added and dropped from any thread.
#include <atomic>
#include <cstdint>

class RefCount {
 public:
  RefCount() = default;
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }

  // Drops one reference and destroys the object through its virtual
  // destructor when none is left. Releasing an object that was never
  // retained destroys it too, rather than leaking it at a count of -1.
  void Release() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
  }

  int32_t RetainCount() const { return count_.load(std::memory_order_relaxed); }

 protected:
  virtual ~RefCount() = default;

 private:
  mutable std::atomic<int32_t> count_{0};
};
