#pragma once
// The process-wide renderer of what leaves the render thread outside the
// output path once a frame or on request: the status records of the first
// three layers (the clip player reads them), and small previews of a layer's
// output — raw pixels with a short header, or a JPEG thumbnail of layer 1
// for the scene list.
//
// UpdateSceneThumbnailRender is the scene's last end-of-frame step. The
// clip player and the scene list sit above the render core, so they receive
// the records and thumbnails through NetworkStatusHooks, registered at
// start-up.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Value.h"

class TnScene;
struct TnSemaphore;
struct ZeloMTLImage;

inline constexpr int kNetworkStatusLayers = 3;
// A layer status record: a 4-byte header the owner keeps, then the layer's
// 192-byte detail.
inline constexpr size_t kLayerStatusHeaderBytes = 4;
inline constexpr size_t kLayerStatusDetailBytes = 192;
inline constexpr size_t kLayerStatusRecordBytes = kLayerStatusHeaderBytes + kLayerStatusDetailBytes;
static_assert(kLayerStatusRecordBytes == 196);
inline constexpr size_t kLayerMediaInfoRecordBytes = 24;

// A preview: 20 header bytes, then 4 bytes a pixel, rows top first.
inline constexpr size_t kPreviewHeaderBytes = 20;
// Source codes of RenderPreview: low 16 bits 0x8000 and the layer number above.
inline constexpr uint32_t kPreviewLayerCodeMark = 0x8000;
inline constexpr uint32_t kPreviewLayer1Code = 0x18000;
// Preview texture region when the source gives none.
inline constexpr double kPreviewDefaultRegionWidth = 640, kPreviewDefaultRegionHeight = 480;
// How long a preview waits for the GPU before it reads what the image holds.
inline constexpr int kPreviewWaitMs = 100;
// Thumbnails fit into this box, keeping the media's aspect.
inline constexpr int kThumbnailBoxWidth = 300, kThumbnailBoxHeight = 200;
inline constexpr int kThumbnailJpegQuality = 90;

using LayerStatusRecord = std::array<uint8_t, kLayerStatusRecordBytes>;
using LayerMediaInfoRecord = std::array<uint8_t, kLayerMediaInfoRecordBytes>;

class TnNetworkStatus {
 public:
  TnNetworkStatus();
  ~TnNetworkStatus();
  TnNetworkStatus(const TnNetworkStatus&) = delete;
  TnNetworkStatus& operator=(const TnNetworkStatus&) = delete;

  // For layers 1 to 3: the 192 bytes after each record's header are zeroed
  // and filled by the layer when it exists; each existing layer's media info
  // is refreshed and copied (a missing layer's media record is left as it
  // was). Render thread.
  void UpdateLayerStatus(LayerStatusRecord* status[kNetworkStatusLayers],
                         LayerMediaInfoRecord* mediaInfo[kNetworkStatusLayers]);

  // Samples a source (layer n as n << 16 | 0x8000, other codes as the
  // source number of ZeloSourceTexture) into a width x height preview and
  // writes it into out: 16-bit host-order words 4..9 = 16, 1024, width,
  // height, region width, region height; the 32-bit byte count from byte 4
  // on at byte 4; pixels from byte 20, each 32-bit pixel byte-reversed.
  // Answers that count (16 + 4 x width x height), 0 when the source has no
  // texture, the size is not positive or out is shorter than the preview.
  // Render thread (waits up to 100 ms for the GPU; `finished`, when given,
  // says whether the pass finished within that time).
  size_t RenderPreview(uint32_t sourceCode, int width, int height, uint8_t* out, size_t outSize,
                       bool* finished = nullptr);

  // A JPEG of layer 1 fitted into 300 x 200 with the aspect of width x
  // height (300 x 200 when either is 0); nothing when layer 1 has no
  // picture or its pass did not finish in time (its pixels are not all
  // there yet: a later frame is taken instead).
  std::optional<zelo::Data> CopyPreviewJPEG(int width, int height);
  // The thumbnail size CopyPreviewJPEG renders for a media size.
  static std::pair<int, int> ThumbnailSize(int width, int height);

  // How many preview images are cached (one per size asked for).
  size_t PreviewImageCount() const;

 private:
  TnScene* Scene();

  std::mutex sceneLock_;
  TnScene* scene_ = nullptr;
  // Signalled by the GPU when a preview pass has finished; shared with the
  // completion, which may come after a wait gave up.
  std::shared_ptr<TnSemaphore> previewDone_;
  mutable std::mutex previewLock_;
  std::map<uint32_t, std::unique_ptr<ZeloMTLImage>> previewImages_;
};

// The process's renderer.
TnNetworkStatus& GetNetworkStatus();

// Where the status records and thumbnails go; each entry may be empty.
struct NetworkStatusHooks {
  // Once a rendered frame (render thread): the status records and media
  // infos of layers 1 to 3. The receiver brackets its copy with its write
  // counter so that its readers never take a half-written record.
  std::function<void(const LayerStatusRecord* const status[kNetworkStatusLayers],
                     const LayerMediaInfoRecord* const mediaInfo[kNetworkStatusLayers])>
      layerStatus;
  // The file number whose thumbnail the scene list waits for (0 none).
  std::function<uint16_t()> pendingThumbnail;
  // The thumbnail's JPEG and file number (render thread: the receiver hands
  // it to the main thread). Without a receiver no thumbnail is rendered.
  std::function<void(zelo::Data jpeg, uint16_t fileNumber)> thumbnail;
};
void SetNetworkStatusHooks(NetworkStatusHooks hooks);

// The scene's last end-of-frame step: the layer status of the frame to the
// clip player, then the pending thumbnail when layer 1 shows its file.
void UpdateSceneThumbnailRender();
// Makes UpdateSceneThumbnailRender the scene's thumbnail step.
void InstallNetworkStatusStep();
