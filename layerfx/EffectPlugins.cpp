/*
 * Provides the built-in object effects and one transition as variadic routines that answer
 * numbered queries, together with the host functions that call such routines. A host function
 * looks a routine up by number and passes the argument list of one query; the routine reads it
 * back by position, so both sides must agree on order and types. ApplyObjectEffect changes the
 * scissor, the transform or the model's pose itself, then returns the routine's update answer.
 * What an effect remembers between calls lives in the caller's ZvoObjectEffectState, which the
 * strobe, shake and spin code fills on first use, marked by started.
 */
#include "layerfx/EffectPlugins.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "control/DisplayObject.h"
#include "control/ParamRamp.h"
#include "core/StringPaths.h"
#include "media/MediaScan.h"
#include "render/mgl/MglContext.h"
#include "render/objects/RenderMixes.h"
#include "render/objects/TnVisualObject.h"

namespace zelo {

namespace {

constexpr double kSixtieth = 0.0166667;  // s: the strobe's unit
constexpr int kLinearFadeTransition = 1;
constexpr int32_t kAmountQueryParameter = 127;

// A thumbnail from the application's resources ("<name>.jpg"), read once;
// null when the resource is not there.
const ZvoPluginData* thumbnail(const char* name) {
  // data points into bytes, and callers are handed the address of data. Both hold because std::map
  // does not move its nodes and an entry is not changed after it is filled.
  struct Held {
    std::vector<char> bytes;
    ZvoPluginData data{};
  };
  static std::mutex mutex;
  static std::map<std::string, Held>* cache = new std::map<std::string, Held>();  // lives with the process
  std::lock_guard lock(mutex);
  // The entry is made even when the file turns out to be missing, so the empty result is
  // remembered and the disk is not tried again.
  auto [it, made] = cache->try_emplace(name);
  if (made) {
    std::ifstream in(ApplicationResourcesPath() + "/" + name + ".jpg", std::ios::binary);
    it->second.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    it->second.data = {it->second.bytes.data(), it->second.bytes.size()};
  }
  return it->second.bytes.empty() ? nullptr : &it->second.data;
}

struct BuiltinObject {
  int number;
  const char* name;
  intptr_t update;  // query 4's answer (the strobe computes its own)
  const char* thumbnail;
};
// Positions matter: kObjectEntries instantiates one entry function per row index, so a new row
// needs a new entry there. The static_assert below catches a differing count.
const BuiltinObject kObjects[] = {
    {kEffectShutters, "L/R/B/T Shutters", 2, "rshutters"},
    {kEffectReCenter, "ReCenter", 0, "rshutters"},
    {kEffectShake, "Shake", 0, "rshutters"},
    {kEffectStrobe, "Strobe", 0, "rshutters"},
    {kEffectMotionDamping, "Motion Damping", -1, "Damping_13"},
    {kEffectRotationDamping, "Rotation Damping", -1, "Damping_14"},
    {kEffectMirror, "Mirror", 0, "rshutters"},
    {kEffectSpin, "Spin", 0, "rshutters"},
};

intptr_t objectQuery(const BuiltinObject& b, int32_t query, va_list ap) {
  switch (query) {
    case kPluginQueryName:
      return reinterpret_cast<intptr_t>(b.name);
    case kPluginQueryUpdate:
      // The strobe is the one row that reads further arguments. They come in the order
      // UpdateObjectEffect passes them, and the unused ones must still be consumed to reach the
      // later ones.
      if (b.number == kEffectStrobe) {
        (void)va_arg(ap, void*);            // object
        (void)va_arg(ap, ZvoHostCallback);  // host callback
        int32_t* parameters = va_arg(ap, int32_t*);
        auto* state = va_arg(ap, ZvoObjectEffectState*);
        const double now = va_arg(ap, double);
        return parameters && state ? StrobeAnswer(parameters, state, now) : 0;
      }
      return b.update;
    case kPluginQueryDraw:
      return b.number == kEffectShutters ? 0 : kPluginNoAnswer;
    case kPluginQueryThumbnail:
      return reinterpret_cast<intptr_t>(thumbnail(b.thumbnail));
    default:
      return kPluginNoAnswer;
  }
}

// A dispatch pointer carries no data of its own, so the row is bound at compile time and each
// instantiation is a distinct function address.
template <int Index>
intptr_t builtinObjectEntry(int32_t query, ...) {
  va_list ap;
  va_start(ap, query);
  const intptr_t answer = objectQuery(kObjects[Index], query, ap);
  va_end(ap);
  return answer;
}
const ZvoEffectDispatch kObjectEntries[] = {
    builtinObjectEntry<0>, builtinObjectEntry<1>, builtinObjectEntry<2>, builtinObjectEntry<3>,
    builtinObjectEntry<4>, builtinObjectEntry<5>, builtinObjectEntry<6>, builtinObjectEntry<7>};
static_assert(std::size(kObjectEntries) == std::size(kObjects));

// Transition 1, "Implode": draws nothing, fades linearly.
intptr_t implodeEntry(int32_t query, ...) {
  switch (query) {
    case kPluginQueryName:
      return reinterpret_cast<intptr_t>("Implode");
    case kPluginQueryUpdate:
      return 0;
    case kPluginQueryAmount: {
      va_list ap;
      va_start(ap, query);
      (void)va_arg(ap, int32_t);          // 127
      (void)va_arg(ap, void*);            // no object
      (void)va_arg(ap, ZvoHostCallback);  // host callback
      const int32_t incoming = va_arg(ap, int32_t);
      (void)va_arg(ap, double);  // scene time
      const double c = va_arg(ap, double);
      va_end(ap);
      // The answer is an integer, so the amount travels in thousandths: at c = 0.25 the incoming
      // side gives 250 and the outgoing side 750. TransitionPluginAmount scales it back by 0.001.
      return static_cast<intptr_t>(std::lround((incoming ? c : 1.0 - c) * 1000.0));
    }
    case kPluginQueryThumbnail:
      return reinterpret_cast<intptr_t>(thumbnail("implode"));
    default:
      return kPluginNoAnswer;
  }
}

// Numbers outside 1..255 are turned away before the table is asked; callers treat null as "no such
// effect".
ZvoEffectDispatch objectRoutine(int number) {
  return number >= 1 && number <= 255 ? reinterpret_cast<ZvoEffectDispatch>(ObjectEffectRoutine(number))
                                      : nullptr;
}

ZvoEffectDispatch transitionRoutine(int number) {
  return number >= 1 && number <= 255 ? reinterpret_cast<ZvoEffectDispatch>(TransitionRoutine(number))
                                      : nullptr;
}

void resetNoise(ZvoObjectEffectState* state) {
  state->noisePhase = kNoiseStartPhase;
  state->noiseStep = kNoiseStartStep;
}

// The next noise value of the state's cursor, through the object's host query 7.
float nextNoise(void* object, ZvoObjectEffectState* state) {
  VisualHostRecord record;
  record.words[0] = state->noisePhase;
  record.words[1] = state->noiseStep;
  VisualHostCallback(object, &record, 7);
  state->noisePhase = static_cast<uint32_t>(record.words[0]);
  return record.floats[0];
}

}  // namespace

void* BuiltinObjectEffectRoutine(int number) {
  for (size_t i = 0; i < std::size(kObjects); ++i)
    if (kObjects[i].number == number) return reinterpret_cast<void*>(kObjectEntries[i]);
  return nullptr;
}

void* Builtin3DTransitionRoutine(int number) {
  return number == kLinearFadeTransition ? reinterpret_cast<void*>(&implodeEntry) : nullptr;
}

// Without a routine it returns false and leaves *amount untouched; amount may be null. The
// explicit casts give the variadic arguments the exact types the routine reads.
bool TransitionPluginAmount(uint32_t type, bool incoming, float progress, float* amount) {
  const ZvoEffectDispatch routine = transitionRoutine(static_cast<int>(type));
  if (!routine) return false;
  const intptr_t answer =
      routine(kPluginQueryAmount, kAmountQueryParameter, static_cast<void*>(nullptr), &VisualHostCallback,
              int32_t(incoming ? 1 : 0), RampClock(), double(progress));
  if (amount) *amount = static_cast<float>(static_cast<double>(answer) * 0.001);
  return true;
}

void DrawTransitionPlugin(uint32_t type, uint32_t parameter, void* visualObject, bool incoming,
                          void* drawArguments) {
  // The range is checked while type is still unsigned, before the cast to int. An unknown type
  // falls back to the linear fade, and if that has no routine either, nothing is called.
  ZvoEffectDispatch routine = type >= 1 && type <= 255 ? transitionRoutine(static_cast<int>(type)) : nullptr;
  if (!routine) routine = transitionRoutine(kLinearFadeTransition);
  if (!routine) return;
  routine(kPluginQueryUpdate, static_cast<int32_t>(parameter), visualObject, &VisualHostCallback,
          int32_t(incoming ? 1 : 0), drawArguments, RampClock(), 0.0);
}

std::string GetObjectEffectName(int number) {
  const ZvoEffectDispatch routine = objectRoutine(number);
  if (!routine) return "???";
  const char* name = reinterpret_cast<const char*>(routine(kPluginQueryName));
  if (!name) return {};
  // An answer from outside: never read past what the name may hold.
  return std::string(name, strnlen(name, kObjectEffectNameMax));
}

int UpdateObjectEffect(int number, void* visualObject, int32_t* parameters, ZvoObjectEffectState* state) {
  const ZvoEffectDispatch routine = objectRoutine(number);
  if (!routine) return 0;
  return static_cast<int>(
      routine(kPluginQueryUpdate, visualObject, &VisualHostCallback, parameters, state, RampClock()));
}

// The list differs from the update query's: a null pointer sits between state and clock, and the
// draw arguments come last.
int DrawObjectEffect(int number, void* visualObject, int32_t* parameters, ZvoObjectEffectState* state,
                     void* drawArguments) {
  const ZvoEffectDispatch routine = objectRoutine(number);
  if (!routine) return 0;
  return static_cast<int>(routine(kPluginQueryDraw, visualObject, &VisualHostCallback, parameters, state,
                                  static_cast<void*>(nullptr), RampClock(), drawArguments));
}

// An even counter is the lit phase, lasting p[0] sixtieths of a second, an odd one the dark phase
// of p[1]. With 6 and 3 it answers 1 for about 0.1 s, then 0 for about 0.05 s. A call advances at
// most one phase, however late it comes, and p[0] = 0 keeps the answer at 0.
int StrobeAnswer(const int32_t* p, ZvoObjectEffectState* state, double now) {
  if (!state->started) {
    state->started = 1;
    resetNoise(state);
    state->lastTime = now;
    state->counter = 0;
  }
  const bool even = (state->counter & 1) == 0;
  if (now - state->lastTime >= (even ? p[0] : p[1]) * kSixtieth) {
    state->lastTime = now;
    state->counter += 1;
  }
  if (p[0] == 0) return 0;
  return (state->counter & 1) == 0 ? 1 : 0;
}

// Parameters are 256ths of the rectangle's size: at w = 1920, 64 on the left and right cuts 480
// from both sides and leaves 960. y is flipped because the scissor box counts from the bottom
// edge. Shutters that overlap, such as 200 and 200, would give a negative width, which is clamped
// to 0.
ScissorRect ShutterScissor(double x, double y, double w, double h, double worldHeight, const int32_t* p) {
  const int left = static_cast<int>(p[0] * w / 256), right = static_cast<int>(p[1] * w / 256);
  const int bottom = static_cast<int>(p[2] * h / 256), top = static_cast<int>(p[3] * h / 256);
  ScissorRect s;
  s.x = std::max(0, static_cast<int>(x) + left);
  s.y = std::max(0, static_cast<int>(worldHeight - (y + h)) + bottom);
  s.width = std::max(0, static_cast<int>(w) - left - right);
  s.height = std::max(0, static_cast<int>(h) - bottom - top);
  return s;
}

// The x bit works the other way round from y and z: 0 gives (-1, 1, 1), 0x60 gives (1, -1, 1).
void MirrorScale(int32_t p0, float scale[3]) {
  scale[0] = (p0 & 0x20) ? 1.0f : -1.0f;
  scale[1] = (p0 & 0x40) ? -1.0f : 1.0f;
  scale[2] = (p0 & 0x80) ? -1.0f : 1.0f;
}

// Lets a released spin run on to the full turn and rest there: 350 with step 4 goes 354, 358, then
// 0, and an angle of 0 stays 0. The fmod is needed since SpinStep adds to driven angles without
// wrapping, so 725 first becomes 5.
double WrapSpinAngle(double angle, double step) {
  if (angle == 0) return 0;
  if (angle > 360 || angle < -360) angle = std::fmod(angle, 360.0);  // keeps the sign
  if (step == 0) return 0;
  angle += step;
  if ((step > 0 && angle >= 360) || (step < 0 && angle <= -360)) return 0;
  return angle;
}

void SpinStep(const int32_t* p, ZvoObjectEffectState* state, double now) {
  if (!state->started) {
    state->started = 1;
    resetNoise(state);
    std::fill(std::begin(state->angles), std::end(state->angles), 0.0);
    state->lastTime = now;
  }
  // Taking the elapsed time makes a driven spin independent of the call rate. The speed grows with
  // the square of the distance from 127: v = 137 turns 100 * 0.2 = 20 degrees a second, v = 117
  // the same backwards.
  const double s = (now - state->lastTime) * 0.2;
  state->lastTime = now;
  for (int k = 0; k < 3; ++k) {
    const int32_t v = p[k];
    if (v == 127) {
      // 127 holds the angle but clears the step, so a following 0 has nothing to run on with and
      // WrapSpinAngle returns the angle to 0 at once.
      state->steps[k] = 0;
    } else if (v == 0) {
      state->angles[k] = WrapSpinAngle(state->angles[k], state->steps[k]);
    } else {
      const double d = double(v - 127) * double(v - 127) * s;
      state->steps[k] = v < 127 ? -d : d;
      state->angles[k] += state->steps[k];
    }
  }
}

// The level is stored first so that the routine finds it in the state during the update query.
// Without an object there is no context: drawing calls are skipped, but state still advances and
// the update answer is still returned.
int ApplyObjectEffect(int number, void* visualObject, int32_t* p, ZvoObjectEffectState* state, float level) {
  state->level = level;
  auto* object = static_cast<TnVisualObject*>(visualObject);
  mglContext* cx = object ? object->DrawingContext() : nullptr;
  const double L = level;
  switch (number) {
    case kEffectShutters: {
      const MixRect world = RenderWorldRect();
      const MixRect r = object && object->currentMix ? object->currentMix->rect() : world;
      const ScissorRect s = ShutterScissor(r.x, r.y, r.width, r.height, world.height, p);
      if (cx) mglScissor(cx, s.x, s.y, s.width, s.height);
      break;
    }
    case kEffectReCenter:
      // 127 is the centre, giving no shift; 227 at level 1 moves by 1.0.
      if (cx) mglTranslatef(cx, float((p[0] - 127) * L * 0.01), float((p[1] - 127) * L * 0.01), 0);
      break;
    case kEffectShake: {
      if (!state->started) {
        state->started = 1;
        resetNoise(state);
        state->lastTime = RampClock();
      }
      const double ax = p[0] * L * 0.005, ay = p[1] * L * 0.005, z = p[2] * L * 0.25;
      double r[5];
      // Five values are drawn in either case, although a non-model uses three, so the noise cursor
      // advances equally for both.
      for (double& v : r) v = nextNoise(visualObject, state);
      const double dx = (r[0] - 0.5) * ax, dy = (r[1] - 0.5) * ay;
      const double turn = z * (r[4] - 0.5);
      // A model takes the movement in its own position and rotation; other objects get it through
      // the drawing context, as a shift and one turn.
      if (object && object->isModel) {
        object->posX += dx;
        object->posY += dy;
        object->rotX += p[3] * L * 0.25 * (r[2] - 0.5);
        object->rotY += p[4] * L * 0.25 * (r[3] - 0.5);
        object->rotZ += turn;
      } else if (cx) {
        mglTranslatef(cx, float(dx), float(dy), 0);
        mglRotateAxis(2, cx, float(turn * 0.0005));
      }
      break;
    }
    case kEffectMirror: {
      float scale[3];
      MirrorScale(p[0], scale);
      if (cx) mglScalef(cx, scale[0], scale[1], scale[2]);
      break;
    }
    case kEffectSpin:
      SpinStep(p, state, RampClock());
      if (object && object->isModel) {
        // A model turns by the three angles, anything else by the first one alone.
        object->SetSpinAngles(state->angles[0], state->angles[1], state->angles[2]);
      } else if (cx && state->angles[0] != 0) {
        mglRotateAxis(2, cx, float(state->angles[0]));
      }
      break;
    default:
      break;
  }
  return UpdateObjectEffect(number, visualObject, p, state);
}

}  // namespace zelo
