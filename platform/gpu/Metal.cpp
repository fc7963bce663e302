/*
 * Records render and compute work as closures and replays them as OpenGL calls on one GL thread.
 * Encoders append closures to their MtlCommandBuffer; commit posts the replay, in which a Replay
 * holds the pass state and prepareDraw sends GL just what changed. A fence then goes to
 * DeviceCore's completion thread, which copies GPU results into shared surfaces, runs the handlers
 * and wakes waiters. Objects are created by a call that waits on the GL thread and deleted by a
 * posted job, and each holds the DeviceCore that both threads belong to.
 */
#include "platform/gpu/Metal.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "core/LogPrintf.h"
#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/GLThread.h"

namespace zelo::gpu {

namespace {

// Both the texture units a draw binds and the range of indices the encoders accept; it also sizes
// the arrays in Replay, so raising it grows the per-draw loop in prepareDraw too.
constexpr int kTextureUnits = 8;
constexpr int kSamplerSlots = 8;
constexpr size_t kUniformAlignment = 256;  // at least GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT anywhere
// One second in nanoseconds. It is the length of one wait, not a limit: completionLoop waits again
// after a timeout.
constexpr GLuint64 kFenceWaitStepNs = 1000000000ull;

// How a pixel format maps to GL: the storage format, the client-side format and type used in
// transfers, and the bytes of one client-side pixel. bytes is 0 for a format that is not
// supported, which callers test before dividing by it.
struct GLFormat {
  GLenum internal = 0;
  GLenum format = 0;
  GLenum type = 0;
  size_t bytes = 0;
};

// Maps a pixel format number to its GL description. An unknown number gives the empty GLFormat, so
// newTexture refuses it and no MtlTexture made there has a format with bytes 0.
GLFormat glFormatFor(uint32_t format) {
  switch (format) {
    case kPixelFormatR8:
      return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
    case kPixelFormatR16:
      return {GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2};
    case kPixelFormatRG8:
      return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2};
    case kPixelFormatRG16:
      return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4};
    case kPixelFormatRGBA8:
      return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    // Stored as plain RGBA8; GL_BGRA makes GL swap red and blue whenever pixels are uploaded or
    // read back, so client memory stays in BGRA order.
    case kPixelFormatBGRA8:
      return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
    case kPixelFormatRGBA16:
      return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8};
    case kPixelFormatRGBA32F:
      return {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16};
    // Eight bytes a pixel: a 32-bit float depth followed by a 32-bit word of which 8 bits are
    // stencil.
    case kPixelFormatDepth32FStencil8:
      return {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8};
    default:
      return {};
  }
}

// Each enum translation here lists its cases without a default, so a compiler can warn about a
// newly added enumerator, and falls back to a harmless value after the switch.
GLenum glCompare(CompareFunction f) {
  switch (f) {
    case CompareFunction::Never:
      return GL_NEVER;
    case CompareFunction::Less:
      return GL_LESS;
    case CompareFunction::Equal:
      return GL_EQUAL;
    case CompareFunction::LessEqual:
      return GL_LEQUAL;
    case CompareFunction::Greater:
      return GL_GREATER;
    case CompareFunction::NotEqual:
      return GL_NOTEQUAL;
    case CompareFunction::GreaterEqual:
      return GL_GEQUAL;
    case CompareFunction::Always:
      return GL_ALWAYS;
  }
  // Reached just by a value not listed above; the test then passes for every fragment.
  return GL_ALWAYS;
}

GLenum toGLStencilOp(StencilOp op) {
  switch (op) {
    case StencilOp::Keep:
      return GL_KEEP;
    case StencilOp::Zero:
      return GL_ZERO;
    case StencilOp::Replace:
      return GL_REPLACE;
  }
  return GL_KEEP;
}

GLenum glBlendFactor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero:
      return GL_ZERO;
    case BlendFactor::One:
      return GL_ONE;
    case BlendFactor::SourceColor:
      return GL_SRC_COLOR;
    case BlendFactor::OneMinusSourceColor:
      return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SourceAlpha:
      return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSourceAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DestinationColor:
      return GL_DST_COLOR;
    case BlendFactor::OneMinusDestinationColor:
      return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::DestinationAlpha:
      return GL_DST_ALPHA;
    case BlendFactor::OneMinusDestinationAlpha:
      return GL_ONE_MINUS_DST_ALPHA;
  }
  // Fallback for a value not listed above.
  return GL_ONE;
}

GLenum glBlendOp(BlendOp op) {
  switch (op) {
    case BlendOp::Add:
      return GL_FUNC_ADD;
    case BlendOp::Subtract:
      return GL_FUNC_SUBTRACT;
    case BlendOp::ReverseSubtract:
      return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min:
      return GL_MIN;
    case BlendOp::Max:
      return GL_MAX;
  }
  return GL_FUNC_ADD;
}

GLenum glPrimitive(PrimitiveType t) {
  switch (t) {
    case PrimitiveType::Point:
      return GL_POINTS;
    case PrimitiveType::Line:
      return GL_LINES;
    case PrimitiveType::LineStrip:
      return GL_LINE_STRIP;
    case PrimitiveType::Triangle:
      return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip:
      return GL_TRIANGLE_STRIP;
  }
  return GL_TRIANGLES;
}

// Gives each texture a process-wide number, starting at 1. GL reuses the names of deleted
// textures, so a name alone cannot tell a new texture from an old one, while the serial can.
std::atomic<uint64_t> gNextTextureSerial{1};

// Guards gProvider, which may be replaced while another thread is creating a device.
std::mutex gProviderMutex;
MtlDevice::ContextProvider gProvider;

}  // namespace

// Bytes of one pixel in client memory, or 0 when the format is not supported.
size_t pixelFormatBytes(uint32_t format) {
  return glFormatFor(format).bytes;
}

// What the device's threads share. Lives as long as any object made on it.
struct DeviceCore {
  std::unique_ptr<GLThread> gpu;
  std::unique_ptr<GLDevice> completionContext;  // before the thread takes it
  DisplayPlatform platform = DisplayPlatform::Default;
  int maxTextureSize = 0;
  GLuint vao = 0;
  GLuint uniformBuffer = 0;
  // Cache of framebuffer objects keyed by colour and depth texture names, with 0 standing for no
  // attachment. Entries must go when either texture is deleted; see forgetTexture.
  std::map<std::pair<GLuint, GLuint>, GLuint> framebuffers;  // GPU thread only

  // One message to the completion thread. commit pushes two for each buffer, first scheduled and
  // then completed, and the queue keeps that order. The shared pointer keeps the buffer alive
  // until its handlers have run.
  struct Event {
    CommandBufferPtr buffer;
    bool scheduled = false;  // else completed
    // Owned by the event once pushed; completionLoop deletes it. Null when the GPU thread already
    // finished the work with glFinish.
    GLsync fence = nullptr;
  };
  std::mutex eventMutex;
  std::condition_variable eventWake;
  std::deque<Event> events;
  bool stopping = false;
  // Set once in MtlDevice::create, before the device is handed out, so jobs on the GPU thread can
  // read it without a lock.
  bool fenced = false;  // the completion thread waits fences on its own context
  std::thread completion;

  // Stops the completion thread before the GPU thread, since the handlers that the former runs may
  // still need the latter. The flag is set under eventMutex so that the waiting thread cannot miss
  // it between testing its condition and going to sleep.
  ~DeviceCore() {
    {
      std::lock_guard lock(eventMutex);
      stopping = true;
    }
    eventWake.notify_all();
    if (completion.joinable()) {
      if (completion.get_id() == std::this_thread::get_id())
        completion.detach();
      else
        completion.join();
    }
    if (gpu && gpu->isGLThread()) {
      // Cannot join the thread from itself; leak it rather than crash.
      (void)gpu.release();
    } else {
      if (gpu) {
        // GL objects have to be freed with the context current, hence a job. Capturing this is
        // enough here because gpu.reset() below runs the queued jobs and joins before the members
        // go away.
        gpu->submit([this] {
          for (auto& [key, fbo] : framebuffers) glDeleteFramebuffers(1, &fbo);
          if (vao) glDeleteVertexArrays(1, &vao);
          if (uniformBuffer) glDeleteBuffers(1, &uniformBuffer);
        });
      }
      gpu.reset();
    }
  }

  // Runs f on the GPU thread and waits for it, so f may capture the caller's locals by reference.
  // On the GPU thread itself submit runs f at once, so nested calls do not deadlock. wait() does
  // not rethrow: an exception from f stays in the discarded future.
  void run(const std::function<void()>& f) {
    if (!gpu) return;
    gpu->submit(f).wait();
  }
  // Queues f on the GPU thread without waiting (inline when already there).
  void post(std::function<void()> f) {
    // Without a GPU thread the job is dropped. The future is discarded on purpose; unlike one from
    // std::async, its destructor does not block.
    if (!gpu) return;
    (void)gpu->submit(std::move(f));
  }

  // The lock is released before notifying, so the woken thread does not run straight into a held
  // mutex.
  void pushEvent(Event e) {
    {
      std::lock_guard lock(eventMutex);
      events.push_back(std::move(e));
    }
    eventWake.notify_one();
  }

