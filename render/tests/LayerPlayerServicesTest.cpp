// A player reaches its layer through the player engine's services: file
// requests and the mode fade level land on the TnLayer.
#include <gtest/gtest.h>

#include "media/PlayerEngine.h"
#include "render/scene/LayerPlayerServices.h"
#include "render/scene/TnLayer.h"

namespace {

TEST(LayerPlayerServices, RequestsAndFadeLevelsReachTheLayer) {
  InstallLayerPlayerServices();
  const zelo::media::PlayerServices& s = zelo::media::GetPlayerServices();
  TnLayer layer;
  ASSERT_TRUE(s.setModeFadeLevel && s.modeFadeLevel && s.requestFile && s.transitionSeconds);
  s.setModeFadeLevel(&layer, 0.25f);
  EXPECT_FLOAT_EQ(layer.ModeFadeLevel(), 0.25f);
  EXPECT_FLOAT_EQ(s.modeFadeLevel(&layer), 0.25f);

  layer.selection.fileNumber = 0x0102;
  s.requestFile(&layer, 0x0103, true);  // another file: only-if-same refuses
  EXPECT_FALSE(layer.reloadRequested);
  s.requestFile(&layer, 0x0105, false);
  EXPECT_TRUE(layer.reloadRequested);
  EXPECT_EQ(layer.selection.fileNumber, 0x0105);
  zelo::media::SetPlayerServices({});
}

}  // namespace
