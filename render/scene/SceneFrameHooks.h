#pragma once
// The calls a frame makes into pieces that sit beside or above the scene: the
// play tick, the global and output masters, the media engine's per-frame
// steps, the output screens, the output render and the end-of-frame hooks.
// Each owner registers its entries once at start-up, before the render
// thread runs; an empty entry is skipped.
#include <cstdint>
#include <functional>

struct ZeloRenderingPass;
struct ZeloTextureSpec;

struct SceneFramePeek {
  int layerIndex = 0;
  const char* label = "";
  int flag = 0;
  const ZeloTextureSpec* texture = nullptr;
  float rect[4] = {0, 0, 0, 0};
};

struct SceneFrameHooks {
  // ---- Control update
  // The play tick (RunPlayerControllerTick): runs the player controller for
  // the frame display time and copies the 252-byte layer block into block,
  // setting *size to the bytes copied. Without a player controller it leaves
  // *size alone.
  std::function<void(uint64_t frameDisplayTimeNs, uint8_t* block, int* size)> playTick;
  // The global master: processDMX:time: with the 148-byte global record.
  std::function<void(const uint8_t* globalRecord, uint64_t timeNs)> globalMasterProcessDMX;
  // The output master controls in list order: their count, the index of the
  // i-th, and updateDMX: of the i-th with its 98-byte block.
  std::function<int()> masterControlCount;
  std::function<int(int i)> masterControlIndex;
  std::function<void(int i, const uint8_t* block)> masterControlUpdateDMX;
  // The global master's control channel value of each control update (the
  // pixel mapper's output switches).
  std::function<void(int value)> globalControlValue;

  // ---- Render
  // The output screens' statistics sample, once a second.
  std::function<void()> sampleScreenStatus;
  // Writes the frame statistics of the past second into the player
  // statistics block: mean, largest and smallest render time (microseconds)
  // and the frames rendered.
  std::function<void(float mean, float largest, float smallest, int frames)> writePlayerStats;
  std::function<void()> checkScreenConfigurations;
  std::function<void()> tickMediaEngine;
  std::function<void()> refreshRemapConfigurations;
  // The global master's beginOutput:, which binds the global surface's
  // context (and texture) to the pass.
  std::function<void(ZeloRenderingPass* pass)> beginOutput;
  std::function<void(ZeloRenderingPass* pass)> renderOutputs;
  // The pixel mapper's run of the frame, once its sources and mixes are
  // rendered (render thread).
  std::function<void(ZeloRenderingPass* pass)> runPixelMappers;
  // End of frame, in this order.
  std::function<void()> purgePlayerFrames;
  std::function<void(ZeloRenderingPass* pass)> publishSharedTextures;
  std::function<void()> thumbnailStep;
  // A layer texture peek (GPU completion thread).
  std::function<void(const SceneFramePeek& peek)> texturePeek;
  // Before a media rescan: the image-remap configurations are told.
  std::function<void()> prepareMediaScan;
};

void SetSceneFrameHooks(SceneFrameHooks hooks);
const SceneFrameHooks& GetSceneFrameHooks();