  // Body of the completion thread. It reports through started whether it has a current context,
  // which decides between fences and glFinish in commit, then handles events in order. Handlers
  // run here, so a slow handler delays those of every later command buffer.
  void completionLoop(std::promise<bool> started) {
    pthread_setname_np(pthread_self(), "zelo-gpu-done");
    // A context that exists but cannot be made current counts as none; the loop still runs, since
    // it must deliver handlers either way.
    const bool hasContext = completionContext && completionContext->makeCurrent();
    if (hasContext) glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    started.set_value(hasContext);
    for (;;) {
      Event e;
      {
        std::unique_lock lock(eventMutex);
        eventWake.wait(lock, [this] { return stopping || !events.empty(); });
        // Stopping ends the loop just when the queue is empty, so events already pushed are still
        // delivered.
        if (events.empty()) break;
        e = std::move(events.front());
        events.pop_front();
      }
      // A scheduled event has no fence to wait for and is reported as soon as it is reached.
      if (e.scheduled) {
        e.buffer->runScheduled();
        continue;
      }
      bool ok = true;
      if (e.fence) {
        {
          // A timeout is not an error, so the loop simply waits again: a command buffer that takes
          // 2.5 seconds sees two timeouts and is signalled during the third wait. Only
          // GL_WAIT_FAILED gives up, and the buffer then ends with status Error.
          for (;;) {
            GLenum r = glClientWaitSync(e.fence, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceWaitStepNs);
            if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED) break;
            if (r == GL_WAIT_FAILED) {
              LogPrintf("### GPU: waiting for command buffer %llu failed\n",
                        static_cast<unsigned long long>(e.buffer->serial()));
              ok = false;
              break;
            }
          }
          glDeleteSync(e.fence);
        }
      }
      // Called with eventMutex released, because handlers may commit more work, which leads to
      // pushEvent.
      e.buffer->runCompleted(ok);
    }
    // The context is released and destroyed on the thread that used it.
    if (hasContext) completionContext->doneCurrent();
    completionContext.reset();
  }

  // Deletes each cached framebuffer that uses the texture as colour or depth. It has to run before
  // the texture is deleted: GL may give the freed name to a new texture, and framebufferFor would
  // then return a framebuffer built on the old one. GPU thread only.
  void forgetTexture(GLuint name) {
    for (auto it = framebuffers.begin(); it != framebuffers.end();) {
      if (it->first.first == name || it->first.second == name) {
        glDeleteFramebuffers(1, &it->second);
        // erase returns the next entry, which is why the iterator is advanced only in the other
        // branch.
        it = framebuffers.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Returns the framebuffer for a pair of texture names, building and caching it on first use.
  // Either name may be 0 for no attachment. Returns 0 when GL calls the combination incomplete.
  // GPU thread only.
  GLuint framebufferFor(GLuint colour, GLuint depth) {
    auto key = std::make_pair(colour, depth);
    auto it = framebuffers.find(key);
    if (it != framebuffers.end()) return it->second;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    if (colour) glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, colour, 0);
    if (depth) glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, depth, 0);
    // A depth-only pass has nothing to write colour to, so colour output is turned off.
    if (!colour) glNamedFramebufferDrawBuffer(fbo, GL_NONE);
    GLenum status = glCheckNamedFramebufferStatus(fbo, GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      LogPrintf("### GPU: render target %u/%u incomplete (0x%04x)\n", colour, depth, status);
      glDeleteFramebuffers(1, &fbo);
      // The failure is not cached, so each pass on this pair tries again and logs again. Replay
      // then holds fbo 0 and prepareDraw skips the draws of the pass.
      return 0;
    }
    framebuffers[key] = fbo;
    return fbo;
  }
};

// The state of one command buffer's replay on the GPU thread.
struct Replay {
  Replay(DeviceCore& c, MtlCommandBuffer& b) : core(c), buffer(b) {}
  DeviceCore& core;
  MtlCommandBuffer& buffer;
  // 0 outside a render pass, or when the render target could not be built; prepareDraw refuses to
  // draw then.
  GLuint fbo = 0;
  int width = 0, height = 0;
  bool hasDepth = false;
  std::shared_ptr<MtlRenderPipeline> pipeline;
  // Asks for the lean twin; it has an effect only when the current pipeline has one.
  bool lean = false;
  // The program the last prepared draw runs: the pipeline or its lean twin.
  const MtlRenderPipeline* active = nullptr;
  DepthStencilDescriptor depthStencil;
  uint32_t stencilRef = 0;
  CullMode cull = CullMode::None;
  Winding front = Winding::Clockwise;
  // x, y, width, height, then the near and far ends of the depth range.
  float viewport[6] = {0, 0, 0, 0, 0, 1};
  int scissor[4] = {0, 0, 0, 0};
  // SIZE_MAX means no uniforms were set in this pass, and the uniform binding is left alone.
  size_t uniformOffset = SIZE_MAX, uniformLength = 0;
  GLuint textures[kTextureUnits] = {};
  // Not owned. The closures recorded by setFragmentSampler hold the shared pointers, and they live
  // until runCompleted clears commands_.
  const MtlSampler* samplers[kSamplerSlots] = {};
  GLuint vertexBuffer = 0;
  // vertexLength is the length of the whole buffer, not what remains after vertexOffset; users
  // subtract the offset themselves.
  size_t vertexOffset = 0, vertexLength = 0;

  // What was last given to GL in this replay, so that a draw only issues
  // the calls whose state changed (each call costs on software rasterisers).
  struct Applied {
    // The initial values in this struct are ones no real state takes, so the first draw after a
    // reset sends everything. Zero would not do for GL names, since 0 is a real binding meaning
    // nothing bound.
    const MtlRenderPipeline* pipeline = nullptr;
    bool depthKnown = false;
    bool hasDepth = false;
    DepthStencilDescriptor depthStencil;
    uint32_t stencilRef = ~0u;
    int cull = -1;
    float viewport[6] = {-1, -1, -1, -1, -1, -1};
    int scissor[4] = {-1, -1, -1, -1};
    size_t uniformOffset = SIZE_MAX, uniformLength = 0;
    GLuint textures[kTextureUnits];
    GLuint samplers[kTextureUnits];
    // The last value of each unit's pixel-coordinates uniform: 0 or 1, or -1 when unknown.
    int pixel[kTextureUnits];
    GLuint vertexBuffer = ~0u;
    size_t vertexOffset = SIZE_MAX;
    // The vertex array bindElements writes to, so it must match what is really bound.
    GLuint vertexArray = ~0u;
    GLuint elementBuffer = ~0u;
    GLuint attribBuffer = ~0u;
    size_t attribOffset = SIZE_MAX;
    Applied() {
      for (int u = 0; u < kTextureUnits; ++u) {
        textures[u] = ~0u;
        samplers[u] = ~0u;
        pixel[u] = -1;
      }
    }
  } applied;

  // Compares field by field. A field added to either descriptor has to be added here too, or a
  // change in it alone would not reach GL.
  static bool sameStencil(const DepthStencilDescriptor& a, const DepthStencilDescriptor& b) {
    return a.depthCompare == b.depthCompare && a.depthWrite == b.depthWrite && a.stencil == b.stencil &&
           a.stencilDesc.compare == b.stencilDesc.compare &&
           a.stencilDesc.stencilFail == b.stencilDesc.stencilFail &&
           a.stencilDesc.depthFail == b.stencilDesc.depthFail && a.stencilDesc.pass == b.stencilDesc.pass &&
           a.stencilDesc.readMask == b.stencilDesc.readMask &&
           a.stencilDesc.writeMask == b.stencilDesc.writeMask;
  }

  // Must be called whenever something other than prepareDraw may have changed GL state, such as a
  // new pass, a compute encoder or guest code. Otherwise prepareDraw would skip calls because it
  // believes the old values still hold.
  void forgetApplied() { applied = Applied(); }

