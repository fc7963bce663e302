#pragma once
// The projection solver: from point correspondences, the 4 x 4 matrix that
// maps scene positions to view positions from -1 to 1. The plane solver takes
// four points (a homography acting on (x, y, 0, 1)), the camera solver six
// 3D points (eleven equations). Both normalise the point sets, take the null
// vector of the linear system from a singular value decomposition (Eigen),
// and undo the normalisation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelo {

class Value;

inline constexpr int kProjectionModePlane = 0;
inline constexpr int kProjectionModeCamera = 1;
inline constexpr int kProjectionModeRowOrder = 0x100;  // result in row order instead of column order
inline constexpr int kPlanePointsNeeded = 4;
inline constexpr int kCameraPointsNeeded = 6;

// One correspondence as stored in show data: the scene point as "x,y,z" and
// its pixel position in the view as "p,q".
struct ProjectionCorrespondence {
  std::string scenePoint;
  std::string viewPoint;
};

struct ProjectionRequest {
  int mode = kProjectionModePlane;
  // 0 x 0 leaves the result in pixels relative to the view's origin.
  double viewWidth = 0;
  double viewHeight = 0;
  // In a fixed order; the first four (six) valid ones are used.
  std::vector<ProjectionCorrespondence> points;
};

using ProjectionMatrix = std::array<float, 16>;

// nullopt for a mode that is neither plane nor camera, too few valid points,
// or points that do not span (coincident points, a degenerate system).
std::optional<ProjectionMatrix> SolveProjection(const ProjectionRequest& request, bool debug = false);
std::optional<ProjectionMatrix> SolveHomography2D(const ProjectionRequest& request, bool debug = false);
std::optional<ProjectionMatrix> SolveProjection3D(const ProjectionRequest& request, bool debug = false);

// The same from the correspondence dictionary: "info" holds "mode" and
// "viewsize" ("{w, h}"); every other key is a scene point whose value holds
// "viewpoint".
std::optional<ProjectionMatrix> SolveProjection(const Value& correspondences);
// The request a correspondence dictionary describes (entries in key order).
ProjectionRequest ProjectionRequestFromDictionary(const Value& correspondences);

// The full decomposition A = U diag(S) Vt of an m x n matrix in column order:
// U is m x m, Vt n x n (column order), S min(m, n) values, largest first.
struct SvdResult {
  std::vector<double> u, vt, s;
};
std::optional<SvdResult> SvdDecompose(const double* a, int rows, int cols);

// Rearranges rows x cols doubles in place: toColumnOrder from row order to
// column order, else back.
void TransposeMatrix(double* data, int rows, int cols, bool toColumnOrder);

// "\nMatrix <name> (<w> x <h>):\n" then one line per row to the log.
void PrintMatrixD(const char* name, const double* data, int width, int height, bool columnOrder);
void PrintMatrixF(const char* name, const float* data, int width, int height, bool columnOrder);

}  // namespace zelo
