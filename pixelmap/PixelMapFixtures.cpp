// Fixtures and pixels of a mapping: profile expansion, the addressing of
// pixels across up to four universes, park colours, merge sources, tracking
// inputs, and the per-run refresh of the input-driven tables.
#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/DmxInputStore.h"
#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "core/ValueNumbers.h"
#include "pixelmap/ColourMath.h"
#include "pixelmap/PixelMapPrefs.h"
#include "pixelmap/PixelMapState.h"
#include "pixelmap/WhitePoints.h"
#include "pixelmap/ZeloPixelMapper.h"

namespace zelo {
namespace {

// Turns fixture descriptions into pixel records and the tables these refer to, then refreshes the
// tables from the DMX inputs. ResizeMergeArray must size the merge table before processFixture
// runs, because pixel records keep pointers into it. ResolveFixtureProfile lays a fixture over its
// profile. processFixture then places each pixel in up to four universes, links it to its group,
// track and merge source, and closes the fixture with an end record. UpdateGroupsAndTracking and
// RefreshMergeSources later write current input values into those shared entries, so the records
// themselves need no change.
constexpr double kDegreesToRadians = 0.017453277777777776;
constexpr float kDefaultCieFactor = 0.8f;
constexpr int kDefaultWhitePoint = 3;  // D65
// The merge limits are exclusive: with Art-Net, universe 32767 is the last one accepted, with sACN
// 63999.
constexpr int kArtNetMergeLimit = 32768;
constexpr int kSacnMergeLimit = 64000;
constexpr int kOtherMergeLimit = 65536;
constexpr int kMinMergeTable = 1000;
// Largest sum of 1-based merge address and channel count that processFixture accepts; a pixel
// beyond it keeps its record but loses its merge.
constexpr int kMergeOffsetLimit = 2047;

using ChannelSet = std::bitset<kFixtureChannelLimit>;

int Int(const Value& v, int fallback = 0) {
  return ValueInt32(v, fallback);
}
double Num(const Value& v, double fallback = 0) {
  return ValueDouble(v, fallback);
}
// Lets a field such as a universe or a park colour be stored as text or as a number. Any other
// type gives an empty string, which callers treat as not set.
std::string Text(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  if (v.isInteger()) return std::to_string(v.intValue());
  if (v.isReal()) return StringWithFormat("%g", v.doubleValue());
  return "";
}

// With one or two park numbers, these types get the same 16-bit level in all three park fields.
bool IsLuminanceType(uint32_t t) {
  return t == 2 || t == 23 || t == 50 || t == 51;
}

// Reads a comma-separated list up to the first part that is not a number and keeps what came
// before: "1,2,x,4" gives 1 and 2. Callers therefore check the size before they index.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const std::optional<double> v = TextDouble(part);
    if (!v) break;
    out.push_back(*v);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

uint16_t Clamp16(long v) {
  return static_cast<uint16_t>(std::clamp<long>(v, 0, 65535));
}

// The park colour of one pixel.
void ParseParkColour(const std::string& text, PixelRecord* r) {
  r->parkCount = 0;
  if (text.empty()) return;
  // A decimal point selects the CIE reading. If the numbers don't fit one of its three forms, the
  // text falls through to the integer reading below.
  if (text.find('.') != std::string::npos) {
    const std::vector<double> f = Numbers(text);
    double Y = -1, x = 0, y = 0;
    const double* wp = WhitePointChromaticity(r->cieWhitePoint);
    // Three numbers are luminance in percent and the chromaticity x, y. Two are x, y at full
    // luminance, and one is a luminance at the fixture's own white point.
    if (f.size() == 3 && f[0] <= 100 && f[1] <= 1 && f[2] <= 1) {
      Y = f[0] / 100.0, x = f[1], y = f[2];
    } else if (f.size() == 2 && f[0] <= 1 && f[1] <= 1) {
      Y = 1, x = f[0], y = f[1];
    } else if (f.size() == 1 && f[0] <= 100) {
      Y = f[0] / 100.0, x = wp[0], y = wp[1];
    }
    if (Y >= 0) {
      double rgb[3] = {0, 0, 0};
      // A y of 0 would divide by zero, so such a colour stays black.
      if (y > 0) {
        // Converts xyY to XYZ: Y 0.5 with x 0.3 and y 0.3 gives X 0.5 and Z 0.4 * 0.5 / 0.3, about
        // 0.667.
        double xyz[3] = {x * Y / y, Y, (1 - x - y) * Y / y};
        AdaptToD65(r->cieWhitePoint, xyz);
        LinearRgbFromXyz(xyz, rgb);
      }
      uint16_t out[3];
      for (int i = 0; i < 3; ++i) {
        // Colours outside the RGB gamut give negative components; these become 0 before the curve,
        // since a fractional power of a negative number is not defined.
        const double e = std::clamp(EncodeLinear(r->cieLinearFunc, std::max(0.0, rgb[i])), 0.0, 1.0);
        out[i] = static_cast<uint16_t>(e * 65535.0);
      }
      r->parkCount = kParkValues;
      r->park1 = out[0], r->park2 = out[1], r->park3 = out[2];
      return;
    }
  }
  long v[3] = {0, 0, 0};
  int n = 0;
  {
    size_t at = 0;
    while (n < 3 && at <= text.size()) {
      const size_t comma = text.find(',', at);
      const std::optional<int64_t> i =
          TextInt64(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (!i) break;
      // Holds each number between -1 and 16777216, so the cast fits even where long has 32 bits.
      v[n++] = static_cast<long>(std::clamp<int64_t>(*i, -1, 1 << 24));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  r->parkCount = static_cast<int16_t>(n);
  const long a = v[0], b = v[1], c = v[2];
  const bool lum = IsLuminanceType(r->pixelType);
  if (n == 3) {
    // The three numbers share one scale. If all are at most 255 they are 8-bit and are multiplied
    // by 257, which takes 255 to 65535 and 128 to 32896; a single larger number makes all three
    // 16-bit values, used as they are.
    const bool small = a <= 255 && b <= 255 && c <= 255;
    r->park1 = Clamp16(small ? a * 257 : a);
    r->park2 = Clamp16(small ? b * 257 : b);
    r->park3 = Clamp16(small ? c * 257 : c);
  } else if (n == 1) {
    if (a <= 255) {
      r->park1 = r->park2 = r->park3 = Clamp16(a * 257);
    } else if (lum) {
      r->park1 = r->park2 = r->park3 = Clamp16(a);
    } else {
      r->park1 = Clamp16(a / 256);
      r->park2 = r->park3 = Clamp16(a % 256);
    }
  } else if (n == 2) {
    if (lum) {
      // Coarse and fine bytes of one 16-bit value.
      r->park1 = r->park2 = r->park3 = Clamp16(a > 255 || b > 255 ? a : a * 256 + b);
    } else if (a <= 255 && b <= 255) {
      r->park1 = Clamp16(a * 257);
      r->park2 = r->park3 = Clamp16(b * 257);
    } else {
      r->park1 = Clamp16(a / 256);
      r->park2 = r->park3 = Clamp16(b / 256);
    }
  }
}

// The universe-boundary shift of an address: a span of n channels at a
// never straddles channel 512, 1024 or 1536.
int ShiftedAddress(int a, int n, int* shift) {
  // The shift belongs to the caller and carries over from pixel to pixel. Three channels at 511
  // would end at 513, so they move to 513 and the shift becomes 2; a following pixel declared at
  // 514 then lands on 516.
  int& s = *shift;
  if (a <= 512 && a + n >= 514) {
    s = 513 - a;
  } else {
    // Past the first boundary the shift so far is applied before the test, because an earlier move
    // can push a span over channel 1024 or 1536.
    const int b = a + s;
    if (b <= 1024 && b + n >= 1026)
      s = 1025 - a;
    else if (b <= 1536 && b + n >= 1538)
      s = 1537 - a;
  }
  return a + s;
}

// Accepts profiles as a dictionary keyed by name or as a list with profile_name fields, where the
// first match wins. The result points into the given value, which must outlive it; null means not
// found.
const Value* FindProfile(const Value& profiles, const std::string& name) {
  if (const Dictionary* d = profiles.asDictionary()) {
    auto it = d->find(name);
    return it == d->end() ? nullptr : &it->second;
  }
  if (const Array* a = profiles.asArray())
    for (const Value& p : *a)
      if (p["profile_name"].stringValue() == name) return &p;
  return nullptr;
}

}  // namespace

// The number of DMX channels a pixel type writes. An unknown type gives 0, which is why callers
// take the larger of this and pix_cnt for the room a pixel occupies.
int PixelTypeChannels(uint32_t t) {
  switch (t) {
    case 2: case 8: case 9: case 10: case 11: case 12: case 13: case 21: case 28: case 31: case 32: case 33:
    case 44: case 46: case 50: case 56:
      return 1;
    case 22: case 23: case 34: case 35: case 36: case 45: case 47: case 51: case 52: case 57:
      return 2;
    case 1: case 3: case 4: case 5: case 6: case 7: case 14: case 15: case 16: case 17: case 18: case 29:
    case 42: case 54: case 58:
      return 3;
    case 19: case 27: case 37: case 38: case 48: case 53:
      return 4;
    case 20: case 60: case 62:
      return 5;
    case 24: case 25: case 26: case 30: case 43: case 55: case 59:
      return 6;
    case 39: case 40: case 41: case 49:
      return 8;
    case 61: case 63:
      return 10;
    default:
      return 0;
  }
}

bool PixelTypeIsSubtractive(uint32_t t) {
  return t == 6 || t == 7 || t == 11 || t == 12 || t == 13 || t == 25 || t == 26;
}

void SetBilinearWeights(PixelRecord* r, float x, float y) {
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  r->x0 = static_cast<int32_t>(fx0);
  r->y0 = static_cast<int32_t>(fy0);
  const float fx = x - fx0, fy = y - fy0;
  // A position on whole coordinates needs only its own texel, so the four-way blend is left out.
  r->interpolate = (fx != 0 || fy != 0) ? 1 : 0;
  if (!r->interpolate) {
    r->weights = 255;
    return;
  }
  // Each weight is a fraction of 256 cut to eight bits, packed from the top byte down as x0y0,
  // x1y0, x0y1, x1y1. A position halfway in both directions gives 64 four times, or 0x40404040.
  // BilinearSample16 unpacks them in the same order.
  auto w = [](float v) { return static_cast<uint32_t>(static_cast<int>(v * 256.0f)) & 0xFF; };
  r->weights = w((1 - fx) * (1 - fy)) << 24 | w(fx * (1 - fy)) << 16 | w((1 - fx) * fy) << 8 | w(fx * fy);
}

// Blends the four neighbours for each of the four channels. Weights from SetBilinearWeights add up
// to no more than 256, so the result stays within 16 bits.
void BilinearSample16(const uint16_t* s00, const uint16_t* s10, const uint16_t* s01, const uint16_t* s11,
                      uint32_t weights, uint16_t out[4]) {
  const float w3 = static_cast<float>(weights >> 24) / 256.0f, w2 = static_cast<float>((weights >> 16) & 0xFF) / 256.0f,
              w1 = static_cast<float>((weights >> 8) & 0xFF) / 256.0f, w0 = static_cast<float>(weights & 0xFF) / 256.0f;
  for (int c = 0; c < 4; ++c)
    out[c] = static_cast<uint16_t>(w3 * s00[c] + w2 * s10[c] + w1 * s01[c] + w0 * s11[c]);
}

// Starts from a copy of the profile and lets the fixture's fields replace it. User profiles are
// searched before the built-in ones, so a user profile hides a built-in one of the same name.
// Without a reference, or when none is found, the fixture comes back unchanged.
Value ResolveFixtureProfile(const Value& fixture, const Value& mapper, bool report) {
  const std::string ref = fixture["fix_reference"].stringValue();
  if (ref.empty()) return fixture;
  const bool verbose = PM().verbose.load();
  if (verbose) LogPrintf("  searching for profile ref: '%s'\n", ref.c_str());
  const Value* profile = FindProfile(mapper["profiles"], ref);
  if (profile) {
    if (verbose) LogPrintf("    found in user profiles\n");
  } else if ((profile = FindProfile(PM().builtInProfiles, ref))) {
    if (verbose) LogPrintf("    found in built-in profiles\n");
  }
  if (!profile || !profile->isDictionary()) {
    // ResizeMergeArray passes false, so its counting pass adds no errors to the list.
    if (report) PM().errors.push_back(StringWithFormat("Fixture profile not found for '%@'", ref));
    return fixture;
  }
  Value out = *profile;
  for (const auto& [key, value] : *fixture.asDictionary()) {
    if (key == "fix_rotation") {
      out.set(key, Value(Num(value)));
    } else if (key == "pixels") {
      // The fixture's pixel list decides which pixels exist and in what order; profile pixels it
      // doesn't name are dropped. A fixture with no pixels field keeps the profile's whole list.
      Array merged;
      const Array* mine = value.asArray();
      const Array* theirs = (*profile)["pixels"].asArray();
      if (mine)
        for (const Value& pixel : *mine) {
          const int addr = Int(pixel["pix_addr"]);
          // pix_addr is the key that pairs a fixture pixel with its profile pixel, so a pixel
          // without one has nothing to pair with and is left out.
          if (addr == 0 || !theirs || !pixel.isDictionary()) continue;
          for (const Value& base : *theirs) {
            if (Int(base["pix_addr"]) != addr) continue;
            Value laid = base;
            // The fixture pixel's fields win and the rest come from the profile: a pixel that
            // gives only pix_addr and pix_x keeps the profile's type and y.
            for (const auto& [pk, pv] : *pixel.asDictionary()) laid.set(pk, pv);
            merged.push_back(std::move(laid));
            break;
          }
        }
      out.set("pixels", Value(std::move(merged)));
    } else {
      out.set(key, value);
    }
  }
  return out;
}

// Adds to the channel count those left free where a pixel would straddle a universe end. One
// three-channel pixel at address 511 with a count of 3 gives 5, so processFixture sees 515 as the
// highest channel and takes a second universe.
int ModifiedDMXCountFromUniverseSpan(const Value& pixels, int address, int count) {
  const Array* list = pixels.asArray();
  if (!list) return count;
  int a = address, b = count;
  for (const Value& p : *list) {
    const int n = std::max(Int(p["pix_cnt"]), PixelTypeChannels(static_cast<uint32_t>(Int(p["pix_type"]))));
    int d = a + n;
    if (a <= 512 && d >= 514) {
      b += 513 - a;
      d = 513;
    } else if (a <= 1024 && d > 1025) {
      b += 1025 - a;
      d = 1025;
    } else if (a <= 1536 && d > 1537) {
      b += 1537 - a;
      d = 1537;
    }
    a = d;
  }
  return b;
}

// Counts the merge sources of the whole file and sizes the table for them. The assignment replaces
// every entry, so pointers handed out earlier by FindOrAddMergeSource no longer hold.
void ResizeMergeArray(const Value& file) {
  PixelMapState& s = PM();
  int counted = 0;
  int lastType = -1, lastUniv = -1, lastAddr = -1;
  if (const Array* contexts = file["contexts"].asArray())
    for (const Value& entry : *contexts) {
      Value mapper(Dictionary{});
      // A context's own profiles take precedence over the file's. They are needed because the
      // merge fields may come from a profile.
      mapper.set("profiles", entry.contains("profiles") ? entry["profiles"] : file["profiles"]);
      const Array* fixtures = entry["fixtures"].asArray();
      if (!fixtures) continue;
      for (const Value& raw : *fixtures) {
        if (!raw.isDictionary()) continue;
        const Value f = ResolveFixtureProfile(raw, mapper, false);
        const int type = Int(f["fix_merge_type"]), univ = Int(f["fix_merge_univ"]), addr = Int(f["fix_merge_addr"]);
        if (type == 0 || addr == 0) continue;
        // Neighbouring fixtures with the same source count once. A source that returns later
        // counts again, so the result can be higher than the number of distinct sources but not
        // lower.
        if (type == lastType && univ == lastUniv && addr == lastAddr) continue;
        lastType = type, lastUniv = univ, lastAddr = addr;
        ++counted;
      }
    }
  const size_t size = static_cast<size_t>(std::max(kMinMergeTable, counted));
  s.merges.assign(size, MergeSource{});
  // The capacity is the counted number, even when the table itself has the minimum of 1000
  // entries.
  s.mergeCapacity = counted;
  s.mergeUsed = 0;
  s.lastMerge = -1;
  s.mergeKeys.clear();
}

MergeSource* FindOrAddMergeSource(int type, int universe, int address) {
  PixelMapState& s = PM();
  auto same = [&](const MergeSource& m) {
    return m.mergeType == type && m.universe == universe && m.address == address;
  };
  // Neighbouring fixtures often share a source, so the last entry is tried before the search.
  if (s.lastMerge >= 0 && same(s.merges[static_cast<size_t>(s.lastMerge)]))
    return &s.merges[static_cast<size_t>(s.lastMerge)];
  // The key joins universe and address: universe 2, address 10 gives 131082. It leaves out the
  // merge type, so a known key still needs the full comparison, while an unknown one saves the
  // scan.
  const int64_t key = int64_t(universe) * 65536 + address;
  if (std::find(s.mergeKeys.begin(), s.mergeKeys.end(), key) != s.mergeKeys.end()) {
    for (int i = 0; i < s.mergeUsed; ++i) {
      if (same(s.merges[static_cast<size_t>(i)])) {
        s.lastMerge = i;
        return &s.merges[static_cast<size_t>(i)];
      }
    }
  }
  if (s.mergeUsed >= s.mergeCapacity) {
    LogPrintf("[PixMap] ERROR, merge array not sized properly\n");
    // The caller carries on without a merge source, so the fixture's pixels are still built.
    return nullptr;
  }
  MergeSource& m = s.merges[static_cast<size_t>(s.mergeUsed)];
  m.mergeType = static_cast<uint16_t>(type);
  m.universe = static_cast<uint16_t>(universe);
  m.address = static_cast<uint16_t>(address);
  s.mergeKeys.push_back(key);
  // Entries are filled from the front without gaps; RefreshMergeSources relies on this when it
  // stops at the first unused one.
  s.lastMerge = s.mergeUsed++;
  return &m;
}

void ZeloPixelMapper::setWhiteTuningMultArray(const std::string& text, float out[3]) const {
  ParseWhiteTuningFractions(text, out);
}

// Writes the fixture's records from info->next on and returns how many, the end record included,
// or -1 if a universe has no DMX buffer or the records run out. It changes neither info->next nor
// recordsLeft. A pixel with an invalid address or channel range ends the list early, and the
// pixels before it are kept.
int ZeloPixelMapper::processFixture(const Value& f, ContextInfo* info, int fixtureIndex) {
  PixelMapState& s = PM();
  const bool verbose = s.verbose.load();
  if (verbose)
    LogPrintf("processing fixture %d (%d) %s\n", fixtureIndex, info->recordsLeft,
              f["profile_name"].stringValue().c_str());
  const Array* pixelList = f["pixels"].asArray();
  const int fixAddr = Int(f["fix_addr"]);
  const int fixCnt = Int(f["fix_cnt"]);

  // White tuning.
  float rgbw2[3], amber[3], lime[3];
  // The application's settings are the defaults. A fixture replaces them only if it has both the
  // enable flag and a value.
  std::copy_n(Rgbw2WhiteTuning().fractions(), 3, rgbw2);
  std::copy_n(AmberWhitePoint().fractions(), 3, amber);
  std::copy_n(LimeWhitePoint().fractions(), 3, lime);
  if (ValueBool(f["fix_rgbw2_whiteTuneEnable"]) && f.contains("fix_rgbw2_whiteTuneVal"))
    setWhiteTuningMultArray(Text(f["fix_rgbw2_whiteTuneVal"]), rgbw2);
  if (ValueBool(f["fix_amber_whitePointEnable"]) && f.contains("fix_amber_whitePointVal"))
    setWhiteTuningMultArray(Text(f["fix_amber_whitePointVal"]), amber);
  if (ValueBool(f["fix_lime_whitePointEnable"]) && f.contains("fix_lime_whitePointVal"))
    setWhiteTuningMultArray(Text(f["fix_lime_whitePointVal"]), lime);

  const int refresh = Int(f["fix_refresh"]);
  // Turns a rate per second into a period in milliseconds: 40 gives 25. No rate gives 1.
  const int refreshPeriod = refresh > 0 ? 1000 / refresh : 1;

  // Group.
  GroupRecord* group = nullptr;
  const int g = Int(f["fix_group"]);
  // Groups are numbered from 1, and 0 means none.
  if (g >= 1 && g <= s.groupCount && static_cast<size_t>(g) <= s.groups.size()) {
    group = &s.groups[static_cast<size_t>(g - 1)];
    // UpdateGroupsAndTracking skips groups without members, so the control address must be set
    // before the fixtures are processed.
    if (group->controlAddress != 0) ++group->memberCount;
  } else if (g != 0) {
    LogPrintf("Error - group number %d out of range!\n", g);
  }

  // Tracking.
  int trackIndex = -1;
  const int trackType = Int(f["fix_track_type"]);
  const int trackMin = Int(f["fix_track_min"]), trackMax = Int(f["fix_track_max"]);
  // Equal limits would leave no range to scale the input over, so such a fixture is not tracked.
  if ((trackType == 1 || trackType == 2) && trackMin != trackMax) {
    TrackRecord t;
    t.trackType = trackType;
    bool ok = true;
    const std::vector<double> scale = Numbers(Text(f["fix_track_scale"]));
    if (trackType == 2) {
      // For linear tracking the two numbers are the full travel in x and y; the refresh multiplies
      // them by the input's position in its range.
      t.scaleX = scale.size() > 0 ? scale[0] : 0;
      t.scaleY = scale.size() > 1 ? scale[1] : 0;
      LogPrintf("track_linear: x: %0.2f, y: %0.2f\n", t.scaleX, t.scaleY);
      LogPrintf("  context size: %d x %d\n", int(info->contextWidth), int(info->contextHeight));
      t.areaWidth = static_cast<int>(info->contextWidth);
      t.areaHeight = static_cast<int>(info->contextHeight);
      t.blendSlope = 1;
    } else {
      const int n = scale.empty() ? 0 : static_cast<int>(scale[0]);
      ok = n > 1 && info->tileWidth > 0 && info->tileHeight > 0;
      if (ok) {
        t.transitions = n - 1;
        // Counts of input per transition. A range of 0 to 255 over 6 tiles has 5 transitions of 51
        // counts each.
        const int k = std::abs(trackMax - trackMin) / (n - 1);
        const int p = scale.size() > 1 ? static_cast<int>(scale[1]) : 0;
        const int q = scale.size() > 2 ? static_cast<int>(scale[2]) : 0;
        // The optional second and third numbers are percentages of one transition: the dwell at
        // each end and the length of the slope. With 51 counts, "6,20,30" gives a dwell of 10 and
        // a slope of 15.
        int w = p >= 1 && p <= 99 ? k * p / 100 : 0;
        int v = q >= 1 && q <= 99 ? k * q / 100 : 1;
        t.blendOffset = 0.5f;
        if (scale.size() == 3) {
          // Dwells that fill the whole transition leave a slope of one count, which is a jump
          // between tiles.
          if (2 * w >= k) {
            w = k / 2;
            v = 1;
          } else if (v + 2 * w >= k) {
            v = k - 2 * w;
          } else {
            // Counts left over by dwells and slope lower the offset and so dim both tiles in
            // mid-transition. With 51, 10 and 15 it is 0.5 - 0.5 * 16 / 15, about -0.03, which the
            // refresh clamps to black at the midpoint.
            t.blendOffset = 0.5f - 0.5f * static_cast<float>(k - 2 * w - v) / static_cast<float>(v);
          }
        } else if (scale.size() == 2) {
          // Without a slope number, the slope takes everything between the dwells: 51 - 20 is 31
          // counts.
          v = k - 2 * w >= 2 ? k - 2 * w : 1;
        } else if (scale.size() == 1) {
          v = k;
        }
        // The slope becomes 0 when the range has fewer counts than transitions, and the division
        // below needs at least 1.
        if (v == 0) v = 1;
        t.slopeCounts = v;
        t.dwellCounts = w;
        t.blendSlope = static_cast<float>(k) / static_cast<float>(v);
        t.tiles = info->tiles;
        t.areaWidth = info->tileWidth;
        t.areaHeight = info->tileHeight;
        t.tilesAcross = static_cast<int>(info->contextWidth) / info->tileWidth;
        t.tilesDown = static_cast<int>(info->contextHeight) / info->tileHeight;
        const int fx = Int(f["fix_xpos"]), fy = Int(f["fix_ypos"]);
        // The position is taken within one tile, because tracking adds the offset of the current
        // tile to it.
        if (fx >= info->tileWidth || fy >= info->tileHeight) {
          LogPrintf("Error - Planar tracking outside tile bounds: %d,%d in %d x %d,\n", fx, fy, info->tileWidth,
                    info->tileHeight);
          ok = false;
        } else {
          LogPrintf("track_planar: %d transitions of %d counts\n", t.transitions, k);
          LogPrintf("  tile size: %d x %d, pos %d,%d\n", info->tileWidth, info->tileHeight, fx, fy);
          LogPrintf("  slope %d counts, dwell %d counts\n", v, w);
          LogPrintf("  blendslope: %0.2f, blendoffset: %0.2f\n", double(t.blendSlope), double(t.blendOffset));
        }
      }
    }
    const double addr = Num(f["fix_track_addr"]);
    const int a = static_cast<int>(addr);
    if (ok && a >= 1 && a <= kUniverseChannels) {
      t.address = a - 1;
      // The first decimal of the address selects the resolution: 10.2 gives channel 10 with fine
      // 2, which the refresh reads as a 16-bit value from channels 10 and 11.
      t.fine = static_cast<int>(std::lround((addr - a) * 10));
      if (t.fine == 2 && a == kUniverseChannels) t.fine = 0;  // no second byte in the universe
      t.universe = Int(f["fix_track_univ"]);
      t.minimum = trackMin;
      t.maximum = trackMax;
      s.tracks.push_back(t);
      // Pixels keep an index, not a pointer, since the vector may move its entries as it grows.
      trackIndex = static_cast<int>(s.tracks.size()) - 1;
      LogPrintf("  univ %d, DMX addr %d:(%d) min:%d, max:%d\n", t.universe, a, t.fine, trackMin, trackMax);
    }
  }

  // Rotation and universes.
  const double r = Num(f["fix_rotation"]) * kDegreesToRadians;
  std::string protocol = f["fix_protocol"].stringValue();
  std::string univKey = Text(f["fix_univ"]);
  // Without a protocol field, the universe's first letter decides: "s5" is sACN universe 5, while
  // "a5" and plain "5" are Art-Net.
  if (protocol.empty()) {
    protocol = "Art-Net";
    if (!univKey.empty() && (univKey[0] == 's' || univKey[0] == 'S')) {
      protocol = "sACN";
      univKey.erase(0, 1);
    } else if (!univKey.empty() && (univKey[0] == 'a' || univKey[0] == 'A')) {
      univKey.erase(0, 1);
    }
  }
  if (verbose) {
    if (r != 0) LogPrintf("  rotation %0.2f radians\n", -r);
    LogPrintf("  universe %s \n", univKey.c_str());
  }
  ZeloPixelMapUniverse* universes[kFixtureUniverses] = {nullptr, nullptr, nullptr, nullptr};
  universes[0] = FindOrCreateUniverse(univKey, protocol, nullptr);
  // The outer max keeps the first address as the highest when the count is 0.
  const int highest = std::max(fixAddr, fixAddr + ModifiedDMXCountFromUniverseSpan(f["pixels"], fixAddr, fixCnt) - 1);
  const int firstNumber = TextInt32(univKey).value_or(0);
  // Each further block of 512 channels takes the next universe number. From universe 3, a highest
  // channel of 1100 also takes 4 and 5.
  for (int k = 1; k < kFixtureUniverses; ++k)
    if (highest >= k * kUniverseChannels + 1)
      universes[k] = FindOrCreateUniverse(std::to_string(firstNumber + k), protocol, nullptr);
  for (ZeloPixelMapUniverse* u : universes)
    if (u && !u->dmx()) return -1;
  bool used[kFixtureUniverses] = {true, false, false, false};

  // Merge source.
  const int mergeProtocol = PixmapMergeProtocol() == 1   ? 1
                            : PixmapMergeProtocol() == 2 ? 2
                            : DmxInputProtocol() == 1    ? 2
                                                         : 1;
  const int limit = mergeProtocol == 2 ? kSacnMergeLimit : mergeProtocol == 1 ? kArtNetMergeLimit : kOtherMergeLimit;
  const int mergeType = Int(f["fix_merge_type"]), mergeUniv = Int(f["fix_merge_univ"]),
            mergeAddr = Int(f["fix_merge_addr"]);
  MergeSource* merge = nullptr;
  ChannelSet nonPixels;
  bool hasNonPixels = false;
  if (mergeType >= 1 && mergeType <= 9 && mergeAddr >= 1 && mergeAddr <= kUniverseChannels && mergeUniv >= 0 &&
      mergeUniv < limit) {
    merge = FindOrAddMergeSource(mergeType, mergeUniv, mergeAddr);
    // For these types every fixture channel starts out marked as non-pixel. The pixel loop clears
    // the channels its pixels cover, and what is left is merged separately at the end.
    if (merge && (mergeType == 7 || mergeType == 9)) {
      int n = std::min({fixCnt, 2049 - mergeAddr, 2049 - fixAddr});
      n = std::min(n, kFixtureChannelLimit);
      for (int i = 0; i < n; ++i) nonPixels.set(static_cast<size_t>(i));
      hasNonPixels = n >= 1;
    }
  } else {
    if (mergeAddr != 0) LogPrintf("Error - fix_merge_univ %d addr %d out of range!\n", mergeUniv, mergeAddr);
    if (mergeType != 0 && (mergeType < 1 || mergeType > 9)) LogPrintf("Error - fix_merge_type %d out of range!\n", mergeType);
  }

  // A missing level is 0, while one outside 0 to 1 counts as full.
  const float level = [&] {
    if (!f.contains("fix_level")) return 0.0f;
    const float l = static_cast<float>(Num(f["fix_level"]));
    return l < 0 || l > 1 ? 1.0f : l;
  }();
  const float pixfill = [&] {
    const float p = static_cast<float>(Num(f["fix_pixfill"], 1));
    return p > 0 && p <= 1 ? p : 1.0f;
  }();
  const float cieFactor = f.contains("fix_cie_factor") ? static_cast<float>(Num(f["fix_cie_factor"])) : kDefaultCieFactor;
  const int whitePoint = f.contains("fix_cie_whitepoint") ? Int(f["fix_cie_whitepoint"]) : kDefaultWhitePoint;
  const int linearFunc = Int(f["fix_cie_linearFunc"]);
  const float fx = static_cast<float>(Num(f["fix_xpos"])), fy = static_cast<float>(Num(f["fix_ypos"]));

  // Pixels.
  int kept = 0;
  int running = fixAddr, shift = 0, mergeShift = 0;
  PixelRecord* out = info->next;
  const int pixelTotal = pixelList ? static_cast<int>(pixelList->size()) : 0;
  for (int pi = 0; pi < pixelTotal; ++pi) {
    const Value& p = (*pixelList)[static_cast<size_t>(pi)];
    const int pixAddr = Int(p["pix_addr"]);
    // pix_addr counts from 1 within the fixture: 4 in a fixture at 101 is channel 104. A pixel
    // without one follows the pixel before it.
    const int A = pixAddr != 0 ? pixAddr + fixAddr - 1 : running;
    if (A < 1) {
      LogPrintf("### pixmap error: fixture addr %d invalid\n", A);
      break;
    }
    const int relative = A - fixAddr + 1;  // the pixel's channel within the fixture, 1-based
    const uint32_t type = static_cast<uint32_t>(Int(p["pix_type"]));
    const int C = PixelTypeChannels(type);
    // pix_cnt can reserve more room than the type writes. Spacing uses the larger number, while
    // the range check below uses only the channels written.
    const int span = std::max(Int(p["pix_cnt"]), C);
    const int D = ShiftedAddress(A, span, &shift);
    const int k = (D - 1) / kUniverseChannels;
    // The pixel's channels must lie inside one universe the fixture took.
    if (D + C > 2049 || k >= kFixtureUniverses || !universes[k] ||
        (D - 1) % kUniverseChannels + C > kUniverseChannels)
      break;
    // Leaves room for this pixel and the end record.
    if (kept + 2 > info->recordsLeft) {
      LogPrintf(" error: too many pixels?");
      return -1;
    }
    PixelRecord& rec = out[kept];
    rec = PixelRecord{};
    // D counts from 1 across all four universes: 513 gives k 1 and offset 0 in the second buffer.
    rec.dmxOut = universes[k]->dmx() + (D - 1 - k * kUniverseChannels);
    if (k >= 1) used[k] = true;
    rec.fixtureIndex = fixtureIndex;
    rec.pixelIndex = static_cast<uint32_t>(pi);
    rec.pixelType = type;
    rec.cieFactor = cieFactor;
    rec.cieWhitePoint = whitePoint;
    rec.cieLinearFunc = linearFunc;
    std::copy_n(rgbw2, 3, rec.rgbw2Tuning);
    std::copy_n(amber, 3, rec.amberWhite);
    std::copy_n(lime, 3, rec.limeWhite);
    rec.group = group;
    rec.trackIndex = trackIndex;
    rec.mask = Int(f["fix_mask"]);
    rec.slew = static_cast<uint32_t>(std::max(0, Int(f["fix_slew"])));
    rec.level = level;
    rec.refreshPeriod = refreshPeriod;
    rec.refreshCountdown = 0;
    rec.channel = static_cast<int16_t>(Int(f["fix_channel"]));
    rec.hostControl = static_cast<int16_t>(Int(f["fix_host_ctrl"]));
    rec.hostIntensity = static_cast<int16_t>(Int(f["fix_host_inten"]));
    rec.shape = p.contains("pix_shape") ? Int(p["pix_shape"]) : -1;
    rec.size = static_cast<float>(Num(p["pix_size"], 1)) * pixfill;
    // Park colour.
    std::string park;
    // The most specific source wins: the fixture field named by park_key, then the pixel's own
    // pix_park, then the fixture's.
    const std::string parkKey = p["park_key"].stringValue();
    if (!parkKey.empty() && f.contains(parkKey))
      park = Text(f[parkKey]);
    else if (p.contains("pix_park"))
      park = Text(p["pix_park"]);
    else
      park = Text(f["pix_park"]);
    // Must come after the pixel type, white point and linear function are set, since the parser
    // reads them from the record.
    ParseParkColour(park, &rec);
    rec.subtractive = PixelTypeIsSubtractive(type);
    if (type == 21 || type == 22) {
      rec.shape = -1;
      rec.mask = 0;
    }
    if (type < 1 || type > 63) rec.shape = -1;

    // Merge of the pixel.
    if (merge && merge->address != 0) {
      rec.mergeItem = merge;
      int M = merge->address;
      // Types 1 to 6 read a fixed number of channels at the merge address, the same for every
      // pixel of the fixture. Types 7 to 9 read as many as the pixel writes, at its matching place
      // in the merge input.
      switch (mergeType) {
        case 1: case 3: rec.mergeCount = 3; break;
        case 2: case 4: rec.mergeCount = 6; break;
        case 5: rec.mergeCount = 1; break;
        case 6: rec.mergeCount = 2; break;
        case 7: case 8: case 9: {
          rec.mergeCount = static_cast<uint16_t>(C);
          // The merge input mirrors the fixture's layout: with a merge address of 201, a pixel at
          // fixture channel 4 reads from 204. It has its own shift because it meets the universe
          // ends at other pixels than the output does.
          M = ShiftedAddress(merge->address + relative - 1, std::max(C, 1), &mergeShift);
          // With this setting, channels of types 21 and 22 stay marked as non-pixel under merge
          // type 9.
          if (!(s.groupsAlwaysMergeNonPixels && mergeType == 9 && (type == 21 || type == 22)))
            for (int c = 0; c < C; ++c) {
              const int idx = relative - 1 + c;
              if (idx >= 0 && idx < kFixtureChannelLimit) nonPixels.reset(static_cast<size_t>(idx));
            }
          break;
        }
        default:
          LogPrintf("[PixelMap] error invalid merge type %d", mergeType);
          rec.mergeItem = nullptr;
          break;
      }
      if (rec.mergeItem) {
        if (M >= 1 && M + rec.mergeCount <= kMergeOffsetLimit) {
          // Counted from 0 at the start of the merge universe; it may run into the following
          // universes, whose inputs RefreshMergeSources supplies.
          rec.mergeOffset = static_cast<uint16_t>(M - 1);
        } else {
          LogPrintf("### pixmap error: unable to merge addr out of range (%d thru %d) univ %d\n", M,
                    M + rec.mergeCount, mergeUniv);
          rec.mergeItem = nullptr;
        }
      }
    }

    // Position.
    double px = Num(p["pix_x"]), py = Num(p["pix_y"]);
    if (r != 0) {
      const double rx = px * std::cos(r) - py * std::sin(r), ry = px * std::sin(r) + py * std::cos(r);
      // Rounds to sixteenths of a pixel, with a small allowance for rotation error: 2.99998
      // becomes 47.99968, then 48.03, and so exactly 3. The error alone would otherwise switch on
      // interpolation.
      px = std::trunc(16 * rx + 0.03125) / 16;
      py = std::trunc(16 * ry + 0.03125) / 16;
    }
    float x = static_cast<float>(px) + fx, y = static_cast<float>(py) + fy;
    const float w = info->contextWidth, h = info->contextHeight;
    // A position less than half a pixel outside the context is pulled to the edge: -0.3 becomes 0,
    // and 1919.3 in a width of 1920 becomes 1919.
    if (x > -0.5f && x < 0) x = 0;
    if (y > -0.5f && y < 0) y = 0;
    if (x > w - 1 && x < w - 0.5f) x = w - 1;
    if (y > h - 1 && y < h - 0.5f) y = h - 1;
    rec.x = x;
    rec.y = y;
    if (x >= 0 && x < w && y >= 0 && y < h) {
      SetBilinearWeights(&rec, x, y);
      // Only a pixel inside the context advances the count; the record of one outside is
      // overwritten by the next pixel or by the end record.
      ++kept;
      running = D + span;
    } else {
      LogPrintf("### pixmap error: pixel outside context at (%0.0f,%0.0f)\n", double(x), double(y));
      running = D;
    }
  }

  // End record.
  PixelRecord& end = out[kept];
  end = PixelRecord{};
  end.fixtureIndex = -1;
  end.pixelType = kPixelEndRecordType;
  end.shape = -1;
  // The end record carries the time stamp pointer of the fixture's first universe only.
  end.changeStamp = universes[0]->timeStampPtr();

  // Non-pixel merge.
  if (hasNonPixels && group && group->controlAddress >= 1 && group->controlAddress <= kUniverseChannels &&
      nonPixels.any()) {
    // The set is scanned in blocks of 512, and indexes are passed on relative to their block: 600
    // becomes 88 in the second. test() throws beyond the set's size, so kFixtureChannelLimit must
    // cover all four blocks.
    for (int k = 0; k < kFixtureUniverses; ++k) {
      if (!universes[k]) continue;
      std::vector<int> indexes;
      for (int i = k * kUniverseChannels; i < (k + 1) * kUniverseChannels; ++i)
        if (nonPixels.test(static_cast<size_t>(i))) indexes.push_back(i - k * kUniverseChannels);
      if (!indexes.empty()) universes[k]->addMergeBits(indexes, fixAddr, mergeUniv + k, mergeAddr, group);
    }
  }

  universes[0]->incrementFixtureCount();
  // A fixture counts once in each universe its pixels reached; the first is always counted, and
  // the comparison keeps it from counting twice.
  for (int k = 1; k < kFixtureUniverses; ++k)
    if (used[k] && universes[k] && universes[k] != universes[0]) universes[k]->incrementFixtureCount();
  return kept + 1;
}

// ---- Per-run refresh ----

void UpdateGroupsAndTracking() {
  PixelMapState& s = PM();
  int lastUniverse = -1;
  const uint8_t* input = nullptr;
  const int n = std::min<int>(s.groupCount + 1, static_cast<int>(s.groups.size()));
  for (int i = 0; i < n; ++i) {
    GroupRecord& g = s.groups[static_cast<size_t>(i)];
    if (g.memberCount == 0 || g.controlAddress == 0) continue;
    // Neighbouring groups on the same universe share one look-up.
    if (g.controlUniverse != lastUniverse) {
      lastUniverse = g.controlUniverse;
      input = DmxInputUniverse(lastUniverse, kDmxReadCurrent, nullptr, nullptr, nullptr);
    }
    const int a = g.controlAddress - 1;
    // Without input, or when the control channels would run past the end of the universe, the
    // group falls back to full levels, so its pixels are not darkened.
    if (!input || a < 0 || a + kGroupControlChannels > kUniverseChannels) {
      g.controlValue = 0;
      g.intensity = g.red = g.green = g.blue = g.white = 1.0f;
      g.override = false;
      continue;
    }
    g.controlValue = input[a];
    g.intensity = input[a + 1] / 255.0f;
    g.red = input[a + 2] / 255.0f;
    g.green = input[a + 3] / 255.0f;
    g.blue = input[a + 4] / 255.0f;
    g.white = input[a + 5] / 255.0f;
    const int v = g.controlValue;
    // Values 3, 4, 5 and 7, and the same plus 100, set the override.
    g.override = (v >= 3 && v <= 7 && v != 6) || (v >= 103 && v <= 107 && v != 106);
  }
  for (TrackRecord& t : s.tracks) {
    const uint8_t* in = DmxInputUniverse(t.universe, kDmxReadCurrent, nullptr, nullptr, nullptr);
    if (!in || t.address < 0 || t.address >= kUniverseChannels) {
      t.state = 0;
      continue;
    }
    int value = in[t.address];
    // The first channel is the high byte: 1 and 44 give 300. The track's limits must then be on
    // the 16-bit scale too.
    if (t.fine == 2 && t.address + 1 < kUniverseChannels) value = value << 8 | in[t.address + 1];
    const float range = static_cast<float>(t.maximum - t.minimum);
    // The range may run backwards: with a minimum of 255 and a maximum of 0, an input of 255 gives
    // 0 and an input of 0 gives 1. Input outside the limits stays at the nearer end.
    const float f = std::clamp(range != 0 ? static_cast<float>(value - t.minimum) / range : 0.0f, 0.0f, 1.0f);
    if (t.trackType == 2) {
      t.state = 3;
      // In state 3 the weights hold an offset in x and y instead of the blend of two tiles.
      t.weightA = static_cast<float>(t.scaleX * f);
      t.weightB = static_cast<float>(t.scaleY * f);
      continue;
    }
    // The whole part picks the tile and the fraction the place in its transition. Halfway through
    // 5 transitions is 2.5: tile 2, with d at 0, so both weights equal the blend offset.
    const float tv = f * static_cast<float>(t.transitions);
    const int l = static_cast<int>(tv);
    const float d = t.blendSlope * (tv - static_cast<float>(l) - 0.5f);
    t.weightA = std::clamp(t.blendOffset - d, 0.0f, 1.0f);
    t.weightB = std::clamp(t.blendOffset + d, 0.0f, 1.0f);
    if (t.tilesAcross <= 0) {
      t.state = 0;
      continue;
    }
    // Tiles are numbered along the rows: with 4 across, tile 5 is in row 1, column 1.
    const int row = l / t.tilesAcross, col = l % t.tilesAcross;
    t.state = 0;
    if (row < t.tilesDown) {
      t.state = 1;
      int nextCol = col + 1, nextRow = row;
      // The tile after the last in a row is the first of the next row.
      if (nextCol >= t.tilesAcross) nextCol = 0, nextRow = row + 1;
      t.tileOffsets[0] = col * t.areaWidth;
      t.tileOffsets[1] = row * t.areaHeight;
      t.tileOffsets[2] = nextCol * t.areaWidth;
      t.tileOffsets[3] = nextRow * t.areaHeight;
      // State 2 means both tiles exist, 1 only the current one, and 0 none. At the end of the
      // range the next tile can lie below the last row.
      if (nextRow < t.tilesDown) t.state = 2;
    }
  }
}

void RefreshMergeSources() {
  PixelMapState& s = PM();
  const int pref = PixmapMergeProtocol();
  // Any preference other than 1 or 2 reads the current input, whichever protocol it came from.
  const int protocol = pref == 1 ? kDmxReadArtNet : pref == 2 ? kDmxReadSacn : kDmxReadCurrent;
  int lastUniverse = -1;
  const uint8_t* inputs[kFixtureUniverses] = {};
  for (int i = 0; i < s.mergeUsed && static_cast<size_t>(i) < s.merges.size(); ++i) {
    MergeSource& m = s.merges[static_cast<size_t>(i)];
    if (m.mergeType == 0) break;
    // Entries with the same universe in a row reuse the four inputs already looked up.
    if (m.universe != lastUniverse) {
      lastUniverse = m.universe;
      for (int k = 0; k < kFixtureUniverses; ++k)
        inputs[k] = DmxInputUniverse(m.universe + k, protocol, nullptr, nullptr, nullptr);
    }
    // The sampling reads at the pixel's merge offset inside these, bounded.
    for (int k = 0; k < kFixtureUniverses; ++k) m.inputs[k] = inputs[k];
  }
}

}  // namespace zelo
