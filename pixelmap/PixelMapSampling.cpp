// The sampling of one captured region: every record of the mapper reads the
// surface at its position (tracked, parked, highlighted or bilinear), takes
// its group control, DMX merge and levels, and writes its fixture type's
// channel values into its universe with the slew limit.
#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/TnLog.h"
#include "pixelmap/PixelMapCycle.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/PixelTypes.h"
#include "pixelmap/WhitePoints.h"
#include "pixelmap/ZeloPixelMapper.h"

namespace zelo {

// Turns a captured surface into DMX bytes in one pass over the mapper's records, in their stored
// order. processPixels locks the surface, lets processPixelData walk the records and then drops
// the capture's busy count. Plain video pixels are handled inside the walk, and other pixels go
// through SampleRecord, which picks a sample, applies group and merge factors, converts it and
// writes it. WalkState carries the group evaluation, the merge source and the changed flag between
// records, so record order matters. An end record closes each fixture and stamps its universe when
// a byte moved.
void NotePixelMapSamplingDone();
void ScheduleTransmitAfterSampling();

namespace {

constexpr uint16_t kFull16 = 65535;
constexpr size_t kBytesPerSample = 8;  // RGBA, 16 bits each
constexpr int kGroupFullWhite = 2;
constexpr int kGroupBlackout = 255;
constexpr int kInvertedBase = 100;

struct GroupState {
  // The k factors scale the sampled colour. The m factors come from the merge input or the group
  // and either multiply the k factors or serve as the overlay of a blend.
  float kr = 1, kg = 1, kb = 1, kw = 1, ki = 1;
  float mr = 1, mg = 1, mb = 1, mw = 1, mi = 1;
  float groupColour[3] = {1, 1, 1};
  float c1 = 1;
  int value = 0;
  int blend = kBlendNone;
  bool sampleWhite = false;
  bool mergeEnable = false;
  bool blackout = false;
  bool fullWhite = false;
};

// The group's control channels as this pixel takes them.
void EvaluateGroup(const GroupRecord& g, const float S[3], GroupState& st) {
  const int raw = g.controlValue;
  // Controls 101 to 108 are modes 1 to 8 with red, green and blue inverted: 103 is mode 3, and a
  // red level of 0.25 acts as 0.75. Intensity and white are not inverted.
  const bool inverted = raw >= 101 && raw <= 108;
  const int v = inverted ? raw - kInvertedBase : raw;
  const float c1 = g.intensity;
  auto colour = [&](float c) { return inverted ? 1 - c : c; };
  const float c2 = colour(g.red), c3 = colour(g.green), c4 = colour(g.blue), c5 = g.white;
  st.value = raw;
  st.blend = kBlendNone;
  st.sampleWhite = st.mergeEnable = st.blackout = st.fullWhite = false;
  st.mr = st.mg = st.mb = st.mw = st.mi = 1;
  st.c1 = c1;
  st.groupColour[0] = c2, st.groupColour[1] = c3, st.groupColour[2] = c4;
  auto asOne = [&] {
    st.kr = S[0] * c2 * c1, st.kg = S[1] * c3 * c1, st.kb = S[2] * c4 * c1;
    if (!inverted) st.kw = c5 * c1;
    st.ki = c1;
  };
  if (raw == kGroupBlackout) {
    // The colour factors need no values here, since SampleRecord fills the output with zeros for a
    // blacked-out group.
    st.blackout = true;
    return;
  }
  // Controls outside 1 to 8 and 101 to 108 become 0 and take the default branch, so 9 or 100 gives
  // unchanged video.
  switch (inverted || (raw >= 1 && raw <= 8) ? v : 0) {
    case 1: asOne(); break;
    case 2:
      // The source colour is left out because the sample becomes full white: the output is the
      // group's own colour. Red 0.5 at intensity 0.5 gives a factor of 0.25.
      st.kr = c2 * c1, st.kg = c3 * c1, st.kb = c4 * c1;
      if (!inverted) st.kw = c5 * c1;
      st.ki = c1;
      st.fullWhite = true;
      break;
    // With a usable merge input, sampleWhite replaces the video by white, so the input and the
    // group levels alone make the colour. Without one the video stays.
    case 3: asOne(); st.mergeEnable = st.sampleWhite = true; break;
    case 4: asOne(); st.mergeEnable = true; break;
    case 5:
      // Intensity is kept out of the factors here; it reaches the blend separately through c1.
      st.kr = S[0] * c2, st.kg = S[1] * c3, st.kb = S[2] * c4;
      if (!inverted) st.kw = c5;
      st.ki = 1;
      st.mergeEnable = true;
      st.blend = kBlendCrossfade;
      break;
    case 6:
      st.kr = S[0], st.kg = S[1], st.kb = S[2];
      st.ki = 1;
      // The overlay is the group's colour itself, so this mode blends without any DMX merge input.
      st.mr = c2, st.mg = c3, st.mb = c4, st.mw = c5, st.mi = 1;
      st.blend = kBlendCrossfade;
      break;
    case 7: asOne(); st.mergeEnable = true; st.blend = kBlendHighest; break;
    case 8:
      // Intensity scales both the video and the overlay colour, so the two are compared at the
      // same level.
      st.kr = S[0] * c1, st.kg = S[1] * c1, st.kb = S[2] * c1;
      st.ki = c1;
      st.mr = c2 * c1, st.mg = c3 * c1, st.mb = c4 * c1, st.mw = c5, st.mi = c1;
      st.blend = kBlendHighest;
      break;
    default:
      st.kr = S[0], st.kg = S[1], st.kb = S[2], st.kw = 1, st.ki = 1;
      // Cleared because SampleRecord takes the mode from the value's remainder by 100: a control
      // of 206 would otherwise be taken for mode 6.
      st.value = 0;
      break;
  }
}

inline const uint16_t* At(const uint8_t* base, size_t bpr, int x, int y) {
  // Does no range check; callers must have x and y inside the surface. Rows are bpr bytes apart,
  // which may be more than the width times 8.
  return reinterpret_cast<const uint16_t*>(base + size_t(y) * bpr + size_t(x) * kBytesPerSample);
}

// What one sampling reads once: the surface, the switches and levels.
struct RunContext {
  const uint8_t* base = nullptr;
  size_t bpr = 0;
  int W = 0, H = 0;
  float S[3] = {1, 1, 1};
  float master = 1;
  bool runBlackout = false;
  // While set, records with a nonzero mask are written as zeros, unless a highlight or auto
  // placement lifts the mask.
  bool noCmy = false;
  int step = 0;
  bool autoPlace = false;
  bool verbose = false;
  float amberGain = 1, limeGain = 1;
  bool mapperDisabled = false;
};

// What the walk carries from record to record: the group's evaluation (kept
// while consecutive pixels share the group), the run's merge source and
// whether a byte of the current fixture's universe changed.
struct WalkState {
  GroupState g;
  const GroupRecord* lastGroup = nullptr;
  const MergeSource* runMerge = nullptr;
  bool changed = false;
  // Returns to the state of a pixel without a group, where the factors are the source colour. The
  // changed flag is left alone because it belongs to the fixture, not the group.
  void resetGroup(const float S[3]) {
    g = GroupState{};
    g.kr = S[0], g.kg = S[1], g.kb = S[2];
    runMerge = nullptr;
    lastGroup = nullptr;
  }
};

inline uint8_t ToByte(float v) {
  // Truncates before clamping: 254.9 gives 254, 300 gives 255 and -3 gives 0.
  return static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
}

// Red, green and blue of a sample times the scale, truncated and clamped to
// 0..255, in the low three bytes (red lowest): what ToByte gives for each.
inline uint32_t ScaledBytes(const uint16_t sample[4], float scale) {
#ifdef __SSE2__
  // Pairing the samples with zeros widens them as unsigned values, so 65535 does not turn
  // negative. The load reads all four samples, alpha included.
  const __m128i wide = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sample)),
                                          _mm_setzero_si128());
  const __m128i truncated = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(wide), _mm_set1_ps(scale)));
  const __m128i halves = _mm_packs_epi32(truncated, truncated);  // saturated to int16
  // The two packing steps do the clamping: 70000 first saturates to 32767 and then to 255, and
  // negative values become 0. The mask removes the alpha byte.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(halves, halves))) & 0xFFFFFF;
