#pragma once
// Transition and object-effect plug-ins: entry functions by number in the two
// tables the media scan fills (media/MediaScan.h), the built-in entries the
// scan registers, and the object effects an effect slot applies to a visual
// object before it asks the plug-in.
//
// The entry protocol: an entry function is called with a query number and
// then the query's arguments, as a C variadic call:
//   0  name                          -> const char* (display name)
//   4  transition:  int32 parameter, void* object, host callback, int32 incoming,
//                   void* draw arguments, double scene time, double progress -> ignored
//   4  object:      void* object, host callback, int32* parameters (10),
//                   ZvoObjectEffectState* state, double scene time -> int answer
//   7  transition:  int32 127, void* null, host callback, int32 incoming,
//                   double scene time, double progress -> amount x 1000
//   8  object:      void* object, host callback, int32* parameters,
//                   ZvoObjectEffectState* state, void* draw argument,
//                   double scene time, void* draw arguments -> int answer
//   9  thumbnail                     -> const ZvoPluginData* (JPEG), or null
//   any other query                  -> -1
// The host callback is zelo::VisualHostCallback. Plug-in libraries are
// opened only by the media scan's checked loader; nothing here opens one.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelo {
struct VisualHostRecord;
}

extern "C" {
typedef intptr_t (*ZvoEffectDispatch)(int32_t query, ...);
typedef uint32_t (*ZvoHostCallback)(void* visualObject, zelo::VisualHostRecord* record, int kind);

struct ZvoPluginData {
  const void* bytes;
  size_t size;
};

// What an object effect keeps between frames, handed to its plug-in. The
// first word is the started flag; a load clears it.
struct ZvoObjectEffectState {
  int32_t started;
  uint32_t noisePhase;
  uint32_t noiseStep;
  int32_t counter;  // the strobe's half-periods
  double lastTime;  // scene time, seconds
  double angles[3];
  double steps[3];
  float level;
};
}

namespace zelo {

inline constexpr int32_t kPluginQueryName = 0;
inline constexpr int32_t kPluginQueryUpdate = 4;
inline constexpr int32_t kPluginQueryAmount = 7;
inline constexpr int32_t kPluginQueryDraw = 8;
inline constexpr int32_t kPluginQueryThumbnail = 9;
inline constexpr intptr_t kPluginNoAnswer = -1;
inline constexpr uint32_t kNoiseStartPhase = 4254;
inline constexpr uint32_t kNoiseStartStep = 3;
inline constexpr int kObjectEffectNameMax = 63;

// The built-in object effects.
inline constexpr int kEffectShutters = 221;
inline constexpr int kEffectReCenter = 222;
inline constexpr int kEffectShake = 223;
inline constexpr int kEffectStrobe = 224;
inline constexpr int kEffectMotionDamping = 228;
inline constexpr int kEffectRotationDamping = 229;
inline constexpr int kEffectMirror = 230;
inline constexpr int kEffectSpin = 231;

// The entries the media scan registers: object effects 221..224, 228..231
// and transition 1 ("Implode"); null for other numbers.
void* BuiltinObjectEffectRoutine(int number);
void* Builtin3DTransitionRoutine(int number);

// The amount of transition plug-in `type` (1..249): query 7 x 0.001. False
// when the type has no entry.
bool TransitionPluginAmount(uint32_t type, bool incoming, float progress, float* amount);
// Query 4 of the transition plug-in of `type`; a type outside 1..255 or
// without an entry runs plug-in 1.
void DrawTransitionPlugin(uint32_t type, uint32_t parameter, void* visualObject, bool incoming,
                          void* drawArguments);
// Query 0 for 1..255 with an entry (at most 63 characters, a null answer
// empty), else "???".
std::string GetObjectEffectName(int number);
// Query 4 / query 8 for 1..255 with an entry, else 0.
int UpdateObjectEffect(int number, void* visualObject, int32_t* parameters, ZvoObjectEffectState* state);
int DrawObjectEffect(int number, void* visualObject, int32_t* parameters, ZvoObjectEffectState* state,
                     void* drawArguments);

// The strobe's answer at scene time `now`: hidden (1) for p0 sixtieths of a
// second, shown (0) for p1, alternately, starting hidden; 0 when p0 is 0.
int StrobeAnswer(const int32_t* parameters, ZvoObjectEffectState* state, double now);

// ---- The visual work of the built-in object effects (before query 4) ----

struct ScissorRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScissorRect&) const = default;
};
// Effect 221: the trims p0 (left), p1 (right), p2 (bottom), p3 (top) in
// 256ths of the rectangle, in a world of the given height (y down).
ScissorRect ShutterScissor(double x, double y, double width, double height, double worldHeight,
                           const int32_t* parameters);
// Effect 230: the scale of each axis by bits 5, 6 and 7 of p0.
void MirrorScale(int32_t p0, float scale[3]);
// Effect 231: the angle of an axis that runs out: it keeps its step until
// it completes the turn, then rests at 0.
double WrapSpinAngle(double angle, double step);
// Effect 231, one frame at scene time `now`: the three angles (degrees).
void SpinStep(const int32_t* parameters, ZvoObjectEffectState* state, double now);

// Runs the object effect of `number` on the visual object (a TnVisualObject)
// with the slot's parameter values and state block, then asks its plug-in
// (query 4) and returns the answer.
int ApplyObjectEffect(int number, void* visualObject, int32_t* parameters, ZvoObjectEffectState* state,
                      float level);

}  // namespace zelo
