#pragma once
// Test stand-ins for what sits around the scene: media decks that show what a
// test tells them to, mixes of a given rectangle, and a global surface of a
// small image opened as the global master would open it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "media/TnMediaItem.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/objects/Maths.h"
#include "render/objects/RenderMixes.h"
#include "render/scene/RenderingPass.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/TnLayer.h"
#include "render/tests/RenderTestSupport.h"
#include "testkit/TempDir.h"

namespace scenetest {

using zelo::ifx::Image;

// A deck whose frame, suppression and open result the test sets.
class FakeDeck : public zelo::TnMediaItem {
 public:
  bool OpenMedia(const zelo::MediaSelection& s, const std::array<uint8_t, 4>&, uint64_t) override {
    ++opens;
    opened = s;
    open_ = openResult;
    return openResult;
  }
  bool Close() override {
    ++closes;
    open_ = false;
    frame = false;
    return true;
  }
  bool SetPlayMode(int mode) override {
    ++playModeCalls;
    playMode = mode;
    return true;
  }
  bool SetInFrame(int f) override {
    ++inFrameCalls;
    inFrame = f;
    return true;
  }
  bool SetOutFrame(int f) override {
    ++outFrameCalls;
    outFrame = f;
    return true;
  }
  bool UpdateFrameImages() override {
    ++frameUpdates;
    if (onUpdate) onUpdate();
    return true;
  }
  Image GetOutputImage(bool, bool) override { return frame ? image : Image(); }
  bool HasFrame() const override { return frame; }
  bool IsOutputSuppressed() const override { return suppressed; }
  bool SuspendPlayback() override {
    ++suspends;
    return true;
  }
  bool ResumePlayback() override {
    ++resumes;
    return true;
  }

  bool openResult = true;
  bool frame = false;
  bool suppressed = false;
  Image image;
  zelo::MediaSelection opened;
  int opens = 0, closes = 0, playModeCalls = 0, inFrameCalls = 0, outFrameCalls = 0;
  int frameUpdates = 0, suspends = 0, resumes = 0;
  int inFrame = -1, outFrame = -1;
  std::function<void()> onUpdate;
};

inline FakeDeck* Fake(zelo::TnMediaItem* deck) {
  return static_cast<FakeDeck*>(deck);
}

// A mix of a rectangle, centred camera, no rotation.
class FakeMix : public zelo::RenderMix {
 public:
  FakeMix(int32_t index, zelo::MixRect r) : index_(index), rect_(r) {}
  int32_t mixIndex() const override { return index_; }
  zelo::MixRect rect() const override { return rect_; }
  zelo::MixRect worldrect() override { return rect_; }
  zelo::MixRect camerarect() override { return rect_; }
  std::array<zelo::MixPoint, 4> texVerts() override { return {}; }
  std::array<zelo::MixPoint, 4> worldVerts() override { return {}; }
  zelo::MixRect mixCamBounds() override { return rect_; }
  zelo::MixRect mixWorldBounds() override { return rect_; }
  zelo::MixPoint camCentre() override { return {rect_.x + rect_.width / 2, rect_.y + rect_.height / 2}; }
  float mixRotation() const override { return 0; }
  uint32_t parent() const override { return 0; }
  uint32_t masterNum() const override { return 0; }
  std::vector<std::shared_ptr<zelo::RenderMix>> multiMixes() const override { return multi; }
  zelo::Value matrixControls() const override { return {}; }
  bool projectionMatrixValid() override { return false; }
  bool viewMatrixValid() override { return false; }
  void setProjectionMatrixValid(bool) override {}
  void setViewMatrixValid(bool) override {}
  zelo::MixMatrixValues matrixProjection() const override { return {}; }
  zelo::MixMatrixValues matrixView() const override { return {}; }
  void setMatrixProjection(const float*, bool) override {}
  void setMatrixView(const float*, bool) override {}

  std::vector<std::shared_ptr<zelo::RenderMix>> multi;

 private:
  int32_t index_;
  zelo::MixRect rect_;
};

// Mixes by index, mix 000 the whole world.
struct FakeMixes {
  std::map<int32_t, std::shared_ptr<FakeMix>> mixes;
  explicit FakeMixes(zelo::MixRect world) {
    mixes[0] = std::make_shared<FakeMix>(0, world);
    zelo::RenderMixHooks hooks;
    hooks.mixAtIndex = [this](int32_t i) -> std::shared_ptr<zelo::RenderMix> {
      auto it = mixes.find(i);
      return it == mixes.end() ? nullptr : it->second;
    };
    hooks.worldRect = [world] { return world; };
    hooks.worldAspect = [world] { return world.width / world.height; };
    hooks.globalSurfaceGeneration = [] { return uint64_t{1}; };
    zelo::SetRenderMixHooks(hooks);
  }
  ~FakeMixes() { zelo::SetRenderMixHooks({}); }
};

// Preferences in a temporary home, with the layer count set.
struct ScenePrefs {
  testkit::TempHome home;
  zelo::PrefStore prefs;
  explicit ScenePrefs(int layers = 1) {
    SetPrefsProvider(&prefs);
    SetIntPref("layercount", layers);
  }
  ~ScenePrefs() { SetPrefsProvider(nullptr); }
};

// Decks made by the layers are fake decks.
struct FakeDecks {
  FakeDecks() {
    SetMediaItemFactory([] { return std::make_unique<FakeDeck>(); });
  }
  ~FakeDecks() { SetMediaItemFactory({}); }
};

// The global surface: an image opened as the global master's beginOutput:
// opens it, with a centred, y-down pixel projection.
struct GlobalSurface {
  rendertest::TestImage target;
  int width, height;
  GlobalSurface(int w, int h, bool stencil = false) : target(w, h, 1, stencil), width(w), height(h) {}
  mglContext* open(ZeloRenderingPass* pass) {
    mglContext* cx = mglSetImageContext(&target.image);
    if (pass) {
      pass->globalContext = cx;
      pass->globalTexture = target.image.texture;
    }
    const ZeloMat4 p = MatrixOrtho(-width / 2.0f, width / 2.0f, height / 2.0f, -height / 2.0f, -1, 1);
    std::copy(p.m, p.m + 16, ZeloGlobalProjectionMatrix());
    return cx;
  }
  std::vector<uint8_t> pixels() { return rendertest::readBack(target.image.texture); }
};

// A picture of one colour (premultiplied, working space).
inline Image Solid(float r, float g, float b, double w, double h) {
  return Image::solid({r, g, b, 1}).cropped({0, 0, w, h});
}

// A colour block and level that give the picture back unchanged.
inline void NeutralColour(uint8_t* record) {
  record[0] = 255;
  for (int at = 1; at <= 9; at += 2) {
    record[at] = 0x7F;
    record[at + 1] = 0xFF;
  }
}

}  // namespace scenetest
