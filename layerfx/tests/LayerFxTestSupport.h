#pragma once
// What the layer-effect tests share: a media folder of their own whose
// effect and transition descriptions the real media scan reads, with the
// layer effects installed; a probe filter that records what a slot hands it;
// read-backs through an image context.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/Value.h"
#include "layerfx/EffectSlot.h"
#include "layerfx/LayerEffectMediaServices.h"
#include "layerfx/LayerEffects.h"
#include "media/MediaScan.h"
#include "platform/imagefilter/Filter.h"
#include "platform/imagefilter/ImageContext.h"
#include "testkit/TempDir.h"

namespace layerfxtest {

namespace fs = std::filesystem;
using zelo::Value;
using zelo::ifx::Image;

// A filter that keeps what it is given. "inputMode" 1 makes its output an
// infinite solid (to see the crop), 2 no output; otherwise it answers
// inputImage, or an infinite grey without one. Its attributes give defaults to "inputAmount" and
// "inputCubeDimension"; with the name "LayerFxFaceProbe" it also has the
// computed face inputs.
class ProbeFilter : public zelo::ifx::Filter {
 public:
  explicit ProbeFilter(bool face) : face_(face) {}
  zelo::ifx::Attributes customAttributes() const override {
    zelo::ifx::Attributes a;
    a["inputAmount"] = zelo::ifx::numericAttribute(0, 0, 1, 0.25, 0, "Amount");
    a["inputCubeDimension"] = zelo::ifx::numericAttribute(2, 2, 64, 2, 2, "Cube Dimension");
    a["inputOther"] = zelo::ifx::numericAttribute(0, 0, 100, 7, 0, "Other");
    if (face_) {
      for (const char* k :
           {"inputScaleComputed", "inputPanXComputed", "inputPanYComputed", "inputTrackingConfidence"})
        a[k] = zelo::ifx::numericAttribute(0, 0, 10, 0, 0, k);
    }
    return a;
  }
  Image outputImage() override {
    ++outputs;
    const double mode = numberValue("inputMode").value_or(0);
    if (mode == 1) return Image::solid({1, 0, 0, 1});
    if (mode == 2) return {};
    if (Image in = imageValue("inputImage")) return in;
    return Image::solid({0.5f, 0.5f, 0.5f, 1});
  }
  bool takesFrameTime() const override { return true; }
  void setZeloFrameTime(uint64_t ns) override { frameTimes.push_back(ns); }
  bool takesClear() const override { return true; }
  void clear() override { ++clears; }

  std::vector<uint64_t> frameTimes;
  int clears = 0;
  int outputs = 0;

 private:
  bool face_;
};

// "ZECenterImage" as the transitions ask for it: the picture moved to the
// middle of inputTargetSize; it counts its calls.
class CentreProbe : public zelo::ifx::Filter {
 public:
  static inline int made = 0;
  CentreProbe() { ++made; }
  Image outputImage() override {
    Image in = imageValue("inputImage");
    auto* size = std::get_if<zelo::ifx::Vec>(&value("inputTargetSize"));
    if (!in || !size || size->v.size() != 2) return in;
    const auto e = in.extent();
    return in.translated((size->v[0] - e.width) / 2 - e.x, (size->v[1] - e.height) / 2 - e.y);
  }
};

inline void RegisterProbeFilters() {
  static const bool once = [] {
    using zelo::ifx::FilterRegistry;
    const std::map<std::string, zelo::ifx::AttributeValue> cls = {
        {zelo::ifx::kAttributeFilterDisplayName, std::string("Layer FX Probe")}};
    FilterRegistry::registerFilterName(
        "LayerFxProbe", [](const std::string&) { return std::make_shared<ProbeFilter>(false); }, cls);
    FilterRegistry::registerFilterName(
        "LayerFxFaceProbe", [](const std::string&) { return std::make_shared<ProbeFilter>(true); }, cls);
    FilterRegistry::registerFilterName(
        "ZECenterImage", [](const std::string&) { return std::make_shared<CentreProbe>(); }, {});
    return true;
  }();
  (void)once;
}

// A media root of generated descriptions, scanned by the media scan, and
// the layer effects installed for the test.
struct EffectEnv {
  // The built resources (the built-in filters' kernels among them), seen
  // through a resources folder of the test's own with its media root.
  std::string builtResources =
      std::getenv("ZELO_RESOURCES_DIR") ? std::getenv("ZELO_RESOURCES_DIR") : "resources";
  testkit::TempHome home;
  testkit::TempDir resources;
  testkit::ScopedEnv resourcesEnv{"ZELO_RESOURCES_DIR", resources.path().c_str()};
  zelo::PrefStore prefs;
  fs::path root = resources / "Plugins";

  EffectEnv() {
    SetPrefsProvider(&prefs);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(builtResources, ec))
      if (e.path().filename() != "Plugins")
        fs::create_symlink(fs::absolute(e.path()), resources / e.path().filename().string(), ec);
    fs::create_directories(root);
    RegisterProbeFilters();
    zelo::InstallLayerEffectMediaServices();
    zelo::InstallLayerEffects();
  }
  ~EffectEnv() {
    fs::remove_all(root);
    fs::create_directories(root);
    scan();  // empty tables for the next test
    SetTnEffectBackendMaker(nullptr);
    SetPrefsProvider(nullptr);
  }

  fs::path file(const std::string& rel, const std::string& contents) const {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    chmod(p.c_str(), 0644);
    return p;
  }
  static std::string plist(const Value& v) {
    auto data = zelo::writePropertyList(v, zelo::PlistFormat::Xml);
    return std::string(data->begin(), data->end());
  }
  // Texture effect n of folder 005 and texture transition n of folder 006.
  void effect(int n, const Value& description) const { file(name(5, n, "txfx"), plist(description)); }
  void transition(int n, const Value& description) const { file(name(6, n, "txtx"), plist(description)); }
  fs::path support() const { return fs::path(zelo::GetSupportFolder()); }
  void scan() const {
    testing::internal::CaptureStdout();
    zelo::ScanMediaLibraryAt(0, root.string());
    testing::internal::GetCapturedStdout();
  }

 private:
  static std::string name(int folder, int n, const char* ext) {
    char text[64];
    std::snprintf(text, sizeof text, "%03d.Fx/%03d.e%d.%s", folder, n, n, ext);
    return text;
  }
};

inline zelo::EffectSlot* Backend(TnEffect& slot) {
  return dynamic_cast<zelo::EffectSlot*>(slot.backend());
}
inline ProbeFilter* Probe(TnEffect& slot) {
  zelo::EffectSlot* b = Backend(slot);
  return b ? dynamic_cast<ProbeFilter*>(b->filter().get()) : nullptr;
}

// A flat colour of w x h at the origin, in the working space.
inline Image Flat(float r, float g, float b, double w = 8, double h = 8) {
  return Image::solid({r, g, b, 1}).cropped({0, 0, w, h});
}

// The RGBA8 pixel at (x, y) (y up) of an image rendered with ctx.
inline std::array<int, 4> PixelAt(zelo::ifx::ImageContext& ctx, const Image& image, double x, double y) {
  uint8_t px[4] = {};
  EXPECT_TRUE(ctx.render(image, px, 4, zelo::ifx::MemoryFormat::RGBA8, {x, y, 1, 1}));
  return {px[0], px[1], px[2], px[3]};
}

}  // namespace layerfxtest
