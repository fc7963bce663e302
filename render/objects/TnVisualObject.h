#pragma once
// The base of what a layer draws into the mixes: the background (a flat
// picture) and the 3D model. It holds the transform, colour, transition,
// spin and effect state both share, set from the layer's control record on
// every full control update, and answers the queries of transition and
// effect plug-ins about the object.
#include <array>
#include <cstdint>
#include <memory>

#include "control/DisplayObject.h"
#include "layerfx/builtin/TnEffect.h"
#include "render/objects/RenderMixes.h"
#include "render/objects/SpinRotationControl.h"
#include "render/scene/TnFrameBufferObject.h"

struct mglContext;
struct ZeloRenderingPass;
namespace zelo {
class TnMediaItem;
}

// The position ranges: +-10 x "position_scale" for models, +-2000 x it for
// backgrounds (pixels of a 1920 x 1080 frame); z is always +-500.
void SetVisualPositionScale(double model, double background);
double VisualModelPositionRange();
double VisualBackgroundPositionRange();
inline constexpr double kVisualZRange = 500.0;
inline constexpr uint16_t kDmxCentre16 = 32767;
inline constexpr int kEffectSlots = 4;
inline constexpr int kEffectBlockBytes = 6;
inline constexpr int kPluginValueRest = 127;

enum FitMode : int32_t { kFitNone = 0, kFitHeight = 1, kFitWidth = 2, kFitStretch = 3, kFitInside = 4 };

class TnVisualObject {
 public:
  virtual ~TnVisualObject();
  TnVisualObject(const TnVisualObject&) = delete;
  TnVisualObject& operator=(const TnVisualObject&) = delete;

  virtual void SetDrawOrder(int n);
  virtual void SetType(int type);
  virtual void SetLevel(int v);
  virtual void SetObject(void* layer, uint32_t objectSelect, uint32_t modelSelect);
  virtual void SetColour(double r, double g, double b, double a);
  virtual void SetPosition(uint16_t x, uint16_t y, uint16_t z);
  virtual void SetRotation16(uint16_t x, uint16_t y, uint16_t z);
  virtual void SetScale(uint16_t x, uint16_t y, uint16_t z);
  virtual void SetSpinRate(uint8_t x, uint8_t y, uint8_t z);
  virtual void SetOverallScale(uint16_t v);
  virtual void SetEffect(const uint8_t* block, int slot);
  virtual void Release() {}
  virtual bool NeedsLighting() const { return false; }
  virtual std::array<float, 2> VignetteSize() const { return {0, 0}; }
  virtual void SetRotation(double x, double y, double z);
  virtual void SetTransition(uint32_t direction, uint32_t parameter, uint32_t type, double amount);
  virtual void SetSpinAngles(double x, double y, double z);
  // Draws the layer picture spec into the current mix on the pass's global
  // surface context.
  virtual void Draw(ZeloRenderingPass* pass, zelo::TnMediaItem* media, const ZeloTextureSpec& spec,
                    bool forced) = 0;
  // Whether Draw takes a spec whose texture runs upside down (spec.flipped);
  // any other object is handed the upright texture.
  virtual bool DrawsTurnedTextures() const { return false; }
  // Sets the context's colour from colour, level and transition.
  virtual void ApplyColour(mglContext* cx);
  // A model in a transition draws through the transition plug-in of its type.
  virtual void DrawTransitionPlugin();
  // Transition off, plug-in values at rest; with apply the 3D effects run and
  // their answer (1: an effect drew the object) is returned.
  virtual int ResetForDraw(bool apply);
  virtual void AfterDraw() {}
  virtual int Apply3DEffects();
  virtual double EffectFactor() const { return 1.0; }
  virtual std::array<float, 3> HalfSize() const { return {1, 1, 1}; }
  virtual void LegacyTransforms(const float* vector) { (void)vector; }
  virtual std::array<float, 4> DrawInfo() const { return {0, 0, 0, 1.0f}; }
  virtual bool Visible() const { return level > 0; }
  // The context the object last drew into (plug-ins draw there), or null.
  virtual mglContext* DrawingContext() const { return nullptr; }
  TnEffect* EffectSlot(int n) { return n >= 0 && n < kEffectSlots ? &effects[n] : nullptr; }

  // Plug-in queries the host callback does not answer itself: 0, or -1 (logged
  // "TnModel: Unknown callback %d\n") for a kind it does not know.
  static int32_t ParameterCallback(TnVisualObject* object, zelo::VisualHostRecord& record, int kind);

  int32_t drawOrder = 0;
  int32_t layerIndex = 0;
  int32_t rawX = 0, rawY = 0, rawZ = 0;
  double posX = 0, posY = 0, posZ = 0;
  double rotX = 0, rotY = 0, rotZ = 0;
  double overallScale = 1;
  double scaleX = 1, scaleY = 1, scaleZ = 1;
  uint32_t objectSelect = 0, modelSelect = 0;
  double spinX = 0, spinY = 0, spinZ = 0;
  double spinRateX = 0, spinRateY = 0, spinRateZ = 0;
  double level = 0;
  double colR = 1, colG = 1, colB = 1, colA = 1;
  double drawnR = 1, drawnG = 1, drawnB = 1, drawnLevel = 0;
  double transitionAmount = 1;
  uint32_t transitionType = 0;
  uint32_t transitionParameter = 0, transitionDirection = 0;
  bool transitionActive = false;
  bool isModel = false;
  std::array<int32_t, 4> pluginValues{};
  int32_t maskCode = 0;
  int32_t meshBlendingMode = 0;
  uint32_t spinDmxX = kSpinRest, spinDmxY = kSpinRest, spinDmxZ = kSpinRest, spinFadeCode = 0;
  SpinRotationControl spin;
  TnEffect effects[kEffectSlots];
  std::array<std::array<uint8_t, kEffectBlockBytes>, kEffectSlots> effectBlocks{};
  std::array<int32_t, kEffectSlots> effectResults{};
  int32_t type = 0;
  bool camera_centred = false, clip_to_mix = false, fit_to_mix = false;
  int32_t fit_mode = kFitNone;
  std::shared_ptr<void> heldObject;
  std::shared_ptr<zelo::RenderMix> currentMix;
  // Kinds 2, 3 and 6 of the parameter callback: sizes, a value and 16 bytes
  // that plug-ins read back as they stored them.
  uint32_t storedSize[2] = {0, 0};
  double storedScale = 0;
  int32_t storedValue = 0;
  bool storedFlag = false;
  uint8_t storedBytes[16] = {};
  // Set by the layer (record byte 54) and read by the background.
  uint32_t remapConfiguration = 0;

 protected:
  TnVisualObject();
  // Updates the spin control from the layer's spin values.
  void UpdateSpin();
  // The draw's clip: with clip_to_mix, the current mix (the parallelogram of
  // a rotated one), else none; ClipEnd gives the whole surface back.
  void ClipToMix(mglContext* cx) const;
  void ClipEnd(mglContext* cx) const;
};
