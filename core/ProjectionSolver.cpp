/*
 * Computes 4 x 4 projection matrices from pairs of scene and view points, and holds the matrix
 * helpers that go with them. A request, built directly or from a dictionary, goes through
 * SolveProjection to the plane or camera solver. Both collect valid points, centre and scale them,
 * solve a homogeneous linear system by its null vector, undo the scaling and divide by the last
 * element. Nothing is kept between calls.
 */
#include "core/ProjectionSolver.h"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/LogPrintf.h"
#include "core/Value.h"

namespace zelo {

namespace {

struct PointPair {
  double x = 0, y = 0, z = 0, p = 0, q = 0;
};

// The caller says how many numbers it needs: with 2, "1,2" is accepted and z stays 0; with 3 it is
// refused. Infinite and NaN coordinates are refused too, as they would spread through the whole
// system.
bool readScenePoint(const std::string& text, int needed, PointPair& out) {
  float x = 0, y = 0, z = 0;
  const int n = std::sscanf(text.c_str(), "%f,%f,%f", &x, &y, &z);
  if (n < needed) return false;
  out.x = x;
  out.y = y;
  out.z = z;
  return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

bool readViewPoint(const std::string& text, PointPair& out) {
  float p = 0, q = 0;
  if (std::sscanf(text.c_str(), "%f,%f", &p, &q) != 2) return false;
  out.p = p;
  out.q = q;
  return std::isfinite(out.p) && std::isfinite(out.q);
}

// Invalid pairs are skipped without using up a place, so a later valid one can fill in. The result
// never holds more than the wanted number, which the solvers rely on for their fixed matrix sizes.
std::vector<PointPair> collectPoints(const ProjectionRequest& r, int wanted, int sceneNumbers) {
  std::vector<PointPair> pts;
  for (const auto& c : r.points) {
    if (static_cast<int>(pts.size()) == wanted) break;
    PointPair pp;
    if (!readScenePoint(c.scenePoint, sceneNumbers, pp) || !readViewPoint(c.viewPoint, pp)) continue;
    // Moves the origin to the middle of the view: in a view 1920 wide, p = 960 becomes 0 and p =
    // 1920 becomes 960.
    pp.p -= r.viewWidth / 2;
    pp.q -= r.viewHeight / 2;
    pts.push_back(pp);
  }
  return pts;
}

// The middle between the extremes, not the mean: 0, 0, 0 and 10 give 5. Needs at least one point,
// since the starting infinities would otherwise add up to NaN; the solvers check their count
// first.
double midRange(const std::vector<PointPair>& pts, double PointPair::*f) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& p : pts) {
    lo = std::min(lo, p.*f);
    hi = std::max(hi, p.*f);
  }
  return (lo + hi) / 2;
}

// The right singular vector of the smallest singular value.
Eigen::VectorXd nullVector(const Eigen::MatrixXd& a) {
  // Eigen sorts singular values from largest to smallest, so the last column of V belongs to the
  // smallest. The full V is requested so that this column is there.
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
  return svd.matrixV().col(a.cols() - 1);
}

void debugMatrix(bool debug, const char* name, const Eigen::MatrixXd& m) {
  if (!debug) return;
  // Eigen keeps column order.
  PrintMatrixD(name, m.data(), static_cast<int>(m.cols()), static_cast<int>(m.rows()), true);
}

// The result is divided by h(3, 3), so that element must be neither zero nor infinite.
bool finishable(const Eigen::Matrix4d& h) {
  return h(3, 3) != 0 && std::isfinite(h(3, 3)) && h.allFinite();
}

ProjectionMatrix toResult(const Eigen::Matrix4d& h, int mode) {
  ProjectionMatrix out{};
  const bool rowOrder = (mode & kProjectionModeRowOrder) != 0;
  // The element in row 0, column 3 lands at index 12 in column order and at index 3 in row order.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[rowOrder ? r * 4 + c : c * 4 + r] = static_cast<float>(h(r, c));
  return out;
}

}  // namespace

