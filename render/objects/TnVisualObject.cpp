/*
 * Turns a layer's control values into the transform, colour and effect state of one drawn object,
 * and hands that state to plug-ins. The setters convert raw values and store them, with positions
 * scaled by a range that the objects share. For a draw, ResetForDraw disarms the old transition,
 * SetTransition may then arm a new one, and ApplyColour combines level, colour and transition into
 * the drawn values. ParameterCallback reports stored results, so its colour is that of the last
 * ApplyColour.
 */
#include "render/objects/TnVisualObject.h"

#include <atomic>
#include <cmath>

#include "core/LogPrintf.h"
#include "render/mgl/MglContext.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/RenderSupport.h"

namespace {
std::atomic<double> gModelRange{10.0};
std::atomic<double> gBackgroundRange{2000.0};

constexpr double kScaleSpan = 4.6;     // e^+-4.6: 0.01 to 100
constexpr double kOverallSpan = 6.9;   // e^+-6.9: 0.001 to 1000
constexpr double kSpinRateLimit = 10;  // degrees a frame at the ends

// Returns an exact 0 for the centre value 32767 instead of relying on the mapping, so an object at
// rest has no offset or turn.
double Centred16(uint16_t v, double range) {
  return v == kDmxCentre16 ? 0.0 : TnMapValue16(v, -range, range);
}
// The curve is exponential, so equal steps of v multiply by equal factors. With span 4.6, v =
// 32767 gives e^0 = 1 and v = 65535 gives e^4.6, about 99.5.
double Exp16(uint16_t v, double span) {
  return std::exp((static_cast<double>(v) - kDmxCentre16) * span / 32768.0);
}
}  // namespace

// The ranges are stored one after the other, so a reader on another thread can see one new and one
// old. An object picks up the model range at its next SetPosition; a posX already stored is not
// rescaled.
void SetVisualPositionScale(double model, double background) {
  gModelRange.store(model);
  gBackgroundRange.store(background);
}
double VisualModelPositionRange() {
  return gModelRange.load();
}
double VisualBackgroundPositionRange() {
  return gBackgroundRange.load();
}

TnVisualObject::TnVisualObject() {
  pluginValues.fill(0);
}

TnVisualObject::~TnVisualObject() = default;

// Two consecutive orders share a layer: 4 and 5 both give layerIndex 2.
void TnVisualObject::SetDrawOrder(int n) {
  drawOrder = n;
  layerIndex = n >> 1;
}

// The flags are cleared first, so a type outside 0 to 38 ends with no centring, clip or fit. Type
// 14, for example, is camera centred, fits to the mix, takes kFits10[(14 - 11) / 2], which is
// kFitWidth, and clips because it is even.
void TnVisualObject::SetType(int t) {
  type = t;
  camera_centred = fit_to_mix = clip_to_mix = false;
  fit_mode = kFitNone;
  if (t == 0) {
    clip_to_mix = true;
    return;
  }
  if (t < 0 || t > 38) return;
  const bool even = (t % 2) == 0;
  // Pairs of types share a fit: the order of fits within each group.
  static constexpr int32_t kFits10[5] = {kFitNone, kFitWidth, kFitHeight, kFitStretch, kFitInside};
  static constexpr int32_t kFits8[4] = {kFitWidth, kFitHeight, kFitStretch, kFitInside};
  clip_to_mix = even;
  if (t <= 10) {
    camera_centred = true;
    fit_mode = kFits10[(t - 1) / 2];
  } else if (t <= 20) {
    camera_centred = true;
    fit_to_mix = true;
    fit_mode = kFits10[(t - 11) / 2];
  } else if (t <= 28) {
    fit_mode = kFits8[(t - 21) / 2];
  } else {
    fit_to_mix = true;
    fit_mode = kFits10[(t - 29) / 2];
  }
}

void TnVisualObject::SetLevel(int v) {
  // Clamped before the cast, since a plain cast to eight bits would wrap 256 to 0.
  level = TnMapValue8(static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v), 0, 1);
}

void TnVisualObject::SetObject(void*, uint32_t object, uint32_t model) {
  objectSelect = object;
  modelSelect = model;
}

void TnVisualObject::SetColour(double r, double g, double b, double a) {
  colR = r / 255.0;
  colG = g / 255.0;
  colB = b / 255.0;
  colA = a / 255.0;
}

void TnVisualObject::SetPosition(uint16_t x, uint16_t y, uint16_t z) {
  // The subtraction is done in int, so the raw offsets run from -32767 to 32768 without wrapping.
  rawX = x - kDmxCentre16;
  rawY = y - kDmxCentre16;
  rawZ = z - kDmxCentre16;
  const double range = VisualModelPositionRange();
  posX = Centred16(x, range);
  posY = Centred16(y, range);
  posZ = Centred16(z, kVisualZRange);
}

