/*
 * Decodes an output's 98-byte DMX block into values the renderer can use and keeps the list of
 * masters. updateDMX is the entry point: it stores the block, then derives keystone, edge, camera,
 * placement and effect state from it. The remaining work happens on demand: colours are combined
 * in getRenderColours, camera matrices are rebuilt when marked changed, and drawShutters reads the
 * stored block at draw time. Keystone and camera bytes are kept as separate copies, so unchanged
 * input does not trigger new calculations.
 */
#include "render/scene/MasterControl.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "control/DmxProfiles.h"
#include "core/LogPrintf.h"
#include "render/objects/RenderMixes.h"
#include "render/objects/Zelo3DObject.h"
#include "render/scene/RenderingPass.h"

namespace mo = master_offsets;

namespace {

constexpr float kByteScale = 0.00392156862745098f;            // 1 / 255
constexpr float kEdgeScale = 0.00196078431372549f;            // 0.5 / 255
constexpr float kPowerScale = 0.003937007874015748f;          // 1 / 254
constexpr float kRotationDegrees = 0.0054931640625f;          // 180 / 32768
constexpr float kFovDegrees = 0.3515625f;                     // 90 / 256
constexpr float kShutterBlendScale = 0.0007843137254901962f;  // 0.2 / 255
constexpr float kBladeCentre = 0.498039215803f;               // 127 / 255
constexpr double kDampingSeconds = 0.033333;
constexpr int32_t kCentre16 = 32767;

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
// Maps 32767 to 0 and 65535 to 1.0; 0 gives just above -1.
double centred(const uint8_t* p) {
  return (static_cast<int32_t>(be16(p)) - kCentre16) / 32768.0;
}

// A function-local static is built on first use, so registering a factory does not depend on
// static initialisation order.
std::function<std::unique_ptr<MasterEffect>()>& effectFactory() {
  static std::function<std::unique_ptr<MasterEffect>()> f;
  return f;
}

std::vector<std::unique_ptr<ZeloMasterControl>>& masterList() {
  static std::vector<std::unique_ptr<ZeloMasterControl>> list;
  return list;
}

// 0x7FFF is 32767, the neutral point of the colour words: gain 1, brightness 0, contrast 1.
void setBlockDefaults(uint8_t* dmx) {
  dmx[mo::kIntensity] = 255;
  for (size_t at : {mo::kRed, mo::kGreen, mo::kBlue, mo::kBrightness, mo::kContrast}) {
    dmx[at] = 0x7F;
    dmx[at + 1] = 0xFF;
  }
}


}  // namespace

// Gains, intensity and contrast of the two blocks multiply, while brightness adds because its
// neutral value is 0. Intensity is also returned as the alpha factor.
MasterColours ZeloMasterColourControls(const uint8_t* m, const uint8_t* g) {
  auto read = [](const uint8_t* b, float* i, float* rr, float* gg, float* bb, float* bri, float* cst) {
    *i = b[mo::kIntensity] * kByteScale;
    *rr = be16(b + mo::kRed) / 32767.0f;
    *gg = be16(b + mo::kGreen) / 32767.0f;
    *bb = be16(b + mo::kBlue) / 32767.0f;
    *bri = be16(b + mo::kBrightness) / 32767.0f - 1.0f;
    *cst = be16(b + mo::kContrast) / 32767.0f;
  };
  float i, R, Gr, B, bri, cst;
  read(m, &i, &R, &Gr, &B, &bri, &cst);
  if (g) {
    float i2, R2, G2, B2, bri2, cst2;
    read(g, &i2, &R2, &G2, &B2, &bri2, &cst2);
    i *= i2;
    R *= R2;
    Gr *= G2;
    B *= B2;
    bri += bri2;
    cst *= cst2;
  }
  // Gains above unity both multiply and lift the channel.
  auto lift = [i](float gain) { return gain > 1.0f ? 0.5f * i * (gain - 1.0f) * (gain - 1.0f) : 0.0f; };
  // At full intensity a gain of 2 adds 0.5 x 1 x 1 = 0.5 to its channel; a gain of 1 or less adds
  // nothing.
  return {i, R, Gr, B, i, lift(R), lift(Gr), lift(B), 0.0f, bri, cst};
}

void ZeloSetMasterEffectFactory(std::function<std::unique_ptr<MasterEffect>()> factory) {
  effectFactory() = std::move(factory);
}

ZeloMasterControl::ZeloMasterControl(const char* definition) {
  setBlockDefaults(dmx);
  colours_ = ZeloMasterColourControls(dmx, nullptr);
  render_cols = {{1, 1, 1, 1}, {0, 0, 0, 0}, 0, 1};
  projection_.matrix = MatrixIdentity();
  view_.matrix = MatrixIdentity();
  // Without a definition valid stays false, so updateDMX ignores every block and the neutral
  // defaults set above remain.
  if (definition && *definition) {
    index = static_cast<uint32_t>(std::strtoul(definition, nullptr, 10));
    valid = true;
  }
}

