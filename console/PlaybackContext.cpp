/*
 * Turns each incoming console message into one shared playback context: which submaster is meant,
 * at what rate and with which timing mode. SetPlaybackContextFromMsg records the message header,
 * then branches on its id; a submaster recall also stores its values in gSubmasterTable.
 * SelectSubmasterContext, SetSubmasterContext and RefreshSubmasterRate later rebuild the context
 * from that table without a message, so they see what the latest recall left there. All of it
 * works on two globals without locking.
 */
#include "console/PlaybackContext.h"

#include <cstring>

#include "console/ConsoleTable.h"
#include "console/SubmasterTable.h"

PlaybackContext gPlaybackContext;
std::array<SubmasterState, kSubmasterTableSize> gSubmasterTable;

namespace {

constexpr uint8_t kSubcodeAtOnce = 0x01;
constexpr uint8_t kSubcodeEffectsPaused = 0x02;
constexpr uint8_t kCueSubcodeRecall = 3;

// Leaves the message fields, sourceConsole, submasterByte and the counters alone, so a reset does
// not forget the last message. It is the one place here that sets applyTimes and applyEffects;
// other paths keep their values.
void setManualDefaults(PlaybackContext& c) {
  c.recallKind = kRecallNone;
  c.timingMode = kTimingUnchanged;
  c.effectsRun = 1;
  c.applyTimes = 1;
  c.applyEffects = 1;
  c.submaster = 0;
  c.rate = kNormalRate;
  c.time = kTaggedNoTime;
}

// Integer division drops the fraction. 100 gives exactly kNormalRate, which the timing mode tests
// rely on, and 50 gives half of it.
uint16_t rateOfPercent(uint32_t percent) {
  return static_cast<uint16_t>(percent * kNormalRate / 100);
}

// At normal rate the manual flag has no effect.
uint8_t modeForRate(uint16_t rate, bool manual) {
  if (rate == kNormalRate) return kTimingUnchanged;
  return manual ? kTimingManual : kTimingScaled;
}

// A payload word of the message (host order), 0 beyond its room.
uint16_t word(const VMsg& m, int index) {
  // Word 4, for example, takes bytes 8 and 9 and so needs room for 10. The copy through memcpy
  // avoids a misaligned read.
  const int offset = index * 2;
  if (offset + 2 > m.MaxPayload()) return 0;
  uint16_t v;
  std::memcpy(&v, m.Payload() + offset, 2);
  return v;
}

}  // namespace

int ResetPlaybackContext() {
  setManualDefaults(gPlaybackContext);
  return 1;
}

int SetPlaybackContextFromMsg(const VMsg& m) {
  PlaybackContext& c = gPlaybackContext;
  // Only the address is kept, so the pointer is good no longer than the caller's message.
  c.lastMessage = &m;
  ++c.messageSerial;
  ++c.messageCount;
  const uint16_t source = m.Source();
  // Base + 1 becomes console 1; the base itself and addresses past the last console become 0.
  c.sourceConsole = source > kConsoleAddressBase && source <= kConsoleAddressBase + kConsoleCount
                        ? static_cast<uint16_t>(source - kConsoleAddressBase)
                        : 0;
  c.messageId = m.Id();
  c.messageIdWord = m.Id();
  c.messageSubcode = m.Subcode();
  const uint8_t subcode = m.Subcode();

  switch (m.Id()) {
    case kCmdCue:
      if (subcode == kCueSubcodeRecall) {
        c.recallKind = kRecallSubmaster;
        c.timingMode = gConsoleTable.cueMode[c.sourceConsole] == 0 ? kTimingAtOnce : kTimingUnchanged;
        c.effectsRun = 1;
        c.submaster = 0;
        c.rate = kNormalRate;
        c.time = kTaggedNoTime;
      } else {
        setManualDefaults(c);
        c.recallKind = kRecallCue;
      }
      return 0;

    case kMsgSubmasterCueRecall: {
      c.recallKind = kRecallSubmaster;
      c.lastRecallMessage = &m;
      const uint16_t n = word(m, 0), wordA = word(m, 1), wordB = word(m, 2), time = word(m, 3),
                     percent = word(m, 4);
      // On -1 the header fields and recallKind are already updated, while submaster, rate and time
      // still hold the previous values.
      if (!IsSubmasterNumber(n)) return -1;
      SubmasterState& s = gSubmasterTable[n];
      c.submaster = n;
      c.submasterByte = s.contextByte;
      c.time = time;
      s.recallWordA = wordA;
      s.recallWordB = 0;
      s.recallWordC = wordB;
      s.recallTime = time;
      s.fadeState = kFadeIdle;
      s.sourceConsole = c.sourceConsole;
      s.recallSubcode = subcode;
      if (wordA != 0) s.recalledFlag = 1;
      // A percent of 0 means manual: the stored ratePercent stays and sets the rate. With 50
      // stored, a 0 gives half rate and kTimingManual, while a sent 50 gives half rate and
      // kTimingScaled.
      if (percent != 0) {
        s.ratePercent = percent;
        s.manualRate = 0;
      } else {
        s.manualRate = 1;
      }
      c.rate = rateOfPercent(percent ? percent : s.ratePercent);
      // The at-once bit outranks both manual and scaled timing.
      if (subcode & kSubcodeAtOnce)
        c.timingMode = kTimingAtOnce;
      else if (percent == 0)
        c.timingMode = kTimingManual;
      else
        c.timingMode = c.rate != kNormalRate ? kTimingScaled : kTimingUnchanged;
      c.effectsRun = (subcode & kSubcodeEffectsPaused) ? 0 : 1;
      return 0;
    }

    // Reads the table without changing it; recallKind and time stay as the previous message left
    // them.
    case kCmdSubmasterDeselect: {
      const uint16_t n = word(m, 0);
      if (!IsSubmasterNumber(n)) return -1;
      const SubmasterState& s = gSubmasterTable[n];
      c.submaster = n;
      c.submasterByte = s.contextByte;
      c.rate = rateOfPercent(s.ratePercent);
      if (subcode & kSubcodeAtOnce)
        c.timingMode = kTimingAtOnce;
      else if (s.manualRate)
        c.timingMode = kTimingManual;
      else
        c.timingMode = c.rate != kNormalRate ? kTimingScaled : kTimingUnchanged;
      c.effectsRun = (subcode & kSubcodeEffectsPaused) ? 0 : 1;
      return 0;
    }

    case kCmdEffectTriggerStep: {
      c.recallKind = kRecallNone;
      c.lastTriggerMessage = &m;
      const uint16_t n = word(m, 0);
      if (!IsSubmasterNumber(n)) return -1;
      // An unknown sender (0) must not replace the console stored for the submaster, since
      // SetSubmasterContext reads it back later.
      if (c.sourceConsole >= 1 && c.sourceConsole <= kConsoleCount)
        gSubmasterTable[n].sourceConsole = c.sourceConsole;
      SelectSubmasterContext(n);
      return 0;
    }

    default:
      setManualDefaults(c);
      return 0;
  }
}

