#pragma once
// Image-remap screens as SVG: a line scanner for simple files (one element
// a line, as the writer makes them and drawing programs export them) that
// turns rectangles, polygons and polylines into screens, the ear-clipping
// triangulation it uses for concave shapes, and the writer with its
// triangle-overlap test.
//
// The scanner looks in each line for "viewBox=", "<rect ", "<polygon " and
// "<polyline " (each at most once a line). An attribute is matched only
// where its name starts a word (line start, or after a space or tab), so
// "x=" is not found inside "rx=". A point is two comma-separated integers
// (a fraction is dropped); a piece that is not is not used, and a
// triangle needs three. A points list that is not closed by "\"/>" takes
// the following lines, up to the end of the file and never past it.
//
// Plain data, any thread.
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

struct RemapSvgPoint {
  float x = 0, y = 0;
  bool operator==(const RemapSvgPoint&) const = default;
};

// Ear clipping: three points per triangle appended to result. False for
// fewer than 3 points or a polygon that cannot be cut into ears (the
// triangles found so far stay).
bool TnTriangulatePolygon(const std::vector<RemapSvgPoint>& polygon, std::vector<RemapSvgPoint>& result);

// Whether two triangles overlap with positive area (touching edges and
// corners do not count).
bool RemapTrianglesOverlap(const double a[3][2], const double b[3][2]);

struct RemapSvgScan {
  Array screens;                  // "Rectangle %i", "Triangle %i", "Polygon %i"
  std::optional<Value> texSize;   // "{%i, %i}" of the last view box
  bool sawRectangle = false;
  bool sawPolygon = false;        // a polygon or polyline
  std::vector<std::string> log;   // the lines the scan logged
};
// Scans the file's text (lines at "\n").
RemapSvgScan ScanRemapSvg(const std::string& text);

// The alert text when a scan made no screens: "Cannot import .svg data"
// with what was missing, and "!".
std::string RemapSvgNothingFound(const RemapSvgScan& scan);

// The SVG text of a configuration's screens.
std::string RemapScreensSvg(const Value& configuration);

}  // namespace zelo
