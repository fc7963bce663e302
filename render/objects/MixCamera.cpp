/*
 * Finds the projection or view matrix that applies to a mix and reads camera definitions from
 * values. For a mix it tries the master camera hook, then the matrix stored on the mix, then the
 * mix's own camera definition, and then repeats this with the parent. When the chain ends without
 * a result, a shared default camera answers. Matrices built from a mix's definition are stored
 * back on that mix, so later calls take the short way. The hooks and the default camera are each
 * guarded by a mutex of their own.
 */
#include "render/objects/MixCamera.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/Clocks.h"
#include "core/LogPrintf.h"
#include "core/Matrix4.h"
#include "core/ValueNumbers.h"

namespace zelo {

namespace {

// Reads up to count numbers of the form "%f, %f, ..." into out, stopping at
// the first that does not parse (or is not finite).
void scanNumbers(const Value& v, float* out, int count) {
  const std::string* text = v.asString();
  if (!text) return;
  const char* p = text->c_str();
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      // The comma must follow the number directly, while strtof skips blanks after it: "1, 2"
      // gives two numbers but "1 ,2" only one. Entries not reached keep their old values, so "1,
      // 2, x" leaves out[2] alone.
      if (*p != ',') return;
      ++p;
    }
    char* end = nullptr;
    const float f = std::strtof(p, &end);
    if (end == p || !std::isfinite(f)) return;
    out[i] = f;
    p = end;
  }
}

// Accepts a number or a string holding one; anything else leaves the caller's default in place.
void readSingle(const Value& v, float* out) {
  if (v.isNull()) return;
  if (v.isString()) {
    scanNumbers(v, out, 1);
    return;
  }
  if (v.isNumber()) {
    const double d = v.doubleValue();
    if (std::isfinite(d)) *out = static_cast<float>(d);
  }
}

std::mutex gMasterMutex;
MasterCameraHooks gMaster;

bool masterCamera(uint32_t master, bool projection, CameraMatrix* out) {
  std::function<bool(uint32_t, CameraMatrix*)> fn;
  {
    std::lock_guard lock(gMasterMutex);
    // The hook is copied under the lock and called after its release, so a hook that takes long or
    // installs new hooks does not block on this mutex.
    fn = projection ? gMaster.projection : gMaster.view;
  }
  return fn && fn(master, out);
}

// The default camera's matrices, rebuilt whenever the global surface changed.
constexpr uint64_t kDefaultCameraLogIntervalMs = 2000;

struct DefaultCamera {
  std::mutex mutex;
  bool built = false;
  uint64_t generation = 0;
  float aspect = 0;
  CameraMatrix projection{};
  CameraMatrix view{};
  bool logged = false;
  uint64_t lastLogMs = 0;
};

DefaultCamera& defaultCamera() {
  static DefaultCamera camera;
  return camera;
}

// Both matrices are rebuilt together under the lock and returned by value, so a caller's copy is
// unaffected by a later rebuild.
CameraMatrix defaultMatrix(bool projection) {
  DefaultCamera& d = defaultCamera();
  std::lock_guard lock(d.mutex);
  const uint64_t generation = RenderGlobalSurfaceGeneration();
  const float aspect = static_cast<float>(RenderWorldAspect());
  // The aspect too: a model registered afresh counts its generations anew.
  if (!d.built || generation != d.generation || aspect != d.aspect) {
    const CameraSetup s = DefaultCameraSetup();
    d.aspect = aspect;
    d.projection.matrix = CameraProjection(s, aspect);
    CameraEyeDirection(s, &d.projection);
    d.view.matrix = CameraView(s);
    CameraEyeDirection(s, &d.view);
    d.built = true;
    d.generation = generation;
    const uint64_t now = GetUptimeMilliseconds();
    // Rebuilds can come in quick succession, so logging is limited to once in 2000 ms: after a log
    // at 0, a rebuild at 1999 stays silent and one at 2000 logs again. The logged flag lets the
    // first one through at any uptime.
    if (!d.logged || now - d.lastLogMs >= kDefaultCameraLogIntervalMs) {
      d.logged = true;
      d.lastLogMs = now;
      CameraLog("Default Camera", s);
      PrintMatrix4(d.view.matrix.m, "default view matrix");
    }
  }
  return projection ? d.projection : d.view;
}

CameraMatrix fromValues(const MixMatrixValues& v) {
  CameraMatrix m;
  // The stored values must cover a whole CameraMatrix: 16 matrix floats, 3 for the eye direction
  // and 1 for the distance.
  std::memcpy(&m, v.data(), sizeof m);
  return m;
}

