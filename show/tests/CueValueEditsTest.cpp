// A parameter's edits: absolute and relative edit events, limits, preset
// links, edit marks with their snapshot and revert, and the value records
// recorded from the parameter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/TaggedTime.h"
#include "console/tests/KelmRig.h"
#include "core/VLogFrontEnds.h"
#include "show/CueValueController.h"
#include "show/ValueEditEvent.h"
#include "show/tests/SystemLogLines.h"

namespace {

using zelo::CueValueController;
using zelo::Value;

constexpr uint32_t kTrackedEdit = 6;     // edit, snap: what the editors send
// Both drag modes carry the bits of kTrackedEdit plus 0x2000, and only the start adds 0x4000. A
// drag opens with one kDragStart event and goes on with kDragOn, which builds on the fraction left
// by the step before.
constexpr uint32_t kDragStart = 0x6006;  // relative, drag start
constexpr uint32_t kDragOn = 0x2006;     // relative, same drag

std::unique_ptr<CueValueController> makeParam(int ident, int type, bool snaps = false) {
  auto c = std::make_unique<CueValueController>();
  c->InitFromDictionary(Value(zelo::Dictionary{{"ID", ident}, {"Name", "P"}, {"Type", type}, {"Snap", snaps ? 1 : 0}}),
                        "Layer 1");
  c->ApplyGroupProperties(false);
  return c;
}

ValueEditEvent valueEdit(float v, uint32_t mode = kTrackedEdit) {
  ValueEditEvent e;
  e.setEditValue(true);
  e.setPbmode(mode);
  e.setAbsoluteValue(v);
  return e;
}

ValueEditEvent step(float delta, uint32_t mode, float fan = 1) {
  ValueEditEvent e;
  e.setEditValue(true);
  e.setPbmode(mode);
  e.setDelta(delta);
  e.setFanFactor(fan);
  return e;
}

// Time and delay are both flagged, so timeEdit(4) also writes a delay of 0. The curve passed is 0
// too, but no curve edit is flagged.
ValueEditEvent timeEdit(double seconds, double delay = 0) {
  ValueEditEvent e;
  e.setEditTime(true);
  e.setEditDelay(true);
  e.setPbmode(kTrackedEdit);
  e.setFadeTiming(FadeTiming{0, seconds, delay});
  return e;
}

uint16_t word(const uint8_t* record, int w) { return static_cast<uint16_t>(record[w * 2] | (record[w * 2 + 1] << 8)); }

class CueValueEdits : public ::testing::Test {
 protected:
  // Engine globals and the log's repeat filter outlive a single test. Without the reset, a line
  // logged earlier could be filtered out as a repeat and the log counts below would be wrong.
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetVLogFlood();
  }
};

TEST_F(CueValueEdits, ValuesAreHeldToWhatTheParameterTakes) {
  auto eight = makeParam(7, kCueValue8Bit);
  // 300 has to stop at 255. Cut down to its low byte it would come out as 300 - 256 = 44.
  eight->HandleEditEvent(valueEdit(300));
  EXPECT_EQ(eight->CurrentValue(), 255) << "absolute edits too: an 8-bit record keeps only the low byte";
  EXPECT_EQ(eight->EditMarks() & zelo::kEditMarkValue, zelo::kEditMarkValue);

  eight->HandleEditEvent(valueEdit(5));
  eight->HandleEditEvent(step(-10, kDragStart));
  EXPECT_EQ(eight->CurrentValue(), 0);

  // A fan factor other than 1 carries the fraction to the next step.
  eight->HandleEditEvent(valueEdit(10));
  eight->HandleEditEvent(step(0.5f, kDragStart, 0.5f));  // 0.25
  EXPECT_EQ(eight->CurrentValue(), 10);
  // 1.5 times the fan of 0.5 is 0.75. Together with the 0.25 still held in dragFraction that makes
  // one whole step, so 10 becomes 11 and nothing is left over.
  eight->HandleEditEvent(step(1.5f, kDragOn, 0.5f));  // 0.25 + 0.75
  EXPECT_EQ(eight->CurrentValue(), 11);
  EXPECT_FLOAT_EQ(eight->dragFraction, 0);

  // Library and file: each byte steps on its own and stops at its end.
  auto media = makeParam(6, kCueValueLibraryFile);
  // The library is the high byte and the file the low one: library 3, file 250. A plain sum would
  // carry, since 1018 + 10 = 1028 is library 4, file 4.
  media->HandleEditEvent(valueEdit(3 * 256 + 250));
  media->HandleEditEvent(step(10, kDragStart));
  EXPECT_EQ(media->CurrentValue(), 3 * 256 + 255) << "file 250 + 10 stops at 255, the library stays";
  ValueEditEvent lib = step(-5, kDragStart);
  lib.setEditLib(true);
  media->HandleEditEvent(lib);
  EXPECT_EQ(media->CurrentValue(), 0 * 256 + 255);
  ValueEditEvent file = valueEdit(0x0742);
  file.setEditFile(true);
  media->HandleEditEvent(file);
  EXPECT_EQ(media->CurrentValue(), 0x0042) << "an absolute file edit takes the low byte";
}