  // Brings GL in line with the recorded state before a draw by comparing each group with applied
  // and sending what differs. Returns false, touching nothing, without a render target or
  // pipeline. On success active names the pipeline in use, and draws must read locations and
  // strides from it.
  bool prepareDraw() {
    if (!fbo || !pipeline) return false;
    // When the lean program was not made, lean_ is null and the full pipeline is used instead.
    const MtlRenderPipeline& p = (lean && pipeline->lean_) ? *pipeline->lean_ : *pipeline;
    active = &p;
    if (applied.pipeline != &p) {
      // Uniform values belong to a program, so what is known about the pixel-coordinate uniforms
      // is void after a program change but survives a switch that keeps the program.
      const bool programChanged = !applied.pipeline || applied.pipeline->program_ != p.program_;
      applied.pipeline = &p;
      if (programChanged) {
        glUseProgram(p.program_);
        for (int& v : applied.pixel) v = -1;
      }
      const BlendState& b = p.desc_.blend;
      if (b.enabled) {
        glEnablei(GL_BLEND, 0);
        glBlendFuncSeparatei(0, glBlendFactor(b.srcRGB), glBlendFactor(b.dstRGB), glBlendFactor(b.srcAlpha),
                             glBlendFactor(b.dstAlpha));
        glBlendEquationSeparatei(0, glBlendOp(b.opRGB), glBlendOp(b.opAlpha));
      } else {
        glDisablei(GL_BLEND, 0);
      }
      // One flag covers all four channels; the colour mask is also reset by pass clears and guest
      // code, which is why those paths end in forgetApplied or precede a fresh comparison.
      const GLboolean w = p.desc_.writeColour ? GL_TRUE : GL_FALSE;
      glColorMaski(0, w, w, w, w);
    }
    // Whether the pass has depth takes part in the comparison, because the same descriptor means
    // different GL calls with and without a depth attachment.
    if (!applied.depthKnown || applied.hasDepth != hasDepth ||
        !sameStencil(applied.depthStencil, depthStencil) || applied.stencilRef != stencilRef) {
      applied.depthKnown = true;
      applied.hasDepth = hasDepth;
      applied.depthStencil = depthStencil;
      applied.stencilRef = stencilRef;
      if (hasDepth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(glCompare(depthStencil.depthCompare));
        glDepthMask(depthStencil.depthWrite ? GL_TRUE : GL_FALSE);
        if (depthStencil.stencil) {
          const StencilDescriptor& s = depthStencil.stencilDesc;
          glEnable(GL_STENCIL_TEST);
          glStencilFunc(glCompare(s.compare), static_cast<GLint>(stencilRef), s.readMask);
          glStencilMask(s.writeMask);
          glStencilOp(toGLStencilOp(s.stencilFail), toGLStencilOp(s.depthFail), toGLStencilOp(s.pass));
        } else {
          glDisable(GL_STENCIL_TEST);
        }
      } else {
        // Without a depth attachment both tests go off, whatever the descriptor asks for.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
      }
    }
    // Packs mode and winding into one number: None is 0 with either winding, since winding is
    // irrelevant then; Back gives 2 or 3 and Front 4 or 5. For example Back with clockwise front
    // is 1 * 2 + 1 = 3. The initial -1 matches none of them.
    const int cullKey =
        cull == CullMode::None ? 0 : (cull == CullMode::Back ? 1 : 2) * 2 + (front == Winding::Clockwise);
    if (applied.cull != cullKey) {
      applied.cull = cullKey;
      if (cull == CullMode::None) {
        glDisable(GL_CULL_FACE);
      } else {
        glEnable(GL_CULL_FACE);
        glCullFace(cull == CullMode::Back ? GL_BACK : GL_FRONT);
        // Rows count from the top here, which mirrors the winding GL sees.
        glFrontFace(front == Winding::Clockwise ? GL_CCW : GL_CW);
      }
    }
    // The six floats hold the rectangle and the depth range, so a change in either sends both.
    if (std::memcmp(applied.viewport, viewport, sizeof viewport) != 0) {
      std::memcpy(applied.viewport, viewport, sizeof viewport);
      glViewportIndexedf(0, viewport[0], viewport[1], viewport[2], viewport[3]);
      glDepthRangeIndexed(0, viewport[4], viewport[5]);
    }
    // The scissor test is enabled here and not at pass start, because the pass clears need it off.
    // Each pass resets applied to -1 values, and setScissor keeps sizes at 0 or more, so the first
    // draw of a pass does reach this block.
    if (std::memcmp(applied.scissor, scissor, sizeof scissor) != 0) {
      std::memcpy(applied.scissor, scissor, sizeof scissor);
      glEnable(GL_SCISSOR_TEST);
      glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    }
    // Uniform bytes live at an offset in one shared buffer and go to binding 1. pushUniforms
    // returns the same offset for repeated bytes, so consecutive draws with equal uniforms skip
    // this call.
    if (uniformOffset != SIZE_MAX &&
        (uniformOffset != applied.uniformOffset || uniformLength != applied.uniformLength)) {
      applied.uniformOffset = uniformOffset;
      applied.uniformLength = uniformLength;
      glBindBufferRange(GL_UNIFORM_BUFFER, 1, core.uniformBuffer, static_cast<GLintptr>(uniformOffset),
                        static_cast<GLsizeiptr>(uniformLength));
    }
    for (int u = 0; u < kTextureUnits; ++u) {
      if (applied.textures[u] != textures[u]) {
        applied.textures[u] = textures[u];
        glBindTextureUnit(static_cast<GLuint>(u), textures[u]);
      }
      // The pipeline says which sampler slot each texture unit uses. A unit without an entry, or
      // with a slot out of range, gets sampler 0, and the texture's own filtering and wrapping
      // then apply.
      const int si = u < static_cast<int>(p.samplerForUnit_.size()) ? p.samplerForUnit_[u] : -1;
      const MtlSampler* s = (si >= 0 && si < kSamplerSlots) ? samplers[si] : nullptr;
      const GLuint sn = s ? s->name() : 0;
      if (applied.samplers[u] != sn) {
        applied.samplers[u] = sn;
        glBindSampler(static_cast<GLuint>(u), sn);
      }
      if (u < static_cast<int>(p.pixelLocations_.size()) && p.pixelLocations_[u] >= 0) {
        // GL samplers have no setting for unnormalised coordinates, so the shader is told through
        // a uniform: 1 when the sampler uses pixel coordinates, 0 when it does not or when there
        // is no sampler.
        const int px = s && !s->descriptor().normalizedCoordinates;
        if (applied.pixel[u] != px) {
          applied.pixel[u] = px;
          glProgramUniform1i(p.program_, p.pixelLocations_[u], px);
        }
      }
    }
    // An offset at or past the end counts as no buffer, because a range of zero or negative length
    // cannot be bound and the unsigned subtraction below would wrap.
    const GLuint vb = (vertexBuffer && vertexLength > vertexOffset) ? vertexBuffer : 0;
    // A pipeline with vertex attributes has its own vertex array; the others share the core's
    // empty one.
    const GLuint vao = p.vertexArray_ ? p.vertexArray_ : core.vao;
    // The element buffer and attribute buffer bindings are part of the vertex array, so both
    // become unknown when another one is bound.
    if (applied.vertexArray != vao) {
      applied.vertexArray = vao;
      applied.elementBuffer = ~0u;
      applied.attribBuffer = ~0u;
      glBindVertexArray(vao);
    }
    // With attributes the vertex buffer is attached to binding 0 of the pipeline's vertex array;
    // without them the shader reads it as a storage buffer at binding 2. The two are tracked
    // separately because the storage binding outlives a change of vertex array.
    if (p.vertexArray_) {
      if (applied.attribBuffer != vb || applied.attribOffset != vertexOffset) {
        applied.attribBuffer = vb;
        applied.attribOffset = vertexOffset;
        glVertexArrayVertexBuffer(vao, 0, vb, static_cast<GLintptr>(vb ? vertexOffset : 0),
                                  static_cast<GLsizei>(p.vertexStride_));
      }
    } else if (applied.vertexBuffer != vb || applied.vertexOffset != vertexOffset) {
      // The length needs no comparison: setVertexBuffer takes it from the buffer, so it changes
      // only along with the buffer name.
      applied.vertexBuffer = vb;
      applied.vertexOffset = vertexOffset;
      if (vb) {
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 2, vb, static_cast<GLintptr>(vertexOffset),
                          static_cast<GLsizeiptr>(vertexLength - vertexOffset));
      } else {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);
      }
    }
    return true;
  }

  // Attaches the index buffer to the vertex array that prepareDraw bound last, so it has to be
  // called after prepareDraw succeeded.
  void bindElements(GLuint buffer) {
    if (applied.elementBuffer == buffer) return;
    applied.elementBuffer = buffer;
    glVertexArrayElementBuffer(applied.vertexArray, buffer);
  }

  // The vertices the bound buffer holds for a pipeline that reads attributes.
  size_t attributeVertices() const {
    if (!pipeline || !pipeline->vertexStride_ || !vertexBuffer || vertexLength <= vertexOffset) return 0;
    return (vertexLength - vertexOffset) / pipeline->vertexStride_;
  }

  // Guests (image contexts) expect GL's defaults: lower-left clip control,
  // no sampler objects overriding their textures' parameters, all colour
  // channels written, no tests.
  void leaveForGuest() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    for (int u = 0; u < kTextureUnits; ++u) glBindSampler(static_cast<GLuint>(u), 0);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisablei(GL_BLEND, 0);
    glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  }
  // Undoes leaveForGuest after foreign code ran: clip control and the pass's framebuffer come back
  // at once, the rest is sent again by the next prepareDraw because applied is forgotten. The
  // recorded pass state is untouched, so drawing may go on in the same pass.
  void returnFromGuest() {
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glBindVertexArray(core.vao);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (fbo) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    forgetApplied();
  }
};

// ---- textures, buffers, samplers, pipelines

MtlTexture::MtlTexture(std::shared_ptr<DeviceCore> core, unsigned name, uint32_t format, int w, int h,
                       uint32_t usage)
    : core_(std::move(core)),
      name_(name),
      format_(format),
      width_(w),
      height_(h),
      usage_(usage),
      serial_(gNextTextureSerial.fetch_add(1)) {}

// Can run on any thread, so names are copied out and the GL work is posted.
MtlTexture::~MtlTexture() {
  GLuint n = name_;
  GLuint pack = packBuffer_;
  // The job keeps the device core alive: this may be the core's last
  // texture, released on the GPU thread with jobs still queued behind it.
  core_->post([core = core_, n, pack] {
    // Before glDeleteTextures, while the name still means this texture.
    core->forgetTexture(n);
    glDeleteTextures(1, &n);
    if (pack) {
      glUnmapNamedBuffer(pack);
      glDeleteBuffers(1, &pack);
    }
  });
}

// Copies the surface's plane into the texture when the surface's seed differs from the one last
// seen, or on first use. It calls GL directly, so it must run on the GPU thread. Without a surface
// it does nothing.
void MtlTexture::uploadIfStale() {
  if (!surface_) return;
  std::lock_guard guard(syncMutex_);
  // Read before the pixels are: a write that raises the seed during the copy leaves syncedSeed_
  // behind, and the next call uploads again.
  const uint32_t seed = surface_->seed();
  if (synced_ && seed == syncedSeed_) return;
  const GLFormat f = glFormatFor(format_);
  surface_->lock(zelo::LockMode::ReadOnly);
  if (const void* base = surface_->baseAddressOfPlane(plane_)) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL counts the row length in pixels, not bytes: 1024 bytes a row at 4 bytes a pixel is 256.
    // newTextureOnSurface checked that this division has no remainder.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(surface_->bytesPerRowOfPlane(plane_) / f.bytes));
    glTextureSubImage2D(name_, 0, 0, 0, width_, height_, f.format, f.type, base);
    // Pixel store settings are context-wide, so the row length goes back to its default for other
    // uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  surface_->unlock(zelo::LockMode::ReadOnly);
  syncedSeed_ = seed;
  synced_ = true;
}

// First half of bringing GPU results to the surface: queues a copy of the texture into a mapped
// buffer, with the surface's own row pitch, without waiting for it. landInSurface does the rest
// once the buffer's fence has signalled. GPU thread only.
void MtlTexture::packForSurface() {
  if (!surface_) return;
  const GLFormat f = glFormatFor(format_);
  const size_t rowBytes = surface_->bytesPerRowOfPlane(plane_);
  const size_t bytes = rowBytes * static_cast<size_t>(height_);
  std::lock_guard guard(syncMutex_);
  // Made on first use and kept for the texture's life; the mapping is persistent, so later copies
  // need no map call and the completion thread can read the memory without a context.
  if (!packBuffer_) {
    const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glCreateBuffers(1, &packBuffer_);
    glNamedBufferStorage(packBuffer_, static_cast<GLsizeiptr>(bytes), nullptr, flags);
    packMap_ = glMapNamedBufferRange(packBuffer_, 0, static_cast<GLsizeiptr>(bytes), flags);
    if (!packMap_) {
      LogPrintf("### texture %p: no read-back buffer for its surface; GPU writes stay on the GPU\n",
                static_cast<void*>(this));
      // With packMap_ null, landInSurface returns early for this texture; the next pack tries
      // again.
      glDeleteBuffers(1, &packBuffer_);
      packBuffer_ = 0;
      return;
    }
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowBytes / f.bytes));
  // With a buffer bound for packing, the null pointer is an offset of 0 into it, and the call does
  // not have to wait for the GPU.
  glGetTextureImage(name_, 0, f.format, f.type, static_cast<GLsizei>(bytes), nullptr);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

