#pragma once
// A layer's picture as a flat textured quad on the global surface: placed in
// pixels of a 1920 x 1080 reference frame, fitted to the mix, rotated,
// scaled, optionally tilted about x and y through a 17 x 17 perspective mesh,
// clipped to the mix and masked through the stencil by the layer's mask code.
// With an image-remap configuration selected the picture goes to the image
// remap instead, which cuts it into screens.
#include <array>
#include <functional>
#include <memory>

#include "render/mgl/VertexBuffer.h"
#include "render/objects/Camera.h"
#include "render/objects/TnVisualObject.h"

inline constexpr int kTiltMeshCells = 16;
inline constexpr int kTiltMeshSide = kTiltMeshCells + 1;
inline constexpr int kTiltMeshVertices = kTiltMeshSide * kTiltMeshSide;
inline constexpr double kReferenceWidth = 1920.0;
inline constexpr double kReferenceHeight = 1080.0;

// What the image remap is handed to draw a picture through configuration n:
// the layer's texture and its geometry (the texture is panned by the
// layer's position, zoomed by its scale, squeezed by its x and y scales and
// turned by its rotation and spin), its colour, the output's size and the
// drawing context with the surface's projection.
struct ImageRemapRequest {
  uint32_t configuration = 0;  // 0-based
  int32_t layerCode = 0;       // draw order + 2: twice (layer index + 1), the low bit ignored
  const zelo::gpu::TexturePtr* texture = nullptr;
  uint32_t width = 0, height = 0;
  float aspect = 1;                // divisor of the texture's x scale
  float offsetX = 0, offsetY = 0;  // raw position / 4, texture pixels
  float zoom = 1;                  // overall scale
  float scaleX = 1, scaleY = 1;    // divisors
  float rotation = 0, spin = 0;    // degrees, added
  float colour[4] = {1, 1, 1, 1};  // red, green, blue multipliers and alpha
  double targetWidth = 0, targetHeight = 0;  // the world, in pixels
  int32_t blendingMode = 0;
  mglContext* context = nullptr;
  const float* baseProjection = nullptr;  // centred pixels, y downward
  void* object = nullptr;                 // the background: the host callback's visual object
  zelo::MixRect world;
  CameraMatrix projection{};
  bool levelChanged = false;
  ZeloRenderingPass* pass = nullptr;
};

// The image remap sits above the render core and registers these at
// start-up. Unregistered, a background with a remap configuration draws
// nothing.
struct ImageRemapHooks {
  // True once the multi-screen data source exists; asking raises the request
  // for it.
  std::function<bool()> dataSourceReady;
  std::function<void()> requestDataSource;
  // Command 18 draws through the request's configuration (making the
  // instance on first use); command 5 releases the instance.
  std::function<void(const ImageRemapRequest* request, std::shared_ptr<void>& instance, int command)> draw;
};
void SetImageRemapHooks(ImageRemapHooks hooks);
inline constexpr int kImageRemapDraw = 18;
inline constexpr int kImageRemapRelease = 5;

class TnBackground : public TnVisualObject {
 public:
  TnBackground();
  ~TnBackground() override;

  void SetPosition(uint16_t x, uint16_t y, uint16_t z) override;
  void Draw(ZeloRenderingPass* pass, zelo::TnMediaItem* media, const ZeloTextureSpec& spec,
            bool forced) override;
  bool DrawsTurnedTextures() const override { return true; }
  double EffectFactor() const override;
  std::array<float, 3> HalfSize() const override;
  void LegacyTransforms(const float* vector) override;
  mglContext* DrawingContext() const override;
  void SetSourceSize(int width, int height);
  void DrawMesh(mglContext* cx);

  // The mesh as last filled: 17 x 17 vertices, row by row (tests read it).
  const ZeloVertexBuffer* mesh() const { return mesh_.get(); }
  const std::array<std::array<float, 4>, 4>& corners() const { return corners_; }

  std::shared_ptr<void> remapInstance;
  zelo::gpu::TexturePtr texture;
  ZeloRenderingPass* renderRecord = nullptr;
  int32_t sourceWidth = 256, sourceHeight = 256;
  float perspectiveFactor = 1.0f;
  double tiltX = 0, tiltY = 0;
  double sinX = 0, cosX = 1, sinY = 0, cosY = 1;
  bool meshDirty = true;
  double lastLevel = -1;

 private:
  void DrawRemap(ZeloRenderingPass* pass, const ZeloTextureSpec& spec);
  void ApplyMask(mglContext* cx);
  bool HasObjectEffects() const;
  void FillMesh();

  std::array<std::array<float, 4>, 4> corners_;
  float tilt_[16];
  // The layer texture of this draw: turned upside down (spec.flipped) it is
  // drawn so only when every pixel lands on a texel centre.
  ZeloTextureSpec drawn_;
  std::unique_ptr<ZeloVertexBuffer> mesh_;
  bool meshFlat_ = false;  // the mesh as filled is a plain rectangle
};
