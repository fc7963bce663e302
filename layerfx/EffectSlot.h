#pragma once
// What an effect description makes of a slot (TnEffect's backend): an image
// filter of the effects library or the framework with its parameter
// controls, image inputs from files and layers, a colour look-up cube, live
// DMX data, audio images and face tracking; an object effect for a visual
// object; or an ISF shader drawn by the ISF renderer with its input mappings
// (EffectSlotISF.cpp).
//
// The description format (keys compared as stated):
//   "Filter Name", "ISFShaderFile" (wins), "UserVisibleName", "Effect3D",
//   "AudioInputWaveform" / "AudioInputFFT" / "AudioInputLevel" (booleans),
//   for ISF shaders "ISFOutputFlipY", "ISFInputMappings" and "inputData",
//   "Parameters", or "V3Parameters" unless a legacy DMX profile is selected:
//   per filter input a dictionary whose keys (any case) are, at most one of
//   "ImageIn" (0/1), "ImageOut", "FadeStatus", "Channel" (a control),
//   "Extent", "ImageOffset", "Vector" (two numbers), "Color" (four or more),
//   "String", "Value", "Flipped"; and each of "ImageFromLayer", "ImageFile",
//   "ImageCubeMapFile", "FilePath", "ScreenOffsetXY", "LiveControlData".
// Descriptions come from media files: a key of the wrong type counts as
// absent, an entry that is no dictionary is skipped.
//
// Threads: the owner's, one at a time; no lock of its own.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "layerfx/CubeMapFiles.h"
#include "layerfx/EffectPlugins.h"
#include "layerfx/FaceTracker.h"
#include "layerfx/FilterControl.h"
#include "layerfx/ISFMappings.h"
#include "layerfx/builtin/TnEffect.h"
#include "platform/imagefilter/Filter.h"

namespace zelo::builtin {
class ZeloCrossfadeEffect;
}
namespace zelo::gpu {
class MtlTexture;
class MtlCommandBuffer;
class MtlDevice;
}  // namespace zelo::gpu
namespace zelo::ifx {
class ImageContext;
}

namespace zelo {

class ZeloISFRenderer;

// ISF output flip modes ("ISFOutputFlipY").
inline constexpr int kISFFlipAuto = 0, kISFFlipYes = 1, kISFFlipNo = 2;
inline constexpr size_t kISFInputTextureLimit = 4;  // reusable input textures per slot

// A relative "ISFShaderFile" is looked for in the support folder, then among
// the application's resources by its last component; an absolute one must
// be a plain file. Empty (logged) when neither holds.
std::string ResolveISFShaderURL(const std::string& path);
// "ISFOutputFlipY" (else "isfOutputFlipY") of a description: 1 flip, 2 no
// flip, 0 auto (a generator in an effect slot flips).
int ISFFlipModeOf(const Value& description);
// Compiles a description's shader ahead of use.
void PrewarmISFEffect(const Value& description);
// A string cut to limit characters with "..." appended.
std::string TruncateForDisplay(const std::string& text, size_t limit);

// The texts of an ISF error card.
struct ISFErrorCardText {
  std::string heading;  // "ISF EFFECT ERROR" or "ISF TRANSITION ERROR"
  std::string context;  // "Layer: %d    Effect: %03d"
  std::string name, shader, title, text;
};

inline constexpr int kEffectImageSlots = 3;
inline constexpr int kWhiteImageSide = 512;
inline constexpr uint32_t kEffectFolderLayers = 0;  // an image slot's folder number: another layer's image

class EffectSlot : public TnEffectBackend {
 public:
  explicit EffectSlot(TnEffect& slot);
  ~EffectSlot() override;

  bool Load(bool transition, int number, bool only3D) override;
  void ControlValuesChanged(const uint8_t* bytes, int count) override;
  void ParameterPairChanged(int first) override;
  bool GetDisplayName(std::string* out) const override;
  bool SupportsClear() const override { return supportsClear_; }
  void Clear() override;
  ifx::Image ProcessImage(const ifx::Image& input, const void* player,
                          const std::shared_ptr<void>& commandBuffer) override;
  ifx::Image ProcessTransition(const ifx::Image& outgoing, const ifx::Image& incoming,
                               float progress) override;
  int Apply3DEffect(void* visualObject, float level) override;
  int Draw3DEffect(void* visualObject, void* drawArguments) override;

