/*
 * Once a frame this collects the status of the layers, hands it to the registered hooks and, on
 * request, makes a JPEG thumbnail. UpdateSceneThumbnailRender drives it all, and the status must
 * be filled first because the thumbnail decision reads the first layer's fresh record.
 * CopyPreviewJPEG then picks a size and calls RenderPreview, which draws a source into a cached
 * image, waits for the GPU and copies the pixels out behind a header. The cached images and the
 * semaphore are shared between previews, so one lock is held through the whole render. The hooks
 * have a lock of their own.
 */
#include "render/scene/TnNetworkStatus.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/AppController.h"
#include "control/LayerStatus.h"
#include "core/ImageLoading.h"
#include "core/LogPrintf.h"
#include "platform/SharedSurface.h"
#include "render/gpu/ComputePasses.h"
#include "render/gpu/MTLImage.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/RenderSupport.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/SceneOutputs.h"
#include "render/scene/TnLayer.h"
#include "render/scene/TnScene.h"
#include "show/Scene.h"

// The records are filled and copied as raw bytes, so a change to either struct's size has to stop
// the build.
static_assert(kLayerStatusDetailBytes == sizeof(zelo::control::LayerDetail));
static_assert(kLayerMediaInfoRecordBytes == sizeof(zelo::control::LayerMediaStatus));

namespace {

// Header words of a preview, 16-bit each from byte 8 on.
constexpr uint16_t kPreviewHeaderWord4 = 16;
constexpr uint16_t kPreviewHeaderWord5 = 1024;
// The count sits in bytes 4 to 7 and covers everything from byte 4 on, itself included but not the
// four bytes before it.
constexpr size_t kPreviewCountOffset = 4;
constexpr size_t kPreviewCountedFrom = 4;

// Width in the high half, height in the low: 320 x 240 gives 0x014000F0. RenderPreview refuses
// sides above 0xFFFF, so two sizes cannot share a key.
uint32_t PreviewKey(int width, int height) {
  return static_cast<uint32_t>(width) << 16 | (static_cast<uint32_t>(height) & 0xFFFF);
}

// Writes in the machine's own byte order, with the offset counted in words: word 4 is bytes 8 and
// 9. The copy makes no demand on the buffer's alignment.
void PutWord(uint8_t* out, int word, uint16_t v) {
  std::memcpy(out + static_cast<size_t>(word) * 2, &v, sizeof v);
}

// Offsets into a layer detail that the thumbnail step reads.
constexpr size_t kDetailLevel = 0, kDetailTexLib = 1, kDetailTexNum = 2, kDetailWidth = 14, kDetailHeight = 16;

// Layer details hold sizes high byte first, unlike the preview header: 0x07 0x80 reads as 1920.
uint16_t BE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

TnNetworkStatus::TnNetworkStatus() : previewDone_(std::make_shared<TnSemaphore>()) {
  TnSemaphoreInit(previewDone_.get());
}

TnNetworkStatus::~TnNetworkStatus() {
  std::lock_guard l(previewLock_);
  for (auto& [key, image] : previewImages_) ReleaseZeloMTLImage(image.get());
}

TnScene* TnNetworkStatus::Scene() {
  // A scene that does not exist yet is not remembered as missing; the next call asks again.
  std::lock_guard l(sceneLock_);
  // Cached once there is one; the scene lives as long as the process.
  if (!scene_) scene_ = static_cast<TnScene*>(zelo::GetDisplayScene());
  return scene_;
}

void TnNetworkStatus::UpdateLayerStatus(LayerStatusRecord* status[kNetworkStatusLayers],
                                        LayerMediaInfoRecord* mediaInfo[kNetworkStatusLayers]) {
  TnScene* scene = Scene();
  TnLayer* layers[kNetworkStatusLayers] = {};
  for (int n = 0; n < kNetworkStatusLayers; ++n) {
    if (scene) layers[n] = scene->LayerAt(n);
    if (!status || !status[n]) continue;
    uint8_t* detail = status[n]->data() + kLayerStatusHeaderBytes;
    // Cleared first, so a missing layer reports zeros instead of last frame's values. The header
    // bytes before the detail are left alone.
    std::memset(detail, 0, kLayerStatusDetailBytes);
    if (layers[n]) layers[n]->GetStatusRecord(detail, kLayerStatusDetailBytes);
  }
  for (int n = 0; n < kNetworkStatusLayers; ++n) {
    if (!layers[n]) continue;
    // Runs for each layer found even if the caller wants no media records, because mediaInfo on
    // the layer has other readers. A missing layer leaves the caller's media record as it was.
    layers[n]->RefreshMediaInfo();
    if (mediaInfo && mediaInfo[n])
      std::memcpy(mediaInfo[n]->data(), &layers[n]->mediaInfo, kLayerMediaInfoRecordBytes);
  }
}

size_t TnNetworkStatus::RenderPreview(uint32_t code, int width, int height, uint8_t* out, size_t outSize,
                                      bool* finished) {
  if (finished) *finished = false;
  // Both sides must fit in 16 bits, for the image key as well as for the header words.
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || !out) return 0;
  const size_t pixelBytes = 4 * static_cast<size_t>(width) * static_cast<size_t>(height);
  if (outSize < kPreviewHeaderBytes + pixelBytes) {
    LogPrintf("### preview %dx%d needs %zu bytes, buffer has %zu\n", width, height,
              kPreviewHeaderBytes + pixelBytes, outSize);
    return 0;
  }
  // 1.
  int source = static_cast<int>(code);
  // With the mark in the low half, the high half names the source: 3 there means source 3. With a
  // zero high half the code is used whole.
  if ((code & 0xFFFF) == kPreviewLayerCodeMark && (code >> 16) != 0) source = static_cast<int>(code >> 16);
  // 2.
  zelo::MixRect region{0, 0, kPreviewDefaultRegionWidth, kPreviewDefaultRegionHeight};
  bool isScreenTexture = false;
  const zelo::gpu::TexturePtr texture =
      ZeloSourceTexture(source, false, nullptr, &region, nullptr, &isScreenTexture, nullptr);
  // Without a texture nothing was encoded, so there is nothing to wait for.
  if (!texture) return 0;

