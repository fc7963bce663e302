#pragma once
// The mgl drawing layer: a GL-shaped immediate drawing interface on the
// command-buffer GPU layer. One mglContext per render target holds its queue,
// the open command buffer and render encoder, the matrices, the bound
// textures and the uniform block every mgl shader reads. Operations take the
// context last; null means the calling thread's current context, and with
// none the operation does nothing.
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/gpu/Metal.h"
#include "render/gpu/ShaderLibrary.h"

struct ZeloMTLImage;
struct ZeloRenderingPass;
struct mglContextProgress;

constexpr int kMglModelView = 5888;
constexpr int kMglProjection = 5889;
constexpr int kMglTexture = 5890;
constexpr int kMglView = 5891;
constexpr int kMglTextureAlias = 33984;
constexpr int kMglNoPrimitive = 10;
constexpr int kMglQuads = 7;

enum MglTargetKind : uint32_t {
  kMglTargetTexture = 0,
  kMglTargetPixelBuffer = 1,
  kMglTargetSurface = 2,
  kMglTargetImage = 3
};

struct MglVertex {
  float x, y, z, w;
  float s, t;
  float spare[2];
};
static_assert(sizeof(MglVertex) == 32);

struct mglContext {
  void* target = nullptr;
  uint32_t width = 0, height = 0;
  uint64_t openedAt = 0;
  int32_t primitive = kMglNoPrimitive;
  int32_t matrixMode = kMglModelView;
  float texCoord[2] = {0, 0};
  std::atomic<bool> completed{false};
  ZeloRenderingPass* pass = nullptr;
  void (*onCompleted)(ZeloRenderingPass* pass) = nullptr;
  zelo::gpu::CommandQueuePtr commandQueue;
  zelo::gpu::BufferPtr immediateBuffer;
  uint32_t immediateCapacity = 0;
  uint32_t immediateOffset = 0;  // where the last draw's vertices start in immediateBuffer
  zelo::gpu::CommandBufferPtr commandBuffer;
  zelo::gpu::MtlRenderEncoder* encoder = nullptr;
  zelo::gpu::TexturePtr tex, vign, vignY;
  zelo::gpu::TexturePtr depthTexture;
  uint32_t pipelineKey = 0;
  zelo::gpu::RenderPipelinePtr pipeline;
  zelo::gpu::TexturePtr targetTexture;
  uint64_t targetPixelFormat = 0;
  bool texCoordSet = false;
  bool spare = false;
  bool depthTest = false;
  int32_t blendMode = 0;
  uint32_t kind = 0;
  int32_t stencilMode = 0;
  uint8_t stencilRef = 1;
  bool colourWritesOff = false;
  bool cullBack = false;
  int32_t savedStencilMode = 0;
  uint8_t savedStencilRef = 0;
  bool savedDepthTest = false, savedColourWritesOff = false;
  float savedAlphaThreshold = 0;
  bool depthPrepass = false;
  std::vector<MglVertex> vertices;
  MglUniforms uniforms{};
  float* currentMatrix = nullptr;
  float modelview[16], projection[16], view[16];
  // The encoder's viewport (x, y, width, height): the target's whole size
  // when the context opens, then whatever mglViewport set.
  double viewport[4] = {0, 0, 0, 0};
  uint64_t id = 0;  // registry identity, never reused
  // One arena per open command buffer takes every immediate draw of it, so
  // the draws share one vertex binding; arenas come back once the GPU is done.
  zelo::gpu::BufferPtr immediateArena;
  uint32_t arenaUsed = 0;
  std::vector<zelo::gpu::BufferPtr> immediatePool;
};
using mglContextRef = mglContext*;

// Opens the target's context: a new command buffer and a pass clearing the
// target to clear (null: transparent black). Null when the target is null or
// there is no device. colourLoad and depthLoad say what the pass starts with
// (Clear: the clear colour, and depth 1 and stencil 0; Load or DontCare: what
// the textures hold, for a drawer that covers or clears what it reads).
mglContext* mglSetContext(void* target, uint32_t kind, const float* clear, bool makeCurrent,
                          zelo::gpu::LoadAction colourLoad = zelo::gpu::LoadAction::Clear,
                          zelo::gpu::LoadAction depthLoad = zelo::gpu::LoadAction::Clear);
mglContext* mglSetImageContext(ZeloMTLImage* image, zelo::gpu::LoadAction colourLoad = zelo::gpu::LoadAction::Clear,
                               zelo::gpu::LoadAction depthLoad = zelo::gpu::LoadAction::Clear);
// The calling thread's current context; null (logged) when it has none or
// its context was deleted.
mglContext* mglCurrentContext();
void mglDeleteContext(void* target);
void mglSetContextPass(mglContext* cx, ZeloRenderingPass* pass);
void mglSetCompletion(void (*fn)(ZeloRenderingPass*), mglContext* cx);
zelo::gpu::CommandBufferPtr mglContextCommandBuffer(mglContext* cx);

