// The thumbnail on the headless GL device. OpenGL 4.5 core has no fixed
// function, so one small program reproduces what the thumbnail always
// looked like: per-vertex lighting by four directional lights fixed in eye
// space (the camera sits on the projection matrix), white colour material,
// GL's default global ambient of 0.2, no specular; flat GL_V2F shapes unlit
// in light grey through an orthographic view.
#include <array>
#include <cmath>
#include <memory>

#include "meshbake/Thumbnail.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLResources.h"

namespace meshbake {

namespace {

using Mat4 = std::array<float, 16>;  // column order, as GL takes it

constexpr float kBackground = 0.1f;
// Leaves a margin round flat shapes: a fitted height of 2 becomes 1.6 in a view 2 units high.
constexpr float kFlatScale = 0.8f;
constexpr double kFieldOfViewDegrees = 18;
// Close to the picture's own 240 / 180, so the model is not visibly stretched.
constexpr double kAspect = 1.33;
constexpr double kNear = 0.1, kFar = 2000;
constexpr double kPi = 3.14159265358979323846;

// The uniform names and attribute locations 0 and 1 must match those set in drawImage. The light
// vectors are normalised here, so their length does not affect brightness. An eye-space normal of
// (1, 0, 0) meets only the first light: 0.2 + 0.667 * 0.25 gives about 0.37 grey.
constexpr const char* kVertexShader = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
uniform mat4 projection;
uniform mat4 modelView;
uniform mat3 normalMatrix;
uniform int lit;
out vec4 colour;
// Eye-space directions toward the lights and their diffuse colours.
const vec3 kLightDirection[4] = vec3[4](vec3(1, -1, 0.5), vec3(-1, 1, 0.5), vec3(0, -1, 1), vec3(0, 1, 0));
const vec3 kLightDiffuse[4] = vec3[4](vec3(0.25), vec3(0.25), vec3(0.3), vec3(0.75));
const vec3 kGlobalAmbient = vec3(0.2);
void main() {
  gl_Position = projection * modelView * vec4(position, 1.0);
  if (lit == 0) {
    colour = vec4(vec3(0.95), 1.0);
    return;
  }
  vec3 n = normalize(normalMatrix * normal);
  vec3 c = kGlobalAmbient;
  for (int i = 0; i < 4; ++i) c += max(0.0, dot(n, normalize(kLightDirection[i]))) * kLightDiffuse[i];
  colour = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";

constexpr const char* kFragmentShader = R"(#version 450 core
in vec4 colour;
out vec4 fragColour;
void main() { fragColour = colour; }
)";

Mat4 identity() {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The product a * b applies b to a vertex first and a second. Element (row, column) sits at column
// * 4 + row, and the sum is kept in double so that it is rounded only once.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += double(a[k * 4 + row]) * b[c * 4 + k];
      r[c * 4 + row] = float(sum);
    }
  return r;
}

// Multiplying by pi / 360 halves the angle and turns it into radians in one step: 18 degrees give
// 1 / tan(9 degrees), about 6.31. The -1 in m[11] puts -z into w, which makes distant things
// smaller.
Mat4 perspective(double fovyDegrees, double aspect, double zNear, double zFar) {
  double f = 1.0 / std::tan(fovyDegrees * kPi / 360.0);
  Mat4 m{};
  m[0] = float(f / aspect);
  m[5] = float(f);
  m[10] = float((zFar + zNear) / (zNear - zFar));
  m[11] = -1;
  m[14] = float(2 * zFar * zNear / (zNear - zFar));
  return m;
}

// The rows of the rotation are the side, up and backward axes of the camera, as eye space looks
// along -z. The eye must differ from the centre, and up must not be parallel to the line of sight,
// or a length of zero is divided by.
Mat4 lookAt(const double eye[3], const double centre[3], const double up[3]) {
  double f[3] = {centre[0] - eye[0], centre[1] - eye[1], centre[2] - eye[2]};
  double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double& v : f) v /= fl;
  double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (double& v : s) v /= sl;
  double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  Mat4 m = identity();
  for (int i = 0; i < 3; ++i) {
    m[i * 4 + 0] = float(s[i]);
    m[i * 4 + 1] = float(u[i]);
    m[i * 4 + 2] = float(-f[i]);
  }
  // The eye is moved to the origin before the rotation, hence the translation on the right.
  Mat4 t = identity();
  t[12] = float(-eye[0]);
  t[13] = float(-eye[1]);
  t[14] = float(-eye[2]);
  return multiply(m, t);
}