void TnVisualObject::SetRotation16(uint16_t x, uint16_t y, uint16_t z) {
  rotX = Centred16(x, 360);
  rotY = Centred16(y, 360);
  rotZ = Centred16(z, 360);
}

void TnVisualObject::SetScale(uint16_t x, uint16_t y, uint16_t z) {
  scaleX = Exp16(x, kScaleSpan);
  scaleY = Exp16(y, kScaleSpan);
  scaleZ = Exp16(z, kScaleSpan);
}

void TnVisualObject::SetSpinRate(uint8_t x, uint8_t y, uint8_t z) {
  auto rate = [](uint8_t v, double& r, double& angle) {
    // The rest value also zeroes the angle, so the object returns to its unspun pose; other values
    // set the rate and leave the angle alone.
    if (v == kSpinRest) {
      r = 0;
      angle = 0;
    } else {
      r = TnMapValue8(v, -kSpinRateLimit, kSpinRateLimit);
    }
  };
  rate(x, spinRateX, spinX);
  rate(y, spinRateY, spinY);
  rate(z, spinRateZ, spinZ);
}

void TnVisualObject::SetOverallScale(uint16_t v) {
  overallScale = Exp16(v, kOverallSpan);
}

void TnVisualObject::SetEffect(const uint8_t* block, int slot) {
  if (!block || slot < 0 || slot >= kEffectSlots) return;
  // Compared before the copy below overwrites the old block, so the effect is selected again only
  // when its first byte changes, while the block's values are applied on each accepted call.
  if (block[0] != effectBlocks[slot][0]) effects[slot].Select3DEffect(block[0]);
  for (int i = 0; i < kEffectBlockBytes; ++i) effectBlocks[slot][i] = block[i];
  effects[slot].ApplyDmxBlock(block);
}

void TnVisualObject::SetRotation(double x, double y, double z) {
  rotX = x;
  rotY = y;
  rotZ = z;
}

void TnVisualObject::SetTransition(uint32_t direction, uint32_t parameter, uint32_t t, double amount) {
  transitionDirection = direction;
  transitionParameter = parameter;
  transitionType = t;
  transitionAmount = amount;
  transitionActive = true;
}

void TnVisualObject::SetSpinAngles(double x, double y, double z) {
  spinX = x;
  spinY = y;
  spinZ = z;
  spinRateX = spinRateY = spinRateZ = 0;
}

void TnVisualObject::ApplyColour(mglContext* cx) {
  double f = level;
  if (transitionActive) {
    const bool builtIn = transitionType >= 250 && transitionType <= 255;
    // An object that is not a model passes type 0 unless the type is 250 to 255, so other plug-in
    // types do not reach GetTransitionAmount for it.
    f *= GetTransitionAmount(isModel || builtIn ? transitionType : 0, transitionDirection != 0,
                             static_cast<float>(transitionAmount));
  }
  // colA scales the three colours but not the fourth value: with level 0.5, colA 0.5, colR 1 and
  // no transition, drawnR is 0.25 and drawnLevel 0.5. The results are stored even when cx is null.
  const double k = colA * f;
  drawnR = colR * k;
  drawnG = colG * k;
  drawnB = colB * k;
  drawnLevel = f;
  if (cx)
    mglColor4f(cx, static_cast<float>(drawnR), static_cast<float>(drawnG), static_cast<float>(drawnB),
               static_cast<float>(f));
}

void TnVisualObject::DrawTransitionPlugin() {
  if (isModel && transitionActive && transitionType != 0)
    TnDrawTransitionPlugin(transitionType, transitionParameter, this, transitionDirection != 0, nullptr);
}

// Must run before SetTransition for a draw, because it disarms whatever transition is set.
int TnVisualObject::ResetForDraw(bool apply) {
  transitionActive = false;
  pluginValues.fill(kPluginValueRest);
  return apply ? Apply3DEffects() : 0;
}

int TnVisualObject::Apply3DEffects() {
  int answer = 0;
  for (int i = 0; i < kEffectSlots; ++i) {
    // An object effect loads false and marks its slot 3D-only.
    if (!effects[i].is3DOnly()) continue;
    // The loop goes on after an answer of 1 so that later slots run too. A slot skipped above
    // keeps its earlier effectResults entry.
    effectResults[i] = effects[i].Apply3DEffect(this, static_cast<float>(EffectFactor()));
    if (effectResults[i] == 1) answer = 1;
  }
  return answer;
}

