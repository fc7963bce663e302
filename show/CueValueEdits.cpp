// A parameter's edits: edit events from the value editors and OSC, the edit
// marks that remember what changed since a snapshot (so an edit can be
// reverted, undone or merged into a stored cue), and the value records the
// cell records from it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "console/KelmOutputManagers.h"
#include "console/TaggedTime.h"
#include "console/VLog.h"
#include "show/CueValueController.h"
#include "show/FadeCode.h"
#include "show/ValueEditEvent.h"

namespace zelo {

namespace {

constexpr uint32_t kPbKeepValueMark = 0x40;     // a tracked edit that leaves the value unmarked
constexpr uint32_t kPbMarkTimingToo = 0x8;      // a tracked edit of the whole timing
constexpr uint32_t kPbMarkTimeOfTime = 0x800000;  // a tracked edit of a time value's time
// Tested as a mask, so one of these bits is enough to clear the marks, and only when the mode is
// not a tracking one.
constexpr uint32_t kPbClearMarks = 0x2B1;
constexpr uint32_t kPbSameValueUnmarked = 0x100000;  // an absolute value equal to the target marks nothing
constexpr double kLongestFadeSeconds = 8191;
constexpr double kLongestTimeValueSeconds = 310;
constexpr int kLogError = 2;

// Writes the low byte first whatever the host's byte order: 0x0123 becomes 0x23, 0x01.
void writeLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}


}  // namespace

// The snapshot belongs to the marks: it may be refreshed while no mark is set, and is frozen once
// one is. Callers therefore have to get here before they change the value, timing or link, or the
// changed state would be kept as the old one.
void CueValueController::snapshotIfUnmarked() {
  if (paramData->editMarks != 0) return;
  paramData->preEditValue = paramData->sentValue;
  paramData->preEditTime = paramData->timeCode;
  paramData->preEditDelay = paramData->delayCode;
  paramData->preEditDynamic = paramData->dynamic;
  paramData->preEditPreset = paramData->source.presetLink;
}

void CueValueController::mark(uint8_t bits) {
  // Must come before the OR below; once a bit is set the snapshot would be skipped.
  snapshotIfUnmarked();
  paramData->editMarks = static_cast<uint8_t>(paramData->editMarks | bits);
  MarkDisplayChanged();
}

// With kPbKeepValueMark alone the snapshot is taken but the marks stay zero, so the next edit
// takes it again.
void CueValueController::BeginEditTracking(uint32_t m) {
  if (IsEditTracking(m)) {
    snapshotIfUnmarked();
    if (!(m & kPbKeepValueMark)) MarkValueEdited();
    if (m & kPbMarkTimingToo) mark(kEditMarkTime | kEditMarkCurve | kEditMarkDelay | kEditMarkTiming);
    if ((m & kPbMarkTimeOfTime) && valueType == kCueValueTime) MarkTimeEdited();
  } else if (m & kPbClearMarks) {
    paramData->editMarks = 0;
    MarkDisplayChanged();
  }
}

void CueValueController::MarkPresetLinkEdited(uint32_t m) {
  if (!IsEditTracking(m)) return;
  mark(kEditMarkPresetLink);
}

void CueValueController::LinkPreset(uint16_t preset) {
  if (paramData->source.presetLink == preset) return;
  // Marked before the link is overwritten, because the first mark copies the current link into the
  // snapshot.
  MarkPresetLinkEdited(kPbEdit);
  paramData->source.presetLink = preset;
  MarkChanged();
}

void CueValueController::BeginEdit() {
  // Zeroed first to force a fresh snapshot, even if marks were set.
  paramData->editMarks = 0;
  snapshotIfUnmarked();
  MarkDisplayChanged();
}

// An entry is four bytes of control ident in host byte order and one byte of marks. A parameter
// without marks writes nothing, which RestoreEditFlags has to allow for.
void CueValueController::AppendEditFlags(std::vector<uint8_t>& buffer) const {
  if (!paramData || paramData->editMarks == 0) return;
  const uint32_t ident = static_cast<uint32_t>(controlIdent);
  uint8_t entry[5];
  std::memcpy(entry, &ident, sizeof ident);
  entry[4] = paramData->editMarks;
  buffer.insert(buffer.end(), entry, entry + sizeof entry);
}

// Relies on parameters being visited in the order they were appended. The cursor moves only on a
// match: with entries for 3 and 7, parameter 3 takes the first, 5 matches nothing and starts a
// fresh edit, and 7 takes the second. Only the marks are read back, not the snapshot values.
void CueValueController::RestoreEditFlags(const uint8_t*& cursor, const uint8_t* end) {
  if (cursor && end && end - cursor >= 5) {
    uint32_t ident = 0;
    std::memcpy(&ident, cursor, sizeof ident);
    if (ident == static_cast<uint32_t>(controlIdent)) {
      paramData->editMarks = cursor[4];
      MarkDisplayChanged();
      cursor += 5;
      return;
    }
  }
  BeginEdit();
}

