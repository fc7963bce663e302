#pragma once
// What the render core reads of the mixes. The mixes model lives above the
// render core (outputs/model) and registers itself here at start-up; until it
// does, no mix exists and the world is empty.
//
// Every mix a lookup answers is shared: it stays valid for as long as the
// caller holds it, even when the configuration drops it meanwhile. All
// accessors are safe to call from the render thread while the main thread
// changes the configuration.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

struct MixPoint {
  double x = 0, y = 0;
  bool operator==(const MixPoint&) const = default;
};

// Origin and size, in pixels.
struct MixRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MixRect&) const = default;
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  // An empty rectangle is inside every rectangle, as is one on its edge.
  bool contains(const MixRect& r) const;
  // The smallest rectangle holding both; an empty one adds nothing.
  MixRect unionWith(const MixRect& r) const;
};

// "{x, y}" and "{{x, y}, {w, h}}", numbers in their shortest exact form.
std::string PointText(const MixPoint& p);
std::string RectText(const MixRect& r);

// A camera matrix and its eye part: 16 matrix values, eye direction x, y, z
// and eye distance.
using MixMatrixValues = std::array<float, 20>;

class RenderMix {
 public:
  virtual ~RenderMix() = default;

  virtual int32_t mixIndex() const = 0;
  // The mix's rectangle relative to its parent.
  virtual MixRect rect() const = 0;
  // Derived geometry, brought up to date on demand.
  virtual MixRect worldrect() = 0;
  virtual MixRect camerarect() = 0;
  virtual std::array<MixPoint, 4> texVerts() = 0;
  virtual std::array<MixPoint, 4> worldVerts() = 0;
  virtual MixRect mixCamBounds() = 0;
  virtual MixRect mixWorldBounds() = 0;
  virtual MixPoint camCentre() = 0;
  virtual float mixRotation() const = 0;
  // 0 when the mix sits on the global surface.
  virtual uint32_t parent() const = 0;
  virtual uint32_t masterNum() const = 0;
  virtual std::vector<std::shared_ptr<RenderMix>> multiMixes() const = 0;
  // Null when the mix has none.
  virtual Value matrixControls() const = 0;

  // Camera matrices cached on the mix. The validity checks answer NO once
  // after every change of the global surface.
  virtual bool projectionMatrixValid() = 0;
  virtual bool viewMatrixValid() = 0;
  virtual void setProjectionMatrixValid(bool valid) = 0;
  virtual void setViewMatrixValid(bool valid) = 0;
  virtual MixMatrixValues matrixProjection() const = 0;
  virtual MixMatrixValues matrixView() const = 0;
  // Copies 16 values, or all 20 with the eye part; a null source is ignored.
  virtual void setMatrixProjection(const float* values, bool withEye) = 0;
  virtual void setMatrixView(const float* values, bool withEye) = 0;

  // The outline buffer of the mix (vertex records then 32-bit indices);
  // empty for a mix that has none.
  virtual Data outlineVertices(uint32_t* vertexCount = nullptr, uint32_t* indexCount = nullptr) {
    if (vertexCount) *vertexCount = 0;
    if (indexCount) *indexCount = 0;
    return {};
  }
  // ---- What the output render reads and sets; the defaults describe a
  // plain mix with no outputs below it. ----
  // Geometry is recomputed on next use.
  virtual void recalculate() {}
  virtual bool isOutput() const { return false; }
  virtual bool showHUD() const { return false; }
  // True when the screen shows this mix's child outputs instead of the mix.
  virtual bool renderChildren() { return false; }
  virtual std::vector<std::shared_ptr<RenderMix>> childMixes() const { return {}; }
  // Where a child output sits in its parent's screen.
  virtual MixRect parentViewport() { return {}; }
  // The "projection" dictionary, null when none.
  virtual Value projectionDictionary() const { return {}; }
  virtual void setTopoDictionary(Value) {}
  virtual void setLiveOffset(const MixPoint&) {}
};

struct RenderMixHooks {
  std::function<std::shared_ptr<RenderMix>(int32_t index)> mixAtIndex;
  std::function<MixRect()> worldRect;
  std::function<double()> worldAspect;
  std::function<uint64_t()> globalSurfaceGeneration;
  // Grows whenever outputs are added, dropped or renumbered.
  std::function<uint64_t()> outputSetGeneration;
  std::function<std::vector<std::shared_ptr<RenderMix>>()> allMixes;
};

// Registered once at start-up, before the render thread runs (an empty set
// unregisters).
void SetRenderMixHooks(RenderMixHooks hooks);

// Null when no model is registered or the mix does not exist.
std::shared_ptr<RenderMix> RenderMixAtIndex(int32_t index);
MixRect RenderWorldRect();
// 1 without a model.
double RenderWorldAspect();
uint64_t RenderGlobalSurfaceGeneration();
// 0 without a model.
uint64_t RenderOutputSetGeneration();
// Every registered mix, in ascending number; empty without a model.
std::vector<std::shared_ptr<RenderMix>> RenderAllMixes();

}  // namespace zelo
