#pragma once
// Fills the media library's tables of render services (media/MediaServices.h)
// with the render core's 3D objects, ISF renderer, layers, output screens,
// Hap images, cameras and mask images. Called once at start-up, before the
// first media scan and the first frame.
#include <cstdint>

namespace zelo {

void InstallRenderMediaServices();

// The layers whose decks handed over new frames since the last take (bit n:
// layer index n).
uint32_t TakeNewFramesMask();

}  // namespace zelo
