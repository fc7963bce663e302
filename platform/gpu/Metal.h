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

  // Replaces a region of mip level 0 with rows of rowBytes, top row first.
  // False (logged) when the region leaves the texture or rowBytes is short.
  bool replaceRegion(int x, int y, int width, int height, const void* bytes, size_t rowBytes);
  // Reads a region back, rows top first; false (logged) on a bad region.
  bool getBytes(void* dst, size_t rowBytes, int x, int y, int width, int height) const;

 private:
  friend class MtlDevice;
  MtlTexture(std::shared_ptr<DeviceCore> core, unsigned name, uint32_t format, int w, int h, uint32_t usage);
  std::shared_ptr<DeviceCore> core_;
  unsigned name_ = 0;
  uint32_t format_ = 0;
  int width_ = 0;
  int height_ = 0;
  uint32_t usage_ = 0;
  uint64_t serial_ = 0;
  mutable std::mutex labelMutex_;
  std::string label_;
  std::atomic<bool> tracked_{false};
  std::atomic<int> purgeable_{kPurgeableNonVolatile};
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

 private:
  friend class MtlDevice;
  MtlBuffer(std::shared_ptr<DeviceCore> core, unsigned name, size_t length, void* contents);
  std::shared_ptr<DeviceCore> core_;
  unsigned name_ = 0;
  size_t length_ = 0;
  void* contents_ = nullptr;
};
using BufferPtr = std::shared_ptr<MtlBuffer>;

enum class AddressMode { ClampToEdge, ClampToZero };
enum class Filter { Nearest, Linear };
struct SamplerDescriptor {
  AddressMode address = AddressMode::ClampToEdge;
  Filter filter = Filter::Linear;
  bool normalizedCoordinates = true;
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
struct ShaderFunction {
  std::string name;
  std::string source;
  std::vector<int> samplerForUnit;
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
  void setStencilReference(uint32_t ref);
  void setCullMode(CullMode mode, Winding front = Winding::Clockwise);
  void setViewport(double x, double y, double w, double h, double znear, double zfar);
  void setScissor(int x, int y, int w, int h);
  // Uniform bytes, read by every stage from uniform binding 1.
  void setUniformBytes(const void* bytes, size_t length);
  void setFragmentTexture(const TexturePtr& texture, int unit);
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

 private:
  friend class MtlCommandBuffer;
  explicit MtlRenderEncoder(MtlCommandBuffer* owner) : owner_(owner) {}
  MtlCommandBuffer* owner_;
  bool ended_ = false;
  bool pipelineSet_ = false;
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
  // Work done on the GPU thread in order with the draws (copies, uploads).
  void encodeCustom(std::function<void()> gpuWork);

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
  friend struct DeviceCore;
  friend struct Replay;
  explicit MtlCommandBuffer(std::shared_ptr<DeviceCore> core);
  void record(std::function<void(struct Replay&)> cmd);
  void runScheduled();
  void runCompleted(bool ok);
  size_t pushUniforms(const void* bytes, size_t length);

  std::shared_ptr<DeviceCore> core_;
  std::vector<std::function<void(struct Replay&)>> commands_;
  std::vector<uint8_t> uniformArena_;
  std::vector<Handler> scheduled_;
  std::vector<Handler> completed_;
  std::vector<std::function<void()>> release_;
  std::unique_ptr<MtlRenderEncoder> encoder_;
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
  BufferPtr newBuffer(size_t length);
  SamplerPtr newSampler(const SamplerDescriptor& desc);
  DepthStencilPtr newDepthStencilState(const DepthStencilDescriptor& desc);
  // Null (logged with the driver's message) when a function is missing or
  // the program does not link.
  RenderPipelinePtr newRenderPipeline(const RenderPipelineDescriptor& desc);
  int maxTextureSize() const;

  // Runs f on the GPU thread and waits for it (inline when called there).
  void runOnGPUThread(const std::function<void()>& f);
  bool isGPUThread() const;

  const std::shared_ptr<DeviceCore>& core() const { return core_; }

 private:
  explicit MtlDevice(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}
  std::shared_ptr<DeviceCore> core_;
};
using DevicePtr = std::shared_ptr<MtlDevice>;

}  // namespace zelo::gpu
