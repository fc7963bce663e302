/*
 * Applies a model's info dictionary to its record and to each draw, and bends vertices with a warp
 * grid. ParseModelInfo turns the dictionary into draw flags, a camera matrix, a mask and a list of
 * controls stored on the record. EvaluateModelControls later walks that list, reads DMX, tracking
 * or constant values and adds their effect to the draw state. The shared dictionary is copied
 * under ModelInfoLock before use. The warp functions stand apart: they change vertex positions in
 * place, either in a chunked file image or in a mesh in memory.
 */
#include "media/ModelInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "app/AppController.h"
#include "control/DmxInputStore.h"
#include "core/LogPrintf.h"
#include "media/MaskTexture.h"
#include "media/MediaRec.h"
#include "media/MediaServices.h"

namespace zelo {

namespace {

constexpr int kDmxChannels = 512;
constexpr double kOffsetCentre8 = 127;
constexpr double kOffsetCentre16 = 32767;
constexpr uint32_t kMagicBinary = 0x5A764F4C;  // "ZvOL"
constexpr uint32_t kMagicSource = 0x5A764F43;  // "ZvOC"
constexpr uint32_t kTagVertex = 0x76727478;    // "vrtx"
constexpr size_t kFileHeaderBytes = 8;
constexpr size_t kVertexHeaderBytes = 36;
constexpr uint32_t kLayoutV3F = 0x2A21;
constexpr uint32_t kLayoutN3FV3F = 0x2A25;
constexpr uint32_t kLayoutT2FN3FV3F = 0x2A2B;

// Each row holds the name, the code, the default denominator of a scale and the bytes read from
// the universe. s32 has the range 0, so its scale must bring its own denominator or "counts".
constexpr ModelValueTypeInfo kTypes[] = {
    {"const", kValueConst, 1, 0}, {"u8", kValueU8, 255, 1},     {"s8", kValueS8, 255, 1},
    {"o8", kValueO8, 255, 1},     {"u16", kValueU16, 65535, 2}, {"s16", kValueS16, 65535, 2},
    {"o16", kValueO16, 65535, 2}, {"o48", kValueO48, 65535, 6}, {"s32", kValueS32, 0, 4},
};

constexpr std::pair<const char*, int32_t> kParameters[] = {
    {"position", kParamPosition}, {"rotation", kParamRotation},   {"texposition", kParamTexPosition},
    {"opacity", kParamOpacity},   {"intensity", kParamIntensity}, {"eye position", kParamEyePosition},
};

// Reads "x,y,z". On failure out is left untouched, so callers can put defaults in it first.
bool ReadTriple(const Value& v, float out[3]) {
  const std::string* s = v.asString();
  float a = 0, b = 0, c = 0;
  if (!s || std::sscanf(s->c_str(), "%f,%f,%f", &a, &b, &c) != 3) return false;
  out[0] = a;
  out[1] = b;
  out[2] = c;
  return true;
}

// Builds one control from its dictionary; false means the caller drops it. Type, parameter and a
// DMX address are checked here, so evaluation does not have to report bad definitions on every
// draw.
bool ParseControl(const Value& d, const MediaRec& rec, ModelControl& c) {
  c = ModelControl{};
  // With no "min" or "max" given, the limits span all doubles and the clamp changes nothing.
  c.min = std::numeric_limits<double>::lowest();
  c.max = std::numeric_limits<double>::max();
  double range = 0;
  const std::string source = d["source"].stringValue();
  if (source == "DMX") {
    c.kind = kControlDmx;
    c.universe = static_cast<int32_t>(d["universe"].intValue());
    if (const ModelValueTypeInfo* t = ModelValueTypeNamed(d["type"].stringValue())) {
      c.valueType = t->type;
      range = t->range;
    }
    const int64_t address = d["address"].intValue();
    if (address >= 1 && address <= kDmxChannels - 1) {
      // Addresses are written from 1 but index the universe from 0: address 10 reads byte 9.
      c.address = static_cast<int32_t>(address - 1);
    } else {
      c.kind = kControlInvalid;
    }
  } else if (source == "SADI") {
    c.kind = kControlTracking;
    c.valueType = kValueS32;
    c.address = static_cast<int32_t>(d["ident"].intValue());
    // Seconds become nanoseconds, 0.5 giving 500000000. Negative values are raised to 0 first,
    // because converting them to an unsigned type is undefined.
    c.maxAgeNs = static_cast<uint64_t>(std::max(0.0, d["max_age"].doubleValue()) * 1e9);
    c.delayNs = static_cast<uint64_t>(std::max(0.0, d["delay"].doubleValue()) * 1e9);
  } else if (source == "CONST") {
    c.kind = kControlConst;
    c.valueType = kValueS32;
  }
  c.stride = static_cast<int32_t>(d["stride"].intValue());
  const std::string parameter = d["parameter"].stringValue();
  for (auto [name, code] : kParameters)
    if (parameter == name) c.parameter = code;
  if (d["min"].isNumber()) c.min = d["min"].doubleValue();
  if (d["max"].isNumber()) c.max = d["max"].doubleValue();
  if (d["offset"].isNumber()) c.offset = d["offset"].doubleValue();
  // std::clamp needs min <= max, so a reversed pair collapses to the value of min.
  if (c.max < c.min) c.max = c.min;
  // An unknown type or parameter name leaves its code at 0, which ends the control here.
  if (c.valueType == 0 || c.parameter == 0 || c.kind == kControlInvalid) return false;
  // Without a scale the value is taken as it is.
  c.scale = d.contains("scale") ? ModelControlScale(d.find("scale"),
                                                    d.contains("counts") ? d["counts"].doubleValue() : range,
                                                    rec.number)
                                 : 1.0f;
  ReadTriple(d["origin"], c.origin);
  if (!ReadTriple(d["vector"], c.vector)) {
    // Without a vector, a position control moves along x and a rotation turns about the x axis.
    c.vector[0] = 1;
    c.vector[1] = c.vector[2] = 0;
  }
  return true;
}

// Appends to out, so the controls of a model and its sub-models end up in one list. rec supplies
// the number that log lines name.
void GatherControls(const Value& info, const MediaRec& rec, ModelControlList& out) {
  const Array* list = info["controls"].asArray();
  if (!list) return;
  for (const Value& element : *list) {
    if (!element.isDictionary()) {
      LogPrintf("### modelinfo %03d.%03d: a control that is not a dictionary is dropped\n",
                MediaFolder(rec.number), MediaFile(rec.number));
      continue;
    }
    ModelControl c;
    if (ParseControl(element, rec, c)) out.push_back(c);
  }
}

// Copies the bytes because file data may be unaligned. The word is taken in the machine's own byte
// order.
uint32_t Word(const uint8_t* data, size_t at) {
  uint32_t w;
  std::memcpy(&w, data + at, 4);
  return w;
}

}  // namespace

const ModelValueTypeInfo* ModelValueTypeNamed(std::string_view name) {
  for (const ModelValueTypeInfo& t : kTypes)
    if (name == t.name) return &t;
  return nullptr;
}

const ModelValueTypeInfo* ModelValueTypeOf(int32_t type) {
  for (const ModelValueTypeInfo& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

// Gives the factor for one raw count. The number 360 on a u16 control gives 360/65535, so a full
// 65535 becomes 360. Text such as "90/1000" brings its own denominator. A result of 0 silences the
// value but keeps the control's origin in effect.
float ModelControlScale(const Value* v, double denominator, uint32_t mediaNumber) {
  std::string text;
  double numerator = 1;
  if (v && v->isNumber()) {
    numerator = v->doubleValue();
    text = std::to_string(numerator);
  } else if (const std::string* s = v ? v->asString() : nullptr) {
    text = *s;
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1)
      parts.push_back(text.substr(start, slash - start));
    parts.push_back(text.substr(start));
    // Text with more than one slash is not taken apart; the numerator stays 1 and the caller's
    // denominator is used.
    if (parts.size() <= 2) {
      numerator = std::atof(parts[0].c_str());
      if (parts.size() == 2) denominator = std::atof(parts[1].c_str());
    }
  }
  // Also catches text such as "90/", whose empty second part reads as 0.
  if (denominator == 0 || !std::isfinite(denominator)) {
    LogPrintf("### Error in modelinfo %03d.%03d, missing denominator in scale: %s!\n", MediaFolder(mediaNumber),
              MediaFile(mediaNumber), text.c_str());
    return 0;
  }
  if (numerator == 0 || !std::isfinite(numerator)) return 0;
  return static_cast<float>(numerator / denominator);
}

int ModelControlDmxProtocol() {
  const int remap = GetAppMirrors().remapProtocol.load();
  return remap == 1 ? kDmxReadArtNet : remap == 2 ? kDmxReadSacn : kDmxReadCurrent;
}

// Decodes a value with the high byte first. Only o48 fills all three entries of v; the other types
// set v[0], and EvaluateModelControls spreads it.
bool ReadModelControlValue(const uint8_t* universe, int address, int32_t type, double v[3]) {
  const ModelValueTypeInfo* t = ModelValueTypeOf(type);
  // The whole value must lie inside the 512 channels: a u16 at index 510 is the last that fits, at
  // 511 it is refused. This also catches addresses moved out of range by a stride.
  if (!universe || !t || address < 0 || address + t->bytes > kDmxChannels) return false;
  const uint8_t* b = universe + address;
  const auto be16 = [b](int at) { return static_cast<uint32_t>(b[at] << 8 | b[at + 1]); };
  switch (type) {
    case kValueConst:
      v[0] = 1;
      break;
    case kValueU8:
      v[0] = b[0];
      break;
    case kValueS8:
      v[0] = static_cast<int8_t>(b[0]);
      break;
    case kValueO8:
      // Centres the byte on zero: 127 gives 0, 0 gives -127 and 255 gives 128.
      v[0] = b[0] - kOffsetCentre8;
      break;
    case kValueU16:
      v[0] = be16(0);
      break;
    case kValueS16:
      // The cast gives the two's-complement reading, so bytes FF FF become -1.
      v[0] = static_cast<int16_t>(be16(0));
      break;
    case kValueO16:
      v[0] = be16(0) - kOffsetCentre16;
      break;
    case kValueS32:
      v[0] = static_cast<int32_t>(be16(0) << 16 | be16(2));
      break;
    case kValueO48:
      v[0] = be16(0) - kOffsetCentre16;
      v[1] = be16(2) - kOffsetCentre16;
      v[2] = be16(4) - kOffsetCentre16;
      break;
    default:
      return false;
  }
  return true;
}

// Can be called again after the info changes: flags, mask and controls are rebuilt from scratch. A
// record without model info is left as it is.
void ParseModelInfo(MediaRec& rec) {
  if (!rec.modelInfo) return;
  Value info;
  {
    std::lock_guard lock(ModelInfoLock());
    info = *rec.modelInfo;
  }
  uint32_t flags = 0;
  // True and false have separate bits, so a missing key stays distinct from an explicit false. The
  // draw code can tell "not said" from "no".
  if (const Value* v = info.find("fixed")) flags |= v->boolValue() ? kDrawFixedTrue : kDrawFixedFalse;
  if (const Value* v = info.find("emissive"))
    flags |= v->boolValue() ? kDrawEmissiveTrue : kDrawEmissiveFalse;
  if (const Value* v = info.find("hide")) {
    const int64_t hide = v->intValue();
    if (hide == 1) flags |= kDrawCullBack;
    if (hide == 2) flags |= kDrawCullFront;
  }
  if (const Value* v = info.find("no_depth")) flags |= v->boolValue() ? kDrawDepthOff : kDrawDepthOn;
  rec.drawFlags = flags;

  const Value* camera = info.find("camera");
  // "texcamera" is a fallback, looked up only when "camera" is missing.
  if (!camera) camera = info.find("texcamera");
  const MediaDeckServices& services = DeckServices();
  if (camera && services.cameraFromDefinition) {
    float m[16];
    // The buffer changes only on success; a definition that cannot be turned into a matrix leaves
    // the earlier contents.
    if (services.cameraFromDefinition(*camera, m)) {
      rec.modelInfoBuffer.resize(sizeof m);
      std::memcpy(rec.modelInfoBuffer.data(), m, sizeof m);
    }
  } else if (!camera) {
    rec.modelInfoBuffer.clear();
    rec.modelInfoBuffer.shrink_to_fit();
  }

  if (const std::string* mask = info["mask"].asString()) {
    rec.mask = LookupMediaMask(*mask, rec.number);
  } else {
    rec.mask.reset();
  }

  rec.modelInfoObject.reset();
  auto controls = std::make_shared<ModelControlList>();
  GatherControls(info, rec, *controls);
  // Goes one level deep. The parent's record is passed on, so a log line about a sub-model's
  // control carries the parent's number.
  for (const MediaRec* sub : rec.subModels) {
    if (!sub || !sub->modelInfo) continue;
    Value subInfo;
    {
      std::lock_guard lock(ModelInfoLock());
      subInfo = *sub->modelInfo;
    }
    GatherControls(subInfo, rec, *controls);
  }
  // An empty list is not stored; the null pointer lets EvaluateModelControls return at once.
  if (!controls->empty()) rec.modelInfoObject = controls;
}

// The record holds the list without its type. The cast is valid only as long as what is stored
// there is a ModelControlList, as ParseModelInfo does.
const ModelControlList* ModelControlsOf(const MediaRec& rec) {
  return static_cast<const ModelControlList*>(rec.modelInfoObject.get());
}

// Applies the controls in list order on top of what state already holds, so the caller must start
// from a fresh state or effects add up. A control without data is skipped while the rest still
// apply, and the result is then false.
bool EvaluateModelControls(const MediaRec& rec, ModelDrawState& state, const ModelDrawObject* object) {
  const ModelControlList* controls = ModelControlsOf(rec);
  if (!controls) return true;
  const MediaDeckServices& services = DeckServices();
  AppMirrors& mirrors = GetAppMirrors();
  int failed = 0;
  for (const ModelControl& c : *controls) {
    double v[3] = {0, 0, 0};
    bool vector = false;
    if (c.kind == kControlDmx) {
      if (c.valueType == kValueConst) {
        v[0] = 1;
      } else if (ModelValueTypeOf(c.valueType)) {
        int address = c.address;
        // Instances go in pairs. With address 9 and stride 4, instances 2 and 3 read index 9, and
        // 4 and 5 read index 13.
        if (object && object->instance >= 0) address += c.stride * (object->instance / 2 - 1);
        const uint8_t* u = DmxInputUniverse(c.universe, ModelControlDmxProtocol(), nullptr, nullptr, nullptr);
        if (!u || !ReadModelControlValue(u, address, c.valueType, v)) {
          ++failed;
          continue;
        }
        vector = c.valueType == kValueO48;
      }
    } else if (c.kind == kControlConst) {
      v[0] = 1;
    } else if (c.kind == kControlTracking) {
      if (!services.trackingLocation) {
        ++failed;
        continue;
      }
      const TrackingLocationRecord loc = services.trackingLocation(c.address, state.targetTimeNs);
      if (!loc.valid) {
        ++failed;
        continue;
      }
      // The times are unsigned, so a sample later than the target must not be subtracted; it
      // counts as age 0.
      double age = state.targetTimeNs > loc.sampleTimeNs ? (state.targetTimeNs - loc.sampleTimeNs) * 1e-9 : 0;
      if (c.maxAgeNs != 0) {
        // The control's own delay is in nanoseconds, the general one in milliseconds; both become
        // seconds here.
        const double delay = c.delayNs != 0 ? c.delayNs * 1e-9 : mirrors.sadiDelay.load() * 1e-3;
        // A recent sample is projected ahead by its age plus the delay: 20 ms old with a 10 ms
        // delay moves the position by 0.03 s of velocity. At or past the maximum age the last
        // position is used as it is. A maximum of 0 means no limit, and no delay is added.
        age = age < c.maxAgeNs * 1e-9 ? age + delay : 0;
      }
      for (int i = 0; i < 3; ++i) v[i] = loc.position[i] + loc.velocity[i] * age;
      vector = true;
    }
    // Limits and offset apply to single values, not to o48 or tracking vectors. The offset comes
    // after the clamp: 200 with max 100 and offset 5 gives 105, which is then scaled.
    if (!vector) {
      const double s = std::clamp(v[0], c.min, c.max) + c.offset;
      v[0] = v[1] = v[2] = s;
    }
    const float x = static_cast<float>(v[0] * c.scale), y = static_cast<float>(v[1] * c.scale),
                z = static_cast<float>(v[2] * c.scale);
    switch (c.parameter) {
      case kParamPosition:
        state.translation[0] += c.origin[0] + x * c.vector[0];
        state.translation[1] += c.origin[1] + y * c.vector[1];
        state.translation[2] += c.origin[2] + z * c.vector[2];
        break;
      case kParamRotation: {
        ModelDrawState::Rotation r;
        // Only the first component sets the angle, with its sign turned.
        r.degrees = -x;
        std::copy(c.vector, c.vector + 3, r.axis);
        std::copy(c.origin, c.origin + 3, r.origin);
        state.rotations.push_back(r);
        break;
      }
      case kParamTexPosition: {
        // Dividing by the object's texture scale turns the shift into that texture's units. A
        // missing object or a zero scale counts as 1.
        const float sx = object ? object->textureScale[0] : 1, sy = object ? object->textureScale[1] : 1;
        state.texTranslation[0] += (c.origin[0] + x * c.vector[0]) / (sx != 0 ? sx : 1);
        state.texTranslation[1] += (c.origin[1] + y * c.vector[1]) / (sy != 0 ? sy : 1);
        break;
      }
      case kParamEyePosition: {
        const float eye[3] = {x, y, z};
        // Rebuilding the camera is the costly step, so it is done only when the eye differs from
        // the one in state.
        if (!state.eyeSet || !std::equal(eye, eye + 3, state.eye)) {
          std::copy(eye, eye + 3, state.eye);
          state.eyeSet = true;
          if (rec.modelInfo && services.cameraFromDefinition) {
            Value camera;
            {
              std::lock_guard lock(ModelInfoLock());
              camera = (*rec.modelInfo)["camera"];
            }
            // The stored camera position is the base each time, so repeated eye changes do not add
            // up. An unreadable position counts as 0,0,0.
            float base[3] = {0, 0, 0};
            ReadTriple(camera["camera"], base);
            char text[96];
            std::snprintf(text, sizeof text, "%f,%f,%f", base[0] + x, base[1] + y, base[2] + z);
            if (!camera.isDictionary()) camera = Value::dictionary();
            camera.set("camera", Value(std::string(text)));
            state.cameraRebuilt = services.cameraFromDefinition(camera, state.camera);
          }
        }
        break;
      }
      case kParamOpacity:
      case kParamIntensity: {
        // The factor is the origin's sum plus the value weighted by the vector. With origin 0, the
        // default vector and a u8 value of 128 scaled by 1/255, it is about 0.5.
        const float t = std::clamp(
            c.origin[0] + c.origin[1] + c.origin[2] + x * c.vector[0] + y * c.vector[1] + z * c.vector[2],
            0.0f, 1.0f);
        // Controls multiply, so two at 0.5 leave a quarter. Opacity also scales the fourth
        // component, which intensity leaves alone.
        for (int i = 0; i < 3; ++i) state.colour[i] *= t;
        if (c.parameter == kParamOpacity) state.colour[3] *= t;
        state.tinted = true;
        break;
      }
      default:
        break;
    }
  }
  return failed == 0;
}

// ---- Warp ----

namespace {

struct GridPoint {
  double x, y;
};

// Counts the floats before the position in a vertex: none, a normal (3), or texture coordinates
// and a normal (2 + 3). A new layout needs an entry here and in LayoutFloats.
int PositionOffset(uint32_t layout) {
  switch (layout) {
    case kLayoutV3F:
      return 0;
    case kLayoutN3FV3F:
      return 3;
    case kLayoutT2FN3FV3F:
      return 5;
    default:
      return -1;
  }
}
int LayoutFloats(uint32_t layout) {
  return layout == kLayoutV3F ? 3 : layout == kLayoutN3FV3F ? 6 : layout == kLayoutT2FN3FV3F ? 8 : 0;
}

// Calls f(x, y pointer pair) for every vertex of every "vrtx" chunk; false
// (logged) when the walk stopped at something malformed.
template <typename F>
bool WalkVertices(uint8_t* data, size_t size, F&& f) {
  size_t pos = kFileHeaderBytes;
  // A chunk starts with its length, which includes these 8 bytes, and its tag. Fewer than 8 bytes
  // left, or a length of 0, ends the walk normally.
  while (pos + 8 <= size) {
    const uint32_t length = Word(data, pos);
    if (length == 0) return true;
    // A length below 8 could leave the walk stuck inside a chunk header. Comparing with size - pos
    // avoids an addition that might wrap.
    if (length < 8 || length > size - pos) {
      LogPrintf("### warp: chunk of %u bytes at %zu does not fit the file\n", length, pos);
      return false;
    }
    if (Word(data, pos + 4) == kTagVertex) {
      if (length < kVertexHeaderBytes) {
        LogPrintf("### warp: vertex chunk of %u bytes is too short\n", length);
        return false;
      }
      const uint32_t count = Word(data, pos + 8);
      const uint32_t stride = Word(data, pos + 12);
      const uint32_t layout = Word(data, pos + 16);
      const int at = PositionOffset(layout);
      if (at < 0) {
        LogPrintf("unknown Vertex mode %x\n", layout);
        return false;
      }
      if (stride < static_cast<uint32_t>(LayoutFloats(layout)) * 4) {
        LogPrintf("### warp: stride %u is shorter than vertex mode %x\n", stride, layout);
        return false;
      }
      // The product is taken in 64 bits: 65536 vertices of 65536 bytes would wrap to 0 in 32 bits
      // and pass the check.
      if (static_cast<uint64_t>(count) * stride > length - kVertexHeaderBytes) {
        LogPrintf("### warp: %u vertices of %u bytes do not fit their chunk\n", count, stride);
        return false;
      }
      uint8_t* v = data + pos + kVertexHeaderBytes;
      for (uint32_t i = 0; i < count; ++i, v += stride) {
        f(v + at * sizeof(float));
      }
    }
    // Chunks with other tags are stepped over by their length alone.
    pos += length;
  }
  return true;
}

}  // namespace

namespace {

// The 3 x 3 control grid of a warp: point (i, j) starts at (i - 1, j - 1)
// and takes the offset its key names; keys outside "0.0" ... "2.2" and
// values that are not two finite numbers are ignored. For meshes in memory
// a key's j names grid row 2 - j and its y offset is turned.
struct WarpGrid {
  GridPoint p[3][3];

  WarpGrid(const Value& warp, bool meshRows) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) p[i][j] = {static_cast<double>(i - 1), static_cast<double>(j - 1)};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Keys are column then row, such as "2.0". Offsets are in grid units, where the box is 2
        // wide, so "0.2,0" moves a corner by a tenth of the width.
        const std::string text = warp[std::to_string(i) + "." + std::to_string(j)].stringValue();
        double dx = 0, dy = 0;
        if (text.empty() || std::sscanf(text.c_str(), "%lf,%lf", &dx, &dy) != 2 || !std::isfinite(dx) ||
            !std::isfinite(dy))
          continue;
        GridPoint& g = p[i][meshRows ? 2 - j : j];
        g.x += dx;
        g.y += meshRows ? -dy : dy;
      }
  }

