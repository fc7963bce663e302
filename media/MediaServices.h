#pragma once
// What the media library needs of the layers above it: the render core, the
// layer effects, the live inputs and the application. media/ includes none
// of them; each fills its table once at start-up, before the first scan.
// An entry left empty answers none (and its step is skipped).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Value.h"
#include "platform/PixelBuffer.h"
#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Image.h"

namespace zelo {

struct MediaRec;
namespace media {
class HapFrameBuffer;
}

struct MediaRenderServices {
  // The ISF renderer: a content rescan begins (the reason text), and a
  // shader prewarm (true on success, else a failure text).
  std::function<void(const std::string& reason)> beginISFContentRescan;
  std::function<bool(const std::string& shaderPath, std::string* error)> prewarmISF;
  // A 3D object for a model file, its number and options ({"modelinfo"} or null).
  std::function<std::shared_ptr<void>(const std::string& path, uint32_t number, const Value& options)>
      makeModel;
  // A made object takes an edited model information entry when it has none,
  // and reads its information again.
  std::function<void(const std::shared_ptr<void>& model, const std::shared_ptr<Value>& info)>
      modelInfoChanged;
};

// A tracked location (an ident of the tracking input) at a time.
struct TrackingLocationRecord {
  bool valid = false;
  uint64_t sampleTimeNs = 0;
  double position[3] = {};
  double velocity[3] = {};  // units per second
};

// What the layer media decks need of the render core and the outputs.
struct MediaDeckServices {
  // The display scene's layer of a 0-based index, or null.
  std::function<void*(int layerIndex)> layerAt;
  // The layer's image: 0 its rendered image, 1 the composed image of its shown deck.
  std::function<ifx::Image(void* layer, int which)> layerImage;
  std::function<bool(void* layer)> layerSourceValid;
  std::function<bool(void* layer)> layerSourcePending;
  std::function<double(void* layer, int depth)> layerPlaySpeedFactor;
  // Output screens by mix number: whether one shows the mix, whether it holds
  // a copy of its last output, and that copy (upright; opaque: alpha 1).
  std::function<bool(int mix)> screenForMix;
  std::function<bool(int mix)> outputCopyValid;
  std::function<ifx::Image(int mix, bool opaque)> outputCopyImage;
  // A planar frame ('s4as', 'v0a8') composited from its plane textures,
  // upright; null when its luma plane gives no texture. The image holds
  // the buffer for as long as it lives.
  std::function<ifx::Image(const PixelBufferRef& buffer)> pixelBufferImage;
  // A decoded Hap frame as an image (unflipped), encoded on the command buffer.
  std::function<ifx::Image(media::HapFrameBuffer* hap, const gpu::CommandBufferPtr& commandBuffer)> hapImage;
  // A live-source frame record as an image with its properties, and its
  // pixel-format code; itemHeight for the flip of upside-down RGB frames.
  struct LiveImage {
    ifx::Image image;
    int32_t pixelFormat = 0;
  };
  std::function<LiveImage(const std::shared_ptr<void>& frame, int itemHeight)> liveFrameImage;
  // ORs a layer bit into the mask of layers with new frames.
  std::function<void(uint32_t layerBit)> markNewFrames;
  // The global master's control channel and control parameter.
  std::function<std::pair<int, int>()> globalControl;
  // A camera dictionary as a 64-byte camera record (4 x 4 floats).
  std::function<bool(const Value& camera, float out[16])> cameraFromDefinition;
  std::function<TrackingLocationRecord(int ident, uint64_t timeNs)> trackingLocation;
  // Makes or refreshes a mask's GPU image (RGBA 8-bit, width x 4 bytes a
  // row) and answers it; the holder passes back what it got last time.
  std::function<std::shared_ptr<void>(std::shared_ptr<void> image, int width, int height, const void* pixels,
                                      const std::string& label)>
      uploadMaskImage;
  // Draws an animated mask into its GPU image of width x height with the
  // mask shader: vertices (x, y, 0, w) in mask pixels with y up, indexes of
  // one triangle strip, the 1024-entry colour table (RGBA bytes) that w
  // looks up. The holder passes back what it got last time; null when
  // nothing could be drawn.
  std::function<std::shared_ptr<void>(std::shared_ptr<void> image, int width, int height,
                                      const std::vector<float>& vertices, const std::vector<uint32_t>& indexes,
                                      const std::vector<uint32_t>& colours)>
      drawAnimatedMask;
};

struct MediaEffectServices {
  // Reloads the colour look-up tables (end of every scan).
  std::function<void()> rescanCubeMapFiles;
  // The routine of a built-in object effect (by slot) or 3D transition; null when none.
  std::function<void*(int slot)> builtinObjectEffect;
  std::function<void*(int slot)> builtin3DTransition;
};

struct MediaInputServices {
  // The first audio track's format code ("lpcm" for linear PCM), 0 when none.
  std::function<uint32_t(const std::string& path)> mediaFileAudioFormat;
  // Makes or replaces a movie's uncompressed audio file, whole or not at all
  // (an existing file stays on failure); false on failure.
  std::function<bool(const std::string& moviePath, const std::string& audioPath)> copyAudioFileLPCM;
  // Extracts sidecars for the entries {"src", "dst", "num"} on a thread of
  // its own, calling done(entry) per finished sidecar and done(null) at the
  // end, from that thread.
  std::function<void(const Array& entries, std::function<void(const Value&)> done)> extractAutoSidecars;
};

struct MediaAppServices {
  // A critical alert with one "Quit Zelo" button; the application quits
  // when it is pressed. Without a hook the texts are logged.
  std::function<void(const std::string& message, const std::string& informative)> permissionAlert;
};

void SetMediaRenderServices(MediaRenderServices services);
void SetMediaEffectServices(MediaEffectServices services);
void SetMediaInputServices(MediaInputServices services);
void SetMediaAppServices(MediaAppServices services);
void SetMediaDeckServices(MediaDeckServices services);
// Copies taken under a lock, so a call never sees a half-set table.
MediaRenderServices RenderServices();
MediaEffectServices EffectServices();
MediaInputServices InputServices();
MediaAppServices AppServices();
// A reference to the table: the decks call it every frame. Set it at
// start-up, before the first frame, and not again while frames run.
const MediaDeckServices& DeckServices();

// The process-wide recursive lock of the media side: taken by the live
// inputs before their own locks, by the player's frame collection and by the
// deferred release of live-input frame wrappers.
std::recursive_mutex& GlobalMediaLock();

// Guards the content of model information entries, which 3D objects read
// on the render side; the render core takes it too.
std::recursive_mutex& ModelInfoLock();
// Held by the render core while it makes a layer's objects and by the player
// file thread around each handle step.
std::recursive_mutex& LayerCreationLock();

// The alert of a permission failure (through the hook, else logged).
void ShowPermissionAlert(const std::string& message);

}  // namespace zelo
