/*
 * Turns an effect or transition description into a configured image filter, an ISF shader, a plain
 * crossfade or a 3D object effect, and then runs it once per picture. Load clears the previous
 * effect and picks the kind; for a filter it reads the description's parameters into constants,
 * controls, image slots and key names. ProcessImage and ProcessTransition later push the current
 * values into the filter under those names and take its output last, so each input must be set
 * before the output is asked for. Pictures travel in the working colour space and are converted to
 * sRGB for the filter and back afterwards.
 */
#include "layerfx/EffectSlot.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/AppServices.h"
#include "app/RenderGate.h"
#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/HostTime.h"
#include "core/ImageLoading.h"
#include "core/LogPrintf.h"
#include "inputs/timecode/NetworkTimecode.h"
#include "layerfx/AudioImageProvider.h"
#include "layerfx/builtin/BuiltinFilters.h"
#include "media/MediaScan.h"
#include "media/MediaServices.h"
#include "media/Player.h"
#include "media/PlayerSync.h"
#include "render/objects/ZeloISFRenderer.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

using ifx::Image;

constexpr int kSyncModePlayer = 1;
constexpr int kSyncModeNetwork = 2;
constexpr int kLayerImageBase = 100;  // layer values from 100 take the rendered image
constexpr int kLastUniverse = 63999;
constexpr int kDmxChannels = 512;
constexpr int kMaxSelector = 10;

// Indexed by bit number in ApplyAudioImages, so the order must match the bit order of the
// kAudioImage masks that Load collects.
const char* const kAudioInputKeys[3] = {"inputAudioWaveform", "inputAudioFFT", "inputAudioLevel"};

// Folds only the ASCII letters A to Z, independent of locale. Both strings must end together, so a
// key that is merely a prefix of the other does not match.
bool sameNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

int32_t intOf(const Value& dict, const char* key, int32_t fallback = 0) {
  const Value* v = dict.find(key);
  if (!v || !v->isNumber()) return fallback;
  // Clamped before the cast, so an oversized number ends at the int32 limit instead of wrapping:
  // 5000000000 becomes 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(v->intValue(), INT32_MIN, INT32_MAX));
}

// An array whose elements are all numbers; empty otherwise.
std::vector<double> numbersOf(const Value& v) {
  std::vector<double> out;
  const Array* a = v.asArray();
  if (!a) return out;
  for (const Value& e : *a) {
    if (!e.isNumber()) return {};
    out.push_back(e.doubleValue());
  }
  return out;
}

// A description's value as a filter input, unchanged in kind.
ifx::FilterValue asFilterValue(const Value& v) {
  if (const std::string* s = v.asString()) return *s;
  if (v.isNumber() || v.isBool()) return v.doubleValue();
  if (const Data* d = v.asData()) return ifx::Bytes(d->begin(), d->end());
  const std::vector<double> n = numbersOf(v);
  // numbersOf gives an empty list for a non-array, an empty array and a mixed array alike. These,
  // and lists of more than 16 numbers, fall through to monostate, which the "String" key treats as
  // nothing to set.
  if (!n.empty() && n.size() <= 16) {
    std::vector<float> f(n.begin(), n.end());
    return ifx::Vec(std::move(f));
  }
  return std::monostate{};
}

const Image& whiteImage() {
  // Built on first use and shared afterwards. It stands in for any image slot that has no picture,
  // so a filter input is given a real image rather than an empty one.
  static const Image white = Image::solid({1, 1, 1, 1}).cropped({0, 0, kWhiteImageSide, kWhiteImageSide});
  return white;
}

// Transition numbers without a description are reported once each.
void logCrossfadeOnce(int number) {
  static std::mutex mutex;
  static std::bitset<256> logged;
  std::lock_guard lock(mutex);
  // Numbers outside 0..255 share the end bits: 300 and 255 use the same bit, so only the first of
  // them is logged. The mutex covers both the test and the set, so two threads cannot both report
  // a number.
  const size_t n = size_t(std::clamp(number, 0, 255));
  if (logged.test(n)) return;
  logged.set(n);
  LogPrintf("### Transition %d has no description: crossfading\n", number);
}

// An image file as a picture of the working space.
Image imageFromFile(const std::string& path) {
  if (path.empty()) return {};
  auto rgba = CreateImageFromFile(path, true);
  if (!rgba || rgba->width <= 0 || rgba->height <= 0) return {};
  auto pixels = std::make_shared<std::vector<uint8_t>>(std::move(rgba->pixels));
  for (size_t i = 0; i + 3 < pixels->size(); i += 4) {
    const unsigned a = (*pixels)[i + 3];
    if (a == 255) continue;
    // Multiplies colour by alpha, with 127 added so the division rounds to nearest: 201 at alpha
    // 128 gives 25855 / 255 = 101, where truncation would give 100. Opaque pixels are skipped
    // above because they would not change.
    for (size_t c = 0; c < 3; ++c) (*pixels)[i + c] = uint8_t(((*pixels)[i + c] * a + 127) / 255);
  }
  // The shared pointer is passed along with the raw address because the local one ends with this
  // function, and the image still needs the pixels.
  const Image raw = Image::fromMemory(pixels->data(), rgba->width, rgba->height, size_t(rgba->width) * 4,
                                      ifx::MemoryFormat::RGBA8, pixels);
  return raw.colourMatched(ifx::ColourSpace::SRGB, ifx::ColourSpace::Working);
}

}  // namespace

