#pragma once
// Start-up wiring of the scene: the one scene of the process, driven by the
// display object's DMX and scene steps, started when the splash first closes,
// its layers' resources released before a media rescan.
namespace zelo {
struct AppHooks;
}
class TnScene;

// Makes the scene (once) and registers its entries in the display object's
// hooks, the application controller's hooks and the display-scene query.
// Before the render thread starts.
void InstallScene(zelo::AppHooks& hooks);
// The installed scene; null before InstallScene.
TnScene* InstalledScene();
