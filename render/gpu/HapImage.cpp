#include "render/gpu/HapImage.h"

#include <map>
#include <mutex>

#include "core/LogPrintf.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/RenderContext.h"

namespace zelo {

namespace {

constexpr uint32_t Code(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kHap1 = Code("Hap1"), kHap5 = Code("Hap5"), kHapY = Code("HapY"), kHapM = Code("HapM"),
                   kHapA = Code("HapA");

struct CodecText {
  char s[5];
};
CodecText TextOf(uint32_t c) {
  return {{char(c >> 24), char(c >> 16), char(c >> 8), char(c), 0}};
}

// The quad (x, y, s, t) as a strip, t = 0 at the top; y is mirrored on the
// way out so that texel row 0 holds the picture's top row, as a Metal target would.
constexpr const char* kVertex = R"(#version 450 core
const vec4 quad[4] = vec4[4](vec4(-1, 1, 0, 0), vec4(-1, -1, 0, 1), vec4(1, 1, 1, 0), vec4(1, -1, 1, 1));
out vec2 uv;
void main() {
  vec4 v = quad[gl_VertexID];
  uv = v.zw;
  gl_Position = vec4(v.x, -v.y, 0, 1);
}
)";

constexpr const char* kFragmentHead = R"(#version 450 core
layout(binding = 0) uniform sampler2D colourPlane;
layout(binding = 1) uniform sampler2D alphaPlane;
in vec2 uv;
out vec4 colour;
vec4 fromScaledYCoCg(vec4 c) {
  c += vec4(-0.50196078431373, -0.50196078431373, 0.0, 0.0);
  float scale = c.z * (255.0 / 8.0) + 1.0;
  float co = c.x / scale, cg = c.y / scale, y = c.w;
  return vec4(y + co - cg, y + cg, y - co - cg, 1.0);
}
)";

std::string FragmentFor(int index) {
  std::string body;
  switch (index) {
    case 16:
    case 17:
      body = "void main() { colour = texture(colourPlane, uv); }\n";
      break;
    case 18:
      body = "void main() { colour = fromScaledYCoCg(texture(colourPlane, uv)); }\n";
      break;
    case 19:
      body =
          "void main() { vec4 c = fromScaledYCoCg(texture(colourPlane, uv)); float a = texture(alphaPlane, "
          "uv).r;"
          " colour = vec4(c.rgb * a, a); }\n";
      break;
    default:
      body = "void main() { float a = texture(colourPlane, uv).r; colour = vec4(a, a, a, a); }\n";
      break;
  }
  return std::string(kFragmentHead) + body;
}

GLuint Compile(GLenum kind, const std::string& source) {
  GLuint s = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    LogPrintf("ERROR: HapToCIImage shader: %s\n", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// GPU thread only: one program per shader row, kept for the process.
GLuint ProgramFor(int index) {
  static std::map<int, GLuint> programs;
  auto it = programs.find(index);
  if (it != programs.end()) return it->second;
  GLuint program = 0;
  const GLuint v = Compile(GL_VERTEX_SHADER, kVertex), f = Compile(GL_FRAGMENT_SHADER, FragmentFor(index));
  if (v && f) {
    program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      LogPrintf("ERROR: HapToCIImage: the unpack program %d does not link\n", index);
      glDeleteProgram(program);
      program = 0;
    }
  }
  if (v) glDeleteShader(v);
  if (f) glDeleteShader(f);
  programs[index] = program;
  return program;
}

void Draw(int index, const media::HapFrameBuffer* hap, unsigned colour, unsigned alpha, unsigned target,
          int w, int h) {
  const GLuint program = ProgramFor(index);
  if (!program) return;
  hap->waitForUpload();
  GLuint fbo = 0, vao = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glViewport(0, 0, w, h);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  glBindTextureUnit(0, colour);
  if (alpha) glBindTextureUnit(1, alpha);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTextureUnit(0, 0);
  glBindTextureUnit(1, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

}  // namespace

int HapShaderIndex(uint32_t codec) {
  if (codec == kHap1) return 16;
  if (codec == kHap5) return 17;
  if (codec == kHapY) return 18;
  if (codec == kHapM) return 19;
  if (codec == kHapA) return 20;
  return -1;
}

ifx::Image HapToCIImage(media::HapFrameBuffer* hap, const gpu::CommandBufferPtr& commandBuffer) {
  if (!hap) return {};
  const int index = HapShaderIndex(hap->codec());
  if (index < 0 || !ZeloMetalDevice) {
    LogPrintf("HapToCIImage: unknown Hap type '%.4s'\n", TextOf(hap->codec()).s);
    return {};
  }
  const media::CompressedTexture* colour = hap->colourTexture();
  const media::CompressedTexture* alpha = hap->alphaTexture();
  if (hap->codec() == kHapM && !alpha) {
    LogPrintf("HapToCIImage: Hap type '%.4s' needs alphaTexture\n", TextOf(hap->codec()).s);
    return {};
  }
  if (!colour) {
    LogPrintf("HapToCIImage: Hap type '%.4s' needs colourTexture\n", TextOf(hap->codec()).s);
    return {};
  }
  const int w = static_cast<int>(hap->width()), h = static_cast<int>(hap->height());
  gpu::TexturePtr final = hap->finalTexture();
  if (!final || final->width() != w || final->height() != h) {
    final = ZeloMetalDevice->newTexture(
        {gpu::kPixelFormatBGRA8, w, h,
         gpu::kUsageShaderRead | gpu::kUsageShaderWrite | gpu::kUsageRenderTarget});
    if (!final) return {};
    hap->setFinalTexture(final);
  }
  const unsigned colourName = colour->name(), alphaName = alpha ? alpha->name() : 0, target = final->name();
  auto work = [index, hap, colourName, alphaName, target, w, h] {
    Draw(index, hap, colourName, alphaName, target, w, h);
  };
  if (commandBuffer) {
    commandBuffer->encodeCustom(work, {final});
  } else {
    ZeloMetalDevice->runOnGPUThread(work);
  }
  return ifx::Image::fromTexture(final->name(), w, h, final);
}

}  // namespace zelo