// Falls back to the image as it came when the centring filter is unknown or yields nothing, so a
// caller cannot count on the result having the requested size.
Image CentreImageInto(const Image& image, double width, double height) {
  const ifx::Rect e = image.extent();
  if (e.width == width && e.height == height) return image;
  ifx::FilterRef centre = ifx::FilterRegistry::filterWithName("ZECenterImage");
  if (!centre) return image;
  centre->setValue("inputImage", image);
  centre->setValue("inputTargetSize", ifx::Vec{float(width), float(height)});
  Image out = centre->outputImage();
  return out ? out : image;
}

std::unique_ptr<TnEffectBackend> MakeEffectSlot(TnEffect& slot) {
  return std::make_unique<EffectSlot>(slot);
}

EffectSlot::EffectSlot(TnEffect& slot) : slot_(slot) {
  // The noise seeds are set only at construction. reset() leaves objectState_ alone and Load
  // clears just its started flag, so the rest of the block carries over from one effect to the
  // next.
  objectState_.noisePhase = kNoiseStartPhase;
  objectState_.noiseStep = kNoiseStartStep;
}

EffectSlot::~EffectSlot() {
  releaseAudio();
}

// Can be called repeatedly: the flag makes sure a mask is removed only if it was added. The mask
// alone does not tell, since Load also stores it when the filter name is unknown and nothing was
// registered.
void EffectSlot::releaseAudio() {
  if (audioRegistered_) ZeloAudioImageProvider::sharedProvider().removeConsumerMask(audioMask_);
  audioRegistered_ = false;
  audioMask_ = 0;
}

void EffectSlot::reset() {
  // Must come first, because it needs the old audioMask_ to withdraw the registration of the
  // effect being dropped.
  releaseAudio();
  filter_.reset();
  resetISF();
  crossfade_.reset();
  cube_ = false;
  cubeSelector_ = 0;
  currentCube_.reset();
  controls_.clear();
  // A raw pointer to an element of controls_, so it has to be dropped together with the list or
  // frameTime would read a destroyed control.
  syncModeControl_ = nullptr;
  imageInputs_ = {};
  outputKey_.clear();
  extentKey_.clear();
  extentFactors_ = {};
  imageOffsetKey_.clear();
  offsetFactors_ = {};
  fadeStatusKey_.clear();
  liveDataKey_.clear();
  liveLength_ = liveAddress_ = liveUniverse_ = 0;
  takesFrameTime_ = supportsClear_ = faceInputs_ = confidenceInput_ = false;
  for (ImageSlot& s : slots_) s = ImageSlot{};
}

bool EffectSlot::Load(bool transition, int number, bool only3D) {
  // Clearing comes before the lookup, so a load that fails leaves an empty slot, not the previous
  // effect still running.
  reset();
  const std::shared_ptr<const Value> description = GetTextureEffectDescription(number, transition ? 1 : 0);
  if (!description || !description->isDictionary()) {
    if (!transition || only3D) return false;
    // Without a description the layer would show nothing for the whole
    // transition: the two pictures crossfade instead.
    logCrossfadeOnce(number);
    crossfade_ = std::make_unique<builtin::ZeloCrossfadeEffect>();
    slot_.setLoaded(true);
    slot_.setEffectNumber(number);
    return true;
  }
  const Value& d = *description;
  // Each audio key counts only when it holds a boolean; a missing key or a value of another kind
  // leaves its bit clear.
  uint32_t mask = 0;
  if (d["AudioInputWaveform"].isBool() && d["AudioInputWaveform"].boolValue()) mask |= kAudioImageWaveform;
  if (d["AudioInputFFT"].isBool() && d["AudioInputFFT"].boolValue()) mask |= kAudioImageFFT;
  if (d["AudioInputLevel"].isBool() && d["AudioInputLevel"].boolValue()) mask |= kAudioImageLevel;

  // The kinds are tried in a fixed order: a shader file wins over a filter name, and a description
  // is looked at as a 3D effect only when it has neither. With only3D set, the first two are
  // refused.
  const std::string shader = d["ISFShaderFile"].stringValue();
  if (!shader.empty()) {
    if (only3D) return false;
    return loadISF(d, number, mask);
  }
  const std::string name = d["Filter Name"].stringValue();
  if (!name.empty()) {
    if (only3D) return false;
    buildFilter(d, name);
    slot_.setEffectNumber(number);
    audioMask_ = mask;
    // A filter name that is not known still counts as loaded further down, but it does not
    // register for audio, since there would be nothing to receive the images.
    if (filter_ && audioMask_ != 0) {
      ZeloAudioImageProvider::sharedProvider().addConsumerMask(audioMask_);
      audioRegistered_ = true;
    }
    slot_.setLoaded(true);
    return true;
  }
  objectState_.started = 0;
  // The presence of the key is enough; its value is not read. The slot gets its object effect
  // number and name here although the answer below is false.
  if (d.contains("Effect3D")) {
    slot_.setObjectEffect(number);
    slot_.SetDisplayName(GetObjectEffectName(number));
  }
  // The owner of a 3D slot tests the 3D-only flag, not this answer.
  return false;
}

