/*
 * Scans SVG text into screen dictionaries and writes screens back as SVG. The scan goes line by
 * line, pulls attributes out by word and quote, and passes over what it cannot read instead of
 * stopping. A points list becomes a triangle, a whole polygon, or several triangles from ear
 * clipping when more than one corner counts as reflex. The writer treats vertices as an outline or
 * as a triangle strip, depending on tmode and their number, and joins a strip into one outline
 * unless its triangles overlap.
 */
#include "imageremap/RemapSvg.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "imageremap/RemapCsv.h"
#include "imageremap/RemapData.h"

namespace zelo {

namespace {

// Keeps empty pieces, so n separators give n + 1 pieces: "1,2 3,4 " split at spaces gives "1,2",
// "3,4" and an empty one. The points scan counts on that last piece.
std::vector<std::string> Split(const std::string& s, char at) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t c = s.find(at, from);
    out.push_back(s.substr(from, c == std::string::npos ? std::string::npos : c - from));
    if (c == std::string::npos) return out;
    from = c + 1;
  }
}

// Where name stands as the start of a word of the line, npos otherwise.
size_t FindWord(const std::string& line, const std::string& name) {
  // A hit inside a longer name is passed over and the search goes on one character later: in
  // stroke-width="2" width="50" the first width= follows a hyphen, the second a space.
  for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1))
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') return at;
  return std::string::npos;
}

// The second piece of the text from the attribute on, split at double
// quotes: the attribute's value. None without the attribute or a value.
std::optional<std::string> Attribute(const std::string& line, const std::string& name) {
  const size_t at = FindWord(line, name);
  if (at == std::string::npos) return std::nullopt;
  const std::vector<std::string> pieces = Split(line.substr(at), '"');
  if (pieces.size() < 2) return std::nullopt;
  return pieces[1];
}

int IntOf(const std::string& s) {
  return RemapInt(Value(s));
}

// A number as the files write them: a sign, digits, a fraction.
bool IsNumber(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  bool any = i > digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t fraction = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    any = any || i > fraction;
  }
  // The whole text must be used up and hold a digit: "5." and ".5" pass, while "-", "." and "1e5"
  // do not.
  return any && i == s.size();
}

// "x,y" as whole numbers; none when the piece is not two numbers.
std::optional<RemapSvgPoint> PointOf(const std::string& piece) {
  const std::vector<std::string> xy = Split(piece, ',');
  if (xy.size() != 2 || !IsNumber(xy[0]) || !IsNumber(xy[1])) return std::nullopt;
  return RemapSvgPoint{static_cast<float>(IntOf(xy[0])), static_cast<float>(IntOf(xy[1]))};
}

std::string PointText(const RemapSvgPoint& p) {
  char b[64];
  std::snprintf(b, sizeof b, "{%d, %d}", static_cast<int>(p.x), static_cast<int>(p.y));
  return b;
}

std::string Numbered(const char* kind, int n) {
  char b[64];
  std::snprintf(b, sizeof b, "%s %i", kind, n);
  return b;
}

Value Shape(const char* kind, int n, const char* tmode, const std::vector<RemapSvgPoint>& points) {
  Array vertices;
  for (const RemapSvgPoint& p : points) vertices.emplace_back(PointText(p));
  return Value::dictionary(
      {{"name", Numbered(kind, n)}, {"ortho", "1"}, {"tmode", tmode}, {"vertices", Value(std::move(vertices))}});
}

// Twice the signed area of the triangle: (0,0), (1,0), (0,1) gives 1, and swapping two corners
// flips the sign.
double Det(const double p0[2], const double p1[2], const double p2[2]) {
  return p0[0] * (p1[1] - p2[1]) + p1[0] * (p2[1] - p0[1]) + p2[0] * (p0[1] - p1[1]);
}

