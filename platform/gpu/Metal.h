#pragma once
// The command-buffer GPU layer the render core draws with: a device, command
// queues, command buffers with scheduled and completed handlers, render
// encoders that record, textures, CPU-mapped buffers, samplers, depth-stencil
// states and render pipelines, all on OpenGL 4.5 core.
//
// Execution model. Encoders only record. A committed command buffer goes to
// the device's GPU thread, which owns the device context and replays buffers
// in commit order, each followed by a fence. The completion thread (a second
// context of the same share group) waits the fences in order and runs each
// buffer's scheduled handlers (replay began) and completed handlers.
//
// Textures on a shared surface plane stay in step with it: before a command
// buffer that uses one replays, CPU writes (made under the surface's
// read-write lock, which moves its seed) are uploaded; what a buffer draws or
// computes into one is read into a pixel-pack buffer at the end of the
// replay and copied into the surface when the buffer completes, before its
// completed handlers run.
//
// Coordinates: every device context runs with glClipControl(GL_UPPER_LEFT,
// GL_ZERO_TO_ONE), so clip depth is 0 to 1, texel row 0 is the top row, and
// viewports, scissors, uploads and read-backs count rows from the top.
//
// No GL or EGL header is included here; GL names are plain integers.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SharedSurface.h"
#include "platform/gpu/GLDevice.h"

namespace zelo::gpu {

// Pixel formats by number. 70, 80 and 110 are the numbers stored files and
// pipeline keys use; the others are ours, all below 65536.
enum PixelFormat : uint32_t {
  kPixelFormatInvalid = 0,
  kPixelFormatR8 = 10,
  kPixelFormatR16 = 20,
  kPixelFormatRG8 = 30,
  kPixelFormatRG16 = 60,
  kPixelFormatRGBA8 = 70,
  kPixelFormatBGRA8 = 80,  // stored as GL_RGBA8, moved in BGRA byte order
  kPixelFormatRGBA16 = 110,
  kPixelFormatRGBA32F = 125,  // float render targets (shader generators)
  kPixelFormatDepth32FStencil8 = 260,
};
// Bytes of one texel as uploaded and read back; 0 for an unknown format.
size_t pixelFormatBytes(uint32_t format);

enum TextureUsage : uint32_t {
  kUsageShaderRead = 1,
  kUsageShaderWrite = 2,
  kUsageRenderTarget = 4,
};

enum PurgeableState : int { kPurgeableKeepCurrent = 1, kPurgeableNonVolatile = 2, kPurgeableVolatile = 3 };

class MtlDevice;
struct DeviceCore;

class MtlTexture : public std::enable_shared_from_this<MtlTexture> {
 public:
  ~MtlTexture();
  MtlTexture(const MtlTexture&) = delete;
  MtlTexture& operator=(const MtlTexture&) = delete;

  unsigned name() const { return name_; }
  uint32_t pixelFormat() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t usage() const { return usage_; }
  uint64_t serial() const { return serial_; }

  std::string label() const;
  void setLabel(const std::string& label);  // also the GL object label

  // Tracked textures are private textures whose release the buffer cleanup
  // defers; the flag is set by their owner.
  bool tracked() const { return tracked_.load(); }
  void setTracked(bool on) { tracked_.store(on); }
  // Marks the contents disposable; volatile invalidates the texel storage.
  void setPurgeableState(int state);
  int purgeableState() const { return purgeable_.load(); }

  int mipLevels() const { return mipLevels_; }
  // Makes the smaller levels of a mipmapped texture from level 0.
  void generateMipmaps();
  // Replaces a region of mip level 0 with rows of rowBytes, top row first.
  // False (logged) when the region leaves the texture or rowBytes is short.
  bool replaceRegion(int x, int y, int width, int height, const void* bytes, size_t rowBytes);
  // Reads a region back, rows top first; false (logged) on a bad region.
  bool getBytes(void* dst, size_t rowBytes, int x, int y, int width, int height) const;

  // The surface plane the texture lives on, or null.
  const zelo::SharedSurfaceRef& surface() const { return surface_; }
  uint32_t surfacePlane() const { return plane_; }
  // Uploads the surface plane when the CPU wrote it since the texture last
  // matched it. For GPU users outside command buffers (image contexts); any
  // thread. Nothing for a texture without a surface.
  void syncFromSurface();