void EffectSlot::buildFilter(const Value& d, const std::string& name) {
  outputKey_ = "outputImage";
  filter_ = ifx::FilterRegistry::filterWithName(name);
  // A name the framework does not know loads, and yields nothing.
  if (!filter_) return;
  // Defaults go in before the description's entries, so an input the description does not mention
  // keeps its default and the others are overridden.
  filter_->setDefaults();
  const Value* v3 = d.find("V3Parameters");
  // The V3 set replaces the plain one as a whole; the two are not merged. The legacy setting
  // forces the plain set even where a V3 set exists.
  const Value& parameters =
      (v3 && v3->isDictionary() && !DmxLegacyEffectParameters()) ? *v3 : d["Parameters"];
  takesFrameTime_ = filter_->takesFrameTime();
  syncModeControl_ = nullptr;
  // Marks the image slots filled during this load. configureImageSlot uses it to decide between
  // two parameters that name the same slot.
  std::vector<bool> configuredNow(kEffectImageSlots, false);
  if (const Dictionary* entries = parameters.asDictionary()) {
    for (const auto& [input, entry] : *entries) {
      if (!entry.isDictionary()) continue;
      applyParameterEntry(input, entry, configuredNow);
    }
  }
  supportsClear_ = filter_->takesClear();
  const auto attributes = filter_->customAttributes();
  // All three computed inputs must exist before face tracking runs; the confidence input is
  // optional and tested on its own.
  faceInputs_ = attributes.count("inputScaleComputed") && attributes.count("inputPanXComputed") &&
                attributes.count("inputPanYComputed");
  confidenceInput_ = attributes.count("inputTrackingConfidence") != 0;
}

