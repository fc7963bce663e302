/*
 * Builds masks in CPU memory and hands them to the GPU through the deck services. A mask takes one
 * of three forms: a pair of one-dimensional edge profiles, an RGBA bitmap made from a vignette
 * description or a still, or a triangle strip coloured from DMX input. Loading fills buffers and
 * raises flags; valid() then does the GPU work in a fixed order: boundary markers, reload, upload,
 * animation. Masks are shared through a keyed cache, whose lock guards the map and not the
 * contents of the masks in it.
 */
#include "media/MaskTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/DmxInputStore.h"
#include "core/ImageLoading.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "media/MediaRec.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"

namespace zelo {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The scaled sine ramp runs over three quarters of the edge, and 0.75 times this factor is pi / 2,
// where the sine reaches 1.
constexpr double kSineRampScale = 2.094395112865309;  // 2 pi / 3
constexpr int kDefaultProfileLength = 1024;
constexpr int kSmallVignetteSide = 16;
constexpr uint32_t kAuxVignetteDescription = 4;
constexpr uint32_t kStartMarker = 0x00FF0000;
constexpr uint32_t kEndMarker = 0x0000FF00;
constexpr int kGradientSteps = 64;
constexpr int kDmxChannels = 512;
constexpr uint32_t kMissingUniverseEntry = 0xFFFFFFFF;

std::mutex gCacheLock;
// The map is allocated once and never deleted, so it stays usable while other static objects are
// destroyed. Callers hold gCacheLock around each use.
std::map<std::string, std::shared_ptr<MaskTexture>>& Cache() {
  static auto* cache = new std::map<std::string, std::shared_ptr<MaskTexture>>();
  return *cache;
}

MaskTexture::Size ParseSize(const Value& v, MaskTexture::Size fallback) {
  const std::string* s = v.asString();
  double w = 0, h = 0;
  if (s && std::sscanf(s->c_str(), "%lf , %lf", &w, &h) == 2) return {w, h};
  return fallback;
}

struct Point {
  double x = 0, y = 0;
};
// A failed parse may still have changed x: "12" stores 12, leaves y as it was and returns false.
// Callers that ignore the result therefore get their preset value for the missing part.
bool ParsePoint(const Value& v, Point& p) {
  const std::string* s = v.asString();
  return s && std::sscanf(s->c_str(), "%lf , %lf", &p.x, &p.y) == 2;
}

// One edge of a vignette description.
struct VignetteEdgeSpec {
  // A fraction of the axis length, as is offset; the parser has already divided out the
  // description's scale.
  double amount = 0;
  int curve = 0;
  double power = 1;
  double offset = 0;
  bool enabled = false;
};

VignetteEdgeSpec ParseVignetteEdge(const Value& v, double axisFactor) {
  VignetteEdgeSpec e;
  const std::string* s = v.asString();
  if (!s) return e;
  int n = 0, d = 0, curve = 0;
  float power = 1, offset = 0, amount = 0;
  // A slash marks an amount that is already a fraction, so axisFactor is left out: "1/4,2,1,0.1"
  // gives amount 0.25 and offset 0.1. The plain form is in scale units: "64,0,1,16" with a scale
  // of 256 gives 0.25 and 0.0625. Fields left off the end keep curve 0, power 1 and offset 0.
  if (s->find('/') != std::string::npos &&
      std::sscanf(s->c_str(), "%d/%d,%d,%f,%f", &n, &d, &curve, &power, &offset) >= 2) {
    e.amount = d != 0 ? static_cast<double>(n) / d : 0;
    e.curve = curve;
    e.power = power;
    e.offset = offset;
  } else if (std::sscanf(s->c_str(), "%f,%d,%f,%f", &amount, &curve, &power, &offset) >= 1) {
    e.amount = amount * axisFactor;
    e.curve = curve;
    e.power = power;
    e.offset = offset * axisFactor;
  }
  e.enabled = e.amount != 0;
  return e;
}

// The grey of the vignette gradient at t (0 inner end, 1 outer end): 64
// stops and black at 1, interpolated linearly.
double GradientGrey(const VignetteEdgeSpec& spec, double t) {
  struct Stop {
    double position, grey;
  };
  // The table is refilled on each call; keeping it per thread saves the allocation without sharing
  // it between threads.
  static thread_local std::vector<Stop> stops;
  stops.clear();
  for (int i = 0; i < kGradientSteps; ++i) {
    const double u = std::min(static_cast<double>(i) / kGradientSteps, 1.0);
    double position = u, g;
    if (spec.curve == 1) {
      // The power moves the two control points along the position axis. At power 1, b is 0.3333
      // and position stays close to u, which leaves an S-shaped fall through grey 0.5 at the
      // middle.
      const double b = spec.power * 0.3333;
      const double v = 1 - u;
      // Bezier (0,1) (b,1) (1-b,0) (1,0).
      position = 3 * v * v * u * b + 3 * v * u * u * (1 - b) + u * u * u;
      g = v * v * v + 3 * v * v * u;
    } else if (spec.curve == 2) {
      // A half cosine wave, flat at both ends: step 32 of 64 gives 0.5 at power 1. The default
      // curve below is a quarter wave, flat at the inner end alone, and gives about 0.707 at the
      // same step.
      g = std::pow((std::cos(i * kPi / kGradientSteps) + 1) / 2, spec.power);
    } else {
      g = std::pow(std::max(0.0, std::cos(i * kPi / (2 * kGradientSteps))), spec.power);
    }
    stops.push_back({position, g});
  }
  stops.push_back({1, 0});
  if (t <= stops.front().position) return stops.front().grey;
  for (size_t i = 1; i < stops.size(); ++i) {
    if (t <= stops[i].position) {
      const double span = stops[i].position - stops[i - 1].position;
      // Two stops may share a position; the later stop's grey is then taken instead of dividing by
      // zero.
      const double f = span > 0 ? (t - stops[i - 1].position) / span : 1;
      return stops[i - 1].grey + f * (stops[i].grey - stops[i - 1].grey);
    }
  }
  return 0;
}

// Multiplies a per-position factor along one axis by the gradient from
// start to end (drawn only between them).
void ApplyGradient(std::vector<double>& axis, const VignetteEdgeSpec& spec, double start, double end) {
  // An empty range would divide by zero below. Start is the inner, white end and may lie above
  // end, in which case both differences are negative and t still runs from 0 to 1.
  if (start == end) return;
  const double lo = std::min(start, end), hi = std::max(start, end);
  for (size_t i = 0; i < axis.size(); ++i) {
    const double p = static_cast<double>(i) + 0.5;
    if (p < lo || p > hi) continue;
    axis[i] *= GradientGrey(spec, (p - start) / (end - start));
  }
}

}  // namespace