 private:
  friend class MtlDevice;
  friend struct DeviceCore;
  friend class MtlCommandBuffer;
  MtlTexture(std::shared_ptr<DeviceCore> core, unsigned name, uint32_t format, int w, int h, uint32_t usage);
  // GPU thread: upload a stale surface; start the read of what the GPU wrote.
  void uploadIfStale();
  void packForSurface();
  // After the writing buffer's fence: copy the packed texels into the surface.
  void landInSurface();
  std::shared_ptr<DeviceCore> core_;
  unsigned name_ = 0;
  uint32_t format_ = 0;
  int width_ = 0;
  int height_ = 0;
  uint32_t usage_ = 0;
  int mipLevels_ = 1;
  uint64_t serial_ = 0;
  mutable std::mutex labelMutex_;
  std::string label_;
  std::atomic<bool> tracked_{false};
  std::atomic<int> purgeable_{kPurgeableNonVolatile};

  zelo::SharedSurfaceRef surface_;
  uint32_t plane_ = 0;
  std::mutex syncMutex_;     // uploads and landings of this texture
  uint32_t syncedSeed_ = 0;  // the surface seed the texture last matched
  bool synced_ = false;      // false: the first use uploads what the surface holds
  unsigned packBuffer_ = 0;  // persistently mapped, GPU thread makes it
  const void* packMap_ = nullptr;
  bool packPending_ = false;
};
using TexturePtr = std::shared_ptr<MtlTexture>;

// A buffer whose storage the CPU writes through contents() while the GPU
// reads it (persistently mapped, coherent).
class MtlBuffer {
 public:
  ~MtlBuffer();
  MtlBuffer(const MtlBuffer&) = delete;
  MtlBuffer& operator=(const MtlBuffer&) = delete;
  unsigned name() const { return name_; }
  size_t length() const { return length_; }
  void* contents() const { return contents_; }
  void setLabel(const std::string& label);
  std::string label() const;

 private:
  friend class MtlDevice;
  MtlBuffer(std::shared_ptr<DeviceCore> core, unsigned name, size_t length, void* contents);
  std::shared_ptr<DeviceCore> core_;
  unsigned name_ = 0;
  size_t length_ = 0;
  void* contents_ = nullptr;
  mutable std::mutex labelMutex_;
  std::string label_;
};
using BufferPtr = std::shared_ptr<MtlBuffer>;

enum class AddressMode { ClampToEdge, ClampToZero };
enum class Filter { Nearest, Linear };
struct SamplerDescriptor {
  AddressMode address = AddressMode::ClampToEdge;
  Filter filter = Filter::Linear;
  bool normalizedCoordinates = true;
  bool mipmapped = false;  // linear between the levels of a mipmapped texture
};
class MtlSampler {
 public:
  ~MtlSampler();
  unsigned name() const { return name_; }
  const SamplerDescriptor& descriptor() const { return desc_; }

