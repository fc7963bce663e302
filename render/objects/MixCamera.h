#pragma once
// The camera each mix looks at the 3D models through. In order of
// precedence: the mix's output master (while its camera channel is on), the
// matrices cached on the mix, the camera definition in the mix's matrix
// controls, the parent mix, and the default camera of the global surface.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/Value.h"
#include "render/objects/Camera.h"
#include "render/objects/RenderMixes.h"

static_assert(sizeof(CameraMatrix) == sizeof(zelo::MixMatrixValues), "a camera matrix is 20 floats");

namespace zelo {

// Fills the fields a camera definition names ("ortho", "fov", "eye",
// "camera", "lookat", "up", "offset", "shear", "astig"), starting from what
// s holds. "camera" is read only when "eye" is absent. A value that does not
// parse leaves its fields as they were; numbers in a text are read left to
// right, so "1, 2" for "eye" sets x and y and keeps z.
void ReadCameraDefinition(const Value& definition, CameraSetup* s);

// Which eye key wins when a definition holds both "eye" and "camera".
enum class CameraEyeKey { Eye, Camera };
void ReadCameraDefinition(const Value& definition, CameraSetup* s, CameraEyeKey first);

// The view matrix of a definition read into a reset setup ("camera" before
// "eye"); a null definition gives the reset setup's view.
void TnCameraFromDefinition(const Value* definition, ZeloMat4* result);

// For the 3D objects: a null definition leaves result as it is (null
// included) and computes nothing. Otherwise a null result is allocated, the
// definition is read into a reset setup ("eye" before "camera") and the
// result's matrix becomes its projection (with aspect) or view; withEye also
// stores the eye part.
CameraMatrix* CameraProjectionFromDefinition(std::unique_ptr<CameraMatrix>& result, const Value* definition,
                                             bool withEye, float aspect);
CameraMatrix* CameraViewFromDefinition(std::unique_ptr<CameraMatrix>& result, const Value* definition,
                                       bool withEye);

// The camera of an output master; the masters register these once they
// exist. Each answers true and fills out while master n exists and its
// camera is on.
struct MasterCameraHooks {
  std::function<bool(uint32_t master, CameraMatrix* out)> projection;
  std::function<bool(uint32_t master, CameraMatrix* out)> view;
};
void SetMasterCameraHooks(MasterCameraHooks hooks);

// Eye (0, 0, 10) looking at the origin, field of view 25.
CameraSetup DefaultCameraSetup();

// The projection and view matrix of a mix, always with its eye part (the
// flag is what callers ask for; the stored records carry it regardless). A
// null mix, a climb that meets a missing parent or comes back to a
// mix it has passed, gives the default camera.
CameraMatrix MixProjection(const std::shared_ptr<RenderMix>& mix, bool withEye);
CameraMatrix MixView(const std::shared_ptr<RenderMix>& mix, bool withEye);

}  // namespace zelo
