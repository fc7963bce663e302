#include "platform/imagefilter/Filter.h"

#include "platform/imagefilter/Kernel.h"

namespace zelo::ifx {

AttributeDict numericAttribute(double min, double sliderMin, double sliderMax, double def, double identity,
                               const std::string& displayName, const char* type) {
  return {{kAttributeMin, min},
          {kAttributeSliderMin, sliderMin},
          {kAttributeSliderMax, sliderMax},
          {kAttributeDefault, def},
          {kAttributeIdentity, identity},
          {kAttributeDisplayName, displayName},
          {kAttributeType, std::string(type)}};
}

void Filter::setValue(const std::string& key, FilterValue value) {
  if (std::holds_alternative<std::monostate>(value))
    inputs_.erase(key);
  else
    inputs_[key] = std::move(value);
}

const FilterValue& Filter::value(const std::string& key) const {
  static const FilterValue kUnset;
  auto it = inputs_.find(key);
  return it == inputs_.end() ? kUnset : it->second;
}

Image Filter::imageValue(const std::string& key) const {
  if (auto* image = std::get_if<Image>(&value(key))) return *image;
  return {};
}

std::optional<double> Filter::numberValue(const std::string& key) const {
  if (auto* d = std::get_if<double>(&value(key))) return *d;
  return std::nullopt;
}

Attributes Filter::attributes() const {
  Attributes all = customAttributes();
  AttributeDict cls;
  for (auto& [k, v] : classAttributes_) cls[k] = v;
  all[""] = cls;  // the class attributes sit under the empty key
  return all;
}

void Filter::setDefaults() {
  for (auto& [key, dict] : customAttributes()) {
    auto it = dict.find(kAttributeDefault);
    if (it == dict.end()) continue;
    if (auto* d = std::get_if<double>(&it->second))
      setValue(key, *d);
    else if (auto* c = std::get_if<Colour>(&it->second))
      setValue(key, *c);
    else if (auto* s = std::get_if<std::string>(&it->second))
      setValue(key, *s);
  }
}

namespace {

struct Entry {
  FilterConstructor constructor;
  std::map<std::string, AttributeValue> classAttributes;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

Registry& registry();

// "CISourceOverCompositing": inputImage over inputBackgroundImage.
class SourceOverFilter : public Filter {
 public:
  Image outputImage() override {
    Image top = imageValue("inputImage"), bottom = imageValue("inputBackgroundImage");
    if (!top || !bottom) return top ? top : bottom;
    return top.composited(bottom);
  }
};

// "CICrop": inputImage cropped to inputRectangle (x, y, width, height).
class CropFilter : public Filter {
 public:
  Image outputImage() override {
    Image in = imageValue("inputImage");
    auto* r = std::get_if<Vec>(&value("inputRectangle"));
    if (!in || !r || r->v.size() != 4) return in;
    return in.cropped({r->v[0], r->v[1], r->v[2], r->v[3]});
  }
};

// "CIColorMatchingWorkingToSRGB" / "CIColorMatchingSRGBToWorking".
class MatchFilter : public Filter {
 public:
  MatchFilter(ColourSpace from, ColourSpace to) : from_(from), to_(to) {}
  Image outputImage() override { return imageValue("inputImage").colourMatched(from_, to_); }

 private:
  ColourSpace from_, to_;
};

Registry& registry() {
  static Registry* r = [] {
    auto* reg = new Registry();  // lives as long as the process: filters may outlive static destruction
    auto builtin = [&](const char* name, FilterConstructor c) {
      reg->entries[name] =
          Entry{std::move(c),
                {{kAttributeFilterDisplayName, std::string(name)},
                 {kAttributeFilterCategories, std::vector<std::string>{"CICategoryBuiltIn"}}}};
    };
    builtin("CISourceOverCompositing",
            [](const std::string&) { return std::make_shared<SourceOverFilter>(); });
    builtin("CICrop", [](const std::string&) { return std::make_shared<CropFilter>(); });
    builtin("CIColorMatchingWorkingToSRGB", [](const std::string&) {
      return std::make_shared<MatchFilter>(ColourSpace::Working, ColourSpace::SRGB);
    });
    builtin("CIColorMatchingSRGBToWorking", [](const std::string&) {
      return std::make_shared<MatchFilter>(ColourSpace::SRGB, ColourSpace::Working);
    });
    return reg;
  }();
  return *r;
}

}  // namespace

void FilterRegistry::registerFilterName(const std::string& name, FilterConstructor constructor,
                                        std::map<std::string, AttributeValue> classAttributes) {
  if (name.empty() || !constructor) {
    logLine("imagefilter: registration without a name or constructor ignored");
    return;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries[name] = Entry{std::move(constructor), std::move(classAttributes)};
}

FilterRef FilterRegistry::filterWithName(const std::string& name) {
  Entry entry;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(name);
    if (it == r.entries.end()) return nullptr;
    entry = it->second;
  }
  // The constructor runs unlocked: it may load kernels or ask the registry.
  FilterRef f = entry.constructor(name);
  if (f) {
    f->name_ = name;
    f->classAttributes_ = entry.classAttributes;
  }
  return f;
}

std::vector<std::string> FilterRegistry::filterNames() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (auto& [k, v] : r.entries) names.push_back(k);
  return names;
}

std::optional<std::map<std::string, AttributeValue>> FilterRegistry::classAttributes(
    const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return std::nullopt;
  return it->second.classAttributes;
}

}  // namespace zelo::ifx