 private:
  friend class MtlDevice;
  MtlSampler(std::shared_ptr<DeviceCore> core, unsigned name, SamplerDescriptor d)
      : core_(std::move(core)), name_(name), desc_(d) {}
  std::shared_ptr<DeviceCore> core_;
  unsigned name_ = 0;
  SamplerDescriptor desc_;
};
using SamplerPtr = std::shared_ptr<MtlSampler>;

enum class CompareFunction { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class StencilOp { Keep, Zero, Replace };
struct StencilDescriptor {
  CompareFunction compare = CompareFunction::Always;
  StencilOp stencilFail = StencilOp::Keep;
  StencilOp depthFail = StencilOp::Keep;
  StencilOp pass = StencilOp::Keep;
  uint32_t readMask = 0xFF;
  uint32_t writeMask = 0xFF;
};
struct DepthStencilDescriptor {
  CompareFunction depthCompare = CompareFunction::Always;
  bool depthWrite = false;
  bool stencil = false;  // front and back use the same descriptor
  StencilDescriptor stencilDesc;
};
struct MtlDepthStencilState {
  DepthStencilDescriptor desc;
};
using DepthStencilPtr = std::shared_ptr<const MtlDepthStencilState>;

enum class BlendFactor {
  Zero,
  One,
  SourceColor,
  OneMinusSourceColor,
  SourceAlpha,
  OneMinusSourceAlpha,
  DestinationColor,
  OneMinusDestinationColor,
  DestinationAlpha,
  OneMinusDestinationAlpha,
};
enum class BlendOp { Add, Subtract, ReverseSubtract, Min, Max };
struct BlendState {
  bool enabled = true;
  BlendFactor srcRGB = BlendFactor::One, srcAlpha = BlendFactor::One;
  BlendFactor dstRGB = BlendFactor::OneMinusSourceAlpha, dstAlpha = BlendFactor::OneMinusSourceAlpha;
  BlendOp opRGB = BlendOp::Add, opAlpha = BlendOp::Add;
  bool operator==(const BlendState&) const = default;
};

// A GLSL function of the shader library: its source and, for fragment
// functions, which sampler index samples each texture unit (-1: none).
// A vertex function may fetch its indices itself: with the uniforms
// zeloIndexBase (first index, in 32-bit words from the start of binding 2;
// -1 for a non-indexed draw) and zeloBaseVertex, an indexed draw whose index
// buffer is the vertex buffer runs as a plain draw. Software rasterisers then
// never read an index buffer the shaders may write, which would flush them.
//
// A vertex function with a vertexStride reads its vertices as float
// attributes of the buffer set at index 2 (stride bytes apart) instead of
// pulling them from the storage buffer: the rasteriser's own vertex fetch and
// cache are much faster than shader loads on software rasterisers. Such draws
// check their indices against the vertices the bound buffer holds and skip
// (logged) a draw that would fetch outside it.
struct VertexAttribute {
  uint32_t location = 0;
  uint32_t components = 4;
  uint32_t offset = 0;  // bytes from the start of a vertex
};
struct ShaderFunction {
  ShaderFunction() = default;
  ShaderFunction(std::string n, std::string src, std::vector<int> samplers = {},
                 std::vector<VertexAttribute> attrs = {}, uint32_t stride = 0)
      : name(std::move(n)),
        source(std::move(src)),
        samplerForUnit(std::move(samplers)),
        attributes(std::move(attrs)),
        vertexStride(stride) {}
  std::string name;
  std::string source;
  std::vector<int> samplerForUnit;
  std::vector<VertexAttribute> attributes;
  uint32_t vertexStride = 0;  // 0: the shader pulls its vertices
  // A fragment function whose optional work (discards, extra samples) sits
  // under #ifndef ZELO_LEAN: its pipelines also build the lean variant, which
  // draws run after setLeanFragments(true). Software rasterisers shade a
  // program with discards or samples under branches far more slowly, even
  // when the branches are never taken.
  bool leanVariant = false;
};

struct RenderPipelineDescriptor {
  std::string label;
  const ShaderFunction* vertex = nullptr;
  const ShaderFunction* fragment = nullptr;
  uint32_t colourFormat = kPixelFormatBGRA8;
  uint32_t depthFormat = kPixelFormatInvalid;
  uint32_t stencilFormat = kPixelFormatInvalid;
  BlendState blend;
  bool writeColour = true;
};
class MtlRenderPipeline {
 public:
  ~MtlRenderPipeline();
  const std::string& label() const { return desc_.label; }
  const BlendState& blend() const { return desc_.blend; }
  bool writesColour() const { return desc_.writeColour; }
  uint32_t colourFormat() const { return desc_.colourFormat; }
  uint32_t depthFormat() const { return desc_.depthFormat; }
  unsigned program() const { return program_; }

