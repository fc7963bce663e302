#pragma once
// Connects the frame's calls (SceneFrameHooks) to the masters, the output
// render and the media engine. Called once at start-up, before the render
// thread runs.
void InstallSceneFrameWiring();
