/*
 * Checks the edit event as a plain record: everything starts at zero, each flag setter touches one
 * bit of a two-byte field, and a copy keeps the values that were set. The flag bytes are read
 * directly, so the tests pin the bit layout as well as the accessors.
 */
#include "show/ValueEditEvent.h"

#include <gtest/gtest.h>

namespace {

TEST(ValueEditEventTest, FreshEventIsAllZero) {
  auto e = ValueEditEvent::event();
  for (int f = 0; f < ValueEditEvent::kFlagCount; ++f)
    EXPECT_FALSE(e->flag(static_cast<ValueEditEvent::Flag>(f)));
  EXPECT_EQ(e->pbmode(), 0u);
  EXPECT_EQ(e->fadeTiming(), FadeTiming{});
  EXPECT_EQ(e->absoluteValue(), 0);
  EXPECT_EQ(e->fanFactor(), 0);
  EXPECT_EQ(e->presetID(), 0);
  EXPECT_EQ(e->vmsg(), nullptr);
}

TEST(ValueEditEventTest, EachFlagHasItsOwnBit) {
  using E = ValueEditEvent;
  // The setters are called through member pointers, so one loop can set and clear each flag on a
  // fresh event and compare it with its byte and bit.
  const struct {
    void (E::*set)(bool);
    int byte;
    uint8_t bit;
  } cases[] = {
      {&E::setEditValue, 0, 0x01},
      {&E::setEditDelay, 0, 0x02},
      {&E::setEditEaseInEaseOut, 0, 0x04},
      {&E::setEditTime, 0, 0x08},
      {&E::setEditLib, 0, 0x10},
      {&E::setEditFile, 0, 0x20},
      {&E::setSetPreEditFlags, 0, 0x40},
      {&E::setPresetAddParam, 0, 0x80},
      {&E::setPresetDeleteParam, 1, 0x01},
      {&E::setUnlinkFromPreset, 1, 0x02},
      {&E::setSelectiveRecallPreset, 1, 0x04},
      {&E::setAborted, 1, 0x08},
  };
  for (const auto& c : cases) {
    E e;
    (e.*c.set)(true);
    EXPECT_EQ(e.flagBytes()[c.byte], c.bit);
    // With two flag bytes, 1 - byte is the other one, which must stay untouched.
    EXPECT_EQ(e.flagBytes()[1 - c.byte], 0);
    (e.*c.set)(false);
    EXPECT_EQ(e.flagBytes()[c.byte], 0);
  }
  E lib;
  lib.setEditValue(true);
  lib.setEditLib(true);
  lib.setEditLib(false);
  EXPECT_TRUE(lib.editValue()) << "clearing the library bit leaves the value bit";
  // The overload with an argument stores a number; the one without reads the single flag bit,
  // which stays clear even for 0xFF.
  lib.setPreEditFlags(0xFF);
  EXPECT_FALSE(lib.setPreEditFlags()) << "the number and the one-bit field are apart";
}

TEST(ValueEditEventTest, CopyCarriesEveryField) {
  ValueEditEvent e;
  e.setEditTime(true);
  e.setFadeTiming({1, 2.5, 0.5});
  e.setPbmode(ValueEditEvent::kModeRelative);
  e.setDelta(-3);
  e.setZvFixId(9187);
  e.setControlIdent(2047);
  const ValueEditEvent copy(e);
  EXPECT_TRUE(copy.editTime());
  EXPECT_EQ(copy.fadeTiming(), (FadeTiming{1, 2.5, 0.5}));
  EXPECT_EQ(copy.pbmode(), ValueEditEvent::kModeRelative);
  EXPECT_EQ(copy.delta(), -3);
  EXPECT_EQ(copy.zvFixId(), 9187);
  EXPECT_EQ(copy.controlIdent(), 2047);
}

}  // namespace
