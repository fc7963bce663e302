/*
 * Creates drawable 3D objects from model files and derives their flags, controls and camera from
 * model information. modelWithFile queues a job that runs configureWithFile, which picks a reader
 * by file extension, then calls loadModelInfo and publishes initDone_. loadModelInfo merges the
 * library's entry with the file's own and feeds the result to loadControls and computeCamera;
 * refreshModelInfo later runs the same path on demand. mutex_ guards the shared information, while
 * the controls and camera are written without it and rely on the initDone_ handover.
 */
#include "render/objects/Zelo3DObject.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/LogPrintf.h"
#include "core/ValueNumbers.h"
#include "media/MaskTexture.h"
#include "media/MediaRec.h"
#include "media/MediaServices.h"
#include "media/MediaStore.h"
#include "media/ModelInfo.h"
#include "platform/WorkQueue.h"
#include "render/mgl/VertexBuffer.h"
#include "render/objects/MixCamera.h"
#include "render/objects/RenderMixes.h"
#include "render/objects/TopologyText.h"
#include "render/objects/TrackingLocation.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

constexpr int kMaxMediaByte = 255;

Zelo3DObject::TriState triStateOf(const Value& info, std::string_view key) {
  const Value* v = info.find(key);
  if (!v) return Zelo3DObject::kAbsent;
  return ValueBool(*v) ? Zelo3DObject::kTrue : Zelo3DObject::kFalse;
}

// The extension is compared in lower case, so "A.TOPO" is a topology. Any other extension gives
// kModelOther, for which configureWithFile has no reader.
Zelo3DObject::ModelType modelTypeOf(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".topo") return Zelo3DObject::kModelTopology;
  if (ext == ".vtxa") return Zelo3DObject::kModelVertexArray;
  return Zelo3DObject::kModelOther;
}

constexpr std::pair<const char*, int32_t> kParameters[] = {
    {"position", kObjectParamPosition},    {"rotation", kObjectParamRotation},
    {"texposition", kObjectParamTexPosition}, {"opacity", kObjectParamOpacity},
    {"eye position", kObjectParamEyePosition}, {"intensity", kObjectParamIntensity},
    {"vertex", kObjectParamVertex},
};

// "%f,%f,%f"; the count read.
int ReadVector(const Value& v, float out[3]) {
  const std::string* s = v.asString();
  if (!s) return 0;
  float a = 0, b = 0, c = 0;
  const int n = std::sscanf(s->c_str(), "%f,%f,%f", &a, &b, &c);
  // Components that were not read keep the caller's values: "1,2" sets two and returns 2. An empty
  // string makes sscanf return -1, which becomes 0.
  if (n >= 1) out[0] = a;
  if (n >= 2) out[1] = b;
  if (n >= 3) out[2] = c;
  return n < 0 ? 0 : n;
}

}  // namespace

std::shared_ptr<Zelo3DObject> Zelo3DObject::modelWithFile(const std::string& path, uint32_t number,
                                                          const Value& options, std::shared_ptr<Value> globalInfo) {
  std::error_code ec;
  // The error_code overload makes a failed check count as no file instead of throwing.
  if (path.empty() || !fs::exists(path, ec)) return nullptr;
  std::shared_ptr<Zelo3DObject> object(new Zelo3DObject());
  object->filePath_ = path;
  object->mediaNum_ = number;
  object->modelType_ = modelTypeOf(path);
  object->globalInfo_ = std::move(globalInfo);
  // The job holds the object; the caller has it at once, drawing nothing
  // until the job publishes initDone.
  WorkerPool::shared().async([object, path, number, options] {
    object->configureWithFile(path, number, options);
    // Stored even when configureWithFile gave up early, so finished_ without initDone_ means there
    // is nothing to draw.
    object->finished_.store(true, std::memory_order_release);
  });
  return object;
}

std::shared_ptr<Zelo3DObject> Zelo3DObject::make() {
  return std::shared_ptr<Zelo3DObject>(new Zelo3DObject());
}

Zelo3DObject::~Zelo3DObject() = default;

void Zelo3DObject::configureWithFile(const std::string& path, uint32_t number, const Value& options) {
  if (verbose) LogPrintf("Zelo3dObjectWithFile: %s\n", path.c_str());
  // modelWithFile set these before the job began; others may read them.
  if (filePath_ != path) filePath_ = path;
  if (mediaNum_ != number) mediaNum_ = number;
  if (const ModelType type = modelTypeOf(path); type != modelType_) modelType_ = type;
  if (const Value* info = options.find("modelinfo"); info && info->isDictionary()) {
    std::lock_guard lock(mutex_);
    // An entry already passed to modelWithFile wins over the one in options.
    if (!globalInfo_) globalInfo_ = std::make_shared<Value>(*info);
  }
  texTranslateX_ = texTranslateY_ = 0;
  genTex_ = false;
  resetBounds();
  bool ok = false;
  if (modelType_ == kModelVertexArray) {
    ok = readVertexArray();
  } else if (modelType_ == kModelTopology) {
    ok = readTopology();
  }
  // A file of another kind, or one that gave nothing, never draws.
  if (!ok) return;
  canRender_ = topoType_ != kTopoMultiModel;
  // Has to follow the reader, because the merge takes in fileModelInfo_.
  loadModelInfo(true);
  if (verbose) LogPrintf("  modelInfo %s\n", TopoDescription(modelInfo()).c_str());
  vBufferNeedsUpdate_ = true;
  // The release store pairs with the acquire load in initDone(): a thread that sees true also sees
  // what was written above. Anything the render thread reads must be set before this line.
  initDone_.store(true, std::memory_order_release);
}