bool MaskBoundariesShown() {
  const MediaDeckServices& s = DeckServices();
  return s.globalControl && s.globalControl().first == kShowBoundariesChannel;
}

Value MaskTexture::defaultVignette() {
  return Value::dictionary({{"type", Value("rect")},
                            {"scale", Value("256,256")},
                            {"size", Value("256,256")},
                            {"top", Value("8,0,1")},
                            {"left", Value("8,0,1")},
                            {"bottom", Value("8,0,1")},
                            {"right", Value("8,0,1")}});
}

// Always loads a new mask and replaces what the cache held under the key; earlier holders keep
// their old one. Without a record the default vignette is used, and its dictionary is remembered
// so that maskWithDictionary can recognise an equal request.
std::shared_ptr<MaskTexture> MaskTexture::maskWithMedia(MediaRec* rec, const std::string& key) {
  auto mask = std::make_shared<MaskTexture>();
  if (rec) {
    mask->loadWithMedia(rec, nullptr);
  } else {
    const Value dict = defaultVignette();
    mask->loadWithMedia(nullptr, &dict);
    mask->vignDict_ = dict;
  }
  std::lock_guard l(gCacheLock);
  Cache()[key] = mask;
  return mask;
}

// An equal description returns the cached mask untouched. A different one is loaded into the same
// object, so everyone holding the mask sees the new contents, and its GPU images can be passed
// back to the upload for replacement.
std::shared_ptr<MaskTexture> MaskTexture::maskWithDictionary(const Value& dict, const std::string& key) {
  std::shared_ptr<MaskTexture> mask;
  {
    std::lock_guard l(gCacheLock);
    auto it = Cache().find(key);
    if (it != Cache().end()) mask = it->second;
  }
  if (mask && mask->vignDict_ == dict) return mask;
  if (!mask) {
    mask = std::make_shared<MaskTexture>();
    std::lock_guard l(gCacheLock);
    Cache()[key] = mask;
  }
  mask->loadWithMedia(nullptr, &dict);
  mask->vignDict_ = dict;
  return mask;
}

