/*
 * Turns a parsed ISF document into GLSL 4.50 core source and supplies the vertex shader that goes
 * with it. The fragment text is assembled in a fixed order: version line, prelude, uniforms from
 * the document, rewritten body, and a closing main that calls the body's renamed one. GLSL needs
 * names declared before use, so that order matters. The rewrite and the prelude depend on each
 * other: names substituted in the body must exist in the prelude or the closing main.
 */
#include "platform/isf/ISFTranslate.h"

#include <cctype>

namespace zelo::isf {

namespace {

// isf_NormCoordIn is isf_FragNormCoord interpolated over the triangle: the
// same values as the fragment's own position over RENDERSIZE, without a
// division in every fragment.
constexpr const char* kVertex = R"(#version 450 core
out vec2 isf_NormCoordIn;
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
  gl_Position = vec4(p, 0.0, 1.0);
  isf_NormCoordIn = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
}
)";

// Body coordinates count y from the top, so both samplers flip y before calling texture: in an
// image 100 high, y = 10 reads at (100 - 10) / 100 = 0.9. The texture2D macro is needed because
// the core profile has no such function.
constexpr const char* kPrelude = R"(
uniform float TIME;
uniform float TIMEDELTA;
uniform vec2 RENDERSIZE;
uniform int PASSINDEX;
uniform int FRAMEINDEX;
uniform vec4 DATE;
layout(location = 0) out vec4 isf_FragColor;
in vec2 isf_NormCoordIn;
vec4 isf_FragCoord;
vec2 isf_FragNormCoord;
vec4 isf_pixel(sampler2D s, vec2 c) {
  vec2 size = vec2(textureSize(s, 0));
  return texture(s, vec2(c.x, size.y - c.y) / size);
}
vec4 isf_normPixel(sampler2D s, vec2 c) { return texture(s, vec2(c.x, 1.0 - c.y)); }
#define IMG_PIXEL(image, coord) isf_pixel(image, coord)
#define IMG_NORM_PIXEL(image, coord) isf_normPixel(image, coord)
#define IMG_THIS_PIXEL(image) isf_pixel(image, isf_FragCoord.xy)
#define IMG_THIS_NORM_PIXEL(image) isf_normPixel(image, isf_FragNormCoord)
#define IMG_SIZE(image) vec2(textureSize(image, 0))
#define texture2D texture
)";

// Fills the globals before the body runs. With RENDERSIZE.y = 100, gl_FragCoord.y = 0.5 becomes
// 99.5, which agrees with the interpolated 0.995.
constexpr const char* kMain = R"(
void main() {
  isf_FragCoord = vec4(gl_FragCoord.x, RENDERSIZE.y - gl_FragCoord.y, gl_FragCoord.zw);
  isf_FragNormCoord = isf_NormCoordIn;
  isf_main();
}
)";

const char* UniformType(InputType t) {
  switch (t) {
    case InputType::Event:
    case InputType::Bool:
      return "bool";
    case InputType::Long:
      return "int";
    case InputType::Float:
      return "float";
    case InputType::Point2D:
      return "vec2";
    case InputType::Color:
      return "vec4";
    case InputType::Image:
      return "sampler2D";
  }
  return "float";
}

// The cast matters because std::isalnum is undefined for negative char values, which UTF-8 bytes
// can give.
bool IdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Renames whole identifiers outside comments; "#version" lines are dropped
// (kept as empty lines, so line numbers hold). False when the body has no
// main to call.
bool RewriteBody(const std::string& in, std::string* out) {
  out->clear();
  out->reserve(in.size() + 64);
  bool sawMain = false;
  size_t i = 0;
  bool lineStart = true;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      const size_t end = in.find('\n', i);
      const size_t stop = end == std::string::npos ? in.size() : end;
      out->append(in, i, stop - i);
      i = stop;
      continue;
    }
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      const size_t end = in.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? in.size() : end + 2;
      out->append(in, i, stop - i);
      i = stop;
      continue;
    }
    if (lineStart && c == '#') {
      const size_t end = in.find('\n', i);
      const size_t stop = end == std::string::npos ? in.size() : end;
      const std::string line = in.substr(i, stop - i);
      if (line.compare(0, 8, "#version") != 0) out->append(line);
      // Stops on the newline, not past it, so the next turn emits it and sets lineStart again.
      i = stop;
      continue;
    }
    if (c == '\n') {
      lineStart = true;
      out->push_back(c);
      ++i;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) lineStart = false;
    // Takes the whole run of identifier characters, so mainImage is not mistaken for main.
    if (IdentChar(c) && (i == 0 || !IdentChar(in[i - 1]))) {
      size_t end = i;
      while (end < in.size() && IdentChar(in[end])) ++end;
      const std::string word = in.substr(i, end - i);
      if (word == "gl_FragColor")
        out->append("isf_FragColor");
      else if (word == "gl_FragCoord")
        out->append("isf_FragCoord");
      else if (word == "main") {
        out->append("isf_main");
        sawMain = true;
      } else if (word == "varying") {
        out->append("");  // vertex-stage outputs of ISF's own vertex shader do not exist here
      } else {
        out->append(word);
      }
      i = end;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return sawMain;
}

}  // namespace

const char* VertexSource() {
  return kVertex;
}

// Returns an empty string on failure; error may be null.
std::string TranslateFragment(const Document& d, std::string* error) {
  std::string body;
  if (!RewriteBody(d.body(), &body)) {
    if (error) *error = "the shader has no main()";
    return {};
  }
  std::string s = "#version 450 core\n";
  s += kPrelude;
  for (const InputDescription& in : d.inputs())
    s += std::string("uniform ") + UniformType(in.type) + " " + in.name + ";\n";
  for (const ImportedImage& im : d.imported()) s += "uniform sampler2D " + im.name + ";\n";
  std::set<std::string> targets;
  // Several passes may write one target, but its sampler must be declared once; the set's insert
  // result filters repeats.
  for (const PassDescription& p : d.passes())
    if (!p.target.empty() && targets.insert(p.target).second) s += "uniform sampler2D " + p.target + ";\n";
  // Numbers the body's first line as bodyLine(), however many declarations precede it, so compiler
  // messages don't shift when inputs are added.
  s += "#line " + std::to_string(d.bodyLine()) + "\n";
  s += body;
  s += kMain;
  return s;
}

}  // namespace zelo::isf