void EffectSlot::applyParameterEntry(const std::string& input, const Value& entry,
                                     std::vector<bool>& configuredNow) {
  std::shared_ptr<ZeloFilterControl> control;
  // One input can carry several keys, and each is handled by itself. At most one control results
  // per input: "Channel" and, outside transitions, "Extent" compete for it, and the one met first
  // is kept.
  for (const auto& [key, value] : *entry.asDictionary()) {
    // First group: one meaning per key.
    if (sameNoCase(key, "ImageIn")) {
      // Index 0 is the effect's input picture or a transition's outgoing picture, index 1 the
      // incoming one. Other numbers are ignored, which keeps the array index in range.
      if (value.isNumber() && (value.intValue() == 0 || value.intValue() == 1))
        imageInputs_[size_t(value.intValue())] = input;
    } else if (sameNoCase(key, "ImageOut")) {
      outputKey_ = input;
    } else if (sameNoCase(key, "FadeStatus")) {
      fadeStatusKey_ = input;
    } else if (sameNoCase(key, "Channel")) {
      if (value.isDictionary() && !control) {
        control = ZeloFilterControl::filterControlWithName(input, value);
        // The raw pointer stays valid when the control moves into controls_ at the end, because
        // only the shared pointer moves, not the object.
        if (input == "inputSyncMode") syncModeControl_ = control.get();
      }
    } else if (sameNoCase(key, "Extent")) {
      const std::vector<double> n = numbersOf(value);
      if (n.size() >= 2) {
        // A transition keeps the two factors and applies them to the common size of its pictures.
        // An effect gets a control whose minimum equals its maximum, so that the extent case in
        // ProcessImage scales the pair by the input size: {1, 0.5} on 1920 x 1080 gives {1920,
        // 540}.
        if (slot_.isTransition()) {
          extentKey_ = input;
          extentFactors_ = {float(n[0]), float(n[1])};
        } else if (!control) {
          control = ZeloFilterControl::filterControlWithName(input, Value::dictionary({{"Type", 2},
                                                                                       {"Target", "extent"},
                                                                                       {"Min", n[0]},
                                                                                       {"Max", n[0]},
                                                                                       {"MinY", n[1]},
                                                                                       {"MaxY", n[1]}}));
          control->setFixed(true);
        }
      }
    } else if (sameNoCase(key, "ImageOffset")) {
      const std::vector<double> n = numbersOf(value);
      if (n.size() >= 2) {
        imageOffsetKey_ = input;
        offsetFactors_ = {float(n[0]), float(n[1])};
      }
    } else if (sameNoCase(key, "Vector")) {
      const std::vector<double> n = numbersOf(value);
      // Exactly two numbers are accepted here, unlike "Color", which needs at least four and
      // ignores the rest.
      if (n.size() == 2) filter_->setValue(input, ifx::Vec{float(n[0]), float(n[1])});
    } else if (sameNoCase(key, "Color")) {
      const std::vector<double> n = numbersOf(value);
      if (n.size() >= 4)
        filter_->setValue(input, ifx::Colour{float(n[0]), float(n[1]), float(n[2]), float(n[3])});
    } else if (sameNoCase(key, "String")) {
      ifx::FilterValue fv = asFilterValue(value);
      if (!std::holds_alternative<std::monostate>(fv)) filter_->setValue(input, std::move(fv));
    } else if (sameNoCase(key, "Value")) {
      // Passing through float rounds the constant to single precision, so 0.1 reaches the filter
      // as about 0.1000000015.
      if (value.isNumber()) filter_->setValue(input, double(float(value.doubleValue())));
    } else if (sameNoCase(key, "Flipped")) {
      filter_->setValue(input, slot_.flipped() ? 1.0 : 0.0);
    }

    // Second group.
    if (sameNoCase(key, "ImageFromLayer") || sameNoCase(key, "ImageFile")) {
      configureImageSlot(input, sameNoCase(key, "ImageFromLayer"), value, configuredNow);
    } else if (sameNoCase(key, "ImageCubeMapFile")) {
      if (!value.isDictionary()) continue;
      cube_ = true;
      cubeSelector_ = intOf(value, "FileSelector");
    } else if (sameNoCase(key, "FilePath")) {
      const std::string* text = value.asString();
      if (!text) continue;
      // The description's text joins the support folder; it may not leave it.
      const fs::path root = fs::path(GetSupportFolder()).lexically_normal();
      // Normalising before the comparison exposes climbing paths: "a/../../b" ends beside the
      // root, its relative form is "../b", and it is refused. An absolute text replaces the root
      // in the join and is refused too unless it lies below the root.
      const fs::path joined = (root / *text).lexically_normal();
      const fs::path relative = joined.lexically_relative(root);
      if (text->empty() || relative.empty() || *relative.begin() == "..") {
        LogPrintf("### Effect %d: \"FilePath\" '%s' leaves the support folder, not set\n", slot_.number(),
                  text->c_str());
        continue;
      }
      filter_->setValue(input, joined.string());
    } else if (sameNoCase(key, "ScreenOffsetXY")) {
      int x = 0, y = 0;
      // Taken once while loading, so a later change of the default offset reaches the filter only
      // with the next load.
      GetDefaultScreenOffset(x, y);
      filter_->setValue(input, ifx::Vec{float(x), float(y)});
    } else if (sameNoCase(key, "LiveControlData")) {
      if (!value.isDictionary()) continue;
      liveDataKey_ = input;
      // These three numbers are read in two ways: ApplyLiveControlData takes them as the length,
      // address and universe themselves, ApplyLiveDataFromParameters as indices of the parameters
      // that hold them.
      liveLength_ = intOf(value, "Length");
      liveAddress_ = intOf(value, "Address");
      liveUniverse_ = intOf(value, "Universe");
    }
  }
  if (control) controls_.push_back(std::move(control));
}

// Returns the slot index, or -1 when the entry is unusable or the slot is already taken. A layer
// entry may replace what an earlier entry of the same load set; a file entry may not, so the layer
// wins in whichever order they come.
int EffectSlot::configureImageSlot(const std::string& input, bool fromLayer, const Value& value,
                                   std::vector<bool>& configuredNow) {
  if (!value.isDictionary()) return -1;
  // The fallback of -1 makes a missing image number fail the range test instead of silently
  // claiming slot 0.
  const int32_t n = intOf(value, "ImageNumber", -1);
  if (n < 0 || n >= kEffectImageSlots) return -1;
  ImageSlot& s = slots_[size_t(n)];
  // A file image does not take a slot another parameter of this load set.
  if (!fromLayer && configuredNow[size_t(n)]) return -1;
  s.inputName = input;
  s.fileNumber = intOf(value, "FileNumber");
  s.fileSelector = intOf(value, "FileSelector");
  s.folderNumber = fromLayer ? kEffectFolderLayers : EffectImageFolderNumber(value["FolderName"].stringValue());
  // The cached picture belongs to the old file or folder; without dropping it ImageSlotImage would
  // go on showing it whenever the new number happened to be equal.
  s.cached = {};
  s.lastFileNumber = -1;
  s.dataOffset = -1;
  s.dataBytes = 0;
  s.configured = true;
  configuredNow[size_t(n)] = true;
  return n;
}

