#pragma once
// The scene's answers to which texture stands for a layer (ZeloSourceTexture):
// the layers of the current scene, their output frame buffers and levels.
// Called once at start-up, before the render thread runs.
void InstallSceneSourceHooks();