// Finds the 3 x 3 matrix that takes (x, y, 1) to (p, q, 1) up to a factor, then spreads it over a
// 4 x 4. The scene's z is ignored.
std::optional<ProjectionMatrix> SolveHomography2D(const ProjectionRequest& r, bool debug) {
  auto pts = collectPoints(r, kPlanePointsNeeded, 2);
  if (static_cast<int>(pts.size()) < kPlanePointsNeeded) {
    LogPrintf("projection: the plane needs %d points, %zu given\n", kPlanePointsNeeded, pts.size());
    return std::nullopt;
  }
  const double n = static_cast<double>(pts.size());
  const double cx = midRange(pts, &PointPair::x), cy = midRange(pts, &PointPair::y);
  const double cp = midRange(pts, &PointPair::p), cq = midRange(pts, &PointPair::q);
  double sumXY = 0, sumPQ = 0;
  for (auto& p : pts) {
    p.x -= cx;
    p.y -= cy;
    p.p -= cp;
    p.q -= cq;
    sumXY += std::hypot(p.x, p.y);
    sumPQ += std::hypot(p.p, p.q);
  }
  // A zero sum means all points of one set lie on the same spot, and the scales below would divide
  // by zero.
  if (sumXY == 0 || sumPQ == 0) {
    LogPrintf("projection: the plane's points coincide\n");
    return std::nullopt;
  }
  // Makes the average distance from the centre 1. For corners at (±1, ±1) each distance is 1.414,
  // the sum 5.657 and the scale 0.707. Scene and pixel numbers of very different size would
  // otherwise make the system badly conditioned.
  const double sXY = n / sumXY, sPQ = n / sumPQ;
  if (debug)
    LogPrintf("transXY %f,%f\ntransPQ %f,%f\nscaleXY = %f, scalePQ = %f\n", cx, cy, cp, cq, sXY, sPQ);

  // Four points fill eight rows and the ninth stays zero, so the square matrix always has a null
  // vector for the nine unknowns.
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(9, 9);
  for (size_t k = 0; k < pts.size(); ++k) {
    const double x = pts[k].x * sXY, y = pts[k].y * sXY, p = pts[k].p * sPQ, q = pts[k].q * sPQ;
    // With w = m6 x + m7 y + m8, the two rows state q w - (m3 x + m4 y + m5) = 0 and (m0 x + m1 y
    // + m2) - p w = 0. Multiplying by w is what makes the equations linear.
    a.row(2 * k) << 0, 0, 0, -x, -y, -1, q * x, q * y, q;
    a.row(2 * k + 1) << x, y, 1, 0, 0, 0, -p * x, -p * y, -p;
  }
  debugMatrix(debug, "A", a);
  const Eigen::VectorXd v = nullVector(a);
  Eigen::Matrix3d m;
  m << v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7), v(8);

  Eigen::Matrix3d t = Eigen::Matrix3d::Identity(), ti = Eigen::Matrix3d::Identity();
  t << sXY, 0, -sXY * cx, 0, sXY, -sXY * cy, 0, 0, 1;  // S(sXY) * T(-c)
  ti << 1 / sPQ, 0, cp, 0, 1 / sPQ, cq, 0, 0, 1;       // T(c') * S(1/sPQ)
  // Read from right to left: scene to normalised scene, to normalised view, to centred pixels. The
  // view scale that follows takes half the view's width to 1, as in 960 * 2 / 1920.
  Eigen::Matrix3d h = ti * m * t;
  if (r.viewWidth != 0 && r.viewHeight != 0)
    h = Eigen::DiagonalMatrix<double, 3>(2 / r.viewWidth, 2 / r.viewHeight, 1) * h;
  // h(2, 2) is the weight w of scene point (0, 0). If it is zero, that point has no finite image
  // and the division below is impossible.
  if (h(2, 2) == 0 || !h.allFinite()) {
    LogPrintf("projection: the plane's points do not span a projection\n");
    return std::nullopt;
  }
  // A null vector is fixed only up to a factor, sign included; dividing brings the last element to
  // 1 and settles both.
  h /= h(2, 2);
  debugMatrix(debug, "H", h);

  // Acting on (x, y, 0, 1): row and column 2 of the 4 x 4 stay empty.
  Eigen::Matrix4d full = Eigen::Matrix4d::Zero();
  // The homogeneous index 2 of the 3 x 3 becomes index 3 of the 4 x 4: the shift in h(0, 2) goes
  // to full(0, 3).
  const int to[3] = {0, 1, 3};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) full(to[i], to[j]) = h(i, j);
  return toResult(full, r.mode);
}

