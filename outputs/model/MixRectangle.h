#pragma once
// The mixes-and-outputs model: the rectangular regions (mixes) the layers
// are composed onto, the global surface (mix 000) that encloses them, and
// the outputs among them that go to displays, capture cards, network streams
// or the player window.
//
// Threads: the registry changes on the main thread (editor, configuration
// reads, remote changes) and is read by the render thread every frame.
// The registry map sits under a shared lock (changes exclusive) and holds its
// mixes by shared pointer, so a mix a reader found stays valid while it is
// used. Each mix guards its own fields with its own lock; no code holds two
// mix locks at once (a mix gathers what it needs of its parent or children
// before it takes its own), so the locks cannot deadlock. gScreenLock
// (app/ScreenLock.h) serialises configuration updates, deletes and remote
// changes with the output screens' own rebuilds.
//
// Parent chains come from stored and remote dictionaries and may loop; every
// walk over them (world origin, forceUpdate, cameras) keeps a visited set, and
// the configuration update treats the mixes of a loop as top-level.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/Value.h"
#include "render/objects/RenderMixes.h"

namespace zelo {

class NotificationCenter;

inline constexpr const char* kZeloScreenCheckConfigurationsNotification =
    "ZeloScreenCheckConfigurationsNotification";
// userInfo: a Value dictionary {"mixes", "_direct_summary", "archive"}.
inline constexpr const char* kZeloSaveMixesNotification = "ZeloSaveMixes";
inline constexpr const char* kZeloGenlockRuntimeConfigChangedNotification =
    "ZeloGenlockRuntimeConfigChangedNotification";

inline constexpr int32_t kGlobalSurfaceMix = 0;
inline constexpr int32_t kLastMixNumber = 998;
inline constexpr int32_t kFirstOutputNumber = 1;
inline constexpr int32_t kFirstMixNumber = 33;
// The largest global surface a GPU is asked for, in pixels.
inline constexpr double kMaxSurfaceSide = 16384;
inline constexpr double kMinWorldWidth = 800;
inline constexpr double kMinWorldHeight = 600;
// The mix whose outline is always drawn 10 pixels wide.
inline constexpr int32_t kWideOutlineMix = 42;
inline constexpr double kWideOutlineWeight = 10;
inline constexpr double kDefaultOutlineWeight = 4;
// Vertex records of the outline buffer: x, y as floats, 24 bytes zero.
inline constexpr size_t kOutlineVertexBytes = 32;
inline constexpr uint32_t kOutlineVertexCount = 8;
inline constexpr uint32_t kOutlineIndexCount = 10;
inline constexpr size_t kOutlineBufferBytes =
    kOutlineVertexCount * kOutlineVertexBytes + kOutlineIndexCount * 4;
static_assert(kOutlineBufferBytes == 296);

inline constexpr const char* kNoDmxMasterSuffix = " - NO DMX Master";

enum ScreenType : int32_t { kScreenTypeDisplay = 0, kScreenTypeCaptureCard = 1, kScreenTypeNetworkVideo = 2 };

struct MixColor {
  double r = 0.5, g = 0.5, b = 0.5, a = 1;
  bool operator==(const MixColor&) const = default;
};

// The configured fields of a mix: what the dictionary stores, and the
// run-time values set by the screens and the renderer.
struct MixSettings {
  int32_t mixIndex = 0;
  int32_t fitMode = 0;
  MixRect rect;
  bool player_window = false;
  MixPoint orgOffset, mix_offset, live_offset;
  float mix_rotation = 0;
  uint32_t parent = 0;
  uint32_t tex_source = 0;
  Value projection, topo, matrixControls;  // null when none
  std::optional<std::string> name;
  int32_t screen_index = 0;
  uint64_t screen_uid = 0;
  std::optional<std::string> screen_uuid;
  float screen_wscale = 0, screen_rotation = 0, screen_surface_scale = 0;
  uint64_t decklink_uid = 0;
  uint32_t decklink_format = 0;  // FourCC
  bool needsSave = false, hasSurface = false, showHUD = false, multiMix = false, isOutput = false;
  bool unnatural = false, off_screen = false, sync_screen = false, flip_screen = false;
  int32_t screen_orientation = 0;
  bool mix_hide = false, bmd_genlock_master = false, bmd_genlock_lock_to_master = false;
  int32_t bmd_sync_group = 0;
  bool screen_update_fs = false, hide_in_fullscreen = false;
  Value multi_mix;  // the array as stored (numbers or texts), or null
  uint32_t master_num = 0;
  uint32_t master_mix = 0;
  int32_t unique_ui_color_id = 0;
  std::optional<MixColor> customColor;
  bool customColorEnable = false;
  int32_t screen_errors = 0;
  uint64_t screen_real_uid = 0;
  int32_t screen_type = kScreenTypeDisplay;
  int32_t screen_group = 0;
  int32_t model_updated = 0;
};

// Geometry derived from the rectangle, parent, rotation and content shift.
// World space: global-surface pixels, y down. Camera space: y up from the
// surface's bottom edge.
struct MixGeometry {
  std::array<MixPoint, 4> texverts{}, showverts{}, worldverts{};
  std::array<double, 9> tex_transform{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
  MixRect worldrect, camerarect, mix_cam_bounds, mix_world_bounds, parent_viewport;
  float cam_minx = 0, cam_miny = 0, cam_maxx = 0, cam_maxy = 0;
  MixPoint cam_centre;
  std::optional<std::string> mask_id;
  double outlineWeight = kDefaultOutlineWeight;
  bool renderChildren = false;
};

class MixRectangles;

class MixRectangle final : public RenderMix, public std::enable_shared_from_this<MixRectangle> {
 public:
  explicit MixRectangle(MixRectangles& owner);
  MixRectangle(const MixRectangle&) = delete;
  MixRectangle& operator=(const MixRectangle&) = delete;