 private:
  friend class MtlDevice;
  friend class MtlRenderEncoder;
  friend struct Replay;
  MtlRenderPipeline(std::shared_ptr<DeviceCore> core, unsigned program, RenderPipelineDescriptor d,
                    std::vector<int> samplerForUnit, std::vector<int> pixelLocations);
  std::shared_ptr<DeviceCore> core_;
  unsigned program_ = 0;
  RenderPipelineDescriptor desc_;
  std::vector<int> samplerForUnit_;
  std::vector<int> pixelLocations_;  // uniform location of zeloPixelCoords[unit]
  // Vertex functions that pull their indices from binding 2 too (see
  // ShaderFunction) declare these; -1 otherwise.
  int indexBaseLocation_ = -1;
  int baseVertexLocation_ = -1;
  std::shared_ptr<MtlRenderPipeline> lean_;  // the lean variant, or null
  // Vertex attributes of the vertex function: their vertex array, and the
  // bytes of one vertex; 0 when the shader pulls its vertices.
  unsigned vertexArray_ = 0;
  uint32_t vertexStride_ = 0;
};
using RenderPipelinePtr = std::shared_ptr<MtlRenderPipeline>;

enum class LoadAction { DontCare, Load, Clear };
struct RenderPassDescriptor {
  TexturePtr colour;
  LoadAction colourLoad = LoadAction::Clear;
  float clearColour[4] = {0, 0, 0, 0};
  TexturePtr depthStencil;  // depth and stencil share one texture
  LoadAction depthLoad = LoadAction::Clear;
  float clearDepth = 1.0f;
  int clearStencil = 0;
};

enum class PrimitiveType { Point, Line, LineStrip, Triangle, TriangleStrip };
enum class CullMode { None, Front, Back };
enum class Winding { Clockwise, CounterClockwise };

class MtlCommandBuffer;

class MtlRenderEncoder {
 public:
  void setPipeline(const RenderPipelinePtr& pipeline);
  void setDepthStencilState(const DepthStencilPtr& state);
  // On: the following draws run the pipeline's lean variant when it has one
  // (see ShaderFunction); the caller vouches the lean work is all they need.
  // Off again with each render pass.
  void setLeanFragments(bool on);
  void setStencilReference(uint32_t ref);
  void setCullMode(CullMode mode, Winding front = Winding::Clockwise);
  void setViewport(double x, double y, double w, double h, double znear, double zfar);
  void setScissor(int x, int y, int w, int h);
  // Uniform bytes, read by every stage from uniform binding 1.
  void setUniformBytes(const void* bytes, size_t length);
  void setFragmentTexture(const TexturePtr& texture, int unit);
  // A texture that is not the device's: a GL name made by another context of
  // its share group (the player's compressed Hap planes). The caller keeps
  // it alive until the buffer completes; it is never surface-synchronised.
  void setFragmentTextureName(unsigned name, int unit);
  void setFragmentSampler(const SamplerPtr& sampler, int index);
  // Vertices are pulled by the shaders from the storage buffer at index 2.
  void setVertexBuffer(const BufferPtr& buffer, size_t offset, int index);
  // Non-indexed draw of vertexCount vertices from vertexStart.
  void drawPrimitives(PrimitiveType type, uint32_t vertexStart, uint32_t vertexCount,
                      uint32_t instanceCount = 1);
  // 32-bit indices from indexBuffer at indexOffset bytes; a range outside the
  // buffer is logged and not drawn.
  // baseVertex is added to every index (vertices of several draws sharing
  // one buffer).
  void drawIndexed(PrimitiveType type, uint32_t indexCount, const BufferPtr& indexBuffer, size_t indexOffset,
                   int32_t baseVertex = 0);
  void endEncoding();
  bool ended() const { return ended_; }
  // The pass's colour clear is left out: the caller has encoded work that
  // replaces every pixel of the colour target (a copy of a picture of its
  // size), so nothing can see the cleared colour.
  void dropColourClear() { *clearColour_ = false; }

 private:
  friend class MtlCommandBuffer;
  explicit MtlRenderEncoder(MtlCommandBuffer* owner) : owner_(owner) {}
  MtlCommandBuffer* owner_;
  bool ended_ = false;
  bool pipelineSet_ = false;
  // Read when the pass begins on the GPU thread, after the buffer's commit.
  std::shared_ptr<bool> clearColour_ = std::make_shared<bool>(true);
};

struct ComputePipelineDescriptor {
  std::string label;
  const ShaderFunction* kernel = nullptr;  // GLSL compute shader
};
class MtlComputePipeline {
 public:
  ~MtlComputePipeline();
  const std::string& label() const { return label_; }
  unsigned program() const { return program_; }
  // The work-group size the kernel declares (its local_size).
  uint32_t threadsPerThreadgroup(int axis) const { return axis >= 0 && axis < 3 ? localSize_[axis] : 0; }

