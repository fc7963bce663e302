/*
 * Tracks which console is primary, which machine answers under each console number and which slots
 * the consoles hold, and queues outgoing texts in a small ring. A registration may be refused by a
 * conflict check before it alters a console's entry; a takeover by another machine moves the
 * primary first and so avoids it. The ageing tick raises the silence counters that registrations
 * clear, which decides when a quiet console's claim lapses. ResetConsoleTables supplies starting
 * values that are not zero, so it belongs before the first registration.
 */
#include "console/ConsoleTable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/SubmasterTable.h"
#include "core/VLogFrontEnds.h"

ConsoleTable gConsoleTable;
ConsoleTextRing gConsoleTextRing;

namespace {

// Counters stop here so that a uint8_t cannot wrap back to a fresh-looking 0. The silence of 255
// set by a reset lies above it and stays until a registration clears it.
constexpr uint8_t kCounterMax = 250;
constexpr uint8_t kRecentlyHeardTicks = 3;
constexpr uint8_t kSteadyMachineRegistrations = 3;
constexpr uint32_t kConflictHoldTicks = 11;
constexpr int kMachineIdPayloadLength = 40;
constexpr int kMachineIdOffset = 4;
constexpr int kLongestRegistrationPayload = 895;
constexpr int kConflictKind = 0xE4;
constexpr int kConsoleTextBufferBytes = 256;

bool isConsole(int n) {
  return n >= 1 && n <= kConsoleCount;
}

// Takeover (9) is left out, so a takeover request does not count as a rival claim; the conflict
// check tests it separately for the sitting primary.
bool claimsPrimary(uint8_t state) {
  return state == kRegistrationPrimary || state == kRegistrationPrimaryConflict ||
         state == kRegistrationPrimaryDisabled;
}

uint8_t nextSlot(uint8_t i) {
  return static_cast<uint8_t>((i + 1) % kConsoleTextSlots);
}

}  // namespace

void ResetConsoleTables() {
  ConsoleTable& t = gConsoleTable;
  t = ConsoleTable{};
  t.consoleInUse[0] = 1;
  std::fill(std::begin(t.consoleMaster), std::end(t.consoleMaster), 255);
  std::memset(t.faderLevel, 255, sizeof t.faderLevel);
  std::memset(t.consoleChannels, 0xFF, sizeof t.consoleChannels);
  // 255 reads as long silent, so no console counts as recently heard before its first
  // registration.
  std::fill(std::begin(t.silence), std::end(t.silence), 255);
}

bool UpdateConsoleRegistration(uint16_t n, const VMsg& message) {
  ConsoleTable& t = gConsoleTable;
  if (!isConsole(n)) return false;
  const uint8_t s = message.Subcode();
  const int length = message.Length();
  uint32_t m = 0;
  // The machine id comes only from a payload of exactly 40 bytes; other lengths up to 895 register
  // with id 0, and longer ones are refused.
  if (length == kMachineIdPayloadLength && message.MaxPayload() >= kMachineIdPayloadLength) {
    std::memcpy(&m, message.Payload() + kMachineIdOffset, 4);
  } else if (length > kLongestRegistrationPayload) {
    return false;
  }
  bool changed = false;

  // Applied before the conflict check: once n and m are the primary's own, the condition below is
  // false and the takeover cannot be refused.
  if (s == kRegistrationPrimaryTakeover && m != t.primaryMachineId) {
    if (n == t.primaryConsole) {
      changed = true;
      if (t.registrationState[n] == kRegistrationPrimaryConflict) {
        VLogPrintf(0, "Primary console conflict resolved.  Primary Machine ID %d", static_cast<int>(m));
        changed = false;
      }
    } else {
      VLogPrintf(0, "Primary console changing from %d to %d", t.primaryConsole, n);
      changed = true;  // the primary did change
    }
    t.primaryMachineId = m;
    t.primaryConsole = n;
    t.silence[n] = 0;
  }

  const uint32_t old = t.machineId[n];
  if (t.primaryConsole != n || t.primaryMachineId != m) {
    const uint16_t p = t.primaryConsole;
    // The sitting primary wins while it was heard within 3 ticks. With console 4 primary at
    // silence 2, a state 5 registration from console 7 is refused; at silence 4 it passes this
    // test.
    bool conflict =
        p != 0 && isConsole(p) && t.silence[p] <= kRecentlyHeardTicks &&
        (t.registrationState[p] == kRegistrationPrimary ||
         t.registrationState[p] == kRegistrationPrimaryTakeover || claimsPrimary(t.registrationState[p])) &&
        claimsPrimary(s);
    if (!conflict && old != 0 && old != m) {
      // A machine that registered more than 3 times in a row keeps its number. The refusal leaves
      // silence[n] alone, so if the old machine goes quiet, the fourth ageing tick (silence 3 to
      // 4) clears machineStable and the new machine can get in.
      if (t.machineStable[n] > kSteadyMachineRegistrations)
        conflict = true;
      else
        t.machineStable[n] = 0;
    }
    if (conflict) {
      if (t.conflictHold == 0) {
        VLogPrintf(kConflictKind, "QUARTemporarily ignoring conflicting console %d (machine %d)", n,
                   static_cast<int>(m));
        t.conflictHold = 1;
      }
      return false;
    }
  }

  if (t.machineStable[n] < kCounterMax) ++t.machineStable[n];
  t.registrationState[n] = s;
  t.silence[n] = 0;

  // State 0 takes the primary role only when nobody holds it; state 5 replaces the holder.
  if ((s == kRegistrationPrimary || s == 0) && n != t.primaryConsole &&
      (s == kRegistrationPrimary || t.primaryConsole == 0)) {
    if (t.primaryConsole != 0) ConsoleTextf(0, "Primary console changing from %d to %d", t.primaryConsole, n);
    t.primaryConsole = n;
    t.primaryMachineId = m;
    changed = true;
  }

  if (old != m) {
    if (m != 0 && old != 0) {
      // A machine back under a new console number keeps its submasters.
      for (int c = 1; c <= kConsoleCount; ++c) {
        if (c == n || t.machineId[c] != m) continue;
        t.machineId[c] = 0;
        for (SubmasterState& sub : gSubmasterTable)
          if (sub.sourceConsole == c) sub.sourceConsole = n;
      }
    }
    t.machineId[n] = m;
  }
  return changed;
}