  MixSettings settings() const;

  // ---- RenderMix ----
  int32_t mixIndex() const override;
  MixRect rect() const override;
  MixRect worldrect() override;
  MixRect camerarect() override;
  std::array<MixPoint, 4> texVerts() override;
  std::array<MixPoint, 4> worldVerts() override;
  MixRect mixCamBounds() override;
  MixRect mixWorldBounds() override;
  MixPoint camCentre() override;
  float mixRotation() const override;
  uint32_t parent() const override;
  uint32_t masterNum() const override;
  std::vector<std::shared_ptr<RenderMix>> multiMixes() const override;
  Value matrixControls() const override;
  bool projectionMatrixValid() override;
  bool viewMatrixValid() override;
  void setProjectionMatrixValid(bool valid) override;
  void setViewMatrixValid(bool valid) override;
  MixMatrixValues matrixProjection() const override;
  MixMatrixValues matrixView() const override;
  void setMatrixProjection(const float* values, bool withEye) override;
  void setMatrixView(const float* values, bool withEye) override;
  void recalculate() override;
  bool isOutput() const override;
  bool showHUD() const override;
  bool renderChildren() override;
  std::vector<std::shared_ptr<RenderMix>> childMixes() const override;
  MixRect parentViewport() override { return parent_viewport(); }
  Value projectionDictionary() const override;
  void setTopoDictionary(Value v) override { setTopo(std::move(v)); }
  void setLiveOffset(const MixPoint& v) override { setLive_offset(v); }

  // ---- Identity and name ----
  // Stores the number and its "%03d" text; the registry key moves only
  // through changeIndex.
  void setMixIndex(int32_t index);
  std::string idText() const;
  // The stored name, or "Untitled Mix %03d".
  std::string name() const;
  void setName(const std::string& name);
  // Renumbers: NO for numbers outside 0..999 or taken. References to the old
  // number (parent, tex_source, multi_mix) in the other mixes follow.
  bool changeIndex(int32_t index);
  std::string description() const;

  // ---- Setters that mark the subtree for recomputation ----
  void setRect(const MixRect& rect);
  void setParent(uint32_t parent);
  void setScreen_index(int32_t index);
  void setMix_hide(bool hide);
  void setBmd_genlock_master(bool on);
  void setBmd_genlock_lock_to_master(bool on);
  // 0..4; any other group becomes 0.
  void setBmd_sync_group(int32_t group);
  void setFlip_screen(bool flip);
  void setScreen_orientation(int32_t orientation);
  void setMix_rotation(float degrees);
  void setMix_offset(const MixPoint& offset);
  // The DMX-master naming rule: outputs without a master are named
  // "... - NO DMX Master", outputs on another master's number "(Master n)".
  void setMaster_num(uint32_t master);

  // ---- Setters with their own bookkeeping ----
  void setScreen_uid(uint64_t uid);        // screenIncrement grows on a change
  void setScreen_real_uid(uint64_t uid);   // likewise
  void setUnique_ui_color_id(int32_t id);  // needsSave on a change
  // Clears the matrix validity of this mix and its children.
  void setMatrixControls(Value controls);

