// SVG drawings as one flat polygon: every path, polygon, rect, circle and
// ellipse becomes contours of a single tessellation (odd winding), so
// overlapping shapes cut holes. A line-by-line state machine, not an XML
// parser: each shape is expected on its own lines.
#include <cstring>
#include <optional>

#include "meshbake/Scan.h"
#include "meshbake/readers/Readers.h"

namespace meshbake {

namespace {

// Points per curve segment beyond this add nothing visible and would let one
// hostile number blow up the point tables.
constexpr int kMaxCurveDetail = 256;
// Length of a Bezier handle as a share of the radius: with r = 10 the handles are 5.523 long,
// which brings four cubic curves very close to a circle.
constexpr float kCircleKappa = 0.5523f;
constexpr float kEllipseKappa = 0.5f;

enum State {
  kOutside = 0,
  kSvgTag = 1,
  kPathData = 2,
  kPolygonPoints = 3,
  kRect = 4,
  kCircle = 5,
  kEllipse = 6
};

// Reads one drawing in a single pass. Points gather in the geometry's position table, flushContour
// turns them into one contour and empties the table, and read keeps a single polygon open around
// all contours. state_ and numbers_ outlive a line, so path data and point lists may run over
// several lines; pos_ is set anew on each.
class SvgReader {
 public:
  SvgReader(Run& run, Geometry& g, SvgFrame& frame) : run_(run), g_(g), frame_(frame) {}

  void read() {
    g_.tessNormal(0, 0, -1);
    run_.info("  processing SVG file\n");
    g_.vaMode = kGL_V2F;
    g_.stride = 2;
    g_.beginPolygon();
    std::string_view line;
    while (run_.errors == 0 && run_.readLine(line)) {
      line_ = line;
      if (!elementStarts()) continue;
      work();
      // Circle, ellipse and rect leave state_ as it is, so they are closed here. The other
      // elements return to kOutside by themselves on reaching >.
      if (line_.find("/>") != std::string_view::npos) state_ = kOutside;
    }
    g_.endPolygon();
    if (run_.errors == 0 && g_.vertexCount == 0) run_.reportNoGeometry("shapes");
    run_.info("  SVG processing complete\n");
  }

 private:
  // Finds the element starts in a fixed order; false when one opens while
  // another is still open.
  bool elementStarts() {
    static constexpr struct {
      const char* name;
      State state;
    } kStarts[] = {{"<svg", kSvgTag}, {"<polygon", kPolygonPoints}, {"<path", kPathData},
                   {"<rect", kRect},  {"<circle", kCircle},         {"<ellipse", kEllipse}};
    // A line that opens nothing is read from its start, as the continuation of the element still
    // open.
    pos_ = 0;
    for (const auto& start : kStarts) {
      size_t at = line_.find(start.name);
      if (at == std::string_view::npos) continue;
      if (state_ != kOutside) {
        run_.reportInputError("SVG state error");
        return false;
      }
      pos_ = at + std::strlen(start.name);
      if (start.state == kPolygonPoints) {
        size_t points = line_.find("points=\"", pos_);
        if (points != std::string_view::npos) {
          state_ = kPolygonPoints;
          pos_ = points + 8;
          numbers_ = 0;
        }
      } else if (start.state == kPathData) {
        size_t d = line_.find("d=\"", pos_);
        // If the data doesn't begin on this line, state_ stays kOutside and the element is passed
        // over; a polygon without points is treated the same way.
        if (d != std::string_view::npos) {
          state_ = kPathData;
          pos_ = d + 3;
          closedStart_.reset();
          afterClose_ = false;
        }
      } else {
        state_ = start.state;
      }
    }
    return true;
  }

  // The number one character behind "name" (which ends in "="), searched
  // from the element's position.
  bool attribute(const char* name, float& value) const {
    size_t at = line_.find(name, pos_);
    if (at == std::string_view::npos) return false;
    size_t start = at + std::strlen(name) + 1;
    if (start > line_.size()) return false;
    Cursor c(line_.substr(start));
    return scanFloat(c, value);
  }

  // " %f%n" and one optional comma, from index i.
  bool number(size_t& i, float& value) const {
    if (i > line_.size()) return false;
    Cursor c(line_.substr(i));
    if (!scanFloat(c, value)) return false;
    i = size_t(c.p - line_.data());
    if (i < line_.size() && line_[i] == ',') ++i;
    return true;
  }

  // Moves i only when all count values are read. In L 1 2 3 z the 3 has no partner, so i stays in
  // front of it and pathData skips on to z.
  bool numbers(size_t& i, float* values, int count) const {
    size_t j = i;
    for (int k = 0; k < count; ++k)
      if (!number(j, values[k])) return false;
    i = j;
    return true;
  }

  void work() {
    switch (state_) {
      case kCircle:
        circle();
        break;
      case kEllipse:
        ellipse();
        break;
      case kRect:
        rect();
        break;
      case kSvgTag:
        svgTag();
        break;
      case kPathData:
        pathData();
        break;
      case kPolygonPoints:
        polygonPoints();
        break;
      default:
        break;
    }
  }

