#pragma once
// Animated masks drawn with the mask shader ("mask_vert" and "mask_frag" of
// the shaders table): each shape of the mask is an inner polygon and a flare
// ring whose vertices carry their colour-table entry in w; the table holds
// the colours of the shapes' control channels. The drawing runs in a command
// buffer of the render core's device, committed before the frame that
// samples the mask, so the frame sees the new picture.
//
// Threads: any (the render thread, where masks are validated); the GL work
// runs on the device's GPU thread, which alone touches the shader's state.
#include <cstdint>
#include <memory>
#include <vector>

// Draws into image's texture (made, or remade at a new size, as a private
// width x height BGRA texture labelled "MaskTexture") and answers the image
// (a ZeloMTLImageWrapper); null without a device, and (logged) for an empty
// size, one the device cannot hold or an index past the vertices. Vertices
// are (x, y, 0, w) in mask pixels, y up;
// row 0 of the texture is the mask's top, as for the masks made of images.
// Blending adds; the target is cleared to transparent black first.
std::shared_ptr<void> ZeloDrawAnimatedMask(std::shared_ptr<void> image, int width, int height,
                                           const std::vector<float>& vertices,
                                           const std::vector<uint32_t>& indexes,
                                           const std::vector<uint32_t>& colours);
