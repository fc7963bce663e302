#pragma once
// Start-up wiring of the masters and the output render into the
// application's hooks: master "1" (the start-up call), the two live
// preferences of the global master, the media-scan announcement, the
// control parameter the command ring reads, and the output masters'
// cameras for the mix cameras. Called once from main before the controller
// takes its hooks.
#include <cstdint>

namespace zelo {
struct AppHooks;
struct GlobalControlRecord;
}  // namespace zelo
struct ZeloRenderingPass;

void ZeloInstallMasterHooks(zelo::AppHooks& hooks);

// The scene's control update: the global master takes the record's first 50
// bytes (processDMX:time:), every output master the record holds its own
// block (updateDMX:). A null record changes nothing.
void ZeloApplyGlobalControlRecord(zelo::GlobalControlRecord* record, uint64_t timeNs);
// The scene's render, before the layers: the global master prepares the
// frame's global surface.
void ZeloBeginGlobalOutput(ZeloRenderingPass* pass);