  // ---- Plain setters ----
  void setFitMode(int32_t v) { store(&MixSettings::fitMode, v); }
  void setPlayer_window(bool v) { store(&MixSettings::player_window, v); }
  void setOrgOffset(const MixPoint& v) { store(&MixSettings::orgOffset, v); }
  void setLive_offset(const MixPoint& v) { store(&MixSettings::live_offset, v); }
  void setTex_source(uint32_t v) { store(&MixSettings::tex_source, v); }
  void setProjection(Value v) { store(&MixSettings::projection, std::move(v)); }
  void setTopo(Value v) { store(&MixSettings::topo, std::move(v)); }
  void setScreen_uuid(std::optional<std::string> v) { store(&MixSettings::screen_uuid, std::move(v)); }
  void setScreen_wscale(float v) { store(&MixSettings::screen_wscale, v); }
  void setScreen_rotation(float v) { store(&MixSettings::screen_rotation, v); }
  void setScreen_surface_scale(float v) { store(&MixSettings::screen_surface_scale, v); }
  void setDecklink_uid(uint64_t v) { store(&MixSettings::decklink_uid, v); }
  void setDecklink_format(uint32_t v) { store(&MixSettings::decklink_format, v); }
  void setShowHUD(bool v) { store(&MixSettings::showHUD, v); }
  void setIsOutput(bool v) { store(&MixSettings::isOutput, v); }
  void setOff_screen(bool v) { store(&MixSettings::off_screen, v); }
  void setSync_screen(bool v) { store(&MixSettings::sync_screen, v); }
  void setScreen_update_fs(bool v) { store(&MixSettings::screen_update_fs, v); }
  void setHide_in_fullscreen(bool v) { store(&MixSettings::hide_in_fullscreen, v); }
  void setMaster_mix(uint32_t v) { store(&MixSettings::master_mix, v); }
  void setCustomColor(std::optional<MixColor> v) { store(&MixSettings::customColor, v); }
  void setCustomColorEnable(bool v) { store(&MixSettings::customColorEnable, v); }
  void setScreen_errors(int32_t v) { store(&MixSettings::screen_errors, v); }
  void setScreen_type(int32_t v) { store(&MixSettings::screen_type, v); }
  void setScreen_group(int32_t v) { store(&MixSettings::screen_group, v); }
  void setNeedsSave(bool v) { store(&MixSettings::needsSave, v); }
  void setHasSurface(bool v) { store(&MixSettings::hasSurface, v); }
  void setModel_updated(int32_t v) { store(&MixSettings::model_updated, v); }
  // The list as stored; a list (empty or not) makes a multi-mix, none a
  // plain mix. The objects are found by the next configuration update.
  void setMulti_mix(Value list);

  // ---- Plain getters ----
  int32_t screen_index() const;
  uint64_t screen_uid() const;
  bool needsSave() const;
  bool multiMix() const;
  // The stored colour, or opaque grey 0.5.
  MixColor customColor() const;
  std::string screen_uuid() const;

  // The output master and live screen bound by their owners; opaque here.
  void setMaster(const void* master);
  const void* master() const;
  void setScreen(const void* screen);
  const void* screen() const;

  // ---- Hierarchy ----
  // needsSave, a new change count, and the same for the whole subtree (each
  // mix once, whatever loops the parents make).
  void forceUpdate();
  void check_unnatural();
  // Every registered mix whose parent is this one, in ascending number
  // (mixes in a parent loop excepted); each gets forceUpdate.
  void findChildren();
  std::vector<std::shared_ptr<MixRectangle>> children() const;
  bool hasChildOutputs() const;
  bool allChildOutputsHaveSameRotation() const;
  bool allChildrenHaveSameRotation() const;
  bool needScreenWarning() const;
  // Nothing: the renderer calls it before drawing into a mix.
  void makeDrawingDestination() {}

  // ---- Geometry ----
  MixGeometry geometry();
  std::array<MixPoint, 4> showVerts();
  std::optional<std::string> mask_id();
  MixRect parent_viewport();
  // Rotates the point about the origin by mix_rotation (from world) or by
  // its negative (to world); tex_transform keeps the plain rotation until
  // the next recalculate.
  void transformFromWorld(MixPoint& p);
  void transformToWorld(MixPoint& p);
  // The 296-byte outline buffer: 8 vertex records (corners, then the
  // corners inset by the outline weight), then 10 32-bit indices.
  Data outlineVertices(uint32_t* vertexCount = nullptr, uint32_t* indexCount = nullptr);
  bool hasMatrix() const;

  // Set by the configuration update for the mixes of a parent loop.
  bool inParentLoop() const;

