/*
 * Describes the machine's graphics as a dictionary of displays and renderers. The renderer string
 * is read from a GL device on a short-lived thread and becomes at most one entry, whose display
 * count comes from the current screen inventory. If no device can be made or made current, the
 * list is empty and "GPUs" is left out.
 */
#include "outputs/streams/GraphicsEnvironment.h"

#include <string>
#include <thread>

#include "app/ScreenInventory.h"
#include "core/StringFormat.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/RectangleTextures.h"

namespace zelo {

Value DescribeRenderersFor(const char* rendererString) {
  Array out;
  if (!rendererString) return Value(std::move(out));
  std::string name = rendererString;
  // Cuts from the marker to the end of the string, so a string that starts with it becomes empty
  // and takes the fallback name.
  if (const size_t at = name.find(" OpenGL Engine"); at != std::string::npos) name.erase(at);
  if (name.empty()) name = "Unknown OpenGL Engine";
  const bool software = gpu::IsSoftwareRendererName(rendererString);
  const uint32_t id = software ? kSoftwareRendererId : kHardwareRendererIdBase;
  int64_t displays = 0;
  // 0x00020400 shifted by 12 gives 0x20, the software family; 0x00021000 gives 0x21 and counts
  // displays.
  if (((id >> 12) & 0xFF) != kSoftwareRendererFamily) {
    const ScreenInventory& inv = CurrentScreenInventory();
    for (size_t i = 0; i < inv.displays.size() && i < static_cast<size_t>(kMaxDisplays); ++i)
      if (inv.displays[i].cardId != 0) ++displays;
  }
  out.push_back(Value::dictionary({{"renderer_id", static_cast<int64_t>(id)},
                                   {"renderer_hex", StringWithFormat("%x", id)},
                                   {"renderer_type", StringWithFormat("%x", id & kRendererFamilyMask)},
                                   {"renderer_name", name},
                                   {"display_count", displays}}));
  return Value(std::move(out));
}

Value DescribeRenderers() {
  std::string renderer;
  bool made = false;
  // The lambda writes the locals by reference, so the join has to come before they are read.
  std::thread([&] {
    std::unique_ptr<gpu::GLDevice> device = gpu::GLDevice::create();
    if (!device || !device->makeCurrent()) return;
    renderer = device->renderer();
    made = true;
    device->doneCurrent();
  }).join();
  return made ? DescribeRenderersFor(renderer.c_str()) : Value(Array{});
}

Value GraphicsEnvironment(const Value& displays) {
  Value env(Dictionary{});
  if (!displays.isNull()) env.set("displays", displays);
  const Value gpus = DescribeRenderers();
  if (gpus.size() > 0) env.set("GPUs", gpus);
  return env;
}

}  // namespace zelo