  void circle() {
    float r = 0, cx = 0, cy = 0;
    attribute("r=", r);
    attribute("cx=", cx);
    attribute("cy=", cy);
    float k = r * kCircleKappa;
    oval(cx, cy, r, r, k, k);
  }

  void ellipse() {
    float rx = 0, ry = 0, cx = 0, cy = 0;
    attribute("rx=", rx);
    attribute("ry=", ry);
    attribute("cx=", cx);
    attribute("cy=", cy);
    oval(cx, cy, rx, ry, rx * kEllipseKappa, ry * kEllipseKappa);
  }

  // Runs from (cx, cy + ry) through the three other axis points and back, a quarter per curve. The
  // start has to be added first, because addCubicCurve begins at g_.current. The last curve ends
  // on the start point again.
  void oval(float cx, float cy, float rx, float ry, float kx, float ky) {
    g_.addPosition(cx, cy + ry, 0);
    addCubicCurve(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    addCubicCurve(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    addCubicCurve(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    addCubicCurve(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    flushContour();
  }

  void rect() {
    // A missing height stays -1, so only a height given as 0 can lead to the origin marker.
    float height = -1, width = -1, x = 0, y = 0;
    attribute("height=", height);
    attribute("width=", width);
    bool hasX = attribute("x=", x);
    bool hasY = attribute("y=", y);
    if (height != 0) {
      g_.addPosition(x, y, 0);
      g_.addPosition(x + width, y, 0);
      g_.addPosition(x + width, y + height, 0);
      g_.addPosition(x, y + height, 0);
      flushContour();
    } else if (hasX && hasY) {
      // A flat rectangle marks the drawing's origin.
      frame_.hasOriginMarker = true;
      frame_.originX = x;
      frame_.originY = y;
    }
  }

  void svgTag() {
    size_t view = line_.find("viewBox=\"", pos_);
    if (view != std::string_view::npos) {
      size_t i = view + 9;
      float v[4];
      int got = 0;
      while (got < 4 && number(i, v[got])) ++got;
      if (got == 4) {
        frame_.hasViewBox = true;
        frame_.viewX = v[0];
        frame_.viewY = v[1];
        frame_.viewWidth = v[2];
        frame_.viewHeight = v[3];
      }
    }
    // The 11 below is the length of the marker text. The number after it replaces the detail
    // setting for the curves that follow, so 8 gives nine points per curve.
    size_t detail = line_.find("ZvO_Detail_", pos_);
    if (detail != std::string_view::npos) {
      Cursor c(line_.substr(detail + 11));
      int value;
      if (scanInt(c, value)) {
        run_.settings.detail = value;
        run_.print("curve detail = %d\n", value);
      }
    }
    if (line_.find('>', pos_) != std::string_view::npos) state_ = kOutside;
  }

  // Takes one character at a time as a command, and the drawing commands consume the numbers
  // behind them. Blanks, quotes and numbers that no command took fall to the default case and are
  // skipped. A move, a closepath or > flushes the pending contour.
  void pathData() {
    size_t i = pos_;
    while (state_ == kPathData && i < line_.size()) {
      char command = line_[i++];
      bool relative = command >= 'a' && command <= 'z';
      // A move right after a closepath starts from the closed sub-path's
      // first point, not from its last one.
      const bool fromClosedStart = afterClose_ && command == 'm';
      // Within this loop only letters clear the flag, so blanks between z and m don't lose it.
      if (relative || (command >= 'A' && command <= 'Z')) afterClose_ = false;
      float v[6];
      switch (command) {
        case '>':
          flushContour();
          state_ = kOutside;
          break;
        case 'Z':
        case 'z':
          // Has to be read before flushContour empties the table. With nothing pending, as in a
          // repeated z, the former start is kept.
          if (g_.positionCount() != 0) closedStart_ = g_.position(1);
          afterClose_ = closedStart_.has_value();
          flushContour();
          break;
        case 'M':
        case 'm':
          flushContour();
          [[fallthrough]];
        case 'L':
        case 'l':
          // Further pairs are lines from the point before. After M 0,0 10,0 10,10 z, m 5,5 gives
          // (5, 5) from the closed start, not (15, 15) from the last point.
          for (bool first = true; numbers(i, v, 2); first = false) {
            const Vec3& from = first && fromClosedStart ? *closedStart_ : g_.current;
            if (relative) v[0] += from.x, v[1] += from.y;
            g_.addPosition(v[0], v[1], 0);
          }
          break;
        case 'H':
        case 'h':
          if (number(i, v[0])) g_.addPosition(relative ? v[0] + g_.current.x : v[0], g_.current.y, 0);
          break;
        case 'V':
        case 'v':
          if (number(i, v[0])) g_.addPosition(g_.current.x, relative ? v[0] + g_.current.y : v[0], 0);
          break;
        case 'C':
        case 'c':
          while (numbers(i, v, 6)) {
            // All pairs of one segment are relative to the point where it starts, so they are
            // shifted before addCubicCurve adds points.
            if (relative) offsetPairs(v, 3);
            addCubicCurve(v[0], v[1], v[2], v[3], v[4], v[5]);
          }
          break;
        case 'S':
        case 's':
          while (numbers(i, v, 4)) {
            if (relative) offsetPairs(v, 2);
            float x1 = g_.current.x, y1 = g_.current.y;
            // The first handle mirrors the previous curve's second one: with the current point at
            // (10, 10) and control2 at (8, 14) it becomes (12, 6). Without the flag it falls on
            // the current point.
            if (g_.curveFlag) {
              x1 = g_.current.x + (g_.current.x - g_.control2X);
              y1 = g_.current.y + (g_.current.y - g_.control2Y);
            }
            addCubicCurve(x1, y1, v[0], v[1], v[2], v[3]);
          }
          break;
        case 'Q':
        case 'q':
          run_.print("SVG quadratic bezier 'Q' record,  (%d)\n", relative ? 1 : 0);
          break;
        case 'T':
        case 't':
          run_.print("SVG quadratic bezier 'T' record,  (%d)\n", relative ? 1 : 0);
          break;
        case 'A':
        case 'a':
          run_.print("SVG Arc record,  (%d)\n", relative ? 1 : 0);
          break;
        default:
          break;
      }
    }
  }

  void offsetPairs(float* v, int pairs) const {
    for (int p = 0; p < pairs; ++p) {
      v[2 * p] += g_.current.x;
      v[2 * p + 1] += g_.current.y;
    }
  }

  void polygonPoints() {
    size_t i = pos_;
    while (state_ == kPolygonPoints && i < line_.size()) {
      char ch = line_[i];
      if (ch == ' ' || ch == '\t') {
        ++i;
      } else if (ch == '>') {
        ++i;
        flushContour();
        state_ = kOutside;
      } else {
        Cursor c(line_.substr(i));
        float value;
        if (!scanFloat(c, value)) {
          ++i;
          continue;
        }
        i = size_t(c.p - line_.data());
        // Even counts hold an x until its y arrives. The count and pendingX_ are members, so a
        // pair may be split between two lines.
        if (numbers_++ % 2 == 0) {
          pendingX_ = value;
        } else {
          g_.addPosition(pendingX_, value, 0);
        }
      }
    }
  }

  // Evaluates the cubic from g_.current by repeated interpolation. The inner points lie at equal
  // steps of t and the end point follows: with detail 3, t is 0.25, 0.5 and 0.75, making four
  // points. Below 2 the two control points and the end point become the corners.
  void addCubicCurve(float x1, float y1, float x2, float y2, float x, float y) {
    int detail = run_.settings.detail < kMaxCurveDetail ? run_.settings.detail : kMaxCurveDetail;
    if (detail < 2) {
      g_.addPosition(x1, y1, 0);
      g_.addPosition(x2, y2, 0);
      g_.addPosition(x, y, 0);
    } else {
      float x0 = g_.current.x, y0 = g_.current.y;
      float step = 1.0f / float(detail + 1);
      float t = 0;
      for (int k = 0; k < detail; ++k) {
        t += step;
        float ax = x0 + (x1 - x0) * t, ay = y0 + (y1 - y0) * t;
        float bx = x1 + (x2 - x1) * t, by = y1 + (y2 - y1) * t;
        float cx = x2 + (x - x2) * t, cy = y2 + (y - y2) * t;
        float dx = ax + (bx - ax) * t, dy = ay + (by - ay) * t;
        float ex = bx + (cx - bx) * t, ey = by + (cy - by) * t;
        g_.addPosition(dx + (ex - dx) * t, dy + (ey - dy) * t, 0);
      }
      // Added from the arguments, so rounding in the summed t can't shift the end.
      g_.addPosition(x, y, 0);
    }
    g_.curveFlag = true;
    g_.control2X = x2;
    g_.control2Y = y2;
  }

  // An empty table is ignored, so > right after z makes no empty contour.
  void flushContour() {
    size_t pending = g_.positionCount();
    if (pending == 0) return;
    g_.beginContour();
    for (size_t i = 1; i <= pending; ++i) {
      Vec3 p = g_.position(i);
      g_.bounds.takePosition(p.x, p.y, p.z);
      // The index goes to the tessellator before the vertex is appended, so vertexCount is still
      // the place the vertex is about to take.
      g_.tessVertex(p.x, p.y, p.z, int(g_.vertexCount));
      g_.appendPlainVertex(p.x, p.y, p.z);
    }
    g_.endContour();
    g_.clearPositions();
    ++contours_;
    if (run_.settings.verbose) run_.print("  path %d ends at line %d\n", contours_, run_.lineNumber());
  }

  Run& run_;
  Geometry& g_;
  SvgFrame& frame_;
  std::string_view line_;
  size_t pos_ = 0;
  State state_ = kOutside;
  int numbers_ = 0;
  float pendingX_ = 0;
  int contours_ = 0;
  // The first point of the path element's last closed sub-path, and whether
  // the closepath was the last command.
  std::optional<Vec3> closedStart_;
  bool afterClose_ = false;
};

}  // namespace

void readSvgFile(Run& run, Geometry& geometry, SvgFrame& frame) {
  SvgReader(run, geometry, frame).read();
}

}  // namespace meshbake