std::shared_ptr<Value> Zelo3DObject::globalInfo() const {
  std::lock_guard lock(mutex_);
  return globalInfo_;
}

void Zelo3DObject::setGlobalInfo(std::shared_ptr<Value> info) {
  std::lock_guard lock(mutex_);
  globalInfo_ = std::move(info);
}

// The pointer is copied and mutex_ released before ModelInfoLock is taken, so the two locks are
// never held together here. The file's entries are set last: with "fixed" false in the library's
// entry and true in the file, the merged value is true.
void Zelo3DObject::loadModelInfo(bool apply) {
  Value merged = Value::dictionary();
  const std::shared_ptr<Value> global = globalInfo();
  if (global) {
    // The library edits the entry in place on another thread.
    std::lock_guard infoLock(ModelInfoLock());
    if (const Dictionary* d = global->asDictionary())
      for (const auto& [key, value] : *d) merged.set(key, value);
  }
  {
    std::lock_guard lock(mutex_);
    if (const Dictionary* own = fileModelInfo_.asDictionary())
      for (const auto& [key, value] : *own) merged.set(key, value);
    modelInfo_ = merged;
  }
  // Without apply, modelInfo_ alone is replaced; flags, controls and camera keep their earlier
  // values.
  if (!apply) return;
  forceEmissive_.store(triStateOf(merged, "emissive"));
  forceFixed_.store(triStateOf(merged, "fixed"));
  forceNoDepth_.store(triStateOf(merged, "no_depth"));
  loadControls(merged);
  computeCamera(merged);
}

bool Zelo3DObject::refreshModelInfo() {
  // The flag is cleared before the reading, so an edit that raises it meanwhile is picked up by
  // the next call. Clearing it afterwards could lose that edit.
  if (!rescanInfo_.exchange(false)) return false;
  loadModelInfo(true);
  return true;
}

Value Zelo3DObject::modelInfo() const {
  std::lock_guard lock(mutex_);
  return modelInfo_;
}

void Zelo3DObject::computeCamera(const Value& info) {
  const Value* camera = info.find("camera");
  if (!camera) {
    cameraDefinition_ = Value();
    return;
  }
  cameraDefinition_ = *camera;
  const float aspect = static_cast<float>(RenderWorldAspect());
  projectionMatrix3D_.reset();
  viewMatrix3D_.reset();
  CameraProjectionFromDefinition(projectionMatrix3D_, &cameraDefinition_, true, aspect);
  CameraViewFromDefinition(viewMatrix3D_, &cameraDefinition_, true);
  // Records the surface generation the matrices were built for, as their aspect comes from
  // RenderWorldAspect().
  worldChanged_ = RenderGlobalSurfaceGeneration();
}

// Members are held weakly, so a group does not keep them alive; those already destroyed are left
// out.
std::vector<std::shared_ptr<Zelo3DObject>> Zelo3DObject::multimodels() const {
  std::vector<std::shared_ptr<Zelo3DObject>> out;
  for (const auto& w : multimodels_)
    if (auto m = w.lock()) out.push_back(std::move(m));
  return out;
}

// Needs sourceDict_ and mediaNum_ set first. Members are looked up now, so one without a loaded
// model at this moment stays out until this runs again.
void Zelo3DObject::loadMultimodels() {
  multimodels_.clear();
  const Array* models = sourceDict_["models"].asArray();
  if (!models) return;
  for (const Value& entry : *models) {
    const std::string text = entry.isNumber() ? std::to_string(entry.intValue()) : entry.stringValue();
    int folder = -1, file = -1;
    // "3.12" names folder 3, file 12; a bare "12" matches one number and takes this object's own
    // folder.
    if (std::sscanf(text.c_str(), "%d.%d", &folder, &file) == 2) {
    } else if (std::sscanf(text.c_str(), "%d", &file) == 1) {
      folder = static_cast<int>(MediaFolder(mediaNum_));
    } else {
      continue;
    }
    if (folder < 0 || folder > kMaxMediaByte || file < 0 || file > kMaxMediaByte) continue;
    // The upper 16 bits come from this object's number; folder 3, file 12 fill the lower ones as
    // 0x030C.
    const MediaNumber number =
        (mediaNum_ & 0xFFFF0000u) | static_cast<uint32_t>(folder) << 8 | static_cast<uint32_t>(file);
    MediaRec* rec = GetMediaRec(0, number, 0);
    if (!rec || !rec->model) continue;
    auto member = std::static_pointer_cast<Zelo3DObject>(rec->model);
    // A group never holds itself: it would draw itself for ever.
    if (member.get() == this) continue;
    multimodels_.push_back(member);
  }
}