 private:
  friend class MixRectangles;

  template <class T>
  void store(T MixSettings::*field, T value) {
    std::lock_guard lock(m_);
    s_.*field = std::move(value);
  }
  template <class T>
  void storeAndUpdate(T MixSettings::*field, T value) {
    store(field, std::move(value));
    forceUpdate();
  }
  void forceUpdate(std::set<const MixRectangle*>& visited);
  void ensureGeometry();
  // The sum of the ancestors' rectangle origins, the parent chain cut where a
  // parent is missing, and where it loops.
  MixPoint ancestorOrigin() const;
  void rectAndParent(MixRect* rect, uint32_t* parent) const;
  void applyRotationScratch(MixPoint& p, float degrees);
  void setInParentLoop(bool inLoop);
  void setMultiMixObjects(std::vector<std::weak_ptr<MixRectangle>> mixes);

  MixRectangles& owner_;
  mutable std::recursive_mutex m_;
  MixSettings s_;
  MixGeometry g_;
  uint32_t updated_ = 1;  // differs from rects_updated_: geometry is computed on first use
  uint32_t rectsUpdated_ = 0;
  bool rebuildOutline_ = true;
  Data outline_;
  std::vector<std::weak_ptr<MixRectangle>> children_;
  std::vector<std::weak_ptr<MixRectangle>> multiMixes_;
  MixMatrixValues matrixProjection_{};
  MixMatrixValues matrixView_{};
  bool hasMatrix_ = false;
  bool projectionValid_ = false, viewValid_ = false;
  uint64_t projectionChanged_ = 0, viewChanged_ = 0;
  const void* master_ = nullptr;
  const void* screen_ = nullptr;
  bool inParentLoop_ = false;
};

// Hooks to the output screens' class, once it exists.
struct ScreenClassHooks {
  std::function<Value()> graphicsEnvironment;
  std::function<Value()> decklinkOutputInterfaces;
};

// The class-level state: the registry and the global surface.
class MixRectangles {
 public:
  // Tries of the configuration update at gScreenLock, each this long.
  static constexpr int kScreenLockTries = 7;
  static constexpr int kScreenLockTryMs = 1000;
  static constexpr int32_t kMixVersion = 4100;

  // The process-wide model, over gScreenLock and the default notification centre.
  static MixRectangles& shared();
  MixRectangles(std::recursive_timed_mutex& screenLock, NotificationCenter& center);
  MixRectangles(const MixRectangles&) = delete;
  MixRectangles& operator=(const MixRectangles&) = delete;

  // ---- Registry ----
  std::map<int32_t, std::shared_ptr<MixRectangle>> mixRectangles() const;
  std::vector<std::shared_ptr<MixRectangle>> sortedMixRectangles() const;
  std::vector<std::shared_ptr<MixRectangle>> screenMixes() const;
  std::shared_ptr<MixRectangle> mixRectangleAtIndex(int32_t index) const;
  std::string description() const;
  // The first screen mix, or child of one, driven by DMX master n; 0 for none.
  int32_t firstMixForDMX_Master(uint32_t master) const;
  // The new mix's number, or 0 when none below 999 is free.
  int32_t addNewMix(double width, double height, int32_t screen, bool isOutput, int32_t screenGroup,
                    int32_t startAt);
  int32_t nextAvailableMixIndex(bool isOutput, int32_t startAt) const;
  std::shared_ptr<MixRectangle> pasteMix(const MixRectangle& source, bool isOutput);
  bool privateDeleteMix(int32_t index);
  void deleteMixes(const std::set<int32_t>& indices);

  // ---- Configuration update ----
  bool updateConfiguration();
  void noteConfigurationChangePending();
  // Runs the update once when one is pending (the animation timer calls it).
  void applyPendingChanges();
  bool updateInProgress() const { return updateInProgress_.load(); }
  // Every mix recomputes its geometry on next use (a new outline weight).
  void recalculateAll();

  // ---- Counters other parts poll; they only grow ----
  uint64_t globalSurfaceGeneration() const { return globalSurfaceGeneration_.load(); }
  uint64_t outputSetGeneration() const { return outputSetGeneration_.load(); }
  uint64_t screenIncrement() const { return screenIncrement_.load(); }
  void bumpGlobalSurfaceGeneration() { ++globalSurfaceGeneration_; }
  // Also the editor's, when it restores a configuration by undo or redo.
  void bumpOutputSetGeneration() { ++outputSetGeneration_; }
  void bumpScreenIncrement() { ++screenIncrement_; }

