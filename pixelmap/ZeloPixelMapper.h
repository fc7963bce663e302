#pragma once
// The pixel mapper: a pixel-map file (".pmap", a property list, optionally
// compressed twice) becomes one ZeloPixelMapper per context (a rectangle of a
// rendered source sampled into DMX), with its PixelRecords, and the
// class-wide universe, group, merge and tracking tables. Each rendered frame
// runs the mappers: their regions are captured on the GPU, sampled on the
// shared worker pool and the universes sent once the last sampling is done.
//
// Loads run on the main thread under RenderLock (so no frame runs during a
// load) and the mapper lock; runs start on the render thread.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "pixelmap/PixelMapRecords.h"
#include "pixelmap/PixelMapUniverse.h"
#include "platform/SharedSurface.h"

struct ZeloMTLImage;
struct ZeloRenderingPass;
struct ZeloPixmapPrevis;
struct mglContext;

namespace zelo {

inline constexpr int kPmapMaxVersion = 3950;
inline constexpr size_t kPmapMinFileBytes = 29;
inline constexpr int kPmapLoadRetries = 10;
inline constexpr int kPmapRetryDelayMs = 2;
inline constexpr int kMaxAutoIndex = 9;
inline constexpr int kQxLayers = 4;

// A size, point or rectangle in the text form "{w, h}", "{x, y}",
// "{{x, y}, {w, h}}"; false when the text does not read.
bool ParseSizeText(const std::string& text, double* w, double* h);
bool ParseRectText(const std::string& text, double* x, double* y, double* w, double* h);

// The dictionary of a pixel-map file's bytes: XML or binary property list,
// else two stages of [u32 little-endian length][zlib]. Empty for anything
// else (a file of 28 bytes or less, once-compressed data), logged by the
// caller.
std::optional<Value> ReadPixelMapBytes(const std::vector<uint8_t>& bytes);

struct PrevisMask {
  bool valid = false;
  int32_t index = 0;
  std::shared_ptr<ZeloMTLImage> image;
};

class ZeloPixelMapper : public std::enable_shared_from_this<ZeloPixelMapper> {
 public:
  ZeloPixelMapper();
  ~ZeloPixelMapper();
  ZeloPixelMapper(const ZeloPixelMapper&) = delete;
  ZeloPixelMapper& operator=(const ZeloPixelMapper&) = delete;

  // ---- Loading (class) ----
  static void initWithFileAtPath(const std::string* path);
  static void forgetCurrentFile();
  static void addPixelMappers(const Value& dictionary);
  static std::vector<std::shared_ptr<ZeloPixelMapper>> pixelMappers();
  static std::vector<std::string> errors();
  static int errorCount();
  static void setVerbose(int verbose);
  static void initQxLayer(int layer, const std::string* path);
  static void finalise();  // links the copy universes of the loaded table
  static void performPoll();

  // ---- Configuration ----
  void configureWithDictionary(const Value& dictionary);
  // The fixture's records at info->next: pixels + 1, or -1.
  int processFixture(const Value& fixture, ContextInfo* info, int index);
  std::string description() const;
  void reset() { valid_ = false; }
  void cleanup() { valid_ = false; }

  bool valid() const { return valid_; }
  void setValid(bool v) { valid_ = v; }
  bool disabled() const { return disabled_; }
  void setDisabled(bool v) { disabled_ = v; }
  bool busy() const { return busy_; }
  int pmsource() const { return pmsource_; }
  void setPmsource(int s) { pmsource_ = s; }
  int source() const { return pmsource_; }
  void setSource(int s);
  int index() const { return index_; }
  int uniqueId() const { return uniqueId_; }
  const Value& config() const { return config_; }
  void setConfig(Value c) { config_ = std::move(c); }
  int pixelCount() const { return pixelCount_; }
  int fixtureCount() const { return fixtureCount_; }
  PixelRecord* pixbuf() { return pixels_.empty() ? nullptr : pixels_.data(); }
  const std::vector<PixelRecord>& pixels() const { return pixels_; }
  double contextWidth() const { return contextW_; }
  double contextHeight() const { return contextH_; }
  bool sizeChanged() const { return sizechanged_; }
  const std::array<double, 4>& srcRect() const { return srcRect_; }  // x, y, w, h
  int tileWidth() const { return tileW_; }
  int tileHeight() const { return tileH_; }
  int tiles() const { return tiles_; }
  float ghost() const { return ghost_; }
  int peekEnable() const { return peekEnable_; }
  void setPeekEnable(int v) { peekEnable_ = v; }
  const Value& sideBandMessage() const { return sideBand_; }
  void setSideBandMessage(Value v) { sideBand_ = std::move(v); }
  const std::vector<uint8_t>& buffer() const { return buffer_; }
  void setBuffer(std::vector<uint8_t> b) { buffer_ = std::move(b); }
  ZeloMTLImage* mtlImage() const { return mtlImage_.get(); }

  // ---- Frame cycle (the capture, its sampling on the work queue) ----
  void runPixelMapper(ZeloRenderingPass* pass);
  void processPixels(const SharedSurfaceRef& surface);
  // The sampling over a surface's memory (rows of 16-bit RGBA).
  void processPixelData(const uint8_t* base, size_t bytesPerRow, uint32_t surfaceWidth, uint32_t surfaceHeight);
  bool compare(const ZeloPixelMapper& other) const { return pmsource_ < other.pmsource_; }