// At most four command buffers made here are between creation and
// completion (or being dropped uncommitted); a fifth request waits.
zelo::gpu::CommandBufferPtr ZeloNewCommandBuffer(const zelo::gpu::CommandQueuePtr& queue,
                                                 const char* purpose);
uint64_t ZeloAssignSerial(zelo::gpu::MtlCommandBuffer* buffer);

void mglCommitCommandBuffer(const zelo::gpu::CommandBufferPtr& buffer, mglContextProgress* progress,
                            uint32_t flags);
void mglCommitContext(mglContextProgress* progress);
void mglEndContext(mglContext* cx);
void mglDumpContext(mglContext* cx, const char* title);

// Selects the pipeline of key for the context's target; false when none.
bool mglSelectPipeline(mglContext* cx, uint32_t key);
void mglResetContext(mglContext* cx);

// ---- immediate mode and matrices
void mglBegin(int mode, mglContext* cx = nullptr);
void mglTexCoord2f(mglContext* cx, float s, float t);
void mglVertex2f(mglContext* cx, float x, float y);
void mglEnd(mglContext* cx = nullptr);
void mglDrawIndexed(mglContext* cx, uint32_t indexCount, uint32_t indexOffset,
                    const zelo::gpu::BufferPtr& buffer, zelo::gpu::PrimitiveType primitive,
                    int32_t baseVertex = 0);
// Whether mglDrawIndexed with these arguments, now, would put every pixel it
// covers on a texel centre of the bound texture (and so sample the nearest
// texel: the texel itself, whichever way the texture runs).
bool mglDrawSamplesTexelCentres(mglContext* cx, uint32_t indexCount, uint32_t indexOffset,
                                const zelo::gpu::BufferPtr& buffer, int32_t baseVertex = 0);
void mglMatrixMode(int mode, mglContext* cx = nullptr);
void mglLoadIdentity(mglContext* cx = nullptr);
void mglLoadMatrixf(const float* m, int mode, mglContext* cx = nullptr);
void mglGetMatrix(int mode, float* out, mglContext* cx = nullptr);
float* mglMatrixPointer(int mode, mglContext* cx = nullptr);
void mglTranslatef(mglContext* cx, float x, float y, float z);
void mglScalef(mglContext* cx, float x, float y, float z);
void mglRotateAxis(int axis, mglContext* cx, float degrees);
void mglRotateGL(mglContext* cx, float degrees, float x, float y, float z);
void mglOrtho(mglContext* cx, float l, float r, float b, float t, float n, float f);
void mglPixelMatrix(float width, float height, mglContext* cx = nullptr);
void mglSetTexture(const zelo::gpu::TexturePtr& t, int ignored, mglContext* cx = nullptr);
zelo::gpu::TexturePtr mglGetTexture(int ignored, mglContext* cx = nullptr);
void mglSetVignetteTexture(const zelo::gpu::TexturePtr& t, mglContext* cx = nullptr);
void mglSetVignetteYTexture(const zelo::gpu::TexturePtr& t, mglContext* cx = nullptr);
void mglColor4f(mglContext* cx, float r, float g, float b, float a);
void mglColor4fv(const float* rgba, mglContext* cx = nullptr);
struct renderColours {
  float multiply[4];
  float add[4];
  float bri;
  float cst;
};
void mglSetColorTransform(const renderColours* c, mglContext* cx = nullptr);
void mglSetPipelineKey(uint32_t key, mglContext* cx);
void mglViewport(mglContext* cx, double x, double y, double w, double h, double n, double f);
void mglScissor(mglContext* cx, int x, int y, int w, int h);
void mglSetClipRect(mglContext* cx, float x, float y, float w, float h);
void mglSetClipCorners(mglContext* cx, const float corners[6]);
void mglResetClipCorners(mglContext* cx);
void mglEnableClipCorners(bool on, mglContext* cx = nullptr);
void mglStencil(int mode, int ref, mglContext* cx = nullptr);
void mglColorWritesOff(bool off, mglContext* cx = nullptr);
void mglSetAlphaThreshold(mglContext* cx, float value);
void mglCullBack(bool on, mglContext* cx = nullptr);
void mglBeginDepthPrepass(mglContext* cx);
void mglEndDepthPrepass(mglContext* cx);
void mglSetLights(const float first[20], const float second[20], const float third[20], uint8_t flag,
                  mglContext* cx = nullptr);
void mglClearLights(mglContext* cx = nullptr);
void ZeloMatrixMultiply(float* out, const float* a, const float* b);

// The master level colour operations copy (written by the global master).
extern float ZeloGlobalMasterLevel;
