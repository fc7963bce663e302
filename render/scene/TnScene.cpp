/*
 * Runs each frame in two steps that share the layer table, the pass counters and the registered
 * hooks: UpdateControls feeds the control records to the layers, then Render makes the picture.
 * Render raises submitted_ and queues a pool job that updates the layers' media and raises
 * completed_ to the pass's serial; the next UpdateControls waits for the two to meet before it
 * touches a layer. Within a frame the pass's mediaDone comes before the drawing of the layers and
 * layersDone before the outputs, each wait with a limit after which the frame goes on. Both steps
 * do nothing until Start has been called.
 */
#include "render/scene/TnScene.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/ControlRecords.h"
#include "app/RenderGate.h"
#include "control/DmxProfiles.h"
#include "control/ZeloValueNode.h"
#include "core/HostTime.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/TnLog.h"
#include "media/MediaLoads.h"
#include "platform/WorkQueue.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/VertexBuffer.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/RenderSupport.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/TnLayer.h"

namespace {

// Guards gHooks. The frame steps copy the whole set under it and call the hooks after releasing
// it, so a hook that registers new hooks does not deadlock.
std::mutex gHooksLock;
SceneFrameHooks gHooks;

// The GPU completion is handed only a pass, so it finds its scene here.
std::atomic<TnScene*> gScene{nullptr};
TnLog* SceneLog() {
  static TnLog* log = [] {
    auto* l = new TnLog;
    l->setLoggingTag("SCENE");
    return l;
  }();
  return log;
}

constexpr uint32_t kOwnProgressIdent = 0x20000;
constexpr uint32_t kTimedCommit = 0x400;
constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kTickSizeErrorIntervalNs = kNsPerSecond;
constexpr int32_t kOutlineMix = 42;
constexpr uint32_t kOutlineShader = 0xA0000;
constexpr float kOutlineGrey = 0.3f;

// The outline of mix 42, kept from frame to frame.
std::unique_ptr<ZeloVertexBuffer> gOutline;

// Multiplies the poll limit of WaitForPreviousPass and both semaphore waits of Render. It is a
// lone number that guards no other data, so relaxed loads are enough.
std::atomic<int> gWaitScale{1};

}  // namespace

void SetSceneWaitScale(int factor) {
  // A factor of 0 would make the limit 0 polls, and any unfinished pass would time out at once;
  // hence at least 1.
  gWaitScale.store(std::max(factor, 1));
}

void SetSceneFrameHooks(SceneFrameHooks hooks) {
  std::lock_guard l(gHooksLock);
  gHooks = std::move(hooks);
}

const SceneFrameHooks& GetSceneFrameHooks() {
  return gHooks;
}

TnScene::TnScene() {
  SceneLog();
  // "Image Units" plug-in bundles are not loaded: there is no plug-in loader
  // for image filters on this platform.
  for (auto& slot : layers_) slot.store(nullptr);
  gScene.store(this);
}

TnScene::~TnScene() {
  TnScene* self = this;
  // Clears the pointer only while it still names this scene, so a scene constructed later stays
  // current.
  gScene.compare_exchange_strong(self, nullptr);
  {
    // The status nodes must not keep the layers about to go.
    ValueTreeLock lock;
    if (ZeloValueNode* node = ZeloValueTreeFind("status/layers", false)) {
      for (int i = 0; i < kSceneLayerSlots; ++i) {
        const std::string name = "layer" + std::to_string(i + 1);
        TnLayer* layer = layers_[i].load();
        // The name alone is not enough: the child is removed only when it is this very layer, so
        // another object under the same name stays in the tree.
        if (layer && node->Child(name, false) == layer) node->RemoveChild(name);
      }
    }
  }
  for (auto& slot : layers_) {
    TnLayer* layer = slot.exchange(nullptr);
    delete layer;
  }
}

TnScene* TnScene::Current() {
  return gScene.load();
}

int TnScene::LayerCount() {
  // The preference is read anew on each call, so the count can change from frame to frame; a
  // negative one counts as 0.
  return std::clamp(GetIntPref("layercount"), 0, kLayerRecordsInBlock);
}

void TnScene::Start() {
  if (started_) return;
  // Set before SetType, which marks the scene changed only when it is started. A type given
  // earlier is kept and takes effect through this call.
  started_ = true;
  SetType(profileType_);
}

