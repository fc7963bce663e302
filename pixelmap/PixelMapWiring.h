#pragma once
// Where the running program reaches the pixel mapper, registered from
// app/main.cpp after the scene's frame wiring:
// - the white-point setters of the live preferences, and the pixel-map load
//   of "pixmap_file_index" (command 62, start-up, media rescan,
//   "pixmap_enable" turning on): main thread, under RenderLock;
// - the run of every rendered frame after the output render, the global
//   master's control value, the update rate from the frame interval;
// - ArtPollReply from the DMX input receiver, highlight messages (status
//   opcodes 234 to 236), interface changes.
#include <string>

namespace zelo {

struct AppHooks;

void InstallPixelMapper(AppHooks& hooks);
// Loads PixelMapFilePath("pixmap_file_index") and links its copy universes.
void LoadSelectedPixelMap();

}  // namespace zelo