CameraMatrix mixCamera(std::shared_ptr<RenderMix> mix, bool projection) {
  std::set<int32_t> visited;
  // Remembering the visited indices ends the walk if parents form a loop: 3, 5, 3 stops at the
  // second 3 and falls back to the default camera.
  while (mix && visited.insert(mix->mixIndex()).second) {
    CameraMatrix m;
    // Master number 0 means no master. A hook that is not set or returns false lets the search go
    // on with this same mix.
    if (const uint32_t master = mix->masterNum(); master != 0 && masterCamera(master, projection, &m)) {
      return m;
    }
    // A stored matrix is returned without looking at the definition or the aspect again, so a
    // change to either takes effect here only once the valid flag has been cleared.
    if (projection ? mix->projectionMatrixValid() : mix->viewMatrixValid()) {
      return fromValues(projection ? mix->matrixProjection() : mix->matrixView());
    }
    const Value controls = mix->matrixControls();
    if (const Value* camera = controls.find("camera"); camera && camera->isDictionary()) {
      CameraSetup s;
      // Keys left out of the definition take the reset values, eye at z = 1 and 90 degrees, not
      // those of the default camera.
      CameraReset(&s);
      ReadCameraDefinition(*camera, &s);
      std::memset(&m, 0, sizeof m);
      if (projection) {
        m.matrix = CameraProjection(s, static_cast<float>(RenderWorldAspect()));
      } else {
        m.matrix = CameraView(s);
      }
      // Stored with its eye part whether or not this caller wants it, so a
      // later caller that does finds it in the cached record.
      CameraEyeDirection(s, &m);
      const float* values = reinterpret_cast<const float*>(&m);
      if (projection) {
        // The values go in before the flag, because the check above relies on the flag alone.
        mix->setMatrixProjection(values, true);
        mix->setProjectionMatrixValid(true);
      } else {
        mix->setMatrixView(values, true);
        mix->setViewMatrixValid(true);
      }
      return m;
    }
    // Mix 0 ends the chain; its parent is not followed.
    if (mix->mixIndex() == 0) break;
    mix = RenderMixAtIndex(static_cast<int32_t>(mix->parent()));
  }
  return defaultMatrix(projection);
}

}  // namespace

void ReadCameraDefinition(const Value& d, CameraSetup* s) { ReadCameraDefinition(d, s, CameraEyeKey::Eye); }

// Overwrites only what the definition supplies, so s must hold usable defaults beforehand.
void ReadCameraDefinition(const Value& d, CameraSetup* s, CameraEyeKey first) {
  if (!s || !d.isDictionary()) return;
  if (const Value* ortho = d.find("ortho")) s->ortho = ValueBool(*ortho, s->ortho);
  readSingle(d["fov"], &s->fov);
  const char* preferred = first == CameraEyeKey::Eye ? "eye" : "camera";
  const char* fallback = first == CameraEyeKey::Eye ? "camera" : "eye";
  // The other key is read only when the preferred one is absent. A preferred entry that does not
  // parse leaves the eye as it was.
  if (const Value* eye = d.find(preferred)) {
    scanNumbers(*eye, s->eye, 3);
  } else {
    scanNumbers(d[fallback], s->eye, 3);
  }
  scanNumbers(d["lookat"], s->lookAt, 3);
  readSingle(d["up"], &s->upAngle);
  // Seeded with the current values so that a partial entry such as "0.5" changes x and keeps y.
  float offset[2] = {s->offsetX, s->offsetY};
  scanNumbers(d["offset"], offset, 2);
  s->offsetX = offset[0];
  s->offsetY = offset[1];
  float shear[2] = {s->shearX, s->shearY};
  scanNumbers(d["shear"], shear, 2);
  s->shearX = shear[0];
  s->shearY = shear[1];
  readSingle(d["astig"], &s->astigmatism);
}

void TnCameraFromDefinition(const Value* definition, ZeloMat4* result) {
  if (!result) return;
  CameraSetup s;
  CameraReset(&s);
  // Prefers the "camera" key for the eye, unlike the other readers here, which try "eye" first.
  // Without a definition the result is the view of a freshly reset camera.
  if (definition) ReadCameraDefinition(*definition, &s, CameraEyeKey::Camera);
  *result = CameraView(s);
}

namespace {

// A null aspect selects the view matrix, otherwise the projection is built. Without a definition
// the earlier result is returned untouched, which may be null. The returned pointer stays owned by
// result. When withEye is false the eye fields keep their previous contents, zeros in a new
// record.
CameraMatrix* matrixFromDefinition(std::unique_ptr<CameraMatrix>& result, const Value* definition,
                                   bool withEye, const float* aspect) {
  if (!definition) return result.get();
  if (!result) result = std::make_unique<CameraMatrix>();
  CameraSetup s;
  CameraReset(&s);
  ReadCameraDefinition(*definition, &s, CameraEyeKey::Eye);
  result->matrix = aspect ? CameraProjection(s, *aspect) : CameraView(s);
  if (withEye) CameraEyeDirection(s, result.get());
  return result.get();
}

}  // namespace

CameraMatrix* CameraProjectionFromDefinition(std::unique_ptr<CameraMatrix>& result, const Value* definition,
                                             bool withEye, float aspect) {
  return matrixFromDefinition(result, definition, withEye, &aspect);
}

CameraMatrix* CameraViewFromDefinition(std::unique_ptr<CameraMatrix>& result, const Value* definition,
                                       bool withEye) {
  return matrixFromDefinition(result, definition, withEye, nullptr);
}

void SetMasterCameraHooks(MasterCameraHooks hooks) {
  std::lock_guard lock(gMasterMutex);
  gMaster = std::move(hooks);
}

CameraSetup DefaultCameraSetup() {
  CameraSetup s;
  std::memset(&s, 0, sizeof s);
  // From a distance of 10 with a 25 degree field of view, the plane z = 0 shows about 2 x 10 x tan
  // 12.5 = 4.43 units of height.
  s.eye[2] = 10;
  s.fov = 25;
  return s;
}

CameraMatrix MixProjection(const std::shared_ptr<RenderMix>& mix, bool withEye) {
  (void)withEye;  // every record carries its eye part
  return mixCamera(mix, true);
}

CameraMatrix MixView(const std::shared_ptr<RenderMix>& mix, bool withEye) {
  (void)withEye;
  return mixCamera(mix, false);
}

}  // namespace zelo
