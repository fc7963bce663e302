/*
 * Hands the current picture of the published output mix to the shared-texture servers that have
 * clients. publish() first brings the server list up to date, then resolves an entry's source to a
 * texture, records the copy on this class's own command queue and commits one buffer per server.
 * One mutex covers the list, so publishing, stopping and reading the names cannot overlap;
 * rebuildIfNeeded() takes no lock itself and relies on publish() holding it.
 */
#include "render/scene/SharedTextureOutputs.h"

#include <cmath>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "platform/gpu/SharedTexturePublish.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SceneOutputs.h"

SharedTextureOutputs& SharedTextureOutputs::shared() {
  // Allocated once and not deleted, so the publisher stays valid while static destructors run at
  // exit.
  static SharedTextureOutputs* outputs = new SharedTextureOutputs();
  return *outputs;
}

void SharedTextureOutputs::rebuildIfNeeded() {
  const uint64_t outputSet = zelo::RenderOutputSetGeneration();
  const int layerCount = GetIntPref("layercount");
  if (built_ && outputSet == builtForOutputSet_ && layerCount == builtForLayerCount_) {
    // After stop() there is no list although the counters still match; an empty one is put back
    // because publish() dereferences servers_ right after this call.
    if (!servers_) servers_.emplace();
    return;
  }
  built_ = true;
  builtForOutputSet_ = outputSet;
  builtForLayerCount_ = layerCount;
  if (servers_) {
    for (Entry& e : *servers_) {
      LogPrintf("releasing %s\n", e.server->description().c_str());
      e.server->stop();
    }
    servers_.reset();
  }
  servers_.emplace();
  for (const auto& mix : zelo::RenderAllMixes()) {
    if (!mix || !mix->isOutput() || mix->mixIndex() != kPublishedMix) continue;
    // The mix is stored under its negated number, so mix 2 becomes source -2. A server that cannot
    // be created leaves no entry.
    if (auto server = zelo::SharedTextureServer::create(kServerName))
      servers_->push_back({-kPublishedMix, std::move(server)});
  }
}

void SharedTextureOutputs::publish(ZeloRenderingPass* pass) {
  std::lock_guard lock(mutex_);
  rebuildIfNeeded();
  if (pass) pass->publishStartTime = HostTimeNs();
  for (Entry& e : *servers_) {
    if (!e.server->hasClients()) continue;
    zelo::MixRect rect;
    bool isScreenTexture = false;
    zelo::gpu::TexturePtr texture =
        ZeloSourceTextureForPass(e.source, e.source < 1, nullptr, &rect, nullptr, &isScreenTexture, pass);
    if (!texture) continue;
    // Made on the first frame that has both a client and a texture, then kept for later frames.
    if (!queue_) {
      if (!ZeloMetalDevice) return;
      queue_ = ZeloMetalDevice->newCommandQueue();
      queue_->label = "SharedTextures";
    }
    zelo::gpu::CommandBufferPtr buffer = queue_->commandBuffer();
    if (!buffer) return;
    ZeloAssignSerial(buffer.get());
    buffer->label = "SharedTexture";
    const zelo::gpu::SharedTextureRegion region{
        static_cast<int>(std::lround(rect.x)), static_cast<int>(std::lround(rect.y)),
        static_cast<int>(std::lround(rect.width)), static_cast<int>(std::lround(rect.height))};
    zelo::gpu::PublishSharedTexture(e.server, *buffer, texture, region, isScreenTexture);
    buffer->commit();
  }
  if (pass) pass->publishEndTime = HostTimeNs();
}

void SharedTextureOutputs::stop() {
  std::lock_guard lock(mutex_);
  if (!servers_) return;
  for (Entry& e : *servers_) e.server->stop();
  servers_.reset();
}

std::vector<std::string> SharedTextureOutputs::serverNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (servers_)
    for (const Entry& e : *servers_) names.push_back(e.server->name());
  return names;
}

void PublishSharedTextures(ZeloRenderingPass* pass) {
  SharedTextureOutputs::shared().publish(pass);
}

void StopSharedTextureOutputs() {
  SharedTextureOutputs::shared().stop();
}
