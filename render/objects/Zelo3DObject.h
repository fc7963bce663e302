#pragma once
// The render core's drawable surface: a mesh built from a topology file
// (".topo", generated from a few parameters), from a compiled vertex-array
// file (".vtxa"), from a mix's projection dictionary (a keystone or
// projection surface of an output), or the shutter mesh of an output master.
//
// The media library makes one object per model media record. A file is read
// by one job on the shared worker pool that holds the object; the render
// thread may already hold it and skips it until `initDone`, which the job
// publishes last. Everything else (drawing, controls, warps, shutters) runs
// on the render thread.
//
// Model information: `globalInfo` is the entry of the media library's model
// information list for this number, shared with the library, which edits its
// content in place under ModelInfoLock(). `modelInfo` is this object's merged
// copy (the entry, then the topology's own "modelinfo" over it). When the
// library edits the entry it raises `rescanInfo`, and the next draw reads
// the information again.
//
// Files are outside input: what does not parse is logged and the object
// never draws; nothing is read past the bytes of the file.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/Value.h"
#include "render/objects/Camera.h"

struct mglContext;
struct mglContextProgress;
class ZeloVertexBuffer;
struct MasterPoint;
struct VignetteParams;

namespace zelo {

class MaskTexture;
class RenderMix;

// One vertex as drawn: position, a fourth float (a vertex array's normal z,
// else 0), texture s, t and vignette u, v.
struct ObjVertex {
  float x = 0, y = 0, z = 0, w = 0;
  float s = 0, t = 0;
  float u = 0, v = 0;
};
static_assert(sizeof(ObjVertex) == 32);

struct ObjPoint {
  double x = 0, y = 0;
  bool operator==(const ObjPoint&) const = default;
};
struct ObjVec3 {
  double x = 0, y = 0, z = 0;
};

// What the owner hands to one draw.
struct ModelDrawRecord {
  uint32_t texturePresent = 0;
  uint32_t textureWidth = 0, textureHeight = 0;
  uint64_t frameTime = 0;  // ns: tracked locations are evaluated at this time
  int32_t instance = 0;
  int32_t blendingMode = 0;
  uint8_t fixed = 0;
  uint8_t depth = 0;
  uint8_t showGrid = 0;
  uint8_t keepModelTransform = 0;
  uint8_t depthOffset = 0;
  float translation[3] = {0, 0, 0};
  float scale = 1;
  float scaleXYZ[3] = {1, 1, 1};
  float rotation[3] = {0, 0, 0};  // degrees
  float zoom = 0;                 // 0 counts as 1
  float opacity = 1;
  const CameraMatrix* camera = nullptr;
  const CameraMatrix* view = nullptr;
  std::shared_ptr<RenderMix> mix;
};

// One control of the model information, as stored.
struct ObjectControl {
  uint64_t location = 0;
  uint64_t location2 = 0;
  int32_t sourceKind = 0;  // 0 none, 1 DMX, 3 constant
  int32_t universe = 0;
  uint32_t address = 0;  // 0-based
  int32_t stride = 0;
  double min = 0, max = 0, offset = 0;
  int32_t valueType = 0;
  int32_t parameter = 0;
  int32_t calculation = 0;  // 0 none, 1 interpolate, 2 angle
  double calculationParameter = 0;
  int32_t index = 0;
  float scale = 0;
  float vector[3] = {1, 0, 0};
  float origin[3] = {0, 0, 0};
};

enum ObjectControlSource : int32_t { kObjectSourceNone = 0, kObjectSourceDmx = 1, kObjectSourceConst = 3 };
enum ObjectControlParameter : int32_t {
  kObjectParamPosition = 1,
  kObjectParamRotation = 2,
  kObjectParamTexPosition = 3,
  kObjectParamOpacity = 5,
  kObjectParamEyePosition = 6,
  kObjectParamIntensity = 7,
  kObjectParamVertex = 8,
};

class Zelo3DObject : public std::enable_shared_from_this<Zelo3DObject> {
 public:
  enum ModelType : int32_t { kModelTopology = 0, kModelVertexArray = 1, kModelOther = 2 };
  // Tri-state flags of the model information: key absent, false, true.
  enum TriState : int32_t { kAbsent = 0, kFalse = 1, kTrue = 2 };
  enum TopoType : int32_t {
    kTopoNone = 0,
    kTopoRect = 1,
    kTopoPixRect = 2,
    kTopoMesh = 3,
    kTopoDisc = 4,
    kTopoCylinder = 5,
    kTopoSphere = 6,
    kTopoMultiModel = 7,
    kTopoKeystone = 8,
    kTopoBeziers = 9,
    kTopoTriangles = 10,
    kTopoQuad = 11,
  };
  static constexpr int kListTriangles = 4;
  static constexpr int kListStrip = 5;

