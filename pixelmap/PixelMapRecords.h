#pragma once
// The flat records the pixel mapper builds when a pixel map loads and walks
// on every run: one PixelRecord per sampled pixel (and one end record per
// fixture), the group controls, the DMX merge sources and the tracking inputs.
#include <cstddef>
#include <cstdint>

namespace zelo {

inline constexpr uint32_t kPixelEndRecordType = 0xFFFF;
inline constexpr int kUniverseChannels = 512;
// A fixture spans at most four consecutive output universes.
inline constexpr int kFixtureUniverses = 4;
inline constexpr int kFixtureChannelLimit = kFixtureUniverses * kUniverseChannels;  // 2048
inline constexpr int kGroupControlChannels = 6;
inline constexpr int kMinGroupCount = 2000;
inline constexpr int kHighlightOn = 3;
inline constexpr int kParkValues = 3;

// One group control: the mode channel and five levels read from an input
// universe each run.
struct GroupRecord {
  int32_t memberCount = 0;
  int32_t controlAddress = 0;  // 1-based, 0 no control
  int32_t controlUniverse = 0;
  bool override = false;
  int32_t controlValue = 0;
  float intensity = 1, red = 1, green = 1, blue = 1, white = 1;
};

// One DMX merge source: the 512 bytes of up to four consecutive input
// universes (null when missing); the sampling reads each pixel's bytes at its
// merge offset, inside those universes.
struct MergeSource {
  uint16_t mergeType = 0;
  uint16_t universe = 0;
  uint16_t address = 0;  // 1-based
  const uint8_t* inputs[kFixtureUniverses] = {nullptr, nullptr, nullptr, nullptr};
};

// One tracking input and its per-run state.
struct TrackRecord {
  int32_t trackType = 0;  // 1 planar, 2 linear
  int32_t areaWidth = 0, areaHeight = 0;
  int32_t tiles = 0;
  int32_t universe = 0;
  int32_t address = 0;  // 0-based
  int32_t fine = 0;     // 2: 16-bit input
  int32_t minimum = 0, maximum = 0;
  int32_t transitions = 0;
  int32_t state = 0;  // 0 no input, 1 one tile, 2 blending into the next, 3 linear
  int32_t tilesAcross = 0, tilesDown = 0;
  float blendSlope = 1, blendOffset = 0.5f;
  int32_t tileOffsets[4] = {0, 0, 0, 0};
  float weightA = 0, weightB = 0;
  double scaleX = 0, scaleY = 0;
  int32_t slopeCounts = 0, dwellCounts = 0;
  uint16_t trackSample[4] = {0, 0, 0, 0};
};

struct PixelRecord {
  // What every run reads of a plain video pixel comes first, in one cache
  // line: the sampling walks tens of thousands of records per run.
  uint32_t pixelType = 0;
  int32_t trackIndex = -1;
  union {
    uint8_t* dmxOut;         // the pixel's first channel in its universe
    uint64_t* changeStamp;   // end record: the change stamp of the fixture's first universe
  };
  GroupRecord* group = nullptr;
  int32_t x0 = 0, y0 = 0;
  int16_t interpolate = 0;
  // Set when the pixel map is configured: an RGB video pixel without group,
  // tracking or park values, which the sampling takes the short way while it
  // is not highlighted or masked.
  int16_t plainVideo = 0;
  uint32_t weights = 0;
  int16_t parkCount = 0;
  uint16_t highlightCount = 0;
  int32_t mask = 0;
  int32_t refreshPeriod = 0;
  int32_t refreshCountdown = 0;
  float level = 0;
  uint32_t slew = 0;

  int16_t channel = 0, hostControl = 0, hostIntensity = 0;
  MergeSource* mergeItem = nullptr;
  uint16_t mergeOffset = 0;
  uint16_t mergeCount = 0;
  int32_t fixtureIndex = 0;
  uint32_t pixelIndex = 0;
  float cieFactor = 0;
  int32_t cieWhitePoint = 0;
  int32_t cieLinearFunc = 0;
  float rgbw2Tuning[3] = {0, 0, 0};
  float amberWhite[3] = {0, 0, 0};
  float limeWhite[3] = {0, 0, 0};
  float x = 0, y = 0;
  uint16_t park1 = 0, park2 = 0, park3 = 0;
  uint16_t highlightBlue = 0, highlightGreen = 0, highlightRed = 0;
  int32_t shape = 0;
  float size = 0;
  bool subtractive = false;

  PixelRecord() : dmxOut(nullptr) {}
};

// Where processFixture writes the next fixture's records.
struct ContextInfo {
  PixelRecord* next = nullptr;
  float contextWidth = 0, contextHeight = 0;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t tiles = 0;
  int32_t recordsLeft = 0;
};

// Channels a pixel type occupies (0 for codes without a layout).
int PixelTypeChannels(uint32_t type);
bool PixelTypeIsSubtractive(uint32_t type);

// Bilinear weights of a sample position: x0, y0, interpolate and the four
// weight bytes (byte 3 the pixel, 2 its right neighbour, 1 the one below, 0
// below right).
void SetBilinearWeights(PixelRecord* record, float x, float y);
// Four 16-bit RGBA samples (the pixel, right, below, below right) mixed by
// the weight word.
void BilinearSample16(const uint16_t* s00, const uint16_t* s10, const uint16_t* s01, const uint16_t* s11,
                      uint32_t weights, uint16_t out[4]);

}  // namespace zelo