  // ---- Global surface ----
  MixRect worldRect() const;
  double worldAspect() const;
  MixPoint worldCentre() const;
  bool uiAutoresizeSurface() const;
  void setUiAutoresizeSurface(bool on);
  int32_t zvMixVersion() const;
  // An error text, or nothing when the surface was set.
  std::optional<std::string> setWorldRect(const MixRect& rect);
  std::optional<std::string> performAutoresizeGlobalSurfaceIfNeeded();
  MixRect uiMaxRect() const;
  bool decklinkWanted() const;
  std::string directSummary() const;

  // No operation selects a drawing destination, so the size is (0, 0).
  void reset() {}
  MixPoint currentSize() const { return {}; }

  void setScreenClassHooks(ScreenClassHooks hooks);
  Value graphicsEnvironment() const;
  Value decklinkOutputInterfaces() const;

  // ---- Rectangle helpers ----
  static MixPoint minSize() { return {1, 1}; }
  MixRect constrainRectOrigin(MixRect r, const MixPoint& min, const MixRect& max) const;
  static MixRect constrainRectSize(MixRect r, const MixPoint& min, const MixRect& max);
  static std::optional<std::string> isRectInvalid(const MixRect& r, const MixPoint& min, const MixRect& max);

  // ---- The configuration dictionary ----
  // One entry "001": a 1920 x 1080 output on screen 1, master 1.
  static Value defaultConfiguration();
  Value rebuildDict();
  // Off the main thread the request moves to the main thread. Posts
  // ZeloSaveMixes.
  void saveToDisk(bool archive);
  // Nothing: every change is saved when it is made.
  void saveIfModified() {}
  bool compatibilityCheck(const Value& mixes);
  void configureWithDictionary(const Value& mixes);
  void privateConfigMixKey(const std::string& key, const Value& mixes);
  // 0 nothing applied, 1 applied in place, 2 read in full.
  int applyRemoteChanges(const Value& mixes);

  // Makes this model the one the render core reads.
  void registerWithRenderer();

 private:
  friend class MixRectangle;

  std::shared_ptr<MixRectangle> createMix(int32_t index);
  bool renumber(const std::shared_ptr<MixRectangle>& mix, int32_t index);
  void setWorldRectLocked(const MixRect& rect);
  MixRect unionOfMixes(bool skipGlobalSurface, MixRect start);
  void markParentLoops();
  Value mixDictionary(MixRectangle& mix);
  void readEntry(int32_t index, const Value& entry);

  std::recursive_timed_mutex& screenLock_;
  NotificationCenter& center_;

  mutable std::shared_mutex registryMutex_;
  std::map<int32_t, std::shared_ptr<MixRectangle>> mixes_;

  mutable std::mutex stateMutex_;
  std::vector<std::weak_ptr<MixRectangle>> screenMixes_;
  MixRect worldRect_;
  double worldAspect_ = 1;
  MixPoint worldCentre_;
  bool uiAutoresize_ = false;
  int32_t zvMixVersion_ = 0;
  bool decklinkWanted_ = false;
  std::string summary_ = "?";
  size_t lastScreenMixCount_ = 0;
  ScreenClassHooks screenHooks_;

  std::atomic<bool> updateInProgress_{false};
  std::atomic<bool> changePending_{false};
  std::atomic<uint64_t> globalSurfaceGeneration_{0};
  std::atomic<uint64_t> outputSetGeneration_{0};
  std::atomic<uint64_t> screenIncrement_{0};
  // Set while a remote dictionary is checked, so a refusal is logged.
  bool checkingRemote_ = false;
};

// The FourCC of a display mode as its four characters, most significant
// byte first (nothing for 0), and back (missing characters are zero bytes).
std::optional<std::string> StringFromFourCC(uint32_t code);
uint32_t FourCCFromString(const std::optional<std::string>& text);

// Helpers of the outputs map's outline drawing.
MixPoint MixMidPoint(const MixPoint& a, const MixPoint& b);
// 65 points from a to b, every 1/64 of the way, ends included, sorted along
// the segment: by y when it is vertical or rises in y, else by x.
std::vector<MixPoint> MixDrawPoints(const MixPoint& a, const MixPoint& b);
// The outline of four corners: solid, the corners of one closed loop;
// dashed, a line list whose consecutive points pair into dashes (every
// second point of each edge, or every fourth on the edges the lengths pick).
std::vector<MixPoint> MixOutlinePoints(const std::array<MixPoint, 4>& corners, bool dashed);

// The shortest text that reads back as the same float ("45", "12.5").
std::string FloatText(float v);

}  // namespace zelo