  // The object for a model file, its media number and options ({"modelinfo":
  // dictionary} or null); none when the path is empty or no file is there.
  // The file is read by a worker-pool job; until it ends nothing is drawn.
  // globalInfo: the library's shared entry for the number, when it has one.
  static std::shared_ptr<Zelo3DObject> modelWithFile(const std::string& path, uint32_t number,
                                                     const Value& options,
                                                     std::shared_ptr<Value> globalInfo = nullptr);
  // An empty object, for configureWithDictionary or configureForShuttering.
  static std::shared_ptr<Zelo3DObject> make();
  ~Zelo3DObject();

  void configureWithFile(const std::string& path, uint32_t number, const Value& options);
  // A projection or keystone surface of a mix; once only.
  void configureWithDictionary(const Value& dictionary);
  void configureForShuttering();

  // ---- Identity and model information
  const std::string& filePath() const { return filePath_; }
  uint32_t mediaNum() const { return mediaNum_; }
  ModelType modelType() const { return modelType_; }
  bool initDone() const { return initDone_.load(std::memory_order_acquire); }
  // The file job has ended (whether or not it gave geometry).
  bool configurationFinished() const { return finished_.load(std::memory_order_acquire); }
  std::shared_ptr<Value> globalInfo() const;
  void setGlobalInfo(std::shared_ptr<Value> info);
  bool rescanInfo() const { return rescanInfo_.load(); }
  void setRescanInfo(bool rescan) { rescanInfo_.store(rescan); }
  // modelInfo = the entries of globalInfo (read under ModelInfoLock) with the
  // topology's own entries over them; with apply, the tri-state flags, the
  // controls and the camera are read from it too.
  void loadModelInfo(bool apply);
  // Reads the information again when it changed since the last read; true
  // when it did.
  bool refreshModelInfo();
  Value modelInfo() const;
  TriState forceEmissive() const { return forceEmissive_.load(); }
  TriState forceFixed() const { return forceFixed_.load(); }
  TriState forceNoDepth() const { return forceNoDepth_.load(); }
  // The "emissive" answer of a model: the tri-state value.
  int32_t needsLighting() const { return forceEmissive_.load(); }
  int32_t verbose = 0;
  bool replaced = false;