  // ---- Highlights ----
  // A highlight message (already checked) or null: marks the records.
  void highlight(const uint8_t* message);
  static void highlightMessage(const uint8_t* message, size_t length);
  static void testHighlight();
  void updateHighlightMaskIfNeeded(bool force);

  // ---- Visualisation ----
  // Draws the captured image over its region into the drawing context, or
  // fills the preview record without one; the masks are rebuilt as needed.
  void drawVisualisation(int source, int index, mglContext* context);
  static std::vector<std::shared_ptr<ZeloPixmapPrevis>> drawVisualisationAll(int source, int index,
                                                                              mglContext* context);
  // The grey mask of the mapper's shapes (maskWidth x maskHeight bytes).
  const std::vector<uint8_t>& maskPixels(int which) const { return maskBitmap_[which]; }
  // The outlines of parked and highlighted pixels (RGBA, transparent elsewhere).
  const std::vector<uint8_t>& outlinePixels() const { return outlineBitmap_; }

  // ---- Qx layers ----
  static void setQxLayerMasterLevel(int layer, int value);
  static void setQxLayerMapType(int layer, int value);
  static void setQxLayerSource(int layer, int value);
  static void setQxLayerMirrorMode(int layer, int value);
  static std::shared_ptr<ZeloPixelMapper> qxLayer(int layer);
  void initQxCmd(uint8_t* header);
  void loadNextBuffer();
  // Closes the current block of dataLength bytes; finishing sends the buffer.
  void commitCurrentBlock(bool finish, int dataLength);
  // The data area of the current block (null when none is current).
  uint8_t* currentBlockData();
  void sendBuffer(const std::vector<uint8_t>& buffer);
  void sendBlankMsg();
  void qxTransmissionComplete() { busy_ = false; }

  // Fills out[3] from a fixture's "r,g,b" text (fractions; 1, 1, 1 when it
  // is not three parts).
  void setWhiteTuningMultArray(const std::string& text, float out[3]) const;

  // ---- State used by the frame cycle, the sampling and the visualisation ----
  int32_t top = 0, left = 0, bot = 0, right = 0;
  float width = 0, height = 0;
  float sourceColour[4] = {1, 1, 1, 1};
  uint64_t tHighlight = 0;
  bool previsValid = false;
  PrevisMask previsMask[2];
  int32_t maskWidth = 0, maskHeight = 0;
  bool maskAnyHighlight = false;
  std::shared_ptr<ZeloPixmapPrevis> previsObject;
  std::shared_ptr<ZeloMTLImage> mtlImage_;
  bool busy_ = false;
  bool captured = false;

  // Qx transport.
  std::vector<std::vector<uint8_t>> qxTxBuffers;
  int32_t qxCurrBufferIndex = -1;
  int32_t qxCurrBlock = -1;  // offset of the block being filled, -1 none
  uint32_t qxCurrBufferOffset = 0;
  uint16_t qxCurrHost = 0;
  uint8_t qxLevel = 0, prevQxLevel = 0, qxMapType = 0, qxMapTypeInEffect = 0, qxSource = 0,
          qxSourceInEffect = 0, qxMirrorMode = 0;
  bool sendAll = false;

 private:
  int32_t index_ = 0;
  int32_t uniqueId_ = 0;
  int32_t pmsource_ = -1;
  bool valid_ = false;
  bool disabled_ = false;
  bool sizechanged_ = false;
  Value config_;
  double contextW_ = 0, contextH_ = 0;
  std::array<double, 4> srcRect_{0, 0, 0, 0};
  int32_t tileW_ = 0, tileH_ = 0, tiles_ = 0;
  float ghost_ = 0;
  int32_t peekEnable_ = 0;
  std::vector<PixelRecord> pixels_;
  int32_t pixelCount_ = 0;
  int32_t fixtureCount_ = 0;
  Value sideBand_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> maskBitmap_[2];
  std::vector<uint8_t> outlineBitmap_;
};

// Profile expansion: the fixture laid over its profile ("fix_reference")
// from the mapper's profiles, then the built-in ones.
Value ResolveFixtureProfile(const Value& fixture, const Value& mapperDictionary, bool report);
// The channel count plus the channels skipped at universe boundaries.
int ModifiedDMXCountFromUniverseSpan(const Value& pixels, int address, int count);
void ResizeMergeArray(const Value& fileDictionary);
MergeSource* FindOrAddMergeSource(int type, int universe, int address);
// The per-run refresh of the input-driven tables.
void UpdateGroupsAndTracking();
void RefreshMergeSources();

// Test and tool access to the tables.
const std::deque<GroupRecord>& PixelMapGroups();
int PixelMapGroupCount();
const std::vector<TrackRecord>& PixelMapTracks();
const UniverseTable& PixelMapUniverses();
ZeloPixelMapUniverse* PixelMapUniverse(const std::string& key);
int PixelMapTotalPixelCount();
bool PixelMapIncompatible();
const uint8_t* PixelMapIdentity();

}  // namespace zelo