  // The steps processing shares.
  void ApplyImageInputs();
  // Null for slots above 2 or not configured; white for a missing file or
  // layer; matched to sRGB when asked.
  ifx::Image ImageSlotImage(int slot, bool toSRGB);
  void ApplyLiveControlData();
  // The variant whose length, address and universe are parameter indices.
  void ApplyLiveDataFromParameters();
  void ApplyAudioImages();
  bool HasComputedFaceInputs() const;
  // The control's value (forced) as a float, else fallback.
  float GetControlFloat(const std::string& parameterName, float fallback);
  void DetectFaceNow(const ifx::Image& image);
  void ResetFaceState();
  void SetFaceState(const FaceTrackState& state);

  // What a load made (tests and diagnostics).
  const ifx::FilterRef& filter() const { return filter_; }
  const std::vector<std::shared_ptr<ZeloFilterControl>>& controls() const { return controls_; }
  const std::string& imageInputName(int i) const { return imageInputs_[size_t(i & 1)]; }
  const std::string& outputKey() const { return outputKey_; }
  const std::string& extentKey() const { return extentKey_; }
  std::array<float, 2> extentFactors() const { return extentFactors_; }
  const std::string& fadeStatusKey() const { return fadeStatusKey_; }
  const std::string& liveDataKey() const { return liveDataKey_; }
  bool isISF() const { return isf_; }
  // ISF state (tests and diagnostics).
  int isfFlipMode() const { return flipMode_; }
  bool isfLatchOpen() const { return latchOpen_; }
  bool isfLoadFailed() const { return loadFailed_; }
  bool isfGotDmx() const { return gotDmx_; }
  const std::string& isfShaderPath() const { return shaderPath_; }
  const std::string& isfErrorTitle() const { return errorTitle_; }
  const std::string& isfErrorText() const { return errorText_; }
  const std::vector<ISFInputMapping>& isfMappings() const { return mappings_; }
  const std::optional<std::vector<uint8_t>>& isfLiveData() const { return liveData_; }
  std::vector<std::string> isfInputTextureKeys() const;
  ZeloISFRenderer* isfRenderer() const { return renderer_.get(); }
  bool isfTakesInputImage() const { return takesInputImage_; }
  // The card's texts for the stored error, and the card over rect (none
  // unless "showDiagnostics" is on and an error is stored).
  ISFErrorCardText ISFErrorCardTexts() const;
  ifx::Image ISFErrorImage(const ifx::Rect& rect);
  // Cards drawn so far (a card is drawn once per distinct text and size).
  uint64_t isfErrorCardsDrawn() const { return errorCardsDrawn_; }
  void SetISFError(const std::string& title, const std::string& text);
  void ClearISFError();
  // True when the ISF slot can render (reloads after a content rescan).
  bool EnsureISFCurrent();
  // The live-data byte that chooses image slot i's file or layer, if any.
  std::optional<int> ImageSlotDataByte(int slot) const;
  // The picture drawn into the slot's texture for (name, size, format) and
  // handed to the shader under name.
  bool BindISFImage(const ifx::Image& image, const std::string& name, gpu::MtlDevice& device,
                    ifx::ImageContext& context, gpu::MtlCommandBuffer& commandBuffer);
  // At most four per slot: a new key lets one of the others go.
  std::shared_ptr<gpu::MtlTexture> ReusableInputTexture(gpu::MtlDevice& device, int width, int height,
                                                        const std::string& name);
  bool crossfades() const { return crossfade_ != nullptr; }
  bool takesFrameTime() const { return takesFrameTime_; }
  uint32_t audioMask() const { return audioMask_; }
  bool cubeApplied() const { return cube_; }
  const std::shared_ptr<const ZeloCubeMapFile>& currentCube() const { return currentCube_; }
  const FaceTrackState& faceState() const { return face_; }
  bool faceValid() const { return faceValid_; }
  ZeloFaceTracker* faceTracker() const { return faceTracker_.get(); }
  // Tests give the slot a tracker with their own detector.
  void setFaceTracker(std::unique_ptr<ZeloFaceTracker> tracker) { faceTracker_ = std::move(tracker); }
  ZvoObjectEffectState& objectState() { return objectState_; }

  struct ImageSlot {
    std::string inputName;
    ifx::Image cached;
    bool configured = false;
    int32_t fileSelector = 0;  // 1..10: the parameter value (selector - 1) adds to the file number
    int32_t fileNumber = 0;
    uint32_t folderNumber = 0;  // 0: another layer's image; else an effect image folder's base
    int32_t lastFileNumber = -1;
    int32_t dataOffset = -1;  // ISF live-data selection
    int32_t dataBytes = 0;
  };
  const ImageSlot& imageSlot(int i) const { return slots_[size_t(i)]; }

