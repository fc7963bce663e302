#pragma once
// Plain copies of preferences that hot code on other threads reads without a
// lock: start-up reads them, the live dispatcher keeps them current. Each is
// one aligned word. No Qt here: the layers above read them too.
#include <atomic>
#include <cstdint>

namespace zelo {

struct AppMirrors {
  std::atomic<bool> isBackup{false};
  std::atomic<bool> modelsFixed{false}, modelsEmissive{false}, modelsNoDepth{false};
  std::atomic<bool> syphonSelf{false};
  std::atomic<bool> showBmdGenlockInfo{false};
  std::atomic<int> bmdGenlockPreroll{4};
  std::atomic<bool> osc2dmxLogEnable{false};
  std::atomic<int> ndiOutputFormat{0}, ndiOutputRate{0};
  std::atomic<int> colorControlMode{0};
  std::atomic<bool> ndiInputNoCleanup{false};
  std::atomic<bool> ndiAudioOutput{false};
  std::atomic<bool> imageRemapAutoBackup{false};
  std::atomic<bool> fullScreenAtLaunch{false};
  std::atomic<int> pixmapEnable{0}, pixmapConstantUpdate{0}, pixmapMergeProtocol{0};
  std::atomic<bool> pixmapArtPollDisable{true};
  std::atomic<bool> serialize{false};
  std::atomic<int> zelotimeSource{0};
  std::atomic<int> mixHudLineWeight{4};
  std::atomic<bool> absoluteInOutFrames{false};
  std::atomic<int> remapProtocol{0};
  std::atomic<int> holdDroppedNdi{0};
  std::atomic<int> useDeepColor{1};
  std::atomic<int> mustHoldCommandQ{0};
  std::atomic<int> syncFlywheel{0};
  std::atomic<float> sadiDelay{0};
  std::atomic<float> audioOffset{0};
  std::atomic<int> cameraSyncSource{0};
  std::atomic<int> screenOrientation{0};
  std::atomic<int> processorCount{1};
  std::atomic<bool> syphonChanged{false};
  std::atomic<uint64_t> displayReconfigurationNs{0};
};
AppMirrors& GetAppMirrors();

}  // namespace zelo
