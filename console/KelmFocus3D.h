#pragma once
// The 3D focus of a moving fixture: ties its pan and tilt parameters to a
// focus point X, Y, Z in the room. The fixture's 3D patch data place it (a
// position and two axis vectors); the parameter converts the current pan and
// tilt to the point the beam hits (forward) and a point to the pan and tilt
// that aim at it (inverse), choosing among the two mechanical solutions of a
// moving head and the extra turns of a pan range above 360 degrees so that
// the fixture moves as little as possible. It also draws the triangle
// effect and keeps pan and tilt circles in step.
//
// The inverse runs on integers only: 16.16 unit axes, a table square root
// and table arc functions over 512 steps. Floating point is used only when
// patch data arrive, in the forward conversion and to set up the triangle.
// Every divisor that would be 0 counts as 1, so a fixture without focus
// geometry (ranges of 0) never divides by zero.
//
// Play-tick thread only; the solvers keep no state outside the object.
#include <cstdint>
#include <memory>
#include <vector>

#include "console/KelmParam.h"

namespace kelm {

// 16.16 angles in degrees.
constexpr int32_t kAngle90 = 90 << 16;
constexpr int32_t kAngle180 = 180 << 16;
constexpr int16_t kCoordinateUnset = -32767;
constexpr int16_t kNoLastPoint = 32767;

// The fixed-point tables of the solvers: SqrtTable has 514 entries
// floor(32768 sqrt(1 + i / 512)); the angle tables 513 entries of the angle
// of ratio i / 512 in 16.16 degrees.
const uint16_t* SqrtTable();
const uint32_t* AcosTable();
const uint32_t* AtanTable();
const uint32_t* AcotTable();
const uint32_t* AsinTable();
// A table lookup of a 16.16 ratio with linear interpolation; ratios above
// 1.0 read the last entry.
int32_t AngleLookup(const uint32_t* table, uint32_t ratio);

// The length of an integer vector with components in -32767..32767:
// squared is the sum of squares, shift the fraction bits the length keeps
// (a quotient divided by it is shifted left by them). 0 when squared is 0.
struct FixedLengthResult {
  uint32_t squared = 0;
  uint32_t length = 0;
  int shift = 0;
};
FixedLengthResult FixedLength(int32_t x, int32_t y, int32_t z);

struct Vec3 {
  float x = 0, y = 0, z = 0;
};
float Vec3Length(const Vec3& v);
Vec3 Vec3Scale(const Vec3& v, float s);
float Vec3Dot(const Vec3& a, const Vec3& b);
Vec3 Vec3Cross(const Vec3& a, const Vec3& b);

// 3D patch data as the console sends it: position, first axis A, second
// axis B (axes in units of 1/32767).
struct Focus3DPatch {
  int16_t x = 0, y = 0, z = 0;
  int16_t ax = 0, ay = 0, az = 0;
  int16_t bx = 0, by = 0, bz = 0;
};
static_assert(sizeof(Focus3DPatch) == 18);

enum : uint8_t { kPatchNone = 0, kPatchValid = 1, kPatchInvalid = 2 };

struct Focus3DState {
  uint8_t status = kPatchNone;
  int16_t position[3] = {};
  Vec3 axisA, cross, negB;
  Vec3 unitA, unitCross, unitNegB;
  float lengthA = 0;
  // The unit vectors in 16.16: unitCross, unitA, unitNegB (x, y, z each).
  int32_t matrix[9] = {};
};

// Two stored values of a coordinate (words 0 and 1) and its defaults block.
struct CoordinateStore {
  int16_t words[8] = {};
};

struct CoordinateRecord {
  int16_t value = kCoordinateUnset;
  CoordinateStore* store = nullptr;
};

enum : uint16_t { kCodeFocusX = 57, kCodeFocusY = 58, kCodeFocusZ = 59 };

class Focus3D : public LParam {
 public:
  Focus3D(Fixture* fixture, LParam* pan, LParam* tilt, uint8_t focusType, uint16_t panZero, uint16_t tiltZero,
          uint16_t panRange, uint16_t tiltRange, uint8_t panInvert, uint8_t tiltInvert);
  ~Focus3D() override;

  void InitDynamicState() override;
  int HandleInstruction(const VMsg& instruction, int parameterId) override;
  void ChangeMask() override;
  // Slot 37 answers the first of the messages BuildMessages makes.
  std::unique_ptr<CommBuffer> BuildParamMessage(uint8_t instruction, bool flagA, bool flagB,
                                                const ParamMask128& mask, bool fromFixture) override;
  // The pan and tilt messages, then (coordinates set, valid patch, pan and
  // tilt in the mask) one message per coordinate: reference kind 3 with
  // the preset when pan and tilt share one, else kind 1 with the value.
  std::vector<std::unique_ptr<CommBuffer>> BuildMessages(uint8_t instruction, bool flagA, bool flagB,
                                                         const ParamMask128& mask, bool fromFixture);

