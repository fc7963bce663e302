#pragma once
// Start-up wiring of the masters and the output render into the
// application's hooks: master "1" (the start-up call), the two live
// preferences of the global master, the media-scan announcement, the
// control parameter the command ring reads, and the output masters'
// cameras for the mix cameras. Called once from main before the controller
// takes its hooks.
namespace zelo {
struct AppHooks;
}

void ZeloInstallMasterHooks(zelo::AppHooks& hooks);