TEST_F(CueValueEdits, TimesAreHeldToTheirLongest) {
  auto fading = makeParam(7, kCueValue8Bit);
  fading->HandleEditEvent(timeEdit(9000, 9000));
  EXPECT_DOUBLE_EQ(fading->fadeTiming.time, 8191);
  EXPECT_DOUBLE_EQ(fading->fadeTiming.delay, 8191);
  fading->HandleEditEvent(timeEdit(-3, -1));
  EXPECT_DOUBLE_EQ(fading->fadeTiming.time, 0);
  EXPECT_DOUBLE_EQ(fading->fadeTiming.delay, 0);

  auto time = makeParam(40, kCueValueTime);
  // A time parameter has a shorter limit, 310 instead of 8191, and takes no delay: the 4 asked for
  // here ends as 0.
  time->HandleEditEvent(timeEdit(9000, 4));
  EXPECT_DOUBLE_EQ(time->fadeTiming.time, 310);
  EXPECT_DOUBLE_EQ(time->fadeTiming.delay, 0);

  auto snapping = makeParam(8, kCueValue8Bit, true);
  snapping->HandleEditEvent(timeEdit(4));
  EXPECT_DOUBLE_EQ(snapping->fadeTiming.time, 0);
}

TEST_F(CueValueEdits, EditingALinkedValueUnlinksItUnlessItIsAPresetRecall) {
  auto c = makeParam(7, kCueValue8Bit);
  c->LinkPreset(12);
  ValueEditEvent recall = valueEdit(40);
  // A preset recall also arrives as a value edit. This flag tells it from a manual one; without it
  // the recall would break the link, as the next event does.
  recall.setSelectiveRecallPreset(true);
  c->HandleEditEvent(recall);
  EXPECT_EQ(c->PresetLink(), 12);
  c->HandleEditEvent(valueEdit(41));
  EXPECT_EQ(c->PresetLink(), 0);

  // Deleting from another preset leaves the link; from its own it goes.
  c->LinkPreset(13);
  ValueEditEvent del;
  del.setPresetDeleteParam(true);
  // The event edits no value, it only names a preset. The link goes when that number is the
  // parameter's own, so 12 leaves link 13 alone.
  del.setPresetID(12);
  del.setPbmode(kTrackedEdit);
  c->HandleEditEvent(del);
  EXPECT_EQ(c->PresetLink(), 13);
  del.setPresetID(13);
  c->HandleEditEvent(del);
  EXPECT_EQ(c->PresetLink(), 0);
  EXPECT_TRUE(c->EditMarks() & zelo::kEditMarkPresetLink);

  // A time value's link breaks on its time, not on its value.
  auto time = makeParam(40, kCueValueTime);
  time->LinkPreset(5);
  time->HandleEditEvent(valueEdit(1));
  EXPECT_EQ(time->PresetLink(), 5);
  time->HandleEditEvent(timeEdit(2));
  EXPECT_EQ(time->PresetLink(), 0);
}

