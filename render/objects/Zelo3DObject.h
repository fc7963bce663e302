#pragma once
// The 3D object of a model media file: what the media library makes for each
// model record and keeps in it. This holds the object's identity (file,
// media number, kind of model file) and its model information; the mesh
// readers and drawing build on it.
//
// Model information: `globalInfo` is the entry of the media library's model
// information list for this number, shared with the library, which edits its
// content in place under ModelInfoLock(). `modelInfo` is this object's merged
// copy, made by loadModelInfo(). When the library edits the entry it raises
// `rescanInfo`, and the next user of the object (the draw) reads the
// information again through refreshModelInfo().
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/Value.h"

namespace zelo {

class Zelo3DObject {
 public:
  enum ModelType : int32_t { kModelTopology = 0, kModelVertexArray = 1, kModelOther = 2 };
  // Tri-state flags of the model information: key absent, false, true.
  enum TriState : int32_t { kAbsent = 0, kFalse = 1, kTrue = 2 };

  // The object for a model file, its media number and options ({"modelinfo":
  // dictionary} or null); none when the path is empty or no file is there.
  static std::shared_ptr<Zelo3DObject> modelWithFile(const std::string& path, uint32_t number,
                                                     const Value& options);

  const std::string& filePath() const { return filePath_; }
  uint32_t mediaNum() const { return mediaNum_; }
  ModelType modelType() const { return modelType_; }
  // Geometry is loaded; nothing is drawn before.
  bool initDone() const { return initDone_.load(); }

  std::shared_ptr<Value> globalInfo() const;
  void setGlobalInfo(std::shared_ptr<Value> info);
  bool rescanInfo() const { return rescanInfo_.load(); }
  void setRescanInfo(bool rescan) { rescanInfo_.store(rescan); }

  // modelInfo = the entries of globalInfo (read under ModelInfoLock) with the
  // model file's own entries over them; with apply, the tri-state flags are
  // read from it too.
  void loadModelInfo(bool apply);
  // Reads the information again when it changed since the last read; true
  // when it did.
  bool refreshModelInfo();

  // A copy of the merged model information (a dictionary).
  Value modelInfo() const;
  TriState forceEmissive() const { return forceEmissive_.load(); }
  TriState forceFixed() const { return forceFixed_.load(); }
  TriState forceNoDepth() const { return forceNoDepth_.load(); }

 private:
  Zelo3DObject() = default;
  void configureWithFile(const std::string& path, uint32_t number, const Value& options);

  std::string filePath_;
  uint32_t mediaNum_ = 0;
  ModelType modelType_ = kModelOther;
  std::atomic<bool> initDone_{false};
  std::atomic<bool> rescanInfo_{false};
  std::atomic<TriState> forceEmissive_{kAbsent};
  std::atomic<TriState> forceFixed_{kAbsent};
  std::atomic<TriState> forceNoDepth_{kAbsent};

  mutable std::mutex mutex_;  // guards the two below
  std::shared_ptr<Value> globalInfo_;
  Value modelInfo_ = Value::dictionary();
  // The model file's own "modelinfo" (topology files carry one); empty until
  // the topology reader fills it.
  Value fileModelInfo_;
};

}  // namespace zelo