 private:
  friend class MtlDevice;
  friend class MtlComputeEncoder;
  MtlComputePipeline(std::shared_ptr<DeviceCore> core, unsigned program, std::string label)
      : core_(std::move(core)), program_(program), label_(std::move(label)) {}
  std::shared_ptr<DeviceCore> core_;
  unsigned program_ = 0;
  std::string label_;
  uint32_t localSize_[3] = {1, 1, 1};
  int gridLocation_ = -1;  // uniform uvec3 zeloThreadsPerGrid, when the kernel declares it
};
using ComputePipelinePtr = std::shared_ptr<MtlComputePipeline>;

struct Size3 {
  uint32_t width = 1, height = 1, depth = 1;
};

// Compute work: texture n is both texture unit n (for sampling, with sampler
// n) and image unit n (for imageLoad and imageStore); buffer n is storage
// binding n; bytes go to uniform binding n. Every dispatch is followed by a
// full memory barrier, so later dispatches and draws see its writes.
class MtlComputeEncoder {
 public:
  void setPipeline(const ComputePipelinePtr& pipeline);
  void setTexture(const TexturePtr& texture, int index);
  void setSampler(const SamplerPtr& sampler, int index);
  void setBuffer(const BufferPtr& buffer, size_t offset, int index);
  void setBytes(const void* bytes, size_t length, int index);
  // Whole work groups of the kernel's size.
  void dispatchThreadgroups(Size3 groups);
  // At least `threads` invocations, whole groups; kernels that declare
  // uniform uvec3 zeloThreadsPerGrid receive `threads` to skip the rest.
  void dispatchThreads(Size3 threads);
  void endEncoding();
  bool ended() const { return ended_; }

 private:
  friend class MtlCommandBuffer;
  explicit MtlComputeEncoder(MtlCommandBuffer* owner) : owner_(owner) {}
  MtlCommandBuffer* owner_;
  ComputePipelinePtr pipeline_;
  bool ended_ = false;
};

enum class CommandBufferStatus { NotEnqueued, Committed, Scheduled, Completed, Error };

class MtlCommandQueue;

class MtlCommandBuffer : public std::enable_shared_from_this<MtlCommandBuffer> {
 public:
  using Handler = std::function<void(MtlCommandBuffer&)>;
  ~MtlCommandBuffer();
  MtlCommandBuffer(const MtlCommandBuffer&) = delete;
  MtlCommandBuffer& operator=(const MtlCommandBuffer&) = delete;

  // Handlers run on the completion thread; added after commit they are ignored.
  void addScheduledHandler(Handler h);
  void addCompletedHandler(Handler h);
  // Runs exactly once: when the buffer completes, or when it is destroyed
  // without ever being committed. For slots and counts that must not leak.
  void addReleaseHandler(std::function<void()> h);

  // A new render encoder for the pass; the previous encoder must have ended.
  MtlRenderEncoder* renderEncoder(const RenderPassDescriptor& pass);
  // A new compute encoder; the previous encoder must have ended.
  MtlComputeEncoder* computeEncoder();
  // Work done on the GPU thread in order with the draws (copies, uploads,
  // guests such as image contexts). It runs with GL's default clip control
  // and no framebuffer, sampler or vertex array of the layer bound; the
  // layer's state is restored afterwards. `writes` names textures the work
  // draws into, so that surface-backed ones land in their surfaces.
  void encodeCustom(std::function<void()> gpuWork, std::vector<TexturePtr> writes = {});

  void commit();
  void waitUntilScheduled();
  void waitUntilCompleted();
  CommandBufferStatus status() const;
  uint64_t serial() const { return serial_; }
  void setSerial(uint64_t s) { serial_ = s; }
  std::string label;

 private:
  friend class MtlCommandQueue;
  friend class MtlRenderEncoder;
  friend class MtlComputeEncoder;
  friend struct DeviceCore;
  friend struct Replay;
  explicit MtlCommandBuffer(std::shared_ptr<DeviceCore> core);
  void record(std::function<void(struct Replay&)> cmd);
  void runScheduled();
  void runCompleted(bool ok);
  size_t pushUniforms(const void* bytes, size_t length);
  // Surface-backed textures the buffer reads or writes.
  void noteTexture(const TexturePtr& texture, bool writes);

