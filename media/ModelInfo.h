#pragma once
// The model information of a 3D model of the library: drawing flags, a
// camera, a mask and the DMX-, tracking- or constant-driven controls that
// move, turn, tint or re-texture the model, parsed from the record's model
// information entry; their evaluation for one draw; and the warp of a
// vertex-array file by a 3 x 3 control grid.
//
// Model information, DMX values and vertex-array files are outside input:
// what does not parse is logged and dropped (the control or the warp), and
// nothing is read past the data it came with.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/Value.h"

namespace zelo {

struct MediaRec;

// Drawing-flag bits, each pair set only when its key is present.
inline constexpr uint32_t kDrawFixedFalse = 0x01, kDrawFixedTrue = 0x02;
inline constexpr uint32_t kDrawEmissiveFalse = 0x04, kDrawEmissiveTrue = 0x08;
inline constexpr uint32_t kDrawCullBack = 0x10, kDrawCullFront = 0x20;
inline constexpr uint32_t kDrawDepthOn = 0x40, kDrawDepthOff = 0x80;

enum ModelControlKind : int32_t {
  kControlInvalid = 0,
  kControlDmx = 1,
  kControlTracking = 2,
  kControlConst = 3
};
enum ModelValueType : int32_t {
  kValueConst = 1,
  kValueU8 = 2,
  kValueS8 = 3,
  kValueO8 = 4,
  kValueU16 = 5,
  kValueS16 = 6,
  kValueO16 = 7,
  kValueS32 = 8,
  kValueO48 = 9,
};
enum ModelParameter : int32_t {
  kParamPosition = 1,
  kParamRotation = 2,
  kParamTexPosition = 3,
  kParamOpacity = 5,
  kParamEyePosition = 6,
  kParamIntensity = 7,
};

// The value types of DMX-driven controls: name, number, default denominator
// of "scale" and the DMX bytes one value reads. The render core's 3D objects
// read their controls by the same table and rules.
struct ModelValueTypeInfo {
  const char* name;
  int32_t type;
  double range;
  int bytes;
};
const ModelValueTypeInfo* ModelValueTypeNamed(std::string_view name);
const ModelValueTypeInfo* ModelValueTypeOf(int32_t type);

// The "scale" rule: a text "n" or "n/d" (a number value is n); without a
// text, or with more than two parts, n is 1; d is denominator unless the text
// gives one. A d of 0 logs "### Error in modelinfo %03d.%03d, missing
// denominator in scale: %s!" with the model's folder and file and gives 0;
// so does an n of 0.
float ModelControlScale(const Value* scale, double denominator, uint32_t mediaNumber);

// The DMX input protocol the controls read (the "remap_protocol" setting:
// 1 Art-Net, 2 sACN, otherwise the current input protocol).
int ModelControlDmxProtocol();

// One value of the type at the 0-based channel of a universe's 512 bytes
// (big-endian where it spans channels): out[0], or out[0..2] for "o48".
// False, reading nothing, when any of its bytes lies outside channels 1-512.
bool ReadModelControlValue(const uint8_t* universe, int address, int32_t type, double out[3]);

struct ModelControl {
  double current = 0;
  int32_t kind = kControlInvalid;
  int32_t universe = 0;
  int32_t address = 0;  // DMX: first channel, 0-based; tracking: the ident
  int32_t stride = 0;
  double min = 0, max = 0, offset = 0;
  int32_t valueType = 0;
  int32_t parameter = 0;
  float scale = 0;
  float vector[3] = {1, 0, 0};
  float origin[3] = {0, 0, 0};
  uint8_t reserved[12] = {};
  uint64_t maxAgeNs = 0;
  uint64_t delayNs = 0;
};
static_assert(sizeof(ModelControl) == 112);

using ModelControlList = std::vector<ModelControl>;

// Fills the record's drawFlags, modelInfoBuffer (camera), mask and
// modelInfoObject (a ModelControlList, or none) from its modelInfo.
void ParseModelInfo(MediaRec& rec);
// The record's parsed controls, or null.
const ModelControlList* ModelControlsOf(const MediaRec& rec);

// What the controls of one draw change.
struct ModelDrawState {
  float translation[3] = {};
  struct Rotation {
    float degrees = 0;
    float axis[3] = {};
    float origin[3] = {};
  };
  std::vector<Rotation> rotations;
  float texTranslation[2] = {};
  float colour[4] = {1, 1, 1, 1};
  bool tinted = false;
  // Eye position: the last one applied, and the camera rebuilt from it.
  float eye[3] = {};
  bool eyeSet = false;
  float camera[16] = {};
  bool cameraRebuilt = false;
  uint64_t targetTimeNs = 0;  // the display time tracking values are taken at
};

// What the drawing visual object adds: its instance number (-1 none) and
// its texture size over the model's.
struct ModelDrawObject {
  int instance = -1;
  float textureScale[2] = {1, 1};
};

// Applies the record's controls in order; true when every control had a value.
bool EvaluateModelControls(const MediaRec& rec, ModelDrawState& state, const ModelDrawObject* object);

// Warps a vertex-array file's vertices (x, y) by the "i.j" point offsets of a
// 3 x 3 Bezier grid over their bounding box. Nothing unless the data carries
// a vertex-array magic; stops, logged, at a chunk or vertex run that does
// not fit, a stride shorter than its layout or an unknown layout.
void WarpVertexArray(const Value& warp, uint8_t* data, size_t size);

// The same warp for a mesh built in memory, on its x and z: key "i.j" names
// grid row 2 - j and its y offset is turned (z grows towards the viewer),
// over the caller's box, else the mesh's bounds. count vertices of
// strideBytes (x, y, z the first three floats). An empty warp, or a box or
// mesh without area, leaves the mesh as it is.
struct WarpBox {
  float xMin = -1, zMin = -1, xMax = 1, zMax = 1;
};
void WarpMeshVertices(const Value& warp, float* vertices, size_t count, size_t strideBytes,
                      const WarpBox* box = nullptr);

}  // namespace zelo
