/*
 * Checks a mask's vertices and indexes on the calling thread, readies the image's texture and
 * commits a command that draws into it. The command holds its own copies of the vectors, so the
 * caller may change or free them once the call returns. On the GPU thread the target is cleared
 * first, then the program and its buffers are built if this is the first draw, and last the colour
 * table and geometry are loaded and drawn. All masks share that one state, which is usable only
 * after Ready has answered true.
 */
#include "render/gpu/MaskShader.h"

#include <algorithm>

#include "core/LogPrintf.h"
#include "platform/gpu/GLHeaders.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/gpu/ShaderProgram.h"

namespace {

// Colours past this count are dropped by DrawShapes.
constexpr int kColourTableEntries = 1024;

// The mask shader and what it draws with, made once on the GPU thread.
struct MaskShaderState {
  // Set before the build starts, so a shader that failed is not built again for each mask.
  bool tried = false;
  ZeloShaderProgram program{};
  // GL ignores a uniform write to location -1, so a program without maskSize raises no error.
  GLint maskSize = -1;
  GLuint table = 0, framebuffer = 0, vertexArray = 0, vertexBuffer = 0, indexBuffer = 0;
};

MaskShaderState& State() {
  static MaskShaderState s;  // GPU thread only
  return s;
}

// Builds the shader once for all masks; false when it did not build.
bool Ready(MaskShaderState& s) {
  if (s.tried) return s.program.status == 1;
  s.tried = true;
  LogLine("mask shader");
  ZeloBuildShaderProgram(&s.program, "mask_vert", "mask_frag", "mask shader");
  LogPrintf("shader %d (%d)\n", static_cast<int>(s.program.program), s.program.status);
  if (s.program.status != 1) return false;
  const GLuint p = s.program.program;
  // Unit 0 is where DrawShapes binds the table; the value stays with the program, so once is
  // enough.
  glProgramUniform1i(p, glGetUniformLocation(p, "col_map"), 0);
  s.maskSize = glGetUniformLocation(p, "maskSize");
  glCreateTextures(GL_TEXTURE_2D, 1, &s.table);
  glTextureStorage2D(s.table, 1, GL_RGBA8, kColourTableEntries, 1);
  // Nearest filtering keeps a colour from mixing with its neighbours in the table.
  glTextureParameteri(s.table, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(s.table, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTextureParameteri(s.table, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTextureParameteri(s.table, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glCreateFramebuffers(1, &s.framebuffer);
  glCreateBuffers(1, &s.vertexBuffer);
  glCreateBuffers(1, &s.indexBuffer);
  glCreateVertexArrays(1, &s.vertexArray);
  // The vertex array remembers the buffer objects, not their storage, so DrawShapes can give both
  // buffers new data without attaching them again.
  glVertexArrayVertexBuffer(s.vertexArray, 0, s.vertexBuffer, 0, 4 * sizeof(float));
  glEnableVertexArrayAttrib(s.vertexArray, 0);
  glVertexArrayAttribFormat(s.vertexArray, 0, 4, GL_FLOAT, GL_FALSE, 0);
  glVertexArrayAttribBinding(s.vertexArray, 0, 0);
  glVertexArrayElementBuffer(s.vertexArray, s.indexBuffer);
  return true;
}

void DrawShapes(MaskShaderState& s, GLuint target, int width, int height, const std::vector<float>& vertices,
                const std::vector<uint32_t>& indexes, const std::vector<uint32_t>& colours) {
  glNamedFramebufferTexture(s.framebuffer, GL_COLOR_ATTACHMENT0, target, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.framebuffer);
  glViewport(0, 0, width, height);
  // The table is uploaded at full length, so nothing of an earlier mask's colours remains: with 3
  // colours, entries 3 to 1023 become transparent black.
  std::vector<uint32_t> table(kColourTableEntries, 0);
  std::copy_n(colours.begin(), std::min<size_t>(colours.size(), table.size()), table.begin());
  // Entries are R | G << 8 | B << 16 | A << 24: RGBA bytes in memory.
  glTextureSubImage2D(s.table, 0, 0, 0, kColourTableEntries, 1, GL_RGBA, GL_UNSIGNED_BYTE, table.data());
  glNamedBufferData(s.vertexBuffer, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                    GL_STREAM_DRAW);
  glNamedBufferData(s.indexBuffer, static_cast<GLsizeiptr>(indexes.size() * sizeof(uint32_t)), indexes.data(),
                    GL_STREAM_DRAW);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glUseProgram(s.program.program);
  glProgramUniform2f(s.program.program, s.maskSize, static_cast<float>(width), static_cast<float>(height));
  glBindTextureUnit(0, s.table);
  glBindVertexArray(s.vertexArray);
  // All shapes form one strip, so the indexes themselves must separate them, for example by
  // repeating vertices. A restart index of 0xFFFFFFFF would not pass the range check in
  // ZeloDrawAnimatedMask.
  glDrawElements(GL_TRIANGLE_STRIP, static_cast<GLsizei>(indexes.size()), GL_UNSIGNED_INT, nullptr);
  // The replay shares this context and expects default state, so the bindings and the blend
  // function go back to GL's defaults.
  glBindVertexArray(0);
  glBindTextureUnit(0, 0);
  glUseProgram(0);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDisable(GL_BLEND);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Runs as a guest of the command buffer's replay: GL's default state, the
// lower-left clip control. Clears the target, then draws the shapes.
void Draw(GLuint target, int width, int height, const std::vector<float>& vertices,
          const std::vector<uint32_t>& indexes, const std::vector<uint32_t>& colours) {
  MaskShaderState& s = State();
  const float clear[4] = {0, 0, 0, 0};
  // Clearing comes before Ready, so a failed shader or an empty mask gives a transparent picture,
  // not the previous one.
  glClearTexImage(target, 0, GL_RGBA, GL_FLOAT, clear);
  if (Ready(s) && !vertices.empty() && !indexes.empty())
    DrawShapes(s, target, width, height, vertices, indexes, colours);
  // The GPU thread's next user must not find an error of ours.
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) LogPrintf("### mask shader: GL error 0x%x\n", e);
}

}  // namespace

// Nothing here waits for the drawing: the returned image may still be undrawn, and users of the
// texture must be ordered after this command buffer.
std::shared_ptr<void> ZeloDrawAnimatedMask(std::shared_ptr<void> image, int width, int height,
                                           const std::vector<float>& vertices,
                                           const std::vector<uint32_t>& indexes,
                                           const std::vector<uint32_t>& colours) {
  if (!ZeloMetalInUse || !ZeloMetalDevice) return nullptr;
  // Tested while still signed, as -1 would turn into 4294967295 in the casts below.
  if (width <= 0 || height <= 0 || width > ZeloMetalDevice->maxTextureSize() ||
      height > ZeloMetalDevice->maxTextureSize()) {
    LogPrintf("### mask shader: a mask of %d x %d is not drawn\n", width, height);
    return nullptr;
  }
  // A vertex is four floats; indexes past the vertices would read outside them.
  const uint32_t count = static_cast<uint32_t>(vertices.size() / 4);
  // Ten floats make 2 whole vertices, so index 2 is refused. An empty index list passes and leaves
  // a cleared mask.
  for (uint32_t i : indexes)
    if (i >= count) {
      LogPrintf("### mask shader: index %u past %u vertices, not drawn\n", i, count);
      return nullptr;
    }
  // The cast is unchecked: image must be null or really point to a ZeloMTLImageWrapper.
  auto wrapper = std::static_pointer_cast<ZeloMTLImageWrapper>(image);
  if (!wrapper) wrapper = ZeloMTLImageWrapper::createMTLImageWrapper();
  ZeloMTLImage* im = wrapper->mtlImage();
  im->kind = 1;  // a private texture
  ZeloMTLImage::setLabel(im, "MaskTexture");
  ZeloMTLImage::setupWithSize(im, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0);
  const zelo::gpu::TexturePtr target = im->texture;
  if (!target) return nullptr;
  // Made once, by the first mask to get this far. A null queue is kept as well, and later calls
  // then answer null.
  static const zelo::gpu::CommandQueuePtr queue = ZeloMetalDevice->newCommandQueue();
  zelo::gpu::CommandBufferPtr cb = queue ? queue->commandBuffer() : nullptr;
  if (!cb) return nullptr;
  cb->encodeCustom(
      [target, width, height, vertices, indexes, colours] {
        Draw(target->name(), width, height, vertices, indexes, colours);
      },
      {target});
  cb->commit();
  return wrapper;
}
