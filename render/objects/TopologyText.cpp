/*
 * Reads numbers out of the text values of topology data. TextOf first turns a string or number
 * value into text, and each reader then parses it by a fixed comma pattern, by scanning for
 * numbers or by splitting at commas. Finite replaces infinities and NaN by 0 in the numbers
 * returned.
 */
#include "render/objects/TopologyText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/Json.h"

namespace zelo {

namespace {

// The text to read, or the number as text.
std::string TextOf(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  if (v.isNumber()) {
    char text[64];
    // Seventeen significant digits let a double survive the trip through text unchanged.
    std::snprintf(text, sizeof text, "%.17g", v.doubleValue());
    return text;
  }
  return {};
}

double Finite(double d) {
  return std::isfinite(d) ? d : 0;
}

// The first n numbers of a text, skipping whatever is between them.
template <size_t N>
std::array<double, N> ScanNumbers(const std::string& text) {
  std::array<double, N> out{};
  size_t found = 0;
  const char* p = text.c_str();
  while (*p && found < N) {
    char* end = nullptr;
    const double d = std::strtod(p, &end);
    if (end != p) {
      out[found++] = Finite(d);
      p = end;
    } else {
      // No number starts here, so one character is skipped: "{{1, 2}, {3, 4}}" yields 1, 2, 3, 4.
      ++p;
    }
  }
  return out;
}

}  // namespace

TopoTriple TopoReadTriple(const Value& v) {
  TopoTriple t;
  const std::string text = TextOf(v);
  float a = 0, b = 0, c = 0;
  const int n = std::sscanf(text.c_str(), "%f , %f , %f", &a, &b, &c);
  // sscanf returns a negative value for empty text, which counts as 0 numbers. It stops at the
  // first mismatch, so "1,,3" gives count 1 and leaves y and z at 0.
  t.count = n > 0 ? n : 0;
  t.x = Finite(a);
  t.y = Finite(b);
  t.z = Finite(c);
  return t;
}

TopoPair TopoReadPair(const Value& v) {
  TopoPair p;
  const std::string text = TextOf(v);
  float a = 0, b = 0;
  const int n = std::sscanf(text.c_str(), "%f, %f", &a, &b);
  p.count = n > 0 ? n : 0;
  p.a = Finite(a);
  p.b = Finite(b);
  return p;
}

std::array<double, 4> TopoReadQuad(const Value& v) {
  const std::string text = TextOf(v);
  float q[4] = {0, 0, 0, 0};
  std::sscanf(text.c_str(), "%f , %f , %f , %f", &q[0], &q[1], &q[2], &q[3]);
  return {Finite(q[0]), Finite(q[1]), Finite(q[2]), Finite(q[3])};
}

std::array<double, 2> TopoReadPoint(const Value& v) {
  return ScanNumbers<2>(TextOf(v));
}

std::array<double, 4> TopoReadRect(const Value& v) {
  return ScanNumbers<4>(TextOf(v));
}

std::vector<double> TopoReadList(const Value& v) {
  std::vector<double> out;
  const std::string text = TextOf(v);
  if (text.empty()) return out;
  size_t start = 0;
  // With <=, a trailing comma still adds an entry: "1,,3," gives 1, 0, 3, 0, so entries keep their
  // positions.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string part = text.substr(start, comma - start);
    out.push_back(Finite(std::atof(part.c_str())));
    start = comma + 1;
  }
  return out;
}

std::string TopoDescription(const Value& v) {
  return writeJson(v);
}

}  // namespace zelo
