/*
 * Answers folder questions from the library's number map, which must be sorted by number. A binary
 * search finds the number, and its neighbours with an equal folder byte form the folder. The
 * timecode search goes on from the folder's first record into the scan list, where it relies on
 * the folder's records standing together, since it stops at the first foreign one.
 */
#include "media/KioskNavigation.h"

#include <algorithm>
#include <optional>

#include "media/MediaStore.h"

namespace zelo::media {

uint32_t NextMediaInFolder(uint32_t n, bool wrap) {
  const auto recs = MappedRecs();
  auto it = std::lower_bound(recs.begin(), recs.end(), n,
                             [](const auto& e, uint32_t key) { return e.first < key; });
  // The search stops at the first key not below n, so a missing number lands on its successor and
  // has to be told apart here.
  if (it == recs.end() || it->first != n) return 0;
  const uint32_t folder = MediaFolder(n);
  auto next = it + 1;
  if (next != recs.end() && MediaFolder(next->first) == folder) return next->first;
  if (!wrap) return 0xFFFF;
  // The smallest key of the folder, walking back from n.
  auto first = it;
  while (first != recs.begin() && MediaFolder((first - 1)->first) == folder) --first;
  return first->first;
}

uint32_t FindMediaByTimecode(uint32_t n, int64_t& time, bool latestBefore) {
  if (!FindMediaRecInMap(n)) return 0;
  const auto recs = MappedRecs();
  auto it = std::lower_bound(recs.begin(), recs.end(), n,
                             [](const auto& e, uint32_t key) { return e.first < key; });
  if (it == recs.end() || it->first != n) return 0;
  const uint32_t folder = MediaFolder(n);
  while (it != recs.begin() && MediaFolder((it - 1)->first) == folder) --it;
  const MediaRec* candidate = nullptr;
  const MediaRec* earliest = nullptr;
  const int count = ScanRecCount();
  int index = it->second->scanIndex;
  if (index < 0 || index >= count || ScanRecAt(index) != it->second) {
    // Not a scan-list record: look it up by pointer.
    index = -1;
    for (int i = 0; i < count; ++i)
      if (ScanRecAt(i) == it->second) index = i;
    if (index < 0) return 0;
  }
  for (int i = index; i < count; ++i) {
    const MediaRec* r = ScanRecAt(i);
    if (!r || MediaFolder(r->number) != folder) break;
    if (!r->hasOwnTimecode) continue;
    const int64_t start = r->tcStart;
    if (latestBefore) {
      // Both comparisons are strict: with starts 100, 200 and 300 and time 200, this picks 100 and
      // the other direction 300. With time 100 nothing is earlier, so the earliest start, 100, is
      // used.
      if (start < time && (!candidate || start > candidate->tcStart)) candidate = r;
      if (!earliest || start < earliest->tcStart) earliest = r;
    } else if (start > time && (!candidate || start < candidate->tcStart)) {
      candidate = r;
    }
  }
  if (!candidate && latestBefore) candidate = earliest;
  if (!candidate) return 0;
  time = candidate->tcStart;
  return candidate->number;
}

}  // namespace zelo::media
