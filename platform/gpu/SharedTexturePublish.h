#pragma once
// Publishing a GPU texture to a shared-texture server: the texture's region
// is read back on the GPU thread, in order with the draws committed before
// it, into a staging buffer, and only then copied into the server's shared
// memory. The read-back waits for the frame's rendering to finish; doing it
// inside the server's write would keep readers out for most of each frame.
#include <memory>

#include "platform/SharedTextures.h"
#include "platform/gpu/Metal.h"

namespace zelo::gpu {

struct SharedTextureRegion {
  int x = 0, y = 0, width = 0, height = 0;
};

// Encodes the read-back of region (clipped to the texture; the whole
// texture when empty) on buffer; the frame lands in the server when the
// buffer replays. False (nothing encoded) without a server, texture or
// buffer, or when nothing of the region lies on the texture.
bool PublishSharedTexture(const std::shared_ptr<SharedTextureServer>& server, MtlCommandBuffer& buffer,
                          const TexturePtr& texture, SharedTextureRegion region, bool flipped);

}  // namespace zelo::gpu