// Whether the corner u, vv, w can be cut off as an ear. The first n entries of v index the corners
// still left, and they must run in the direction of positive area.
bool Snip(const std::vector<RemapSvgPoint>& p, const std::vector<int>& v, int u, int vv, int w, int n) {
  const RemapSvgPoint A = p[static_cast<size_t>(v[static_cast<size_t>(u)])];
  const RemapSvgPoint B = p[static_cast<size_t>(v[static_cast<size_t>(vv)])];
  const RemapSvgPoint C = p[static_cast<size_t>(v[static_cast<size_t>(w)])];
  // A turn the other way, or three points on one line, is no ear.
  if ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x) < 1e-10f) return false;
  for (int k = 0; k < n; ++k) {
    if (k == u || k == vv || k == w) continue;
    const RemapSvgPoint P = p[static_cast<size_t>(v[static_cast<size_t>(k)])];
    const float c1 = (C.x - B.x) * (P.y - B.y) - (C.y - B.y) * (P.x - B.x);
    const float c2 = (A.x - C.x) * (P.y - C.y) - (A.y - C.y) * (P.x - C.x);
    const float c3 = (B.x - A.x) * (P.y - A.y) - (B.y - A.y) * (P.x - A.x);
    // Zero counts as inside, so a point on the border, or one that repeats a corner's coordinates,
    // also blocks the cut.
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) return false;
  }
  return true;
}

}  // namespace

bool TnTriangulatePolygon(const std::vector<RemapSvgPoint>& p, std::vector<RemapSvgPoint>& result) {
  const int n = static_cast<int>(p.size());
  if (n < 3) return false;
  float area = 0;
  for (int q = 0, prev = n - 1; q < n; prev = q++) area += p[size_t(prev)].x * p[size_t(q)].y - p[size_t(q)].x * p[size_t(prev)].y;
  area *= 0.5f;
  std::vector<int> v(static_cast<size_t>(n));
  // Snip accepts positive turns only, so a polygon whose area is not above zero is walked
  // backwards.
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = area > 0 ? i : n - 1 - i;
  // guard allows two rounds of failed tries over the remaining corners and is refilled after a
  // cut; without it a polygon with no ear left would loop forever.
  int nv = n, guard = 2 * nv, cursor = nv - 1;
  while (nv > 2) {
    if (guard <= 0) return false;
    int u = cursor;
    if (u >= nv) u = 0;
    cursor = u + 1;
    if (cursor >= nv) cursor = 0;
    int w = cursor + 1;
    if (w >= nv) w = 0;
    if (!Snip(p, v, u, cursor, w, nv)) {
      --guard;
      continue;
    }
    result.push_back(p[static_cast<size_t>(v[static_cast<size_t>(u)])]);
    result.push_back(p[static_cast<size_t>(v[static_cast<size_t>(cursor)])]);
    result.push_back(p[static_cast<size_t>(v[static_cast<size_t>(w)])]);
    // Only the ear's tip goes. A square of positive area first gives corners 3, 0, 1; with 0
    // removed, 1, 2, 3 follows, which makes n - 2 = 2 triangles.
    v.erase(v.begin() + cursor);
    --nv;
    guard = 2 * nv;
  }
  return true;
}

bool RemapTrianglesOverlap(const double a[3][2], const double b[3][2]) {
  double t1[3][2], t2[3][2];
  std::copy(&a[0][0], &a[0][0] + 6, &t1[0][0]);
  std::copy(&b[0][0], &b[0][0] + 6, &t2[0][0]);
  // The copies are turned to positive area, so that separated can read a Det of zero or below as
  // outside an edge.
  for (auto* t : {t1, t2})
    if (static_cast<float>(Det(t[0], t[1], t[2])) < 0) std::swap(t[1], t[2]);
  // True when some edge of e has the three corners of o on its line or beyond it. Counting zero as
  // apart is what lets triangles share an edge without overlapping.
  const auto separated = [](const double (&e)[3][2], const double (&o)[3][2]) {
    for (int i = 0; i < 3; ++i) {
      const double* p = e[i];
      const double* q = e[(i + 1) % 3];
      bool all = true;
      for (int k = 0; k < 3 && all; ++k) all = static_cast<float>(Det(p, q, o[k])) <= 0;
      if (all) return true;
    }
    return false;
  };
  // The dividing edge may belong to either triangle, so both directions are tested.
  return !separated(t1, t2) && !separated(t2, t1);
}