ZeloMasterControl* ZeloMasterControl::ZeloAddMasterControl(const char* definition) {
  // The list owns the masters through pointers, so the returned address survives growth of the
  // vector until removeAllMasterControls. Duplicate numbers are not rejected; masterControlNumber
  // returns the first one added.
  masterList().push_back(std::make_unique<ZeloMasterControl>(definition));
  return masterList().back().get();
}

ZeloMasterControl* ZeloMasterControl::defaultMaster() {
  static ZeloMasterControl* master = new ZeloMasterControl(nullptr);  // lives for the process
  return master;
}

const std::vector<std::unique_ptr<ZeloMasterControl>>& ZeloMasterControl::masterControls() {
  return masterList();
}

ZeloMasterControl* ZeloMasterControl::masterControlNumber(uint32_t n) {
  if (static_cast<int64_t>(n) > zelo::DmxOutputMasterCount()) return nullptr;
  for (auto& m : masterList())
    if (m->index == n) return m.get();
  return nullptr;
}

void ZeloMasterControl::removeAllMasterControls() {
  masterList().clear();
}

void ZeloMasterControl::updateDMX(const uint8_t* d) {
  if (!valid || !d) return;
  std::memcpy(dmx, d, kMasterBlockBytes);
  lev = d[mo::kIntensity];
  r = d[mo::kRed];
  g = d[mo::kGreen];
  b = d[mo::kBlue];
  br = d[mo::kBrightness];
  ct = d[mo::kContrast];
  colours_ = ZeloMasterColourControls(d, nullptr);

  const uint8_t* k = d + mo::kCorner1X;
  // The applied flag forces the first pass, since an all-zero block would otherwise match the
  // zeroed copy and leave the points unset.
  if (!keystoneApplied_ || std::memcmp(keystone_dmx, k, kMasterKeystoneBytes) != 0) {
    std::memcpy(keystone_dmx, k, kMasterKeystoneBytes);
    keystoneApplied_ = true;
    auto u = [k](int word) { return centred(k + 2 * word); };  // corner_1x is word 0
    // The points are stored in the order of DMX corners 4, 3, 1, 2, and each corner has its own
    // sign pattern. Readers of keystonePoints depend on both.
    keystone_pts[0] = {u(6), u(7)};
    keystone_pts[1] = {-u(4), u(5)};
    keystone_pts[2] = {u(0), -u(1)};
    keystone_pts[3] = {-u(2), -u(3)};
    // The fifth point comes from the linearity words, which are words 8 and 9 of the compared
    // range; 32767 gives 0.5.
    keystone_pts[4] = {(be16(d + mo::kLinearityX) - kCentre16) / 65536.0 + 0.5,
                       (be16(d + mo::kLinearityX + 2) - kCentre16) / 65536.0 + 0.5};
  }

  // Codes 1 to 3 choose that curve and 4 chooses curve 4 without vignette; 11 to 14 do the same
  // with the grid on. Code 0 turns keystone off, and any other code keeps curve 2 with keystone
  // active.
  const int curveCode = d[mo::kCurve];
  keystone_active = curveCode != 0;
  vignette_active = true;
  keystoneGrid = false;
  int curve = 2;
  if (curveCode >= 1 && curveCode <= 3) {
    curve = curveCode;
  } else if (curveCode == 4) {
    curve = 4;
    vignette_active = false;
  } else if (curveCode >= 11 && curveCode <= 13) {
    curve = curveCode - 10;
    keystoneGrid = true;
  } else if (curveCode == 14) {
    curve = 4;
    vignette_active = false;
    keystoneGrid = true;
  }
  static constexpr int32_t kEdgeIds[4] = {1, 4, 3, 2};
  // An edge byte of 255 gives an amount of 0.5, and a power byte of 127 gives 0.5.
  for (int e = 0; e < 4; ++e)
    vign[e] = {kEdgeIds[e], curve, d[mo::kEdge1 + e] * kEdgeScale, d[mo::kPower] * kPowerScale};

  const uint8_t* cam = d + mo::kCameraEnable;
  // The value 255 only marks the matrices invalid. The camera copy and cached matrices stay, so
  // returning with the same bytes needs no rebuild.
  if (d[mo::kCameraEnable] == 255) {
    matrixValid = viewMatrixValid = projectionMatrixValid = false;
  } else {
    if (!cameraApplied_ || std::memcmp(camera_dmx, cam, kMasterCameraBytes) != 0) {
      std::memcpy(camera_dmx, cam, kMasterCameraBytes);
      cameraApplied_ = true;
      matrixChanged = viewMatrixChanged = projectionMatrixChanged = true;
    }
    matrixValid = viewMatrixValid = projectionMatrixValid = true;
  }

  output_position = {(be16(d + mo::kPositionX) - kCentre16) / 16384.0,
                     (be16(d + mo::kPositionY) - kCentre16) / 16384.0};
  // Squaring gives finer control at small sizes: 32767 is scale 1, 65535 is scale 4.
  const double s = (be16(d + mo::kScale) + 1) / 32768.0;
  output_scale = static_cast<float>(s * s);
  output_rotation = (be16(d + mo::kRotation) - kCentre16) * kRotationDegrees;
  tex_offset = {static_cast<double>(be16(d + mo::kMixOffsetX) - kCentre16),
                static_cast<double>(be16(d + mo::kMixOffsetY) - kCentre16)};

  // The tens select the mode and the units a sub-mode: 23 is mode 2, sub-mode 3. Values below 10
  // leave the shutter inactive.
  shutter_shape = d[mo::kShutterShape] / 10;
  shutter_active = shutter_shape != 0;

  updateEffect(effects_[0], d + mo::kEffect1);
  updateEffect(effects_[1], d + mo::kEffect2);
  effects_active = effects_[0].active || effects_[1].active;
}

