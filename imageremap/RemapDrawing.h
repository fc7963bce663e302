#pragma once
// The remap drawing: one configuration of the image-remap data drawn as one
// batch of textured, coloured triangles. The layer's texture is cut into
// the configuration's screens, and each screen is moved, turned, repeated,
// coloured and hidden as its DMX controls say.
//
// Two callers, each with its own RemapInstance: the render core's
// background of a layer whose remap configuration is set (render thread,
// the server's data, the layer's DMX universes, the render core's drawing
// context), and the editor's preview (main thread, the editor's data and
// simulated universes). The host callback answers the drawing's questions.
//
// Geometry is rebuilt every frame; what persists in the instance is the data
// as parsed at its last load (a new data version reloads it) and the
// buffers, grown in 8192-byte steps and never shrunk. Control values read
// only inside their universe's 512 channels.
//
// Coordinates: screen positions are output pixels, origin top left, y
// downward. Texture coordinates come out relative to the texture centre,
// x right and y upward (file pixel (u, v) -> (u - w/2, h/2 - v)); the
// texture matrix (set up here) maps them onto the layer's texture, whose
// first texel row is the picture's bottom.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "imageremap/RemapData.h"
#include "platform/gpu/Metal.h"

class ZeloVertexBuffer;
struct mglContext;

