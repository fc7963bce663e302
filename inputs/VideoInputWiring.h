#pragma once
// Registers the video inputs with the layers below that call them: the
// display object's start-up hook (SetupVideoInputs) and the player engine's
// video-input entries (the per-frame check, the fetch, the quit step).
namespace zelo {

void InstallVideoInputs();

}  // namespace zelo