void SelectSubmasterContext(int n) {
  PlaybackContext& c = gPlaybackContext;
  if (!IsSubmasterNumber(n)) {
    setManualDefaults(c);
    ConsoleTextf(2, "msg ID %d, invalid submaster id %d", c.messageId, n);
    return;
  }
  const SubmasterState& s = gSubmasterTable[n];
  c.submaster = static_cast<uint16_t>(n);
  c.submasterByte = s.contextByte;
  c.time = s.recallTime;
  c.effectsRun = 1;
  // A stored 0 counts as full rate here.
  if (s.ratePercent == 0 || s.ratePercent == 100) {
    c.rate = kNormalRate;
    c.timingMode = kTimingUnchanged;
  } else {
    c.rate = rateOfPercent(s.ratePercent);
    c.timingMode = modeForRate(c.rate, s.manualRate != 0);
  }
}

// Makes the context look as if a trigger step had arrived; lastMessage and the counters stay
// untouched.
void SetSubmasterContext(int n) {
  PlaybackContext& c = gPlaybackContext;
  if (!IsSubmasterNumber(n)) {
    SelectSubmasterContext(n);  // reports and falls back to the manual defaults
    return;
  }
  const SubmasterState& s = gSubmasterTable[n];
  c.messageId = kCmdEffectTriggerStep;
  c.messageIdWord = kCmdEffectTriggerStep;
  c.recallKind = kRecallNone;
  c.submaster = static_cast<uint16_t>(n);
  c.submasterByte = s.contextByte;
  c.sourceConsole = s.sourceConsole;
  c.rate = rateOfPercent(s.ratePercent);
  c.timingMode = modeForRate(c.rate, s.manualRate != 0);
  c.time = kTaggedNoTime;
  c.effectsRun = 1;
}

void RefreshSubmasterRate(int n, uint16_t* previousLevel, uint8_t* previousMode) {
  PlaybackContext& c = gPlaybackContext;
  // Both outputs are filled before anything changes, even for a number out of range; either
  // pointer may be null.
  if (previousLevel) *previousLevel = c.lastSubmasterLevel;
  if (previousMode) *previousMode = c.timingMode;
  if (n < 0 || n >= kSubmasterTableSize) return;  // entry 0 stands for the base layer
  const SubmasterState& s = gSubmasterTable[n];
  if (s.ratePercent != c.lastSubmasterLevel) {
    c.lastSubmasterLevel = s.ratePercent & 0xFF;
    c.rate = rateOfPercent(c.lastSubmasterLevel);
  }
  // Frozen or manual wins even at 100 percent, unlike in modeForRate.
  if (s.frozen || s.manualRate)
    c.timingMode = kTimingManual;
  else if (s.ratePercent == 100)
    c.timingMode = s.recallSubcode & kSubcodeAtOnce;
  else
    c.timingMode = kTimingScaled;
}