std::shared_ptr<MaskTexture> MaskTexture::maskForKey(const std::string& key) {
  std::lock_guard l(gCacheLock);
  auto it = Cache().find(key);
  return it == Cache().end() ? nullptr : it->second;
}

// Drops the cache's references; a mask that a media record or another holder still points at lives
// on, but is no longer found by key.
void MaskTexture::clearMaskList() {
  std::lock_guard l(gCacheLock);
  Cache().clear();
}

void MaskTexture::setTexMatrixSize(double width, double height) {
  texMatrix_ = {
      static_cast<float>(width), 0, 0, 0, 0, static_cast<float>(height), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// ---- Edge profiles ----

void MaskTexture::drawMaskEdge(bool xProfile) {
  // Starts from full value and writes a ramp inwards from each end that has an edge. Where two
  // ramps overlap, the second edge overwrites the first; the values are not multiplied as they are
  // in loadVignette.
  std::vector<uint32_t>& profile = xProfile ? xBuf_ : yBuf_;
  std::fill(profile.begin(), profile.end(), 0xFFFFFFFFu);
  const int n = static_cast<int>(profile.size());
  if (n == 0) return;
  const MaskEdge* axisEdges[2] = {xProfile ? &edges_[1] : &edges_[0], xProfile ? &edges_[3] : &edges_[2]};
  for (const MaskEdge* e : axisEdges) {
    const double a = e->amount;
    if (a == 0 || e->edge_id < kEdgeTop || e->edge_id > kEdgeRight) continue;
    const bool fromStart = e->edge_id == kEdgeTop || e->edge_id == kEdgeLeft;
    int index = fromStart ? 0 : n - 1;
    const int step = fromStart ? 1 : -1;
    // The step makes s go from 0 to 1 over the edge's share of the profile. With 256 entries and
    // an amount of 8/256, ds is about 0.1255, so entries 0 to 7 are written and s passes 1 at the
    // ninth. A one-entry profile would divide by zero, hence the fixed step.
    const double ds = n > 1 ? 1.0 / (a * (n - 1)) : 1.0;
    // A greater power gives a smaller exponent and so a steeper start. A description power of 1
    // arrives here halved, as 0.5, and gives 1 / 2.2.
    const double k = 1.0 / (2.0 * e->power + 1.2);
    for (double s = 0; s < 1 && index >= 0 && index < n; s += ds, index += step) {
      double h;
      switch (e->curve) {
        case 2:
          h = std::pow((1 - std::cos(s * kPi)) / 2, k);
          break;
        case 3: {
          // The first quarter of the edge stays at 0, and the sine climbs over the rest.
          const double u = s - 0.25;
          h = u < 0 ? 0 : std::pow(std::max(0.0, std::sin(u * kSineRampScale)), k);
          break;
        }
        case 4:
          h = 1;
          break;
        case 5:
          h = (1 - std::cos((s * 0.95 + 0.028) * kPi)) / 2;
          break;
        default:
          h = std::pow(s, k);
          break;
      }
      const uint32_t byte = static_cast<uint32_t>(std::clamp(h, 0.0, 1.0) * 255 + 0.5);
      // The same byte goes into all four channels, so the entry reads alike in any channel order.
      profile[index] = byte * 0x01010101u;
    }
    if (showingBoundaries_) {
      // Markers that fall outside the profile are left out.
      const double g = n * a;
      // One marker stands at the inner end of the ramp and one halfway: for 256 entries and an
      // amount of 8/256 they fall on 8 and 4 from the start, or 248 and 252 from the end.
      const int outer = static_cast<int>(g + 0.5), middle = static_cast<int>(g * 0.5 + 0.5);
      const int at0 = fromStart ? outer : n - outer;
      const int at1 = fromStart ? middle : n - middle;
      if (at0 >= 0 && at0 < n) profile[at0] = 0;
      if (at1 >= 0 && at1 < n) profile[at1] = fromStart ? kStartMarker : kEndMarker;
    }
  }
}

void MaskTexture::loadWithEdges(const std::array<MaskEdge, 4>& in, Size size) {
  // Edges are sorted into slots by id, so the caller's order is free; with a repeated id the last
  // one wins, and an id out of range is dropped. A slot nobody filled keeps its default edge.
  std::array<MaskEdge, 4> byId{};
  for (const MaskEdge& e : in)
    if (e.edge_id >= kEdgeTop && e.edge_id <= kEdgeRight) byId[e.edge_id - 1] = e;
  if ((byId[1].edge_id || byId[3].edge_id) && size.width < 2) size.width = kDefaultProfileLength;
  if ((byId[0].edge_id || byId[2].edge_id) && size.height < 2) size.height = kDefaultProfileLength;
  bool xChanged =
      (byId[1].edge_id && !(byId[1] == edges_[1])) || (byId[3].edge_id && !(byId[3] == edges_[3]));
  bool yChanged =
      (byId[0].edge_id && !(byId[0] == edges_[0])) || (byId[2].edge_id && !(byId[2] == edges_[2]));
  const bool boundaries = MaskBoundariesShown();
  // The markers are painted into the profiles themselves, so switching them on or off counts as a
  // change of both axes even when no edge differs.
  if (boundaries != showingBoundaries_) {
    showingBoundaries_ = boundaries;
    xChanged = yChanged = true;
  }
  size_ = size;
  // drawMaskEdge reads edges_ and the length of the buffer, so both must be set before each call.
  edges_[1] = byId[1];
  edges_[3] = byId[3];
  xBuf_.assign(static_cast<size_t>(std::max(0.0, size.width)), 0xFFFFFFFFu);
  drawMaskEdge(true);
  valid_ = true;
  edges_[0] = byId[0];
  edges_[2] = byId[2];
  yBuf_.assign(static_cast<size_t>(std::max(0.0, size.height)), 0xFFFFFFFFu);
  drawMaskEdge(false);
  if (xChanged || yChanged) needsTexUpdate_ = true;
  xyMode_ = true;
}

// ---- Loading ----

void MaskTexture::loadWithMedia(MediaRec* rec, const Value* dict) {
  setMatrix_ = enableDisable_ = true;
  valid_ = false;
  // A mask rebuilt from a description without shapes is no longer animated.
  isAnimated_ = false;
  if (dict) {
    Value d = dict->isDictionary() ? *dict : Value::dictionary();
    for (const char* key : {"top", "left", "bottom", "right"})
      if (!d.contains(key)) d.set(key, Value("0.0, 0, 1"));
    // Without a usable scale, amounts are taken as fractions of the axis, and loadWithEdges raises
    // the 1 by 1 size to its default profile length.
    Size scale = ParseSize(d["scale"], {1, 1});
    std::array<MaskEdge, 4> edges{};
    const std::pair<const char*, int> names[4] = {
        {"top", kEdgeTop}, {"left", kEdgeLeft}, {"bottom", kEdgeBottom}, {"right", kEdgeRight}};
    for (auto [key, id] : names) {
      float amount = 0, power = 1;
      int curve = 0;
      const std::string text = d[key].stringValue();
      if (std::sscanf(text.c_str(), "%f , %d , %f", &amount, &curve, &power) < 1) {
        LogPrintf("### MaskTexture - edge '%s' not understood: '%s'\n", key, text.c_str());
        amount = 0;
      }
      MaskEdge& e = edges[id - 1];
      e.edge_id = id;
      // Curves are numbered from 0 in descriptions and from 1 in drawMaskEdge. For example "8,0,1"
      // with a scale of 256 becomes amount 0.03125, curve 1 and power 0.5.
      e.curve = curve + 1;
      e.amount = amount;
      e.power = power * 0.5f;
      if (!std::isfinite(e.amount) || !std::isfinite(e.power)) e.amount = 0, e.power = 0.5f;
    }
    const double sh = scale.height != 0 ? scale.height : 1, sw = scale.width != 0 ? scale.width : 1;
    edges[0].amount = static_cast<float>(edges[0].amount / sh);
    edges[2].amount = static_cast<float>(edges[2].amount / sh);
    edges[1].amount = static_cast<float>(edges[1].amount / sw);
    edges[3].amount = static_cast<float>(edges[3].amount / sw);
    // The edges are still loaded afterwards for an animated mask, because loadWithEdges sets the
    // size that animate draws at.
    if (d["objects"].isArray()) {
      buildAnimated(d["objects"], d["library"]);
      isAnimated_ = true;
    }
    loadWithEdges(edges, scale);
    return;
  }
  if (!rec) return;
  bool loaded = false;
  if (rec->type == kTypeStill) {
    std::string path = FileRefPath(rec->fileRef);
    if (path.empty()) path = rec->fullPath;
    if (rec->aux == kAuxVignetteDescription) {
      const auto desc = readPropertyListFile(path);
      loaded = desc && desc->isDictionary() && loadVignette(*desc);
    } else {
      loaded = loadImage(path);
    }
  }
  if (!loaded) {
    LogPrintf("MaskTexture - media '%s' not suitable for mask\n", rec->name);
    return;
  }
  mediaNumber_ = static_cast<int32_t>(rec->number);
}

// The common end of both bitmap loaders, called once buf_ is full. Leaving profile mode keeps
// valid() from redrawing edge profiles for this mask, and the raised flag leaves the upload to the
// next valid().
void MaskTexture::finishBitmap(Size size) {
  for (size_t i = 0; i + 3 < buf_.size(); i += 4) buf_[i] = buf_[i + 3];
  size_ = size;
  needsTexUpdate_ = true;
  valid_ = true;
  xyMode_ = false;
}

bool MaskTexture::loadVignette(const Value& desc) {
  const Size scale = ParseSize(desc["scale"], {1, 1});
  const double sx = scale.width != 0 ? 1 / scale.width : 1;
  const double sy = scale.height != 0 ? 1 / scale.height : 1;
  if (desc["identity"].boolValue()) setMatrix_ = false;
  const VignetteEdgeSpec left = ParseVignetteEdge(desc["left"], sx),
                         right = ParseVignetteEdge(desc["right"], sx);
  const VignetteEdgeSpec top = ParseVignetteEdge(desc["top"], sy),
                         bottom = ParseVignetteEdge(desc["bottom"], sy);
  Size size = ParseSize(desc["size"], {0, 0});
  // If either side is missing, both are chosen anew: long where a gradient runs, short where the
  // axis is constant. A vignette with just a left edge becomes 1024 by 16.
  if (size.width == 0 || size.height == 0) {
    size.width = left.enabled || right.enabled ? kDefaultProfileLength : kSmallVignetteSide;
    size.height = top.enabled || bottom.enabled ? kDefaultProfileLength : kSmallVignetteSide;
  }
  const int W = static_cast<int>(size.width), H = static_cast<int>(size.height);
  if (W <= 0 || H <= 0 || W > 16384 || H > 16384) {
    LogPrintf("### MaskTexture - vignette size %dx%d refused\n", W, H);
    return false;
  }
  // A buffer of the right size is used again without clearing, since the loop below writes every
  // pixel.
  if (!(size == bufSize_)) {
    buf_.assign(static_cast<size_t>(W) * H * 4, 0);
    bufSize_ = size;
    LogPrintf("created ctx %p\n", static_cast<void*>(buf_.data()));
  }
  // White, then each edge's gradient multiplied in; context y grows upwards.
  std::vector<double> fx(W, 1.0), fy(H, 1.0);
  // Offsets push the gradient away from the border. For a width of 256, a left amount of 0.25 and
  // an offset of 0.0625, it starts white at 80 and ends black at 16.
  const double oL = left.offset * W, oR = right.offset * W, oT = top.offset * H, oB = bottom.offset * H;
  if (left.enabled) ApplyGradient(fx, left, oL + left.amount * W, oL);
  if (right.enabled) ApplyGradient(fx, right, (1 - right.amount) * W - oR, W - oR);
  if (top.enabled) ApplyGradient(fy, top, oT + top.amount * H, oT);
  if (bottom.enabled) ApplyGradient(fy, bottom, (1 - bottom.amount) * H - oB, H - oB);
  for (int row = 0; row < H; ++row) {
    // Rows are stored bottom first: row 0 takes the greatest y, where the bottom edge lies.
    // loadImage flips its picture to the same order.
    const int y = H - 1 - row;
    for (int x = 0; x < W; ++x) {
      double g = fx[x] * fy[y];
      const double px = x + 0.5, py = y + 0.5;
      // The gradients leave the strip outside an offset unchanged, so it is blacked out here. This
      // also applies to an edge with amount 0, which has an offset but no gradient.
      if ((oL != 0 && px < oL) || (oR != 0 && px > W - oR) || (oT != 0 && py < oT) ||
          (oB != 0 && py > H - oB))
        g = 0;
      const uint8_t v = static_cast<uint8_t>(std::clamp(g, 0.0, 1.0) * 255 + 0.5);
      uint8_t* p = &buf_[(static_cast<size_t>(row) * W + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  finishBitmap(size);
  return true;
}

bool MaskTexture::loadImage(const std::string& path) {
  const auto image = CreateImageFromFile(path, true);
  if (!image || image->width <= 0 || image->height <= 0) return false;
  const Size size{static_cast<double>(image->width), static_cast<double>(image->height)};
  if (!(size == bufSize_)) {
    buf_.assign(static_cast<size_t>(image->width) * image->height * 4, 0);
    bufSize_ = size;
    LogPrintf("created ctx %p\n", static_cast<void*>(buf_.data()));
  }
  // Drawn upside down into the context, premultiplied.
  const size_t row = static_cast<size_t>(image->width) * 4;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* src = &image->pixels[static_cast<size_t>(image->height - 1 - y) * row];
    uint8_t* dst = &buf_[static_cast<size_t>(y) * row];
    for (size_t i = 0; i < row; i += 4) {
      const uint32_t a = src[i + 3];
      // Adding 127 before the division rounds to the nearest value: a colour of 200 at alpha 128
      // gives 100.
      for (int c = 0; c < 3; ++c) dst[i + c] = static_cast<uint8_t>((src[i + c] * a + 127) / 255);
      dst[i + 3] = static_cast<uint8_t>(a);
    }
  }
  finishBitmap(size);
  return true;
}

// ---- Animated masks ----

void MaskTexture::buildAnimated(const Value& objects, const Value& library) {
  // Forgetting the drawn colours makes the next animate() draw the new shapes even if the DMX
  // values are the same. Key 0 is set aside for objects without a usable control and always maps
  // to table entry 0.
  drawnColours_.clear();
  vtx_.clear();
  idx_.clear();
  colourMap_.clear();
  colourMap_[0] = 0;
  const Array* list = objects.asArray();
  if (!list) return;
  uint32_t q = 0;
  for (const Value& object : *list) {
    if (!object.isDictionary()) continue;
    const Value& shape = library[object["libname"].stringValue()];
    const Array* outline = shape["vertices"].asArray();
    if (!outline || outline->empty()) continue;
    const Array* flare = shape["flare"].asArray();
    const size_t n = outline->size();
    // The ring pairs outline point i with flare point i, so a shorter flare would index past this
    // object's vertices. Surplus flare points are ignored.
    if (!flare || flare->size() < n) {
      LogPrintf("### MaskTexture - shape '%s' has %zu flare points for %zu outline points, skipped\n",
                object["libname"].stringValue().c_str(), flare ? flare->size() : size_t{0}, n);
      continue;
    }
    uint32_t key = 0;
    int universe = 0, channel = 0;
    const std::string control = object["control"].stringValue();
    // The channel is at most 512 and fits the low 12 bits, with the universe above it: "1.10"
    // gives 0x100A. Objects with the same control share one colour entry.
    if (std::sscanf(control.c_str(), "%d.%d", &universe, &channel) == 2 && universe >= 0 &&
        universe <= 0xFFFF && channel >= 1 && channel <= kDmxChannels)
      key = static_cast<uint32_t>(channel) | static_cast<uint32_t>(universe) << 12;
    auto found = colourMap_.find(key);
    const uint32_t index =
        found != colourMap_.end() ? found->second : static_cast<uint32_t>(colourMap_.size());
    if (found == colourMap_.end()) colourMap_[key] = index;

    Point position, scale{1, 1};
    ParsePoint(object["position"], position);
    ParsePoint(object["scale"], scale);
    if (scale.x == 0) scale.x = 1;
    if (scale.y == 0) scale.y = 1;
    const double r = object["rotation"].doubleValue() * kPi / 180.0;
    auto place = [&](const Value& text, float w) {
      Point p;
      ParsePoint(text, p);
      // The order is scale, rotate, then move, so position is not affected by the other two. The
      // rotated x is held in rx because y still needs the old one.
      double x = p.x * scale.x, y = p.y * scale.y;
      if (r != 0) {
        const double rx = x * std::cos(r) - y * std::sin(r);
        y = x * std::sin(r) + y * std::cos(r);
        x = rx;
      }
      vtx_.insert(vtx_.end(),
                  {static_cast<float>(x + position.x), static_cast<float>(y + position.y), 0.0f, w});
    };
    // The fourth component carries two things: its whole part is the colour index, and its
    // fraction tells outline points (.5) from flare points (.0).
    for (const Value& p : *outline) place(p, static_cast<float>(index) + 0.5f);
    for (size_t i = 0; i < n; ++i) place((*flare)[i], static_cast<float>(index));
    // The inner polygon as a strip zig-zagging from both ends, then the ring
    // of outline and flare; one strip for all objects, joined by repeats.
    idx_.push_back(q);
    // For n = 4 and q = 0 the object's whole strip is 0 0 3 1 2 2 0 0 4 1 5 2 6 3 7 0 4 4.
    // Repeated indices make triangles without area, which lets the strip jump to the ring and on
    // to the next object unseen.
    uint32_t lo = 0, hi = static_cast<uint32_t>(n) - 1;
    idx_.push_back(q + lo);
    bool fromHigh = true;
    while (lo < hi) {
      if (fromHigh) {
        idx_.push_back(q + hi--);
      } else {
        idx_.push_back(q + ++lo);
      }
      fromHigh = !fromHigh;
    }
    idx_.push_back(idx_.back());
    idx_.push_back(q);
    for (uint32_t i = 0; i < n; ++i) {
      idx_.push_back(q + i);
      idx_.push_back(q + static_cast<uint32_t>(n) + i);
    }
    idx_.push_back(q);
    idx_.push_back(q + static_cast<uint32_t>(n));
    idx_.push_back(q + static_cast<uint32_t>(n));
    // Each object adds its n outline points followed by n flare points, so the next one begins 2n
    // further on.
    q += static_cast<uint32_t>(2 * n);
  }
}

void MaskTexture::refreshColourTable() {
  colMap_.assign(kColourTableEntries, 0);
  int lastUniverse = -1;
  const uint8_t* data = nullptr;
  for (const auto& [key, index] : colourMap_) {
    // Entry 0 keeps its value 0 for uncontrolled objects, and indices beyond the table get no
    // entry.
    if (key == 0 || index >= static_cast<uint32_t>(kColourTableEntries)) continue;
    const int universe = static_cast<int>(key >> 12);
    const int c = static_cast<int>(key & 0xFFF);
    if (universe != lastUniverse) {
      data = DmxInputUniverse(universe, kDmxReadCurrent, nullptr, nullptr, nullptr);
      lastUniverse = universe;
    }
    if (!data) {
      colMap_[index] = kMissingUniverseEntry;
      continue;
    }
    // Bytes past the universe's last channel read as 0.
    auto byte = [data](int at) -> uint32_t { return at >= 0 && at < kDmxChannels ? data[at] : 0; };
    // Channels count from 1 and the data from 0, so c - 1 is the first of three consecutive bytes,
    // stored lowest first under a full top byte. Values 255, 128 and 0 give 0xFF0080FF.
    colMap_[index] = byte(c - 1) | byte(c) << 8 | byte(c + 1) << 16 | 0xFFu << 24;
  }
}

void MaskTexture::animate() {
  if (!isAnimated_) return;
  const MediaDeckServices& s = DeckServices();
  if (!s.drawAnimatedMask) return;
  refreshColourTable();
  // The whole table is compared, so the strip is drawn again just when a colour it uses has
  // changed or drawnColours_ was cleared.
  if (colMap_ == drawnColours_) return;
  // A drawing that fails is not tried again until a colour changes.
  drawnColours_ = colMap_;
  const int w = static_cast<int>(size_.width), h = static_cast<int>(size_.height);
  if (w <= 0 || h <= 0) return;
  std::shared_ptr<void> drawn = s.drawAnimatedMask(mtlX_, w, h, vtx_, idx_, colMap_);
  // A failed drawing keeps the previous image.
  if (!drawn) return;
  mtlX_ = std::move(drawn);
  ++animationsDrawn_;
}

// ---- Validity and GPU images ----

bool MaskTexture::valid() {
  const bool boundaries = MaskBoundariesShown();
  if (boundaries != showingBoundaries_) {
    showingBoundaries_ = boundaries;
    if (xyMode_) {
      drawMaskEdge(true);
      drawMaskEdge(false);
    }
    needsTexUpdate_ = true;
  }
  // The reload comes before the upload, so new contents reach the GPU in the same call. If the
  // number no longer has a record, the old contents stay.
  if (valid_ && needsReload_) {
    needsReload_ = false;
    if (MediaRec* rec = GetMediaRec(0, static_cast<MediaNumber>(mediaNumber_), 1))
      loadWithMedia(rec, nullptr);
  }
  if (needsTexUpdate_) updateTextures();
  if (valid_ && isAnimated_) animate();
  return valid_ && !needsReload_;
}

void MaskTexture::updateTextures() {
  if (isAnimated_) {
    // Its picture is drawn by animate, not uploaded: it has no bitmap.
    xyMode_ = false;
    // An empty list differs from the filled colour table, so the animate() that follows in valid()
    // draws at least once.
    drawnColours_.clear();
  }
  const MediaDeckServices& s = DeckServices();
  if (s.uploadMaskImage && !isAnimated_) {
    const int w = static_cast<int>(size_.width), h = static_cast<int>(size_.height);
    if (xyMode_) {
      // The x profile is uploaded as an image one row high and the y profile as one a single
      // column wide.
      if (!xBuf_.empty())
        mtlX_ = s.uploadMaskImage(mtlX_, static_cast<int>(xBuf_.size()), 1, xBuf_.data(), "MaskTexture");
      if (!yBuf_.empty())
        mtlY_ = s.uploadMaskImage(mtlY_, 1, static_cast<int>(yBuf_.size()), yBuf_.data(), "MaskTexture");
    } else if (w > 0 && h > 0 && buf_.size() == static_cast<size_t>(w) * h * 4) {
      mtlX_ = s.uploadMaskImage(mtlX_, w, h, buf_.data(), "MaskTexture");
    }
  }
  valid_ = true;
  needsReload_ = false;
  needsTexUpdate_ = false;
}

// ---- Library masks ----

std::shared_ptr<MaskTexture> LookupMediaMask(const std::string& text, uint32_t number) {
  int folder = 0, file = 0;
  char tail = 0;
  // The extra character catches text after the numbers: "3.7" converts two items and passes,
  // "3.7x" converts three and is refused.
  if (std::sscanf(text.c_str(), "%d.%d%c", &folder, &file, &tail) != 2) return nullptr;
  MediaRec* rec = nullptr;
  if (folder != 0 || file != 0) {
    if (folder < 0 || folder > 255 || file < 0 || file > 255) return nullptr;
    // "3.7" becomes 0x0307, and bits 16 to 23 are taken from the caller's number, so the lookup
    // stays in the same group. "0.0" skips this, leaves the record null and so gets the default
    // vignette under key "00000000".
    rec = GetMediaRec(0, static_cast<MediaNumber>(file | folder << 8) | (number & 0x00FF0000), 1);
    if (!rec) return nullptr;
  }
  char key[16];
  std::snprintf(key, sizeof key, "%08x", rec ? rec->number : 0u);
  if (auto cached = MaskTexture::maskForKey(key)) return cached;
  auto mask = MaskTexture::maskWithMedia(rec, key);
  if (rec) rec->mask = mask;
  return mask;
}

}  // namespace zelo
