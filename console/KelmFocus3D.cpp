/*
 * Links a fixture's pan and tilt levels with a point in space, in both directions. SetPatch turns
 * the fixture's position and two axes into a fixed-point matrix; ApplyCoordinateInstruction then
 * changes X, Y and Z, has SolveType1 or SolveType2 turn them into panOut and tiltOut, and hands
 * those to the pan and tilt parameters as goals. ComputeFocusPoint goes the other way when pan or
 * tilt was moved directly. The focusValid field ties the two together: 1 means the stored point
 * stands for the levels, 0 that it must be worked out again before it is reported or recorded.
 * Presets, cues, recordings and messages handle pan, tilt and the point as one group in that
 * order.
 */
#include "console/KelmFocus3D.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/ConsoleTable.h"
#include "console/PlaybackContext.h"
#include "core/VLogFrontEnds.h"

namespace kelm {

namespace {

// The fixture's focusFlags bit: recorded entries of the group carry the point.
constexpr uint8_t kFocusFlagPointStored = 0x80;

constexpr int kPatchLogKind = 130;  // error, repeat-filtered
// Each angle table splits the ratio range 0 to 1 into 512 intervals. AngleLookup relies on this
// number: 65536 / 512 = 128, hence its shift by 7 and its mask of 127.
constexpr int kTableSteps = 512;
// The square root of 2 with 15 fraction bits, 1.41421 * 32768. FixedLength multiplies by it when
// the exponent of the squared length is odd.
constexpr uint32_t kSqrt2Fixed15 = 46341;
constexpr int32_t kPoleSteps = 19;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kDefaultDistance = 480.0f;
// It has to be nonzero: with delay and fade both 0, ApplyCoordinateInstruction uses the
// parameters' own times instead.
constexpr TaggedTime kAtOnceFade = 0x4000;

// The angle tables hold degrees with 16 fraction bits, so 60 degrees is 3932160. The sqrt table
// holds the root of 1 + i/512 with 15 fraction bits, from 32768 up to about 46341, which still
// fits 16 bits. It runs past 512 so that interpolation may read entry i + 1.
struct Tables {
  uint16_t sqrt[kTableSteps + 2];
  uint32_t acos[kTableSteps + 1];
  uint32_t atan[kTableSteps + 1];
  uint32_t acot[kTableSteps + 1];
  uint32_t asin[kTableSteps + 1];

  Tables() {
    // A hair above the exact angle so that whole angles (60, 45, 30 degrees)
    // do not truncate one unit low through rounding.
    constexpr long double kNudge = 1e-6L;
    const long double toFixed = 180.0L / 3.14159265358979323846L * 65536.0L;
    for (int i = 0; i < kTableSteps + 2; ++i)
      sqrt[i] = static_cast<uint16_t>(std::floor(32768.0L * std::sqrt(1.0L + i / 512.0L) + kNudge));
    for (int i = 0; i <= kTableSteps; ++i) {
      const long double r = i / 512.0L;
      acos[i] = static_cast<uint32_t>(std::floor(std::acos(r) * toFixed + kNudge));
      atan[i] = static_cast<uint32_t>(std::floor(std::atan(r) * toFixed + kNudge));
      // Taken as 90 degrees minus the arc tangent, so a ratio of 0 gives 90 degrees without a
      // division by zero.
      acot[i] =
          static_cast<uint32_t>(std::floor((3.14159265358979323846L / 2 - std::atan(r)) * toFixed + kNudge));
      asin[i] = static_cast<uint32_t>(std::floor(std::asin(r) * toFixed + kNudge));
    }
  }
};

// The tables are filled on the first call and shared from then on.
const Tables& tables() {
  static const Tables t;
  return t;
}

// The upper bound is raised to lo when it lies below it, because std::clamp is undefined for
// reversed bounds.
int32_t clamp32(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(std::clamp(v, lo, std::max(lo, hi)));
}

int16_t saturate16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}

// A word that does not lie wholly inside the payload reads as 0, so short messages need no check
// at the call sites. The memcpy keeps the read valid at odd offsets.
uint16_t word(const VMsg& m, int offset) {
  if (offset < 0 || offset + 2 > m.MaxPayload()) return 0;
  uint16_t v;
  std::memcpy(&v, m.Payload() + offset, 2);
  return v;
}

int16_t signedWord(const VMsg& m, int offset) {
  return static_cast<int16_t>(word(m, offset));
}

// q = |numerator| / length, the length's fraction bits shifted back in.
uint32_t quotient(int64_t numerator, const FixedLengthResult& len) {
  if (len.length == 0) return 0;
  // The numerator has 16 fraction bits and the length is scaled up by len.shift, so shifting back
  // leaves a ratio with 16 fraction bits. A component of 100 (6553600) over a length of 200 gives
  // 32768, that is 0.5.
  const uint64_t q = (static_cast<uint64_t>(std::llabs(numerator)) / len.length) << len.shift;
  return static_cast<uint32_t>(std::min<uint64_t>(q, 0xFFFFFFFFu));
}

// 16.16 ratio of a small over a large component (the large one's integer part
// as divisor, 1 when it is 0).
uint32_t ratioOf(int64_t small, int64_t large) {
  // Dropping the fraction of the divisor makes the ratio a little large, and it may pass 1.0: 1.8
  // over 1.9 divides by 1 and yields 117964. AngleLookup answers such values with its last entry.
  int64_t divisor = large >> 16;
  if (divisor == 0) divisor = 1;
  return static_cast<uint32_t>(std::min<int64_t>(small / divisor, 0xFFFFFFFF));
}

int64_t dot(const int32_t* row, int32_t x, int32_t y, int32_t z) {
  return int64_t{row[0]} * x + int64_t{row[1]} * y + int64_t{row[2]} * z;
}

// A zero vector stays zero rather than becoming NaN, so parallel patch axes give a zero cross row
// in the matrix.
Vec3 unitOf(const Vec3& v) {
  const float len = Vec3Length(v);
  return len > 0 ? Vec3Scale(v, 1.0f / len) : Vec3{};
}

// Halves round away from zero and the result saturates at the 16-bit limits; NaN and infinity
// become 0.
int16_t roundAway16(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int16_t>(std::clamp<long>(std::lround(v), -32768, 32767));
}

// 16.16 degrees to a step offset of a parameter's range.
int64_t angleToSteps(int64_t angle, uint16_t range, int32_t resolution) {
  // Dividing 16.16 degrees by the range in degrees gives the share of the range in 65536ths, which
  // serves directly as steps at resolution 65535. 90 degrees of a 540 degree range gives 10923; at
  // resolution 255 that is scaled down to 42. The max guards against a range of 0.
  int64_t t = (angle + range / 2) / std::max<uint16_t>(range, 1);
  if (resolution != 65535) t = (t * resolution + resolution / 2 + 1) >> 16;
  return t;
}

}  // namespace

// ---- Tables and vector helpers ----

const uint16_t* SqrtTable() {
  return tables().sqrt;
}
const uint32_t* AcosTable() {
  return tables().acos;
}
const uint32_t* AtanTable() {
  return tables().atan;
}
const uint32_t* AcotTable() {
  return tables().acot;
}
const uint32_t* AsinTable() {
  return tables().asin;
}

// The ratio q has 16 fraction bits: the upper bits pick the interval and the low 7 interpolate
// inside it. q = 32768 lands on entry 256, which is 60 degrees in the arc cosine table. Ratios of
// 1.0 and above return the last entry. The step is signed because the acos and acot tables fall.
int32_t AngleLookup(const uint32_t* table, uint32_t q) {
  if (q > 65535) return static_cast<int32_t>(table[kTableSteps]);
  const uint32_t i = q >> 7;
  const int64_t step = int64_t{table[i + 1]} - int64_t{table[i]};
  return static_cast<int32_t>(table[i] + (step * (q & 127) + 64) / 128);
}