#else
  return uint32_t(ToByte(sample[0] * scale)) | uint32_t(ToByte(sample[1] * scale)) << 8 |
         uint32_t(ToByte(sample[2] * scale)) << 16;
#endif
}

// Moves each byte towards its value by at most the slew; whether one moved.
bool SlewTowards(uint8_t* out, const uint8_t* values, int count, uint32_t slewLimit) {
  // Two bytes differ by 255 at most, so a larger limit changes nothing, and capping it first keeps
  // the conversion to int in range.
  const int slew = static_cast<int>(std::min<uint32_t>(slewLimit, 255));
  bool moved = false;
  for (int i = 0; i < count; ++i) {
    const int d = values[i] - out[i];
    if (d == 0) continue;
    // With a slew of 30, a byte at 10 heading for 100 becomes 40, then 70, then 100 on successive
    // writes.
    out[i] = static_cast<uint8_t>(out[i] + std::clamp(d, -slew, slew));
    moved = true;
  }
  return moved;
}

// Any record but a plain video pixel: tracking, group control, parking,
// highlights, merges, every pixel type, refresh, blackout and slew.
[[gnu::noinline]] void SampleRecord(PixelRecord& p, const RunContext& rc, WalkState& ws) {
  PixelMapState& s = PM();
  static const uint16_t kZero[4] = {0, 0, 0, 0};
  const uint8_t* const base = rc.base;
  const size_t bpr = rc.bpr;
  const int W = rc.W, H = rc.H;
  const float* const S = rc.S;
  const bool autoPlace = rc.autoPlace;
  const bool verbose = rc.verbose;
  const bool runBlackout = rc.runBlackout;
  const bool mapperDisabled = rc.mapperDisabled;
  GroupState& g = ws.g;

  PixelColourInput in;
  in.level = rc.master * p.level;
  in.amberGain = rc.amberGain;
  in.limeGain = rc.limeGain;
  // Black is the starting value, and it stays when the position lies outside the surface.
  uint16_t sample[4] = {0, 0, 0, 0};
  bool bilinear = true;
  bool haveSample = false;
  int sx = p.x0, sy = p.y0;

  // Tracking.
  if (p.trackIndex >= 0 && static_cast<size_t>(p.trackIndex) < s.tracks.size()) {
    // The track state was set before the captures started; the cases here apply it to this pixel's
    // position or sample.
    TrackRecord& t = s.tracks[static_cast<size_t>(p.trackIndex)];
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H; };
    switch (t.state) {
      case 0:
        std::copy(kZero, kZero + 4, t.trackSample);
        haveSample = true;
        bilinear = false;
        break;
      case 1:
        sx = p.x0 + t.tileOffsets[0];
        sy = p.y0 + t.tileOffsets[1];
        break;
      case 2: {
        const int ax = p.x0 + t.tileOffsets[0], ay = p.y0 + t.tileOffsets[1];
        const int bx = p.x0 + t.tileOffsets[2], by = p.y0 + t.tileOffsets[3];
        // A tile position outside the surface contributes black to the blend instead of being
        // read.
        const uint16_t* a = inside(ax, ay) ? At(base, bpr, ax, ay) : kZero;
        const uint16_t* b = inside(bx, by) ? At(base, bpr, bx, by) : kZero;
        for (int c = 0; c < 4; ++c)
          t.trackSample[c] = static_cast<uint16_t>(
              std::clamp(static_cast<int>(a[c] * t.weightA + b[c] * t.weightB), 0, 65535));
        std::copy(t.trackSample, t.trackSample + 4, sample);
        haveSample = true;
        bilinear = false;
        break;
      }
      case 3: {
        const float px = p.x + t.weightA, py = p.y + t.weightB;
        const int fx = static_cast<int>(std::floor(px)), fy = static_cast<int>(std::floor(py));
        // The limit is the tracking area, not the surface; a position beyond it gives black.
        // Rounding down with floor keeps -0.5 out, which a plain cast would turn into 0.
        if (fx < 0 || fy < 0 || fx >= t.areaWidth || fy >= t.areaHeight) {
          haveSample = true;
          bilinear = false;
        } else {
          // Overwrites x0, y0 and the weights in the record. The next run starts again from p.x
          // and p.y, which stay unchanged, so offsets do not add up.
          SetBilinearWeights(&p, px, py);
          sx = p.x0, sy = p.y0;
        }
        break;
      }
      default:
        break;
    }
  }

  // Group control.
  if (!p.group) {
    // The first ungrouped pixel after a group resets the factors; those that follow find lastGroup
    // null and skip the work.
    if (ws.lastGroup) ws.resetGroup(S);
  } else if (p.group != ws.lastGroup) {
    EvaluateGroup(*p.group, S, g);
    ws.lastGroup = p.group;
    // A merge source is not carried over into another group.
    ws.runMerge = nullptr;
  }
  GroupState px = g;  // this pixel's copy: highlights and parking change it alone
  bool maskOn = p.mask != 0;

  // Full white is tested first, so it wins over parking, highlights and the video sample, and it
  // switches the DMX merge off.
  if (px.fullWhite) {
    sample[0] = sample[1] = sample[2] = sample[3] = kFull16;
    haveSample = true;
    px.mergeEnable = false;
  } else {
    // During auto placement, park values are ignored except for types 21 and 22, so the other
    // types show their highlight or black.
    const bool parked = p.parkCount != 0 && !(autoPlace && p.pixelType != 21 && p.pixelType != 22);
    if (parked) {
      sample[0] = p.park1, sample[1] = p.park2, sample[2] = p.park3, sample[3] = kFull16;
      haveSample = true;
    } else if (p.highlightCount != 0 || autoPlace) {
      if (p.highlightCount != 0) {
        // Multiplying by 257 spreads an 8-bit level over the full 16 bits: 255 gives 65535 and 128
        // gives 32896.
        sample[0] = static_cast<uint16_t>(p.highlightRed * 257);
        sample[1] = static_cast<uint16_t>(p.highlightGreen * 257);
        sample[2] = static_cast<uint16_t>(p.highlightBlue * 257);
      } else {
        sample[0] = sample[1] = sample[2] = 0;
      }
      sample[3] = kFull16;
      haveSample = true;
      // A highlighted pixel ignores group colour, group blackout, merge and mask. It is still
      // zeroed when the mapper is disabled or the run is a blackout.
      px.kr = px.kg = px.kb = px.ki = 1;
      px.mergeEnable = px.sampleWhite = px.blackout = false;
      px.blend = kBlendNone;
      maskOn = false;
    } else if (!haveSample) {
      if (sx >= 0 && sy >= 0 && sx < W && sy < H) {
        const uint16_t* s00 = At(base, bpr, sx, sy);
        if (p.interpolate && bilinear) {
          // On the last column or row the pixel stands in for its missing neighbour, so nothing
          // past the surface is read.
          const int rx = sx + 1 < W ? sx + 1 : sx, by = sy + 1 < H ? sy + 1 : sy;
          BilinearSample16(s00, At(base, bpr, rx, sy), At(base, bpr, sx, by), At(base, bpr, rx, by), p.weights,
                           sample);
        } else {
          std::copy(s00, s00 + 4, sample);
        }
      }
    }
  }

  // DMX merge.
  int mergeType = 0;
  bool merging = false;
  if (px.mergeEnable) {
    const MergeSource* m = p.mergeItem ? p.mergeItem : ws.runMerge;
    // Records without a merge source of their own continue with the last one seen in this group.
    if (p.mergeItem) ws.runMerge = p.mergeItem;
    const int offset = p.mergeOffset;
    // Splits the offset into an input universe and a byte in it: offset 700 is byte 188 of the
    // second input, with 324 bytes available from there.
    const int k = offset / kUniverseChannels;
    if (m && offset < kFixtureChannelLimit && m->inputs[k]) {
      const uint8_t* bytes = m->inputs[k] + offset % kUniverseChannels;
      const int available = kUniverseChannels - offset % kUniverseChannels;
      mergeType = m->mergeType;
      // A pixel's merge bytes may not run over the end of an input universe. At offset 510 two
      // bytes remain, so a merge that needs three is left out.
      auto need = [&](int n) { return available >= n; };
      merging = true;
      switch (mergeType) {
        case 1:
        case 3:
          if (!need(3)) { merging = false; break; }
          px.mr = bytes[0] / 255.0f, px.mg = bytes[1] / 255.0f, px.mb = bytes[2] / 255.0f;
          if (mergeType == 3) px.mr = 1 - px.mr, px.mg = 1 - px.mg, px.mb = 1 - px.mb;
          break;
        case 2:
        case 4:
          if (!need(6)) { merging = false; break; }
          // Two bytes form one level, high byte first: 128 and 0 make 32768, or about 0.5.
          px.mr = (bytes[0] << 8 | bytes[1]) / 65535.0f;
          px.mg = (bytes[2] << 8 | bytes[3]) / 65535.0f;
          px.mb = (bytes[4] << 8 | bytes[5]) / 65535.0f;
          if (mergeType == 4) px.mr = 1 - px.mr, px.mg = 1 - px.mg, px.mb = 1 - px.mb;
          break;
        case 5:
          px.mr = px.mg = px.mb = px.mw = px.mi = bytes[0] / 255.0f;
          break;
        case 6:
          if (!need(2)) { merging = false; break; }
          px.mr = px.mg = px.mb = px.mw = px.mi = (bytes[0] << 8 | bytes[1]) / 65535.0f;
          break;
        case 7:
        case 8:
        case 9:
          // These types do not turn the input into factors; the raw bytes go on to the blend or to
          // MergePixelWithInput after the conversion.
          in.input = bytes;
          in.inputCount = available;
          break;
        default:
          if (verbose) LogAtLevel(kLogError, "[PixelMap] undefined fix_merge_type %d", mergeType);
          merging = false;
          break;
      }
    }
    if (merging && px.blend == kBlendNone) {
      // Without a blend, the merge levels simply scale the factors. With one, they are kept apart
      // and become the overlay further down.
      px.kr *= px.mr, px.kg *= px.mg, px.kb *= px.mb, px.kw *= px.mw, px.ki *= px.mi;
      if (px.sampleWhite) sample[0] = sample[1] = sample[2] = sample[3] = kFull16;
    }
  }

  // Conversion.
  std::copy(sample, sample + 4, in.sample);
  in.kr = px.kr, in.kg = px.kg, in.kb = px.kb, in.kw = px.kw, in.ki = px.ki;
  in.sampleWhite = px.sampleWhite && merging;
  uint8_t values[kMaxPixelChannels];
  int count;
  const int groupKind = px.value % kInvertedBase;
  if (groupKind == 7 && px.blend == kBlendHighest && PixelTypeIsModel(p.pixelType)) {
    // For model types in this mode, the colour factors are held back from the conversion and
    // applied to the finished channels by ScaleModelChannels.
    PixelColourInput plain = in;
    plain.kr = plain.kg = plain.kb = 1;
    count = ConvertPixel(p, plain, values);
    ScaleModelChannels(p, values, count, px.kr, px.kg, px.kb);
  } else {
    count = ConvertPixel(p, in, values);
  }

  // Refresh.
  p.refreshCountdown -= rc.step;
  // With a period of 100 and steps of 40, the countdown goes 60, 20, -20, and the third run
  // writes. A blackout does not wait for it.
  if (p.refreshCountdown > 0 && !runBlackout) return;
  p.refreshCountdown = p.refreshPeriod;

  // Blackout, blend and merge with input.
  if ((rc.noCmy && maskOn) || mapperDisabled || runBlackout || px.blackout) {
    std::fill(values, values + count, uint8_t(0));
  } else {
    // Modes 6 and 8 take their overlay from the group and blend without input; the other blending
    // modes need a working merge.
    const bool overlayBlend = groupKind == 6 || groupKind == 8 ? px.blend != kBlendNone
                                                               : px.blend != kBlendNone && merging;
    const bool inputMerge = merging && mergeType >= 7 && mergeType <= 9 && in.input;
    if (overlayBlend) {
      PixelBlend b;
      b.mode = px.blend;
      b.intensity = px.c1;
      b.groupValue = px.value;
      b.fromInput = inputMerge;
      if (groupKind == 6 || groupKind == 8) {
        b.overlay[0] = px.mr, b.overlay[1] = px.mg, b.overlay[2] = px.mb, b.overlay[3] = px.mw;
      } else {
        // Here the overlay is the merge input tinted by the group's colour, whereas modes 6 and 8
        // already hold the group colour in the m factors.
        b.overlay[0] = px.mr * px.groupColour[0], b.overlay[1] = px.mg * px.groupColour[1];
        b.overlay[2] = px.mb * px.groupColour[2], b.overlay[3] = px.mw;
      }
      if (!BlendPixel(p, in, b, values, count) && verbose)
        LogAtLevel(kLogError, "[PixelMap] error unhandled merge pix->type %d", static_cast<int>(p.pixelType));
    } else if (inputMerge) {
      MergePixelWithInput(p, in, mergeType, px.value, values, count);
    }
  }

  // Write.
  uint8_t* out = p.dmxOut;
  // A record without an output address is still evaluated, so the group and merge state stay right
  // for the records after it.
  if (!out) return;
  // A slew of 0 means no limit. A disabled mapper also skips the limit, so its channels drop to
  // zero at once.
  if (mapperDisabled || p.slew == 0) {
    for (int i = 0; i < count; ++i)
      if (out[i] != values[i]) {
        out[i] = values[i];
        ws.changed = true;
      }
  } else {
    ws.changed |= SlewTowards(out, values, count, p.slew);
  }
}

}  // namespace