void TnVisualObject::UpdateSpin() {
  const std::array<float, 3> a = spin.Update(spinDmxX, spinDmxY, spinDmxZ, spinFadeCode);
  spinX = a[0];
  spinY = a[1];
  spinZ = a[2];
}

void TnVisualObject::ClipToMix(mglContext* cx) const {
  const std::shared_ptr<zelo::RenderMix>& mix = currentMix;
  if (!clip_to_mix || !mix) {
    mglResetClipCorners(cx);
    mglEnableClipCorners(false, cx);
    return;
  }
  // The mix's corners and bounds are in camera space (y up from the
  // surface's bottom); the clip is in the surface's pixels, whose rows count
  // from the top.
  const double height = zelo::RenderWorldRect().height;
  if (mix->mixRotation() != 0) {
    const std::array<zelo::MixPoint, 4> tv = mix->texVerts();
    // Three corners are enough for a parallelogram; the fourth follows from them.
    const float corners[6] = {static_cast<float>(tv[0].x), static_cast<float>(height - tv[0].y),
                              static_cast<float>(tv[3].x), static_cast<float>(height - tv[3].y),
                              static_cast<float>(tv[1].x), static_cast<float>(height - tv[1].y)};
    mglEnableClipCorners(true, cx);
    mglSetClipCorners(cx, corners);
  } else {
    mglEnableClipCorners(false, cx);
    const zelo::MixRect b = mix->mixCamBounds();
    // The flipped rectangle starts at its top edge: with height 1080, b.y 100 and b.height 200,
    // the first row is 1080 - 300 = 780.
    mglSetClipRect(cx, static_cast<float>(b.x), static_cast<float>(height - (b.y + b.height)),
                   static_cast<float>(b.width), static_cast<float>(b.height));
  }
}

void TnVisualObject::ClipEnd(mglContext* cx) const {
  if (!clip_to_mix) return;
  const zelo::MixRect w = zelo::RenderWorldRect();
  mglSetClipRect(cx, static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.width),
                 static_cast<float>(w.height));
}

int32_t TnVisualObject::ParameterCallback(TnVisualObject* o, zelo::VisualHostRecord& r, int kind) {
  if (!o) return -1;
  switch (kind) {
    case 4:
      r.floats[0] = static_cast<float>(o->drawnR);
      r.floats[1] = static_cast<float>(o->drawnG);
      r.floats[2] = static_cast<float>(o->drawnB);
      r.floats[3] = static_cast<float>(o->drawnLevel);
      return 0;
    case 5: {
      const double v[14] = {o->overallScale, o->scaleX, o->scaleY, o->scaleZ, o->posX,  o->posY,  o->posZ,
                            o->rotX,         o->rotY,   o->rotZ,   o->spinX,  o->spinY, o->spinZ, 0};
      for (int i = 0; i < 13; ++i) r.values[i] = static_cast<float>(v[i]);
      return 0;
    }
    case 8: {
      const std::array<float, 3> h = o->HalfSize();
      for (int i = 0; i < 3; ++i) r.floats[i] = h[i];
      return 0;
    }
    case 10:
      for (int i = 0; i < 4; ++i)
        r.words[i] = static_cast<uint64_t>(static_cast<int64_t>(o->pluginValues[i]));
      return 0;
    case 11:
      for (int i = 0; i < 4; ++i) {
        const int64_t v = static_cast<int64_t>(r.words[i]);
        // A negative word leaves its value as it was, so a plug-in can change some of the four
        // alone.
        if (v >= 0) o->pluginValues[i] = static_cast<int32_t>(v);
      }
      return 0;
    case 14:
      r.words[0] = static_cast<uint64_t>(o->drawOrder + 2);
      return 0;
    case 17:
      return 0;
    case 259:
      o->LegacyTransforms(r.floats);
      return 0;
    case 2:
      r.words[0] = (o->storedSize[0] != 0 && o->storedSize[1] != 0) ? 1 : 0;
      r.words[1] = o->storedSize[0];
      r.words[2] = o->storedSize[1];
      r.floats[0] = static_cast<float>(o->storedScale);
      return 0;
    case 3:
      r.words[0] = kPluginValueRest;
      r.words[1] = (o->storedFlag && o->storedValue >= 8) ? 0 : static_cast<uint64_t>(o->storedValue);
      r.words[2] = 0;
      r.words[3] = 0;
      return 0;
    case 6:
      for (int i = 0; i < 16; ++i) r.bytes[i] = o->storedBytes[i];
      return 0;
    default:
      LogPrintf("TnModel: Unknown callback %d\n", kind);
      return -1;
  }
}