TEST_F(CueValueEdits, PreEditFlagsZeroRevertsToTheSnapshot) {
  auto c = makeParam(7, kCueValue8Bit);
  c->HandleEditEvent(valueEdit(20));
  c->SetFadeTiming(FadeTiming{1, 2.5, 0.5});
  c->LinkPreset(3);
  // What the engine reports back (there is none here): 20, ease 2.5 s,
  // delay 0.5 s. The baseline is taken from it.
  c->paramData->sentValue = 20;
  // Both codes count hundredths of a second: 250 is 2.5 s, 50 is 0.5 s. The fields must be filled
  // before BeginEdit, which takes its snapshot from them.
  c->paramData->timeCode = EncodeTaggedTime(250, true);
  c->paramData->delayCode = EncodeTaggedTime(50, false);
  c->BeginEdit();

  c->HandleEditEvent(valueEdit(99));
  c->HandleEditEvent(timeEdit(7, 1));
  EXPECT_EQ(c->PresetLink(), 0);
  ValueEditEvent revert;
  revert.setSetPreEditFlags(true);
  // Zero means revert to the snapshot. The nonzero flags further down only replace the marks: the
  // value mark left by the edit to 50 is gone afterwards.
  revert.setPreEditFlags(0);
  revert.setPbmode(kTrackedEdit);
  c->HandleEditEvent(revert);
  EXPECT_EQ(c->CurrentValue(), 20);
  EXPECT_NEAR(c->fadeTiming.time, 2.5, 0.01);
  EXPECT_NEAR(c->fadeTiming.delay, 0.5, 0.01);
  EXPECT_EQ(c->fadeTiming.curve, 1u);
  EXPECT_EQ(c->PresetLink(), 3);
  EXPECT_EQ(c->EditMarks(), 0);

  // Setting marks through the event keeps the values.
  c->HandleEditEvent(valueEdit(50));
  revert.setPreEditFlags(zelo::kEditMarkTime);
  c->HandleEditEvent(revert);
  EXPECT_EQ(c->CurrentValue(), 50);
  EXPECT_EQ(c->EditMarks(), zelo::kEditMarkTime);
}

TEST_F(CueValueEdits, TrackingMarksTrackedRecallsAndClearsOthers) {
  auto c = makeParam(7, kCueValue8Bit);
  c->BeginEditTracking(0x2 | 0x8);
  EXPECT_EQ(c->EditMarks(), zelo::kEditMarkValue | zelo::kEditMarkTime | zelo::kEditMarkCurve |
                                zelo::kEditMarkDelay | zelo::kEditMarkTiming);
  c->BeginEditTracking(0x2 | 0x100);  // a macro step is not a tracked edit
  EXPECT_NE(c->EditMarks(), 0) << "bit 8 is no edit and carries no clearing bit";
  // The clear has to come before the 0x40 case. Marks left standing from the calls above would
  // hide that 0x40 keeps the value from being marked.
  c->BeginEditTracking(0x20);
  EXPECT_EQ(c->EditMarks(), 0);
  c->BeginEditTracking(0x2 | 0x40);
  EXPECT_EQ(c->EditMarks(), 0) << "bit 6 leaves the value unmarked";
}

TEST_F(CueValueEdits, EditFlagsGoIntoAndComeBackFromTheStateBuffer) {
  auto a = makeParam(3, kCueValue8Bit), b = makeParam(5, kCueValue8Bit), c = makeParam(9, kCueValue8Bit);
  a->MarkValueEdited();
  c->MarkTimeEdited();
  std::vector<uint8_t> buffer;
  for (auto* p : {a.get(), b.get(), c.get()}) p->AppendEditFlags(buffer);
  // Two of the three parameters are marked, at five bytes an entry. The second entry begins at
  // byte 5, where a uint32_t may not be aligned, hence the memcpy.
  ASSERT_EQ(buffer.size(), 10u) << "nothing for the parameter without marks";
  uint32_t ident = 0;
  std::memcpy(&ident, buffer.data() + 5, 4);
  EXPECT_EQ(ident, 9u);

  a->BeginEdit();
  b->MarkValueEdited();
  c->BeginEdit();
  const uint8_t* cursor = buffer.data();
  const uint8_t* end = buffer.data() + buffer.size();
  // The cursor is handed on from call to call, so the order must be that of AppendEditFlags. When
  // b is asked, c's entry is next; the ident does not match, so b leaves the cursor where it is
  // for c.
  for (auto* p : {a.get(), b.get(), c.get()}) p->RestoreEditFlags(cursor, end);
  EXPECT_EQ(a->EditMarks(), zelo::kEditMarkValue);
  EXPECT_EQ(b->EditMarks(), 0) << "no entry of its own: a fresh baseline";
  EXPECT_EQ(c->EditMarks(), zelo::kEditMarkTime);
  EXPECT_EQ(cursor, end);
  c->RestoreEditFlags(cursor, end);
  EXPECT_EQ(c->EditMarks(), 0) << "at the end of the buffer the marks clear";
}