  // The biquadratic Bezier surface at (u, v) in 0 .. 1, in the grid's -1 .. 1.
  GridPoint at(double u, double v) const {
    const double bu[3] = {(1 - u) * (1 - u), 2 * u * (1 - u), u * u};
    const double bv[3] = {(1 - v) * (1 - v), 2 * v * (1 - v), v * v};
    GridPoint s{0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        s.x += bu[i] * bv[j] * p[i][j].x;
        s.y += bu[i] * bv[j] * p[i][j].y;
      }
    return s;
  }

  // Moves (a, b) inside the box [a0, a0 + w] x [b0, b0 + h].
  void warp(float& a, float& b, double a0, double b0, double w, double h) const {
    // u and v are not held to 0 .. 1, so points outside the box are carried along by the same
    // polynomial. w and h must not be 0.
    const GridPoint s = at((a - a0) / w, (b - b0) / h);
    a = static_cast<float>(a0 + (s.x + 1) * 0.5 * w);
    b = static_cast<float>(b0 + (s.y + 1) * 0.5 * h);
  }
};

}  // namespace

// Bends x and y of a model file image in place and leaves z alone. The first pass measures the box
// and checks the chunks, the second writes, so a malformed file is left unchanged. One box covers
// all vertex chunks, so points shared between chunks stay together.
void WarpVertexArray(const Value& warp, uint8_t* data, size_t size) {
  if (!data || size < kFileHeaderBytes || !warp.isDictionary()) return;
  const uint32_t magic = Word(data, 4);
  if (magic != kMagicBinary && magic != kMagicSource) return;
  const WarpGrid grid(warp, false);
  double xMin = std::numeric_limits<double>::max(), yMin = xMin;
  double xMax = std::numeric_limits<double>::lowest(), yMax = xMax;
  // Vertices are floats at 4-byte offsets; copy them out and back, so the
  // data need not be aligned.
  const bool ok = WalkVertices(data, size, [&](uint8_t* p) {
    float xy[2];
    std::memcpy(xy, p, sizeof xy);
    xMin = std::min(xMin, double(xy[0]));
    xMax = std::max(xMax, double(xy[0]));
    yMin = std::min(yMin, double(xy[1]));
    yMax = std::max(yMax, double(xy[1]));
  });
  // Also stops a file without vertices, whose limits still have their starting values, and a flat
  // one, which would divide by zero.
  if (!ok || xMax <= xMin || yMax <= yMin) return;
  const double w = xMax - xMin, h = yMax - yMin;
  WalkVertices(data, size, [&](uint8_t* p) {
    float xy[2];
    std::memcpy(xy, p, sizeof xy);
    grid.warp(xy[0], xy[1], xMin, yMin, w, h);
    std::memcpy(p, xy, sizeof xy);
  });
}