// Length of an integer vector without floating point: the squared length is shifted into 2^30 to
// 2^31, its root is interpolated from the table, and the shift is undone. For (3, 4, 0) the square
// is 25, entry 288 gives 40960, and the shift by 9 leaves 80 with shift 4, that is 5 * 16.
FixedLengthResult FixedLength(int32_t x, int32_t y, int32_t z) {
  FixedLengthResult out;
  // With components held to 32767 each square fits a signed int and the sum of the three, at most
  // 3221028867, fits 32 unsigned bits.
  x = std::clamp(x, -32767, 32767);
  y = std::clamp(y, -32767, 32767);
  z = std::clamp(z, -32767, 32767);
  out.squared = static_cast<uint32_t>(x * x) + static_cast<uint32_t>(y * y) + static_cast<uint32_t>(z * z);
  // This return must stay ahead of __builtin_clz, which is undefined for 0. Callers test squared
  // and length before they use a direction.
  if (out.squared == 0) return out;
  const int k = 31 - __builtin_clz(out.squared);
  const uint32_t n = k < 30 ? out.squared << (30 - k) : out.squared >> (k - 30);
  const uint16_t* s = SqrtTable();
  const uint32_t i = (n - (1u << 30)) >> 21;
  uint64_t r = s[i] + ((uint64_t{s[i + 1]} - s[i]) * (n & 0x1FFFFF) >> 21);
  // An odd exponent leaves half a power of two over after the shift by whole bits, which the
  // factor of root 2 makes good.
  if (k & 1) r = (r * kSqrt2Fixed15) >> 15;
  if (k <= 29) {
    // Lengths below 4096 keep four fraction bits, as a whole-number length would be too coarse a
    // divisor for near targets. Whoever divides by length must apply shift, as quotient does.
    out.shift = 31 - k >= 8 ? 4 : 0;
    r >>= ((31 - k) >> 1) - out.shift;
  }
  out.length = static_cast<uint32_t>(r);
  return out;
}