  // ---- Geometry (render thread once initDone)
  TopoType topoType() const { return topoType_; }
  const std::string& typeName() const { return typeName_; }
  bool canRender() const { return canRender_; }
  bool pixelSpace() const { return pixelSpace_; }
  uint32_t rows() const { return rows_; }
  uint32_t cols() const { return cols_; }
  uint32_t vertexCount() const { return vertexCount_; }
  uint32_t indexCount() const { return indexCount_; }
  uint32_t meshIndexCount() const { return static_cast<uint32_t>(meshIndices_.size()); }
  uint32_t stride() const { return stride_; }
  uint32_t arrayType() const { return arrayType_; }
  int32_t listType() const { return listType_; }
  int32_t primitive() const { return primitive_; }
  uint32_t vDimension() const { return vDimension_; }
  bool genTex() const { return genTex_; }
  float vtxaSizeX() const { return vtxaSizeX_; }
  float vtxaSizeY() const { return vtxaSizeY_; }
  int32_t orgVertex() const { return orgVertex_; }
  const std::array<uint32_t, 9>& calPoints() const { return calPoints_; }
  ObjVec3 objectNormal() const { return objectNormal_; }
  ObjVec3 position() const { return position_; }
  ObjVec3 objectSize() const { return objectSize_; }
  float textureAspect() const { return textureAspect_; }
  ObjPoint texCentre() const { return texCentre_; }
  std::array<double, 2> bounds(int axis) const { return bounds_[axis]; }
  // Generated meshes: the working and reference vertices.
  std::span<const ObjVertex> vertices() const { return verts_; }
  std::span<const ObjVertex> rawVertices() const { return rawVerts_; }
  // Triangle (vertex arrays) or strip indices, and the grid line strip.
  std::span<const uint32_t> indices() const { return indices_; }
  std::span<const uint32_t> meshIndices() const { return meshIndices_; }
  const std::vector<ObjectControl>& controls() const { return controls_; }
  std::vector<std::shared_ptr<Zelo3DObject>> multimodels() const;
  const std::shared_ptr<MaskTexture>& vignette() const { return vignette_; }
  void setVignette(std::shared_ptr<MaskTexture> v) { vignette_ = std::move(v); }
  std::array<double, 2> vignetteSize() const;
  uint32_t vignTexName() const;
  int32_t extraTextures() const { return 0; }
  const std::array<ObjPoint, 4>& texverts() const { return texverts_; }
  const std::array<ObjPoint, 5>& kPoints() const { return kPoints_; }
  const std::array<ObjPoint, 9>& cPoints() const { return cPoints_; }
  bool vBufferNeedsUpdate() const { return vBufferNeedsUpdate_; }
  const ZeloVertexBuffer* vertexBuffer() const { return vBuffer_.get(); }
  // The upload found the grid flat and draws its outer cell.
  bool drawsOuterCell() const { return flatGrid_; }

  // ---- Drawing
  // Into the progress record's context (and pass); true when something was
  // drawn or the members of a group were asked to draw.
  bool drawWithRenderPass(mglContextProgress* pass, ModelDrawRecord* record, bool clearTexture);
  // Uploads the vertices and indices to the vertex buffer.
  void updateVertexArray();
  void enableCustomLighting(bool on);
  // Applies the controls for one draw (part of the draw; tests call it).
  void applyControls(mglContext* cx, const ModelDrawRecord* record);

  // ---- Topology warp, grid lines and calibration points
  void doTopoWarp(const std::array<ObjPoint, 9>& offsets);
  void createStandardMesh();
  void setCalPoints();

  // ---- Projection surfaces
  bool updateTexCoords(const std::array<ObjPoint, 4>& corners);
  bool updateKeystone(const std::array<ObjPoint, 5>& points);
  bool updateWarp(const std::array<ObjPoint, 9>& offsets);
  void doBuilderWarp(const std::array<ObjPoint, 9>* offsets);
  bool updateVignette(const VignetteParams* edges, double width, double height);
  // The editor's surface of a mix, rebuilt when its projection changes.
  static std::shared_ptr<Zelo3DObject> uiKeystoneForMix(const std::shared_ptr<RenderMix>& mix);
  // Moves the item's four corners (top-left, bottom-left, bottom-right,
  // top-right) by the corner warp offsets.
  void uiAdjustKeystoneVerts(const std::array<ObjPoint, 4>* outputCorners, std::array<ObjPoint, 4>& itemVerts,
                             const std::array<double, 4>& itemRect) const;
  // The editor's draw of a keystone in progress: the corners are adjusted
  // as above; the editor has no render pass to draw into, so nothing is drawn.
  void uiDraw(const std::array<ObjPoint, 4>* outputCorners, std::array<ObjPoint, 4>& itemVerts,
              const std::array<double, 4>& itemRect) const;

  // ---- Shutters
  bool isShutterObject() const { return isShutterObject_; }
  int32_t shutterMode() const { return shutterMode_; }
  bool shutterWithBlades() const { return shutterWithBlades_; }
  void setShutterMode(int mode);
  void setShutterBlade(int blade, float amount, float slope);
  void setShutterIris(float iris);
  void setShutterRotation(float degrees);
  float shutterRotation() const { return shutterRotation_; }
  float shutterScale = 1, shutterAspect = 1, shutterBlend = 0;
  int32_t shutterSubMode = 0;
  ObjPoint shutterPosition;

 private:
  Zelo3DObject() = default;

