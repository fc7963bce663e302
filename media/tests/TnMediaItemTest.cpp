// The idle media deck a layer has until a player engine supplies its own.
#include <gtest/gtest.h>

#include "media/TnMediaItem.h"

namespace {

TEST(TnMediaItem, IdleDeckKeepsSettingsAndShowsNothing) {
  zelo::TnMediaItem deck;
  deck.SetLayer(0, 0);
  EXPECT_EQ(deck.name(), "1a");
  deck.SetLayer(2, 1);
  EXPECT_EQ(deck.name(), "3b");
  EXPECT_FALSE(deck.OpenMedia({}, {}, 0));
  EXPECT_FALSE(deck.isOpen());
  EXPECT_FALSE(deck.HasFrame());
  EXPECT_FALSE(deck.GetOutputImage(true, true));
  EXPECT_EQ(deck.GetPlaySpeedFactor(0), 1.0);
  deck.SetAudioFadeLevel(1.5f);
  EXPECT_EQ(deck.audioFadeLevel(), 1.0f);
  deck.SetAudioFadeLevel(-2.0f);
  EXPECT_EQ(deck.audioFadeLevel(), 0.0f);
  const uint8_t block[6] = {1, 2, 3, 4, 5, 6};
  deck.SetEffectSlot(block, 4);  // out of range: ignored
  deck.SetEffectSlot(nullptr, 0);
  deck.SetHandoverCount(7);
  EXPECT_EQ(deck.TakeHandoverCount(), 7);
  EXPECT_EQ(deck.TakeHandoverCount(), 0);
  uint8_t status[16];
  std::fill(std::begin(status), std::end(status), 0xEE);
  deck.FillLayerDetail(status, sizeof status);
  for (uint8_t b : status) EXPECT_EQ(b, 0);
}

}  // namespace
