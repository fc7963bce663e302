/*
 * Implements a named object that counts its own references and deletes itself, with free functions
 * that test for null and then make the virtual call. The maker holds the first reference, so it
 * owes one Release beyond those that match Retain. The count is atomic but the name is a plain
 * string without a lock, so SetName must not run while another thread uses the name.
 */
#include "control/ZeloBaseObject.h"

#include "core/LogPrintf.h"

namespace {
std::atomic<bool> gReleaseLogging{false};
constexpr size_t kDescribeLimit = 255;  // characters
}  // namespace

ZeloBaseObject::ZeloBaseObject(int32_t typeCode) : typeCode_(typeCode) {}

ZeloBaseObject::~ZeloBaseObject() = default;

std::string ZeloBaseObject::DefaultTag() const {
  // The length is given because the tag contains zero bytes; from the pointer alone the string
  // would end after one byte.
  return std::string("\x04\x00\x00\x00", 4);
}

void ZeloBaseObject::Retain() {
  // Relaxed order is enough, since a caller already holding a reference keeps the count above 0.
  refCount_.fetch_add(1, std::memory_order_relaxed);
}

bool ZeloBaseObject::Release() {
  if (gReleaseLogging.load(std::memory_order_relaxed)) {
    // A forecast for the log only: another thread may change the count before the decrement below.
    const bool last = refCount_.load(std::memory_order_relaxed) < 2;
    LogPrintf("### releasing object '%s' %s\n", name_.c_str(), last ? "(will destroy)" : "");
  }
  // fetch_sub returns the old count, hence the extra 1: an old count of 2 leaves 1 and the object
  // lives, 1 leaves 0 and it is deleted. The acquire-release order makes other threads' earlier
  // writes visible to the destructor. No member may be touched after the delete.
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) {
    delete this;
    return true;
  }
  return false;
}

int32_t ZeloBaseObject::RefCount() const {
  return refCount_.load(std::memory_order_relaxed);
}

void ZeloBaseObject::Log(const std::string& message) const {
  LogPrintf("ZeloBaseObject: '%s' : %s\n", message.c_str(), name_.c_str());
}

std::string ZeloBaseObject::Describe() const {
  std::string text = "ZeloBaseObject [" + std::to_string(typeCode_) + "] '" + name_ + "'\n";
  // The limit counts bytes, so a long name also loses the closing quote and newline.
  if (text.size() > kDescribeLimit) text.resize(kDescribeLimit);
  return text;
}

int32_t ZeloBaseObject::Id() const {
  return typeCode_;
}

std::string ZeloBaseObject::Name() const {
  return name_;
}

void ZeloBaseObject::SetName(const std::string& name) {
  name_ = name;
}

void ZeloBaseObject::UpdateMessage(ZeloBaseObject* sender) {
  const std::string from = sender ? sender->Name() : std::string("<null>");
  LogPrintf("node '%s' got updateMessage from '%s'\n", name_.c_str(), from.c_str());
}

void ZeloRetain(ZeloBaseObject* object) {
  if (object) object->Retain();
}

bool ZeloRelease(ZeloBaseObject* object) {
  return object ? object->Release() : false;
}

void ZeloSetName(ZeloBaseObject* object, const std::string& name) {
  if (object) object->SetName(name);
}

std::string ZeloDefaultTag(const ZeloBaseObject* object) {
  return object ? object->DefaultTag() : std::string("\x04\x00\x00\x00", 4);
}

std::string ZeloObjectName(const ZeloBaseObject* object) {
  return object ? object->Name() : std::string("<null>");
}

std::string ZeloDescribe(const ZeloBaseObject* object) {
  return object ? object->Describe() : std::string("<null>");
}

void SetReleaseLogging(bool on) {
  gReleaseLogging.store(on, std::memory_order_relaxed);
}