void EffectSlot::ControlValuesChanged(const uint8_t* bytes, int count) {
  for (const auto& c : controls_) c->updateControlValues(bytes, count);
  if (isf_) gotDmx_ = true;
}

void EffectSlot::ParameterPairChanged(int first) {
  const auto& p = slot_.parameterValues();
  for (const auto& c : controls_) {
    // A control reads one byte, found by its offset. For first = 2, a control at offset 2 takes
    // parameter 2 and one at offset 3 takes parameter 3, and others are untouched. The caller must
    // keep first + 1 inside the parameter array.
    if (c->modifierOffset() == first) c->updateControlValue(uint8_t(p[size_t(first)]));
    if (c->modifierOffset() == first + 1) c->updateControlValue(uint8_t(p[size_t(first + 1)]));
  }
}

// False means there is no filter. A filter without a display name still answers true and gives an
// empty string; out may be null when only the answer matters.
bool EffectSlot::GetDisplayName(std::string* out) const {
  if (!filter_) return false;
  const auto attributes = filter_->classAttributes();
  std::string name;
  if (auto it = attributes.find(ifx::kAttributeFilterDisplayName); it != attributes.end())
    if (const auto* s = std::get_if<std::string>(&it->second)) name = *s;
  if (out) *out = name;
  return true;
}

void EffectSlot::Clear() {
  if (filter_ && filter_->takesClear()) filter_->clear();
}

uint64_t EffectSlot::frameTime(const void* player) const {
  const int mode = syncModeControl_ ? syncModeControl_->rawParameterValue() : 0;
  if (mode == kSyncModeNetwork) {
    const int64_t reference = media::SyncSourceOffset();
    // An offset of 0 means no source and gives time 0. The unsigned subtraction also works for a
    // negative offset, because the wrap cancels: now 1000 with offset -200 gives 1200.
    return reference != 0 ? CurrentFrameTimeNs() - static_cast<uint64_t>(reference) : 0;
  }
  if (mode == kSyncModePlayer && player)
    return static_cast<uint64_t>(
        media::GetPlayerFrameOffset(static_cast<const media::PlayerHandle*>(player)));
  return 0;
}

Image EffectSlot::result(const Image& input) {
  Image out = outputKey_ == "outputImage" ? filter_->outputImage() : filter_->imageValue(outputKey_);
  if (!out) return {};
  // Filters can return more area than they were given, so the output is cut back to the input's
  // extent. Without an input there is nothing to cut to, and the output keeps its own size.
  if (input && !(out.extent() == input.extent())) out = out.cropped(input.extent());
  return out.colourMatched(ifx::ColourSpace::SRGB, ifx::ColourSpace::Working);
}

Image EffectSlot::ProcessImage(const Image& input, const void* player,
                               const std::shared_ptr<void>& commandBuffer) {
  // Owners hand their GPU command buffer over type-erased (the slot sits
  // below the GPU layer); it is always one of ours.
  if (isf_) return processISF(input, std::static_pointer_cast<gpu::MtlCommandBuffer>(commandBuffer));
  if (!filter_) return {};
  if (takesFrameTime_) filter_->setZeloFrameTime(frameTime(player));

  const ifx::Rect in = input ? input.extent() : ifx::Rect{};
  for (const auto& c : controls_) {
    ifx::FilterValue v = c->parameterValue(false);
    // An empty value means the control has nothing to say, and the filter keeps what it last had.
    if (!std::holds_alternative<std::monostate>(v)) {
      if (c->controlTarget() == ZeloFilterControl::kTargetTesting) {
        LogPrintf("kControlTargetTesting: '%s' = %s\n", c->parameterName().c_str(),
                  DescribeFilterValue(v).c_str());
      } else if (c->controlTarget() == ZeloFilterControl::kTargetExtent) {
        // The control's value is a fraction of the picture, so without an input it cannot be
        // resolved and is skipped. A single number sets x only and leaves y at 0.
        if (input) {
          float x = 0, y = 0;
          if (const auto* vec = std::get_if<ifx::Vec>(&v); vec && vec->v.size() >= 2) {
            x = vec->v[0], y = vec->v[1];
          } else if (const auto* d = std::get_if<double>(&v)) {
            x = float(*d);
          }
          filter_->setValue(c->parameterName(), ifx::Vec{float(x * in.width), float(y * in.height)});
        }
      } else {
        filter_->setValue(c->parameterName(), std::move(v));
      }
    }
    // Runs after the control's own value was set, so for this input the received timecode replaces
    // it.
    if (c->parameterName() == "inputTimecode")
      filter_->setValue("inputTimecode", double(GetTimecodeInput().time));
  }

  Image tracked = input;
  if (!imageInputs_[0].empty()) {
    // A filter that declares an input picture cannot run without one. A filter that declares none
    // goes on and produces its picture from its other inputs.
    if (!input) return {};
    tracked = input.colourMatched(ifx::ColourSpace::Working, ifx::ColourSpace::SRGB);
    filter_->setValue(imageInputs_[0], tracked);
  }
  ApplyImageInputs();
  ApplyLiveControlData();
  ApplyAudioImages();
  trackFace(tracked);
  return result(input);
}