void ZeloMasterControl::updateEffect(EffectSlot& slot, const uint8_t* part) {
  if (part[0] == 0) {
    if (slot.active && slot.effect) slot.effect->clear();
    slot.active = false;
  } else {
    // The effect is created on first use and kept when the slot is switched off, so it can be
    // selected again later.
    if (!slot.effect && effectFactory()) slot.effect = effectFactory()();
    if (slot.effect) {
      // Selection runs only when the number changes, while the parameters are applied on each
      // update of an active slot. A refused selection is not retried until the number changes.
      if (part[0] != slot.last[0]) slot.active = slot.effect->selectEffect(part[0], true);
      if (slot.active) slot.effect->applyDmx(part);
    }
  }
  // Copied on both paths: after an off block last[0] is 0, so the same effect number coming back
  // is selected again.
  std::memcpy(slot.last, part, kMasterEffectBytes);
}

// The result points at a member that the next call overwrites.
const renderColours* ZeloMasterControl::getRenderColours(const ZeloMasterControl* other) {
  const MasterColours c = ZeloMasterColourControls(dmx, other ? other->col_ctls() : nullptr);
  render_cols = {{c.rmul, c.gmul, c.bmul, c.amul}, {c.radd, c.gadd, c.badd, c.aadd}, c.bri, c.cst};
  return &render_cols;
}

zelo::ifx::Image ZeloMasterControl::applyEffects(const zelo::ifx::Image& image) {
  if (!image) return image;
  zelo::ifx::Image out = image;
  // Slots run in order, the second working on the output of the first.
  for (EffectSlot& slot : effects_)
    if (slot.active && slot.effect) out = slot.effect->apply(out);
  return out;
}

CameraSetup ZeloMasterControl::cameraSetup() const {
  CameraSetup s;
  CameraReset(&s);
  const uint8_t* c = camera_dmx;  // from camera_enable
  // Centre is 0 and one step is 0.001, so 42767 gives 10.0.
  auto units = [](const uint8_t* p) { return (be16(p) - kCentre16) * 0.001f; };
  for (int i = 0; i < 3; ++i) {
    s.eye[i] = units(c + 1 + 2 * i);
    s.lookAt[i] = units(c + 7 + 2 * i);
  }
  // A byte of 128 gives 45 degrees.
  s.fov = c[13] * kFovDegrees;
  s.upAngle = (be16(c + 14) - kCentre16) * -kRotationDegrees;
  s.shearX = s.shearY = s.offsetX = s.offsetY = 0;
  return s;
}

const CameraMatrix* ZeloMasterControl::projectionMatrix() {
  const uint64_t world = zelo::RenderGlobalSurfaceGeneration();
  // The aspect ratio comes from the world, so a new surface generation forces a rebuild even when
  // the camera bytes are unchanged.
  if (world != projectionWorld_ || matrixChanged) {
    const CameraSetup s = cameraSetup();
    projection_.matrix = CameraProjection(s, static_cast<float>(zelo::RenderWorldAspect()));
    CameraEyeDirection(s, &projection_);
    projectionWorld_ = world;
    matrixChanged = false;
  }
  return &projection_;
}