// Second half of packForSurface: copies the mapped bytes into the surface. Called from
// runCompleted, after the fence, since before that the mapping may still hold older pixels. It
// uses no GL, so it can run without a context.
void MtlTexture::landInSurface() {
  if (!surface_) return;
  std::lock_guard guard(syncMutex_);
  if (!packMap_) return;
  const size_t rowBytes = surface_->bytesPerRowOfPlane(plane_);
  surface_->lock(zelo::LockMode::ReadWrite);
  if (void* base = surface_->baseAddressOfPlane(plane_))
    std::memcpy(base, packMap_, rowBytes * static_cast<size_t>(height_));
  // unlock hands back the seed after this write. Recording it stops uploadIfStale from taking the
  // texture's own result for a new CPU write and uploading it again.
  uint32_t seed = 0;
  surface_->unlock(zelo::LockMode::ReadWrite, &seed);
  syncedSeed_ = seed;  // the texture holds what the surface now holds
  synced_ = true;
}

// Fills the levels below the first from level 0. Called from another thread, it queues behind the
// buffers committed so far and so sees their results, and it waits until the call has been issued.
void MtlTexture::generateMipmaps() {
  if (mipLevels_ <= 1) return;
  GLuint n = name_;
  core_->run([n] { glGenerateTextureMipmap(n); });
}

// Uploads pending CPU writes now and waits for that, instead of leaving it to the next command
// buffer that uses the texture.
void MtlTexture::syncFromSurface() {
  if (!surface_) return;
  core_->run([this] { uploadIfStale(); });
}

std::string MtlTexture::label() const {
  std::lock_guard lock(labelMutex_);
  return label_;
}

void MtlTexture::setLabel(const std::string& label) {
  {
    std::lock_guard lock(labelMutex_);
    label_ = label;
  }
  GLuint n = name_;
  // The label is captured by copy because the job may run after the caller's string is gone.
  core_->post([n, label] { glObjectLabel(GL_TEXTURE, n, static_cast<GLsizei>(label.size()), label.data()); });
}

// Remembers the state, except for keep-current, which changes nothing. Going volatile also tells
// GL that level 0 may be dropped, after which its contents are undefined. The job is posted, so it
// takes its turn behind work committed earlier.
void MtlTexture::setPurgeableState(int state) {
  if (state == kPurgeableKeepCurrent) return;
  purgeable_.store(state);
  if (state == kPurgeableVolatile) {
    GLuint n = name_;
    core_->post([n] { glInvalidateTexImage(n, 0); });
  }
}

// Writes a rectangle of texels given in client memory. It waits for the GPU thread, so bytes is
// needed just for the length of the call. False, with nothing written, when the rectangle leaves
// the texture or rowBytes is shorter than a row or not a whole number of pixels.
bool MtlTexture::replaceRegion(int x, int y, int w, int h, const void* bytes, size_t rowBytes) {
  const GLFormat f = glFormatFor(format_);
  if (!bytes || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width_ || y + h > height_ || f.bytes == 0 ||
      rowBytes < static_cast<size_t>(w) * f.bytes || rowBytes % f.bytes != 0) {
    LogPrintf("### texture %p: upload of %d,%d %dx%d (%zu bytes a row) does not fit %dx%d\n",
              static_cast<void*>(this), x, y, w, h, rowBytes, width_, height_);
    return false;
  }
  GLuint n = name_;
  core_->run([&] {
    // Takes in CPU writes to the rest of the surface first. The seed is updated below, so writes
    // not uploaded by then would be mistaken for ones the texture already has. It also releases
    // syncMutex_ before this closure takes it.
    uploadIfStale();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowBytes / f.bytes));
    glTextureSubImage2D(n, 0, x, y, w, h, f.format, f.type, bytes);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (!surface_) return;
    // The surface gets the same texels, so that both stay one image.
    std::lock_guard guard(syncMutex_);
    surface_->lock(zelo::LockMode::ReadWrite);
    // Row by row, since the two pitches can differ. For x 10, y 2 at 4 bytes a pixel and a
    // 1024-byte surface row, the first row lands at 2 * 1024 + 40 = 2088.
    if (auto* base = static_cast<uint8_t*>(surface_->baseAddressOfPlane(plane_))) {
      const size_t surfaceRow = surface_->bytesPerRowOfPlane(plane_);
      for (int row = 0; row < h; ++row)
        std::memcpy(base + static_cast<size_t>(y + row) * surfaceRow + static_cast<size_t>(x) * f.bytes,
                    static_cast<const uint8_t*>(bytes) + static_cast<size_t>(row) * rowBytes,
                    static_cast<size_t>(w) * f.bytes);
    }
    uint32_t seed = 0;
    surface_->unlock(zelo::LockMode::ReadWrite, &seed);
    syncedSeed_ = seed;
  });
  return true;
}

// Reads a rectangle into dst and waits for it, under the same conditions on the rectangle and
// rowBytes as replaceRegion. It sees work committed before the call, not commands still being
// recorded.
bool MtlTexture::getBytes(void* dst, size_t rowBytes, int x, int y, int w, int h) const {
  const GLFormat f = glFormatFor(format_);
  if (!dst || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width_ || y + h > height_ || f.bytes == 0 ||
      rowBytes < static_cast<size_t>(w) * f.bytes || rowBytes % f.bytes != 0) {
    LogPrintf("### texture %p: read-back of %d,%d %dx%d does not fit %dx%d\n", static_cast<const void*>(this),
              x, y, w, h, width_, height_);
    return false;
  }
  GLuint n = name_;
  core_->run([&] {
    // A read may first have to bring the texture up to date with its surface, which changes the
    // object although the method is const.
    const_cast<MtlTexture*>(this)->uploadIfStale();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowBytes / f.bytes));
    // The size passed is rowBytes times h, so dst must have room for h full rows, padding
    // included.
    glGetTextureSubImage(n, 0, x, y, 0, w, h, 1, f.format, f.type,
                         static_cast<GLsizei>(rowBytes * static_cast<size_t>(h)), dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  });
  return true;
}

// Takes over a GL buffer that is already mapped; contents stays valid until the posted job in the
// destructor unmaps it.
MtlBuffer::MtlBuffer(std::shared_ptr<DeviceCore> core, unsigned name, size_t length, void* contents)
    : core_(std::move(core)), name_(name), length_(length), contents_(contents) {}

MtlBuffer::~MtlBuffer() {
  GLuint n = name_;
  // The delete queues behind replays posted earlier, so a buffer released right after commit is
  // still there when its draws are issued.
  core_->post([n] {
    glUnmapNamedBuffer(n);
    glDeleteBuffers(1, &n);
  });
}

std::string MtlBuffer::label() const {
  std::lock_guard l(labelMutex_);
  return label_;
}

void MtlBuffer::setLabel(const std::string& label) {
  {
    std::lock_guard l(labelMutex_);
    label_ = label;
  }
  GLuint n = name_;
  core_->post([n, label] { glObjectLabel(GL_BUFFER, n, static_cast<GLsizei>(label.size()), label.data()); });
}

// The name is copied because the object is gone by the time the job runs.
MtlSampler::~MtlSampler() {
  GLuint n = name_;
  core_->post([n] { glDeleteSamplers(1, &n); });
}

MtlRenderPipeline::MtlRenderPipeline(std::shared_ptr<DeviceCore> core, unsigned program,
                                     RenderPipelineDescriptor d, std::vector<int> samplerForUnit,
                                     std::vector<int> pixelLocations)
    : core_(std::move(core)),
      program_(program),
      desc_(std::move(d)),
      samplerForUnit_(std::move(samplerForUnit)),
      pixelLocations_(std::move(pixelLocations)) {}

MtlRenderPipeline::~MtlRenderPipeline() {
  GLuint n = program_;
  GLuint vao = vertexArray_;
  core_->post([n, vao] {
    glDeleteProgram(n);
    if (vao) glDeleteVertexArrays(1, &vao);
  });
}

// ---- encoder

void MtlRenderEncoder::setPipeline(const RenderPipelinePtr& pipeline) {
  // A null pipeline is recorded as well, and the draws after it are skipped by prepareDraw.
  pipelineSet_ = pipeline != nullptr;
  owner_->record([pipeline](Replay& r) { r.pipeline = pipeline; });
}

void MtlRenderEncoder::setLeanFragments(bool on) {
  owner_->record([on](Replay& r) { r.lean = on; });
}

void MtlRenderEncoder::setDepthStencilState(const DepthStencilPtr& state) {
  // Null keeps the state set before rather than returning to the default.
  if (!state) return;
  // The descriptor is copied into the closure, so the state object may be released at once.
  DepthStencilDescriptor d = state->desc;
  owner_->record([d](Replay& r) { r.depthStencil = d; });
}

// Kept apart from the depth-stencil state, so changing one leaves the other as it is.
void MtlRenderEncoder::setStencilReference(uint32_t ref) {
  owner_->record([ref](Replay& r) { r.stencilRef = ref; });
}

void MtlRenderEncoder::setCullMode(CullMode mode, Winding front) {
  owner_->record([mode, front](Replay& r) {
    r.cull = mode;
    r.front = front;
  });
}

void MtlRenderEncoder::setViewport(double x, double y, double w, double h, double zn, double zf) {
  owner_->record([=](Replay& r) {
    r.viewport[0] = static_cast<float>(x);
    r.viewport[1] = static_cast<float>(y);
    r.viewport[2] = static_cast<float>(w);
    r.viewport[3] = static_cast<float>(h);
    r.viewport[4] = static_cast<float>(zn);
    r.viewport[5] = static_cast<float>(zf);
  });
}

