#pragma once
// The number texts of topology files and projection dictionaries. Every
// reader is tolerant: numbers that are missing or do not parse read as 0,
// and a number value (JSON files may hold one) serves as the first part.
#include <array>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

struct TopoTriple {
  double x = 0, y = 0, z = 0;
  int count = 0;  // how many numbers were read
};
struct TopoPair {
  double a = 0, b = 0;
  int count = 0;
};

// "%f , %f , %f" (spaces around the commas optional).
TopoTriple TopoReadTriple(const Value& v);
// "%f, %f".
TopoPair TopoReadPair(const Value& v);
// "%f , %f , %f , %f" (x, y, width, height of a projection "texrect").
std::array<double, 4> TopoReadQuad(const Value& v);
// The geometry texts "{x, y}", "{w, h}", "{{x, y}, {w, h}}" and ranges
// "{first, second}": the first n numbers in the text, in order.
std::array<double, 2> TopoReadPoint(const Value& v);
std::array<double, 4> TopoReadRect(const Value& v);
// A comma-separated list of numbers (the entries of "triangles" and "quad").
std::vector<double> TopoReadList(const Value& v);

// The text of a value for log lines (JSON, compact).
std::string TopoDescription(const Value& v);

}  // namespace zelo