const CameraMatrix* ZeloMasterControl::viewMatrix() {
  const uint64_t world = zelo::RenderGlobalSurfaceGeneration();
  // Has its own generation and change flag, because sharing them with projectionMatrix would let
  // whichever ran first hide the change from the other.
  if (world != worldChanges_ || viewMatrixChanged) {
    worldChanges_ = world;
    const CameraSetup s = cameraSetup();
    view_.matrix = CameraView(s);
    CameraEyeDirection(s, &view_);
    viewMatrixChanged = false;
  }
  return &view_;
}

bool ZeloMasterControl::drawShutters(mglContextProgress* progress, double width, double height) {
  ShutterSettings& sh = shutter_;
  sh.blend = dmx[mo::kShutterEdge] * kShutterBlendScale;
  sh.aspect = height > 0 ? static_cast<float>(width / height) : 1.0f;
  sh.rotation = (dmx[mo::kShutterRotation] - 127) * kFovDegrees;
  sh.scale = be16(dmx + mo::kShutterScale) / 65535.0f;
  sh.positionX = static_cast<float>(centred(dmx + mo::kShutterX));
  sh.positionY = static_cast<float>(centred(dmx + mo::kShutterY));

  if (!timersMade_) {
    for (auto& t : timers_) zelo::RampInit(t);
    timersMade_ = true;
  }
  float s[8];
  // Damping is the fade time in steps of about a thirtieth of a second: 30 gives 1 s, 255 about
  // 8.5 s.
  const double fade = dmx[mo::kDamping] * kDampingSeconds;
  // The ramps are stepped before the mode is examined, so they keep moving on calls that end up
  // drawing nothing.
  for (int i = 0; i < 8; ++i) {
    zelo::RampSetFromDmx(timers_[i], dmx + mo::kShutter1A + i, zelo::kRampAlwaysFade | zelo::kRampEaseOut,
                         zelo::kFadeEveryChange, 1.0f, fade);
    s[i] = zelo::RampStep(timers_[i]);
  }
  const int shape = dmx[mo::kShutterShape];
  sh.subMode = shape % 10;
  sh.mode = shape / 10;
  // DMX pairs 1..4 drive blades left, top, right, bottom.
  static constexpr int kBladeOfPair[4] = {3, 0, 1, 2};
  // Each pair gives a mean and half its difference: 0.2 and 0.4 become amount 0.3 and slope 0.1.
  if (sh.mode == 1) {
    for (int p = 0; p < 4; ++p)
      sh.blades[kBladeOfPair[p]] = {(s[2 * p] + s[2 * p + 1]) / 2, (s[2 * p + 1] - s[2 * p]) / 2};
  } else if (sh.mode == 2) {
    // Here the first value is the amount itself and the second the slope, which is zero at 127 /
    // 255.
    for (int p = 0; p < 4; ++p) sh.blades[kBladeOfPair[p]] = {s[2 * p], s[2 * p + 1] - kBladeCentre};
  } else if (sh.mode == 3) {
    sh.iris = sh.scale;
  } else {
    return false;
  }

  // The shutter mesh takes the settings; its blades and iris rebuild only
  // when they change.
  if (!shutterModel_) {
    shutterModel_ = zelo::Zelo3DObject::make();
    shutterModel_->configureForShuttering();
  }
  zelo::Zelo3DObject& model = *shutterModel_;
  model.shutterBlend = sh.blend;
  model.shutterAspect = sh.aspect;
  model.setShutterRotation(sh.rotation);
  model.shutterScale = sh.scale;
  model.shutterPosition = {sh.positionX, sh.positionY};
  model.shutterSubMode = sh.subMode;
  model.setShutterMode(sh.mode);
  if (sh.mode == 3) {
    model.setShutterIris(sh.iris);
  } else {
    for (int blade = 0; blade < 4; ++blade)
      model.setShutterBlade(blade, sh.blades[blade].amount, sh.blades[blade].slope);
  }

  mglContext* cx = progress ? progress->context : nullptr;
  // The model already has its settings at this point; true reports that the mode draws, even
  // without a context to draw into.
  if (!cx) return true;
  // Texture 0 is unbound so the shutter draws in its plain colour, and the saved one is bound
  // again afterwards for later draws.
  const zelo::gpu::TexturePtr saved = mglGetTexture(0, cx);
  mglSetTexture(nullptr, 0, cx);
  const renderColours colour = {{dmx[mo::kShutterRed] * kByteScale, dmx[mo::kShutterRed + 1] * kByteScale,
                                 dmx[mo::kShutterRed + 2] * kByteScale, 1},
                                {0, 0, 0, 0},
                                0,
                                1};
  mglSetColorTransform(&colour, cx);
  model.drawWithRenderPass(progress, nullptr, true);
  mglSetTexture(saved, 0, cx);
  return true;
}