  // Held until return, since the image, its surface and the semaphore are all reused. A second
  // caller may therefore wait for the first one's GPU work.
  std::lock_guard l(previewLock_);
  // 3.
  std::unique_ptr<ZeloMTLImage>& slot = previewImages_[PreviewKey(width, height)];
  if (!slot) {
    slot = std::make_unique<ZeloMTLImage>();
    slot->kind = 0;  // on a shared surface, which the pixels are read from
    slot->hasDepth = false;
    ZeloMTLImage::setLabel(slot.get(), "NetworkStatus");
    ZeloMTLImage::setupWithSize(slot.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0);
  }
  ZeloMTLImage* image = slot.get();
  if (!image->texture || !image->surface) return 0;
  // Drops a signal left by an earlier render that finished after its wait had given up; it would
  // end this wait too soon.
  TnSemaphoreClear(previewDone_.get());
  // The completion holds its own reference: it may run after the wait gave up.
  auto* done = new std::shared_ptr<TnSemaphore>(previewDone_);
  renderStatusContext(
      image, texture,
      [](void* refcon, zelo::gpu::MtlCommandBuffer*) {
        auto* held = static_cast<std::shared_ptr<TnSemaphore>*>(refcon);
        TnSemaphoreSignal(held->get());
        // Frees the holder allocated for this call, so the completion has to run exactly once.
        delete held;
      },
      done, {region.x, region.y, region.width, region.height});
  // A timeout is only logged: the pixels are still copied and a size is still returned. Callers
  // who need the finished picture must check the flag, not the return value.
  if (TnSemaphoreWait(previewDone_.get(), kPreviewWaitMs) != 0)
    LogPrintf("### preview %dx%d of source %d not finished in %d ms\n", width, height, source, kPreviewWaitMs);
  else if (finished)
    *finished = true;