namespace zelo {

struct RemapInstance;

// ---- What the host is asked ----
enum RemapHostQuery : int {
  kRemapHostUniverse = 12,       // record: RemapUniverseSlot*
  kRemapHostSupportFolder = 13,  // record: std::string*, set to the support folder
  kRemapHostHighlight = 16,      // record: RemapHighlightReport* of the highlighted screen
};
// (host context, record, query, instance); the drawing ignores the result.
using RemapHostCallback = std::function<int(void* hostContext, void* record, int query, RemapInstance* instance)>;

struct RemapUniverseSlot {
  int32_t universe = 0;             // the "universes" entry
  const uint8_t* data = nullptr;    // its 512 channels this frame, or none
};

struct RemapHighlightReport {
  int32_t notOrtho = 0;
  float selectedX = -99999, selectedY = -99999;  // the selected vertex
  float x = 0, y = 0, z = 0;                       // reference position
  float u = 0, v = 0;                              // reference texture coordinate, file pixels
};

// The rotation and zoom of one screen's texture coordinates.
struct RemapTextureTransform {
  static constexpr uint32_t kOn = 1u << 3;
  uint32_t flags = 0;
  bool centreKnown = false;
  float angle = 0;  // turns
  float k = 1;      // zoom factor
  float ksin = 0, kcos = 1;
  float cx = 0, cy = 0;  // centre, centred texture coordinates
};
// Turns and zooms (u, v) about the transform's centre when it is on.
void RotateTexturePoint(const RemapTextureTransform& t, double& u, double& v);

// One vertex as the vertex buffer holds it (the layout pipeline row 9 reads).
struct RemapVertex {
  float colour[4];
  float position[4];  // x, y, z, 0
  float texture[2];
  float unused[2];
};
static_assert(sizeof(RemapVertex) == 48);

// The drawing's parameter list (operation 15): 33 rows, then a row without
// a name.
struct RemapParameterRow {
  int64_t number;
  const char* name;
};
const RemapParameterRow* RemapParameterList();

// The drawing context of the render core's path, and where its base
// projection is (centred pixels, y downward).
struct RemapRenderContext {
  mglContext* context = nullptr;
  const float* baseProjection = nullptr;
};
// Binds a texture name to a texture unit of a context (the editor's path).
class RemapTextureBinder {
 public:
  virtual ~RemapTextureBinder() = default;
  virtual void bindTexture(uint32_t name, int unit, mglContext* context) = 0;
};

struct RemapDrawRequest {
  // Zero-based; 255 asks for a reload from the file. The drawing writes 0
  // back when it is not below the number of configurations.
  int32_t configuration = 0;
  // Twice (layer index + 1), the low bit ignored; below 2 no layer offset.
  int32_t layerCode = 2;
  uint32_t textureName = 0;  // the editor's path
  uint32_t textureWidth = 0, textureHeight = 0;
  float aspect = 0;  // 0 counts as 1
  float offsetX = 0, offsetY = 0;  // texture pixels
  float zoom = 1;
  float scaleX = 1, scaleY = 1;  // divisors
  float angle1 = 0, angle2 = 0;  // degrees, added
  float red = 1, green = 1, blue = 1;
  float alpha = 1;
  double targetWidth = 0, targetHeight = 0;  // output pixels
  int32_t dataVersion = 0;
  // The top-level data, or none: then the file in the host's support folder.
  std::shared_ptr<const Value> data;
  const Value* highlightedScreen = nullptr;  // a screen dictionary inside data
  RemapTextureBinder* textureBinder = nullptr;
  // The layer's texture in the render core: the render core's path.
  const gpu::TexturePtr* renderTexture = nullptr;
  RemapRenderContext* renderContext = nullptr;
  int32_t blendingMode = 0;
  uint8_t glFlag = 0;  // without a render-core texture: the editor's path
};

// ---- The instance: parsed data and buffers ----

struct RemapParsedControl {
  double scale = 0, offset = 0, lower = 0, upper = 0;
  int32_t universe = 0, address = 0, layerstride = 0, format = 0, parameter = 0;
  int32_t channels = 0;  // read from the address on: the format's, or the colour's
  int32_t noData = 0;    // the format's raw value without channel data
};
struct RemapParsedScreen {
  const Value* dict = nullptr;  // identity, for the highlight
  bool ortho = false;
  bool vertexScreen = false;
  std::vector<RemapVertexSpec> vertices;  // the usable ones, in order
  int32_t tmode = 0;
  std::optional<RemapPoint> tcentre, pcentre, selectedVertex;
  RemapRect active, tex;
  double z = 0;
  std::vector<RemapParsedControl> controls;
};
struct RemapParsedConfiguration {
  bool present = false;     // a dictionary
  bool hasScreens = false;  // with a "screens" array
  RemapSize texSize, displaySize;
  std::vector<RemapParsedScreen> screens;
};

struct RemapIndexList {
  std::vector<uint32_t> indices;  // capacity = bytes / 4
  uint32_t count = 0;
};

inline constexpr size_t kRemapBufferStepBytes = 8192;
inline constexpr int kRemapMostRepeats = 1024;

struct RemapInstance {
  int32_t configurationCount = 0;
  int32_t universeCount = 0;
  std::optional<int32_t> lastConfiguration;
  float scale3D = 1.0f / 240;  // kept; no screen uses it
  double textureGain = 1, positionGain = 1;
  std::shared_ptr<const Value> data;  // what the parsed configurations came from
  std::vector<RemapParsedConfiguration> configurations;
  std::vector<RemapVertex> vertices;  // capacity = bytes / 48
  size_t vertexBytes = 0;
  int32_t vertexCount = 0;  // of the last frame
  RemapIndexList listA;     // ortho screens: drawn
  RemapIndexList listB;     // the others: built, not drawn
  std::vector<RemapUniverseSlot> universes;
  std::optional<int32_t> loadedVersion;
  // The render core's vertex buffers: one the GPU is not reading is filled
  // each frame (made on the first drawn frame).
  std::vector<std::unique_ptr<ZeloVertexBuffer>> vertexBuffers;
  ZeloVertexBuffer* lastBuffer = nullptr;

  RemapInstance();
  ~RemapInstance();
};

// Fills an instance from a data dictionary, or from "MultiScreenData.plist"
// in the host's support folder when there is none.
void LoadRemapInstance(RemapInstance& instance, const RemapHostCallback& host, std::shared_ptr<const Value> data);

enum RemapOperation : int {
  kRemapOperationRelease = 5,
  kRemapOperationParameters = 15,
  kRemapOperationDraw = 18,
};
// 5: frees the instance (the slot becomes empty); 15: the address of
// RemapParameterList; 18: draws; others do nothing. 0 unless 15.
int64_t DrawImageRemap(RemapDrawRequest* request, std::shared_ptr<RemapInstance>& slot, void* hostContext,
                       const RemapHostCallback& host, int operation);

}  // namespace zelo