void CueValueController::SetEditValue(int32_t v) {
  const float value = static_cast<float>(v);
  if (overrideValue == value) return;
  overrideValue = value;
  statusResendPending = true;
  ++textChangeCount;
  RelaxedStore(changeCount, changeCount + 1);
  paramData->changeCount = changeCount;
  MarkDisplayChanged();
}

// Works on local copies of value and timing, marking as it goes, and applies them only at the end.
// The copies start from the current target, so whatever the event does not touch is reapplied
// unchanged. Marking has to precede applying, since the first mark takes the snapshot.
void CueValueController::HandleEditEvent(const ValueEditEvent& e) {
  const uint32_t m = e.pbmode();
  const FadeTiming given = e.fadeTiming();
  float value = targetValue;
  FadeTiming t = fadeTiming;
  const bool libraryFile = valueType == kCueValueLibraryFile;
  const int32_t current = static_cast<int32_t>(targetValue);

  if (e.editEaseInEaseOut() && !snaps && valueType != kCueValueTime) {
    MarkCurveEdited();
    t.curve = given.curve;
  }

  if (m & ValueEditEvent::kModeRelative) {
    const float step = e.delta() * e.fanFactor();
    const bool dragStart = (m & ValueEditEvent::kModeDragStart) != 0;
    if (e.editValue()) {
      MarkValueEdited();
      float s = step;
      if (e.fanFactor() == 1.0f) {
        dragFraction = 0;
      } else {
        // Truncation is toward zero and the remainder keeps its sign: a total of 2.75 gives 2 and
        // leaves 0.75, while -2.75 gives -2 and leaves -0.75.
        const float total = step + dragFraction;
        s = std::trunc(total);
        dragFraction = total - s;
      }
      // A library file value holds the library in the high byte and the file in the low byte.
      // Adding 2 to the library of 773 (3 * 256 + 5) gives 1285 (5 * 256 + 5); the clamp keeps the
      // result within its own byte.
      if (libraryFile && e.editLib()) {
        if (dragStart) dragBase = static_cast<float>((current >> 8) & 0xFF);
        const int lib = std::clamp(static_cast<int>(dragBase + s), 0, 255);
        value = static_cast<float>(lib * 256 + (current & 0xFF));
      } else if (libraryFile) {
        if (dragStart) dragBase = static_cast<float>(current & 0xFF);
        // Stops at the ends of the library instead of rolling into the next one: file 254 plus 5
        // stays at 255.
        const int file = std::clamp(static_cast<int>(dragBase + s), 0, 255);
        value = static_cast<float>((current & 0xFF00) + file);
      } else {
        // The base is taken at drag start only, so later steps are offsets from there, not from
        // the previous event: from 100, steps of 5 and then 8 give 105 and 108.
        if (dragStart) dragBase = targetValue;
        value = dragBase + s;
      }
      // The inner max keeps the bounds ordered, which std::clamp requires; an inverted range pins
      // the value to minValue.
      value = std::clamp(value, minValue, std::max(minValue, maxValue));
    } else if (e.editTime()) {
      MarkTimeEdited();
      if (dragStart) dragBase = static_cast<float>(fadeTiming.time);
      t.time = step + dragBase;
    } else if (e.editDelay()) {
      MarkDelayEdited();
      if (dragStart) dragBase = static_cast<float>(fadeTiming.delay);
      t.delay = step + dragBase;
    }
  } else {
    if (e.editValue()) {
      dragFraction = 0;
      // NaN would pass through the clamp, and converting it or an infinity to an integer is
      // undefined, so both become minValue.
      const float a = std::isfinite(e.absoluteValue()) ? e.absoluteValue() : minValue;
      if (libraryFile && e.editLib()) {
        value = static_cast<float>(((static_cast<int32_t>(a) >> 8) & 0xFF) * 256 + (current & 0xFF));
      } else if (libraryFile && e.editFile()) {
        value = static_cast<float>((current & 0xFF00) + (static_cast<int32_t>(a) & 0xFF));
      } else {
        value = a;
      }
      // A value the parameter cannot hold would be stored as another one
      // (an 8-bit record keeps only the low byte): held to the range.
      if (maxValue > minValue) value = std::clamp(value, minValue, maxValue);
      // Compared as whole numbers, so 12.7 against a current 12 counts as equal. Only the mark is
      // skipped; the value is still applied below.
      if (!((m & kPbSameValueUnmarked) && static_cast<int32_t>(value) == current)) MarkValueEdited();
    }
    if (e.editTime()) {
      MarkTimeEdited();
      t.time = given.time;
    }
    if (e.editDelay()) {
      MarkDelayEdited();
      t.delay = given.delay;
    }
  }

  if (snaps) t.time = 0;
  // Written as a negated test so that NaN becomes zero along with negative times.
  if (!(t.time > 0)) t.time = 0;
  if (!(t.delay > 0)) t.delay = 0;
  if (valueType == kCueValueTime) {
    t.delay = 0;
    t.time = std::min(t.time, kLongestTimeValueSeconds);
  } else {
    t.time = std::min(t.time, kLongestFadeSeconds);
    t.delay = std::min(t.delay, kLongestFadeSeconds);
  }

  // Returns before anything is applied; marks set above remain.
  if (e.vmsg()) return;

  // Zero flags on a marked parameter revert it, an unmarked one gets a snapshot, and otherwise the
  // existing snapshot is kept. In each case the event's flags then replace the marks, including
  // one LinkPreset may have just set.
  if (e.setPreEditFlags()) {
    if (e.preEditFlags() == 0 && paramData->editMarks != 0) {
      // Back to the snapshot.
      SetValue(m, paramData->preEditValue, FadeTiming{});
      bool count = false;
      const int32_t time = DecodeTaggedTime(paramData->preEditTime, &count);
      const int32_t delay = DecodeTaggedTime(paramData->preEditDelay);
      // The stored times are in hundredths, so 250 becomes 2.5 seconds, and the tag's flag comes
      // back as curve 1 or 0.
      SetFadeTiming(FadeTiming{count ? 1u : 0u, time / 100.0, delay / 100.0});
      LinkPreset(paramData->preEditPreset);
    } else if (paramData->editMarks == 0) {
      snapshotIfUnmarked();
    }
    paramData->editMarks = static_cast<uint8_t>(e.preEditFlags());
    MarkDisplayChanged();
    return;
  }

  uint16_t& link = paramData->source.presetLink;
  if (e.presetAddParam()) {
    if (link != e.presetID()) {
      MarkPresetLinkEdited(m);
      link = e.presetID();
      MarkChanged();
    }
  } else if (e.presetDeleteParam() || e.unlinkFromPreset()) {
    // The top bit is ignored in the match, so a link of 0x8005 is removed by preset 5; the whole
    // field is then cleared.
    if ((link & 0x7FFF) == e.presetID()) {
      MarkPresetLinkEdited(m);
      link = 0;
      MarkChanged();
    }
  } else if (!e.selectiveRecallPreset() && link != 0) {
    // A direct edit breaks the link only if it touches what the parameter holds: the time for a
    // time value, otherwise the value, library or file. Changing just the fade of an ordinary
    // value keeps it linked.
    const bool breaks = valueType == kCueValueTime ? e.editTime() : (e.editValue() || e.editLib() || e.editFile());
    if (breaks) {
      link = 0;
      MarkChanged();
    }
  }

  if (e.editValue()) {
    SetValue(m, value, t);
  } else {
    SetFadeTiming(t);
  }
}

