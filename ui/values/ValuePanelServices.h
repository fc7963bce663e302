#pragma once
// What the value editors take from the layers above them (the frame and
// play-head helpers of the layer status), and their start-up: the program
// registers both once. Small on purpose, so the program's shell includes
// it without the cell services.
#include <cstdint>
#include <functional>
#include <string>

#include "show/LayerProgress.h"

namespace zelo::values {

struct ValuePanelServices {
  std::function<uint32_t(int64_t frames, float fps)> statusTimeFromFrames;
  std::function<int32_t(int64_t time256, float fps)> framesFromStatusTime;
  std::function<int32_t(int32_t dmx, const LayerProgress& info)> playheadFromDmx16;
  std::function<uint16_t(int64_t frame, const LayerProgress& info)> playheadToDmx16;
  std::function<std::string(int32_t dmx, const LayerProgress& info)> formatLayerPlayheadTimecode;
};
void SetValuePanelServices(ValuePanelServices services);
const ValuePanelServices& GetValuePanelServices();

// Registers the panel factory with the cue model and the services above.
void InstallValueEditors(ValuePanelServices services);

}  // namespace zelo::values