float Vec3Length(const Vec3& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
Vec3 Vec3Scale(const Vec3& v, float s) {
  return {s * v.x, s * v.y, s * v.z};
}
float Vec3Dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Vec3Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// ---- Construction ----

Focus3D::Focus3D(Fixture* owner, LParam* panParam, LParam* tiltParam, uint8_t type, uint16_t panZeroValue,
                 uint16_t tiltZeroValue, uint16_t panRangeDegrees, uint16_t tiltRangeDegrees, uint8_t panInv,
                 uint8_t tiltInv)
    : LParam(kIndexFocus3D, 1, 0, 65535, owner, false) {
  pan = panParam;
  tilt = tiltParam;
  focusType = type;
  panZero = panZeroValue;
  tiltZero = tiltZeroValue;
  panRange = panRangeDegrees;
  tiltRange = tiltRangeDegrees;
  panInvert = panInv;
  tiltInvert = tiltInv;
  const int32_t panRes = PanResolution();
  const int32_t tiltRes = TiltResolution();
  // The dead band of the solvers in steps: 2 for coarse parameters, 10 for fine ones.
  tolerance = panRes <= 1024 ? 2 : 10;
  const float panDivisor = static_cast<float>(std::max<uint16_t>(panRange, 1));
  const float tiltDivisor = static_cast<float>(std::max<uint16_t>(tiltRange, 1));
  // Steps in 180 degrees of pan. Resolution 65535 over 540 degrees gives 21845.
  halfTurn = static_cast<float>(panRes) * 0.5f * 360.0f / panDivisor;
  // With a range of 0 these fields keep their initial values, since fullTurn and overlap divide by
  // it. For 65535 steps over 540 degrees fullTurn is 43690 and overlap is 10 + 10922 = 10932. The
  // overlap is used by SolveType2 only for ranges above 360 degrees.
  if (panRange != 0) {
    halfTurn256 = static_cast<int32_t>(halfTurn * 256.0f);
    fullTurn = (panRes * 360 + panRange / 2) / panRange;
    panResolution360 = panRes * 360;
    overlap = tolerance + (((panRange - 360) / 2) * panRes) / panRange;
  }
  // Used by ComputeFocusPoint to turn steps into radians: 65536 / 540 * 57.29578 is about 6954
  // steps per radian.
  panStepsPerRadian = (static_cast<float>(panRes + 1) / panDivisor) * kDegreesPerRadian;
  tiltStepsPerRadian = (static_cast<float>(tiltRes + 1) / tiltDivisor) * kDegreesPerRadian;
  if (pan) {
    // Whole steps per degree. A coarse parameter on a wide range truncates to 0 (256 / 540), so
    // the next line raises it to 1.
    if (panRange != 0) pan->speedUnit = static_cast<uint16_t>(static_cast<float>(panRes + 1) / panRange);
    if (pan->speedUnit == 0) pan->speedUnit = 1;
  }
  if (tilt) {
    if (tiltRange != 0) tilt->speedUnit = static_cast<uint16_t>(static_cast<float>(tiltRes + 1) / tiltRange);
    if (tilt->speedUnit == 0) tilt->speedUnit = 1;
  }
}

Focus3D::~Focus3D() = default;

// A missing parameter counts as resolution 0, which lets the constructor and the solvers' clamps
// run without a null check of their own.
int32_t Focus3D::PanResolution() const {
  return pan ? pan->resolution : 0;
}
int32_t Focus3D::TiltResolution() const {
  return tilt ? tilt->resolution : 0;
}

void Focus3D::InitDynamicState() {
  // Blocks that exist already are kept, so a repeated call does not lose the patch. SetPatch calls
  // this itself when no state exists yet.
  if (!state) state = std::make_unique<Focus3DState>();
  for (auto& s : stores_)
    if (!s) s = std::make_unique<CoordinateStore>();
  // Word 1 is what subcode 5 loads, so that instruction puts Z at 72 until a store or a defaults
  // download replaces the word. A repeated call sets it to 72 again.
  stores_[2]->words[1] = 72;
  X.store = stores_[0].get();
  Y.store = stores_[1].get();
  Z.store = stores_[2].get();
}

CoordinateRecord& Focus3D::Coordinate(uint16_t code) {
  // Codes other than Y and Z fall back to X, so callers check the code first where that matters.
  return code == kCodeFocusY ? Y : code == kCodeFocusZ ? Z : X;
}

void Focus3D::SetInvert(uint8_t p, uint8_t t) {
  panInvert = p;
  tiltInvert = t;
}

void Focus3D::ChangeMask() {
  // Makes the next ReportChanges send the point even though it has not moved; without a valid
  // patch there is no point to send.
  if (Status() == kPatchValid) changeFlags = 1;
}

// ---- Patch data and the forward conversion ----

void Focus3D::SetPatch(const Focus3DPatch& p) {
  if (!state) InitDynamicState();
  Focus3DState& s = *state;
  // The solvers return early for a point they have just solved. Under a new patch the same point
  // needs different angles, so the remembered one is dropped.
  lastX = lastY = lastZ = kNoLastPoint;
  const bool zeroA = p.ax == 0 && p.ay == 0 && p.az == 0;
  const bool zeroB = p.bx == 0 && p.by == 0 && p.bz == 0;
  if (zeroA || zeroB) {
    // The record is the console's: it is left as it came, and every call
    // with a zero axis is refused the same way.
    s.status = kPatchInvalid;
    VLogPrintf(kPatchLogKind, "%s", "console sent invalid 3D patch information to luminaire");
    return;
  }
  s.position[0] = p.x;
  s.position[1] = p.y;
  s.position[2] = p.z;
  // Patch axes arrive as signed fractions of 32767. The second axis is stored negated, and
  // everything below works with that negated form.
  s.axisA = {p.ax / 32767.0f, p.ay / 32767.0f, p.az / 32767.0f};
  s.lengthA = Vec3Length(s.axisA);
  s.negB = {-p.bx / 32767.0f, -p.by / 32767.0f, -p.bz / 32767.0f};
  s.cross = Vec3Cross(s.axisA, s.negB);
  // Type 2 turns the cross axis round, which reverses the direction in which the pan angle is
  // counted.
  if (focusType == 2) s.cross = Vec3Scale(s.cross, -1.0f);
  s.unitA = unitOf(s.axisA);
  s.unitCross = unitOf(s.cross);
  s.unitNegB = unitOf(s.negB);
  // The row order is fixed by the solvers: they read the cross axis at m + 0, the first axis at m
  // + 3 and the negated second axis at m + 6. Entries have 16 fraction bits, so 1.0 is 65536.
  const Vec3* rows[3] = {&s.unitCross, &s.unitA, &s.unitNegB};
  for (int r = 0; r < 3; ++r) {
    s.matrix[r * 3 + 0] = static_cast<int32_t>(rows[r]->x * 65536.0f);
    s.matrix[r * 3 + 1] = static_cast<int32_t>(rows[r]->y * 65536.0f);
    s.matrix[r * 3 + 2] = static_cast<int32_t>(rows[r]->z * 65536.0f);
  }
  s.status = kPatchValid;
  changeFlags |= 1;
}

void Focus3D::ComputeFocusPoint() {
  // Without a valid patch or one of the two parameters the method leaves focusValid alone, and
  // callers test it afterwards to see whether a point came out.
  if (!state || state->status != kPatchValid || !pan || !tilt) return;
  const Focus3DState& s = *state;
  // Type 1 with swapped axes drives the tilt angle on the pan parameter.
  const bool crossed = focusType != 2 && swapPanTilt;
  const int32_t panLevel = (crossed ? tilt : pan)->activeRecord->level;
  const int32_t tiltLevel = (crossed ? pan : tilt)->activeRecord->level;
  // The zero positions are levels in steps, not degrees. With zero 32768 and 6954 steps per
  // radian, level 43691 is 10923 steps away, about 1.571 radians or 90 degrees.
  double p = panStepsPerRadian > 0 ? (panLevel - panZero) / double{panStepsPerRadian} : 0.0;
  if (panInvert) p = -p;
  double t = tiltStepsPerRadian > 0 ? (tiltLevel - tiltZero) / double{tiltStepsPerRadian} : 0.0;
  if (tiltInvert) t = -t;

  // Pan and tilt give a direction but no distance, so one has to be chosen: the default while no
  // point was ever set, the distance of the last point after a coordinate change, otherwise the
  // distance used before. Moving pan or tilt thus carries the point over a sphere around the
  // fixture.
  double d = distance;
  if (X.value == kCoordinateUnset) {
    d = kDefaultDistance;
  } else if (recomputeDistance) {
    recomputeDistance = 0;
    const double dx = X.value - s.position[0], dy = Y.value - s.position[1], dz = Z.value - s.position[2];
    d = std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  distance = static_cast<float>(d);

  float a, b, c;  // along unitA, unitCross, unitNegB
  // For type 2, tilt is the angle away from the first axis and pan the turn around it. At tilt 0
  // the point lies on that axis whatever the pan.
  if (focusType == 2) {
    a = static_cast<float>(d * std::cos(t));
    b = static_cast<float>(d * std::sin(t) * std::cos(p));
    c = static_cast<float>(-d * std::sin(t) * std::sin(p));
  } else {
    // The pairing of the type-1 solver: pan turns from the first axis toward
    // the second, tilt toward the cross axis, so a solved point converts back
    // to itself.
    a = static_cast<float>(d * std::cos(t) * std::cos(p));
    b = static_cast<float>(-d * std::sin(t));
    c = static_cast<float>(-d * std::cos(t) * std::sin(p));
  }
  X.value = roundAway16(s.position[0] + a * s.unitA.x + b * s.unitCross.x + c * s.unitNegB.x);
  Y.value = roundAway16(s.position[1] + a * s.unitA.y + b * s.unitCross.y + c * s.unitNegB.y);
  Z.value = roundAway16(s.position[2] + a * s.unitA.z + b * s.unitCross.z + c * s.unitNegB.z);
  focusValid = 1;
  // The point stays in force; the output only lists the inputs that led to the origin.
  if (X.value == 0 && Y.value == 0 && Z.value == 0) {
    ConsoleTextf(0, "Xut %f, Xup %f, Xupxt %f, Yut %f, Yup %f", s.unitA.x, s.unitCross.x, s.unitNegB.x,
                 s.unitA.y, s.unitCross.y);
    ConsoleTextf(0, "Yupxt %f, Zut %f, Zup %f, Zupxt %f, Lx %d", s.unitNegB.y, s.unitA.z, s.unitCross.z,
                 s.unitNegB.z, s.position[0]);
    ConsoleTextf(0, "Ly %d, Lz %d, rad %f, porth %d, torth %d", s.position[1], s.position[2], distance,
                 panZero, tiltZero);
    ConsoleTextf(0, "pscale %f, tscale %f", panStepsPerRadian, tiltStepsPerRadian);
  }
}

// ---- Inverse conversions ----

void Focus3D::SolveType2(int32_t currentPan, int32_t currentTilt) {
  // Type 2 can reach a target in two ways: one pan with the tilt on the plus side, or the pan half
  // a turn away with the tilt mirrored. The method works out both, adds whole turns where the
  // range allows, and takes the one with the fewest steps from the current levels. For an
  // unchanged point the earlier panOut and tiltOut stand.
  if (X.value == lastX && Y.value == lastY && Z.value == lastZ) return;
  lastX = X.value;
  lastY = Y.value;
  lastZ = Z.value;
  // The early returns below leave these in place, so a target without a direction moves nothing.
  panOut = currentPan;
  tiltOut = currentTilt;
  if (!state) return;
  const Focus3DState& s = *state;
  // The same limit as in FixedLength. The dot products must use the vector whose length was taken,
  // or the ratios would no longer match it.
  const int32_t dx = std::clamp(X.value - s.position[0], -32767, 32767);
  const int32_t dy = std::clamp(Y.value - s.position[1], -32767, 32767);
  const int32_t dz = std::clamp(Z.value - s.position[2], -32767, 32767);
  const FixedLengthResult len = FixedLength(dx, dy, dz);
  if (len.squared == 0 || len.length == 0) return;
  const int32_t* m = s.matrix;
  const int32_t panRes = PanResolution(), tiltRes = TiltResolution();
  const int64_t tol = tolerance;

  // Tilt: the angle between the first axis and the target.
  const int64_t a = dot(m + 3, dx, dy, dz);
  // The table covers 0 to 90 degrees from the size of the ratio alone; a target behind the first
  // axis is mirrored, so 60 becomes 120 degrees.
  int32_t theta = AngleLookup(AcosTable(), quotient(a, len));
  if (a < 0) theta = kAngle180 - theta;
  int64_t t = angleToSteps(theta, tiltRange, tiltRes);
  if (tiltInvert) t = -t;
  // On the first axis each pan angle points at the target, so the pan stays where it is.
  if (t == 0) {
    tiltOut = tiltZero;
    panOut = currentPan;
    return;
  }
  const int64_t tiltMinus = clamp32(tiltZero - t, 0, tiltRes);
  const int64_t tiltPlus = clamp32(tiltZero + t, 0, tiltRes);
  tiltOut = static_cast<int32_t>(tiltPlus);

  // Pan: the angle of the target around the first axis.
  const int64_t b = dot(m + 6, dx, dy, dz);
  const int64_t c = dot(m + 0, dx, dy, dz);
  const int64_t ab = std::llabs(b), ac = std::llabs(c);
  // The smaller component is divided by the larger to keep the ratio near or below 1, and the
  // table is chosen to suit. Sizes 1 over 2 give atan(0.5) = 26.6 degrees; swapped, acot(0.5)
  // gives 63.4.
  int32_t phi =
      ac < ab ? AngleLookup(AcotTable(), ratioOf(ac, ab)) : AngleLookup(AtanTable(), ratioOf(ab, ac));
  if (c < 0) phi = kAngle180 - phi;
  const int64_t p = angleToSteps(phi, panRange, panRes);
  int64_t o = b >= 0 ? p : -p;
  if (panInvert) o = -o;

  int64_t panA = clamp32(panZero - o, 0, panRes);
  panOut = static_cast<int32_t>(panA);
  int64_t panB;
  // The second solution lies half a turn towards the other side of the range. The sum is formed in
  // 256ths of a step, with 128 added for rounding: zero 32768 and o = 10923 give panA = 21845 and
  // panB = 43690.
  if (o >= 0)
    panB = std::min<int64_t>(((panZero - o) * 256 + 128 + halfTurn256) / 256, panRes);
  else
    panB = std::max<int64_t>(((panZero - o) * 256 + 128 - halfTurn256) / 256, 0);

  // Pan and tilt steps weigh the same in this distance, whatever angle a step stands for.
  auto far = [&](int64_t panV, int64_t tiltV) {
    return std::llabs(currentPan - panV) + std::llabs(currentTilt - tiltV);
  };
  int64_t distA = far(panA, tiltPlus);
  int64_t distB = far(panB, tiltMinus);

  if (panRange <= 360) {
    // Near an end of the range a solution may take one extra turn.
    auto extraTurn = [&](int64_t& panV, int64_t& dist, int64_t tiltV) {
      // The turned pan may overshoot the end by the tolerance and is then cut to the range. With
      // 65535 steps over 360 degrees, a solution at 5 also lies at 65540; from a current pan of
      // 60000 it becomes 65535 instead of a sweep back to 5.
      if (panV <= 99 && panV + fullTurn <= panRes + tol &&
          std::llabs(currentPan - (panV + fullTurn)) < std::llabs(currentPan - panV)) {
        dist = far(panV + fullTurn, tiltV);
        panV = std::min<int64_t>(panV + fullTurn, panRes);
      } else if (panV > panRes - 100 && panV - fullTurn >= -tol &&
                 std::llabs(currentPan - (panV - fullTurn)) < std::llabs(currentPan - panV)) {
        dist = far(panV - fullTurn, tiltV);
        panV = std::max<int64_t>(panV - fullTurn, 0);
      }
    };
    // With the zero in mid-range, a small pan offset puts the flipped solution near an end and a
    // large one puts the direct solution there, so only that one is tried.
    if (p <= 99) {
      extraTurn(panB, distB, tiltMinus);
    } else {
      extraTurn(panA, distA, tiltPlus);
      panOut = static_cast<int32_t>(panA);
    }
    // If the light already stands within the tolerance of either solution, both axes stay, so
    // small changes of the point cause no jitter. On equal distances the unflipped solution wins.
    if (distA <= tol || distB <= tol) {
      panOut = currentPan;
      tiltOut = currentTilt;
    } else if (distB < distA) {
      panOut = static_cast<int32_t>(panB);
      tiltOut = static_cast<int32_t>(tiltMinus);
    } else {
      panOut = static_cast<int32_t>(panA);
      tiltOut = static_cast<int32_t>(tiltPlus);
    }
  } else {
    // A range beyond one turn: the same solutions one turn up or down.
    int64_t bestPan = distB < distA ? panB : panA;
    int64_t bestTilt = distB < distA ? tiltMinus : tiltPlus;
    int64_t bestDist = std::min(distA, distB);
    const int64_t range = panRange;
    auto tryTurn = [&](int64_t panV, int64_t tiltV, int sign) {
      // Adds or subtracts a full turn before the division, so the turn is rounded once together
      // with the level. At 540 degrees, 21845 plus one turn gives 65535. The distance uses this
      // raw value; only the chosen pan is clamped.
      const int64_t raw = (panV * range + range / 2 + sign * int64_t{panResolution360}) / range;
      const int64_t dist = far(raw, tiltV);
      if (dist < bestDist) {
        bestDist = dist;
        bestPan = clamp32(raw, 0, panRes);
        bestTilt = tiltV;
      }
    };
    auto within = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
    // A turn is tried only where it lands in the overlap zone at an end of the range. At 540
    // degrees, panA = 15000 becomes 58690, between 54603 and 65545, so the upper position competes
    // with the lower one.
    if (within(panA + fullTurn, panRes - overlap, panRes + tol))
      tryTurn(panA, tiltPlus, 1);
    else if (within(panA - fullTurn, -tol, overlap))
      tryTurn(panA, tiltPlus, -1);
    if (panB >= panRes - overlap)
      tryTurn(panB, tiltMinus, -1);
    else if (panB <= overlap)
      tryTurn(panB, tiltMinus, 1);
    if (within(panB + fullTurn, panRes - overlap, panRes + tol))
      tryTurn(panB, tiltMinus, 1);
    else if (within(panB - fullTurn, -tol, overlap))
      tryTurn(panB, tiltMinus, -1);
    // Here the dead band is twice the tolerance, measured over pan and tilt together.
    if (bestDist <= 2 * tol) {
      panOut = currentPan;
      tiltOut = currentTilt;
    } else {
      panOut = static_cast<int32_t>(bestPan);
      tiltOut = static_cast<int32_t>(bestTilt);
    }
  }
  // Near the pole the pan does not move.
  if (std::abs(tiltOut - tiltZero) <= kPoleSteps && std::abs(panOut - currentPan) <= kPoleSteps)
    panOut = currentPan;
  panOut = std::clamp(panOut, 0, std::max(panRes, 0));
  tiltOut = std::clamp(tiltOut, 0, std::max(tiltRes, 0));
}

void Focus3D::SolveType1() {
  // Type 1 has a single solution: pan is the angle from the first axis towards the negated second
  // one, and tilt the angle out of their plane. No current levels are needed to choose, only for a
  // target at the fixture itself.
  if (X.value == lastX && Y.value == lastY && Z.value == lastZ) return;
  lastX = X.value;
  lastY = Y.value;
  lastZ = Z.value;
  if (!state || !pan || !tilt) return;
  const Focus3DState& s = *state;
  const int32_t dx = std::clamp(X.value - s.position[0], -32767, 32767);
  const int32_t dy = std::clamp(Y.value - s.position[1], -32767, 32767);
  const int32_t dz = std::clamp(Z.value - s.position[2], -32767, 32767);
  const FixedLengthResult len = FixedLength(dx, dy, dz);
  if (len.squared == 0 || len.length == 0) {
    // A target at the fixture's own position gives no direction: both stay.
    panOut = pan->activeRecord->level;
    tiltOut = tilt->activeRecord->level;
    return;
  }
  const int32_t* m = s.matrix;
  const int32_t panRes = PanResolution(), tiltRes = TiltResolution();

  const int64_t a = dot(m + 3, dx, dy, dz);
  const int64_t b = dot(m + 6, dx, dy, dz);
  int64_t panV;
  if (a <= 0) {
    panV = b < 0 ? 0 : panRes;  // behind the fixture: the pan goes to its end
  } else {
    const int64_t ab = std::llabs(b);
    int64_t phi =
        a < ab ? AngleLookup(AcotTable(), ratioOf(a, ab)) : AngleLookup(AtanTable(), ratioOf(ab, a));
    // The division gives 65536ths of the pan range, and an 8-bit pan is scaled down by 256. 45
    // degrees of 270 gives 10923, or 43 at resolution 255.
    if (panRange != 0) phi = (phi + panRange / 2) / panRange;
    if (panRes == 255) phi = (phi + 128) >> 8;
    panV = b < 0 ? panZero + phi : panZero - phi;
  }
  // Inversion mirrors the level about the zero position: with zero 32768, 40000 becomes 25536.
  // Clamping has to follow, as the mirrored value may leave the range.
  if (panInvert) panV = 2 * int64_t{panZero} - panV;
  panV = clamp32(panV, 0, panRes);

  const int64_t c = dot(m + 0, dx, dy, dz);
  // The quotient can pass 1.0 slightly through rounding, so it is capped at the sine of 90
  // degrees.
  int64_t tau = AngleLookup(AsinTable(), std::min<uint32_t>(quotient(c, len), 65536));
  if (tiltRange != 0) tau = (tau + tiltRange / 2) / tiltRange;
  if (tiltRes == 255) tau = (tau + 128) >> 8;
  int64_t tiltV = c < 0 ? tiltZero + tau : tiltZero - tau;
  if (tiltInvert) tiltV = 2 * int64_t{tiltZero} - tiltV;
  tiltV = clamp32(tiltV, 0, tiltRes);

  panOut = static_cast<int32_t>(panV);
  tiltOut = static_cast<int32_t>(tiltV);
  // Swapped last, since everything above works on the logical axes. ComputeFocusPoint undoes this
  // by reading the levels crossed.
  if (swapPanTilt) std::swap(panOut, tiltOut);
}

// ---- Instructions ----

int Focus3D::HandleInstruction(const VMsg& m, int parameterId) {
  const PlaybackContext& ctx = gPlaybackContext;
  const uint8_t code = m.Subcode();
  // Cuts a value loose from its cue and preset after a direct change. The owner words are cleared
  // only if the message names a submaster or the high byte of ownerSub is 0; otherwise they stay.
  auto clearRecord = [&](ParamValueRecord& r) {
    r.cueRef = 0;
    if (ctx.submaster != 0 || (r.ownerSub >> 8) == 0) r.ownerSub = r.mixSub = 0;
    r.presetRef = 0;
    r.refLive = 0;
  };
  // Pan, tilt and the focus itself are addressed by their index plus one, the single coordinates
  // by codes of their own.
  switch (parameterId) {
    case kIndexPan + 1: {
      if (!pan) return 0;
      ParamValueRecord& r = *pan->activeRecord;
      const uint16_t saved = r.presetRef;
      if (code == 51 && focusType == 2) {
        // The other mechanical solution: half a turn with the tilt mirrored.
        const int32_t level = r.level;
        const float up = (static_cast<float>(level) + halfTurn) + 0.5f;
        int32_t next;
        // Both sides contain halfTurn, so this asks whether the pan is at or above its zero. With
        // zero 32768 and half turn 21845, level 40000 goes down to 18155 and level 20000 up to
        // 41845.
        if (up >= static_cast<float>(panZero) + halfTurn)
          next = std::max(static_cast<int32_t>(static_cast<float>(level) - halfTurn), 0);
        else
          next = std::min(static_cast<int32_t>(up), PanResolution());
        pan->SetGoal(static_cast<uint16_t>(std::max(next, 0)), r.delay, r.fade, false);
        clearRecord(*pan->activeRecord);
        return 1;
      }
      const int result = pan->ApplyParamInstruction(m);
      // Remembers which message gave the pan a wave, so that PairPanTiltEffects can tell whether a
      // tilt wave belongs to the same message.
      if (result == 3 && pan->runningEffect.kind == kEffectWave) effectSerial = ctx.messageSerial;
      if (result != 1 && code != 8) return result;
      // The stored point no longer matches the levels. ReportChanges and WriteEntries will compute
      // it anew, and BuildMessages stops sending coordinates.
      focusValid = 0;
      coordinatesSet = 0;
      // If the pan has just left a preset that the tilt shares, the tilt's reference goes too.
      // BuildMessages counts the pair as linked only while both hold the same preset.
      if (tilt && pan->activeRecord->presetRef == 0 && tilt->activeRecord->presetRef == saved)
        tilt->activeRecord->presetRef = 0;
      return result;
    }
    case kIndexTilt + 1: {
      if (!tilt) return 0;
      ParamValueRecord& r = *tilt->activeRecord;
      const uint16_t saved = r.presetRef;
      if (code == 51 && focusType == 2) {
        // The tilt half of the flip mirrors the level about its zero: 2 * 32768 - 40000 = 25536.
        // Pan makes its half turn in its own case above, so both need the instruction.
        const int32_t next = std::clamp(2 * int32_t{tiltZero} - r.level, 0, std::max(TiltResolution(), 0));
        tilt->SetGoal(static_cast<uint16_t>(next), r.delay, r.fade, false);
        clearRecord(*tilt->activeRecord);
        return 1;
      }
      const int result = tilt->ApplyParamInstruction(m);
      if (result != 1 && code != 8) return result;
      if (tilt->activeRecord->effect.kind == kEffectLevel) tilt->StopEffect(true);
      focusValid = 0;
      coordinatesSet = 0;
      if (pan && tilt->activeRecord->presetRef == 0 && pan->activeRecord->presetRef == saved)
        pan->activeRecord->presetRef = 0;
      return result;
    }
    case kIndexFocus3D + 1:
      // These two subcodes can carry X, Y and Z together; X is passed as the coordinate for the
      // form that holds a single value.
      if (code == 43 || code == 1) return ApplyCoordinateInstruction(m, X, kCodeFocusX);
      return 0;
    case kCodeFocusX:
    case kCodeFocusY:
    case kCodeFocusZ:
      return ApplyCoordinateInstruction(m, Coordinate(static_cast<uint16_t>(parameterId)),
                                        static_cast<uint16_t>(parameterId));
    default:
      return 0;
  }
}

// Changes the stored point, solves it for pan and tilt, and starts both towards the result. It
// returns 1 when a move was started and 0 when the instruction was refused or only stored
// something.
int Focus3D::ApplyCoordinateInstruction(const VMsg& m, CoordinateRecord& coord, uint16_t) {
  const PlaybackContext& ctx = gPlaybackContext;
  focusValid = 1;
  const uint8_t status = Status();
  if (status == kPatchNone) {
    VLogPrintf(kPatchLogKind, "%s", "luminaire received no 3D position patch information");
    return 0;
  }
  if (status == kPatchInvalid)
    VLogPrintf(kPatchLogKind, "%s", "console sent invalid 3D patch information to luminaire");
  if (!pan || !tilt) return 0;

  const int16_t value = signedWord(m, 4), value2 = signedWord(m, 6), value3 = signedWord(m, 8);
  TaggedTime delay = 0, fade = 0;  // both 0: pan and tilt keep their own times
  bool fromPreset = false;
  switch (m.Subcode()) {
    case 1:
      // A first word of 4 marks a message with all three coordinates; otherwise only the addressed
      // one changes.
      if (word(m, 0) == 4) {
        coordinatesSet = 1;
        X.value = value;
        Y.value = value2;
        Z.value = value3;
      } else {
        coord.value = value;
      }
      break;
    case 2:
      // Relative steps saturate instead of wrapping, so 32000 + 1000 stops at 32767 and the light
      // does not swing to the opposite side.
      coord.value = saturate16(coord.value + value);
      outputMode = 2;
      break;
    case 3:
      coordinatesSet = 1;
      coord.value = saturate16(coord.value + value);
      outputMode = 2;
      delay = 0;
      fade = kAtOnceFade;
      break;
    case 4:
    case 5:
      coordinatesSet = 1;
      // Subcodes 4 and 5 recall words 0 and 1 of the coordinate's store. Subcodes 6 and 7 below
      // save the present value to the same words and return without a move.
      if (coord.store) coord.value = coord.store->words[m.Subcode() - 4];
      break;
    case 6:
    case 7:
      if (coord.store) coord.store->words[m.Subcode() - 6] = coord.value;
      return 0;
    case 8: {
      const uint16_t flags = word(m, 4);
      const int16_t reference = signedWord(m, 6);
      const uint16_t kind = word(m, 8);
      const uint16_t savedPan = pan->currentOutput, savedTilt = tilt->currentOutput;
      const uint8_t panDirty = pan->outputDirty, tiltDirty = tilt->outputDirty;
      // The dirty marks are set aside while the reference is applied and put back afterwards, so
      // whatever that work marks does not count as new output.
      pan->outputDirty = tilt->outputDirty = 0;
      auto restoreDirty = [&] {
        pan->outputDirty = panDirty;
        tilt->outputDirty = tiltDirty;
      };
      switch (kind) {
        case 1:
          // Flag 4 marks a value meant only for a fixture that already works with coordinates;
          // others ignore it. Without the flag the fixture switches to coordinates.
          if (!(flags & 4)) {
            coordinatesSet = 1;
          } else if (coordinatesSet != 1) {
            restoreDirty();
            return 0;
          }
          coord.value = static_cast<int16_t>(
              std::clamp<int32_t>(reference + ((flags & 1) ? currentOutput : 0), -32767, 32767));
          break;
        case 2:
          if (fixture) fixture->ReferenceOperation(kIndexFocus3D);
          fromPreset = true;
          break;
        case 3: {
          const uint16_t n = static_cast<uint16_t>(reference);
          if (fixture) {
            ParamMask128 wanted;
            for (int i = 0; i <= kIndexFocus3D; ++i) wanted.Set(i);
            fixture->ApplyPresetReference(n, wanted, 0, kIndexFocus3D, 0);
          }
          // The preset did not take hold on the pan, so the point itself is used. BuildMessages
          // puts it in word 34 next to the preset number for this case.
          if (pan->activeRecord->presetRef != n && (flags & 4))
            coord.value = std::max<int16_t>(signedWord(m, 34), -32767);
          fromPreset = true;
          break;
        }
        case 4:
        case 5:
          restoreDirty();
          return 0;
        default:
          break;
      }
      restoreDirty();
      // Applying a reference may have changed the output, so the level from before is restored, or
      // the scratch level while that layer is active. The 16.16 position is set to match only when
      // no move is under way; the move planned below then starts from there.
      for (auto [p, saved] : {std::pair{pan, savedPan}, std::pair{tilt, savedTilt}}) {
        p->currentOutput = p->scratchActive ? p->scratch.level : saved;
        if (p->targetOutput == p->currentOutput) p->position = static_cast<uint32_t>(p->currentOutput) << 16;
      }
      delay = word(m, 10);
      fade = word(m, 12);
      break;
    }
    case 43:
      coordinatesSet = 1;
      X.value = value;
      Y.value = value2;
      Z.value = value3;
      break;
    default:
      return 0;
  }

  // The point has changed, so the next ComputeFocusPoint must measure its distance again instead
  // of using the old one.
  recomputeDistance = 1;
  if (fixture) fixture->holdFlags = 0;
  if (focusType == 2)
    SolveType2(pan->activeRecord->level, tilt->activeRecord->level);
  else
    SolveType1();
  // Passed on once to both parameters, then set back so the next absolute change does not inherit
  // it.
  if (outputMode == 2) {
    pan->outputMode = 2;
    tilt->outputMode = 2;
    outputMode = 1;
  }
  const uint16_t panGoal = static_cast<uint16_t>(std::clamp(panOut, 0, 65535));
  const uint16_t tiltGoal = static_cast<uint16_t>(std::clamp(tiltOut, 0, 65535));
  ParamValueRecord& pr = *pan->activeRecord;
  ParamValueRecord& tr = *tilt->activeRecord;
  if (delay == 0 && fade == 0) {
    pan->SetGoal(panGoal, pr.delay, pr.fade, false);
    tilt->SetGoal(tiltGoal, tr.delay, tr.fade, false);
  } else {
    pan->PlanMove(panGoal, delay, fade, kTimingUnchanged);
    tilt->PlanMove(tiltGoal, delay, fade, kTimingUnchanged);
  }
  changeFlags |= 1;
  // After a preset the records keep the references they were given. Other changes take the sending
  // console as source and drop cue and preset links on both axes together.
  if (!fromPreset) {
    ParamValueRecord& p2 = *pan->activeRecord;
    ParamValueRecord& t2 = *tilt->activeRecord;
    p2.sourceConsole = t2.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
    if (ctx.submaster != 0 || (p2.ownerSub >> 8) == 0) p2.ownerSub = p2.mixSub = t2.ownerSub = t2.mixSub = 0;
    activeRecord->cueRef = 0;
    t2.cueRef = p2.cueRef = 0;
    t2.presetRef = p2.presetRef = 0;
  }
  return 1;
}

// ---- Presets, defaults and messages ----

bool Focus3D::ApplyPresetEntries(VByteCursor& stream, uint16_t preset, const ParamMask128& stored,
                                 const ParamMask128& wanted, bool useScratch) {
  // The result tells the caller that a wanted value was not delivered; without the parameters that
  // holds whenever pan or tilt was asked for.
  if (!pan || !tilt) return wanted.Test(kIndexPan) || wanted.Test(kIndexTilt);
  if (useScratch) {
    // The blind records open on the live values, so what the preset does
    // not hold keeps its look, and the live records are never written.
    for (LParam* p : {pan, tilt}) {
      if (!p->scratchActive) p->scratch = *p->activeRecord;
      p->SelectLayer(true);
    }
  }
  goalPending = pan->goalPending = tilt->goalPending = 0;

  if (!stored.Test(kIndexFocus3D)) {
    auto one = [&](LParam* p, int index) {
      // Entries lie one after the other in the stream, so a stored but unwanted one must be
      // skipped, or the next read would start inside it.
      if (!stored.Test(index)) return wanted.Test(index);
      if (wanted.Test(index)) {
        p->ReadPresetEntry(stream, preset, 0, useScratch);
        focusValid = 0;
      } else {
        p->SkipValueEntry(stream);
      }
      return false;
    };
    // Both calls are made before the results are joined. Inside the || expression a missing pan
    // would keep the tilt entry from being read.
    const bool panMissing = one(pan, kIndexPan);
    const bool tiltMissing = one(tilt, kIndexTilt);
    return tiltMissing || panMissing;
  }

  // Coordinates stored: pan and tilt are short entries, then X, Y, Z.
  ReadPointGroup(stream, wanted, useScratch, preset, 0);
  return wanted.Test(kIndexTilt) && !stored.Test(kIndexTilt);
}

bool Focus3D::ReadPointGroup(VByteCursor& stream, const ParamMask128& wanted, bool useScratch,
                             uint16_t preset, uint16_t cue) {
  const PlaybackContext& ctx = gPlaybackContext;
  // The whole group is parsed before anything is applied, so a truncated
  // entry leaves pan, tilt and the point as they were.
  struct ShortEntry {
    bool wanted = false;
    uint16_t level = 0;
    bool hasEffect = false;
    StoredEffectBlock effect;
  } entries[2];
  LParam* const group[2] = {pan, tilt};
  for (int k = 0; k < 2; ++k) {
    LParam& p = *group[k];
    ShortEntry& e = entries[k];
    if (stream.BytesLeft() < 1) {
      stream.overflow = 1;
      return false;
    }
    // Bit 7 announces a 7-byte effect block: kind, period, size and phase word. For resolutions
    // below 1024 the low two bits are the top of a 10-bit level, so 0x82 followed by 0x10 means an
    // effect and level 528. Larger resolutions ignore those bits and read a full word.
    const uint8_t head = stream.ReadByte();
    e.hasEffect = (head & 0x80) != 0;
    const size_t levelBytes = p.resolution < 1024 ? 1 : 2;
    const size_t rest = levelBytes + (e.hasEffect ? 7 : 0);
    if (stream.BytesLeft() < rest) {
      stream.overflow = 1;
      return false;
    }
    e.wanted = wanted.Test(p.paramIndex);
    if (!e.wanted) {
      // An unwanted entry still has to be stepped over, as the other axis and the point follow it.
      stream.Skip(rest);
      continue;
    }
    e.level =
        levelBytes == 1 ? static_cast<uint16_t>((head & 3) << 8 | stream.ReadByte()) : stream.ReadWord();
    if (e.hasEffect) {
      e.effect.kind = stream.ReadByte();
      e.effect.period = static_cast<int16_t>(stream.ReadWord());
      e.effect.size = static_cast<int16_t>(stream.ReadWord());
      e.effect.flagsPhase = stream.ReadWord();
    }
  }
  const bool wantsGroup = entries[0].wanted || entries[1].wanted;
  if (stream.BytesLeft() < 6) {
    stream.overflow = 1;
    return false;
  }
  int16_t point[3] = {};
  if (wantsGroup) {
    for (int16_t& v : point) v = static_cast<int16_t>(stream.ReadWord());
  } else {
    stream.Skip(6);
  }

  for (int k = 0; k < 2; ++k) {
    const ShortEntry& e = entries[k];
    if (!e.wanted) continue;
    LParam& p = *group[k];
    // A stored level above the present limit is cut to it. An entry without an effect clears the
    // running record's effect only when effectDataMode is set.
    p.activeRecord->level = std::min(e.level, p.highLimit);
    if (e.hasEffect)
      p.ReadEntryEffect(e.effect);
    else if (ctx.effectDataMode != 0)
      p.activeRecord->effect.kind = kEffectNone;
  }
  // Nothing is applied, but the stream now stands behind the group. The return comes before
  // SelectLayer, so there is no layer to give back.
  if (!wantsGroup) return true;
  pan->SelectLayer(useScratch);
  tilt->SelectLayer(useScratch);
  focusValid = 1;
  activeRecord->sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
  X.value = point[0];
  Y.value = point[1];
  Z.value = point[2];
  changeFlags |= 1;
  recomputeDistance = 1;
  // The levels were stored along with the point, so they are used as they are and no solver runs.
  panOut = pan->activeRecord->level;
  tiltOut = tilt->activeRecord->level;
  if (ctx.recallKind != kRecallSubmaster) {
    for (LParam* p : {tilt, pan}) {
      // When only one of the two axes is recalled, the other keeps its place and the stored point
      // no longer describes the light.
      if (!wanted.Test(p->paramIndex)) {
        focusValid = 0;
        continue;
      }
      ParamValueRecord& r = *p->activeRecord;
      r.sourceConsole = static_cast<uint8_t>(ctx.sourceConsole);
      if (ctx.submaster != 0 || (r.ownerSub >> 8) == 0) {
        r.ownerSub = r.mixSub = static_cast<uint16_t>(ctx.submaster | ctx.submasterByte << 8);
      }
      // A preset's values carry the preset; a cue's the cue.
      r.presetRef = preset;
      r.cueRef = cue;
      p->PlanMove(r.level, r.delay, r.fade, ctx.timingMode);
      r.cueRef = cue;
      if (cue != 0) p->cueNumber = cue;
    }
  }
  // Must match the SelectLayer calls above with the same flag.
  pan->DeselectLayer(useScratch);
  tilt->DeselectLayer(useScratch);
  return true;
}

// Works like ApplyPresetEntries, but on the live records only and with the cue number in place of
// a preset. A true result means a wanted value was not stored in the cue.
bool Focus3D::ReadCueEntries(VByteCursor& stream, uint16_t cueNumber, const ParamMask128& stored,
                             const ParamMask128& wanted) {
  if (!pan || !tilt) return wanted.Test(kIndexPan) || wanted.Test(kIndexTilt);
  goalPending = pan->goalPending = tilt->goalPending = 0;
  if (stored.Test(kIndexFocus3D)) {
    ReadPointGroup(stream, wanted, false, 0, cueNumber);
    return wanted.Test(kIndexTilt) && !stored.Test(kIndexTilt);
  }
  auto one = [&](LParam* p, int index) {
    if (!stored.Test(index)) return wanted.Test(index);
    if (wanted.Test(index)) {
      p->ReadValueEntry(stream, cueNumber, true);
      focusValid = 0;
    } else {
      p->SkipValueEntry(stream);
    }
    return false;
  };
  const bool panMissing = one(pan, kIndexPan);
  const bool tiltMissing = one(tilt, kIndexTilt);
  return tiltMissing || panMissing;
}

// Copies a recorded group from one stream to the other through the parameters. The point follows
// only if the fixture's flag says it was stored; its 6 bytes are copied as they stand, with no
// change of byte order. A short stream on either side sets that stream's overflow mark.
bool Focus3D::WriteRecordedEntries(VByteCursor& out, VByteCursor& in, int mode) {
  if (!pan || !tilt) return false;
  pan->WriteRecordedValue(out, in, mode);
  tilt->WriteRecordedValue(out, in, mode);
  if (fixture && (fixture->focusFlags & kFocusFlagPointStored)) {
    if (in.BytesLeft() < 6) {
      in.overflow = 1;
    } else if (out.BytesLeft() < 6) {
      out.overflow = 1;
    } else {
      std::memcpy(out.cursor, in.cursor, 6);
      out.cursor += 6;
      in.cursor += 6;
    }
  }
  return !in.overflow && !out.overflow;
}

// The first word names the coordinate, and the words after it fill or are checked against its
// store. With compare set nothing is written, and a difference is printed and returned as false.
bool Focus3D::DownloadDefaults(const int16_t block[9], bool compare) {
  const uint16_t code = static_cast<uint16_t>(block[0]);
  if (code < kCodeFocusX || code > kCodeFocusZ) {
    ConsoleTextf(0, "bad bug in 3d defaults download %d", code);
    return false;
  }
  CoordinateStore* store = Coordinate(code).store;
  if (!store) return false;
  if (!compare) {
    std::memcpy(store->words, block + 1, sizeof store->words);
    return true;
  }
  if (std::memcmp(store->words, block + 1, sizeof store->words) == 0) return true;
  ConsoleTextf(2, "lights' defaults param id %d does not match show file", paramIndex);
  return false;
}

// Hands over the first message only and discards the rest; callers that need tilt and the
// coordinates as well have to use BuildMessages.
std::unique_ptr<CommBuffer> Focus3D::BuildParamMessage(uint8_t instruction, bool flagA, bool flagB,
                                                       const ParamMask128& mask, bool fromFixture) {
  std::vector<std::unique_ptr<CommBuffer>> all = BuildMessages(instruction, flagA, flagB, mask, fromFixture);
  if (all.empty()) return nullptr;
  return std::move(all.front());
}

std::vector<std::unique_ptr<CommBuffer>> Focus3D::BuildMessages(uint8_t, bool flagA, bool flagB,
                                                                const ParamMask128& mask, bool fromFixture) {
  std::vector<std::unique_ptr<CommBuffer>> out;
  if (pan && (mask.Test(kIndexPan) || flagA || flagB))
    if (auto msg = pan->BuildParamMessage(kIndexPan + 1, flagA, flagB, mask, fromFixture))
      out.push_back(std::move(msg));
  if (tilt && (mask.Test(kIndexTilt) || flagA || flagB))
    if (auto msg = tilt->BuildParamMessage(kIndexTilt + 1, flagA, flagB, mask, fromFixture))
      out.push_back(std::move(msg));
  // Coordinates follow only if the light was set by coordinates and both axes are in the mask,
  // since the receiver's solver moves pan and tilt together.
  if (coordinatesSet != 1 || Status() != kPatchValid || !pan || !tilt || !mask.Test(kIndexPan) ||
      !mask.Test(kIndexTilt))
    return out;
  const uint16_t panPreset = pan->activeRecord->presetRef;
  // If both axes hold the same preset, the messages carry its number with kind 3, so the receiver
  // keeps the link; otherwise they carry the plain value with kind 1. Words 4 to 12 are the flags,
  // reference, kind, delay and fade that ApplyCoordinateInstruction reads for subcode 8.
  const bool linked = panPreset != 0 && panPreset == tilt->activeRecord->presetRef;
  const uint8_t id = fromFixture ? kMsgCopyChannelToMac : kCmdCopyChannel;
  const uint16_t source = fromFixture && fixture ? fixture->consoleNumber : 0;
  for (const uint16_t code : {kCodeFocusX, kCodeFocusY, kCodeFocusZ}) {
    const int16_t v = Coordinate(code).value;
    auto msg = std::make_unique<CommBuffer>(
        id, kCopyChannelSubcode, source,
        static_cast<uint16_t>(kConsoleAddressBase + gPlaybackContext.sourceConsole));
    msg->SetLength(kCopyChannelLength);
    msg->PutWord(0, code);
    msg->PutWord(2, 0);
    msg->PutWord(4, 4);
    msg->PutWord(6, linked ? panPreset : static_cast<uint16_t>(v));
    msg->PutWord(8, linked ? 3 : 1);
    msg->PutWord(10, 0);
    msg->PutWord(12, 0);
    msg->PutWord(34, static_cast<uint16_t>(v));
    out.push_back(std::move(msg));
  }
  return out;
}

// ---- Change reports and stored entries ----

namespace {

// The forward conversion waits for the fifth report since the last successful one. As the count is
// shared, at most one focus in five reports pays for the trigonometry.
constexpr uint32_t kReportsBeforeForward = 4;
// Reports since the last forward conversion, shared by every 3D focus.
uint32_t gReportCalls = 0;

// Writes nothing when the word does not fit, and marks the stream instead. The bytes are exchanged
// if the cursor asks for the other byte order.
bool putWord(VByteCursor& c, uint16_t v) {
  if (!c.cursor || c.BytesLeft() < 2) {
    c.overflow = 1;
    return false;
  }
  if (c.swap) v = static_cast<uint16_t>(v << 8 | v >> 8);
  std::memcpy(c.cursor, &v, 2);
  c.cursor += 2;
  return true;
}

}  // namespace

// Writes the changes of pan and tilt, then a flags word and, if bit 0 is set, X, Y and Z. The mask
// bits tell the reader which parts are present.
void Focus3D::ReportChanges(VByteCursor& stream, ParamMask128& mask) {
  if (pan && pan->WriteStateChange(stream)) mask.Set(kIndexPan);
  if (tilt && tilt->WriteStateChange(stream)) mask.Set(kIndexTilt);
  ++gReportCalls;
  if (!focusValid && gReportCalls > kReportsBeforeForward) {
    ComputeFocusPoint();
    if (focusValid == 1) {
      changeFlags |= 1;
      gReportCalls = 0;
    }
  }
  if (focusValid != 1 || changeFlags == 0) return;
  if (!putWord(stream, changeFlags)) return;
  if (changeFlags & 1) {
    for (const CoordinateRecord* c : {&X, &Y, &Z})
      if (!putWord(stream, static_cast<uint16_t>(c->value))) return;
  }
  // Cleared only once the whole block fitted. After an overflow the flags stay and the point is
  // sent with a later report.
  changeFlags = 0;
  mask.Set(kIndexFocus3D);
}

// Writes pan, tilt and the point as one group if a point is known and the mode allows it: mode 0
// needs both axes in the mask, mode 1 needs both free of presets. The group writes both axes
// whatever the mask holds. The result 0x80 is the flag that later tells readers to expect 6 more
// bytes; 0 means plain entries.
int Focus3D::WriteEntries(VByteCursor& stream, ParamMask128& mask, int mode) {
  if (!pan || !tilt) return 0;
  if (!focusValid) ComputeFocusPoint();
  bool allowed = true;
  if (mode == 1)
    allowed = pan->activeRecord->presetRef == 0 && tilt->activeRecord->presetRef == 0;
  else if (mode == 0)
    allowed = mask.Test(kIndexPan) && mask.Test(kIndexTilt);
  if (focusValid == 1 && allowed) {
    pan->WriteValueEntry(stream, mode);
    tilt->WriteValueEntry(stream, mode);
    for (const CoordinateRecord* c : {&X, &Y, &Z}) putWord(stream, static_cast<uint16_t>(c->value));
    mask.Set(kIndexFocus3D);
    return 0x80;
  }
  mask.Set(kIndexFocus3D, false);
  if (mask.Test(kIndexPan)) pan->WriteValueEntry(stream, mode);
  if (mask.Test(kIndexTilt)) tilt->WriteValueEntry(stream, mode);
  return 0;
}

void Focus3D::CopyFrom(const Focus3D& other, Fixture* owner) {
  if (&other == this) return;
  // The copy keeps its own parameters; the other focus's values are copied into them at the end.
  // Taking over the pointers would leave two fixtures driving the same pan and tilt.
  LParam* const ownPan = pan;
  LParam* const ownTilt = tilt;
  CopyState(other);
  if (other.state) {
    if (!state) state = std::make_unique<Focus3DState>();
    *state = *other.state;
  }
  // Contents are copied, not pointers, because X, Y and Z point to this object's own stores.
  for (int i = 0; i < 3; ++i)
    if (stores_[i] && other.stores_[i]) *stores_[i] = *other.stores_[i];
  panOut = other.panOut;
  tiltOut = other.tiltOut;
  focusType = other.focusType;
  panRange = other.panRange;
  tiltRange = other.tiltRange;
  panInvert = other.panInvert;
  tiltInvert = other.tiltInvert;
  swapPanTilt = other.swapPanTilt;
  panZero = other.panZero;
  halfTurn = other.halfTurn;
  halfTurn256 = other.halfTurn256;
  fullTurn = other.fullTurn;
  panResolution360 = other.panResolution360;
  overlap = other.overlap;
  tolerance = other.tolerance;
  tiltZero = other.tiltZero;
  panStepsPerRadian = other.panStepsPerRadian;
  tiltStepsPerRadian = other.tiltStepsPerRadian;
  focusValid = other.focusValid;
  coordinatesSet = other.coordinatesSet;
  distance = other.distance;
  recomputeDistance = other.recomputeDistance;
  X.value = other.X.value;
  Y.value = other.Y.value;
  Z.value = other.Z.value;
  lastX = other.lastX;
  lastY = other.lastY;
  lastZ = other.lastZ;
  std::copy(std::begin(other.vertex1), std::end(other.vertex1), vertex1);
  std::copy(std::begin(other.vertex2), std::end(other.vertex2), vertex2);
  std::copy(std::begin(other.triangleSteps), std::end(other.triangleSteps), triangleSteps);
  triangleSide = other.triangleSide;
  triangleTick = other.triangleTick;
  triangleTicksPerSide = other.triangleTicksPerSide;
  effectSerial = other.effectSerial;
  pan = ownPan;
  tilt = ownTilt;
  if (pan && other.pan) pan->CopyState(*other.pan);
  if (tilt && other.tilt) tilt->CopyState(*other.tilt);
  fixture = owner;
}

void Focus3D::ReadRecordedEntries(VByteCursor& stream) {
  if (pan) pan->ReadRecordedEntry(stream);
  if (tilt) tilt->ReadRecordedEntry(stream);
  // The recorded point is not taken over here but must be skipped, or the next entry would be read
  // from the wrong place.
  if (fixture && (fixture->focusFlags & kFocusFlagPointStored) && !stream.Skip(6)) stream.overflow = 1;
}

// A difference in either axis counts for the whole group. The cursor is empty since no stream is
// involved, and the result is true only if both kinds of difference were found.
bool Focus3D::CompareRecordedGroup(bool checkChanged) {
  if (!pan || !tilt) return false;
  VByteCursor none(nullptr, 0, false);
  for (LParam* p : {pan, tilt}) {
    if (checkChanged)
      p->IsChanged(none);
    else
      p->CompareRecorded(none);
  }
  recorded.levelDiffers = (pan->recorded.levelDiffers || tilt->recorded.levelDiffers) ? 1 : 0;
  recorded.otherDiffers = (pan->recorded.otherDiffers || tilt->recorded.otherDiffers) ? 1 : 0;
  return recorded.levelDiffers && recorded.otherDiffers;
}

// ---- Effects ----

void Focus3D::StartTriangleEffect(int paramIndex) {
  // Started from the pan only, because one call sets up both axes.
  if (paramIndex != kIndexPan || !pan || !tilt) return;
  ParamEffectState& e = pan->activeRecord->effect;
  if (e.size == 0) e.size = e.baseSize = 50;
  const float r = e.size;
  const float speed = static_cast<float>(e.basePeriod);
  const float alpha = static_cast<float>(e.startPhase) * 3.14159265f / 180.0f;
  const float beta = alpha + 60.0f * 3.14159265f / 180.0f;
  // Scales the tilt part by the ratio of the ranges, since a step of the narrower range turns the
  // light by a smaller angle.
  const float aspect = static_cast<float>(panRange) / static_cast<float>(std::max<uint16_t>(tiltRange, 1));
  auto to16 = [](float v) {
    return static_cast<int16_t>(std::isfinite(v) ? std::clamp(v, -32768.0f, 32767.0f) : 0.0f);
  };
  // The triangle has equal sides, with corners at the origin, vertex1 and vertex2. Size 50 and
  // phase 0 with equal ranges give (50, 0) and about (25, 43).
  vertex1[0] = to16(std::cos(alpha) * r);
  vertex1[1] = to16(std::sin(alpha) * r * aspect);
  vertex2[0] = to16(std::cos(beta) * r);
  vertex2[1] = to16(std::sin(beta) * r * aspect);
  for (int k = 0; k < 2; ++k) {
    // Movement per tick, as pan and tilt pairs: origin to vertex1, vertex1 to vertex2, and back to
    // the origin. With size 50 and base period 5, the first side moves 5 per tick for 10 ticks,
    // which makes 50.
    triangleSteps[k] = to16(vertex1[k] / r * speed);
    triangleSteps[2 + k] = to16((vertex2[k] - vertex1[k]) / r * speed);
    triangleSteps[4 + k] = to16(-vertex2[k] / r * speed);
  }
  triangleTicksPerSide = e.basePeriod != 0 ? static_cast<int16_t>(e.size / e.basePeriod) : 0;
  triangleTick = 0;
  triangleSide = 1;
  pan->activeRecord->effect.offset = 0;
  tilt->activeRecord->effect.offset = 0;
}

void Focus3D::TickTriangleEffect() {
  if (!pan || !tilt) return;
  // The offsets advance only while the focus effect runs, is not paused, and neither of the two
  // low move flags is set.
  if (pan->runningEffect.kind != kEffectFocus || pan->effectsPaused || (pan->moveFlags & 3) != 0) return;
  // The side counter runs 1, 2, 0, so 0 stands for the third side, back to the origin.
  const int side = triangleSide == 1 ? 0 : triangleSide == 2 ? 1 : triangleSide == 0 ? 2 : -1;
  if (side < 0) return;
  int32_t panStep = triangleSteps[side * 2], tiltStep = triangleSteps[side * 2 + 1];
  // The vertices are laid out for a scale of about 1024 steps; 16-bit parameters need 64 times as
  // much.
  if (pan->highLimit > 1024) {
    panStep *= 64;
    tiltStep *= 64;
  }
  pan->runningEffect.offset = static_cast<int16_t>(pan->runningEffect.offset + panStep);
  tilt->runningEffect.offset = static_cast<int16_t>(tilt->runningEffect.offset + tiltStep);
  if (++triangleTick >= triangleTicksPerSide) {
    triangleTick = 0;
    triangleSide = static_cast<uint8_t>((triangleSide + 1) % 3);
  }
}

void Focus3D::PairPanTiltEffects(int paramIndex) {
  if (!pan || !tilt || !fixture) return;
  const PlaybackContext& ctx = gPlaybackContext;
  const ParamEffectState& pe = pan->activeRecord->effect;
  ParamEffectState& te = tilt->activeRecord->effect;
  // Periods are matched only when pan and tilt got their waves from the same message, so two
  // effects started separately keep their own speeds.
  if (paramIndex == kIndexTilt && pe.kind == kEffectWave && te.kind == kEffectWave && pe.period != 0 &&
      te.period != 0 && effectSerial == ctx.messageSerial && ctx.messageId == kCmdManualCommand &&
      (ctx.messageSubcode == 12 || ctx.messageSubcode == 13)) {
    const int64_t P = pe.period, T = te.period;
    // Ratios are held in tenths. The tilt period becomes a whole multiple or fraction of the
    // pan's, so the figure repeats: 100 and 270 give 27 tenths, rounded to 3, hence 300; 300 and
    // 100 give 30 tenths, hence 300 / 3 = 100. Periods below 20 are raised to 20.
    const int64_t r = P * 10 / T;
    int64_t scaled = P;
    if (r < 16) {
      const int64_t r2 = T * 10 / P;
      if (r2 > 15) scaled = ((r2 + 5) / 10) * P;
    } else {
      scaled = P / std::max<int64_t>((r + 5) / 10, 1);
    }
    const int32_t v = static_cast<int32_t>(std::max<int64_t>(scaled, 20));
    if (v != pan->runningEffect.period) {
      tilt->runningEffect.period = v;
      te.period = v;
    }
  }
  EffectSync& sync = fixture->effectSync;
  if (pe.kind == te.kind) {
    const LParam* other = paramIndex == kIndexTilt ? pan : tilt;
    sync.serial = ctx.messageSerial;
    sync.base = paramIndex == kIndexTilt ? te.baseSize : pe.baseSize;
    // How far the other axis has run past its own start phase.
    sync.phase = static_cast<int16_t>(other->runningEffect.phase -
                                      kPhaseDegree * other->activeRecord->effect.startPhase);
  } else {
    // One behind the current message, wrapping from 0 to 255, so axes with different effects are
    // not taken for a pair.
    sync.serial = static_cast<uint8_t>(ctx.messageSerial - 1);
  }
}

}  // namespace kelm
