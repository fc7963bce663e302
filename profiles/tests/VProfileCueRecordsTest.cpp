/*
 * Checks how a profile stores cue records as bytes, reads them back, and builds the table that
 * converts cues to another profile. A CueRecordHolder owns the record and hands the profile an
 * accessor to it, while the profile's cue header decides which parameter slots have a place in the
 * stored flags. Written bytes are taken from an output stream and fed to an input stream, and the
 * final stream position shows how much a read consumed. The conversion test skips the streams and
 * compares table entries directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/BufferStream.h"
#include "profiles/CueRecordHolder.h"
#include "profiles/VProfile.h"
#include "profiles/tests/ProfileTestSupport.h"
#include "testkit/SystemLogCapture.h"

using profiletest::XMLProfile;

namespace {

using Bytes = std::vector<uint8_t>;

// Takes one reference on the counted stream and gives it back on destruction; bytes() returns a
// copy that outlives the stream.
struct Out {
  VOBufferStream* s = new VOBufferStream(100);
  Out() { s->AddRef(); }
  ~Out() { s->Release(); }
  Bytes bytes() const { return Bytes(s->Data(), s->Data() + s->Length()); }
};
// The order of the members matters: data is initialised first because the stream is built on its
// buffer, and the destructor releases the stream before data goes away.
struct In {
  Bytes data;
  VIBufferStream* s;
  explicit In(Bytes b) : data(std::move(b)), s(new VIBufferStream(data.data(), uint32_t(data.size()))) {
    s->AddRef();
  }
  ~In() { s->Release(); }
};

std::string Param(const char* name, int channel) {
  return std::string("<param param_name=\"") + name + "\" dmx_channel=\"" + std::to_string(channel) + "\"/>";
}

// Intensity, pan and tilt (so the 3D focus, index 3), zoom (index 11) and
// framing (index 18, the nine extra bytes).
std::string Mappings() {
  return "<mappings>" + Param("intensity", 1) + Param("pan", 2) + Param("tilt", 3) + Param("zoom", 4) +
         Param("framing", 5) + "</mappings>";
}

// A header of every parameter, each value needing own timing: a cue far
// over 255 bytes.
ProfileCueHeader HugeHeader() {
  ProfileCueHeader h{};
  // Every slot is marked present so that the stored form outgrows the single length byte that
  // precedes a cue.
  for (int idx = 0; idx < kCueParamSlots; ++idx) h.paramBits.Set(idx);
  h.highestParam = kCueParamSlots;
  h.cueParamFlagSize = 1;
  h.presetParamFlagSize = 8;
  return h;
}
void FillHuge(CueRecord& r) {
  // Own timing on top of a value makes each slot cost more than the value alone.
  for (CueSlot& s : r.slots) {
    s.flags = kCueSlotValue | kCueSlotOwnTiming;
    s.timingKind = 1;
    s.delay = 0x4001;
    s.time = 0x4002;
  }
}

TEST(ProfileCueRecords, StoredCueOfAnIntensityAlone) {
  XMLProfile p("<mappings>" + Param("intensity", 1) + "</mappings>");
  ASSERT_EQ(int(p->cueHeader.cueParamFlagSize), 1);
  ASSERT_EQ(int(p->cueHeader.presetParamFlagSize), 1);
  CueRecordHolder holder;
  holder.LoadHeader(p->cueHeader);
  // The test sets no value flag on this slot, yet WriteCueRecord stores it; WriteCueValues, tested
  // further down, leaves out a slot without the flag.
  holder.Record().slots[0].value = 500;
  Out out;
  p->WriteCueRecord(*out.s, holder.Accessor());
  // The leading 0x04 counts the four bytes after it, and 0xF4 is the low byte of 500 (0x1F4).
  EXPECT_EQ(out.bytes(), (Bytes{0x04, 0x00, 0x3D, 0xF4, 0x00}));

  // Two stored cues, the second empty, then a stray byte.
  Bytes stored = out.bytes();
  stored.insert(stored.end(), {0x00, 0xAB});
  In in(stored);
  CueRecordHolder back;
  // A number the stored bytes do not supply, set beforehand to show that reading leaves it alone.
  back.Record().cueNumber = 12;
  p->ReadCueRecord(*in.s, back.Accessor(), false);
  const CueRecord& r = back.Record();
  EXPECT_EQ(r.kind, kCueRecordKindRead);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.cueNumber, 12);
  EXPECT_EQ(r.slots[0].value, 500);
  EXPECT_EQ(r.slots[0].flags, kCueSlotValue);
  // One length byte plus the four it announces.
  EXPECT_EQ(in.s->Position(), 5u);
  p->ReadCueRecord(*in.s, back.Accessor(), false);
  EXPECT_EQ(in.s->Position(), 6u);  // the empty cue: its length byte only
  // The holder still had the first cue's flag, so reading an empty cue has to clear old slots, not
  // just skip them.
  EXPECT_EQ(back.Record().slots[0].flags, 0);

  // An empty accessor reads and writes nothing.
  CueRecordAccessor empty;
  p->WriteCueRecord(*out.s, empty);
  EXPECT_EQ(out.s->Length(), 5u);
}

TEST(ProfileCueRecords, OversizedCuesAreStoredEmpty) {
  testkit::SystemLogCapture log;
  XMLProfile p("<mappings>" + Param("intensity", 1) + "</mappings>");
  CueRecordHolder holder;
  holder.LoadHeader(HugeHeader());
  FillHuge(holder.Record());
  ParamMask128 all = ParamMask128::InUseMask();
  all.Set(59);
  Out cue, values;
  const uint8_t lead = 0x77;
  // The byte already in the stream shows that an overflowing cue is cut back to its own start, not
  // to the start of the stream.
  cue.s->Write(&lead, 1);
  p->WriteCueRecord(*cue.s, holder.Accessor());
  p->WriteCueValues(*values.s, holder.Accessor(), 0, all);
  EXPECT_EQ(cue.bytes(), (Bytes{0x77, 0x00}));
  EXPECT_EQ(values.bytes(), (Bytes{0x00}));
  // One message from each of the two writers, so neither drops a cue silently.
  EXPECT_EQ(log.count("ERROR: length overflow storing Cue"), 2) << log.all();
}

TEST(ProfileCueRecords, OwnValueEncodingRoundTrips) {
  XMLProfile p(Mappings());
  const ProfileCueHeader& h = p->cueHeader;
  for (int idx : {0, 1, 2, 3, 11, 18}) ASSERT_TRUE(h.paramBits.Test(idx)) << idx;
  CueRecordHolder holder;
  holder.LoadHeader(h);
  CueRecord& r = holder.Record();
  r.slots[0].flags = kCueSlotValue;
  r.slots[0].value = 0x3FF;
  r.slots[1].flags = kCueSlotValue | kCueSlotOwnTiming;
  // Slot 1 is the only one here with its own timing; slot 2 below is the counterpart whose timing
  // kind must come back as 0.
  r.slots[1].value = 0x2CD;
  r.slots[1].timingKind = 2;
  r.slots[1].timing[1] = 0x1111;
  r.slots[2].flags = kCueSlotValue;
  r.slots[2].value = 7;
  r.slots[11].value = 99;  // no value flag: not stored
  // The focus is governed by this field, not by a value flag on slot 3, yet the mask returned by
  // the read reports index 3.
  r.focusPresent = 1;
  r.focus[0] = 0x0A0B;
  r.slots[18].flags = kCueSlotValue;
  r.extraPresent = 1;
  for (int k = 0; k < kCueExtraBytes; ++k) r.extra[k] = uint8_t(k + 1);
  ParamMask128 mask = ParamMask128::InUseMask();
  mask.Set(59);

  Out out;
  p->WriteCueValues(*out.s, holder.Accessor(), 0, mask);
  // Writing must leave the stream's swap setting off for whatever is written next.
  EXPECT_FALSE(out.s->Swap());
  const Bytes stored = out.bytes();
  // The length byte does not count itself.
  EXPECT_EQ(stored[0], stored.size() - 1);
  EXPECT_EQ(stored[1] & 0x80, 0x80);  // the focus data's flag

  In in(stored);
  CueRecordHolder back;
  // The returned mask names what was stored, so index 11 is missing although the header has it.
  const ParamMask128 read = p->ReadCueValues(*in.s, back.Accessor());
  for (int idx = 0; idx < kCueParamSlots; ++idx)
    EXPECT_EQ(read.Test(idx), idx == 0 || idx == 1 || idx == 2 || idx == 3 || idx == 18) << idx;
  const CueRecord& b = back.Record();
  EXPECT_EQ(b.slots[0].value, 0x3FF);
  EXPECT_EQ(b.slots[1].value, r.slots[1].value);
  EXPECT_EQ(b.slots[1].timingKind, 2);
  EXPECT_EQ(b.slots[1].timing[1], 0x1111);
  EXPECT_EQ(b.slots[2].value, 7);
  EXPECT_EQ(b.slots[2].timingKind, 0);
  EXPECT_EQ(b.focusPresent, 1);
  EXPECT_EQ(b.focus[0], 0x0A0B);
  EXPECT_EQ(b.extraPresent, 1);
  EXPECT_EQ(b.extra[8], 9);
  EXPECT_EQ(in.s->Position(), stored.size());
}

TEST(ProfileCueRecords, WithoutTheFocusFlagIndexThreesBitIsIndexFours) {
  XMLProfile p(Mappings());
  const int bytes = int(p->cueHeader.presetParamFlagSize);
  ASSERT_EQ(bytes, 2);  // six parameters with the implied focus
  // Ordinal 3 (index 3) set, no 0x80: a code byte and a value for index 4.
  In in(Bytes{4, 0x00, 0x08, 0x01, 0x23});
  CueRecordHolder back;
  const ParamMask128 read = p->ReadCueValues(*in.s, back.Accessor());
  EXPECT_TRUE(read.Test(4));
  EXPECT_FALSE(read.Test(3));
  // The code byte also carries the value's high bits: 0x01 and 0x23 make 0x123.
  EXPECT_EQ(back.Record().slots[4].value, 0x123);
  EXPECT_EQ(back.Record().focusPresent, 0);
}

TEST(ProfileCueRecords, ConsolePresetsReadTheMaskedParameters) {
  XMLProfile p(Mappings());
  // Intensity (ordinal 0) and zoom (ordinal 4) stored; only zoom asked for.
  In in(Bytes{0x00, 0x11, 0x02, 0x10, 0x01, 0x80, 0xEE});
  CueRecordHolder holder;
  holder.LoadHeader(p->cueHeader);
  holder.Record().slots[0].value = 5;
  ParamMask128 mask;
  mask.Set(11);
  // Preset data has no length byte. The two flag bytes 0x00 0x11 set bits 0 and 4, followed by two
  // bytes for intensity and two for zoom, 0x01 0x80, which make 0x180.
  const ParamMask128 read = p->ReadPresetValues(*in.s, holder.Accessor(), mask);
  EXPECT_TRUE(read.Test(11));
  EXPECT_FALSE(read.Test(0));
  EXPECT_EQ(holder.Record().slots[11].value, 0x180);
  EXPECT_EQ(holder.Record().slots[11].flags, kCueSlotValue);
  // The stored intensity is outside the mask, so the value set before the read survives.
  EXPECT_EQ(holder.Record().slots[0].value, 5);
  // Two flag bytes and two values of two bytes: the unwanted intensity is still consumed, or zoom
  // would be read from the wrong place. The trailing 0xEE stays unread.
  EXPECT_EQ(in.s->Position(), 6u);
  EXPECT_FALSE(in.s->Swap());
}

// --- Cue conversion ---------------------------------------------------------

ProfileParamEntry Entry(uint8_t id, uint16_t low, uint16_t high) {
  ProfileParamEntry e;
  e.mParamID = id;
  e.mEncoderMinVal = low;
  e.mEncoderMaxVal = high;
  return e;
}

// Covers three ways to pair: the same id, the same label under different ids, and the folding of
// 42 into 19, which share neither.
TEST(ProfileCueRecords, CueConversionPairsByIdLabelAndFolding) {
  XMLProfile source(""), dest("");
  ProfileParamEntry gobo = Entry(14, 0, 255);
  gobo.mMoreDataFlags = kParamMoreDynamic;
  gobo.mDynamicEncoderMinVal = 10;
  gobo.mDynamicEncoderMaxVal = 20;
  source->mLumPInfo.mParams = {Entry(1, 0, 255), Entry(12, 0, 255), gobo, Entry(23, 0, 100),
                               Entry(42, 0, 255), Entry(50, 0, 255)};
  // Labels are indexed by id minus one, so this names parameter 23. The destination's "iris"
  // belongs to parameter 30, and the pair shows that case is ignored.
  std::strcpy(source->mProfileLabels[22].encoderName, "IRIS");
  std::strcpy(source->mProfileLabels[49].encoderName, "--");  // cleared: names nothing
  ProfileParamEntry destGobo = Entry(14, 0, 255);
  destGobo.mMoreDataFlags = kParamMoreDynamic;
  destGobo.mDynamicEncoderMinVal = 0;
  destGobo.mDynamicEncoderMaxVal = 40;
  dest->mLumPInfo.mParams = {Entry(1, 0, 255), Entry(12, 0, 65535), destGobo, Entry(30, 0, 200),
                             Entry(19, 0, 255), Entry(31, 0, 255)};
  std::strcpy(dest->mProfileLabels[29].encoderName, "iris");
  std::strcpy(dest->mProfileLabels[30].encoderName, "--");

  const std::vector<CueConversionEntry> entries = source->BuildCueConversion(*dest.profile);
  // Parameter 14 gives two entries, one for its main and one for its dynamic values. Source
  // parameter 50 gives none, although destination parameter 31 has the same "--" label.
  ASSERT_EQ(entries.size(), 6u);
  // Entries are checked by position, so the table must follow the order of the source parameters,
  // with the dynamic entry right after the main one.
  auto expect = [&](size_t i, int from, int to, int sourceKind, int destKind, double scale) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].sourceParam, from);
    EXPECT_EQ(entries[i].destParam, to);
    EXPECT_EQ(entries[i].sourceKind, sourceKind);
    EXPECT_EQ(entries[i].destKind, destKind);
    EXPECT_DOUBLE_EQ(entries[i].scale, scale);
  };
  expect(0, 1, 1, 296, 296, 1.0);
  expect(1, 12, 12, 296, 296, 255.0 / 65535.0);
  expect(2, 14, 14, 296, 296, 1.0);
  expect(3, 14, 14, 231, 231, 10.0 / 40.0);  // the dynamic values
  expect(4, 23, 30, 296, 296, 100.0 / 200.0);
  expect(5, 42, 19, 308, 41 + 53, 1.0);
  EXPECT_EQ(entries[1].destHigh, 65535);
  // The dynamic entry takes its limits from the dynamic fields: 10..20 against 0..40, hence the
  // scale of 0.25 instead of the main entry's 1.
  EXPECT_EQ(entries[3].sourceLow, 10);
  EXPECT_EQ(entries[3].destHigh, 40);
}

}  // namespace
