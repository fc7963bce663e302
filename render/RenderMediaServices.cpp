/*
 * Connects the media library to the render core by filling tables of callbacks.
 * InstallRenderMediaServices sets the player context factory, adds the ISF and model entries to
 * the render table, then has InstallDeckServices build the deck table. Layers, live frames, models
 * and mask images cross as untyped pointers and are cast back here unchecked, so a pointer of
 * another type must not be passed in. The state kept here is a mask of layers with new frames, set
 * through the deck table and emptied by TakeNewFramesMask.
 */
#include "render/RenderMediaServices.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "media/MediaInfo.h"
#include "media/MediaServices.h"
#include "media/PlayerGLContext.h"
#include "render/OutputScreens.h"
#include "render/gpu/HapImage.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/MaskShader.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/VideoTexture.h"
#include "render/objects/MixCamera.h"
#include "render/objects/TrackingLocation.h"
#include "render/objects/Zelo3DObject.h"
#include "render/objects/ZeloISFRenderer.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/TnLayer.h"
#include "render/scene/TnScene.h"

namespace zelo {

namespace {

std::atomic<uint32_t> gNewFramesMask{0};

TnLayer* AsLayer(void* layer) {
  return static_cast<TnLayer*>(layer);
}

void InstallDeckServices() {
  MediaDeckServices d;
  d.layerAt = [](int index) -> void* {
    TnScene* scene = TnScene::Current();
    return scene ? scene->LayerAt(index) : nullptr;
  };
  d.layerImage = [](void* layer, int which) {
    // A null layer gives a default image here, and false or a speed of 1.0 from the entries below,
    // so a deck can pass on whatever layerAt returned.
    return layer ? AsLayer(layer)->CurrentCIImage(which) : ifx::Image();
  };
  d.layerSourceValid = [](void* layer) { return layer && AsLayer(layer)->SourceValid(); };
  d.layerSourcePending = [](void* layer) { return layer && AsLayer(layer)->SourcePending(); };
  d.layerPlaySpeedFactor = [](void* layer, int depth) {
    return layer ? AsLayer(layer)->PlaySpeedFactor(depth) : 1.0;
  };
  d.screenForMix = [](int mix) {
    for (const ZeloOutputScreenPtr& s : ZeloLiveOutputScreens())
      if (s && s->mixIndex() == mix) return true;
    return false;
  };
  // The copy-output media show the last frame of the mix's first live screen.
  d.outputCopyValid = [](int mix) {
    // A screen that is being torn down is passed over here, while screenForMix above still counts
    // it.
    for (const ZeloOutputScreenPtr& s : ZeloLiveOutputScreens())
      if (s && s->mixIndex() == mix && !s->screenIsTearingDown() && s->outputCopyImageValid()) return true;
    return false;
  };
  d.outputCopyImage = [](int mix, bool opaque) { return ZeloOutputCopyImage(mix, opaque); };
  d.pixelBufferImage = [](const PixelBufferRef& buffer) { return ZeloCIImageFromPixelBuffer(buffer); };
  d.hapImage = [](media::HapFrameBuffer* hap, const gpu::CommandBufferPtr& cb) {
    return HapToCIImage(hap, cb);
  };
  // A live source's frame record is the input's video texture, with what
  // the layer's YCbCr conversion needs to know of its frame. Two-channel
  // textures hold packed 4:2:2 (chroma, luma) as it came; rows that came top
  // first are turned upright here for RGB frames and by the conversion for
  // YCbCr ones.
  d.liveFrameImage = [](const std::shared_ptr<void>& frame, int) {
    MediaDeckServices::LiveImage out;
    auto* vt = static_cast<video_texture*>(frame.get());
    if (!vt) return out;
    // The lock stays held until the return, so that the texture and the format, flip and colour
    // fields beside it are read together.
    std::lock_guard lock(vt->mutex);
    if (!vt->texture) return out;
    const gpu::TexturePtr& t = vt->texture;
    const bool yuv = t->pixelFormat() == gpu::kPixelFormatRG8;
    // RG8 samples are still YCbCr, so no RGB colour space is attached to them; RGB frames get sRGB
    // only if their record is flagged so.
    const ifx::ColourSpace space = yuv || !vt->sRGB ? ifx::ColourSpace::None : ifx::ColourSpace::SRGB;
    ifx::Image image = ifx::Image::fromTexture(t->name(), t->width(), t->height(), t, space);
    // Scaling by -1 sends y to -y and the shift by the height brings it back into range: with 1080
    // rows, y 0 becomes 1080 and y 1080 becomes 0.
    if (!yuv && vt->flip != 0)
      image = image.transformed(ifx::Affine::scale(1, -1).then(ifx::Affine::translation(0, t->height())));
    // The flip is passed on only for YCbCr frames. For RGB it is 0, since the turn above is
    // already in the image and a second one would undo it.
    out.image = image.withProperties({{"deinterlace", vt->deinterlace},
                                      {"is16bit", vt->sixteenBit},
                                      {"cspace", static_cast<std::int64_t>(vt->colourSpace)},
                                      {"format", static_cast<std::int64_t>(vt->fourcc)},
                                      {"gamma", static_cast<double>(vt->gamma)},
                                      {"flip", static_cast<double>(yuv ? vt->flip : 0)},
                                      {"fullrange", vt->fullrange},
                                      {"isBMDyuv8", vt->isBMDyuv8},
                                      {"isNDI", vt->isNDI},
                                      {"is_yuv", static_cast<std::int64_t>(yuv ? 1 : 0)}});
    out.pixelFormat = static_cast<int32_t>(vt->pixelFormat);
    return out;
  };
  d.markNewFrames = [](uint32_t bit) { gNewFramesMask.fetch_or(bit); };
  d.globalControl = []() -> std::pair<int, int> {
    const ZeloV4GlobalMaster* m = ZeloV4GlobalMaster::globalMaster();
    return m ? std::pair<int, int>{m->controlValue(), m->controlParameter()} : std::pair<int, int>{0, 0};
  };
  d.cameraFromDefinition = [](const Value& camera, float out[16]) {
    ZeloMat4 m;
    TnCameraFromDefinition(&camera, &m);
    std::memcpy(out, m.m, sizeof m.m);
    return true;
  };
  d.trackingLocation = [](int ident, uint64_t timeNs) {
    TrackingLocationRecord r;
    ZeloTrackingLocation(&r, ident, timeNs);
    return r;
  };
  d.uploadMaskImage = [](std::shared_ptr<void> image, int width, int height, const void* pixels,
                         const std::string& label) -> std::shared_ptr<void> {
    auto wrapper = std::static_pointer_cast<ZeloMTLImageWrapper>(image);
    // A caller that passes an earlier wrapper has it set up again and refilled; with null a new
    // one is made. Either way the wrapper is returned, so the caller can hand it in next time.
    if (!wrapper) wrapper = ZeloMTLImageWrapper::createMTLImageWrapper();
    ZeloMTLImage* im = wrapper->mtlImage();
    im->kind = 1;  // a private texture
    ZeloMTLImage::setLabel(im, label);
    ZeloMTLImage::setupWithSize(im, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0);
    ZeloMTLImage::uploadRegion(im, 0, 0, width, height, pixels);
    return wrapper;
  };
  d.drawAnimatedMask = ZeloDrawAnimatedMask;
  SetMediaDeckServices(std::move(d));
}

}  // namespace

uint32_t TakeNewFramesMask() {
  // Reading and clearing are one atomic step, so a bit set meanwhile is kept for the next take.
  // With layers 0 and 3 marked this returns 9, and then 0 until another mark comes.
  return gNewFramesMask.exchange(0);
}

void InstallRenderMediaServices() {
  // Player threads upload Hap textures in contexts of the device's share group.
  media::SetPlayerContextFactory([]() -> std::unique_ptr<gpu::GLDevice> {
    // The device is looked up when a context is asked for, not at installation; without one the
    // factory returns null.
    return ZeloMetalDevice ? ZeloMetalDevice->createSharedContext() : nullptr;
  });
  // Keep what another layer already put in the table.
  MediaRenderServices services = RenderServices();
  services.beginISFContentRescan = [](const std::string& reason) {
    ZeloISFRenderer::beginISFContentRescanWithReason(reason.empty() ? nullptr : reason.c_str());
  };
  services.prewarmISF = [](const std::string& shaderPath, std::string* error) {
    return ZeloISFRenderer::prewarmISFAtURL(shaderPath, error);
  };
  services.makeModel = [](const std::string& path, uint32_t number,
                          const Value& options) -> std::shared_ptr<void> {
    // The options carry a copy of the number's model information; the object
    // holds the library's own entry, so that later edits reach it.
    std::shared_ptr<Value> entry = options.contains("modelinfo") ? ModelInfoForNumber(number) : nullptr;
    return Zelo3DObject::modelWithFile(path, number, options, std::move(entry));
  };
  services.modelInfoChanged = [](const std::shared_ptr<void>& model, const std::shared_ptr<Value>& info) {
    if (!model) return;
    auto* object = static_cast<Zelo3DObject*>(model.get());
    // An entry the object already holds is kept, and the new one is used only where there was
    // none. The rescan flag is raised in both cases.
    if (!object->globalInfo()) object->setGlobalInfo(info);
    object->setRescanInfo(true);
  };
  SetMediaRenderServices(std::move(services));
  InstallDeckServices();
}

}  // namespace zelo
