/*
 * Fills the hook table with calls to the masters, the output render and the media engine, then
 * registers it as a whole. The master entries look their object up at each call, so they follow
 * later changes to the master list and do nothing, or return -1 as an index, when the target is
 * absent.
 */
#include "render/scene/SceneFrameWiring.h"

#include <algorithm>
#include <cmath>

#include "media/PlayerEngineApi.h"
#include "media/PlayerStatistics.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/MasterControl.h"
#include "render/scene/MasterStartup.h"
#include "render/scene/MixOutput.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/SceneOutputs.h"
#include "render/scene/SharedTextureOutputs.h"

void InstallSceneFrameWiring() {
  // Starts from a copy of the registered table, so entries set by other owners, such as playTick,
  // survive the final set.
  SceneFrameHooks hooks = GetSceneFrameHooks();
  hooks.globalMasterProcessDMX = [](const uint8_t* record, uint64_t timeNs) {
    if (ZeloV4GlobalMaster* master = ZeloV4GlobalMaster::globalMaster()) master->processDMX(record, timeNs);
  };
  hooks.masterControlCount = [] { return static_cast<int>(ZeloMasterControl::masterControls().size()); };
  hooks.masterControlIndex = [](int i) {
    const auto& masters = ZeloMasterControl::masterControls();
    return i >= 0 && static_cast<size_t>(i) < masters.size() ? static_cast<int>(masters[i]->index) : -1;
  };
  hooks.masterControlUpdateDMX = [](int i, const uint8_t* block) {
    const auto& masters = ZeloMasterControl::masterControls();
    if (i >= 0 && static_cast<size_t>(i) < masters.size()) masters[i]->updateDMX(block);
  };
  hooks.beginOutput = ZeloBeginGlobalOutput;
  hooks.renderOutputs = RenderOutputs;
  hooks.refreshRemapConfigurations = RefreshRemapConfigurations;
  hooks.prepareMediaScan = ZeloPrepareMediaScan;
  hooks.tickMediaEngine = zelo::media::TickMediaEngine;
  hooks.purgePlayerFrames = zelo::media::PurgePlayerFrames;
  hooks.publishSharedTextures = PublishSharedTextures;
  // The render statistics of the past second (microseconds) for the
  // performance page.
  hooks.writePlayerStats = [](float mean, float largest, float smallest, int frames) {
    // The clamp keeps the cast within int32_t, and NaN or infinity becomes 0: 1234.7 is stored as
    // 1234, 3e9 as 1000000000.
    auto us = [](float v) { return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, 0.0f, 1e9f)) : 0; };
    zelo::media::PlayerStatsBlock& block = zelo::media::GetPlayerStats();
    // Slots run smallest, mean, largest, unlike the parameter order.
    block.renderTiming[0].store(us(smallest));
    block.renderTiming[1].store(us(mean));
    block.renderTiming[2].store(us(largest));
    block.framesRendered.store(frames);
  };
  SetSceneFrameHooks(std::move(hooks));
}