 private:
  void reset();
  void buildFilter(const Value& description, const std::string& name);
  void applyParameterEntry(const std::string& input, const Value& entry, std::vector<bool>& configuredNow);
  // An "ImageFromLayer" or "ImageFile" dictionary for input; the slot it set, or -1.
  int configureImageSlot(const std::string& input, bool fromLayer, const Value& value,
                         std::vector<bool>& configuredNow);
  void releaseAudio();
  uint64_t frameTime(const void* player) const;
  void trackFace(const ifx::Image& tracked);
  ifx::Image result(const ifx::Image& input);

  TnEffect& slot_;
  ifx::FilterRef filter_;
  std::vector<std::shared_ptr<ZeloFilterControl>> controls_;
  std::array<std::string, 2> imageInputs_;
  std::string outputKey_;
  std::string extentKey_;
  std::array<float, 2> extentFactors_{};
  std::string imageOffsetKey_;
  std::array<float, 2> offsetFactors_{};
  std::string fadeStatusKey_;
  std::string liveDataKey_;
  int32_t liveLength_ = 0, liveAddress_ = 0, liveUniverse_ = 0;
  ZeloFilterControl* syncModeControl_ = nullptr;
  bool takesFrameTime_ = false;
  bool supportsClear_ = false;
  bool faceInputs_ = false;       // the filter has the computed face inputs
  bool confidenceInput_ = false;  // and a tracking-confidence input
  std::array<ImageSlot, kEffectImageSlots> slots_;
  bool cube_ = false;
  int32_t cubeSelector_ = 0;
  std::shared_ptr<const ZeloCubeMapFile> currentCube_;
  ZvoObjectEffectState objectState_{};
  uint32_t audioMask_ = 0;
  bool audioRegistered_ = false;
  // Made when a filter first asks for face tracking.
  std::unique_ptr<ZeloFaceTracker> faceTracker_;
  FaceTrackState face_;
  bool faceValid_ = false;
  // ISF (EffectSlotISF.cpp).
  bool loadISF(const Value& description, int number, uint32_t audioMask);
  void ConfigureISFImageInputs(const Value& parameters);
  void SnapshotLiveData();
  ifx::Image processISF(const ifx::Image& input, const std::shared_ptr<gpu::MtlCommandBuffer>& owner);
  ifx::Image transitionISF(const ifx::Image& outgoing, const ifx::Image& incoming, float progress);
  struct NamedImage {
    const char* name;
    ifx::Image image;
  };
  ifx::Image RenderISF(const std::vector<NamedImage>& images, const ifx::Image& fallback, bool waitForData,
                       bool bindImageSlots, const ifx::Rect& rect, bool errorImage, const char* label);
  void BindISFAudioInputs(gpu::MtlDevice& device, ifx::ImageContext& context,
                          gpu::MtlCommandBuffer& commandBuffer);
  // Before a render: the image slots (when asked), audio images and mappings.
  void BindISFInputs(bool imageSlots, const char* what, gpu::MtlDevice& device, ifx::ImageContext& context,
                     gpu::MtlCommandBuffer& commandBuffer);
  ifx::Image ErrorImageOr(const ifx::Image& image, ifx::Rect rect);
  // The same for a picture in sRGB: the card comes matched to it.
  ifx::Image SRGBErrorImageOr(const ifx::Image& image, ifx::Rect rect);
  // A diagnostic line, written only while the latch is open; close: the
  // line closes it.
  void diagnostic(const std::string& line, bool close = true);
  void resetISF();

  bool isf_ = false;
  std::string shaderPath_;
  bool latchOpen_ = false;
  bool gotDmx_ = false;
  bool loadFailed_ = false;
  int flipMode_ = kISFFlipAuto;
  bool takesInputImage_ = false;
  uint32_t contentGeneration_ = 0;
  std::unique_ptr<ZeloISFRenderer> renderer_;
  std::vector<ISFInputMapping> mappings_;
  std::map<std::string, std::shared_ptr<gpu::MtlTexture>> inputTextures_;
  int32_t isfUniverse_ = 0, isfAddress_ = 0, isfLength_ = 0;
  std::optional<std::vector<uint8_t>> liveData_;  // none: no snapshot could be taken
  std::string errorTitle_, errorText_;
  ifx::Image errorImage_;
  std::string errorKey_;
  uint64_t errorCardsDrawn_ = 0;
  // A transition number without a description crossfades.
  std::unique_ptr<builtin::ZeloCrossfadeEffect> crossfade_;
};

std::unique_ptr<TnEffectBackend> MakeEffectSlot(TnEffect& slot);
// The picture moved into the middle of width x height ("ZECenterImage");
// unchanged when it has that size or the filter is missing.
ifx::Image CentreImageInto(const ifx::Image& image, double width, double height);

}  // namespace zelo