void EffectSlot::trackFace(const Image& tracked) {
  if (!HasComputedFaceInputs()) {
    ResetFaceState();
    if (faceTracker_) faceTracker_->clearDebugRects();
    return;
  }
  if (!faceTracker_) faceTracker_ = std::make_unique<ZeloFaceTracker>();
  faceTracker_->setUserScale(GetControlFloat("inputScale", 0));
  faceTracker_->setUserPadding(GetControlFloat("inputPadding", 1.33f));
  faceTracker_->setExtraSmoothing(GetControlFloat("inputSmoothing", 0));
  faceTracker_->setExtraResponsiveness(GetControlFloat("inputResponsiveness", 0));
  faceTracker_->setPanStrength(GetControlFloat("inputPanStrength", 1));
  faceTracker_->submitImageForTracking(tracked);
  FaceTrackState s;
  // If no state is available the old one is dropped, so the face values are not written from stale
  // data.
  if (faceTracker_->copyLatestState(&s)) {
    face_ = s;
    faceValid_ = s.valid != 0;
  } else {
    ResetFaceState();
  }
  // Without a valid face the computed inputs are not touched, and the filter keeps the values
  // written last.
  if (!faceValid_) return;
  // Held at 1 or more, so tracking can enlarge the picture but not shrink it.
  filter_->setValue("inputScaleComputed", double(std::max(face_.scale, 1.0f)));
  filter_->setValue("inputPanXComputed", double(face_.panX));
  filter_->setValue("inputPanYComputed", double(face_.panY));
  if (confidenceInput_) filter_->setValue("inputTrackingConfidence", double(face_.confidence));
}

bool EffectSlot::HasComputedFaceInputs() const {
  return filter_ && faceInputs_;
}

float EffectSlot::GetControlFloat(const std::string& name, float fallback) {
  for (const auto& c : controls_) {
    if (c->parameterName() != name) continue;
    const ifx::FilterValue v = c->parameterValue(true);
    // The first control of that name decides. If its value is not a single number, the fallback is
    // returned without looking further.
    if (const auto* d = std::get_if<double>(&v)) return float(*d);
    return fallback;
  }
  return fallback;
}

void EffectSlot::ResetFaceState() {
  face_ = FaceTrackState{};
  faceValid_ = false;
}

void EffectSlot::SetFaceState(const FaceTrackState& state) {
  face_ = state;
  faceValid_ = state.valid != 0;
}

void EffectSlot::DetectFaceNow(const Image& image) {
  const ifx::Rect e = image ? image.extent() : ifx::Rect{};
  // An empty or infinite picture is not given to the detector; it ends like a picture with no
  // face, with the state reset.
  const auto faces = e.isEmpty() || e.isInfinite() ? std::nullopt : CascadeFaceDetector()(image);
  if (!faces || faces->empty()) {
    ResetFaceState();
    return;
  }
  const FaceObservation* best = &faces->front();
  for (const FaceObservation& f : *faces)
    if (f.confidence > best->confidence) best = &f;
  const double faceWidth = best->width * e.width;
  FaceTrackState s;
  s.valid = s.hasFace = 1;
  // Aims at a face about a third of the picture wide, limited to 1..4. A face 0.1 wide in a 1920
  // picture is 192 pixels, so the scale is 633.6 / 192 = 3.3. A width of one pixel or less gives
  // 1, which also avoids dividing by zero.
  s.scale = faceWidth > 1 ? float(std::clamp(e.width * 0.33 / faceWidth, 1.0, 4.0)) : 1.0f;
  const double cx = (best->x + best->width / 2) * e.width, cy = (best->y + best->height / 2) * e.height;
  s.panX = float(cx - e.width / 2);
  // Equals half the height minus cy, so the vertical direction is reversed against the detector's:
  // with height 1080 and cy 270 the pan is +270, while panX keeps the detector's direction.
  s.panY = float(e.height - cy - e.height / 2);
  s.confidence = best->confidence;
  s.updateTime = HostTimeNs();
  SetFaceState(s);
}

