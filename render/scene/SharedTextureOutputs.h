#pragma once
// Shared-texture publication: the show output (the output mix numbered 2) is
// offered to other applications on this machine as the shared-texture
// server "Output", one frame per rendered frame while a client reads it.
//
// The server list is rebuilt when the mixes model's output-set generation or
// the configured layer count changes; each frame only asks the servers
// whether they have clients, so publication costs nothing without one.
// Frames are read back on a command queue of their own, committed after the
// outputs, so the output frame never waits for them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/SharedTextures.h"
#include "platform/gpu/Metal.h"

struct ZeloRenderingPass;

class SharedTextureOutputs {
 public:
  // The output mix whose frames are published, and the server's name.
  static constexpr int32_t kPublishedMix = 2;
  static constexpr const char* kServerName = "Output";

  // The process-wide publisher.
  static SharedTextureOutputs& shared();

  // Render thread, once a frame after the outputs: rebuilds the list when a
  // counter moved, then publishes to every server with clients. Stamps the
  // step's start and end host times into the pass.
  void publish(ZeloRenderingPass* pass);
  // Stops and drops every server (main thread, at quit). A later frame
  // makes servers again only when a counter changes.
  void stop();

  // The servers' names, in list order (for tests and diagnostics).
  std::vector<std::string> serverNames() const;

  struct Entry {
    int32_t source = 0;  // 0 global surface, -n output mix n, +n layer n
    std::shared_ptr<zelo::SharedTextureServer> server;
  };

 private:
  void rebuildIfNeeded();

  mutable std::mutex mutex_;  // the list: the render thread publishes, the main thread stops
  std::optional<std::vector<Entry>> servers_;
  bool built_ = false;
  uint64_t builtForOutputSet_ = 0;
  int builtForLayerCount_ = 0;
  zelo::gpu::CommandQueuePtr queue_;
};

// The frame's publication step and the quit step.
void PublishSharedTextures(ZeloRenderingPass* pass);
void StopSharedTextureOutputs();