  std::shared_ptr<DeviceCore> core_;
  std::vector<std::function<void(struct Replay&)>> commands_;
  std::vector<uint8_t> uniformArena_;
  size_t lastUniformAt_ = 0, lastUniformLength_ = 0;
  std::vector<Handler> scheduled_;
  std::vector<Handler> completed_;
  std::vector<std::function<void()>> release_;
  std::unique_ptr<MtlRenderEncoder> encoder_;
  std::unique_ptr<MtlComputeEncoder> computeEncoder_;
  std::vector<TexturePtr> surfaceReads_, surfaceWrites_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  CommandBufferStatus status_ = CommandBufferStatus::NotEnqueued;
  bool handlersDone_ = false;
  uint64_t serial_ = 0;
};
using CommandBufferPtr = std::shared_ptr<MtlCommandBuffer>;

class MtlCommandQueue {
 public:
  CommandBufferPtr commandBuffer();
  std::string label;

 private:
  friend class MtlDevice;
  explicit MtlCommandQueue(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  std::shared_ptr<DeviceCore> core_;
};
using CommandQueuePtr = std::shared_ptr<MtlCommandQueue>;

struct TextureDescriptor {
  uint32_t pixelFormat = kPixelFormatBGRA8;
  int width = 0;
  int height = 0;
  uint32_t usage = kUsageShaderRead;
  // A full chain of smaller levels, made from level 0 by generateMipmaps():
  // for pictures drawn far smaller than they are (a large still).
  bool mipmapped = false;
};

class MtlDevice {
 public:
  // Where device contexts come from: by default an EGL surfaceless context;
  // with a real display the application registers, at start-up, one whose
  // contexts share objects with its output windows'. Null: no device.
  using ContextProvider = std::function<std::unique_ptr<GLDevice>()>;
  static void setContextProvider(ContextProvider provider);
  static ContextProvider contextProvider();

  // Brings up the GPU and completion threads on two contexts of one share
  // group. Null (logged) when no context can be made.
  static std::shared_ptr<MtlDevice> create(const ContextProvider& provider);
  static std::shared_ptr<MtlDevice> createSystemDefault();
  ~MtlDevice();

  CommandQueuePtr newCommandQueue();
  // Null (logged) for a size of 0 or beyond the GL limit or an unknown format.
  TexturePtr newTexture(const TextureDescriptor& desc);
  // A texture on a plane of a surface, kept in step with it (see above).
  // Null (logged) when the plane does not exist or its rows cannot hold the
  // texture's texels.
  TexturePtr newTextureOnSurface(const TextureDescriptor& desc, const zelo::SharedSurfaceRef& surface,
                                 uint32_t plane);
  BufferPtr newBuffer(size_t length);
  SamplerPtr newSampler(const SamplerDescriptor& desc);
  DepthStencilPtr newDepthStencilState(const DepthStencilDescriptor& desc);
  // Null (logged with the driver's message) when a function is missing or
  // the program does not link.
  RenderPipelinePtr newRenderPipeline(const RenderPipelineDescriptor& desc);
  ComputePipelinePtr newComputePipeline(const ComputePipelineDescriptor& desc);
  int maxTextureSize() const;
  // A new context in the device's share group, for a worker thread that
  // writes textures the device samples (not current anywhere). Null, logged,
  // on failure.
  std::unique_ptr<GLDevice> createSharedContext();
  // A context in the device's share group drawing into an X window through
  // an EGL window surface (see GLDevice::createSharedOnWindow): for output
  // windows, on the device's own X display only. Null, with the reason in
  // *why, on failure; not current anywhere.
  std::unique_ptr<GLDevice> createWindowContext(unsigned long xWindow, std::string* why);
  // The EGL platform of the device's display.
  DisplayPlatform displayPlatform() const;

  // Runs f on the GPU thread and waits for it (inline when called there).
  void runOnGPUThread(const std::function<void()>& f);
  // Queues f on the GPU thread without waiting (inline when called there):
  // for releases from any thread, the completion thread included.
  void postOnGPUThread(std::function<void()> f);
  bool isGPUThread() const;

  const std::shared_ptr<DeviceCore>& core() const { return core_; }

 private:
  explicit MtlDevice(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  RenderPipelinePtr newRenderPipeline(const RenderPipelineDescriptor& desc, bool lean);
  std::shared_ptr<DeviceCore> core_;
};
using DevicePtr = std::shared_ptr<MtlDevice>;

}  // namespace zelo::gpu