void EffectSlot::ApplyImageInputs() {
  if (!filter_) return;
  for (int i = 0; i < kEffectImageSlots; ++i) {
    if (!slots_[size_t(i)].configured || slots_[size_t(i)].inputName.empty()) continue;
    filter_->setValue(slots_[size_t(i)].inputName, ImageSlotImage(i, true));
  }
  // This selector counts from 0 and indexes the parameters directly, whereas the image slots'
  // selector counts from 1.
  if (!cube_ || cubeSelector_ < 0 || cubeSelector_ > 9) return;
  std::shared_ptr<const ZeloCubeMapFile> file =
      CubeMapFileForNumber(slot_.parameterValues()[size_t(cubeSelector_)]);
  // The file object is compared by pointer, so the table is copied into the filter only when the
  // selection changes, not for every picture. Two empty selections in a row also stop here.
  if (file == currentCube_) return;
  currentCube_ = file;
  if (!file) {
    // Only the cube's own inputs return to their defaults: the driven and
    // constant inputs keep their values.
    const auto attributes = filter_->customAttributes();
    for (const char* key : {"inputCubeData", "inputCubeDimension"}) {
      ifx::FilterValue def;
      if (auto a = attributes.find(key); a != attributes.end()) {
        if (auto d = a->second.find(ifx::kAttributeDefault); d != a->second.end()) {
          if (const auto* n = std::get_if<double>(&d->second)) def = *n;
        }
      }
      // Where the filter states no numeric default, the value set is empty, which clears the
      // input.
      filter_->setValue(key, std::move(def));
    }
    return;
  }
  const std::vector<float>& samples = file->data();
  ifx::Bytes bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  filter_->setValue("inputCubeData", std::move(bytes));
  filter_->setValue("inputCubeDimension", double(file->dim()));
}

Image EffectSlot::ImageSlotImage(int index, bool toSRGB) {
  if (index < 0 || index >= kEffectImageSlots) return {};
  ImageSlot& s = slots_[size_t(index)];
  if (!s.configured) return {};
  const auto& p = slot_.parameterValues();
  Image image;
  // An ISF slot may take its choice from a byte of its live data.
  const std::optional<int> dataByte = ImageSlotDataByte(index);
  if (s.folderNumber != kEffectFolderLayers) {
    // The selected value is added to the base number: file number 10 with selector 3 and a third
    // parameter of 5 gives image 15. A data byte, when there is one, takes the place of the
    // selector.
    int32_t n = s.fileNumber;
    if (dataByte)
      n += *dataByte;
    else if (s.fileSelector >= 1 && s.fileSelector <= kMaxSelector)
      n += p[size_t(s.fileSelector - 1)];
    if (n != s.lastFileNumber) {
      s.cached = {};
      s.lastFileNumber = n;
    }
    if (!s.cached) {
      if (n >= 0) s.cached = imageFromFile(EffectImagePath(MediaNumber(uint32_t(n) + s.folderNumber)));
      // A file that cannot be read is not read again every frame: white
      // until the number changes.
      if (!s.cached) s.cached = whiteImage();
    }
    image = s.cached;
  } else if (dataByte || (s.fileSelector >= 0 && s.fileSelector <= kMaxSelector)) {
    // Selector 0 means the fixed number from the description. The value then carries both layer
    // and picture kind: 3 and 103 both mean layer 3, index 2, but the first asks with flag 1 and
    // the second with flag 0. Values 0 and 100 mean no layer and end as white.
    int32_t v = dataByte ? *dataByte : s.fileSelector == 0 ? s.fileNumber : p[size_t(s.fileSelector - 1)];
    v = std::max(v, 0);
    const int32_t layer = v < kLayerImageBase ? v : v - kLayerImageBase;
    // A layer never feeds itself.
    if (layer != 0 && layer - 1 != slot_.layerIndex()) {
      const MediaDeckServices& services = DeckServices();
      if (services.layerAt && services.layerImage) {
        if (void* l = services.layerAt(layer - 1))
          image = services.layerImage(l, v < kLayerImageBase ? 1 : 0);
      }
    }
  }
  if (!image) image = whiteImage();
  return toSRGB ? image.colourMatched(ifx::ColourSpace::Working, ifx::ColourSpace::SRGB) : image;
}

void EffectSlot::ApplyLiveControlData() {
  if (!filter_ || liveDataKey_.empty() || liveLength_ <= 0) return;
  if (liveAddress_ < 1 || liveAddress_ > kDmxChannels || liveUniverse_ < 0 || liveUniverse_ > kLastUniverse)
    return;
  const uint8_t* data = DmxInputUniverse(liveUniverse_, kDmxReadCurrent, nullptr, nullptr, nullptr);
  if (!data) return;
  // The address counts from 1, so the length is cut at the end of the universe: address 510 with
  // length 10 gives 513 - 510 = 3 bytes, taken from offsets 509 to 511.
  const int n = std::min(liveLength_, kDmxChannels + 1 - liveAddress_);
  filter_->setValue(liveDataKey_, ifx::Bytes(data + liveAddress_ - 1, data + liveAddress_ - 1 + n));
}