RemapSvgScan ScanRemapSvg(const std::string& text) {
  RemapSvgScan scan;
  const std::vector<std::string> lines = Split(text, '\n');
  // One count for the three kinds: a rectangle followed by a triangle gives "Rectangle 1" and
  // "Triangle 2".
  int counter = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (line.find("viewBox=") != std::string::npos) {
      if (const std::optional<std::string> box = Attribute(line, "viewBox=")) {
        const std::vector<std::string> parts = Split(*box, ' ');
        // "0 0 1920 1080" gives the size 1920 by 1080; a box without exactly four space-separated
        // parts leaves texSize as it was.
        if (parts.size() == 4) scan.texSize = Value(RemapSizeText(IntOf(parts[2]), IntOf(parts[3])));
      }
    }
    if (line.find("<rect ") != std::string::npos) {
      int v[4] = {0, 0, 0, 0};
      const char* const names[] = {"x=", "y=", "width=", "height="};
      for (int k = 0; k < 4; ++k)
        if (const std::optional<std::string> a = Attribute(line, names[k])) v[k] = IntOf(*a);
      scan.sawRectangle = true;
      const std::string rect = RemapRectText(v[0], v[1], v[2], v[3]);
      scan.screens.push_back(Value::dictionary(
          {{"name", Numbered("Rectangle", ++counter)}, {"ortho", "1"}, {"activeRect", rect}, {"texRect", rect}}));
    }
    for (const char* marker : {"<polygon ", "<polyline "}) {
      if (line.find(marker) == std::string::npos) continue;
      scan.sawPolygon = true;
      const size_t at = FindWord(line, "points=");
      if (at == std::string::npos) continue;
      std::string points = line.substr(at);
      // i itself does not move, so the lines taken in here are still scanned for elements of their
      // own.
      for (size_t next = i + 1; points.find("\"/>") == std::string::npos && next < lines.size(); ++next)
        points += lines[next];
      // After this only spaces part the points, so a list broken between two points needs a space
      // before the break.
      points.erase(std::remove_if(points.begin(), points.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }),
                   points.end());
      const std::vector<std::string> quoted = Split(points, '"');
      if (quoted.size() < 2) continue;
      const std::vector<std::string> pieces = Split(quoted[1], ' ');
      const size_t n = pieces.size();
      // Three points and the trailing piece make 4, the shortest usable list, as in "0,0 10,0 0,10
      // ".
      if (n < 4) continue;
      // The last piece follows the last point's space.
      std::vector<RemapSvgPoint> corners;
      for (size_t k = 0; k + 1 < n && (n != 4 || k < 3); ++k)
        if (std::optional<RemapSvgPoint> p = PointOf(pieces[k])) corners.push_back(*p);
      if (n == 4) {
        if (corners.size() == 3) scan.screens.push_back(Shape("Triangle", ++counter, "0", corners));
        continue;
      }
      if (corners.size() < 3) continue;
      const size_t m = corners.size();
      int reflex = 0, first = -1;
      for (size_t k = 0; k < m; ++k) {
        const RemapSvgPoint& c = corners[k];
        const RemapSvgPoint& prev = corners[(k + m - 1) % m];
        const RemapSvgPoint& next = corners[(k + 1) % m];
        const double cross = (double(c.x) - prev.x) * (double(next.y) - c.y) - (double(c.y) - prev.y) * (double(next.x) - c.x);
        // A positive cross product counts as reflex, so the count follows the direction in which
        // the corners are listed: 0,0 0,10 10,10 10,0 gives -100 at its four corners and counts 0.
        if (static_cast<float>(cross) > 0.0f) {
          if (first < 0) first = static_cast<int>(k);
          ++reflex;
        }
      }
      char b[96];
      std::snprintf(b, sizeof b, "Common vertex index = %i, reflex vertices = %i\n", first, reflex);
      scan.log.push_back(b);
      if (reflex <= 1) {
        // Moves the one reflex corner to the front, as a simple polygon can be fanned into
        // triangles from it: with first 2, corners 0 to 4 become 2, 3, 4, 0, 1. Without a reflex
        // corner first is -1 and the order stays.
        if (first > 0) std::rotate(corners.begin(), corners.begin() + first, corners.end());
        scan.screens.push_back(Shape("Polygon", ++counter, "1", corners));
      } else {
        std::vector<RemapSvgPoint> triangles;
        TnTriangulatePolygon(corners, triangles);
        for (size_t k = 0; k + 2 < triangles.size(); k += 3)
          scan.screens.push_back(
              Shape("Triangle", ++counter, "0", {triangles[k], triangles[k + 1], triangles[k + 2]}));
      }
    }
  }
  return scan;
}

std::string RemapSvgNothingFound(const RemapSvgScan& scan) {
  std::string text = "Cannot import .svg data";
  // Goes by the elements seen, not by the screens made: a file whose only element is a polygon
  // with unreadable points gives "Cannot import .svg data, no rects found!".
  if (!scan.sawRectangle) text += ", no rects found";
  if (!scan.sawPolygon) text += ", no polygons or polylines found";
  return text + "!";
}