// The list is built aside and replaces controls_ as a whole, so information without "controls"
// empties it. An entry lacking a usable source, value type or parameter is dropped.
void Zelo3DObject::loadControls(const Value& info) {
  std::vector<ObjectControl> out;
  const Array* list = info["controls"].asArray();
  if (list) {
    for (const Value& d : *list) {
      if (!d.isDictionary()) {
        LogPrintf("### modelinfo %03d.%03d: a control that is not a dictionary is dropped\n",
                  MediaFolder(mediaNum_), MediaFile(mediaNum_));
        continue;
      }
      ObjectControl c;
      // lowest() is the most negative double; min() would be the smallest positive one and cut off
      // negative values.
      c.min = std::numeric_limits<double>::lowest();
      c.max = std::numeric_limits<double>::max();
      double denominator = 0;
      // A tracked location takes precedence; text that gives key 0 falls through to "source".
      if (const Value* src = d.find("tracking_src")) c.location = ParseLocationKey(src->stringValue());
      if (c.location != 0) {
        c.valueType = kValueS32;
        denominator = 1;
      } else if (const Value* source = d.find("source")) {
        c.stride = ValueInt32(d["stride"]);
        const std::string kind = source->stringValue();
        if (kind == "DMX") {
          c.sourceKind = kObjectSourceDmx;
          c.universe = ValueInt32(d["universe"]);
          if (const ModelValueTypeInfo* t = ModelValueTypeNamed(d["type"].stringValue())) {
            c.valueType = t->type;
            denominator = t->range;
          }
          const int64_t address = ValueInt64(d["address"]);
          // Stored 0-based, so address 1 becomes 0. A refused address resets the source to none,
          // and the check further down drops the control.
          if (address >= 1 && address <= 511) {
            c.address = static_cast<uint32_t>(address - 1);
          } else {
            c.sourceKind = kObjectSourceNone;
          }
        } else if (kind == "CONST") {
          // A constant reads 1 whatever its type: its scale is the value.
          c.sourceKind = kObjectSourceConst;
          c.valueType = kValueS32;
          denominator = 1;
        }
      }
      const std::string calculation = d["calculation"].stringValue();
      // "interpolate,0.5" splits into the name and the parameter 0.5. Without a comma, substr
      // takes the whole text and the parameter stays 0.
      const size_t comma = calculation.find(',');
      const std::string name = calculation.substr(0, comma);
      if (name == "interpolate" || name == "angle") {
        c.calculation = name == "interpolate" ? 1 : 2;
        if (const Value* src2 = d.find("tracking_src2")) c.location2 = ParseLocationKey(src2->stringValue());
        if (comma != std::string::npos) c.calculationParameter = std::atof(calculation.c_str() + comma + 1);
      }
      const std::string parameter = d["parameter"].stringValue();
      for (auto [text, code] : kParameters)
        if (parameter == text) c.parameter = code;
      c.index = ValueInt32(d["index"]);
      if (const Value* v = d.find("min")) c.min = ValueDouble(*v, c.min);
      if (const Value* v = d.find("max")) c.max = ValueDouble(*v, c.max);
      // Keeps the range ordered: min 10 with max 5 makes both 10.
      if (c.max < c.min) c.max = c.min;
      c.offset = ValueDouble(d["offset"]);
      if (c.valueType == 0 || c.parameter == 0 || (c.sourceKind == kObjectSourceNone && c.location == 0))
        continue;
      if (const Value* counts = d.find("counts")) denominator = ValueDouble(*counts);
      c.scale = ModelControlScale(d.find("scale"), denominator, mediaNum_);
      ReadVector(d["origin"], c.origin);
      float vec[3] = {0, 0, 0};
      const int n = ReadVector(d["vector"], vec);
      // The vector is taken as written when all three numbers are there. Otherwise x is 1 and z is
      // 0, so "5,2" becomes 1,2,0 and unreadable text gives the x axis.
      if (n == 3) {
        std::copy(vec, vec + 3, c.vector);
      } else {
        c.vector[0] = 1;
        c.vector[1] = n >= 2 ? vec[1] : 0;
        c.vector[2] = 0;
      }
      out.push_back(c);
    }
  }
  controls_ = std::move(out);
}

// Without a mask the name is 0, and vignetteSize gives 0 by 0.
uint32_t Zelo3DObject::vignTexName() const {
  return vignette_ ? vignette_->texname() : 0;
}

std::array<double, 2> Zelo3DObject::vignetteSize() const {
  if (!vignette_) return {0, 0};
  const MaskTexture::Size s = vignette_->size();
  return {s.width, s.height};
}

}  // namespace zelo