Mat4 ortho(double l, double r, double b, double t, double n, double f) {
  Mat4 m = identity();
  m[0] = float(2 / (r - l));
  m[5] = float(2 / (t - b));
  m[10] = float(-2 / (f - n));
  m[12] = float(-(r + l) / (r - l));
  m[13] = float(-(t + b) / (t - b));
  m[14] = float(-(f + n) / (f - n));
  return m;
}

Mat4 scaling(float s) {
  Mat4 m = identity();
  m[0] = m[5] = m[10] = s;
  return m;
}

Mat4 translation(float x, float y, float z) {
  Mat4 m = identity();
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

// Upper 3x3 of the inverse transpose; zero when singular.
std::array<float, 9> normalMatrix(const Mat4& m) {
  // The letters run along the rows of the matrix while the storage runs down its columns, so b is
  // m[4] and d is m[1].
  double a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
  double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  std::array<float, 9> r{};
  if (det == 0) return r;
  // For a uniform scale of 0.5 each diagonal cofactor is 0.25 and the determinant 0.125, so the
  // diagonal becomes 2. The shader normalises the result, so this length does not change the
  // light.
  double cof[9] = {e * i - f * h,    -(d * i - f * g), d * h - e * g,    -(b * i - c * h), a * i - c * g,
                   -(a * h - b * g), b * f - c * e,    -(a * f - c * d), a * e - b * d};
  // The cofactor matrix over the determinant is the inverse transpose; stored by columns.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r[col * 3 + row] = float(cof[row * 3 + col] / det);
  return r;
}

GLenum drawablePrimitive(uint32_t primitive) {
  switch (primitive) {
    case GL_POINTS:
    case GL_LINES:
    case GL_LINE_LOOP:
    case GL_LINE_STRIP:
    case GL_TRIANGLES:
    case GL_TRIANGLE_STRIP:
    case GL_TRIANGLE_FAN:
      return GLenum(primitive);
    default:
      return 0;
  }
}

// Needs a current context and a bound, cleared target. Empty images return before any GL object is
// made, which leaves the background alone.
void drawImage(const ParsedImage& image, const zelo::gpu::Program& program) {
  if (!image.hasVertices || image.count == 0 || image.stride == 0) return;
  bool flat = image.layout == kGL_V2F;
  Mat4 projection;
  Mat4 modelView = identity();
  if (flat) {
    projection = ortho(-1.3333, 1.3333, -1, 1, -2, 2000);
    modelView = scaling(kFlatScale);
  } else {
    const double eye[3] = {6, 4, 6}, centre[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    // The camera is part of the projection, so the model view holds nothing but the fit.
    projection = multiply(perspective(kFieldOfViewDegrees, kAspect, kNear, kFar), lookAt(eye, centre, up));
  }
  ThumbnailFit fit = thumbnailFit(image);
  // The rightmost step acts first: move to the centre, shrink to fit, then apply the flat margin.
  // For a flat shape with x from 2 to 6 and y from 0 to 2, m is 3, so x = 6 goes to 2, then 1.333,
  // then about 1.07, inside the view's 1.3333. Depth is scaled but not centred.
  modelView =
      multiply(multiply(modelView, scaling(fit.scale)), translation(fit.translateX, fit.translateY, 0));
  std::array<float, 9> normals = normalMatrix(modelView);

  GLuint vao = 0, buffers[2] = {0, 0};
  glCreateVertexArrays(1, &vao);
  glCreateBuffers(2, buffers);
  glNamedBufferData(buffers[0], GLsizeiptr(image.vertexData.size()), image.vertexData.data(), GL_STATIC_DRAW);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  GLsizei stride = GLsizei(image.stride);
  int pos = positionOffset(image.layout);
  int nrm = normalOffset(image.layout);
  glEnableVertexAttribArray(0);
  // Layout offsets count floats, hence the factor of 4 to get bytes. For two-float positions GL
  // supplies z = 0, which lies inside the depth range of the flat view.
  glVertexAttribPointer(0, flat ? 2 : 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(uintptr_t(pos) * 4));
  if (nrm >= 0) {
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(uintptr_t(nrm) * 4));
  } else {
    glDisableVertexAttribArray(1);
    // With the array disabled, this one value serves each vertex. Lit models without normals
    // therefore come out in an even grey of about 0.58.
    glVertexAttrib3f(1, 0, 0, 1);  // GL's initial normal
  }

  // The glUniform calls act on the program in use, so this has to come before them.
  program.use();
  glUniformMatrix4fv(program.uniformLocation("projection"), 1, GL_FALSE, projection.data());
  glUniformMatrix4fv(program.uniformLocation("modelView"), 1, GL_FALSE, modelView.data());
  glUniformMatrix3fv(program.uniformLocation("normalMatrix"), 1, GL_FALSE, normals.data());
  program.setUniform("lit", flat ? 0 : 1);

  // The vertex array object records this binding, so it must be bound already. The one buffer is
  // refilled for each list.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  for (const IndexList& list : image.lists) {
    GLenum primitive = drawablePrimitive(list.primitive);
    // The draw call is fixed to 32-bit indices, so a list of another index type is passed over.
    if (!primitive || list.indexType != kGL_UNSIGNED_INT || list.indices.empty()) continue;
    // An index past the vertices would have the driver read outside the buffer.
    bool inRange = true;
    // One bad index drops its whole list; the other lists are still drawn.
    for (uint32_t index : list.indices) inRange = inRange && index < image.count;
    if (!inRange) continue;
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list.indices.size_bytes()), list.indices.data(),
                 GL_STREAM_DRAW);
    // The null pointer is an offset of 0 into the bound element buffer.
    glDrawElements(primitive, GLsizei(list.indices.size()), GL_UNSIGNED_INT, nullptr);
  }
  glBindVertexArray(0);
  glDeleteBuffers(2, buffers);
  glDeleteVertexArrays(1, &vao);
}

}  // namespace

