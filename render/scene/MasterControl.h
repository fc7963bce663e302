#pragma once
// Output masters: a 98-byte DMX block per output that sets its colour
// correction, two effects, a camera, the picture's position, scale and
// rotation, keystone corners with edge blends, and a four-blade shutter.
// Master "1" is made at start-up; the default master (index 0, not valid)
// governs an output whose own master is missing. Render thread only: the
// control update applies blocks and the output render reads them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "control/ParamRamp.h"
#include "platform/imagefilter/Image.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Camera.h"

struct mglContextProgress;
namespace zelo {
class Zelo3DObject;
}

inline constexpr size_t kMasterBlockBytes = 98;
inline constexpr size_t kMasterColourBytes = 11;
inline constexpr size_t kMasterEffectBytes = 6;
inline constexpr size_t kMasterCameraBytes = 16;
inline constexpr size_t kMasterKeystoneBytes = 20;

namespace master_offsets {
inline constexpr size_t kIntensity = 0, kRed = 1, kGreen = 3, kBlue = 5, kBrightness = 7, kContrast = 9;
inline constexpr size_t kEffect1 = 11, kEffect2 = 17;
inline constexpr size_t kCameraEnable = 23, kEyeX = 24, kLookAtX = 30, kFieldOfView = 36, kRoll = 37;
inline constexpr size_t kPositionX = 39, kPositionY = 41, kScale = 43, kRotation = 45;
inline constexpr size_t kMixOffsetX = 47, kMixOffsetY = 49;
inline constexpr size_t kCurve = 51, kPower = 52, kEdge1 = 53, kCorner1X = 57, kLinearityX = 73;
inline constexpr size_t kShutterShape = 77, kShutterRed = 78, kShutterEdge = 81, kShutter1A = 82;
inline constexpr size_t kShutterX = 90, kShutterY = 92, kShutterScale = 94, kShutterRotation = 96;
inline constexpr size_t kDamping = 97;
}  // namespace master_offsets

// The colour controls of one block, optionally combined with a second.
struct MasterColours {
  float lev, rmul, gmul, bmul, amul, radd, gadd, badd, aadd, bri, cst;
};
// m and g: the first 11 bytes of a block (g may be null).
MasterColours ZeloMasterColourControls(const uint8_t* m, const uint8_t* g);

struct MasterPoint {
  double x = 0, y = 0;
};

struct VignetteParams {
  int32_t edge_id = 0;
  int32_t curve = 0;
  float amount = 0;
  float power = 0;
};

// One effect slot's filter. The effects library sits above the render core;
// it registers a factory at start-up. Without one the slots stay inactive.
class MasterEffect {
 public:
  virtual ~MasterEffect() = default;
  // Selects by effect number; true when an effect now runs.
  virtual bool selectEffect(int number, bool imageFlipped) = 0;
  virtual void applyDmx(const uint8_t block[kMasterEffectBytes]) = 0;
  virtual void clear() = 0;
  virtual zelo::ifx::Image apply(const zelo::ifx::Image& image) = 0;
};
void ZeloSetMasterEffectFactory(std::function<std::unique_ptr<MasterEffect>()> factory);

// What drawShutters: hands the shutter mesh (exposed for the output tests).
struct ShutterSettings {
  int mode = 0, subMode = 0;
  float blend = 0, aspect = 1, rotation = 0, scale = 0, iris = 0;
  float positionX = 0, positionY = 0;
  struct Blade {
    float amount = 0, slope = 0;
  } blades[4];
};

class ZeloMasterControl {
 public:
  // Definition: the master's number as text, or empty for the default master.
  explicit ZeloMasterControl(const char* definition);

  static ZeloMasterControl* ZeloAddMasterControl(const char* definition);
  static ZeloMasterControl* defaultMaster();
  static const std::vector<std::unique_ptr<ZeloMasterControl>>& masterControls();
  // Null above the DMX profile's output master count, or when none has n.
  static ZeloMasterControl* masterControlNumber(uint32_t n);
  // Drops every master but the default (tests and a configuration reset).
  static void removeAllMasterControls();

  void updateDMX(const uint8_t* block);
  // Combined with other's colour bytes (none when null); stored and returned.
  const renderColours* getRenderColours(const ZeloMasterControl* other);
  zelo::ifx::Image applyEffects(const zelo::ifx::Image& image);
  // Draws the shutter into the progress record's context; false when the
  // mode draws nothing.
  bool drawShutters(mglContextProgress* progress, double width, double height);
  const CameraMatrix* projectionMatrix();
  const CameraMatrix* viewMatrix();

  const MasterPoint* keystonePoints() const { return keystone_pts; }
  const VignetteParams* vignParams() const { return vign; }
  const uint8_t* col_ctls() const { return dmx; }
  const uint8_t* block() const { return dmx; }
  const MasterColours& colours() const { return colours_; }
  const ShutterSettings& shutterSettings() const { return shutter_; }
  // The shutter mesh, made on the first shutter draw.
  const zelo::Zelo3DObject* shutterModel() const { return shutterModel_.get(); }

  uint32_t index = 0;
  bool valid = false;
  bool matrixValid = false, projectionMatrixValid = false, viewMatrixValid = false;
  bool matrixChanged = false, viewMatrixChanged = false, projectionMatrixChanged = false;
  bool keystone_active = false, keystoneGrid = false, shutter_active = false, vignette_active = false;
  bool effects_active = false;
  int32_t shutter_shape = 0;
  MasterPoint output_position, tex_offset;
  float output_scale = 1, output_rotation = 0;
  uint8_t r = 0, g = 0, b = 0, ct = 0, br = 0, lev = 0;

 private:
  struct EffectSlot {
    std::unique_ptr<MasterEffect> effect;
    uint8_t last[kMasterEffectBytes] = {};
    bool active = false;
  };
  void updateEffect(EffectSlot& slot, const uint8_t* part);
  CameraSetup cameraSetup() const;

  uint8_t dmx[kMasterBlockBytes] = {};
  MasterColours colours_{};
  renderColours render_cols{};
  uint8_t keystone_dmx[kMasterKeystoneBytes] = {};
  bool keystoneApplied_ = false;
  MasterPoint keystone_pts[5];
  VignetteParams vign[4];
  uint8_t camera_dmx[kMasterCameraBytes] = {};
  bool cameraApplied_ = false;
  EffectSlot effects_[2];
  zelo::ParamRamp timers_[8];
  bool timersMade_ = false;
  ShutterSettings shutter_;
  std::shared_ptr<zelo::Zelo3DObject> shutterModel_;
  uint64_t worldChanges_ = ~0ull, projectionWorld_ = ~0ull;
  CameraMatrix projection_{}, view_{};
};
