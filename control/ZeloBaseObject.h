#pragma once
// The base of the application's named, reference-counted objects: a type
// code, a reference count (1 when made) and a name.
//
// Objects are made with new and die through Release when the count reaches
// 0. Subclasses may replace Retain and Release (layer objects are owned by
// their scene and make both do nothing).
#include <atomic>
#include <cstdint>
#include <string>

enum ZeloObjectType : int32_t {
  kZeloTypeValueNode = 1,  // plain value nodes and layer objects
  kZeloTypeProgramControl = 2,
  kZeloTypeRemoteAccessMessage = 3,
  kZeloTypeRemoteAccessServer = 4,
};

class ZeloBaseObject {
 public:
  explicit ZeloBaseObject(int32_t typeCode);
  virtual ~ZeloBaseObject();
  ZeloBaseObject(const ZeloBaseObject&) = delete;
  ZeloBaseObject& operator=(const ZeloBaseObject&) = delete;

  // The 4-byte tag 04 00 00 00.
  virtual std::string DefaultTag() const;
  virtual void Retain();
  // Lowers the count; at 0 or below the object is deleted and true returned.
  virtual bool Release();
  virtual int32_t RefCount() const;
  // "ZeloBaseObject: '<message>' : <name>".
  virtual void Log(const std::string& message) const;
  // "ZeloBaseObject [<type>] '<name>'\n", at most 255 characters.
  virtual std::string Describe() const;
  virtual int32_t Id() const;
  virtual std::string Name() const;
  virtual void SetName(const std::string& name);
  // Another object (or none) says something changed; the base only logs it.
  virtual void UpdateMessage(ZeloBaseObject* sender);

 protected:
  const std::string& name() const { return name_; }

 private:
  int32_t typeCode_;
  std::atomic<int32_t> refCount_{1};
  std::string name_;
};

// Forms that accept no object: a null object does nothing or gives the
// base's tag, "<null>" and "<null>".
void ZeloRetain(ZeloBaseObject* object);
// True when the object was destroyed.
bool ZeloRelease(ZeloBaseObject* object);
void ZeloSetName(ZeloBaseObject* object, const std::string& name);
std::string ZeloDefaultTag(const ZeloBaseObject* object);
std::string ZeloObjectName(const ZeloBaseObject* object);
std::string ZeloDescribe(const ZeloBaseObject* object);

// The "### releasing object" log line of Release (off at start).
void SetReleaseLogging(bool on);