  // Readers (each false, logged, when the file gives nothing to draw).
  bool readTopology();
  bool readVertexArray();
  bool buildGrid();
  bool buildTriangles();
  void loadControls(const Value& info);
  void loadMultimodels();
  void computeCamera(const Value& info);
  void resetBounds();
  void extendBounds(const ObjVertex& v);
  void stripIndices();
  void fillVertexRecords(ObjVertex* out) const;
  bool gridIsFlat() const;
  void markForUpload() { vBufferNeedsUpdate_ = true; }
  bool drawMembers(mglContextProgress* pass, ModelDrawRecord* record, bool clearTexture);
  void shutterBlades();
  void shutterIris();

  std::string filePath_;
  uint32_t mediaNum_ = 0;
  ModelType modelType_ = kModelOther;
  std::atomic<bool> initDone_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> rescanInfo_{false};
  std::atomic<TriState> forceEmissive_{kAbsent};
  std::atomic<TriState> forceFixed_{kAbsent};
  std::atomic<TriState> forceNoDepth_{kAbsent};

  mutable std::mutex mutex_;  // guards the three below
  std::shared_ptr<Value> globalInfo_;
  Value modelInfo_ = Value::dictionary();
  Value fileModelInfo_;  // the topology's own "modelinfo"

  Value sourceDict_;
  std::vector<uint8_t> sourceData_;  // a vertex-array file as read
  std::vector<uint8_t> arrayData_;   // its vertices, in the file's layout
  std::vector<ObjVertex> verts_, rawVerts_;
  std::vector<uint32_t> indices_, meshIndices_;
  std::vector<ObjectControl> controls_;
  std::vector<std::weak_ptr<Zelo3DObject>> multimodels_;
  std::shared_ptr<MaskTexture> vignette_;
  std::string typeName_ = "rect";
  std::unique_ptr<ZeloVertexBuffer> vBuffer_;
  bool vBufferNeedsUpdate_ = false;
  // A generated grid that is one flat parallelogram with affine texture and
  // vignette coordinates draws as its outer cell: the same pixels from two
  // triangles. Where that cell's four indices lie in the buffer (bytes).
  bool flatGrid_ = false;
  uint32_t flatIndexBase_ = 0;
  bool canRender_ = false;
  bool pixelSpace_ = false;
  TopoType topoType_ = kTopoNone;
  float vtxaSizeX_ = 0, vtxaSizeY_ = 0;
  int32_t topoOrigin_ = -1;
  std::array<uint32_t, 9> calPoints_{};
  std::unique_ptr<CameraMatrix> projectionMatrix3D_, viewMatrix3D_;
  Value cameraDefinition_;
  uint64_t worldChanged_ = 0;
  bool genTex_ = false;
  float texTranslateX_ = 0, texTranslateY_ = 0;
  ObjPoint texCentre_{0.5, 0.5};
  float textureAspect_ = 1;
  int32_t orgVertex_ = -1;
  uint32_t rows_ = 0, cols_ = 0;
  uint32_t vertexCount_ = 0, indexCount_ = 0, triangleVerts_ = 0;
  uint32_t vDimension_ = 3;
  uint32_t stride_ = 32;
  uint32_t arrayType_ = 0;
  int32_t listType_ = kListStrip;
  int32_t primitive_ = 0;
  // Offsets of the components in a vertex-array record (-1 none).
  int32_t offNormal_ = -1, offTexture_ = -1, offLocation_ = 0;
  std::array<ObjPoint, 4> texverts_{};
  std::array<ObjPoint, 5> kPoints_{};
  std::array<ObjPoint, 9> cPoints_{};
  std::array<std::array<double, 2>, 3> bounds_{};
  ObjVec3 position_;
  ObjVec3 objectSize_{2, 2, 0};
  ObjVec3 objectNormal_{0, 0, 1};
  int32_t origin_ = 0;
  float rotation_ = 0;
  // The input corners of a "quad" (4) or "triangles" surface, which vertex
  // controls move; the surface is rebuilt from them.
  std::vector<ObjVertex> inputCorners_;
  bool isShutterObject_ = false, shutterWithBlades_ = false;
  float shutterRotation_ = 0;
  double shutterCos_ = 1, shutterSin_ = 0;
  int32_t shutterMode_ = -1;
};

}  // namespace zelo