void EffectSlot::ApplyLiveDataFromParameters() {
  if (!filter_ || liveDataKey_.empty()) return;
  const auto& p = slot_.parameterValues();
  // An index outside the first five parameters reads as 0. For the length that means nothing is
  // sent; for address and universe it means starting at the beginning.
  auto at = [&](int32_t i) { return i >= 0 && i < 5 ? p[size_t(i)] : 0; };
  const int length = at(liveLength_);
  if (length <= 0) return;
  const int universeValue = at(liveUniverse_);
  // The lowest bit of the universe value selects the upper half of the universe and the remaining
  // bits the universe. Value 5 with address 10 gives universe 2 and start 266, counted from 0, so
  // at most 246 bytes can follow.
  const int start = at(liveAddress_) + 256 * (universeValue & 1);
  const uint8_t* data = DmxInputUniverse(universeValue >> 1, kDmxReadCurrent, nullptr, nullptr, nullptr);
  if (!data || start >= kDmxChannels) return;
  const int n = std::min(length, kDmxChannels - start);
  filter_->setValue(liveDataKey_, ifx::Bytes(data + start, data + start + n));
}

void EffectSlot::ApplyAudioImages() {
  if (!filter_ || audioMask_ == 0) return;
  ZeloAudioImageProvider& provider = ZeloAudioImageProvider::sharedProvider();
  for (int bit = 0; bit < 3; ++bit) {
    const uint32_t type = 1u << bit;
    if (!(audioMask_ & type)) continue;
    // When the provider has no picture yet, the input is left as it was instead of being cleared.
    if (Image image = provider.copyLatestCIImageForAudioType(type))
      filter_->setValue(kAudioInputKeys[bit], image);
  }
}

Image EffectSlot::ProcessTransition(const Image& outgoing, const Image& incoming, float progress) {
  if (isf_) return transitionISF(outgoing, incoming, progress);
  if (crossfade_) {
    if (!outgoing || !incoming) return {};
    return crossfade_->processFromImage(incoming, outgoing, std::clamp(progress, 0.0f, 1.0f));
  }
  if (!filter_ || imageInputs_[0].empty() || imageInputs_[1].empty() || fadeStatusKey_.empty() || !outgoing ||
      !incoming)
    return {};
  const ifx::Rect a = outgoing.extent(), b = incoming.extent();
  // Both pictures are centred on a canvas that holds either: 1920 x 1080 with 1080 x 1920 gives
  // 1920 x 1920. The filter then sees the same extent on both inputs.
  const double W = std::max(a.width, b.width), H = std::max(a.height, b.height);
  const Image out = CentreImageInto(outgoing, W, H), in = CentreImageInto(incoming, W, H);
  if (!extentKey_.empty())
    filter_->setValue(extentKey_, ifx::Vec{0, 0, float(extentFactors_[0] * W), float(extentFactors_[1] * H)});
  if (!imageOffsetKey_.empty())
    filter_->setValue(imageOffsetKey_, ifx::Vec{float(W * offsetFactors_[0]), float(H * offsetFactors_[1])});
  filter_->setValue(imageInputs_[0], out.colourMatched(ifx::ColourSpace::Working, ifx::ColourSpace::SRGB));
  filter_->setValue(imageInputs_[1], in.colourMatched(ifx::ColourSpace::Working, ifx::ColourSpace::SRGB));
  ApplyImageInputs();
  ApplyLiveControlData();
  ApplyAudioImages();
  filter_->setValue(fadeStatusKey_, double(progress));
  Image r = outputKey_ == "outputImage" ? filter_->outputImage() : filter_->imageValue(outputKey_);
  if (!r) return {};
  const ifx::Rect e = r.extent();
  if (W < e.width || H < e.height) r = r.cropped(a);
  return r.colourMatched(ifx::ColourSpace::SRGB, ifx::ColourSpace::Working);
}

int EffectSlot::Apply3DEffect(void* visualObject, float level) {
  if (!slot_.is3DOnly()) return 0;
  // Uses the same parameter block and state as Draw3DEffect, so what the plug-in stores in this
  // call is there when it draws.
  return ApplyObjectEffect(slot_.effect3DNumber(), visualObject, slot_.parameterBlock(), &objectState_,
                           level);
}

int EffectSlot::Draw3DEffect(void* visualObject, void* drawArguments) {
  if (!slot_.is3DOnly()) return 0;
  return DrawObjectEffect(slot_.effect3DNumber(), visualObject, slot_.parameterBlock(), &objectState_,
                          drawArguments);
}

}  // namespace zelo
