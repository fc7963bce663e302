#pragma once
// The scene: one layer object per layer and the two operations the display
// object runs every frame on the render thread. The control update runs the
// play tick and hands every layer, the global master and the output masters
// their control records; the render updates the media of all layers on the
// worker pool ("updateAllMedia"), draws the layers onto the global surface,
// then renders the outputs. Exactly one scene exists, owned by the display
// object for the life of the process.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "render/objects/RenderMixes.h"
#include "render/scene/SceneFrameHooks.h"
#include "render/scene/TnFrameBufferObject.h"

class TnLayer;
struct ZeloRenderingPass;
struct mglContext;

inline constexpr int kSceneLayerSlots = 4;
inline constexpr int kScenePeekSlots = 3;
inline constexpr int kPreviousPassPolls = 1000;  // of 1 ms each
inline constexpr int kPreviousPassLogPolls = 15;
inline constexpr int kFrameWaitMs = 1000;

// How many times its usual limit each of the frame's waits may last (the
// previous pass, the media update, the layers pass): 1 in the program. A
// benchmark that counts a frame's instructions under valgrind runs frames
// of seconds and sets more, so that its frames are whole.
void SetSceneWaitScale(int factor);
inline constexpr int kPlayTickBytes = 252;

// A layer texture peek: armed with a rectangle and an expiry time, served
// after each layers pass until it expires.
struct LayerPeekSlot {
  ZeloTextureSpec texture;
  std::atomic<uint64_t> expiryNs{0};
  float rect[4] = {0, 0, 0, 0};
  int layerIndex = 0;
  const char* label = "";
  int flag = 0;
};

class TnScene {
 public:
  TnScene();
  virtual ~TnScene();
  TnScene(const TnScene&) = delete;
  TnScene& operator=(const TnScene&) = delete;

  virtual void Start();
  virtual void SetType(int type);
  virtual void UpdateControls(bool applyRecords);
  virtual void ReleaseLayerResources();
  virtual void Render(int ignored);
  virtual void DrawLayers(int ignored, ZeloRenderingPass* pass);

  // The set-up layer of a 0-based index, or null. Any thread.
  TnLayer* LayerAt(int index) const;
  const char* Name() const { return ""; }
  void QuitHook() {}
  // While the previous frame's media update runs: 1 ms polls, at most 1000.
  // False (counters levelled) on a time-out.
  bool WaitForPreviousPass();
  // The application's and the media items' layer peeks.
  void ArmLayerPeek(int slot, const float rect[4], uint64_t expiryNs);
  // Whether the peek of a layer index is armed (its layer's frame buffer is
  // then rendered, for the peek to read).
  bool LayerPeekArmed(int layerIndex) const {
    return layerIndex >= 0 && layerIndex < kScenePeekSlots && peeks_[layerIndex].expiryNs.load() != 0;
  }

  // The outline of mix 042 (the divider of the player's preview strip) onto
  // the global surface of that size, in grey, at the mix's place.
  static void DrawMixOutline(mglContext* cx, const zelo::MixRect& surface);

  // The last scene constructed.
  static TnScene* Current();
  // The layer count of the system, at most the three records of the tick.
  static int LayerCount();

  bool started() const { return started_; }
  bool changed() const { return changed_; }
  int profileType() const { return profileType_; }
  uint64_t submittedPasses() const { return submitted_.load(); }
  uint64_t completedPasses() const { return completed_.load(); }
  // Tests: make the previous pass look unfinished.
  void setPassCounters(uint64_t submitted, uint64_t completed) {
    submitted_.store(submitted);
    completed_.store(completed);
  }

 private:
  static void UpdateAllMedia(TnScene* scene, ZeloRenderingPass* pass);
  void RenderLayers(ZeloRenderingPass* pass);
  static void LayersPassCompleted(ZeloRenderingPass* pass);
  void ServePeeks();

  std::array<std::atomic<TnLayer*>, kSceneLayerSlots> layers_{};
  bool started_ = false;
  bool changed_ = false;
  int profileType_ = 0;
  std::atomic<uint64_t> submitted_{0};
  std::atomic<uint64_t> completed_{0};
  std::mutex layerTableLock_;
  int lastStatsCount_ = 0;
  LayerPeekSlot peeks_[kScenePeekSlots];
  // Frame render times of the current second, in microseconds.
  struct RenderStats {
    uint64_t second = 0;  // 0 until the first frame
    int frames = 0;
    double sum = 0, smallest = 1'000'000, largest = 0;
    int samples = 0;
    void reset() { *this = RenderStats{second}; }
  };
  RenderStats stats_;
  // Rate limit of the wrong-tick-size error.
  uint64_t lastTickSizeErrorNs_ = 0;
};
