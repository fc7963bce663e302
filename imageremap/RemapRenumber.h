#pragma once
// The controls renumbering ("Re-Address Screen Controls"): the controls of
// one screen packed into a contiguous run of DMX addresses from a chosen
// first address, in address order or in list order, and optionally moved
// to another universe. It works on copies; commit writes "address" and
// "universe" (as numbers) back into the stored controls only when a copy
// differs from its control. Plain data, any thread.
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

class RemapControlsRenumber {
 public:
  // The screen's stored controls (copied).
  explicit RemapControlsRenumber(const Array& stored);

  int count() const { return static_cast<int>(copies_.size()); }
  // The addresses all controls take together.
  int totalAddresses() const { return total_; }
  // The lowest control's address counted from 1 (1 without one), and the
  // highest control's address plus its count.
  int lowestAddress() const;
  int highestAddress() const;
  // The last-address field: the highest address, shown red above 512.
  int lastAddress() const { return last_; }
  bool lastAddressRed() const { return last_ > 512; }

  // Packs the controls from first (counted from 1); order 1 keeps the
  // list order, any other sorts by address. False (nothing changed) when
  // the run would end past 512; *restored is then the first address the
  // field goes back to.
  bool renumber(int first, int order, int* restored);

  // OK: universeTitle is the pop-up's title ("Don't change", an entry of
  // universes, "No universe"). Writes back into stored when a copy differs;
  // true when it did. log gets what was left.
  bool commit(const std::string& universeTitle, const Value& universes, Array& stored, std::string* log);

  const Array& copies() const { return copies_; }

 private:
  std::vector<size_t> order(int entry) const;
  Array copies_;
  int total_ = 0;
  int last_ = 0;
};

inline constexpr const char* kRemapDontChange = "Don't change";
inline constexpr const char* kRemapNoUniverse = "No universe";

}  // namespace zelo