void StoreConsoleMode(const VMsg& message) {
  const int source = message.Source();
  if (source < kConsoleAddressBase || source > kConsoleAddressBase + kConsoleCount) return;
  const int c = source - kConsoleAddressBase;
  gConsoleTable.cueMode[c] = message.Subcode();
  gConsoleTable.consoleFlags[c] |= 2;
}

int AssignConsoleSlot(int console, int slot) {
  ConsoleTable& t = gConsoleTable;
  if (console < 0 || console > kConsoleCount || slot < 0 || slot > kConsoleCount) {
    VLogPrintf(2, "invalid console %d or slot %d", console, slot);
    return 0;
  }
  const int previous = t.slotConsole[slot];
  t.consoleFlags[slot] |= 1;
  t.slotConsole[slot] = static_cast<uint8_t>(console);
  t.consoleInUse[console] = 1;
  if (previous == 0) return 0;
  // The scan runs after the slot is overwritten, so reassigning the same console finds it and
  // returns 0. If slots 1 and 2 hold console 4, giving slot 1 to console 5 returns 0, and then
  // giving it slot 2 returns 4.
  for (int i = 0; i <= kConsoleCount; ++i)
    if (t.slotConsole[i] == previous) return 0;
  t.consoleInUse[previous] = 0;
  return previous;
}

void ClearConsoleFlags() {
  std::fill(std::begin(gConsoleTable.consoleFlags), std::end(gConsoleTable.consoleFlags), 0);
}

void AgeConsoleCounters() {
  ConsoleTable& t = gConsoleTable;
  for (int c = 1; c <= kConsoleCount; ++c) {
    const uint8_t before = t.silence[c];
    if (before < kCounterMax) ++t.silence[c];
    if (before >= kRecentlyHeardTicks) t.machineStable[c] = 0;
  }
  // The hold starts at 1 and clears on the tenth tick, when it reaches 11; until then further
  // conflicts are refused without a log line.
  if (t.conflictHold != 0 && ++t.conflictHold >= kConflictHoldTicks) t.conflictHold = 0;
}

// ---- Console text ----

void ConsoleText(const char* text, int level) {
  char buffer[kConsoleTextBufferBytes];
  std::snprintf(buffer, sizeof buffer, "%s", text ? text : "");
  ConsoleTextRing& r = gConsoleTextRing;
  if (r.linkWord == 0) return;
  ConsoleTextRing::Entry& e = r.entries[r.writeIndex];
  const size_t n = std::min<size_t>(std::strlen(buffer), kConsoleTextChars);
  std::memcpy(e.text, buffer, n);
  e.text[n] = 0;
  e.length = static_cast<uint8_t>(n);
  e.level = static_cast<uint8_t>(level);
  // A full ring keeps its oldest texts: the newest slot is overwritten.
  if (nextSlot(r.writeIndex) != r.readIndex) r.writeIndex = nextSlot(r.writeIndex);
}

void ConsoleTextf(int level, const char* format, ...) {
  char buffer[kConsoleTextBufferBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  ConsoleText(buffer, level);
}

std::unique_ptr<VMsgMax> FlushConsoleText() {
  ConsoleTextRing& r = gConsoleTextRing;
  r.sentCount = 0;
  // Equal indices mean empty, so at most four of the five slots are queued at once.
  if (r.readIndex == r.writeIndex) return nullptr;
  const ConsoleTextRing::Entry& e = r.entries[r.readIndex];
  auto message = std::make_unique<VMsgMax>(kMsgLog, e.level, OwnConsoleAddress(), kAddressAllConsoles);
  // The terminator is copied along but not counted in the message length.
  std::memcpy(message->Payload(), e.text, e.length + 1u);
  message->SetLength(e.length);
  r.readIndex = nextSlot(r.readIndex);
  return message;
}

bool IsQueuedText(const char* text) {
  const ConsoleTextRing& r = gConsoleTextRing;
  if (!text || r.readIndex == r.writeIndex) return false;
  return std::strcmp(r.entries[r.writeIndex].text, text) == 0;
}