// Returns the bytes written, or 0 if the buffer cannot hold a basic record. Types that ValuePacker
// does not handle get a header and, when it fits, a preset extra.
size_t CueValueController::PackCueValue(uint8_t* out, size_t size, uint32_t storeType) {
  if (!out || size < kCueValueRecordBytes) return 0;
  if (valueType == kCueValueTime) {
    // A time value records its fade time only; curve and delay stay cleared.
    RelaxedStore(fadeTiming.curve, uint64_t{0});
    RelaxedStore(fadeTiming.delay, 0.0);
    MarkDisplayChanged();
  }
  switch (valueType) {
    case kCueValue8Bit:
    case kCueValue16Bit:
    case kCueValueLibraryFile:
    case kCueValueTime:
    case kCueValueYesNo:
      return ValuePacker().pack(out, size, storeType, targetValue, fadeTiming, {}, paramData->source.presetLink);
    default:
      break;
  }
  std::memset(out, 0, kCueValueRecordBytes);
  writeLE16(out, static_cast<uint16_t>(kCueValueRecordBytes));
  // The type fills the low four bits and the ident starts at bit 5: ident 3 with type 2 gives 98.
  writeLE16(out + 2, static_cast<uint16_t>(((controlIdent & kMaxControlIdent) << 5) | (valueType & 0xF)));
  writeLE16(out + 4, static_cast<uint16_t>(valueClass & 0xF));
  if (valueType == kCueValueText) return kCueValueRecordBytes;
  size_t len = kCueValueRecordBytes;
  const uint16_t preset = paramData->source.presetLink & 0x7FFF;
  if ((storeType & kStoreTypeTimingMask) != kStoreGoalValue && preset != 0) {
    if (preset > kMaxStoredPreset) {
      VLogFormat(kLogError | 0x80, "attempt to store corrupt preset number %d", preset);
    } else if (len + 4 <= size) {
      writeLE16(out + len, kCueExtraPreset);
      writeLE16(out + len + 2, preset);
      len += 4;
      // The length in the header must grow with the extra; if there was no room, it still
      // describes the bare record.
      writeLE16(out, static_cast<uint16_t>(len));
    }
  }
  return len;
}

