#include "render/objects/Zelo3DObject.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "media/MediaServices.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

Zelo3DObject::TriState triStateOf(const Value& info, std::string_view key) {
  const Value* v = info.find(key);
  if (!v) return Zelo3DObject::kAbsent;
  return v->boolValue() ? Zelo3DObject::kTrue : Zelo3DObject::kFalse;
}

Zelo3DObject::ModelType modelTypeOf(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".topo") return Zelo3DObject::kModelTopology;
  if (ext == ".vtxa") return Zelo3DObject::kModelVertexArray;
  return Zelo3DObject::kModelOther;
}

}  // namespace

std::shared_ptr<Zelo3DObject> Zelo3DObject::modelWithFile(const std::string& path, uint32_t number,
                                                          const Value& options) {
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return nullptr;
  std::shared_ptr<Zelo3DObject> object(new Zelo3DObject());
  object->configureWithFile(path, number, options);
  return object;
}

void Zelo3DObject::configureWithFile(const std::string& path, uint32_t number, const Value& options) {
  filePath_ = path;
  mediaNum_ = number;
  modelType_ = modelTypeOf(path);
  if (const Value* info = options.find("modelinfo"); info && info->isDictionary()) {
    std::lock_guard lock(mutex_);
    globalInfo_ = std::make_shared<Value>(*info);
  }
  // A file of another kind never draws and keeps no information of its own.
  if (modelType_ == kModelOther) return;
  // The mesh readers set initDone once the geometry is built; until then the
  // object draws nothing, but its information is already readable.
  loadModelInfo(true);
}

std::shared_ptr<Value> Zelo3DObject::globalInfo() const {
  std::lock_guard lock(mutex_);
  return globalInfo_;
}

void Zelo3DObject::setGlobalInfo(std::shared_ptr<Value> info) {
  std::lock_guard lock(mutex_);
  globalInfo_ = std::move(info);
}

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
  if (!apply) return;
  forceEmissive_.store(triStateOf(merged, "emissive"));
  forceFixed_.store(triStateOf(merged, "fixed"));
  forceNoDepth_.store(triStateOf(merged, "no_depth"));
}

bool Zelo3DObject::refreshModelInfo() {
  if (!rescanInfo_.exchange(false)) return false;
  loadModelInfo(true);
  return true;
}

Value Zelo3DObject::modelInfo() const {
  std::lock_guard lock(mutex_);
  return modelInfo_;
}

}  // namespace zelo