TEST_F(CueValueEdits, RecordsOfTheParameter) {
  uint8_t out[kCuePackBufferBytes];
  auto text = makeParam(20, kCueValueText);
  EXPECT_EQ(text->PackCueValue(out, sizeof out, 0), kCueValueRecordBytes);
  EXPECT_EQ(word(out, 3), 0);
  EXPECT_EQ(word(out, 4), 0);

  SystemLogLines log;
  auto linked = makeParam(7, kCueValue8Bit);
  linked->HandleEditEvent(valueEdit(200));
  linked->paramData->source.presetLink = 4096;
  EXPECT_EQ(linked->PackCueValue(out, sizeof out, 0), kCueValueRecordBytes);
  EXPECT_EQ(log.count("ERROR: attempt to store corrupt preset number 4096"), 1);
  linked->paramData->source.presetLink = 12;
  // The preset adds two words, a tag and the number, which are the 4 extra bytes. The plain record
  // is five words long, so the extra starts at word 5.
  EXPECT_EQ(linked->PackCueValue(out, sizeof out, 0), kCueValueRecordBytes + 4);
  EXPECT_EQ(word(out, 5), kCueExtraPreset);
  EXPECT_EQ(word(out, 6), 12);
  EXPECT_EQ(linked->PackCueValue(out, sizeof out, kStoreGoalValue), kCueValueRecordBytes)
      << "a goal value never carries a preset";

  // Only the time edited: the old record's value and delay stay, its preset
  // goes.
  auto c = makeParam(7, kCueValue8Bit);
  // Nine words, 18 bytes as the first one says: ident 7 in the upper bits of the second, value 77
  // in the fifth, then two tagged extras, a delay of 150 hundredths and preset 9.
  const uint16_t old[9] = {18, 7 << 5 | 1, 0, 0, 77, kCueExtraDelay, 0x4000 + 150, kCueExtraPreset, 9};
  c->HandleEditEvent(valueEdit(5));
  c->BeginEdit();
  c->HandleEditEvent(timeEdit(2));
  // timeEdit flags the delay as well and has set it to 0. Narrowing the marks to the time keeps
  // that 0 out of the record, so the old 1.5 s stays, as does 77 instead of the current 5.
  c->SetEditMarks(zelo::kEditMarkTime);
  const size_t n = c->PackEditedValue({reinterpret_cast<const uint8_t*>(old), sizeof old}, out, sizeof out, 0);
  UnpackedCue u;
  UnpackCueValue(u, CueRecordCursor{{out, n}, 0, 0, -1, 0, 0});
  EXPECT_EQ(u.value, 77);
  EXPECT_NEAR(u.timing.time, 2, 0.02);
  EXPECT_NEAR(u.timing.delay, 1.5, 0.01);
  EXPECT_EQ(u.preset, 0);
}

}  // namespace

namespace {

// A parameter on an engine parameter of an 8-bit manager at slot 10.
struct LiveInput : kelmtest::Rig {};

TEST_F(LiveInput, PassedThroughInputIsTakenAsAnEditOnce) {
  auto c = makeParam(7, kCueValue8Bit);
  // The second setup adds an address. DmxAddressOneBased 11 is slot index 10, the one written
  // through frame.values below.
  c->InitFromDictionary(Value(zelo::Dictionary{{"ID", 7}, {"Name", "P"}, {"Type", 1}, {"DmxAddressOneBased", 11}}),
                        "Layer 1");
  c->SetParam(param.get());
  c->LinkPreset(4);
  c->BeginEdit();
  frame.values[10] = 77;
  EXPECT_FALSE(c->CaptureLiveInput()) << "not passed through";
  c->passthroughEnabled = true;
  EXPECT_FALSE(c->CaptureLiveInput()) << "no live input";
  c->SetPassthrough(true);
  EXPECT_TRUE(c->CaptureLiveInput());
  EXPECT_EQ(c->CurrentValue(), 77);
  EXPECT_EQ(c->PresetLink(), 0) << "live input breaks the link";
  EXPECT_TRUE(c->EditMarks() & zelo::kEditMarkValue);
  EXPECT_FALSE(c->CaptureLiveInput()) << "the same input again";
  // The repeated 77 gave false, so a caller that polls gets one edit for each change of the input;
  // 78 counts as new.
  frame.values[10] = 78;
  EXPECT_TRUE(c->CaptureLiveInput());
}

}  // namespace