// Takes marked parts from the live parameter and the rest from the old record. With only the time
// marked, a stored 40 in 2 s and a live 80 in 5 s merge to 40 in 5 s. An old record that does not
// decode gives 0.
size_t CueValueController::PackEditedValue(std::span<const uint8_t> oldRecord, uint8_t* out, size_t size,
                                           uint32_t storeType) {
  if (!out || size < kCueValueRecordBytes || oldRecord.size() < kCueValueRecordBytes) return 0;
  CueRecordCursor cursor{oldRecord, 5e9, 0, 0, 0, 0};
  const UnpackedCue* slot = DecodeCueValue(cursor);
  if (!slot) return 0;
  const uint8_t marks = paramData->editMarks;
  const float value = (marks & kEditMarkValue) ? targetValue : slot->value;
  FadeTiming timing = slot->timing;
  if (marks & kEditMarkTime) timing.time = fadeTiming.time;
  if (marks & kEditMarkDelay) timing.delay = fadeTiming.delay;
  if (marks & kEditMarkCurve) timing.curve = fadeTiming.curve;
  const uint16_t link = paramData->source.presetLink & 0x7FFF;
  const uint16_t preset = (marks & kEditMarkPresetLink) && link <= kMaxStoredPreset ? link : 0;
  switch (valueType) {
    case kCueValue8Bit:
    case kCueValue16Bit:
    case kCueValueLibraryFile:
    case kCueValueTime:
    case kCueValueYesNo:
      return ValuePacker().pack(out, size, storeType, value, timing, {}, preset);
    default:
      break;
  }
  std::memset(out, 0, kCueValueRecordBytes);
  writeLE16(out, static_cast<uint16_t>(kCueValueRecordBytes));
  writeLE16(out + 2, static_cast<uint16_t>(((controlIdent & kMaxControlIdent) << 5) | (valueType & 0xF)));
  writeLE16(out + 4, static_cast<uint16_t>(valueClass & 0xF));
  if (valueType == kCueValueText) return kCueValueRecordBytes;
  size_t len = kCueValueRecordBytes;
  if ((storeType & kStoreTypeTimingMask) != kStoreGoalValue && preset != 0 && len + 4 <= size) {
    writeLE16(out + len, kCueExtraPreset);
    writeLE16(out + len + 2, preset);
    len += 4;
    writeLE16(out, static_cast<uint16_t>(len));
  }
  return len;
}

// Returns true only when the input differed from what was last taken, so repeated calls on a
// steady input do not produce repeated edits.
bool CueValueController::CaptureLiveInput() {
  if (!passthroughEnabled || !(RelaxedLoad(valueStatus) & kStatusPassthroughLive) || !hasDmxAddress || !param)
    return false;
  snapshotIfUnmarked();
  const kelm::GenOutputMgr* out = param->outputMgr;
  if (valueType == kCueValueTime) {
    const uint8_t channel = out ? out->ReadTimingChannel() : 0;
    MarkTimeEdited();
    // Compared as channel codes, not seconds, so a finer fade time that encodes to the same code
    // is not replaced by the rounded one.
    if (SecondsToFadeCode(static_cast<float>(fadeTiming.time)) == channel) return false;
    const double seconds = channel == 0 ? 0.0 : FadeCodeToSeconds(channel);
    SetFadeTiming(FadeTiming{fadeTiming.curve, seconds, fadeTiming.delay});
    return true;
  }
  float live = currentValue;
  if (out) {
    if (valueType == kCueValueLibraryFile) {
      const uint16_t coarse = out->ReadBack();
      // Without a fine output the file byte reads as 0: coarse 3 alone gives 768.
      const uint16_t fine = fineParam && fineParam->outputMgr ? fineParam->outputMgr->ReadBack() : 0;
      live = static_cast<float>((coarse & 0xFF) * 256 + (fine & 0xFF));
    } else {
      live = static_cast<float>(out->ReadBack());
    }
  }
  RelaxedStore(currentValue, static_cast<float>(live));
  outputValue = static_cast<int32_t>(currentValue);
  if (outputValue == reportedValue) return false;
  reportedValue = outputValue;
  if (paramData->source.presetLink != 0) {
    MarkPresetLinkEdited(kPbEdit);
    paramData->source.presetLink = 0;
    MarkChanged();
  }
  MarkValueEdited();
  SetValue(6, currentValue, FadeTiming{});
  MarkChanged();
  return true;
}

}  // namespace zelo
