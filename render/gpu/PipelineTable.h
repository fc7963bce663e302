#pragma once
// Every render pipeline by one packed key: bits 0-15 the colour pixel format,
// 16-23 the shader row, 24-27 the blend mode, bit 28 depth and stencil
// attachments, bit 29 no colour writes. Created on first use, cached for the
// life of the process (successes only). Thread-safe.
#include <cstdint>

#include "platform/gpu/Metal.h"

constexpr uint32_t kPipelineDepthBit = 1u << 28;
constexpr uint32_t kPipelineNoColourBit = 1u << 29;

// Null (logged) for an unknown shader row or a pipeline that cannot be made.
zelo::gpu::RenderPipelinePtr getPipelineState(uint32_t key);

// The blend state of a blend mode 0..15 (other values: mode 0).
zelo::gpu::BlendState ZeloBlendStateForMode(uint32_t mode);