void MtlRenderEncoder::setScissor(int x, int y, int w, int h) {
  owner_->record([=](Replay& r) {
    r.scissor[0] = x;
    r.scissor[1] = y;
    // glScissor rejects negative sizes; an empty rectangle, which clips everything, is used
    // instead.
    r.scissor[2] = w < 0 ? 0 : w;
    r.scissor[3] = h < 0 ? 0 : h;
  });
}

// Copies the bytes now, so the caller may reuse its memory straight away. The closure carries just
// an offset into the arena that commit uploads as a whole.
void MtlRenderEncoder::setUniformBytes(const void* bytes, size_t length) {
  if (!bytes || length == 0) return;
  const size_t at = owner_->pushUniforms(bytes, length);
  owner_->record([at, length](Replay& r) {
    r.uniformOffset = at;
    r.uniformLength = length;
  });
}

void MtlRenderEncoder::setFragmentTexture(const TexturePtr& texture, int unit) {
  if (unit < 0 || unit >= kTextureUnits) return;
  // Lets commit upload the texture's surface before the replay if the CPU changed it. The
  // closure's shared pointer keeps the texture alive until the command buffer completes.
  owner_->noteTexture(texture, false);
  owner_->record([texture, unit](Replay& r) { r.textures[unit] = texture ? texture->name() : 0; });
}

// For a bare GL texture name. Nothing here keeps that texture alive or syncs it with a surface, so
// the caller has to keep it until the replay is done.
void MtlRenderEncoder::setFragmentTextureName(unsigned name, int unit) {
  if (unit < 0 || unit >= kTextureUnits) return;
  owner_->record([name, unit](Replay& r) { r.textures[unit] = name; });
}

void MtlRenderEncoder::setFragmentSampler(const SamplerPtr& sampler, int index) {
  if (index < 0 || index >= kSamplerSlots) return;
  // Replay stores the raw pointer; the captured shared pointer is what keeps the sampler valid.
  owner_->record([sampler, index](Replay& r) { r.samplers[index] = sampler.get(); });
}

void MtlRenderEncoder::setVertexBuffer(const BufferPtr& buffer, size_t offset, int index) {
  if (index != 2) return;  // the shaders pull every vertex stream from binding 2
  owner_->record([buffer, offset](Replay& r) {
    r.vertexBuffer = buffer ? buffer->name() : 0;
    r.vertexOffset = offset;
    r.vertexLength = buffer ? buffer->length() : 0;
  });
}

void MtlRenderEncoder::drawPrimitives(PrimitiveType type, uint32_t start, uint32_t count,
                                      uint32_t instances) {
  if (count == 0 || instances == 0) return;
  owner_->record([=](Replay& r) {
    if (!r.prepareDraw()) return;
    // Added in 64 bits, since start + count could wrap in 32. A shader that reads its vertices
    // from the storage buffer has stride 0 and skips this check.
    if (r.active->vertexStride_ && static_cast<uint64_t>(start) + count > r.attributeVertices()) {
      LogPrintf("### draw of vertices %u to %u beyond the %zu its buffer holds; skipped\n", start,
                start + count - 1, r.attributeVertices());
      return;
    }
    // Tells the shader that this draw has no index list to read; drawIndexed may have left another
    // value in the uniform, which persists with the program.
    if (r.active->indexBaseLocation_ >= 0)
      glProgramUniform1i(r.active->program_, r.active->indexBaseLocation_, -1);
    glDrawArraysInstanced(glPrimitive(type), static_cast<GLint>(start), static_cast<GLsizei>(count),
                          static_cast<GLsizei>(instances));
  });
}

// Draws with 32-bit indices that start offset bytes into the buffer. The range is checked when
// recording; what the indices point to is checked at replay, as the vertex buffer may be set by
// other recorded commands.
void MtlRenderEncoder::drawIndexed(PrimitiveType type, uint32_t count, const BufferPtr& indices,
                                   size_t offset, int32_t baseVertex) {
  if (count == 0) return;
  // The order matters: offset is compared with the length first, so the subtraction after it
  // cannot wrap. With 1200 bytes and offset 600, at most 150 indices fit.
  if (!indices || offset % 4 != 0 || offset > indices->length() ||
      (indices->length() - offset) / 4 < static_cast<size_t>(count)) {
    LogPrintf("### draw of %u indices at %zu outside its buffer (%zu bytes); skipped\n", count, offset,
              indices ? indices->length() : 0);
    return;
  }
  owner_->record([=](Replay& r) {
    if (!r.prepareDraw()) return;
    const MtlRenderPipeline& p = *r.active;
    if (p.vertexStride_) {
      // The rasteriser fetches whatever the indices name: check them first.
      const auto* idx =
          reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(indices->contents()) + offset);
      uint32_t lo = UINT32_MAX, hi = 0;
      for (uint32_t i = 0; i < count; ++i) {
        lo = std::min(lo, idx[i]);
        hi = std::max(hi, idx[i]);
      }
      const int64_t vertices = static_cast<int64_t>(r.attributeVertices());
      // The lowest and highest index are enough to bound the rest. The sums are made in 64 bits
      // because baseVertex may be negative: index 3 with base -5 gives -2 and is refused.
      if (static_cast<int64_t>(lo) + baseVertex < 0 || static_cast<int64_t>(hi) + baseVertex >= vertices) {
        LogPrintf("### draw: index %lld beyond the %lld vertices of its buffer; skipped\n",
                  static_cast<long long>(hi) + baseVertex, static_cast<long long>(vertices));
        return;
      }
      r.bindElements(indices->name());
      glDrawElementsBaseVertex(glPrimitive(type), static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(offset), baseVertex);
      return;
    }
    // The index list lies in the very buffer bound at binding 2 from its start, so the shader can
    // read it there. It gets the position of the first index in 4-byte units, 4800 bytes becoming
    // 1200, and the draw itself is a plain one without an element buffer.
    if (p.indexBaseLocation_ >= 0 && p.baseVertexLocation_ >= 0 && r.vertexBuffer == indices->name() &&
        r.vertexOffset == 0) {
      glProgramUniform1i(p.program_, p.indexBaseLocation_, static_cast<GLint>(offset / 4));
      glProgramUniform1i(p.program_, p.baseVertexLocation_, baseVertex);
      glDrawArrays(glPrimitive(type), 0, static_cast<GLsizei>(count));
      return;
    }
    // Turns index reading in the shader off, as GL now fetches the indices itself.
    if (p.indexBaseLocation_ >= 0) glProgramUniform1i(p.program_, p.indexBaseLocation_, -1);
    r.bindElements(indices->name());
    glDrawElementsBaseVertex(glPrimitive(type), static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                             reinterpret_cast<const void*>(offset), baseVertex);
  });
}

void MtlRenderEncoder::endEncoding() {
  ended_ = true;
}

// ---- compute encoder

void MtlComputeEncoder::setPipeline(const ComputePipelinePtr& pipeline) {
  // Kept at record time as well, because the dispatch methods check it and need the work group
  // size before anything is replayed.
  pipeline_ = pipeline;
  if (!pipeline) return;
  owner_->record([pipeline](Replay&) { glUseProgram(pipeline->program()); });
}

// Binds the texture twice under the same index: as a sampled texture and as an image the kernel
// can load from and store to. A texture with shader-write usage is noted as written, so its result
// goes back to its surface on completion.
void MtlComputeEncoder::setTexture(const TexturePtr& texture, int index) {
  if (index < 0 || index >= kTextureUnits) return;
  owner_->noteTexture(texture, texture && (texture->usage() & kUsageShaderWrite));
  owner_->record([texture, index](Replay&) {
    const GLuint unit = static_cast<GLuint>(index);
    glBindTextureUnit(unit, texture ? texture->name() : 0);
    const GLFormat f = texture ? glFormatFor(texture->pixelFormat()) : GLFormat{};
    // Depth-stencil is not a format GL allows for images, so such a texture can just be sampled
    // and the image slot is emptied.
    if (texture && f.internal != GL_DEPTH32F_STENCIL8)
      glBindImageTexture(unit, texture->name(), 0, GL_FALSE, 0, GL_READ_WRITE, f.internal);
    else
      glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
  });
}

void MtlComputeEncoder::setSampler(const SamplerPtr& sampler, int index) {
  if (index < 0 || index >= kTextureUnits) return;
  owner_->record([sampler, index](Replay&) {
    glBindSampler(static_cast<GLuint>(index), sampler ? sampler->name() : 0);
  });
}

void MtlComputeEncoder::setBuffer(const BufferPtr& buffer, size_t offset, int index) {
  if (index < 0) return;
  // The bound range runs from offset to the end and must not be empty, so an offset equal to the
  // length is refused as well.
  if (buffer && offset >= buffer->length()) {
    LogPrintf("### compute: buffer offset %zu beyond its %zu bytes; not bound\n", offset, buffer->length());
    return;
  }
  owner_->record([buffer, offset, index](Replay&) {
    if (buffer)
      glBindBufferRange(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(index), buffer->name(),
                        static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(buffer->length() - offset));
    else
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(index), 0);
  });
}

// Small constant data for a kernel. It shares the arena with render uniforms, but is bound as a
// uniform block at the caller's index instead of at binding 1.
void MtlComputeEncoder::setBytes(const void* bytes, size_t length, int index) {
  if (!bytes || length == 0 || index < 0) return;
  const size_t at = owner_->pushUniforms(bytes, length);
  owner_->record([at, length, index](Replay& r) {
    glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(index), r.core.uniformBuffer,
                      static_cast<GLintptr>(at), static_cast<GLsizeiptr>(length));
  });
}

