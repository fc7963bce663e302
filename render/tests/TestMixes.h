/*
 * Gives tests a mix whose answers come straight from plain fields, and publishes a set of such
 * mixes through the render core's hooks. A test builds a TestMixModel, puts mixes into its map
 * under their index and changes fields as it likes; the hooks look at the map at the time of each
 * call, so later changes are seen. The hooks are global: construction replaces what was set and
 * destruction sets empty ones, so the lifetimes of two models must not overlap.
 */
#pragma once
// A mix the tests configure field by field, and the registration of a set
// of them as the render core's mixes model.
#include <map>
#include <memory>
#include <vector>

#include "render/objects/RenderMixes.h"

namespace rendertest {

// An override returns its field, or an empty or false value where there is no field, and a setter
// without a field drops what it gets. topo, liveOffset and recalcs record what was done to the
// mix, for a test to check.
struct TestMix : zelo::RenderMix {
  int32_t index = 0;
  zelo::MixRect r;
  zelo::MixRect world;
  std::array<zelo::MixPoint, 4> corners{};
  uint32_t master = 0;
  uint32_t parentIndex = 0;
  bool output = false, hud = false, children = false;
  std::vector<std::shared_ptr<zelo::RenderMix>> kids;
  zelo::MixRect viewport;
  zelo::Value projection;
  zelo::Value topo;
  zelo::MixPoint liveOffset;
  float rotation = 0;
  int recalcs = 0;

  // A mix of w x h at (x, y) of the global surface (world height worldH),
  // its corners in camera space (y up).
  static std::shared_ptr<TestMix> make(int32_t index, double x, double y, double w, double h, double worldH) {
    auto m = std::make_shared<TestMix>();
    m->index = index;
    m->r = {x, y, w, h};
    m->world = m->r;
    // Flips y: with worldH 1080, y 100 and h 200 the top is 980 and the bottom 780. The corners
    // then run top left, bottom left, bottom right, top right.
    const double top = worldH - y, bottom = worldH - y - h;
    m->corners = {{{x, top}, {x, bottom}, {x + w, bottom}, {x + w, top}}};
    return m;
  }

  int32_t mixIndex() const override { return index; }
  zelo::MixRect rect() const override { return r; }
  zelo::MixRect worldrect() override { return world; }
  zelo::MixRect camerarect() override { return world; }
  std::array<zelo::MixPoint, 4> texVerts() override { return corners; }
  std::array<zelo::MixPoint, 4> worldVerts() override { return corners; }
  zelo::MixRect mixCamBounds() override { return world; }
  zelo::MixRect mixWorldBounds() override { return world; }
  zelo::MixPoint camCentre() override { return {}; }
  float mixRotation() const override { return rotation; }
  uint32_t parent() const override { return parentIndex; }
  uint32_t masterNum() const override { return master; }
  std::vector<std::shared_ptr<zelo::RenderMix>> multiMixes() const override { return {}; }
  zelo::Value matrixControls() const override { return {}; }
  bool projectionMatrixValid() override { return false; }
  bool viewMatrixValid() override { return false; }
  void setProjectionMatrixValid(bool) override {}
  void setViewMatrixValid(bool) override {}
  zelo::MixMatrixValues matrixProjection() const override { return {}; }
  zelo::MixMatrixValues matrixView() const override { return {}; }
  void setMatrixProjection(const float*, bool) override {}
  void setMatrixView(const float*, bool) override {}
  void recalculate() override { ++recalcs; }
  bool isOutput() const override { return output; }
  bool showHUD() const override { return hud; }
  bool renderChildren() override { return children; }
  std::vector<std::shared_ptr<zelo::RenderMix>> childMixes() const override { return kids; }
  zelo::MixRect parentViewport() override { return viewport; }
  zelo::Value projectionDictionary() const override { return projection; }
  void setTopoDictionary(zelo::Value v) override { topo = std::move(v); }
  void setLiveOffset(const zelo::MixPoint& p) override { liveOffset = p; }
};

// Registers the mixes (by index) and a world of width x height; the
// generation is read from *generation when given.
class TestMixModel {
 public:
  // The hooks keep this object's address and the generation pointer, so the model must not move
  // while registered and the counter must outlive it. The aspect is height over width: 1920 by
  // 1080 gives 0.5625.
  TestMixModel(double width, double height, const uint64_t* generation = nullptr) {
    zelo::RenderMixHooks hooks;
    hooks.mixAtIndex = [this](int32_t i) -> std::shared_ptr<zelo::RenderMix> {
      auto it = mixes.find(i);
      return it == mixes.end() ? nullptr : it->second;
    };
    hooks.worldRect = [width, height] { return zelo::MixRect{0, 0, width, height}; };
    hooks.worldAspect = [width, height] { return height / width; };
    hooks.globalSurfaceGeneration = [generation] { return generation ? *generation : 0; };
    hooks.outputSetGeneration = [this] { return outputSetGeneration; };
    hooks.allMixes = [this] {
      std::vector<std::shared_ptr<zelo::RenderMix>> out;
      // The map is ordered by key, so the mixes come out in ascending index whatever order the
      // test added them in.
      for (auto& [i, m] : mixes) out.push_back(m);
      return out;
    };
    zelo::SetRenderMixHooks(hooks);
  }
  ~TestMixModel() { zelo::SetRenderMixHooks({}); }
  std::map<int32_t, std::shared_ptr<TestMix>> mixes;
  uint64_t outputSetGeneration = 0;
};

}  // namespace rendertest
