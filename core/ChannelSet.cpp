/*
 * Limits how many bad channel indexes reach the log and prints channel sets as text. The index
 * checks of the set template call ReportBadIndex, where one of two process-wide atomic counters,
 * picked by set class, decides whether a line is still logged. Both stream operators share one
 * printer, which walks a set run by run.
 */
#include "core/ChannelSet.h"

#include <atomic>
#include <ostream>

#include "core/VLogFrontEnds.h"

namespace channel_set_detail {
namespace {

// Bad-index reports stop after this many, for the rest of the process.
constexpr int kReportedBadIndexes = 100;
constexpr int kBadIndexKind = 66;
constexpr int kErrorKind = 2;

std::atomic<int> gDmxReports{0};
std::atomic<int> gConsoleReports{0};

}  // namespace

void ReportBadIndex(bool dmx, long index) {
  std::atomic<int>& counter = dmx ? gDmxReports : gConsoleReports;
  // fetch_add hands each caller a different earlier count, so the caller that gets 99 logs the
  // closing notice. Counting goes on after that, so BadIndexReports can exceed 100.
  int before = counter.fetch_add(1, std::memory_order_relaxed);
  if (before >= kReportedBadIndexes) return;
  if (dmx)
    VLogPrintf(kBadIndexKind, "BITSERROR: Attempted access of invalid DMX channel %li", index + 1);
  else
    VLogPrintf(kBadIndexKind, "BITSERROR: Attempted access of invalid channel %d",
               static_cast<int>(index + 1));
  if (before + 1 == kReportedBadIndexes) {
    VLogPrintf(kErrorKind, "%s",
               dmx ? "No longer reporting reporting DMX channel errors to prevent flooding."
                   : "No longer reporting reporting channel errors to prevent flooding.");
  }
}

void ResetBadIndexReports(bool dmx) {
  (dmx ? gDmxReports : gConsoleReports).store(0);
}

int BadIndexReports(bool dmx) {
  return (dmx ? gDmxReports : gConsoleReports).load();
}

}  // namespace channel_set_detail

namespace {

// Numbers after the first on one line before it wraps, counted as the
// printer has always counted them (2 per number, 2 per closed run).
constexpr int kPrintLineBudget = 31;

template <class Set>
std::ostream& printSet(std::ostream& out, const Set& set) {
  int i = set.FirstChannel();
  if (i < 0) return out << "Empty";
  int counter = 0;
  bool first = true;
  while (i >= 0) {
    // The bound comes first because Test(kChannels) would itself be reported as a bad index.
    int end = i;
    while (end + 1 < Set::kChannels && set.Test(end + 1)) ++end;
    if (first) {
      counter = 1;
      first = false;
    } else if (counter < kPrintLineBudget) {
      out << ", ";
      counter += 2;
    } else {
      out << std::endl << "         ";
      counter = 2;
    }
    out << i + 1;
    // Indexes 0, 1, 2 and 4 print as "1-3, 5", taking counter from 1 to 3 to 5.
    if (end > i) {
      out << '-' << end + 1;
      counter += 2;
    }
    i = end + 1 < Set::kChannels ? set.NextChannel(end) : -1;
  }
  return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DmxChannelSet& set) {
  return printSet(out, set);
}
std::ostream& operator<<(std::ostream& out, const ConsoleChannelSet& set) {
  return printSet(out, set);
}