void MtlComputeEncoder::dispatchThreadgroups(Size3 groups) {
  if (!pipeline_) {
    LogPrintf("### compute: dispatch without a pipeline; skipped\n");
    return;
  }
  constexpr uint32_t kMaxGroups = 65535;  // the least every GL 4.5 driver allows on each axis
  // An empty grid is no error and records nothing; dispatchThreads relies on this when a dimension
  // is 0.
  if (groups.width == 0 || groups.height == 0 || groups.depth == 0) return;
  if (groups.width > kMaxGroups || groups.height > kMaxGroups || groups.depth > kMaxGroups) {
    LogPrintf("### compute %s: %u x %u x %u work groups is too many; skipped\n", pipeline_->label().c_str(),
              groups.width, groups.height, groups.depth);
    return;
  }
  owner_->record([groups](Replay&) {
    glDispatchCompute(groups.width, groups.height, groups.depth);
    // Makes what the kernel wrote visible to everything after it: later dispatches, draws that
    // sample the texture and the read-back in packForSurface. GL does not order shader writes by
    // itself.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  });
}

// Dispatches enough whole work groups to cover a grid given in threads, rounding up on each axis:
// 100 threads in groups of 16 are (100 + 15) / 16 = 7 groups, or 112 invocations.
void MtlComputeEncoder::dispatchThreads(Size3 threads) {
  if (!pipeline_) {
    LogPrintf("### compute: dispatch without a pipeline; skipped\n");
    return;
  }
  const MtlComputePipeline& p = *pipeline_;
  Size3 groups{(threads.width + p.localSize_[0] - 1) / p.localSize_[0],
               (threads.height + p.localSize_[1] - 1) / p.localSize_[1],
               (threads.depth + p.localSize_[2] - 1) / p.localSize_[2]};
  // The kernel receives the size before rounding up, so it can tell the extra invocations from
  // real ones. This has to be recorded ahead of the dispatch.
  if (p.gridLocation_ >= 0) {
    ComputePipelinePtr keep = pipeline_;
    owner_->record([keep, threads](Replay&) {
      glProgramUniform3ui(keep->program_, keep->gridLocation_, threads.width, threads.height, threads.depth);
    });
  }
  dispatchThreadgroups(groups);
}

void MtlComputeEncoder::endEncoding() {
  ended_ = true;
}

// ---- command buffers

MtlCommandBuffer::MtlCommandBuffer(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}

MtlCommandBuffer::~MtlCommandBuffer() {
  // Never committed: whoever counted this buffer in must still count it out.
  if (status_ == CommandBufferStatus::NotEnqueued) {
    for (auto& h : release_) h();
  }
}

// Adds a command to the replay list. After commit the list belongs to the GPU thread, so late
// commands are dropped without a message.
void MtlCommandBuffer::record(std::function<void(Replay&)> cmd) {
  if (status_ != CommandBufferStatus::NotEnqueued) return;
  commands_.push_back(std::move(cmd));
}

// Copies uniform bytes into the arena and returns their offset, which is also their offset in the
// GL buffer after commit. Offsets are multiples of kUniformAlignment, as binding a range requires.
// Bytes must not be null and length must not be 0; the callers check both.
size_t MtlCommandBuffer::pushUniforms(const void* bytes, size_t length) {
  // The same bytes again (one draw after another with unchanged uniforms)
  // reuse the last copy: the binding then stays as it is.
  if (lastUniformLength_ == length && lastUniformAt_ + length <= uniformArena_.size() &&
      std::memcmp(uniformArena_.data() + lastUniformAt_, bytes, length) == 0)
    return lastUniformAt_;
  // Rounds the end of the arena up: after 100 bytes at offset 0, the next block starts at (100 +
  // 255) / 256 * 256 = 256, and an empty arena gives 0.
  const size_t at = (uniformArena_.size() + kUniformAlignment - 1) / kUniformAlignment * kUniformAlignment;
  uniformArena_.resize(at + length);
  std::memcpy(uniformArena_.data() + at, bytes, length);
  lastUniformAt_ = at;
  lastUniformLength_ = length;
  return at;
}

// Handlers of the three kinds are accepted just until commit; a later one is dropped without being
// called.
void MtlCommandBuffer::addScheduledHandler(Handler h) {
  std::lock_guard lock(mutex_);
  if (status_ == CommandBufferStatus::NotEnqueued) scheduled_.push_back(std::move(h));
}

void MtlCommandBuffer::addCompletedHandler(Handler h) {
  std::lock_guard lock(mutex_);
  if (status_ == CommandBufferStatus::NotEnqueued) completed_.push_back(std::move(h));
}

void MtlCommandBuffer::addReleaseHandler(std::function<void()> h) {
  std::lock_guard lock(mutex_);
  if (status_ == CommandBufferStatus::NotEnqueued) release_.push_back(std::move(h));
}

// Starts a render pass and returns its encoder, which this buffer owns and replaces at the next
// call, so the pointer must not be used after that. Null once committed.
MtlRenderEncoder* MtlCommandBuffer::renderEncoder(const RenderPassDescriptor& pass) {
  if (status_ != CommandBufferStatus::NotEnqueued) {
    LogPrintf("### command buffer %llu: encoder asked after commit\n",
              static_cast<unsigned long long>(serial_));
    return nullptr;
  }
  encoder_.reset(new MtlRenderEncoder(this));
  // The colour target counts as read and written: its surface is uploaded before the pass, so a
  // pass that loads or covers only part of it keeps the rest, and it is copied back on completion.
  noteTexture(pass.colour, true);
  TexturePtr colour = pass.colour;
  TexturePtr depth = pass.depthStencil;
  const RenderPassDescriptor p = pass;
  record([colour, depth, p, clearColour = encoder_->clearColour_](Replay& r) {
    // From here on, at replay, every setting a pass can inherit goes back to its default. Leftover
    // values that stay are inert: the winding is set together with the cull mode, and the vertex
    // offset and length do not count without a buffer.
    r.fbo = r.core.framebufferFor(colour ? colour->name() : 0, depth ? depth->name() : 0);
    r.width = colour ? colour->width() : (depth ? depth->width() : 0);
    r.height = colour ? colour->height() : (depth ? depth->height() : 0);
    r.hasDepth = depth != nullptr;
    r.pipeline.reset();
    r.lean = false;
    r.depthStencil = DepthStencilDescriptor{};
    r.stencilRef = 0;
    r.cull = CullMode::None;
    r.viewport[0] = r.viewport[1] = 0;
    r.viewport[2] = static_cast<float>(r.width);
    r.viewport[3] = static_cast<float>(r.height);
    r.viewport[4] = 0;
    r.viewport[5] = 1;
    r.scissor[0] = r.scissor[1] = 0;
    // Starts as the whole target, since prepareDraw keeps the scissor test on for every draw.
    r.scissor[2] = r.width;
    r.scissor[3] = r.height;
    r.uniformOffset = SIZE_MAX;
    std::memset(r.textures, 0, sizeof r.textures);
    std::memset(r.samplers, 0, sizeof r.samplers);
    r.vertexBuffer = 0;
    r.forgetApplied();
    if (!r.fbo) return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r.fbo);
    // GL clears obey the scissor and the write masks, so the test is turned off and the masks
    // opened first; otherwise the last draw of an earlier pass could limit the clear. prepareDraw
    // sets them anew, because applied was just reset.
    glDisable(GL_SCISSOR_TEST);
    if (colour && p.colourLoad == LoadAction::Clear && *clearColour) {
      glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glClearNamedFramebufferfv(r.fbo, GL_COLOR, 0, p.clearColour);
    }
    if (depth && p.depthLoad == LoadAction::Clear) {
      glDepthMask(GL_TRUE);
      glStencilMask(0xFF);
      glClearNamedFramebufferfi(r.fbo, GL_DEPTH_STENCIL, 0, p.clearDepth, p.clearStencil);
    }
  });
  return encoder_.get();
}

// Runs foreign GL code at this point of the replay, between leaveForGuest and returnFromGuest.
// Textures it writes must be listed, or their surfaces would not receive the result.
void MtlCommandBuffer::encodeCustom(std::function<void()> gpuWork, std::vector<TexturePtr> writes) {
  for (const TexturePtr& t : writes) noteTexture(t, true);
  record([w = std::move(gpuWork)](Replay& r) {
    r.leaveForGuest();
    w();
    r.returnFromGuest();
  });
}

// Remembers surface-backed textures for commit, each once per list. Others need no syncing and are
// ignored. A written texture is put in both lists, so CPU writes are uploaded before the GPU draws
// over them.
void MtlCommandBuffer::noteTexture(const TexturePtr& texture, bool writes) {
  if (!texture || !texture->surface() || status_ != CommandBufferStatus::NotEnqueued) return;
  auto add = [&](std::vector<TexturePtr>& list) {
    // This return leaves just the lambda, so a texture already listed as read can still be added
    // to the writes.
    for (const TexturePtr& t : list)
      if (t == texture) return;
    list.push_back(texture);
  };
  add(surfaceReads_);
  if (writes) add(surfaceWrites_);
}

// Starts compute work, replacing the previous compute encoder. fbo becomes 0, so stray draws are
// skipped until a render pass begins. The compute commands call GL without updating applied; the
// next render pass resets it.
MtlComputeEncoder* MtlCommandBuffer::computeEncoder() {
  if (status_ != CommandBufferStatus::NotEnqueued) {
    LogPrintf("### command buffer %llu: encoder asked after commit\n",
              static_cast<unsigned long long>(serial_));
    return nullptr;
  }
  computeEncoder_.reset(new MtlComputeEncoder(this));
  record([](Replay& r) {
    r.fbo = 0;
    r.pipeline.reset();
    r.forgetApplied();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  });
  return computeEncoder_.get();
}

CommandBufferStatus MtlCommandBuffer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// Freezes the buffer and posts its replay to the GPU thread, returning without waiting. A second
// call does nothing. Buffers replay in the order of their commits.
void MtlCommandBuffer::commit() {
  {
    std::lock_guard lock(mutex_);
    if (status_ != CommandBufferStatus::NotEnqueued) return;
    // Set before posting, so that no command or handler can be added while the GPU thread reads
    // the lists.
    status_ = CommandBufferStatus::Committed;
  }
  // The job holds the buffer, so the caller may drop its own reference right after commit.
  CommandBufferPtr self = shared_from_this();
  DeviceCore* core = core_.get();
  core->post([self, core] {
    // Pushed before the replay so that the scheduled handlers need not wait for it, and ahead of
    // the completed event in the queue.
    core->pushEvent({self, true, nullptr});
    if (!self->uniformArena_.empty()) {
      // Orphaning the storage keeps the previous buffer's uniforms intact for
      // draws the driver has not run yet.
      glNamedBufferData(core->uniformBuffer, static_cast<GLsizeiptr>(self->uniformArena_.size()),
                        self->uniformArena_.data(), GL_STREAM_DRAW);
    }
    // A new Replay for each buffer: other jobs may have changed GL state in between, so nothing is
    // assumed to be applied.
    Replay r(*core, *self);
    glBindVertexArray(core->vao);
    // Uploads come before all commands, so the whole buffer sees the surfaces as they were when
    // its replay began.
    for (const TexturePtr& t : self->surfaceReads_) t->uploadIfStale();
    for (auto& cmd : self->commands_) cmd(r);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Queued after the commands and before the fence, so a signalled fence means that these copies
    // are complete too.
    for (const TexturePtr& t : self->surfaceWrites_) t->packForSurface();
    GLsync fence = nullptr;
    if (core->fenced) {
      fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      // The fence is waited for in another context, whose own flush does not push this context's
      // commands out. Without this flush the wait might not end.
      glFlush();
    } else {
      // Without a second context there is nobody to wait for a fence, so the GPU thread waits here
      // and the event carries none.
      glFinish();
    }
    core->pushEvent({self, false, fence});
  });
}

void MtlCommandBuffer::runScheduled() {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    status_ = CommandBufferStatus::Scheduled;
    // Moved out under the lock and called without it, since a handler may call status() on this
    // buffer, which takes the same mutex.
    handlers.swap(scheduled_);
  }
  changed_.notify_all();
  for (auto& h : handlers) h(*this);
}