  // New patch data; a zero axis marks the patch invalid (the record is left
  // as it was).
  void SetPatch(const Focus3DPatch& patch);
  // Forward: the focus point of the current pan and tilt (valid patch only).
  void ComputeFocusPoint();
  // Inverse conversions into panOut and tiltOut.
  void SolveType2(int32_t currentPan, int32_t currentTilt);
  void SolveType1();
  int ApplyCoordinateInstruction(const VMsg& instruction, CoordinateRecord& coordinate, uint16_t code);
  // Reads (or skips) the pan, tilt and coordinate entries of a preset;
  // true when the preset lacks pan or tilt data that wantedMask asks for.
  bool ApplyPresetEntries(VByteCursor& stream, uint16_t presetNumber, const ParamMask128& storedMask,
                          const ParamMask128& wantedMask, bool useScratch);
  // A cue's entries of the group, laid out as a preset's: without the
  // point stored, the stored pan and tilt value entries; with it, short pan
  // and tilt entries and X, Y, Z. The values are recorded with cueNumber.
  // True when the cue lacks pan or tilt data that wantedMask asks for.
  bool ReadCueEntries(VByteCursor& stream, uint16_t cueNumber, const ParamMask128& storedMask,
                      const ParamMask128& wantedMask);
  // Copies the group's recorded entries from `in` to `out`: pan's and
  // tilt's (WriteRecordedValue with mode) and, when the fixture's recorded
  // entries carry the point, its three words. False when a stream ran out.
  bool WriteRecordedEntries(VByteCursor& out, VByteCursor& in, int mode);
  // Coordinate defaults: a code 57 to 59 and eight words.
  bool DownloadDefaults(const int16_t block[9], bool compare);
  void SetInvert(uint8_t pan, uint8_t tilt);

  // State-change report of pan, tilt and (focus valid) the point; sets mask
  // bits 1, 2 and 3 for what it wrote.
  void ReportChanges(VByteCursor& stream, ParamMask128& mask);
  // Stored entries of the group: pan and tilt entries and the point (returns
  // 0x80) when there is a point and the mode allows it, else the masked pan
  // and tilt entries (returns 0).
  int WriteEntries(VByteCursor& stream, ParamMask128& mask, int mode);
  // All state of another focus (pan and tilt copied through their own
  // CopyState) for this fixture.
  void CopyFrom(const Focus3D& other, Fixture* owner);
  // Recorded entries of pan and tilt (and the point when the fixture says).
  void ReadRecordedEntries(VByteCursor& stream);
  // Pan's and tilt's recorded comparison (checkChanged: IsChanged, else
  // CompareRecorded) merged into this parameter's; true when both differ.
  bool CompareRecordedGroup(bool checkChanged);

  void StartTriangleEffect(int paramIndex);
  void TickTriangleEffect();
  void PairPanTiltEffects(int paramIndex);

  uint8_t Status() const { return state ? state->status : uint8_t{kPatchNone}; }
  void ForgetPatch() {
    if (state) state->status = kPatchNone;
  }
  CoordinateRecord& Coordinate(uint16_t code);

  std::unique_ptr<Focus3DState> state;
  int32_t panOut = 0;
  int32_t tiltOut = 0;
  uint8_t focusType = 2;
  uint16_t panRange = 0;
  uint16_t tiltRange = 0;
  uint8_t panInvert = 0;
  uint8_t tiltInvert = 0;
  uint8_t swapPanTilt = 0;
  uint16_t panZero = 0;
  float halfTurn = 0;
  int32_t halfTurn256 = 0;
  int32_t fullTurn = 0;
  int32_t panResolution360 = 0;
  int32_t overlap = 0;
  uint16_t tolerance = 2;
  uint16_t tiltZero = 0;
  float panStepsPerRadian = 0;
  float tiltStepsPerRadian = 0;
  uint16_t focusValid = 0;
  uint16_t coordinatesSet = 0;
  float distance = 65535.0f;
  uint8_t recomputeDistance = 0;
  CoordinateRecord X, Y, Z;
  LParam* pan = nullptr;
  LParam* tilt = nullptr;
  int16_t lastX = kNoLastPoint, lastY = kNoLastPoint, lastZ = kNoLastPoint;
  int16_t vertex1[2] = {};
  int16_t vertex2[2] = {};
  int16_t triangleSteps[6] = {};
  uint8_t triangleSide = 0;
  int16_t triangleTick = 0;
  int16_t triangleTicksPerSide = 0;
  uint32_t effectSerial = 0;

 private:
  // Short pan and tilt entries and the point (coordinates stored), parsed
  // whole before anything is applied; the values carry preset or cue.
  bool ReadPointGroup(VByteCursor& stream, const ParamMask128& wanted, bool useScratch, uint16_t preset,
                      uint16_t cue);
  int32_t PanResolution() const;
  int32_t TiltResolution() const;
  std::unique_ptr<CoordinateStore> stores_[3];
};

}  // namespace kelm