  // 4.
  zelo::SharedSurface& surface = *image->surface;
  surface.lock(zelo::LockMode::ReadOnly);
  PutWord(out, 4, kPreviewHeaderWord4);
  PutWord(out, 5, kPreviewHeaderWord5);
  PutWord(out, 6, static_cast<uint16_t>(width));
  PutWord(out, 7, static_cast<uint16_t>(height));
  PutWord(out, 8, static_cast<uint16_t>(region.width));
  PutWord(out, 9, static_cast<uint16_t>(region.height));
  const auto* base = static_cast<const uint8_t*>(surface.baseAddress());
  // Limits the copy to what the surface really holds, so a smaller surface is not read past its
  // end.
  const int rows = std::min<int>(height, static_cast<int>(surface.height()));
  const int columns = std::min<int>(width, static_cast<int>(surface.width()));
  if (base && rows > 0) {
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    for (int row = 0; row < rows; ++row) {
      // The output runs from the top row down. A screen texture is already in that order; others
      // are read from the bottom, so with 240 rows output row 0 comes from row 239.
      const int from = isScreenTexture ? row : rows - 1 - row;
      const uint8_t* src = base + static_cast<size_t>(from) * surface.bytesPerRow();
      uint8_t* dst = out + kPreviewHeaderBytes + static_cast<size_t>(row) * rowBytes;
      for (int x = 0; x < columns; ++x, src += 4, dst += 4) {
        // Reverses the four bytes of each pixel, from B, G, R, A on the surface to A, R, G, B in
        // the preview.
        dst[0] = src[3];
        dst[1] = src[2];
        dst[2] = src[1];
        dst[3] = src[0];
      }
    }
  }
  // The result is four less than the bytes the preview takes up in the buffer. Bytes 0 to 3 are
  // not written here and stay the caller's.
  const uint32_t count = static_cast<uint32_t>(kPreviewHeaderBytes - kPreviewCountedFrom + pixelBytes);
  std::memcpy(out + kPreviewCountOffset, &count, sizeof count);
  surface.unlock(zelo::LockMode::ReadOnly);
  return count;
}

// Fits the picture into the box with its proportions kept, rounding down. For a box of 200 x 100,
// a 400 x 400 picture has a = 1; full width would need 200 rows, so the width becomes 100. An
// unknown size gets the whole box.
std::pair<int, int> TnNetworkStatus::ThumbnailSize(int width, int height) {
  if (width <= 0 || height <= 0) return {kThumbnailBoxWidth, kThumbnailBoxHeight};
  const double a = static_cast<double>(width) / height;
  int w = kThumbnailBoxWidth, h = kThumbnailBoxHeight;
  if (kThumbnailBoxWidth / a > kThumbnailBoxHeight) {
    w = static_cast<int>(kThumbnailBoxHeight * a);
  } else if (kThumbnailBoxHeight * a > kThumbnailBoxWidth) {
    h = static_cast<int>(kThumbnailBoxWidth / a);
  }
  // A very thin picture still gets a line of pixels.
  return {std::max(w, 1), std::max(h, 1)};
}

std::optional<zelo::Data> TnNetworkStatus::CopyPreviewJPEG(int width, int height) {
  const auto [w, h] = ThumbnailSize(width, height);
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint8_t> buffer(kPreviewHeaderBytes + 4 * pixels);
  bool finished = false;
  // An unfinished render is dropped here, so a half-drawn or older picture is not turned into a
  // thumbnail.
  if (RenderPreview(kPreviewLayer1Code, w, h, buffer.data(), buffer.size(), &finished) == 0 || !finished)
    return std::nullopt;
  // The preview's pixels are A, R, G, B bytes.
  zelo::RgbaImage image;
  image.width = w;
  image.height = h;
  image.pixels.resize(4 * pixels);
  const uint8_t* src = buffer.data() + kPreviewHeaderBytes;
  uint8_t* dst = image.pixels.data();
  for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
    // Moves alpha from the first byte to the last, as the image for the encoder is R, G, B, A.
    dst[0] = src[1];
    dst[1] = src[2];
    dst[2] = src[3];
    dst[3] = src[0];
  }
  return EncodeJpeg(image, kThumbnailJpegQuality);
}