// Ends a command buffer on the completion thread in a fixed order: surfaces, release of resources,
// status, completed handlers, release handlers, and last the wake-up of waiters.
void MtlCommandBuffer::runCompleted(bool ok) {
  std::vector<Handler> handlers;
  std::vector<std::function<void()>> release;
  {
    std::lock_guard lock(mutex_);
    handlers.swap(completed_);
    release.swap(release_);
  }
  // What the GPU wrote into surface-backed textures reaches their surfaces
  // before anyone hears of the completion.
  for (const TexturePtr& t : surfaceWrites_) t->landInSurface();
  commands_.clear();  // lets go of the textures and buffers the draws used
  surfaceReads_.clear();
  surfaceWrites_.clear();
  {
    std::lock_guard lock(mutex_);
    // Set before the handlers run, so they can read the final status from the buffer they are
    // given.
    status_ = ok ? CommandBufferStatus::Completed : CommandBufferStatus::Error;
  }
  for (auto& h : handlers) h(*this);
  for (auto& h : release) h();
  {
    std::lock_guard lock(mutex_);
    // Set after the last handler, so waitUntilCompleted returns only when all of them are done.
    handlersDone_ = true;
  }
  changed_.notify_all();
}

void MtlCommandBuffer::waitUntilScheduled() {
  std::unique_lock lock(mutex_);
  if (status_ == CommandBufferStatus::NotEnqueued) return;
  // Anything past Committed will do, so this also returns when the buffer has already completed.
  changed_.wait(lock, [this] { return status_ != CommandBufferStatus::Committed; });
}

// Waits for the GPU work and all handlers. It must not be called from a completed or release
// handler of the same buffer: handlersDone_ is set only after that handler returns.
void MtlCommandBuffer::waitUntilCompleted() {
  // The replay itself runs on the GPU thread, so waiting there could hold up the very job being
  // waited for.
  if (core_->gpu && core_->gpu->isGLThread()) {
    LogPrintf("### command buffer %llu: waited for on the GPU thread; not waiting\n",
              static_cast<unsigned long long>(serial_));
    return;
  }
  std::unique_lock lock(mutex_);
  if (status_ == CommandBufferStatus::NotEnqueued) return;
  changed_.wait(lock, [this] { return handlersDone_; });
}

CommandBufferPtr MtlCommandQueue::commandBuffer() {
  return CommandBufferPtr(new MtlCommandBuffer(core_));
}

// ---- device

void MtlDevice::setContextProvider(ContextProvider provider) {
  std::lock_guard lock(gProviderMutex);
  gProvider = std::move(provider);
}

// Returns a copy, so the provider is called outside the lock. Without one set, a plain GLDevice is
// created.
MtlDevice::ContextProvider MtlDevice::contextProvider() {
  std::lock_guard lock(gProviderMutex);
  if (gProvider) return gProvider;
  return [] { return GLDevice::create(); };
}

// Creates a context sharing objects with the device's own. This is done on the GPU thread, where
// that context is current, and the caller waits for the result. Null without a device.
std::unique_ptr<GLDevice> MtlDevice::createSharedContext() {
  if (!core_ || !core_->gpu) return nullptr;
  GLThread* thread = core_->gpu.get();
  return thread->submit([thread] { return thread->device().createShared(); }).get();
}

std::unique_ptr<GLDevice> MtlDevice::createWindowContext(unsigned long xWindow, std::string* why) {
  if (!core_ || !core_->gpu) {
    if (why) *why = "no GPU device";
    return nullptr;
  }
  GLThread* thread = core_->gpu.get();
  // why may be captured as a pointer to the caller's string because get() waits until the closure
  // has run.
  return thread
      ->submit([thread, xWindow, why] { return thread->device().createSharedOnWindow(xWindow, why); })
      .get();
}

DisplayPlatform MtlDevice::displayPlatform() const {
  return core_ ? core_->platform : DisplayPlatform::Default;
}

std::shared_ptr<MtlDevice> MtlDevice::createSystemDefault() {
  return create(contextProvider());
}

// Builds a device: context, completion context, GPU thread, shared GL objects and completion
// thread, in that order. Null when there is no context or the GPU thread cannot start; a missing
// completion context just costs speed.
std::shared_ptr<MtlDevice> MtlDevice::create(const ContextProvider& provider) {
  std::unique_ptr<GLDevice> context = provider ? provider() : nullptr;
  if (!context) {
    LogPrintf("### GPU: no device context; rendering is off\n");
    return nullptr;
  }
  auto core = std::make_shared<DeviceCore>();
  core->platform = context->platform();
  // Has to happen before the main context is moved to the GPU thread.
  core->completionContext = context->createShared();
  if (!core->completionContext)
    LogPrintf("### GPU: no completion context; each command buffer is finished in line\n");
  core->gpu = GLThread::start(std::move(context), "zelo-gpu");
  if (!core->gpu) return nullptr;
  core->run([&] {
    // Puts row 0 at the top and depth in 0 to 1. leaveForGuest and returnFromGuest switch this for
    // foreign code and back.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &core->maxTextureSize);
    glCreateVertexArrays(1, &core->vao);
    glCreateBuffers(1, &core->uniformBuffer);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
  });
  // With a completion context the fences are waited there; without one the
  // GPU thread finishes each buffer itself and the thread only runs handlers.
  DeviceCore* raw = core.get();
  std::promise<bool> started;
  std::future<bool> current = started.get_future();
  core->completion =
      std::thread([raw, p = std::move(started)]() mutable { raw->completionLoop(std::move(p)); });
  // Blocks until the completion thread knows whether its context works. No command buffer exists
  // yet, so each commit sees the final value.
  core->fenced = current.get();
  return std::shared_ptr<MtlDevice>(new MtlDevice(std::move(core)));
}

MtlDevice::~MtlDevice() = default;

int MtlDevice::maxTextureSize() const {
  return core_->maxTextureSize;
}

void MtlDevice::runOnGPUThread(const std::function<void()>& f) {
  core_->run(f);
}

void MtlDevice::postOnGPUThread(std::function<void()> f) {
  core_->post(std::move(f));
}

bool MtlDevice::isGPUThread() const {
  return core_->gpu && core_->gpu->isGLThread();
}

CommandQueuePtr MtlDevice::newCommandQueue() {
  return CommandQueuePtr(new MtlCommandQueue(core_));
}

// Creates a 2D texture with fixed storage, linear filtering and clamped edges; its contents are
// undefined. Null, logged, for an unknown format, a size outside 1 to the GL limit or a GL error.
TexturePtr MtlDevice::newTexture(const TextureDescriptor& d) {
  const GLFormat f = glFormatFor(d.pixelFormat);
  if (f.bytes == 0) {
    LogPrintf("### GPU: texture of unknown pixel format %u not made\n", d.pixelFormat);
    return nullptr;
  }
  if (d.width <= 0 || d.height <= 0 || d.width > core_->maxTextureSize || d.height > core_->maxTextureSize) {
    LogPrintf("### GPU: texture of %d x %d not made (limit %d)\n", d.width, d.height, core_->maxTextureSize);
    return nullptr;
  }
  GLuint name = 0;
  // Counts levels down to a single pixel on the longer side: 300 x 200 gives 9, as 300 >> 8 is 1
  // and 300 >> 9 is 0. Without mipmaps there is just the one.
  int levels = 1;
  if (d.mipmapped)
    while ((std::max(d.width, d.height) >> levels) > 0) ++levels;
  core_->run([&] {
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    glTextureStorage2D(name, levels, f.internal, d.width, d.height);
    // Levels below the first are not used with this filter; sampling them takes a sampler made
    // with mipmapped set.
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &name);
      name = 0;
    }
  });
  if (!name) {
    LogPrintf("### GPU: texture of %d x %d (format %u) failed\n", d.width, d.height, d.pixelFormat);
    return nullptr;
  }
  TexturePtr texture(new MtlTexture(core_, name, d.pixelFormat, d.width, d.height, d.usage));
  texture->mipLevels_ = levels;
  return texture;
}

