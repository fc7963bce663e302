#pragma once
// The graphics environment the output screens publish: the renderers of
// the machine ("GPUs") beside the displays the application describes.
#include <cstdint>

#include "core/Value.h"

namespace zelo {

// The generic software renderer; a family of its own (ID bits 12..19 are
// 0x20), which never counts as driving a display.
inline constexpr uint32_t kSoftwareRendererId = 0x00020400;
// Hardware renderers: this base plus the renderer's position.
inline constexpr uint32_t kHardwareRendererIdBase = 0x00021000;
inline constexpr uint32_t kRendererFamilyMask = 0xFE7F00;
inline constexpr uint32_t kSoftwareRendererFamily = 0x20;

// One dictionary per renderer of the GL platform: "renderer_id",
// "renderer_hex" ("%x"), "renderer_type" ("%x" of the ID masked with
// 0xFE7F00), "renderer_name" (the renderer string without " OpenGL Engine",
// "Unknown OpenGL Engine" when there is none) and "display_count" (the
// displays of the screen inventory, at most 8, that a card drives, for a
// hardware renderer; never for the software one). Made on a thread of its
// own, so the caller's current context stays as it is.
Value DescribeRenderers();

// The same, from a renderer string (what DescribeRenderers reads from a
// fresh context), for a test.
Value DescribeRenderersFor(const char* rendererString);

// "displays" (when not null) and "GPUs" (when not empty).
Value GraphicsEnvironment(const Value& displays);

}  // namespace zelo