// Same course as the plane solver with z added: twelve unknowns, the three rows of four that yield
// p, q and w.
std::optional<ProjectionMatrix> SolveProjection3D(const ProjectionRequest& r, bool debug) {
  auto pts = collectPoints(r, kCameraPointsNeeded, 3);
  if (static_cast<int>(pts.size()) < kCameraPointsNeeded) {
    LogPrintf("projection: the camera needs %d points, %zu given\n", kCameraPointsNeeded, pts.size());
    return std::nullopt;
  }
  const double n = static_cast<double>(pts.size());
  const double cx = midRange(pts, &PointPair::x), cy = midRange(pts, &PointPair::y),
               cz = midRange(pts, &PointPair::z);
  const double cp = midRange(pts, &PointPair::p), cq = midRange(pts, &PointPair::q);
  double sumXYZ = 0, sumPQ = 0;
  for (auto& p : pts) {
    p.x -= cx;
    p.y -= cy;
    p.z -= cz;
    p.p -= cp;
    p.q -= cq;
    sumXYZ += std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    sumPQ += std::hypot(p.p, p.q);
  }
  if (sumXYZ == 0 || sumPQ == 0) {
    LogPrintf("projection: the camera's points coincide\n");
    return std::nullopt;
  }
  const double s = n / sumXYZ, sPQ = n / sumPQ;
  if (debug)
    LogPrintf("transXYZ %f,%f,%f\ntransPQ %f,%f\nscaleXY = %f, scalePQ = %f\n", cx, cy, cz, cp, cq, s, sPQ);

  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(12, 12);
  for (size_t k = 0; k < pts.size(); ++k) {
    const double x = pts[k].x * s, y = pts[k].y * s, z = pts[k].z * s, p = pts[k].p * sPQ, q = pts[k].q * sPQ;
    a.row(2 * k) << 0, 0, 0, 0, -x, -y, -z, -1, q * x, q * y, q * z, q;
    // Six points would give twelve equations, but twelve unknowns free up to a factor need eleven.
    // The sixth point (k = 5) therefore adds only its q equation, and row 11 stays zero so that a
    // null vector always exists.
    if (2 * k + 1 < 11) a.row(2 * k + 1) << x, y, z, 1, 0, 0, 0, 0, -p * x, -p * y, -p * z, -p;
  }
  debugMatrix(debug, "A", a);
  const Eigen::VectorXd v = nullVector(a);
  // Row 2 stays zero here and through the products below, so the finished matrix gives 0 as the
  // third coordinate of any point. The weights go to row 3.
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  m.row(0) << v(0), v(1), v(2), v(3);
  m.row(1) << v(4), v(5), v(6), v(7);
  m.row(3) << v(8), v(9), v(10), v(11);

  Eigen::Matrix4d t = Eigen::Matrix4d::Identity(), ti = Eigen::Matrix4d::Identity();
  t.diagonal() << s, s, s, 1;
  t.col(3) << -s * cx, -s * cy, -s * cz, 1;
  ti.diagonal() << 1 / sPQ, 1 / sPQ, 1 / sPQ, 1;
  // Column 3 adds the view centre back in proportion to w, so the shift is right after the
  // division by w.
  ti.col(3) << cp, cq, 0, 1;
  Eigen::Matrix4d h = ti * m * t;
  if (r.viewWidth != 0 && r.viewHeight != 0)
    h = Eigen::DiagonalMatrix<double, 4>(2 / r.viewWidth, 2 / r.viewHeight, 1, 1) * h;
  if (!finishable(h)) {
    LogPrintf("projection: the camera's points do not span a projection\n");
    return std::nullopt;
  }
  h /= h(3, 3);
  debugMatrix(debug, "H", h);
  return toResult(h, r.mode);
}

std::optional<ProjectionMatrix> SolveProjection(const ProjectionRequest& r, bool debug) {
  // The low byte picks the solver and the row-order flag lies above it: 0x101 is the camera solver
  // with a result in row order. The solvers pass the full mode on to toResult.
  switch (r.mode & 0xFF) {
    case kProjectionModePlane:
      return SolveHomography2D(r, debug);
    case kProjectionModeCamera:
      return SolveProjection3D(r, debug);
    default:
      return std::nullopt;
  }
}