// Creates a texture that mirrors one plane of a shared surface. It may be smaller than the plane,
// but the element size has to match and each row must hold a whole number of pixels, as the
// transfers give GL the pitch in pixels.
TexturePtr MtlDevice::newTextureOnSurface(const TextureDescriptor& d, const zelo::SharedSurfaceRef& surface,
                                          uint32_t plane) {
  if (!surface || plane >= surface->planeCount()) {
    LogPrintf("### GPU: no plane %u on surface %u; no texture\n", plane, surface ? surface->id() : 0);
    return nullptr;
  }
  const GLFormat f = glFormatFor(d.pixelFormat);
  const size_t rowBytes = surface->bytesPerRowOfPlane(plane);
  if (f.bytes == 0 || d.width <= 0 || d.height <= 0 ||
      static_cast<uint32_t>(d.width) > surface->widthOfPlane(plane) ||
      static_cast<uint32_t>(d.height) > surface->heightOfPlane(plane) ||
      surface->bytesPerElementOfPlane(plane) != f.bytes || rowBytes % f.bytes != 0 ||
      rowBytes < static_cast<size_t>(d.width) * f.bytes) {
    LogPrintf(
        "### GPU: surface %u plane %u (%u x %u, %u bytes an element, %zu a row) cannot hold a %d x %d "
        "texture of format %u\n",
        surface->id(), plane, surface->widthOfPlane(plane), surface->heightOfPlane(plane),
        surface->bytesPerElementOfPlane(plane), rowBytes, d.width, d.height, d.pixelFormat);
    return nullptr;
  }
  TexturePtr t = newTexture(d);
  if (!t) return nullptr;
  // Nothing is uploaded yet; the first command buffer, read or write that uses the texture does it
  // through uploadIfStale.
  t->surface_ = surface;
  t->plane_ = plane;
  return t;
}

// Creates a buffer that stays mapped for its whole life, so the CPU can fill it from any thread
// without GL calls. The mapping is coherent, so no flush is needed, but overwriting data that a
// committed draw still reads is up to the caller to avoid. Null for length 0.
BufferPtr MtlDevice::newBuffer(size_t length) {
  if (length == 0) return nullptr;
  GLuint name = 0;
  void* contents = nullptr;
  core_->run([&] {
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glCreateBuffers(1, &name);
    glNamedBufferStorage(name, static_cast<GLsizeiptr>(length), nullptr, flags | GL_DYNAMIC_STORAGE_BIT);
    contents = glMapNamedBufferRange(name, 0, static_cast<GLsizeiptr>(length), flags);
    if (!contents) {
      glDeleteBuffers(1, &name);
      name = 0;
    }
  });
  if (!name) {
    LogPrintf("### GPU: buffer of %zu bytes failed\n", length);
    return nullptr;
  }
  // New storage has undefined contents; this makes it start as zeros.
  std::memset(contents, 0, length);
  return BufferPtr(new MtlBuffer(core_, name, length, contents));
}

SamplerPtr MtlDevice::newSampler(const SamplerDescriptor& d) {
  GLuint name = 0;
  core_->run([&] {
    glCreateSamplers(1, &name);
    // Clamp to zero is made with a border of transparent black, so samples outside the texture
    // read as 0 in each channel.
    const GLint wrap = d.address == AddressMode::ClampToZero ? GL_CLAMP_TO_BORDER : GL_CLAMP_TO_EDGE;
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, wrap);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, wrap);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, wrap);
    const float border[4] = {0, 0, 0, 0};
    glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, border);
    const GLint filter = d.filter == Filter::Linear ? GL_LINEAR : GL_NEAREST;
    // Mipmapping only affects minification. The linear filter also blends between two levels,
    // while nearest picks one. normalizedCoordinates has no GL setting and is dealt with in
    // prepareDraw.
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER,
                        d.mipmapped ? (d.filter == Filter::Linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST)
                                    : filter);
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, filter);
  });
  return SamplerPtr(new MtlSampler(core_, name, d));
}

DepthStencilPtr MtlDevice::newDepthStencilState(const DepthStencilDescriptor& d) {
  return std::make_shared<const MtlDepthStencilState>(MtlDepthStencilState{d});
}

namespace {

// Compiles one shader stage and returns its name, or 0 with the driver's message logged. lean adds
// a define that the source can test to leave work out. Needs the context, so it is called on the
// GPU thread.
GLuint compileStage(GLenum stage, const ShaderFunction& f, const std::string& label, bool lean = false) {
  GLuint s = glCreateShader(stage);
  std::string source = f.source;
  if (lean) {
    // After the #version line, which must come first.
    const size_t eol = source.find('\n');
    source.insert(eol == std::string::npos ? source.size() : eol + 1, "#define ZELO_LEAN 1\n");
  }
  const char* src = source.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    LogPrintf("### GPU: %s: function %s does not compile:\n%s\n", label.c_str(), f.name.c_str(), log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

MtlComputePipeline::~MtlComputePipeline() {
  GLuint n = program_;
  core_->post([n] { glDeleteProgram(n); });
}

// Compiles and links a kernel, waiting for the GPU thread. Null, logged, when the function is
// missing or either step fails.
ComputePipelinePtr MtlDevice::newComputePipeline(const ComputePipelineDescriptor& d) {
  if (!d.kernel) {
    LogPrintf("### GPU: %s: kernel function missing\n", d.label.c_str());
    return nullptr;
  }
  GLuint program = 0;
  GLint size[3] = {1, 1, 1};
  int grid = -1;
  core_->run([&] {
    GLuint cs = compileStage(GL_COMPUTE_SHADER, *d.kernel, d.label);
    if (!cs) return;
    program = glCreateProgram();
    glAttachShader(program, cs);
    glLinkProgram(program);
    // The shader object stays while it is attached, so this frees it together with the program.
    glDeleteShader(cs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      LogPrintf("### GPU: %s does not link:\n%s\n", d.label.c_str(), log);
      glDeleteProgram(program);
      program = 0;
      return;
    }
    glObjectLabel(GL_PROGRAM, program, static_cast<GLsizei>(d.label.size()), d.label.data());
    glGetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, size);
    grid = glGetUniformLocation(program, "zeloThreadsPerGrid");
  });
  if (!program) return nullptr;
  ComputePipelinePtr p(new MtlComputePipeline(core_, program, d.label));
  // dispatchThreads divides by these, so each is at least 1.
  for (int i = 0; i < 3; ++i) p->localSize_[i] = static_cast<uint32_t>(size[i] > 0 ? size[i] : 1);
  p->gridLocation_ = grid;
  return p;
}

RenderPipelinePtr MtlDevice::newRenderPipeline(const RenderPipelineDescriptor& d) {
  return newRenderPipeline(d, false);
}

// Links the two shader stages and looks up the uniforms the replay sets. With lean false it may
// also make the lean twin. Null, logged, when a function is missing or does not compile or link.
RenderPipelinePtr MtlDevice::newRenderPipeline(const RenderPipelineDescriptor& d, bool lean) {
  if (!d.vertex || !d.fragment) {
    LogPrintf("### GPU: %s: shader function missing\n", d.label.c_str());
    return nullptr;
  }
  GLuint program = 0;
  // -1 is also what GL returns for a uniform the program does not use, and prepareDraw skips such
  // units.
  std::vector<int> pixel(kTextureUnits, -1);
  int indexBase = -1, baseVertex = -1;
  GLuint vertexArray = 0;
  core_->run([&] {
    GLuint vs = compileStage(GL_VERTEX_SHADER, *d.vertex, d.label);
    GLuint fs = compileStage(GL_FRAGMENT_SHADER, *d.fragment, d.label, lean);
    if (vs && fs) {
      program = glCreateProgram();
      glAttachShader(program, vs);
      glAttachShader(program, fs);
      glLinkProgram(program);
      GLint ok = 0;
      glGetProgramiv(program, GL_LINK_STATUS, &ok);
      if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        LogPrintf("### GPU: %s does not link:\n%s\n", d.label.c_str(), log);
        glDeleteProgram(program);
        program = 0;
      } else {
        glObjectLabel(GL_PROGRAM, program, static_cast<GLsizei>(d.label.size()), d.label.data());
        for (int u = 0; u < kTextureUnits; ++u) {
          const std::string name = "zeloPixelCoords[" + std::to_string(u) + "]";
          pixel[u] = glGetUniformLocation(program, name.c_str());
        }
        indexBase = glGetUniformLocation(program, "zeloIndexBase");
        baseVertex = glGetUniformLocation(program, "zeloBaseVertex");
        // A stride means that the vertex shader reads attributes. Their layout is fixed here, with
        // all of them on binding 0; prepareDraw attaches the actual buffer and stride to that
        // binding.
        if (d.vertex->vertexStride) {
          glCreateVertexArrays(1, &vertexArray);
          for (const VertexAttribute& a : d.vertex->attributes) {
            glEnableVertexArrayAttrib(vertexArray, a.location);
            glVertexArrayAttribFormat(vertexArray, a.location, static_cast<GLint>(a.components), GL_FLOAT,
                                      GL_FALSE, a.offset);
            glVertexArrayAttribBinding(vertexArray, a.location, 0);
          }
        }
      }
    }
    // Also run when only one stage compiled or the link failed, so neither shader object is left
    // behind.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
  });
  if (!program) return nullptr;
  RenderPipelinePtr p(new MtlRenderPipeline(core_, program, d, d.fragment->samplerForUnit, pixel));
  p->indexBaseLocation_ = indexBase;
  p->baseVertexLocation_ = baseVertex;
  p->vertexArray_ = vertexArray;
  // 0 marks a pipeline whose shader pulls its vertices itself; the draw methods then skip their
  // attribute bounds checks.
  p->vertexStride_ = vertexArray ? d.vertex->vertexStride : 0;
  // The lean argument stops the recursion after one level. If the twin fails to build, lean_ stays
  // null and the full pipeline is used even when lean fragments are asked for.
  if (!lean && d.fragment->leanVariant) p->lean_ = newRenderPipeline(d, true);
  return p;
}

}  // namespace zelo::gpu
