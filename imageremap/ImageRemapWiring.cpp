/*
 * Connects the image remap to the render core and to the network messages. A background's draw
 * call is turned into a RemapDrawRequest, filled with the shared data source's tree and version,
 * and passed on with ServerRemapHost to answer questions during drawing. Received editor messages
 * are queued and handled later in the frame step. The data source is made by a factory on request,
 * so drawing has to cope with there being none yet.
 */
#include "imageremap/ImageRemapWiring.h"

#include <memory>
#include <string>

#include "control/DisplayObject.h"
#include "control/StatusInfoHooks.h"
#include "control/StatusListener.h"
#include "control/StatusMessages.h"
#include "imageremap/MultiscreenDataSource.h"
#include "imageremap/RemapMessages.h"
#include "render/objects/TnBackground.h"
#include "render/scene/MixOutput.h"

namespace zelo {

namespace {

// The render core owns the data source; the image remap reaches it as the
// shared instance for as long as it lives.
class ServerRemapDataSource final : public RemapDataSource {
 public:
  // The path is set before the source is published, so whoever finds it through shared() can
  // already load from it.
  explicit ServerRemapDataSource(const std::string& path) {
    source_.setPathToFile(path);
    ZeloMultiscreenDataSource::setShared(&source_);
  }
  ~ServerRemapDataSource() override {
    // Cleared only while it still points here: if a second source was made before this one is
    // destroyed, the newer registration must survive.
    if (ZeloMultiscreenDataSource::shared() == &source_) ZeloMultiscreenDataSource::setShared(nullptr);
  }
  void configurations() override { source_.configurations(); }
  void finalise() override { source_.finalise(); }
  void prepareForMediaScan() override { source_.prepareForMediaScan(); }

 private:
  ZeloMultiscreenDataSource source_;
};

void DrawForBackground(const ImageRemapRequest* q, std::shared_ptr<void>& instance, int command) {
  std::shared_ptr<RemapInstance> slot = std::static_pointer_cast<RemapInstance>(instance);
  // Release comes before the check of q because it needs no request.
  if (command == kImageRemapRelease) {
    DrawImageRemap(nullptr, slot, nullptr, {}, kRemapOperationRelease);
    instance.reset();
    return;
  }
  if (command != kImageRemapDraw || !q) return;
  ZeloMultiscreenDataSource* source = ZeloMultiscreenDataSource::shared();
  // With no source yet, one is requested and nothing is drawn; a later call draws once it exists.
  if (!source) {
    ZeloRequestRemapDataSource();
    return;
  }
  RemapDrawRequest r;
  r.configuration = static_cast<int32_t>(q->configuration);
  r.layerCode = q->layerCode;
  r.textureWidth = q->width;
  r.textureHeight = q->height;
  r.aspect = q->aspect;
  r.offsetX = q->offsetX;
  r.offsetY = q->offsetY;
  r.zoom = q->zoom;
  r.scaleX = q->scaleX;
  r.scaleY = q->scaleY;
  r.angle1 = q->rotation;
  r.angle2 = q->spin;
  r.red = q->colour[0];
  r.green = q->colour[1];
  r.blue = q->colour[2];
  r.alpha = q->colour[3];
  r.targetWidth = q->targetWidth;
  r.targetHeight = q->targetHeight;
  // Must stay before the version is read: configurations() may load the tree and raise the
  // version, and the other order would pair new data with an old number.
  r.data = source->configurations();
  r.dataVersion = source->dictVersion();
  r.renderTexture = q->texture;
  RemapRenderContext context{q->context, q->baseProjection};
  // The context lives on this stack frame, so the pointer is good only until DrawImageRemap
  // returns.
  r.renderContext = &context;
  r.blendingMode = q->blendingMode;
  static const RemapHostCallback host = ServerRemapHost;
  DrawImageRemap(&r, slot, q->object, host, kRemapOperationDraw);
  // Stores the slot back, so an instance made during the first draw is there for the next draw and
  // for the release.
  instance = slot;
}

void SendReply(const std::vector<std::vector<uint8_t>>& datagrams, uint32_t address, uint16_t port) {
  // Stops at the first datagram that cannot be sent, so a receiver may get only the beginning of a
  // reply.
  for (const std::vector<uint8_t>& d : datagrams)
    if (!StatusListenerSendTo(d.data(), d.size(), address, port)) return;
}

}  // namespace

// The query decides what record points to: a RemapUniverseSlot for the universe, a std::string for
// the support folder. Answers are written there; the return value is 0 in every case.
int ServerRemapHost(void* hostContext, void* record, int query, RemapInstance*) {
  if (!record) return 0;
  if (query == kRemapHostUniverse) {
    auto* slot = static_cast<RemapUniverseSlot*>(record);
    // Cleared first, so a negative universe leaves no stale pointer from an earlier query.
    slot->data = nullptr;
    if (slot->universe < 0) return 0;
    VisualHostRecord r;
    r.words[0] = static_cast<uint64_t>(slot->universe);
    VisualHostCallback(hostContext, &r, kRemapHostUniverse);
    slot->data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.words[2]));
  } else if (query == kRemapHostSupportFolder) {
    VisualHostRecord r;
    VisualHostCallback(hostContext, &r, kRemapHostSupportFolder);
    *static_cast<std::string*>(record) = r.text;
  }
  return 0;
}

void InstallImageRemapDrawing() {
  ImageRemapHooks hooks;
  hooks.dataSourceReady = [] { return ZeloMultiscreenDataSource::shared() != nullptr; };
  hooks.requestDataSource = ZeloRequestRemapDataSource;
  hooks.draw = DrawForBackground;
  SetImageRemapHooks(std::move(hooks));
  ZeloSetRemapDataSourceFactory(
      [](const std::string& path) -> std::unique_ptr<RemapDataSource> { return std::make_unique<ServerRemapDataSource>(path); });
  // The remote editor's messages, taken on the render thread before the
  // data source finalises.
  ZeloSetRemapFrameStep(DrainMultiscreenMessages);
}

void InstallImageRemap() {
  InstallImageRemapDrawing();
  // The reply sender and the handler are in place before the listener starts, so the first message
  // already finds them.
  SetMultiscreenReplySender(SendReply);
  AddStatusInfoHandler(kOpContentEditorRequest, kOpContentEditorSet,
                       StatusInfoReplyHandler([](const uint8_t* m, size_t n, uint32_t sender, uint16_t port) {
                         QueueMultiscreenMessage(m, n, sender, port);
                       }),
                       StatusSenders::Allowed);
  StartStatusListener();
}

}  // namespace zelo