void ZeloPixelMapper::processPixels(const SharedSurfaceRef& surface) {
  PixelMapState& s = PM();
  if (s.trace.load()) LogPrintf("  processPixels %p\n", static_cast<void*>(this));
  // With no surface, another sample size or a failed lock, the channels keep their bytes, but the
  // busy count below is dropped all the same.
  if (surface && surface->bytesPerElement() == kBytesPerSample && surface->lock(LockMode::ReadOnly)) {
    processPixelData(static_cast<const uint8_t*>(surface->baseAddress()), surface->bytesPerRow(), surface->width(),
                     surface->height());
    surface->unlock(LockMode::ReadOnly);
  }
  // The count drops once the records are written, so the transmission
  // never starts while a sampling of the run still writes.
  const int remaining = PixelMapBusyDecrement();
  // The last sampling leaves just the run's own count, and so it notes the time and schedules the
  // transmission.
  if (remaining < 2) {
    NotePixelMapSamplingDone();
    ScheduleTransmitAfterSampling();
  }
}

void ZeloPixelMapper::processPixelData(const uint8_t* base, size_t bpr, uint32_t surfaceWidth,
                                       uint32_t surfaceHeight) {
  PixelMapState& s = PM();
  // Each fixture adds one end record to its pixels, so the walk covers both counts.
  const int total = pixelCount() + fixtureCount();
  if (total <= 0 || !base || pixels_.empty()) return;
  RunContext rc;
  rc.base = base;
  rc.bpr = bpr;
  rc.W = static_cast<int>(surfaceWidth), rc.H = static_cast<int>(surfaceHeight);
  rc.S[0] = sourceColour[0], rc.S[1] = sourceColour[1], rc.S[2] = sourceColour[2];
  // Levels and switches are read once, so a change during the walk does not split the mapper's
  // picture.
  rc.master = s.masterLevel.load(std::memory_order_relaxed);
  rc.runBlackout = s.runBlackout.load(std::memory_order_relaxed);
  rc.noCmy = s.noCmy.load(std::memory_order_relaxed);
  rc.step = s.elapsedStepMs.load(std::memory_order_relaxed);
  rc.autoPlace = AutoPlaceBlackoutActive(uniqueId());
  rc.verbose = s.verbose.load(std::memory_order_relaxed);
  rc.amberGain = AmberWhitePoint().gains()[1];
  rc.limeGain = LimeWhitePoint().gains()[0];
  rc.mapperDisabled = disabled();
  const uint64_t runStart = s.runStartNs.load(std::memory_order_relaxed);
  // Plain video pixels (type 1 without group, tracking, park or highlight)
  // take the short path unless the whole mapping is blacked out.
  const bool plainAllowed = !rc.autoPlace && !rc.mapperDisabled && !rc.runBlackout;
  const float S0 = rc.S[0], S1 = rc.S[1], S2 = rc.S[2];
  const float master = rc.master;
  const int step = rc.step, W = rc.W, H = rc.H;
  const bool noCmy = rc.noCmy;
  // The colour multipliers of a mix or a layer are 1.0 (only the alpha of a
  // layer differs): the product with them can be left out.
  const bool unitColour = S0 == 1 && S1 == 1 && S2 == 1;
  // The 8-bit scale, level / 256: the division by a power of two is exact,
  // so it can be taken once.
  const float masterScale = master / 256.0f;

  WalkState ws;
  // The walk starts as if after an ungrouped pixel, with the source colour as factors.
  ws.g.kr = S0, ws.g.kg = S1, ws.g.kb = S2;
  // Capped by the array's size, so the counts cannot lead the walk past its end.
  const int recordCount = std::min<int>(total, static_cast<int>(pixels_.size()));
  PixelRecord* const records = pixels_.data();

  for (int ri = 0; ri < recordCount; ++ri) {
    PixelRecord& p = records[ri];
    if (!(p.plainVideo && plainAllowed && p.highlightCount == 0 && !(noCmy && p.mask != 0))) {
      const uint32_t type = p.pixelType;
      if (type == kPixelEndRecordType) {
        // The stamp shares storage with dmxOut and is valid in end records alone. Mappers of one
        // run write the same start time.
        if (ws.changed && p.changeStamp) *p.changeStamp = runStart;
        ws.changed = false;
      } else if (type != 0) {
        SampleRecord(p, rc, ws);
      }
      continue;
    }
    // A plain pixel has no group, so a group evaluated earlier ends here, just as it does in
    // SampleRecord.
    if (ws.lastGroup) ws.resetGroup(rc.S);
    p.refreshCountdown -= step;
    // No blackout test is needed as in SampleRecord, because a blackout run does not take this
    // path.
    if (p.refreshCountdown > 0) continue;
    p.refreshCountdown = p.refreshPeriod;
    uint8_t* out = p.dmxOut;
    if (!out) continue;
    static const uint16_t kBlack[4] = {0, 0, 0, 0};
    uint16_t mixed[4];
    const uint16_t* v = kBlack;
    const int x = p.x0, y = p.y0;
    // The unsigned casts fold the test for negative values into the upper limit: -1 becomes
    // 4294967295 and fails.
    if (static_cast<unsigned>(x) < static_cast<unsigned>(W) && static_cast<unsigned>(y) < static_cast<unsigned>(H)) {
      v = At(base, bpr, x, y);
      if (p.interpolate) {
        const int rx = x + 1 < W ? x + 1 : x, by = y + 1 < H ? y + 1 : y;
        BilinearSample16(v, At(base, bpr, rx, y), At(base, bpr, x, by), At(base, bpr, rx, by), p.weights, mixed);
        v = mixed;
      }
    }
    // Brings 16-bit samples to 8 bits with the levels applied: at full level 65535 becomes 255.996
    // and is cut to 255, and 32768 at level 0.5 gives 64.
    const float scale = masterScale * p.level;
    uint8_t r, g, b;
    if (unitColour) {
      const uint32_t bytes = ScaledBytes(v, scale);
      r = uint8_t(bytes), g = uint8_t(bytes >> 8), b = uint8_t(bytes >> 16);
    } else {
      r = ToByte(v[0] * scale * S0), g = ToByte(v[1] * scale * S1), b = ToByte(v[2] * scale * S2);
    }
    if (p.slew == 0) {
      // Comparing first keeps the changed flag false while the picture stands still, so the
      // fixture's universe is not stamped.
      if (out[0] != r || out[1] != g || out[2] != b) {
        out[0] = r, out[1] = g, out[2] = b;
        ws.changed = true;
      }
    } else {
      const uint8_t values[3] = {r, g, b};
      ws.changed |= SlewTowards(out, values, 3, p.slew);
    }
  }
}

}  // namespace zelo
