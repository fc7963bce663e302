// The command-buffer layer on the headless device: recorded draws replay in
// commit order, handlers run scheduled then completed, rows count from the top.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gpu/GLHeaders.h"
#include "platform/gpu/Metal.h"

namespace zelo::gpu {
namespace {

// Pulls 32-byte vertices (position, texture coordinate) from binding 2.
const ShaderFunction kVertex{"testVertex",
                             R"(#version 450 core
layout(std430, binding = 2) readonly buffer Vertices { vec4 v[]; };
out vec2 uv;
void main() {
  uint i = uint(gl_VertexID) * 2u;
  if (i + 1u >= uint(v.length())) { gl_Position = vec4(0.0); return; }
  gl_Position = v[i];
  uv = v[i + 1u].xy;
}
)",
                             {}};
// The colour comes from uniform block 1, which the tests fill through setUniformBytes, so one
// pipeline can draw in different colours.
const ShaderFunction kFragment{"testFragment",
                               R"(#version 450 core
layout(std140, binding = 1) uniform U { vec4 colour; };
out vec4 fragColour;
void main() { fragColour = colour; }
)",
                               {}};

// One device serves the whole suite and is dropped after its last test. The check sits in SetUp,
// so without a device each test fails with the message before its body can use the null pointer.
class MetalLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { device_ = MtlDevice::createSystemDefault(); }
  static void TearDownTestSuite() { device_.reset(); }
  void SetUp() override { ASSERT_TRUE(device_) << "no EGL device"; }
  static DevicePtr device_;
};
DevicePtr MetalLayer::device_;

// A quad covering the top half of clip space (y from 0 to 1).
BufferPtr topHalfQuad(MtlDevice& d) {
  // One buffer serves as both vertex and index buffer: four 32-byte vertices fill bytes 0 to 127
  // and four 32-bit indices follow at byte 128, 144 bytes in all.
  BufferPtr b = d.newBuffer(4 * 32 + 4 * 4);
  // Only the positions are written out; the other four floats of each vertex, with the texture
  // coordinate, are zero by aggregate initialisation.
  const float v[4][8] = {{-1, 0, 0, 1}, {1, 0, 0, 1}, {-1, 1, 0, 1}, {1, 1, 0, 1}};
  std::memcpy(b->contents(), v, sizeof v);
  const uint32_t idx[4] = {0, 1, 2, 3};
  std::memcpy(static_cast<char*>(b->contents()) + 128, idx, sizeof idx);
  return b;
}