void WarpMeshVertices(const Value& warp, float* vertices, size_t count, size_t strideBytes,
                      const WarpBox* box) {
  // The stride must be a whole number of floats because vertices are stepped as a float array, and
  // at least three long because v[2] is used.
  if (!vertices || count == 0 || strideBytes < 3 * sizeof(float) || strideBytes % sizeof(float) != 0 ||
      !warp.isDictionary() || warp.size() == 0)
    return;
  // Meshes lie in x and z; a key's j counts rows from the far side.
  const WarpGrid grid(warp, true);
  const size_t step = strideBytes / sizeof(float);
  WarpBox b;
  // A box from the caller takes the place of the measured one, so several vertex arrays can be
  // bent by the same surface.
  if (box) {
    b = *box;
  } else {
    b = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
         std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    for (size_t i = 0; i < count; ++i) {
      const float* v = vertices + i * step;
      b.xMin = std::min(b.xMin, v[0]);
      b.xMax = std::max(b.xMax, v[0]);
      b.zMin = std::min(b.zMin, v[2]);
      b.zMax = std::max(b.zMax, v[2]);
    }
  }
  // Computed in double so that the difference of two large floats does not overflow.
  const double w = double(b.xMax) - b.xMin, h = double(b.zMax) - b.zMin;
  // Written as !(w > 0) so that a NaN is refused too.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return;
  for (size_t i = 0; i < count; ++i) {
    float* v = vertices + i * step;
    grid.warp(v[0], v[2], b.xMin, b.zMin, w, h);
  }
}

}  // namespace zelo
