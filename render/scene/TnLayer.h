#pragma once
// One layer of the show: two media decks (A and B) that play clips, two sets
// of visual objects (a background or a 3D model per set) that draw the
// deck's frames into the mixes, a transition slot, and the ramps that smooth
// the layer's position, size and rotation. The scene hands it the layer's
// control record on every control update (the clip selection) and the full
// record on the last update of a frame; once a frame the media update brings
// the decks' frames onto the GPU and the drawing puts them into the mixes.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "control/LayerStatus.h"
#include "control/ParamRamp.h"
#include "control/ZeloValueNode.h"
#include "layerfx/builtin/BuiltinFilters.h"
#include "layerfx/builtin/TnEffect.h"
#include "media/TnMediaItem.h"
#include "render/objects/TnBackground.h"
#include "render/objects/TnModel.h"
#include "render/scene/TnFrameBufferObject.h"

struct ZeloRenderingPass;

inline constexpr size_t kLayerRecordBytes = 84;
inline constexpr int kLayerRecordsInBlock = 3;
inline constexpr size_t kLayerBlockBytes = kLayerRecordBytes * kLayerRecordsInBlock;
static_assert(kLayerBlockBytes == 252);
using TnLayerRecord = std::array<uint8_t, kLayerRecordBytes>;

// The largest picture an effect transition takes, in pixels.
inline constexpr double kMaxTransitionPixels = 37683200.0;
inline constexpr int kDefaultDeckSide = 256;
// Set by the layer's record byte 24: a transition shortened by the time its
// clip took to show its first frame never runs shorter than this.
inline constexpr double kShortestShortenedTransitionMs = 500.0;

// The decks of a layer are made here: the media engine registers its maker at
// start-up; without one a layer's decks are idle decks that open nothing.
void SetMediaItemFactory(std::function<std::unique_ptr<zelo::TnMediaItem>()> factory);

// The layers' dynamic-frame-buffer switch ("dynamic_FBOs").
void SetDynamicFrameBuffers(bool on);
bool DynamicFrameBuffers();
// Whether a layer whose picture is a whole texture as it stands, or such a
// texture turned upside down over its height (a Hap deck's frame), draws
// that texture instead of a copy of it in its frame buffer (on unless turned
// off; the frame benchmark draws a frame both ways and compares the pixels).
// The copy is still made while something reads the frame buffer, and for a
// turned texture wherever the layer's draw is not one texel a pixel or an
// object effect or the image remap draws it.
void SetLayerTextureShortcut(bool on);
bool LayerTextureShortcut();
// The layer volume table, read by the audio output.
float TnLayerVolume(int layerIndex);

class TnLayer : public ZeloValueNode {
 public:
  TnLayer();
  ~TnLayer() override;

  // The scene owns every layer: retain does nothing and release never
  // destroys it.
  void Retain() override {}
  bool Release() override { return false; }
  // {"layer":i,"opacity":o,"red":r,"green":g,"blue":b}, the colour words read
  // first byte low.
  std::string ToText(int level) const override;

  void Setup(int index);
  bool IsSetUp() const { return layerIndex >= 0; }
  void ProcessMediaSelection(const uint8_t* record, uint64_t timeNs);
  void ProcessControlRecord(const uint8_t* record);
  void RequestFile(int fileNumber, bool onlyIfSame);
  float TransitionSeconds() const { return static_cast<float>(transitionTime * 0.001); }
  void SetModeFadeLevel(float v) { modeFadeLevel = v; }
  float ModeFadeLevel() const { return modeFadeLevel; }
  double PlaySpeedFactor(int which) const;
  void RefreshMediaInfo();
  void GetStatusRecord(uint8_t* status, size_t size);
  void UpdateStats();

