#pragma once
// Small fixtures for the profile tests: XML elements from text, console
// profile blobs written entry by entry or packed from profile XML by the
// blob builder, and holders that drop their references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/BufferStream.h"
#include "console/ConsoleLibrary.h"
#include "console/VCDescStream.h"
#include "core/VBlob.h"
#include "core/XmlDocument.h"
#include "profiles/ProfileBlob.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileXMLPeek.h"
#include "testkit/TempDir.h"

namespace profiletest {

// The root element of a document; the document lives as long as the holder.
struct Element {
  std::optional<zelo::XmlDocument> doc;
  zelo::XmlElement root;
  explicit Element(const std::string& xml) : doc(zelo::XmlDocument::parse(xml, "test")) {
    InitConsoleLibrary();  // parameter names
    if (doc) root = doc->root();
  }
};

// A blob (one reference held here) of the entries `fill` writes.
class BlobRef {
 public:
  explicit BlobRef(VBlob* blob) : blob_(blob) {
    if (blob_) blob_->Retain();
  }
  ~BlobRef() {
    if (blob_) blob_->Release();
  }
  BlobRef(const BlobRef&) = delete;
  VBlob* get() const { return blob_; }

 private:
  VBlob* blob_;
};

inline VBlob* MakeBlob(const std::function<void(VCDescStream&)>& fill) {
  auto* out = new VOBufferStream(1024);
  out->AddRef();
  out->WriteBlobHeader(kProfileBlobClass, kProfileBlobSubID, kProfileBlobVersion, 0);
  {
    VCDescStream w(out, false);
    fill(w);
    const uint8_t end[2] = {0, 0};
    out->Write(end, 2);
  }
  const uint32_t length = out->Length();
  uint8_t* block = out->Detach();
  out->Release();
  auto* header = reinterpret_cast<VBlobHeader*>(block);
  header->length = length;
  StampVBlobHeader(header, length);
  return new VBlob(block, length);
}

// A profile (one reference held here); null when construction threw.
class ProfileRef {
 public:
  explicit ProfileRef(VBlob* blob) {
    InitConsoleLibrary();
    BlobRef hold(blob);
    try {
      profile_ = new VProfile(blob);
      profile_->AddRef();
    } catch (const VProfileError& e) {
      error = e.code;
    }
  }
  ~ProfileRef() {
    if (profile_) profile_->Release();
  }
  ProfileRef(const ProfileRef&) = delete;
  VProfile* operator->() const { return profile_; }
  VProfile& operator*() const { return *profile_; }
  VProfile* get() const { return profile_; }
  std::optional<int16_t> error;

 private:
  VProfile* profile_ = nullptr;
};

inline std::string ProfileXML(const std::string& body, const std::string& rootAttributes = "") {
  return "<?xml version=\"1.0\"?>\n<profile manufacturer=\"Acme\" name=\"Spot\" format=\"0.7\" "
         "mod_date=\"2011-02-03T04:05:06+00:00\" " +
         rootAttributes + ">\n" + body + "</profile>\n";
}

// The blob the builder packs from a profile XML file (with its side files).
inline VBlob* PackProfile(const testkit::TempDir& dir, const std::string& xml,
                          const std::string& file = "p.xml") {
  auto path = dir.write(file, xml);
  VProfileXMLPeek peek{path};
  peek.Parse();
  uint8_t* block = BuildProfileBlobFromXML(path, peek);
  return new VBlob(block, reinterpret_cast<const VBlobHeader*>(block)->length);
}

// A profile from XML text packed by the builder.
struct XMLProfile {
  testkit::TempDir dir;
  ProfileRef profile;
  explicit XMLProfile(const std::string& body, const std::string& rootAttributes = "")
      : profile(PackProfile(dir, ProfileXML(body, rootAttributes))) {}
  VProfile* operator->() const { return profile.get(); }
};

}  // namespace profiletest