std::string RemapScreensSvg(const Value& configuration) {
  const RemapSize size = RemapSizeOf(configuration["texSize"]);
  char b[256];
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<!-- Generator: Zelo Remote v5 SVG Export -->\n";
  out += "<svg version=\"1.1\" id=\"Layer_1\" xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" ";
  std::snprintf(b, sizeof b, "x=\"0px\" y=\"0px\"\n\tviewBox=\"0 0 %i %i\">\n", static_cast<int>(size.width),
                static_cast<int>(size.height));
  out += b;
  out += "<style type=\"text/css\">\n\t.st0{fill:#AF00AF;}\n</style>\n";
  const Value& screens = configuration["screens"];
  if (const Array* list = screens.asArray()) {
    for (const Value& s : *list) {
      const Array* vertices = s["vertices"].asArray();
      if (vertices) {
        std::vector<std::vector<std::string>> numbers;
        for (const Value& v : *vertices) numbers.push_back(Split(RemapNumbersOnly(v.stringValue()), ','));
        const int tmode = RemapInt(s["tmode"]);
        // The scan drops the piece after a list's last space, so without the space at the end an
        // outline read back would lose its last point. Callers check for two numbers first.
        const auto pointText = [](const std::vector<std::string>& n) { return n[0] + "," + n[1] + " "; };
        if (tmode == 1 || vertices->size() == 3) {
          out += "<g>\n\t<polygon class=\"st0\" points=\"";
          for (const auto& n : numbers)
            if (n.size() >= 2) out += pointText(n);
          out += "\"/>\n</g>\n";
        } else if (tmode == 0) {
          std::vector<std::array<double, 2>> p;
          for (const auto& n : numbers)
            p.push_back({n.size() >= 2 ? double(IntOf(n[0])) : 0, n.size() >= 2 ? double(IntOf(n[1])) : 0});
          std::vector<std::array<std::array<double, 2>, 3>> triangles;
          // Three neighbouring vertices make a triangle: vertices 0 to 3 give 0, 1, 2 and 1, 2, 3.
          for (size_t k = 0; k + 2 < p.size(); ++k) triangles.push_back({p[k], p[k + 1], p[k + 2]});
          bool folded = false;
          for (size_t x = 0; x < triangles.size() && !folded; ++x)
            for (size_t y = x + 1; y < triangles.size() && !folded; ++y) {
              double t1[3][2], t2[3][2];
              for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 2; ++j) t1[k][j] = triangles[x][size_t(k)][size_t(j)], t2[k][j] = triangles[y][size_t(k)][size_t(j)];
              // Neighbours in the strip share an edge, which is no overlap, so an ordinary strip
              // stays unfolded.
              folded = RemapTrianglesOverlap(t1, t2);
            }
          if (folded) {
            out += "<g>\n";
            for (const auto& t : triangles) {
              std::snprintf(b, sizeof b, "\t<polygon class=\"st0\" points=\"%i,%i %i,%i %i,%i\"/>\n", int(t[0][0]),
                            int(t[0][1]), int(t[1][0]), int(t[1][1]), int(t[2][0]), int(t[2][1]));
              out += b;
            }
            out += "</g>\n";
          } else {
            out += "<polygon class=\"st0\" points=\"";
            // Even vertices forward and then odd ones backward walk round the strip's border: six
            // vertices are written in the order 0, 2, 4, 5, 3, 1.
            for (size_t k = 0; k < numbers.size(); k += 2)
              if (numbers[k].size() >= 2) out += pointText(numbers[k]);
            for (size_t k = numbers.size(); k-- > 0;)
              if (k % 2 == 1 && numbers[k].size() >= 2) out += pointText(numbers[k]);
            out += "\"/>\n";
          }
        }
        // A screen with a vertices array ends here, even when its tmode wrote nothing; activeRect
        // is used only for screens without one.
        continue;
      }
      const std::vector<std::string> rect = Split(RemapNumbersOnly(s["activeRect"].stringValue()), ',');
      if (!s.find("activeRect") || rect.size() != 4) continue;
      std::snprintf(b, sizeof b, "<g>\n\t<rect x=\"%i\" y=\"%i\" class=\"st0\" width=\"%i\" height=\"%i\"/>\n</g>\n",
                    IntOf(rect[0]), IntOf(rect[1]), IntOf(rect[2]), IntOf(rect[3]));
      out += b;
    }
  }
  return out + "</svg>";
}

}  // namespace zelo