// Returns nothing when the device, a GL resource or the pixel read fails. Bytes that do not parse
// still give a picture, showing just the background.
std::optional<ThumbnailPixels> renderThumbnailGL(std::span<const uint8_t> file) {
  std::unique_ptr<zelo::gpu::GLDevice> device = zelo::gpu::GLDevice::create();
  if (!device || !device->makeCurrent()) return std::nullopt;
  std::vector<uint8_t> rgba;
  {
    // The inner block ends the life of these GL objects while the context is still current; after
    // doneCurrent they could not be released properly.
    zelo::gpu::Texture colour =
        zelo::gpu::Texture::create(kThumbnailWidth, kThumbnailHeight, zelo::gpu::TextureFormat::RGBA8);
    zelo::gpu::Framebuffer target = zelo::gpu::Framebuffer::create(colour, true);
    zelo::gpu::Program program =
        zelo::gpu::Program::compile("meshbake thumbnail", kVertexShader, kFragmentShader);
    if (colour && target && program) {
      target.bind();
      target.clear({kBackground, kBackground, kBackground, 1.0f});
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      // Both sides of a triangle are drawn, so models with mixed winding or open surfaces show no
      // holes.
      glDisable(GL_CULL_FACE);
      if (std::optional<ParsedImage> image = parseImage(file)) drawImage(*image, program);
      glFinish();
      rgba = zelo::gpu::readPixelsTopDown(target);
    }
  }
  device->doneCurrent();
  // Also catches a failed setup, where rgba is still empty. A full read has 240 * 180 * 4 = 172800
  // bytes.
  if (rgba.size() != size_t(kThumbnailWidth) * kThumbnailHeight * 4) return std::nullopt;
  ThumbnailPixels rgb(size_t(kThumbnailWidth) * kThumbnailHeight * 3);
  // Drops the alpha byte of each pixel, leaving the 129600 bytes that writeJpeg checks for. The
  // rows are already in top-down order.
  for (size_t i = 0, n = size_t(kThumbnailWidth) * kThumbnailHeight; i < n; ++i) {
    rgb[i * 3] = rgba[i * 4];
    rgb[i * 3 + 1] = rgba[i * 4 + 1];
    rgb[i * 3 + 2] = rgba[i * 4 + 2];
  }
  return rgb;
}

}  // namespace meshbake
