/*
 * Gives a fixture one feedback entry and one stamp per ident, and holds the process-wide hooks.
 */
#include "show/OscFeedbackCache.h"

namespace zelo {

namespace {
CellOscFeedbackHooks& hooksSlot() {
  static CellOscFeedbackHooks* h = new CellOscFeedbackHooks();  // lives for the process
  return *h;
}
}  // namespace

// Highest ident 5 makes 7 slots, 0 to 6; a negative one makes 2.
OscFeedbackCache::OscFeedbackCache(int highestControlIdent)
    : entries_(size_t(highestControlIdent < 0 ? 0 : highestControlIdent) + 2), stamps_(entries_.size()) {}

void SetCellOscFeedbackHooks(CellOscFeedbackHooks hooks) {
  hooksSlot() = std::move(hooks);
}

const CellOscFeedbackHooks& GetCellOscFeedbackHooks() {
  return hooksSlot();
}

}  // namespace zelo
