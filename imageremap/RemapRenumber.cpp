/*
 * Packs a screen's controls into consecutive DMX addresses on private copies and writes them back
 * on commit. The copies stay in the order of the stored controls and only a list of indices is
 * sorted, because commit pairs copy and stored control by position. Stored addresses count from 0
 * and the public ones from 1.
 */
#include "imageremap/RemapRenumber.h"

#include <algorithm>
#include <numeric>

#include "imageremap/RemapData.h"
#include "imageremap/RemapQuickBuilder.h"

namespace zelo {

namespace {

int Needs(const Value& control) {
  return RemapRequiredAddresses(RemapInt(control["format"]), RemapInt(control["parameter"]));
}

}  // namespace

RemapControlsRenumber::RemapControlsRenumber(const Array& stored) : copies_(stored) {
  for (const Value& c : copies_) total_ += Needs(c);
  last_ = highestAddress();
}

std::vector<size_t> RemapControlsRenumber::order(int entry) const {
  std::vector<size_t> o(copies_.size());
  std::iota(o.begin(), o.end(), size_t(0));
  if (entry != 1)
    std::stable_sort(o.begin(), o.end(), [&](size_t a, size_t b) {
      return RemapInt(copies_[a]["address"]) < RemapInt(copies_[b]["address"]);
    });
  return o;
}

int RemapControlsRenumber::lowestAddress() const {
  if (copies_.empty()) return 1;
  const Value& lowest = copies_[order(0).front()];
  return lowest.find("address") ? RemapInt(lowest["address"]) + 1 : 1;
}

int RemapControlsRenumber::highestAddress() const {
  if (copies_.empty()) return 0;
  const Value& highest = copies_[order(0).back()];
  // A start counted from 0 plus the width is the last address counted from 1: stored 10 with 2
  // addresses takes 11 and 12.
  return RemapInt(highest["address"]) + Needs(highest);
}

bool RemapControlsRenumber::renumber(int first, int entry, int* restored) {
  const std::vector<size_t> o = order(entry);
  // A dry run, so that a refusal leaves the copies untouched. From 511 a two-address control ends
  // at 512 and passes; from 512 it ends at 513 and fails.
  int64_t n = int64_t(first) - 1;
  for (size_t i : o) {
    n += Needs(copies_[i]);
    if (n > 512) {
      if (restored) *restored = o.empty() ? 1 : RemapInt(copies_[o.front()]["address"]) + 1;
      return false;
    }
  }
  // With first 1, widths 4, 2 and 1 get addresses 0, 4 and 6, and last_ becomes 7.
  int a = first - 1;
  for (size_t i : o) {
    copies_[i].set("address", Value(static_cast<int64_t>(a)));
    a += Needs(copies_[i]);
  }
  last_ = a;
  return true;
}

bool RemapControlsRenumber::commit(const std::string& title, const Value& universes, Array& stored, std::string* log) {
  if (title != kRemapDontChange) {
    std::optional<int> index;
    if (const Array* list = universes.asArray()) {
      for (size_t i = 0; i < list->size() && !index; ++i)
        if ((*list)[i].isString() && (*list)[i].stringValue() == title) index = static_cast<int>(i);
      // Reached without an index only when no entry equals the title as text; the first entry of
      // the same integer value then wins.
      for (size_t i = 0; i < list->size() && !index; ++i)
        if (((*list)[i].isNumber() || (*list)[i].isString()) && RemapInt((*list)[i]) == RemapInt(Value(title)) &&
            title != kRemapNoUniverse)
          index = static_cast<int>(i);
    }
    if (!index && title == kRemapNoUniverse) index = -1;
    if (index) {
      for (Value& c : copies_) c.set("universe", Value(static_cast<int64_t>(*index)));
    } else if (log) {
      *log += "ImageRemapControlRenumber Commit Button, no universe match by title";
    }
  }
  // A title without a match leaves the universes alone, but new addresses are still written.
  bool changed = false;
  for (size_t i = 0; i < copies_.size() && i < stored.size(); ++i) changed = changed || copies_[i] != stored[i];
  if (!changed) return false;
  for (size_t i = 0; i < copies_.size() && i < stored.size(); ++i) {
    if (!stored[i].isDictionary()) continue;
    stored[i].set("address", Value(static_cast<int64_t>(RemapInt(copies_[i]["address"]))));
    stored[i].set("universe", Value(static_cast<int64_t>(RemapInt(copies_[i]["universe"]))));
  }
  return true;
}

}  // namespace zelo