TEST_F(MetalLayer, ClipSpaceTopIsRowZeroAndHandlersRunInOrder) {
  TexturePtr target = device_->newTexture({kPixelFormatBGRA8, 8, 4, kUsageRenderTarget | kUsageShaderRead});
  ASSERT_TRUE(target);
  RenderPipelineDescriptor pd;
  pd.label = "test";
  pd.vertex = &kVertex;
  pd.fragment = &kFragment;
  // With blending off the target holds exactly the colour the shader wrote, so the pixels can be
  // compared for equality.
  pd.blend.enabled = false;
  RenderPipelinePtr pipe = device_->newRenderPipeline(pd);
  ASSERT_TRUE(pipe);
  BufferPtr quad = topHalfQuad(*device_);
  CommandQueuePtr q = device_->newCommandQueue();
  CommandBufferPtr cb = q->commandBuffer();
  // The handlers may run on another thread, hence the lock. They refer to locals of this test, so
  // the wait below must come before order is read and before the test returns.
  std::mutex m;
  std::vector<int> order;
  cb->addScheduledHandler([&](MtlCommandBuffer&) {
    std::lock_guard l(m);
    order.push_back(0);
  });
  cb->addCompletedHandler([&](MtlCommandBuffer&) {
    std::lock_guard l(m);
    order.push_back(1);
  });
  RenderPassDescriptor pass;
  pass.colour = target;
  // The clear colour is indexed red, green, blue, alpha, even though the texture stores its bytes
  // as B, G, R, A.
  pass.clearColour[2] = 1;  // blue
  pass.clearColour[3] = 1;
  MtlRenderEncoder* e = cb->renderEncoder(pass);
  e->setPipeline(pipe);
  const float red[4] = {1, 0, 0, 1};
  e->setUniformBytes(red, sizeof red);
  e->setVertexBuffer(quad, 0, 2);
  e->drawIndexed(PrimitiveType::TriangleStrip, 4, quad, 128);
  // Four indices from byte 140 would reach byte 156 of a 144-byte buffer. The buffer still has to
  // complete, with the first draw intact.
  e->drawIndexed(PrimitiveType::TriangleStrip, 4, quad, 140);  // runs past the end: skipped
  e->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(cb->status(), CommandBufferStatus::Completed);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  std::vector<uint8_t> px(8 * 4 * 4);
  // 32 is the length of a destination row in bytes: 8 texels of 4 bytes.
  ASSERT_TRUE(target->getBytes(px.data(), 32, 0, 0, 8, 4));
  // BGRA bytes: row 0 (top) red, row 3 (bottom) blue.
  EXPECT_EQ((std::array<uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  const size_t bottom = 3 * 32;
  EXPECT_EQ((std::array<uint8_t, 4>{px[bottom], px[bottom + 1], px[bottom + 2], px[bottom + 3]}),
            (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(MetalLayer, UploadAndReadBackKeepRowOrder) {
  TexturePtr t = device_->newTexture({kPixelFormatRGBA8, 2, 2, kUsageShaderRead});
  ASSERT_TRUE(t);
  // All sixteen bytes differ, so swapped rows, columns or channels would show in the comparison.
  const uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_TRUE(t->replaceRegion(0, 0, 2, 2, in, 8));
  uint8_t out[16] = {};
  ASSERT_TRUE(t->getBytes(out, 8, 0, 0, 2, 2));
  EXPECT_EQ(0, std::memcmp(in, out, 16));
  // Columns 1 and 2 are asked for where only 0 and 1 exist.
  EXPECT_FALSE(t->replaceRegion(1, 1, 2, 2, in, 8));  // leaves the texture
  EXPECT_FALSE(t->replaceRegion(0, 0, 2, 2, in, 4));  // row too short
}

TEST_F(MetalLayer, BadTextureSizesFail) {
  EXPECT_FALSE(device_->newTexture({kPixelFormatBGRA8, 0, 4, kUsageShaderRead}));
  // One past the largest side the device reports, so the limit itself is tested on any driver.
  EXPECT_FALSE(device_->newTexture({kPixelFormatBGRA8, device_->maxTextureSize() + 1, 4, kUsageShaderRead}));
  EXPECT_FALSE(device_->newTexture({12345, 4, 4, kUsageShaderRead}));
}

TEST_F(MetalLayer, UncommittedBufferRunsItsReleaseHandlerOnce) {
  std::atomic<int> released{0};
  {
    // The queue handle is a temporary that is gone after this statement, so the buffer has to work
    // without its caller keeping the queue. Leaving the scope without a commit then drops the
    // buffer.
    CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
    cb->addReleaseHandler([&] { ++released; });
  }
  EXPECT_EQ(released.load(), 1);
  CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
  cb->addReleaseHandler([&] { ++released; });
  cb->commit();
  cb->waitUntilCompleted();
  cb.reset();
  // One release for each buffer: a handler that ran both at completion and at destruction would
  // make it three.
  EXPECT_EQ(released.load(), 2);
}

TEST_F(MetalLayer, BuffersReplayInCommitOrder) {
  CommandQueuePtr q = device_->newCommandQueue();
  std::mutex m;
  std::vector<int> order;
  std::vector<CommandBufferPtr> bufs;
  for (int i = 0; i < 5; ++i) {
    CommandBufferPtr cb = q->commandBuffer();
    // i is captured by value because the loop changes it before the closure need have run; order
    // and its mutex are shared by reference.
    cb->encodeCustom([&, i] {
      std::lock_guard l(m);
      order.push_back(i);
    });
    cb->commit();
    bufs.push_back(cb);
  }
  // Each buffer is waited for before order is read, which also keeps the captured locals alive
  // until the last closure is done.
  for (auto& b : bufs) b->waitUntilCompleted();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A 5 x 3 BGRA surface: its rows (64 bytes) are longer than the texels.
SharedSurfaceRef bgraSurface(uint32_t w = 5, uint32_t h = 3) {
  // No row length is set, so the surface chooses its own and the helpers below must ask for it
  // instead of assuming width * 4.
  SurfaceProperties p;
  p.width = w;
  p.height = h;
  p.bytesPerElement = 4;
  p.pixelFormat = kPixelFormatBGRA8;
  return SharedSurface::create(p);
}

// Fills from fromRow down to the last row, leaving the rows above alone: with 3 rows, 2 rewrites
// only the bottom one. It returns void because the fatal assertions need that.
void fillSurface(SharedSurface& s, int fromRow, std::array<uint8_t, 4> bgra) {
  ASSERT_TRUE(s.lock(LockMode::ReadWrite));
  auto* base = static_cast<uint8_t*>(s.baseAddress());
  for (uint32_t y = static_cast<uint32_t>(fromRow); y < s.height(); ++y)
    for (uint32_t x = 0; x < s.width(); ++x) std::memcpy(base + y * s.bytesPerRow() + x * 4, bgra.data(), 4);
  ASSERT_TRUE(s.unlock(LockMode::ReadWrite));
}

// Uses the surface's own stride on a copy from copySurface: with 64-byte rows, pixel (4, 2) starts
// at 2 * 64 + 16 = 144.
std::array<uint8_t, 4> surfacePixel(const std::vector<uint8_t>& copy, const SharedSurface& s, int x, int y) {
  const size_t at = static_cast<size_t>(y) * s.bytesPerRow() + static_cast<size_t>(x) * 4;
  return {copy[at], copy[at + 1], copy[at + 2], copy[at + 3]};
}

// Copies whole rows with their padding, so the copy keeps the surface's layout and can be examined
// after the lock is given up.
std::vector<uint8_t> copySurface(SharedSurface& s) {
  s.lock(LockMode::ReadOnly);
  auto* base = static_cast<const uint8_t*>(s.baseAddress());
  std::vector<uint8_t> out(base, base + s.bytesPerRow() * s.height());
  s.unlock(LockMode::ReadOnly);
  return out;
}

TEST_F(MetalLayer, SurfaceTextureTakesCpuWritesAndGivesBackGpuWrites) {
  SharedSurfaceRef surface = bgraSurface();
  ASSERT_TRUE(surface);
  const uint32_t all = kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget;
  TexturePtr t = device_->newTextureOnSurface({kPixelFormatBGRA8, 5, 3, all}, surface, 0);
  ASSERT_TRUE(t);
  fillSurface(*surface, 0, {1, 2, 3, 4});
  std::vector<uint8_t> px(5 * 3 * 4);
  ASSERT_TRUE(t->getBytes(px.data(), 20, 0, 0, 5, 3));
  // Byte 56 is the last texel, (2 * 5 + 4) * 4, in the packed copy. Had the surface's longer rows
  // been read as packed ones, this texel would be wrong.
  EXPECT_EQ((std::array<uint8_t, 4>{px[56], px[57], px[58], px[59]}), (std::array<uint8_t, 4>{1, 2, 3, 4}));

  // The CPU writes the bottom row again; a pass that keeps the texture and
  // draws the top half red must see that write and hand all of it back.
  fillSurface(*surface, 2, {9, 9, 9, 9});
  RenderPipelineDescriptor pd;
  pd.label = "surface";
  pd.vertex = &kVertex;
  pd.fragment = &kFragment;
  pd.blend.enabled = false;
  RenderPipelinePtr pipe = device_->newRenderPipeline(pd);
  ASSERT_TRUE(pipe);
  BufferPtr quad = topHalfQuad(*device_);
  CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
  std::vector<uint8_t> atCompletion;
  // The copy is made inside the handler, so the rendered pixels must have reached the surface
  // before completion handlers run, not merely before waitUntilCompleted() returns.
  cb->addCompletedHandler([&](MtlCommandBuffer&) { atCompletion = copySurface(*surface); });
  RenderPassDescriptor pass;
  pass.colour = t;
  // Loading is what makes the CPU's rows visible: a clear would wipe the nines that the last pixel
  // check looks for.
  pass.colourLoad = LoadAction::Load;
  MtlRenderEncoder* e = cb->renderEncoder(pass);
  e->setPipeline(pipe);
  const float red[4] = {1, 0, 0, 1};
  e->setUniformBytes(red, sizeof red);
  e->setVertexBuffer(quad, 0, 2);
  e->drawIndexed(PrimitiveType::TriangleStrip, 4, quad, 128);
  e->endEncoding();
  // Taken after the last CPU write and before the commit, so a later difference comes from the GPU
  // pass.
  const uint32_t seedBefore = surface->seed();
  cb->commit();
  cb->waitUntilCompleted();
  ASSERT_FALSE(atCompletion.empty());
  EXPECT_EQ(surfacePixel(atCompletion, *surface, 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  // With 3 rows the quad's lower edge falls 1.5 rows down, through the pixel centres of row 1. The
  // check expects that row to be drawn, while row 2 keeps what the CPU wrote.
  EXPECT_EQ(surfacePixel(atCompletion, *surface, 4, 1), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(surfacePixel(atCompletion, *surface, 4, 2), (std::array<uint8_t, 4>{9, 9, 9, 9}));
  EXPECT_NE(surface->seed(), seedBefore);  // readers of the surface see it changed
}

TEST_F(MetalLayer, SurfacePlanesThatCannotHoldTheTextureAreRefused) {
  SharedSurfaceRef surface = bgraSurface();
  ASSERT_TRUE(surface);
  struct Case {
    const char* what;
    SharedSurfaceRef surface;
    TextureDescriptor desc;
    uint32_t plane;
  };
  // Each case breaks one condition of a 5 x 3 surface with 4-byte elements. Six BGRA texels need
  // 24 bytes and would fit the 64-byte row, so that refusal has to come from the plane's width and
  // not from its stride.
  const Case cases[] = {
      {"no surface", nullptr, {kPixelFormatBGRA8, 5, 3, kUsageShaderRead}, 0},
      {"no such plane", surface, {kPixelFormatBGRA8, 5, 3, kUsageShaderRead}, 1},
      {"8-byte texels on 4-byte elements", surface, {kPixelFormatRGBA16, 5, 3, kUsageShaderRead}, 0},
      {"wider than the plane", surface, {kPixelFormatBGRA8, 6, 3, kUsageShaderRead}, 0},
      {"taller than the plane", surface, {kPixelFormatBGRA8, 5, 4, kUsageShaderRead}, 0},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(device_->newTextureOnSurface(c.desc, c.surface, c.plane)) << c.what;
}

// Work runs in whole 4 x 4 groups, so a grid that is no multiple of 4 starts invocations beyond
// its edge. The kernel drops those by comparing with zeloThreadsPerGrid, which the test does not
// set and the layer has to supply.
const ShaderFunction kFillKernel{"fillKernel",
                                 R"(#version 450 core
layout(local_size_x = 4, local_size_y = 4) in;
layout(rgba8, binding = 0) uniform writeonly image2D dst;
layout(std430, binding = 3) readonly buffer Rows { vec4 colours[]; };
layout(std140, binding = 1) uniform Params { vec4 tint; };
uniform uvec3 zeloThreadsPerGrid;
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= zeloThreadsPerGrid.x || p.y >= zeloThreadsPerGrid.y) return;
  imageStore(dst, ivec2(p), colours[p.y] * tint);
}
)",
                                 {}};

TEST_F(MetalLayer, ComputeWritesExactlyTheGridIntoASurfaceTexture) {
  SharedSurfaceRef surface = bgraSurface(6, 5);
  ASSERT_TRUE(surface);
  // The surface is one column and two rows larger than the 5 x 3 grid, and the sevens there reveal
  // any write outside it.
  fillSurface(*surface, 0, {7, 7, 7, 7});
  const uint32_t all = kUsageShaderRead | kUsageShaderWrite | kUsageRenderTarget;
  TexturePtr t = device_->newTextureOnSurface({kPixelFormatBGRA8, 6, 5, all}, surface, 0);
  ASSERT_TRUE(t);
  ComputePipelinePtr fill = device_->newComputePipeline({"fill", &kFillKernel});
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->threadsPerThreadgroup(0), 4u);
  // One 16-byte vec4 for each row of the grid; the kernel picks its colour by p.y.
  BufferPtr rows = device_->newBuffer(3 * 16);
  const float colours[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  std::memcpy(rows->contents(), colours, sizeof colours);

  CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
  MtlComputeEncoder* e = cb->computeEncoder();
  ASSERT_TRUE(e);
  e->dispatchThreads({5, 3, 1});  // no pipeline yet: skipped
  e->setPipeline(fill);
  e->setTexture(t, 0);
  e->setBuffer(rows, 0, 3);
  const float tint[4] = {1, 1, 1, 1};
  e->setBytes(tint, sizeof tint, 1);
  // Eight by four invocations start and 15 of them store a texel. The empty dispatch above must
  // not have spoilt the encoder for this one.
  e->dispatchThreads({5, 3, 1});  // two groups across, one down; the kernel skips the rest
  e->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();

  std::vector<uint8_t> copy = copySurface(*surface);
  // The kernel stores red as (1, 0, 0, 1), and the surface holds it in BGRA order as 0, 0, 255,
  // 255.
  EXPECT_EQ(surfacePixel(copy, *surface, 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(surfacePixel(copy, *surface, 4, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(surfacePixel(copy, *surface, 4, 2), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(surfacePixel(copy, *surface, 5, 0), (std::array<uint8_t, 4>{7, 7, 7, 7}));  // outside the grid
  EXPECT_EQ(surfacePixel(copy, *surface, 0, 3), (std::array<uint8_t, 4>{7, 7, 7, 7}));

  const ShaderFunction broken{
      "broken", "#version 450 core\nlayout(local_size_x = 1) in;\nvoid main() { oops; }\n", {}};
  EXPECT_FALSE(device_->newComputePipeline({"broken", &broken}));
  EXPECT_FALSE(device_->newComputePipeline({"none", nullptr}));
}

TEST_F(MetalLayer, GuestWorkSeesGLDefaultsAndLeavesTheLayerIntact) {
  TexturePtr target = device_->newTexture({kPixelFormatBGRA8, 4, 4, kUsageRenderTarget | kUsageShaderRead});
  RenderPipelineDescriptor pd;
  pd.label = "after guest";
  pd.vertex = &kVertex;
  pd.fragment = &kFragment;
  pd.blend.enabled = false;
  RenderPipelinePtr pipe = device_->newRenderPipeline(pd);
  ASSERT_TRUE(target && pipe);
  BufferPtr quad = topHalfQuad(*device_);
  CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
  const float red[4] = {1, 0, 0, 1};
  // Only the target is set, so the pass clears it first, to an alpha of 0 that the last check
  // relies on.
  RenderPassDescriptor pass;
  pass.colour = target;
  MtlRenderEncoder* e = cb->renderEncoder(pass);
  e->setPipeline(pipe);
  e->setUniformBytes(red, sizeof red);
  e->setVertexBuffer(quad, 0, 2);
  e->setScissor(0, 0, 4, 4);
  e->drawIndexed(PrimitiveType::TriangleStrip, 4, quad, 128);
  e->endEncoding();
  GLint origin = 0;
  cb->encodeCustom([&] {
    // Runs at replay, between the two passes. The value is kept and compared after the wait, once
    // the closure has finished.
    glGetIntegerv(GL_CLIP_ORIGIN, &origin);
    // A guest that leaves its own state behind.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // If this state leaked into the next pass, the colour mask would block its writes and the
    // scissor would confine it to one pixel.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glUseProgram(0);
  });
  // The second pass keeps the red of the first, so a green draw that went missing would leave red
  // in the top rows and not a clear colour.
  pass.colourLoad = LoadAction::Load;
  e = cb->renderEncoder(pass);
  e->setPipeline(pipe);
  const float green[4] = {0, 1, 0, 1};
  e->setUniformBytes(green, sizeof green);
  e->setVertexBuffer(quad, 0, 2);
  e->setScissor(0, 0, 4, 4);
  e->drawIndexed(PrimitiveType::TriangleStrip, 4, quad, 128);
  e->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(origin, GL_LOWER_LEFT);
  std::vector<uint8_t> px(4 * 4 * 4);
  ASSERT_TRUE(target->getBytes(px.data(), 16, 0, 0, 4, 4));
  // Top rows green everywhere (colour mask and scissor restored), bottom clear.
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ((std::array<uint8_t, 4>{px[x * 4], px[x * 4 + 1], px[x * 4 + 2], px[x * 4 + 3]}),
              (std::array<uint8_t, 4>{0, 255, 0, 255}))
        << x;
  // Byte 51 is the alpha of the first pixel in row 3, still at its cleared value because both
  // quads end at the middle.
  EXPECT_EQ(px[3 * 16 + 3], 0);
}

// The same 32-byte vertices read as attributes.
const ShaderFunction kAttributeVertex{"attributeVertex",
                                      R"(#version 450 core
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
)",
                                      {},
                                      {{0, 4, 0}},
                                      32};

TEST_F(MetalLayer, AttributeDrawsStayInsideTheirVertexBuffer) {
  TexturePtr target = device_->newTexture({kPixelFormatBGRA8, 4, 4, kUsageRenderTarget | kUsageShaderRead});
  RenderPipelineDescriptor pd;
  pd.label = "attributes";
  pd.vertex = &kAttributeVertex;
  pd.fragment = &kFragment;
  pd.blend.enabled = false;
  RenderPipelinePtr pipe = device_->newRenderPipeline(pd);
  ASSERT_TRUE(target && pipe);
  BufferPtr quad = topHalfQuad(*device_);  // four vertices, then indices 0 1 2 3 at byte 128
  // Indices that name a fifth vertex, and the last three read from byte 132.
  BufferPtr bad = device_->newBuffer(16);
  // The 144-byte buffer holds four whole 32-byte vertices. Vertex 4 would take bytes 128 to 159;
  // its first 16 would still fit, yet the draw has to be refused.
  const uint32_t beyond[4] = {0, 1, 2, 4};
  std::memcpy(bad->contents(), beyond, sizeof beyond);
  struct Draw {
    const char* what;
    BufferPtr indices;
    size_t offset;
    int32_t baseVertex;
    bool drawn;
  };
  // The base is added to each index, so -1 turns index 0 into vertex -1, and 1 turns index 3 into
  // vertex 4. The indices themselves are valid in both cases, which shows that the sum is what
  // gets checked.
  const Draw draws[] = {
      {"in range", quad, 128, 0, true},
      {"index past the vertices", bad, 0, 0, false},
      {"base vertex below zero", quad, 128, -1, false},
      {"base vertex past the end", quad, 128, 1, false},
  };
  // Each case has its own buffer and a pass that clears, so the red of the drawn case cannot carry
  // over into the ones that must stay empty.
  for (const Draw& d : draws) {
    CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
    RenderPassDescriptor pass;
    pass.colour = target;
    MtlRenderEncoder* e = cb->renderEncoder(pass);
    e->setPipeline(pipe);
    const float red[4] = {1, 0, 0, 1};
    e->setUniformBytes(red, sizeof red);
    e->setVertexBuffer(quad, 0, 2);
    e->drawIndexed(PrimitiveType::TriangleStrip, 4, d.indices, d.offset, d.baseVertex);
    e->drawPrimitives(PrimitiveType::TriangleStrip, 2, 4);  // vertices 2 to 5 of 4: skipped
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    std::vector<uint8_t> px(4 * 4 * 4);
    ASSERT_TRUE(target->getBytes(px.data(), 16, 0, 0, 4, 4));
    // A refused draw leaves the cleared 0 in the red byte, which is third in BGRA order.
    EXPECT_EQ(px[2], d.drawn ? 255 : 0) << d.what;  // red of the top-left pixel
    EXPECT_EQ(px[3 * 16 + 2], 0) << d.what;         // the bottom half is never drawn
  }
}

TEST_F(MetalLayer, LeanDrawsRunTheLeanVariant) {
  // Without ZELO_LEAN each fragment is discarded, so red can reach the target only through the
  // build of this shader that defines it.
  ShaderFunction discardAll{"discardAll", R"(#version 450 core
layout(std140, binding = 1) uniform U { vec4 colour; };
out vec4 fragColour;
void main() {
#ifndef ZELO_LEAN
  discard;
#endif
  fragColour = colour;
}
)"};
  // Asks for the second build; setLeanFragments below then chooses between the two for the draws
  // that follow it.
  discardAll.leanVariant = true;
  TexturePtr target = device_->newTexture({kPixelFormatBGRA8, 4, 4, kUsageRenderTarget | kUsageShaderRead});
  RenderPipelineDescriptor pd;
  pd.label = "lean";
  pd.vertex = &kVertex;
  pd.fragment = &discardAll;
  pd.blend.enabled = false;
  RenderPipelinePtr pipe = device_->newRenderPipeline(pd);
  ASSERT_TRUE(target && pipe);
  BufferPtr quad = topHalfQuad(*device_);
  // Both rounds use the same pipeline, and each clears the target, so the encoder's switch alone
  // accounts for the different result.
  for (bool lean : {false, true}) {
    CommandBufferPtr cb = device_->newCommandQueue()->commandBuffer();
    RenderPassDescriptor pass;
    pass.colour = target;
    MtlRenderEncoder* e = cb->renderEncoder(pass);
    e->setPipeline(pipe);
    e->setLeanFragments(lean);
    const float red[4] = {1, 0, 0, 1};
    e->setUniformBytes(red, sizeof red);
    e->setVertexBuffer(quad, 0, 2);
    e->drawIndexed(PrimitiveType::TriangleStrip, 4, quad, 128);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    std::vector<uint8_t> px(4 * 4 * 4);
    ASSERT_TRUE(target->getBytes(px.data(), 16, 0, 0, 4, 4));
    EXPECT_EQ(px[2], lean ? 255 : 0) << lean;
  }
}

}  // namespace
}  // namespace zelo::gpu