size_t TnNetworkStatus::PreviewImageCount() const {
  std::lock_guard l(previewLock_);
  return previewImages_.size();
}

TnNetworkStatus& GetNetworkStatus() {
  // Never destroyed: the render thread may finish a frame while statics go.
  static TnNetworkStatus* status = new TnNetworkStatus();
  return *status;
}

// ---- The end-of-frame step ----

namespace {

std::mutex gHooksLock;
NetworkStatusHooks gHooks;

NetworkStatusHooks Hooks() {
  // The hooks are copied under the lock and called without it, so a hook may itself register new
  // ones.
  std::lock_guard l(gHooksLock);
  return gHooks;
}

// The step's records; only the render thread touches them.
LayerStatusRecord gStatus[kNetworkStatusLayers];
LayerMediaInfoRecord gMediaInfo[kNetworkStatusLayers];

}  // namespace

void SetNetworkStatusHooks(NetworkStatusHooks hooks) {
  std::lock_guard l(gHooksLock);
  // A step already under way keeps its own copy, so an old hook can still be called once after
  // this returns.
  gHooks = std::move(hooks);
}

// The status goes out on each run; the thumbnail is made only when one is pending and the first
// layer shows that very file.
void UpdateSceneThumbnailRender() {
  const NetworkStatusHooks hooks = Hooks();
  TnNetworkStatus& ns = GetNetworkStatus();
  LayerStatusRecord* status[kNetworkStatusLayers] = {&gStatus[0], &gStatus[1], &gStatus[2]};
  LayerMediaInfoRecord* info[kNetworkStatusLayers] = {&gMediaInfo[0], &gMediaInfo[1], &gMediaInfo[2]};
  ns.UpdateLayerStatus(status, info);
  if (hooks.layerStatus) {
    const LayerStatusRecord* const s[kNetworkStatusLayers] = {&gStatus[0], &gStatus[1], &gStatus[2]};
    const LayerMediaInfoRecord* const m[kNetworkStatusLayers] = {&gMediaInfo[0], &gMediaInfo[1],
                                                                 &gMediaInfo[2]};
    hooks.layerStatus(s, m);
  }
  // Both hooks are needed: one names the wanted file, the other takes the picture. A pending value
  // of 0 means no request.
  if (!hooks.thumbnail || !hooks.pendingThumbnail) return;
  const uint16_t pending = hooks.pendingThumbnail();
  if (pending == 0) return;
  const uint8_t* detail = gStatus[0].data() + kLayerStatusHeaderBytes;
  // Library in the high byte, number in the low one, to match the pending value: library 2, number
  // 5 is 517.
  const uint16_t shown = static_cast<uint16_t>(detail[kDetailTexLib] << 8 | detail[kDetailTexNum]);
  const int width = BE16(detail + kDetailWidth), height = BE16(detail + kDetailHeight);
  // Only a full-level picture of that file with a known size is taken: a
  // layer fading in or out would give a dim thumbnail.
  if (shown != pending || detail[kDetailLevel] != 255 || width == 0 || height == 0) return;
  // Without a JPEG the hook is not called, and the next frame asks for the pending file again.
  if (std::optional<zelo::Data> jpeg = ns.CopyPreviewJPEG(width, height))
    hooks.thumbnail(std::move(*jpeg), pending);
}

void InstallNetworkStatusStep() {
  // Starts from the hooks already set and replaces one of them, so the other frame steps stay
  // installed.
  SceneFrameHooks frame = GetSceneFrameHooks();
  frame.thumbnailStep = UpdateSceneThumbnailRender;
  SetSceneFrameHooks(std::move(frame));
}