void TnScene::SetType(int type) {
  profileType_ = type;
  if (started_) changed_ = true;
}

TnLayer* TnScene::LayerAt(int index) const {
  // A layer made under a larger count keeps its slot when the count falls, but is no longer handed
  // out.
  if (index < 0 || index >= LayerCount() || index >= kSceneLayerSlots) return nullptr;
  // Pairs with the release store in Render: a thread that sees the pointer also sees what Setup
  // wrote.
  TnLayer* layer = layers_[index].load(std::memory_order_acquire);
  return layer && layer->IsSetUp() ? layer : nullptr;
}

bool TnScene::WaitForPreviousPass() {
  int polls = 0;
  const int limit = kPreviousPassPolls * gWaitScale.load(std::memory_order_relaxed);
  while (completed_.load() < submitted_.load()) {
    if (polls >= limit) {
      // Levelled so that the next frame does not sit out the whole limit again. With submitted 5
      // and completed 4, completed becomes 5; when the late job of pass 5 ends, it finds 5 not
      // above 5 and only logs.
      completed_.store(submitted_.load());
      LogLine("timed out waiting for previous render pass to finish");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++polls;
  }
  if (polls >= kPreviousPassLogPolls) LogPrintf("waited %dms for previous render pass to finish\n", polls);
  return true;
}

void TnScene::UpdateControls(bool applyRecords) {
  if (!started_) return;
  // After a time-out this frame's controls are skipped altogether: the play tick does not run and
  // the layers keep their state.
  if (!WaitForPreviousPass()) return;
  const int n = std::min(LayerCount(), kLayerRecordsInBlock);
  const uint64_t now = HostTimeNs();
  zelo::AllocateDmxControlRecords();
  zelo::LayerControlBlock* block = zelo::DmxLayerControlBlock();
  zelo::GlobalControlRecord* global = zelo::DmxGlobalControlRecord();
  if (!block || !global) return;
  global->bytes[0] = 255;
  global->bytes[4] = 255;

  // The tick's size starts at 0, so a tick that copied nothing (no player
  // controller) is told from one that copied the block.
  SceneFrameHooks hooks;
  {
    std::lock_guard l(gHooksLock);
    hooks = gHooks;
  }
  int size = 0;
  bool layerRecords = true;
  if (hooks.playTick) {
    hooks.playTick(zelo::CurrentFrameTimeNs(), reinterpret_cast<uint8_t*>(block), &size);
    // 0: no player controller, the records stay as the DMX input decoded
    // them. Any size but the whole block is refused.
    if (size != 0 && size != kPlayTickBytes) {
      layerRecords = false;
      // The first error is logged at once, later ones at least a second after the last one logged:
      // of errors at 10.0, 10.5 and 11.0 s the first and third are written.
      if (lastTickSizeErrorNs_ == 0 || now - lastTickSizeErrorNs_ >= kTickSizeErrorIntervalNs) {
        lastTickSizeErrorNs_ = now;
        LogPrintf("ERROR: play tick returned %d bytes\n", size);
      }
    }
  }

  if (layerRecords) {
    for (int i = 0; i < n; ++i)
      if (TnLayer* layer = layers_[i].load()) layer->ProcessMediaSelection(block->layers[i].bytes, now);
  }
  // Without applyRecords the tick has still run and the media selection has been processed; only
  // the control values for layers and masters are held back.
  if (!applyRecords) return;
  if (layerRecords) {
    for (int i = 0; i < n; ++i)
      if (TnLayer* layer = layers_[i].load()) layer->ProcessControlRecord(block->layers[i].bytes);
  }
  if (hooks.globalMasterProcessDMX) hooks.globalMasterProcessDMX(global->bytes, now);
  if (hooks.masterControlCount && hooks.masterControlIndex && hooks.masterControlUpdateDMX) {
    const int masters = zelo::DmxOutputMasterCount();
    const int count = hooks.masterControlCount();
    for (int i = 0; i < count; ++i) {
      // Two numberings meet here: i is the hook's own position and goes back to it, while k,
      // counted from 1, picks the block in the global record.
      const int k = hooks.masterControlIndex(i);
      // Only a master whose block lies inside the global record gets one.
      if (k < 1 || k > masters) continue;
      const uint8_t* masterBlock = global->outputMaster(static_cast<size_t>(k));
      if (masterBlock) hooks.masterControlUpdateDMX(i, masterBlock);
    }
  }
}

void TnScene::ReleaseLayerResources() {
  SceneFrameHooks hooks;
  {
    std::lock_guard l(gHooksLock);
    hooks = gHooks;
  }
  if (hooks.prepareMediaScan) hooks.prepareMediaScan();
  // Goes over the slots rather than the layer count, so layers left from a larger count release
  // their resources too.
  for (auto& slot : layers_)
    if (TnLayer* layer = slot.load()) layer->ReleaseResources();
}

void TnScene::Render(int) {
  if (!started_) return;
  SceneFrameHooks hooks;
  {
    std::lock_guard l(gHooksLock);
    hooks = gHooks;
  }
  // 1.
  if (changed_) {
    SetDynamicFrameBuffers(GetIntPref("dynamic_FBOs") != 0);
    const zelo::Value sizes = GetPrefObject("layer_sizes");
    if (!sizes.isNull()) LogPrintf("\n# Layer Sizes:\n%s\n", zelo::writeJson(sizes).c_str());
    changed_ = false;
  }
  // 2. Layers are made by the first frame that needs them.
  const int count = LayerCount();
  for (int i = 0; i < count; ++i) {
    TnLayer* layer = layers_[i].load();
    if (!layer) {
      std::lock_guard l(layerTableLock_);
      layer = new TnLayer();
      layer->Setup(i);
      // Stored only after Setup, so that LayerAt on another thread never finds a half-made layer.
      // Layers are not deleted when the count falls; the destructor does that.
      layers_[i].store(layer, std::memory_order_release);
    } else if (!layer->IsSetUp()) {
      layer->Setup(i);
    }
  }
  // 3.
  if (count != lastStatsCount_) {
    lastStatsCount_ = count;
    TnLayer* table[kSceneLayerSlots];
    for (int i = 0; i < kSceneLayerSlots; ++i) table[i] = layers_[i].load();
    setupLayerStats(table, count);
  }
  // 4. Statistics of the past second, written when the second changes.
  const uint64_t t0 = HostTimeNs();
  const uint64_t second = t0 / kNsPerSecond;
  // With frames at 10.2, 10.6 and 11.1 s, the first only sets the second, the other two raise the
  // count to 2, and the third writes the statistics. That matches the two render times sampled so
  // far; the third frame's own time is added after the reset and belongs to second 11.
  if (stats_.second == 0) {
    stats_.second = second;
  } else {
    ++stats_.frames;
    if (second != stats_.second) {
      if (hooks.writePlayerStats) {
        const float mean = stats_.samples ? static_cast<float>(stats_.sum / stats_.samples) : 0.0f;
        hooks.writePlayerStats(mean, static_cast<float>(stats_.largest), static_cast<float>(stats_.smallest),
                               stats_.frames);
      }
      for (int i = 0; i < count; ++i)
        if (TnLayer* layer = layers_[i].load()) layer->UpdateStats();
      if (hooks.sampleScreenStatus) hooks.sampleScreenStatus();
      stats_.reset();
      stats_.second = second;
    }
  }
  // 5.
  if (hooks.checkScreenConfigurations) hooks.checkScreenConfigurations();
  if (hooks.tickMediaEngine) hooks.tickMediaEngine();
  if (hooks.refreshRemapConfigurations) hooks.refreshRemapConfigurations();

  // 6.
  const uint64_t serial = submitted_.fetch_add(1) + 1;
  ZeloRenderingPass* pass = ZeloRenderingPass::Acquire();
  pass->serial = serial;
  pass->ownProgress = mglContextProgress{};
  pass->ownProgress.ident = kOwnProgressIdent;
  pass->frameDisplayTime = zelo::CurrentFrameTimeNs();
  pass->frameMidTime = zelo::FrameMidTimeNs();
  // Runs before the media job is queued, so what the hook does to the pass is done before another
  // thread reads it.
  if (hooks.beginOutput) hooks.beginOutput(pass);

  // 7-8. The media update of every layer, off the render thread.
  TnScene* scene = this;
  zelo::WorkerPool::shared().async([scene, pass] { UpdateAllMedia(scene, pass); });
  const int waitMs = kFrameWaitMs * gWaitScale.load(std::memory_order_relaxed);
  TnSemaphoreWait(pass->mediaDone, waitMs);

  // 9-10.
  RenderLayers(pass);
  TnSemaphoreWait(pass->layersDone, waitMs);

  // 11.
  const uint64_t t1 = HostTimeNs();
  // Microseconds from nanoseconds: 8,000,000 ns gives 8000. The smaller time is taken from the
  // larger because an unsigned difference below zero would wrap. The span includes both waits but
  // not the outputs.
  const double r = static_cast<double>(t1 > t0 ? t1 - t0 : t0 - t1) / 1000.0;
  stats_.sum += r;
  stats_.smallest = std::min(stats_.smallest, r);
  stats_.largest = std::max(stats_.largest, r);
  ++stats_.samples;

  // 12-13.
  if (hooks.renderOutputs) hooks.renderOutputs(pass);
  if (hooks.runPixelMappers) hooks.runPixelMappers(pass);
  if (hooks.purgePlayerFrames) hooks.purgePlayerFrames();
  if (hooks.publishSharedTextures) hooks.publishSharedTextures(pass);
  zelo::PumpMediaFileLoads();
  if (hooks.thumbnailStep) hooks.thumbnailStep();
}

void TnScene::UpdateAllMedia(TnScene* scene, ZeloRenderingPass* pass) {
  zelo::setCurrentThreadName("updateAllMedia");
  pass->mediaStartTime = HostTimeNs();
  zelo::gpu::CommandBufferPtr cb;
  // Without a global context the command buffer stays null; the layers still get their media
  // update, and nothing is committed.
  if (pass->globalContext) {
    cb = mglContextCommandBuffer(pass->globalContext);
    if (cb) ZeloAssignSerial(cb.get());
  }
  pass->mediaCommandBuffer = cb;
  for (int i = 0; i < LayerCount() && i < kSceneLayerSlots; ++i)
    if (TnLayer* layer = scene->layers_[i].load()) layer->UpdateMedia(nullptr, cb);
  if (cb) mglCommitCommandBuffer(cb, &pass->ownProgress, kTimedCommit);

  // completed_ says that the media update has returned and its commands are committed, not that
  // the GPU has run them.
  const uint64_t completed = scene->completed_.load();
  if (pass->serial > completed) {
    scene->completed_.store(pass->serial);
  } else {
    LogPrintf("wait frames out of order? tot %llu completed %llu rp %llu\n",
              static_cast<unsigned long long>(scene->submitted_.load()),
              static_cast<unsigned long long>(completed), static_cast<unsigned long long>(pass->serial));
  }
  // Signalled whichever branch was taken, and after the counter is raised; without it Render would
  // wait out its full limit.
  TnSemaphoreSignal(pass->mediaDone);
}

void TnScene::DrawLayers(int, ZeloRenderingPass* pass) {
  for (int i = 0; i < LayerCount() && i < kSceneLayerSlots; ++i)
    if (TnLayer* layer = layers_[i].load()) layer->Draw(pass);
}

void TnScene::RenderLayers(ZeloRenderingPass* pass) {
  pass->layersStartTime = HostTimeNs();
  mglContext* cx = pass->globalContext;
  // No GPU completion will follow in this case, so layersDone has to be signalled here or Render
  // would wait out its limit.
  if (!cx) {
    // No global surface this frame (no device, or no global master yet):
    // the layers have nothing to draw into.
    TnSemaphoreSignal(pass->layersDone);
    return;
  }
  pass->ownProgress.context = cx;
  pass->ownProgress.pass = pass;
  mglSetContextPass(cx, pass);
  mglMatrixMode(kMglProjection, cx);
  mglLoadIdentity(cx);

  // The layers drawn are those of the last scene constructed, through its virtual DrawLayers; this
  // scene steps in only when none is current.
  TnScene* scene = Current();
  (scene ? scene : this)->DrawLayers(0, pass);

  std::shared_ptr<zelo::RenderMix> surface = zelo::RenderMixAtIndex(0);
  const zelo::MixRect rect = surface ? surface->rect() : zelo::MixRect{};
  mglScissor(cx, 0, 0, static_cast<int>(rect.width), static_cast<int>(rect.height));

  DrawMixOutline(cx, rect);
  // Set before the context ends, since this completion is what signals layersDone for a pass that
  // has a context.
  mglSetCompletion(LayersPassCompleted, cx);
  mglEndContext(cx);
}

void TnScene::DrawMixOutline(mglContext* cx, const zelo::MixRect& surface) {
  std::shared_ptr<zelo::RenderMix> outlined = zelo::RenderMixAtIndex(kOutlineMix);
  if (!outlined || !cx || surface.width <= 0 || surface.height <= 0) return;
  uint32_t vertices = 0, indices = 0;
  const zelo::Data data = outlined->outlineVertices(&vertices, &indices);
  // The data is one block, the vertices first and the 32-bit indices right behind them. For 4
  // vertices and 6 indices it must hold 4 vertex sizes plus 24 bytes, or the index pointer below
  // would run past its end.
  if (vertices == 0 || data.size() < vertices * sizeof(MglVertex) + indices * sizeof(uint32_t)) return;
  // The outline's corners are the mix's, in camera space: pixels from the
  // surface's bottom-left corner, y growing upward.
  mglMatrixMode(kMglProjection, cx);
  mglLoadIdentity(cx);
  mglPixelMatrix(static_cast<float>(surface.width), static_cast<float>(surface.height), cx);
  mglMatrixMode(kMglModelView, cx);
  mglLoadIdentity(cx);
  mglSetTexture(nullptr, 0, cx);
  if (!gOutline) gOutline = std::make_unique<ZeloVertexBuffer>();
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  gOutline->loadWithVertexType(
      0, bytes, vertices, reinterpret_cast<const uint32_t*>(bytes + vertices * sizeof(MglVertex)), indices);
  gOutline->shader = kOutlineShader;
  mglColor4f(cx, kOutlineGrey, kOutlineGrey, kOutlineGrey, 1.0f);
  mglDrawShaderVertexBuffer(gOutline.get(), cx);
}

void TnScene::LayersPassCompleted(ZeloRenderingPass* pass) {
  if (!pass) return;
  pass->ownProgress.completedTime = HostTimeNs();
  // Signalled before the peeks are served, so that Render can go on to the outputs without waiting
  // for the peek hook.
  TnSemaphoreSignal(pass->layersDone);
  if (TnScene* scene = Current()) scene->ServePeeks();
}

void TnScene::ArmLayerPeek(int slot, const float rect[4], uint64_t expiryNs) {
  if (slot < 0 || slot >= kScenePeekSlots) return;
  if (rect) std::copy(rect, rect + 4, peeks_[slot].rect);
  // Stored after the rectangle because a non-zero expiry is what arms the slot. A null rectangle
  // keeps the previous one, and an expiry of 0 disarms.
  peeks_[slot].expiryNs.store(expiryNs);
}

void TnScene::ServePeeks() {
  if (GetIntPref("peekEnable") == 0) return;
  SceneFrameHooks hooks;
  {
    std::lock_guard l(gHooksLock);
    hooks = gHooks;
  }
  const uint64_t now = HostTimeNs();
  for (int i = 0; i < LayerCount() && i < kScenePeekSlots; ++i) {
    LayerPeekSlot& slot = peeks_[i];
    const uint64_t expiry = slot.expiryNs.load();
    TnLayer* layer = LayerAt(i);
    // A peek whose layer is not available stays armed, even past its expiry, until the layer can
    // be served.
    if (expiry == 0 || !layer) continue;
    layer->GetOutputTexture(&slot.texture);
    slot.layerIndex = i;
    slot.label = "layer final texture";
    slot.flag = 0;
    if (hooks.texturePeek) {
      SceneFramePeek peek;
      peek.layerIndex = i;
      peek.label = slot.label;
      peek.flag = 0;
      peek.texture = &slot.texture;
      std::copy(slot.rect, slot.rect + 4, peek.rect);
      hooks.texturePeek(peek);
    }
    // Checked after serving, so an armed peek is served at least once: an expiry of 1, long past,
    // gives a single peek at the next finished pass.
    if (now >= expiry) slot.expiryNs.store(0);
  }
}
