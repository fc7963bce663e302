#pragma once
// The OSC feedback cache of a fixture: one entry per control ident holding
// the encoded message prefixes of that control's feedback, so that a value
// change costs one float write. The OSC feedback sender owns the caches and
// fills the prefixes; the cell walks its parameters over a cache and sends
// what changed (FixtureCell::updateOscFeedbackTasks).
//
// The sending itself belongs to the OSC layer above the show model, which
// registers CellOscFeedbackHooks at start-up. Unset hooks send nothing.
//
// Threads: caches are made and walked on the play tick; the hooks are set
// once at start-up.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zelo {

class FixtureCell;
class OscFeedbackCache;

inline constexpr size_t kOscPrefixBytes = 256;

struct OscFeedbackEntry {
  int32_t valueCount = 0;   // values of the last multi-value message
  uint64_t lastSendMs = 0;  // GetUptimeMilliseconds of the last send
  std::array<uint8_t, kOscPrefixBytes> valuePrefix{};
  uint8_t valuePrefixLength = 0;  // 0 = no address
  std::array<uint8_t, kOscPrefixBytes> labelPrefix{};
  uint8_t labelPrefixLength = 0;  // 0 = no text feedback
  std::array<uint8_t, kOscPrefixBytes> dmxPrefix{};
  uint8_t dmxPrefixLength = 0;  // 0 = not built yet
  std::string address;          // the OSC address the prefixes were built from
};

// What the feedback walk compares of an entry. The stamps sit in an array
// of their own: an entry with its prefixes is the best part of a kilobyte,
// and the walk over a cell whose values did not move reads only these.
struct OscFeedbackStamp {
  int32_t controlIdent = 0;  // 0 = not set up
  int32_t lastValue = 0;     // the parameter value last sent
};

// One fixture's entries and their stamps, indexed by control ident
// (0 ... highest ident + 1).
class OscFeedbackCache {
 public:
  explicit OscFeedbackCache(int highestControlIdent);
  // Nothing for an ident outside the cache.
  OscFeedbackEntry* entry(int ident) {
    return ident < 0 || static_cast<size_t>(ident) >= entries_.size() ? nullptr : &entries_[static_cast<size_t>(ident)];
  }
  OscFeedbackStamp* stamp(int ident) {
    return ident < 0 || static_cast<size_t>(ident) >= stamps_.size() ? nullptr : &stamps_[static_cast<size_t>(ident)];
  }
  std::span<OscFeedbackStamp> stamps() { return stamps_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<OscFeedbackEntry> entries_;
  std::vector<OscFeedbackStamp> stamps_;
};

struct CellOscFeedbackHooks {
  // Whether the endpoint has anyone to send to; unset: yes.
  std::function<bool()> isOutputtingFeedback;
  // Builds the value prefix of an address into an entry; false (logged) when
  // it cannot.
  std::function<bool(const std::string& address, OscFeedbackEntry& entry)> setupPrefixForPath;
  // Stamps the entry and sends the value message and the DMX message.
  std::function<void(OscFeedbackEntry& entry, float value, float dmxValue)> sendParamFeedback;
  // Hands one encoded OSC packet to the play thread for the endpoint.
  std::function<void(std::vector<uint8_t> packet)> sendPacket;
  // Sets up the entry of an ident for a cell (address and prefixes), as the
  // OSC layer makes them for its caches.
  std::function<void(int ident, const FixtureCell& cell, OscFeedbackCache& cache, bool selected)> initControlIdent;
  // When any entry last sent feedback (GetUptimeMilliseconds; 0 never).
  std::function<uint64_t()> lastFeedbackMs;
  // Whether feedback-loop detection is on (unset: off).
  std::function<bool()> feedbackLoopDetection;
  // The millisecond clock (unset: GetUptimeMilliseconds).
  std::function<uint64_t()> uptimeMs;
};
void SetCellOscFeedbackHooks(CellOscFeedbackHooks hooks);
const CellOscFeedbackHooks& GetCellOscFeedbackHooks();

}  // namespace zelo