  // Media update and drawing.
  void UpdateMedia(void* renderContext, const zelo::gpu::CommandBufferPtr& commandBuffer);
  void Draw(ZeloRenderingPass* pass);
  void ReleaseResources();
  bool ObjectVisible(int set);
  void GetOutputTexture(ZeloTextureSpec* spec);
  bool SourceValid() const;
  bool SourcePending() const;
  // Another part reads the layer's output texture: it stays drawn for the
  // next few frames even when hidden.
  void MarkUsedAsSource();
  // Whether something reads the layer's frame buffer (a copy-layer source,
  // an armed peek), so that its picture must be rendered into it.
  bool FrameBufferRead() const;
  zelo::ifx::Image CurrentCIImage(int which);
  void FinishTransition();
  void EndObjectTransition();
  void DeleteModel(int set);

  zelo::TnMediaItem* Deck(int d) const { return decks[d & 1].get(); }
  zelo::TnMediaItem* CurrentDeck() const { return decks[currentDeck].get(); }
  zelo::TnMediaItem* OtherDeck() const { return decks[currentDeck ^ 1].get(); }
  TnVisualObject* SetObject(int set) const { return sets[set & 1].object; }

  // ---- identity
  int32_t layerIndex = -1;
  int32_t mode = 1;
  int32_t width = 0, height = 0;
  bool controlSeen = false;
  bool firstRecord = true;
  // ---- info block
  uint8_t appliedLevel = 0;
  uint16_t shownFile = 0;
  uint8_t objectLibrary = 0, objectFile = 0;
  uint8_t infoFlags = 0;
  int64_t position = 0, length = 0;
  // The layer's 24-byte media entry as the status messages carry it (level,
  // file, object, playback flags, times); flags 128 without media. Kept by
  // RefreshMediaInfo for the clip player.
  zelo::control::LayerMediaStatus mediaInfo{};
  // ---- record copy
  TnLayerRecord lastRecord{};
  // ---- media selection
  bool mediaChanged = false;
  bool reloadRequested = false;
  uint8_t library = 0, file = 0;
  double fadeTime = 0;
  uint64_t selectionTime = 0;
  float modeFadeLevel = 1.0f;
  zelo::MediaSelection selection;
  // ---- decks
  std::unique_ptr<zelo::TnMediaItem> decks[2];
  int32_t currentDeck = 0;
  bool deckSwitchPending = false;
  bool transitionRunning = false;
  bool transitionPending = false;
  int32_t newDeck = 0;
  bool waitingForNewDeck = false;
  bool fadeFromBlack = false;
  int32_t transitionType = -1;
  double transitionTime = 0;
  TnEffect transitionSlot;
  zelo::ParamRamp transitionRamp{};
  // ---- visual sets
  struct VisualSet {
    TnVisualObject* object = nullptr;
    zelo::ParamRamp posX{}, posY{}, posZ{}, size{}, rotation{};
    float angleX = 0, angleY = 0;
    float sizeFade = 0, positionFade = 0, rotationFade = 0;
  };
  int32_t currentSet = 0;
  bool setSwapped = false;
  VisualSet sets[2];
  std::unique_ptr<TnBackground> backgrounds[2];
  std::unique_ptr<TnModel> models[2];
  bool objectTransitionRunning = false;
  double objectTransitionTime = 0;
  zelo::ParamRamp objectFadeRamp{};
  std::mutex modelLock;
  // ---- frame buffers
  TnFrameBufferObject frameBufferA, frameBufferB;
  // ---- misc
  int32_t sourceUseCountdown = 0;
  bool suspended = false;
  int32_t mixIndex = 0, objectType = 0;
  int32_t byte52 = 0, byte53 = 0, byte54 = 0;
  double colour[4] = {0, 0, 0, 1};
  zelo::builtin::ColourBlock deckColours[2]{};

 private:
  // The spare object of a set's kind for the selection bytes.
  TnVisualObject* SpareObject(int set, bool model);
  void FeedObject(const uint8_t* r, bool objectChanged);
  void FeedDeck(const uint8_t* r, bool newMedia);
  zelo::ifx::Image Coloured(const zelo::ifx::Image& image, const zelo::builtin::ColourBlock& block);
};

// Builds "status/layers" with one child "layer<n>" per layer bound to it.
// Logs "setupLayerStats %d\n".
void setupLayerStats(TnLayer* const* layers, int count);