ProjectionRequest ProjectionRequestFromDictionary(const Value& d) {
  ProjectionRequest r;
  const Value& info = d["info"];
  r.mode = static_cast<int>(info["mode"].intValue(0));
  double w = 0, h = 0;
  // Both numbers must be read and finite; otherwise the size stays 0 x 0 and the solvers leave out
  // the scaling to the view.
  if (std::sscanf(info["viewsize"].stringValue().c_str(), " {%lf ,%lf }", &w, &h) == 2 && std::isfinite(w) &&
      std::isfinite(h)) {
    r.viewWidth = w;
    r.viewHeight = h;
  }
  if (const Dictionary* entries = d.asDictionary())
    for (const auto& [key, value] : *entries) {
      if (key == "info") continue;
      const Value& view = value["viewpoint"];
      // The key itself is the scene point's text. Entries without a text viewpoint are dropped
      // here, while malformed numbers are left for collectPoints to skip.
      if (view.isString()) r.points.push_back({key, *view.asString()});
    }
  return r;
}

std::optional<ProjectionMatrix> SolveProjection(const Value& correspondences) {
  return SolveProjection(ProjectionRequestFromDictionary(correspondences), false);
}

std::optional<SvdResult> SvdDecompose(const double* a, int rows, int cols) {
  if (!a || rows <= 0 || cols <= 0) return std::nullopt;
  // Reads the caller's array in place, without a copy, in Eigen's default column order.
  Eigen::Map<const Eigen::MatrixXd> m(a, rows, cols);
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  SvdResult r;
  const Eigen::MatrixXd& u = svd.matrixU();
  // The transpose is stored as a matrix of its own, so that its data can be copied out in column
  // order. For a 2 x 3 input, u gets 4 values, s 2 and vt 9.
  const Eigen::MatrixXd vt = svd.matrixV().transpose();
  r.u.assign(u.data(), u.data() + u.size());
  r.vt.assign(vt.data(), vt.data() + vt.size());
  r.s.assign(svd.singularValues().data(), svd.singularValues().data() + svd.singularValues().size());
  return r;
}

void TransposeMatrix(double* data, int rows, int cols, bool toColumnOrder) {
  if (!data || rows <= 0 || cols <= 0) return;
  // Source and target positions overlap, so moving values without a copy would overwrite some
  // before they are read. In a 2 x 3 matrix, row 1, column 0 is index 3 in row order and index 1
  // in column order.
  std::vector<double> copy(data, data + static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const size_t rowIndex = static_cast<size_t>(r) * cols + c, colIndex = static_cast<size_t>(c) * rows + r;
      if (toColumnOrder)
        data[colIndex] = copy[rowIndex];
      else
        data[rowIndex] = copy[colIndex];
    }
}

namespace {
// Width is the number of columns and height the number of rows, the reverse of the
// rows-then-columns order in SvdDecompose and TransposeMatrix. Null data prints the heading alone.
template <typename T>
void printMatrix(const char* name, const T* data, int width, int height, bool columnOrder,
                 bool trailingLine) {
  LogPrintf("\nMatrix %s (%d x %d):\n", name ? name : "", width, height);
  if (!data) return;
  for (int r = 0; r < height; ++r) {
    std::string line;
    for (int c = 0; c < width; ++c) {
      char item[48];
      const T v =
          columnOrder ? data[static_cast<size_t>(c) * height + r] : data[static_cast<size_t>(r) * width + c];
      // The length limit matters because %f writes out all integer digits: a value such as 1e100
      // is cut to 47 characters.
      std::snprintf(item, sizeof item, " %f", static_cast<double>(v));
      line += item;
    }
    LogLine(line.c_str());
  }
  if (trailingLine) LogLine("");
}
}  // namespace

void PrintMatrixD(const char* name, const double* data, int width, int height, bool columnOrder) {
  printMatrix(name, data, width, height, columnOrder, true);
}
void PrintMatrixF(const char* name, const float* data, int width, int height, bool columnOrder) {
  printMatrix(name, data, width, height, columnOrder, false);
}

}  // namespace zelo
