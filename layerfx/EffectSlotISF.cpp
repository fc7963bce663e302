// The ISF side of an effect slot: a description with an "ISFShaderFile"
// makes the slot render its picture (or, as a transition, two pictures)
// through a shader of the ISF kit, with the layer's image as "inputImage",
// up to three more images from files or layers, audio images and values
// from DMX through the input mappings.
//
// A broken shader never stops the show: the slot keeps an error title and
// text, passes its picture through (effects) or falls back to one of its
// pictures (transitions), and shows an error card instead while the user
// preference "showDiagnostics" is on. A latch opened at every load and
// reload lets one diagnostic line out, so a failing effect writes one line
// per load rather than one per frame.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/AppServices.h"
#include "control/DmxInputStore.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/ValueNumbers.h"
#include "layerfx/AudioImageProvider.h"
#include "layerfx/EffectSlot.h"
#include "platform/gpu/Metal.h"
#include "platform/imagefilter/Canvas.h"
#include "platform/imagefilter/ImageContext.h"
#include "platform/isf/ISFKit.h"
#include "render/gpu/RenderContext.h"
#include "render/objects/ZeloISFRenderer.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

using ifx::ColourSpace;
using ifx::Image;
using ifx::Rect;

// The shader's declared inputs are compared with this name in any case, but the picture is bound
// under exactly this spelling.
constexpr const char* kInputImage = "inputImage";
// The order is tied to the audio mask: the name at index i belongs to bit 1 << i, so
// BindISFAudioInputs would bind the wrong image if two names changed places.
constexpr const char* kAudioInputs[3] = {"inputAudioWaveform", "inputAudioFFT", "inputAudioLevel"};
constexpr int kShowDiagnosticsPref = 1;
// DMX addresses count from 1, so 1 and 512 are the first and last usable start addresses.
constexpr int kLastDmxChannel = 512;
constexpr int kLastLiveUniverse = 63999;
constexpr double kTransitionErrorCardBelow = 0.999;  // a transition about to end shows no card
constexpr const char* kCardFont = "Monaco";

// Exact, case-sensitive match. A name that passes is bound without colour matching and is always
// drawn into a texture of the slot.
bool isAudioInput(const std::string& name) {
  return name == kAudioInputs[0] || name == kAudioInputs[1] || name == kAudioInputs[2];
}

// The waveform and the spectrum are float data; the level is a picture.
bool takesFloatTexture(const std::string& name) {
  // Decides the pixel format in ReusableInputTexture: 32-bit float for these two, 8-bit BGRA for
  // everything else, the level included.
  return name == kAudioInputs[0] || name == kAudioInputs[1];
}

// Folds ASCII letters only and does not depend on the locale; other bytes, such as those of UTF-8
// characters, must be identical.
bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Absent and non-numeric values both read as 0, which loadISF takes as "no live data" for the
// length. Numbers beyond 32 bits are clamped before the cast, so they cannot wrap round.
int32_t intOf(const Value& dict, const char* key) {
  const Value* v = dict.find(key);
  if (!v || !v->isNumber()) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(v->intValue(), INT32_MIN, INT32_MAX));
}

// The pointer belongs to text, so use it only while that string lives. The callers pass it
// straight into a log or format call.
const char* orNil(const std::string& text) {
  return text.empty() ? "(nil)" : text.c_str();
}

// The ISF kit's render properties: their device and a command buffer of
// their render queue.
std::shared_ptr<isf::RenderProperties> renderProperties() {
  // The kit's class is looked up by name at run time, so every caller must cope with null; the
  // reason has been logged here by then.
  auto cls = isf::KitRegistry::shared().lookupAs<isf::RenderPropertiesClass>(isf::kRenderPropertiesClass);
  if (!cls) {
    LogLine("TnEffect ISF: RenderProperties class missing");
    return nullptr;
  }
  std::shared_ptr<isf::RenderProperties> props =
      cls->respondsTo("globalProperties") ? cls->globalProperties() : nullptr;
  if (!props) LogLine("TnEffect ISF: RenderProperties.global returned nil");
  return props;
}

// Returns an uncommitted buffer. Whoever asked for it has to commit it, also when leaving early,
// which is what finishOwn and finish do in the two render methods.
gpu::CommandBufferPtr NewISFCommandBuffer() {
  std::shared_ptr<isf::RenderProperties> props = renderProperties();
  if (!props) return nullptr;
  gpu::CommandQueuePtr queue = props->renderQueue();
  if (!queue) {
    LogLine("TnEffect ISF: RenderProperties.renderQueue returned nil");
    return nullptr;
  }
  gpu::CommandBufferPtr cb = queue->commandBuffer();
  if (!cb) LogLine("TnEffect ISF: failed to create probe command buffer");
  return cb;
}

gpu::DevicePtr ISFMetalDevice() {
  std::shared_ptr<isf::RenderProperties> props = renderProperties();
  if (!props) return nullptr;
  gpu::DevicePtr device = props->device();
  if (!device) LogLine("TnEffect ISF: RenderProperties.device returned nil");
  return device;
}

// The image context input pictures are drawn with: the render core's, on
// the device's GPU thread, where the kit's device runs its work too.
ifx::ImageContext* ISFInputContext() {
  return ZeloGlobalCIContext;
}

// A shader without an input list counts as taking no picture. The answer decides whether
// processISF binds the layer's picture and whether the automatic mode flips the output.
bool ISFTakesInputImage(const ZeloISFRenderer& renderer) {
  const auto inputs = renderer.inputs();
  if (!inputs) return false;
  for (const isf::InputDescription& d : *inputs)
    if (sameNoCase(d.name, kInputImage)) return true;
  return false;
}

Image FlipImageVertically(const Image& image, const Rect& rect) {
  // Mirrors y about the middle of rect, so the picture keeps its place. With y 10 and height 100
  // the offset is 120: y 10 goes to 110 and 110 goes to 10.
  return image.transformed({1, 0, 0, -1, 0, rect.y * 2 + rect.height});
}

// Whole pixels of a side, 0 for none or more than the device takes.
int pixelsOf(double side, int maxSide) {
  // Written as !(side > 0) so that NaN is refused along with zero and negative sides.
  if (!(side > 0) || !std::isfinite(side)) return 0;
  // Rounds up so that a fractional edge still gets a pixel: 1919.5 gives 1920. RenderISF and the
  // error card crop the surplus off again.
  const double n = std::ceil(side);
  return n <= maxSide ? static_cast<int>(n) : 0;
}

// The texture a picture is when it is a whole 8-bit texture of the device
// as it stands: drawing it into an input texture would copy the same texels,
// so the shader reads it instead.
gpu::TexturePtr WholeEightBitTexture(const Image& image, int width, int height) {
  // The owner's texture has to be the very one the image's node reads, match the wanted size
  // exactly and be readable by shaders. Otherwise null comes back and the caller draws a copy.
  gpu::TexturePtr t = image.textureOwner<gpu::MtlTexture>();
  if (!t || t->name() != image.node()->texture || t->width() != width || t->height() != height ||
      !(t->usage() & gpu::kUsageShaderRead))
    return nullptr;
  const uint32_t format = t->pixelFormat();
  // The other formats are refused here and get drawn into a BGRA8 texture instead.
  return format == gpu::kPixelFormatBGRA8 || format == gpu::kPixelFormatRGBA8 ? t : nullptr;
}

void drawErrorText(ifx::Canvas& canvas, const std::string& text, double size, double x, double y, float green,
                   float blue) {
  canvas.drawText(text, kCardFont, size, x, y, {1, green, blue, 1});
}

}  // namespace

std::string ResolveISFShaderURL(const std::string& path) {
  if (path.empty()) return {};
  // With an error code the file tests do not throw; a path that cannot be examined counts as no
  // file.
  std::error_code ec;
  const fs::path p(path);
  // An absolute path gets no second chance in the support folder or the resources.
  if (p.is_absolute()) {
    if (fs::is_regular_file(p, ec)) return p.string();
    LogPrintf("TnEffect ISF: absolute shader path missing '%s'\n", path.c_str());
    return {};
  }
  const fs::path tried = fs::path(GetSupportFolder()) / p;
  if (fs::is_regular_file(tried, ec)) return tried.string();
  // Folders are dropped for the second try: "fx/glow.fs" is looked for as fx/glow.fs in the
  // support folder, then as glow.fs in the resources. A path ending in a slash has no last
  // component and skips this try.
  if (const fs::path name = p.filename(); !name.empty()) {
    const fs::path resource = fs::path(GetResourcePath()) / name;
    if (fs::is_regular_file(resource, ec)) return resource.string();
  }
  LogPrintf("TnEffect ISF: shader path missing '%s' triedRoot='%s'\n", path.c_str(), tried.c_str());
  return {};
}

int ISFFlipModeOf(const Value& description) {
  const Value* v = description.find("ISFOutputFlipY");
  // The second spelling counts only when the first key is absent. A first key of an unusable type
  // gives auto without looking at the second.
  if (!v) v = description.find("isfOutputFlipY");
  if (!v) return kISFFlipAuto;
  // Numbers and text are read differently: the number 2 means no flip and the number 0 auto, while
  // the text "0" means no flip and the text "2" falls through to auto.
  if (v->isNumber()) {
    const double n = v->doubleValue();
    return n == 1 ? kISFFlipYes : n == 2 ? kISFFlipNo : kISFFlipAuto;
  }
  const std::string* s = v->asString();
  if (!s) return kISFFlipAuto;
  const size_t first = s->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return kISFFlipAuto;
  // A character that is not blank was found above, so the search from the end succeeds too. " On "
  // becomes "on" after trimming and lowering.
  std::string t = s->substr(first, s->find_last_not_of(" \t\r\n") - first + 1);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (t == "on" || t == "yes" || t == "true" || t == "1") return kISFFlipYes;
  if (t == "off" || t == "no" || t == "false" || t == "0") return kISFFlipNo;
  return kISFFlipAuto;
}

void PrewarmISFEffect(const Value& description) {
  const std::string shader = description["ISFShaderFile"].stringValue();
  const std::string url = ResolveISFShaderURL(shader);
  if (url.empty()) {
    LogPrintf("TnEffect ISF prewarm: failed to resolve ISFShaderFile '%s'\n", shader.c_str());
    return;
  }
  std::string error;
  // A failure is only logged. No slot is involved, so a later load of the same shader meets the
  // error itself and stores it for the card.
  if (!ZeloISFRenderer::prewarmISFAtURL(url, &error))
    LogPrintf("TnEffect ISF prewarm: failed '%s': %s\n", url.c_str(), orNil(error));
}

// The limit counts bytes and the dots come on top: a limit of 90 can give 93 bytes.
std::string TruncateForDisplay(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit) + "...";
}

// ---- Load and state ----

void EffectSlot::resetISF() {
  // Covers the ISF fields only. The audio mask, its registration and the image slots are shared
  // with the filter side and are left as they are.
  isf_ = false;
  shaderPath_.clear();
  contentGeneration_ = 0;
  flipMode_ = kISFFlipAuto;
  latchOpen_ = gotDmx_ = loadFailed_ = takesInputImage_ = false;
  renderer_.reset();
  mappings_.clear();
  inputTextures_.clear();
  liveData_.reset();
  isfUniverse_ = isfAddress_ = isfLength_ = 0;
  ClearISFError();
}

void EffectSlot::diagnostic(const std::string& line, bool close) {
  // Once the latch is closed, lines are dropped until a load or a content rescan opens it again. A
  // successful render closes it too.
  if (!latchOpen_) return;
  // Goes through "%s" because the line is already formatted and may hold percent signs from file
  // names or shader errors.
  LogPrintf("%s", line.c_str());
  // Lines about a single input pass close = false, so several of them can come out before the line
  // that ends the frame's diagnosis.
  if (close) latchOpen_ = false;
}

// Returns false only when the shader file cannot be found, before any state of the slot has
// changed. A shader that is found but does not load still returns true: the slot counts as loaded,
// keeps its error and gets another try after a content rescan. Mappings and live-data fields are
// written only when the description has them, so the old ones must have been cleared by resetISF.
bool EffectSlot::loadISF(const Value& d, int number, uint32_t audioMask) {
  const std::string shader = d["ISFShaderFile"].stringValue();
  const std::string url = ResolveISFShaderURL(shader);
  if (url.empty()) {
    LogPrintf("TnEffect ISF: failed to resolve ISFShaderFile '%s'\n", shader.c_str());
    return false;
  }
  const std::string visible = d["UserVisibleName"].stringValue();
  // Without a visible name the shader's file name stands in, which is then also the name on the
  // error card.
  slot_.SetDisplayName(visible.empty() ? fs::path(url).filename().string() : visible);
  isf_ = true;
  slot_.setEffectNumber(number);
  latchOpen_ = true;
  gotDmx_ = false;
  slot_.setLoaded(true);
  supportsClear_ = false;
  flipMode_ = ISFFlipModeOf(d);
  shaderPath_ = url;
  if (const Array* m = d["ISFInputMappings"].asArray(); m && !m->empty())
    mappings_ = NormaliseISFMappings(d["ISFInputMappings"]);
  ConfigureISFImageInputs(d["Parameters"]);
  const Value& live = d["inputData"]["LiveControlData"];
  if (live.isDictionary()) {
    isfUniverse_ = intOf(live, "Universe");
    isfAddress_ = intOf(live, "Address");
    isfLength_ = intOf(live, "Length");
  }
  // A first snapshot at load lets ImageSlotDataByte answer before the first render. The render
  // methods take a new one for each frame.
  if (isfLength_ != 0) SnapshotLiveData();

  renderer_ = std::make_unique<ZeloISFRenderer>();
  std::string error;
  if (renderer_->loadISFAtURL(url, &error)) {
    ClearISFError();
    // Remembers which state of the content this renderer was built from; EnsureISFCurrent reloads
    // when the global number has moved on.
    contentGeneration_ = ZeloISFRenderer::isfContentGeneration();
    loadFailed_ = false;
    audioMask_ = audioMask;
    if (audioMask_ != 0) {
      // Announces this slot to the shared provider as a user of these audio images. The flag
      // records it so that a later reload does not announce the slot a second time.
      ZeloAudioImageProvider::sharedProvider().addConsumerMask(audioMask_);
      audioRegistered_ = true;
    }
    takesInputImage_ = ISFTakesInputImage(*renderer_);
  } else {
    LogPrintf("TnEffect ISF: load failed '%s': %s\n", url.c_str(), orNil(error));
    // Stored for the card, which the render methods show in place of the picture while the
    // preference is on.
    SetISFError("Load failed", error);
    renderer_.reset();
    // Recorded for a failure as well; otherwise the broken shader would be loaded again on every
    // frame rather than after the next rescan.
    contentGeneration_ = ZeloISFRenderer::isfContentGeneration();
    loadFailed_ = true;
    latchOpen_ = true;
    // A later reload that succeeds takes the audio images then.
    audioMask_ = audioMask;
  }
  return true;
}

void EffectSlot::ConfigureISFImageInputs(const Value& parameters) {
  const Dictionary* entries = parameters.asDictionary();
  if (!entries) return;
  // One vector serves all entries of this pass and is handed to each configureImageSlot call.
  std::vector<bool> configuredNow(kEffectImageSlots, false);
  for (const auto& [input, entry] : *entries) {
    const Dictionary* keys = entry.asDictionary();
    if (!keys) continue;
    for (const auto& [key, value] : *keys) {
      const bool fromLayer = sameNoCase(key, "ImageFromLayer");
      if (!fromLayer && !sameNoCase(key, "ImageFile")) continue;
      // The shared method sets up the file or layer part of the slot. The lines after it add what
      // only ISF slots have: the live-data byte that chooses the file or layer.
      const int n = configureImageSlot(input, fromLayer, value, configuredNow);
      if (n < 0) continue;
      ImageSlot& s = slots_[size_t(n)];
      const std::optional<double> offset = ISFNumber(value.find("InputDataOffset"));
      // The offset counts from 0 within the snapshot, not from channel 1: with address 101 an
      // offset of 2 reads channel 103. It is capped before the cast, since converting a double too
      // large for the integer is undefined. An absent or negative offset gives -1, which means no
      // selection by live data.
      s.dataOffset = offset && *offset >= 0 ? static_cast<int32_t>(std::min(*offset, double(INT32_MAX))) : -1;
      const std::optional<double> bytes = ISFNumber(value.find("InputDataBytes"));
      if (!bytes) {
        // An offset alone is enough; the byte count then defaults to 1.
        s.dataBytes = s.dataOffset >= 0 ? 1 : 0;
      } else if (s.dataOffset >= 0) {
        const int32_t b = static_cast<int32_t>(std::clamp(*bytes, double(INT32_MIN), double(INT32_MAX)));
        // An explicit 0 is taken as 1. The fraction is cut off by the cast, so 1.5 passes as well.
        if (b == 0 || b == 1) {
          s.dataBytes = 1;
        } else {
          LogPrintf(
              "TnEffect ISF image input '%s': invalid InputDataBytes %d; expected 1. Ignoring inputData "
              "selection.\n",
              input.c_str(), b);
          // Only the selection by live data is given up. The slot stays configured and keeps the
          // file or layer set above.
          s.dataOffset = -1;
          s.dataBytes = 0;
        }
      } else {
        // Without an offset the byte count has no meaning and is ignored without a log line.
        s.dataBytes = 0;
      }
    }
  }
}

void EffectSlot::SnapshotLiveData() {
  // No snapshot is different from an empty one: the optional is reset, and the mappings then
  // receive a null pointer. A negative length passes this test and is caught by the n <= 0 test
  // below.
  if (isfLength_ == 0 || isfAddress_ < 1 || isfAddress_ > kLastDmxChannel || isfUniverse_ < 0 ||
      isfUniverse_ > kLastLiveUniverse) {
    liveData_.reset();
    return;
  }
  const uint8_t* data = DmxInputUniverse(isfUniverse_, kDmxReadCurrent, nullptr, nullptr, nullptr);
  // Cuts the range at the end of the universe. Address 510 with length 8 gives min(8, 3) = 3
  // bytes, channels 510 to 512, so readers must check the snapshot's size and not rely on the
  // configured length.
  const int n = std::min(isfLength_, kLastDmxChannel + 1 - isfAddress_);
  if (!data || n <= 0) {
    liveData_.reset();
    return;
  }
  // Address 1 is the first byte of the universe.
  const uint8_t* from = data + isfAddress_ - 1;
  // An existing vector is kept and refilled, which reuses its memory from frame to frame. As this
  // is a copy, the image choice and the mappings of one frame see the same values.
  if (!liveData_) liveData_.emplace();
  liveData_->assign(from, from + n);
}

std::optional<int> EffectSlot::ImageSlotDataByte(int index) const {
  if (!isf_ || index < 0 || index >= kEffectImageSlots || !liveData_) return std::nullopt;
  const ImageSlot& s = slots_[size_t(index)];
  if (!s.configured || s.dataOffset < 0 || s.dataBytes != 1) return std::nullopt;
  // The snapshot can be shorter than configured, so the size is checked on each call: offset 5
  // needs at least 6 bytes. The offset is widened before adding 1 so that the largest value does
  // not overflow.
  if (liveData_->size() < size_t(s.dataOffset) + 1) return std::nullopt;
  return (*liveData_)[size_t(s.dataOffset)];
}

std::vector<std::string> EffectSlot::isfInputTextureKeys() const {
  std::vector<std::string> keys;
  // The keys come out sorted, as the map holds them, and not in the order of use.
  for (const auto& [key, texture] : inputTextures_) keys.push_back(key);
  return keys;
}

// Called at the start of every render. It compares the content number the renderer was built from
// with the current one and reloads when they differ; with equal numbers it costs one comparison.
// False means the caller must show its fallback or the card.
bool EffectSlot::EnsureISFCurrent() {
  if (!isf_) return true;
  const uint32_t generation = ZeloISFRenderer::isfContentGeneration();
  // A shader that failed under this number is not tried again; the answer stays false until the
  // number changes.
  if (generation == contentGeneration_) return !loadFailed_;
  if (shaderPath_.empty()) {
    LogPrintf("TnEffect ISF: content generation changed %u -> %u but shader path is missing\n",
              contentGeneration_, generation);
    SetISFError("Reload failed", "Shader path is missing");
    contentGeneration_ = generation;
    loadFailed_ = true;
    return false;
  }
  // Loaded into a separate renderer so that the present one is replaced only by one that works.
  // After a failure the old one stays in place, but loadFailed_ makes both render methods turn
  // back before drawing with it.
  auto fresh = std::make_unique<ZeloISFRenderer>();
  std::string error;
  // Set before the attempt, so that a failure is also remembered for this number and not repeated
  // on each frame.
  contentGeneration_ = generation;
  latchOpen_ = true;
  if (!fresh->loadISFAtURL(shaderPath_, &error)) {
    LogPrintf("TnEffect ISF: reload failed '%s': %s\n", shaderPath_.c_str(), orNil(error));
    SetISFError("Reload failed", error);
    loadFailed_ = true;
    return false;
  }
  renderer_ = std::move(fresh);
  loadFailed_ = false;
  ClearISFError();
  // Input textures are made again as the new renderer's inputs are bound.
  inputTextures_.clear();
  // The file's contents may have changed, so whether it takes the layer's picture has to be asked
  // again.
  takesInputImage_ = ISFTakesInputImage(*renderer_);
  // Applies when the first load failed: loadISF kept the mask then but did not register it. A slot
  // that is already registered is left alone.
  if (audioMask_ != 0 && !audioRegistered_) {
    ZeloAudioImageProvider::sharedProvider().addConsumerMask(audioMask_);
    audioRegistered_ = true;
  }
  return true;
}

// ---- Errors and the card ----

void EffectSlot::SetISFError(const std::string& title, const std::string& text) {
  // Clearing comes first, so neither argument may refer to errorTitle_ or errorText_: it would be
  // empty by the time it is read. Callers that want to keep the old text pass a copy.
  ClearISFError();
  // Two empty strings amount to clearing the error. If just one is empty, a general wording takes
  // its place.
  if (title.empty() && text.empty()) return;
  errorTitle_ = title.empty() ? "ISF error" : title;
  errorText_ = text.empty() ? "Unknown ISF error" : text;
}

void EffectSlot::ClearISFError() {
  errorTitle_.clear();
  errorText_.clear();
  // The drawn card and its key go together with the texts, so the next error starts with a new
  // card.
  errorImage_ = {};
  errorKey_.clear();
}

ISFErrorCardText EffectSlot::ISFErrorCardTexts() const {
  ISFErrorCardText t;
  const bool transition = slot_.isTransition();
  t.heading = transition ? "ISF TRANSITION ERROR" : "ISF EFFECT ERROR";
  const char* kind = transition ? "Transition" : "Effect";
  // The index counts from 0 but people count layers from 1. Index 0 with effect 7 reads "Layer: 1
  // Effect: 007"; a negative number reads "unknown".
  const int layer = slot_.layerIndex() + 1;
  const int number = slot_.effectNumber();
  t.context = number < 0 ? StringWithFormat("Layer: %d    %s: unknown", layer, kind)
                         : StringWithFormat("Layer: %d    %s: %03d", layer, kind, number);
  t.name = slot_.DisplayName()[0] ? slot_.DisplayName() : "Unknown ISF Effect";
  // Only the file name is shown, so the card does not fill up with folders.
  const std::string shader = fs::path(shaderPath_).filename().string();
  t.shader = shader.empty() ? "(missing shader path)" : shader;
  t.title = errorTitle_.empty() ? "ISF error" : errorTitle_;
  t.text = errorText_.empty() ? "Unknown ISF error" : errorText_;
  return t;
}

Image EffectSlot::ISFErrorImage(const Rect& rect) {
  // A buffer needs a finite size. For an infinite or empty rect there is no card and the callers
  // keep their picture.
  if (rect.isEmpty() || rect.isInfinite()) return {};
  if (GetUserPrefById(kShowDiagnosticsPref) == 0) return {};
  if (errorTitle_.empty() && errorText_.empty()) return {};
  // A side beyond the buffer limit comes back as 0 and so also means no card.
  const int W = pixelsOf(rect.width, ifx::kMaxBufferDimension), H = pixelsOf(rect.height, ifx::kMaxBufferDimension);
  if (W < 1 || H < 1) return {};
  const ISFErrorCardText t = ISFErrorCardTexts();
  // Holds everything the card shows except the heading, plus its size in pixels.
  const std::string key =
      StringWithFormat("%dx%d|%@|%@|%@|%@|%@", W, H, t.name, t.context, t.title, t.shader, t.text);
  // A kept card is reused while size and texts stay the same. Clearing or setting the error drops
  // it.
  if (!errorImage_ || key != errorKey_) {
    int32_t status = 0;
    ifx::PixelBufferRef buffer = ifx::PixelBuffer::create(ifx::MemoryFormat::BGRA8, W, H, &status);
    if (!buffer) return {};
    buffer->lock();
    {
      // The canvas lives in a block of its own so that it is gone before the buffer is unlocked.
      ifx::Canvas c(*buffer);
      const double w = W, h = H;
      // Copy mode overwrites every pixel, so nothing the new buffer may hold shows through.
      c.fillRect({0, 0, w, h}, {0.16f, 0, 0, 1}, ifx::BlendMode::Copy);
      // The border grows with the width within limits: 720 pixels give 6, while 1920 would give 16
      // and is held at 14.
      const double line = std::clamp(w / 120, 4.0, 14.0);
      const double x0 = 8, y0 = 8, x1 = w - 8, y1 = h - 8;
      const ifx::Colour stroke{1, 0.12f, 0.08f, 1};
      c.fillRect({x0 - line / 2, y0 - line / 2, x1 - x0 + line, line}, stroke, ifx::BlendMode::SourceOver);
      c.fillRect({x0 - line / 2, y1 - line / 2, x1 - x0 + line, line}, stroke, ifx::BlendMode::SourceOver);
      // The upright strips start and end half a line inside, where the level ones stop, so the
      // four meet at the corners without overlapping.
      c.fillRect({x0 - line / 2, y0 + line / 2, line, y1 - y0 - line}, stroke, ifx::BlendMode::SourceOver);
      c.fillRect({x1 - line / 2, y0 + line / 2, line, y1 - y0 - line}, stroke, ifx::BlendMode::SourceOver);
      // A width of 1000 gives about 56 for the heading and 24 for the lines; at 1920 both reach
      // their upper limits, 72 and 34.
      const double title = std::clamp(w / 18, 24.0, 72.0), body = std::clamp(w / 42, 14.0, 34.0);
      const double left = std::max(24.0, 0.035 * w);
      // The heading sits just below the top edge, near h, and y gets smaller with each line. At
      // 1080 high with a 72 heading it starts at 964.8, and the next line at 874.8.
      double y = h - title - std::max(24.0, 0.04 * h);
      drawErrorText(c, t.heading, title, left, y, 0.86f, 0.82f);
      y -= 1.25 * title;
      drawErrorText(c, t.context, body, left, y, 1, 1);
      y -= 1.55 * body;
      drawErrorText(c, "Name: " + TruncateForDisplay(t.name, 90), body, left, y, 1, 1);
      y -= 1.55 * body;
      drawErrorText(c, "Shader: " + TruncateForDisplay(t.shader, 100), body, left, y, 1, 1);
      y -= 1.55 * body;
      drawErrorText(c, "Context: " + TruncateForDisplay(t.title, 90), body, left, y, 1, 1);
      y -= 1.85 * body;
      // The error text is cut to 220 bytes and drawn with a single call.
      drawErrorText(c, TruncateForDisplay(t.text, 220), body, left, y, 0.88f, 0.62f);
    }
    buffer->unlock();
    // Drawn in display colours: matched into the working space like a file.
    errorImage_ = buffer->image().colourMatched(ColourSpace::SRGB, ColourSpace::Working);
    errorKey_ = key;
    ++errorCardsDrawn_;
  }
  // The kept card lies at the origin and is moved on each use, so one card serves rects of the
  // same size in different places. The crop removes what rounding the size up has added.
  return errorImage_.translated(rect.x, rect.y).cropped(rect);
}

// Without a picture there is no card either, whatever error is stored. An empty rect means the
// whole picture.
Image EffectSlot::ErrorImageOr(const Image& image, Rect rect) {
  if (!image) return {};
  if (rect.isEmpty()) rect = image.extent();
  Image card = ISFErrorImage(rect);
  return card ? card : image;
}

Image EffectSlot::SRGBErrorImageOr(const Image& image, Rect rect) {
  if (!image) return {};
  if (rect.isEmpty()) rect = image.extent();
  Image card = ISFErrorImage(rect);
  // The kept card is in working colours while the transition's pictures are in sRGB. Without this
  // step the later match back to working colours would be applied to it wrongly.
  return card ? card.colourMatched(ColourSpace::Working, ColourSpace::SRGB) : image;
}

// ---- Textures and bindings ----

std::shared_ptr<gpu::MtlTexture> EffectSlot::ReusableInputTexture(gpu::MtlDevice& device, int width, int height,
                                                                  const std::string& name) {
  const uint32_t format = takesFloatTexture(name) ? gpu::kPixelFormatRGBA32F : gpu::kPixelFormatBGRA8;
  // Name, size and format form the key, so a resized input gets a new texture instead of being
  // drawn into one of the wrong size.
  const std::string key = StringWithFormat("%s:%lux%lu:%lu", name.empty() ? "(unnamed)" : name.c_str(),
                                           static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                                           static_cast<unsigned long>(format));
  if (auto it = inputTextures_.find(key); it != inputTextures_.end()) return it->second;
  // Makes room before creating, which holds the count at four. The one that goes is the first by
  // key in sorted order, not the oldest.
  if (inputTextures_.size() >= kISFInputTextureLimit) inputTextures_.erase(inputTextures_.begin());
  // The image context draws into it and the shader reads from it, so it needs both uses.
  gpu::TexturePtr t = device.newTexture(
      {format, width, height, gpu::kUsageShaderRead | gpu::kUsageShaderWrite | gpu::kUsageRenderTarget});
  if (!t) {
    diagnostic(StringWithFormat("TnEffect ISF: failed to create reusable input texture %lu x %lu\n",
                                static_cast<unsigned long>(width), static_cast<unsigned long>(height)),
               false);
    return nullptr;
  }
  t->setLabel("Zelo ISF Input Texture " + name);
  inputTextures_[key] = t;
  return t;
}

// Gets one picture to the shader: it checks the extent, picks either the picture's own texture or
// one of the slot's, records the drawing if there is any, and hands the texture over by name.
// False leaves the decision to the caller: inputImage and the transition pictures are required,
// the rest are optional.
bool EffectSlot::BindISFImage(const Image& image, const std::string& name, gpu::MtlDevice& device,
                              ifx::ImageContext& context, gpu::MtlCommandBuffer& commandBuffer) {
  if (!image || name.empty() || !renderer_) return false;
  const Rect e = image.extent();
  if (e.isEmpty() || e.isInfinite()) return false;
  const int w = pixelsOf(e.width, device.maxTextureSize()), h = pixelsOf(e.height, device.maxTextureSize());
  if (w < 1 || h < 1) return false;
  // The shader sees sRGB values; audio images are data and stay as they are.
  const Image drawn = isAudioInput(name) ? image : image.colourMatched(ColourSpace::Working, ColourSpace::SRGB);
  gpu::TexturePtr t = isAudioInput(name) ? nullptr : WholeEightBitTexture(drawn, w, h);
  // The drawing is recorded in the command buffer ahead of the shader's own work, so the buffer
  // passed here must be the one the render uses. The closure holds copies of the image, the
  // texture and the extent, so it does not depend on this call's locals. Passing e.x and e.y puts
  // the picture's corner at the texture's origin.
  if (!t) {
    t = ReusableInputTexture(device, w, h, name);
    if (!t) return false;
    ifx::ImageContext* ctx = &context;
    commandBuffer.encodeCustom(
        [ctx, drawn, t, e] { ctx->render(drawn, {t->name(), t->width(), t->height()}, e.x, e.y); }, {t});
  }
  std::string error;
  if (!renderer_->setMTLTexture(t, name, &error)) {
    diagnostic(StringWithFormat("TnEffect ISF: failed to set image input '%s': %s\n", name.c_str(), orNil(error)),
               false);
    return false;
  }
  return true;
}

void EffectSlot::BindISFAudioInputs(gpu::MtlDevice& device, ifx::ImageContext& context,
                                    gpu::MtlCommandBuffer& commandBuffer) {
  if (!isf_ || !renderer_ || audioMask_ == 0) return;
  ZeloAudioImageProvider& provider = ZeloAudioImageProvider::sharedProvider();
  // A mask of 5, bits 0 and 2, binds the waveform and the level and skips the spectrum.
  for (int bit = 0; bit < 3; ++bit) {
    const uint32_t type = 1u << bit;
    if (!(audioMask_ & type)) continue;
    const Image image = provider.copyLatestCIImageForAudioType(type);
    // A missing audio image is reported but does not stop the render.
    if (!BindISFImage(image, kAudioInputs[bit], device, context, commandBuffer))
      diagnostic(StringWithFormat("TnEffect ISF audio input: layer=%d failed to render/bind '%s'\n",
                                  slot_.layerIndex() + 1, kAudioInputs[bit]),
                 false);
  }
}

// ---- Rendering ----

void EffectSlot::BindISFInputs(bool imageSlots, const char* what, gpu::MtlDevice& device,
                               ifx::ImageContext& context, gpu::MtlCommandBuffer& commandBuffer) {
  for (int i = 0; imageSlots && i < kEffectImageSlots; ++i) {
    const ImageSlot& s = slots_[size_t(i)];
    if (!s.configured || s.inputName.empty()) continue;
    // A failure here costs one extra image, not the effect: it is reported with the latch left
    // open, and the loop goes on.
    if (!BindISFImage(ImageSlotImage(i, true), s.inputName, device, context, commandBuffer))
      diagnostic(StringWithFormat("TnEffect ISF %s: layer=%d failed to render/bind supplemental image input '%s'\n",
                                  what, slot_.layerIndex() + 1, s.inputName.c_str()),
                 false);
  }
  BindISFAudioInputs(device, context, commandBuffer);
  // Runs after the frame's snapshot, which it reads through a pointer that is null when none could
  // be taken. Its messages use the same latch without closing it.
  ApplyISFMappings(mappings_,
                   {liveData_ ? &*liveData_ : nullptr, gotDmx_, slot_.parameterValues().data(),
                    [this](const std::string& line) { diagnostic(line, false); }},
                   *renderer_);
}

// Renders the layer's picture through the shader and returns it at the same place. Each failure
// returns the input or, if the preference asks for it, the card. Given an owner's command buffer,
// the work is only recorded there, and the returned image's texture is filled once the owner has
// run it.
Image EffectSlot::processISF(const Image& input, const gpu::CommandBufferPtr& owner) {
  const Rect R = input ? input.extent() : Rect{};
  const int layer = slot_.layerIndex() + 1;
  // The error was stored when the load failed, so only the picture has to be chosen here.
  if (!EnsureISFCurrent()) return ErrorImageOr(input, R);
  if (!renderer_) {
    diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d no renderer\n", layer));
    // An error text already stored says more than this general one and is kept.
    if (errorText_.empty()) SetISFError("Render failed", "No ISF renderer");
    return ErrorImageOr(input, R);
  }
  // With no area to draw in there is nothing to put a card on, so no error is stored.
  if (!input || R.isEmpty()) {
    diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d invalid input extent\n", layer));
    return input;
  }
  gpu::CommandBufferPtr cb = owner;
  const bool own = !cb;
  if (own) cb = NewISFCommandBuffer();
  if (!cb) {
    diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d no command buffer\n", layer));
    SetISFError("Render failed", "No Metal command buffer");
    return ErrorImageOr(input, R);
  }
  // The owner commits its own buffer; ours is finished before we return.
  auto finishOwn = [&] {
    // Every return from here on has to go through this, so that a buffer of our own, perhaps with
    // drawing recorded, is not left uncommitted. For an owner's buffer it does nothing.
    if (!own) return;
    cb->commit();
    cb->waitUntilCompleted();
  };
  const gpu::DevicePtr device = ISFMetalDevice();
  if (!device) {
    diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d no Metal device\n", layer));
    SetISFError("Render failed", "No Metal device");
    finishOwn();
    return ErrorImageOr(input, R);
  }
  ifx::ImageContext* context = ISFInputContext();
  if (!context) {
    diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d no CIContext\n", layer));
    SetISFError("Render failed", "No CIContext");
    finishOwn();
    return ErrorImageOr(input, R);
  }
  const int W = pixelsOf(R.width, device->maxTextureSize()), H = pixelsOf(R.height, device->maxTextureSize());
  // A size that cannot be rendered passes the picture through without storing an error.
  if (W == 0 || H == 0) {
    diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d invalid texture size %lu x %lu\n", layer,
                                static_cast<unsigned long>(W), static_cast<unsigned long>(H)));
    finishOwn();
    return input;
  }
  // Has to come before the waiting test, the image slots and the mappings, as all of them read
  // this snapshot.
  SnapshotLiveData();
  // Until the data the mappings wait for has come in, the picture passes through unchanged. That
  // is no error, and the latch stays open for a real one.
  if (AwaitingMappedData(mappings_, liveData_ ? &*liveData_ : nullptr, gotDmx_)) {
    finishOwn();
    return input;
  }
  // A generator declares no such input and skips this. For a shader that does, the picture is
  // essential, so failing to bind it ends the render.
  if (takesInputImage_ && !BindISFImage(input, kInputImage, *device, *context, *cb)) {
    diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d failed to render/bind inputImage\n", layer));
    SetISFError("Render failed", "Could not bind inputImage");
    finishOwn();
    return ErrorImageOr(input, R);
  }
  BindISFInputs(true, "effect", *device, *context, *cb);

  std::string error;
  gpu::TexturePtr out = renderer_->renderMTLTextureSized(W, H, cb, &error);
  if (!out) {
    diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d render failed: %s\n", layer, orNil(error)));
    SetISFError("Render failed", error);
    finishOwn();
    return ErrorImageOr(input, R);
  }
  // Only a buffer of our own can be checked, since an owner's has not been committed yet.
  if (own) {
    finishOwn();
    if (cb->status() != gpu::CommandBufferStatus::Completed) {
      diagnostic(StringWithFormat("TnEffect ISF effect: layer=%d command buffer status=%lu error=%s\n", layer,
                                  static_cast<unsigned long>(cb->status()), "(none)"));
      SetISFError("Render failed", "Metal command buffer did not complete");
      return ErrorImageOr(input, R);
    }
  }
  // The image is given the texture as its owner, so the texture lives as long as the image does.
  Image image = Image::fromTexture(out->name(), W, H, out, ColourSpace::SRGB);
  // The kit draws y up into texel row 0, which our images read as the
  // bottom: a generator comes out upside down, an effect as its input.
  if (flipMode_ == kISFFlipYes || (flipMode_ == kISFFlipAuto && !slot_.isTransition() && !takesInputImage_))
    image = FlipImageVertically(image, {0, 0, double(W), double(H)});
  // The texture starts at 0, 0; this moves the result to where the input was.
  if (R.x != 0 || R.y != 0) image = image.translated(R.x, R.y);
  // After a good frame, messages about optional inputs stay quiet until the next load or rescan.
  latchOpen_ = false;
  return image;
}

// Renders named pictures in a command buffer of its own and waits for it, so the returned texture
// is finished but the calling thread blocks. All the named pictures must bind. Results and
// fallback are in sRGB, and the caller matches them back.
Image EffectSlot::RenderISF(const std::vector<NamedImage>& images, const Image& fallback, bool waitForData,
                            bool bindImageSlots, const Rect& rect, bool errorImage, const char* label) {
  const char* what = label ? label : "render";
  const int layer = slot_.layerIndex() + 1;
  // Pictures here are sRGB (the transition matches them back): so is the card.
  auto failed = [&](const std::string& title, const std::string& text) {
    SetISFError(title, text);
    return errorImage ? SRGBErrorImageOr(fallback, rect) : fallback;
  };
  // The conditional yields a copy of errorText_. Passing the field itself would hand SetISFError a
  // string that it clears before reading.
  if (!EnsureISFCurrent())
    return failed("Reload failed", errorText_.empty() ? std::string("ISF reload failed") : errorText_);
  if (!renderer_) {
    diagnostic(StringWithFormat("TnEffect ISF %s: layer=%d no renderer\n", what, layer));
    return failed("Render failed", errorText_.empty() ? std::string("No ISF renderer") : errorText_);
  }
  const gpu::CommandBufferPtr cb = NewISFCommandBuffer();
  if (!cb) {
    diagnostic(StringWithFormat("TnEffect ISF %s: layer=%d no command buffer\n", what, layer));
    return failed("Render failed", "No Metal command buffer");
  }
  auto finish = [&] {
    cb->commit();
    cb->waitUntilCompleted();
  };
  const gpu::DevicePtr device = ISFMetalDevice();
  ifx::ImageContext* context = ISFInputContext();
  if (!device || !context) {
    // The device is looked at first, so with both missing the line and the error name the device.
    diagnostic(StringWithFormat(device ? "TnEffect ISF %s: layer=%d no CIContext\n"
                                       : "TnEffect ISF %s: layer=%d no Metal device\n",
                                what, layer));
    finish();
    return failed("Render failed", device ? "No CIContext" : "No Metal device");
  }
  const int W = pixelsOf(rect.width, device->maxTextureSize()), H = pixelsOf(rect.height, device->maxTextureSize());
  if (W == 0 || H == 0) {
    diagnostic(StringWithFormat("TnEffect ISF %s: layer=%d invalid texture size %lu x %lu\n", what, layer,
                                static_cast<unsigned long>(W), static_cast<unsigned long>(H)));
    finish();
    return fallback;
  }
  SnapshotLiveData();
  // A caller that passes false renders at once with the shader's present values; the transition
  // does so, as its progress does not wait for data.
  if (waitForData && AwaitingMappedData(mappings_, liveData_ ? &*liveData_ : nullptr, gotDmx_)) {
    finish();
    return fallback;
  }
  // One picture that fails to bind ends the render, because a transition cannot be shown with only
  // one side.
  for (const NamedImage& n : images) {
    if (BindISFImage(n.image, n.name, *device, *context, *cb)) continue;
    diagnostic(
        StringWithFormat("TnEffect ISF %s: layer=%d failed to render/bind image input '%s'\n", what, layer, n.name));
    finish();
    return failed("Render failed", StringWithFormat("Could not bind image input '%@'", std::string(n.name)));
  }
  BindISFInputs(bindImageSlots, what, *device, *context, *cb);
  std::string error;
  gpu::TexturePtr out = renderer_->renderMTLTextureSized(W, H, cb, &error);
  if (!out) {
    diagnostic(StringWithFormat("TnEffect ISF %s: layer=%d render failed: %s\n", what, layer, orNil(error)));
    finish();
    return failed("Render failed", error);
  }
  finish();
  if (cb->status() != gpu::CommandBufferStatus::Completed) {
    diagnostic(StringWithFormat("TnEffect ISF %s: layer=%d command buffer status=%lu error=%s\n", what, layer,
                                static_cast<unsigned long>(cb->status()), "(none)"));
    return failed("Render failed", "Metal command buffer did not complete");
  }
  Image image = Image::fromTexture(out->name(), W, H, out, ColourSpace::SRGB);
  // In auto mode a transition is left as it is, and so is a shader that takes inputImage; a
  // generator is turned over.
  if (flipMode_ == kISFFlipYes || (flipMode_ == kISFFlipAuto && !slot_.isTransition() && !takesInputImage_))
    image = FlipImageVertically(image, {0, 0, double(W), double(H)});
  latchOpen_ = false;
  // The texture was rounded up to whole pixels, so the crop brings it back to rect: 1919.5 wide is
  // rendered as 1920 and trimmed.
  return image.translated(rect.x, rect.y).cropped(rect);
}

// Brings both pictures to one size and to sRGB, sets the progress, renders and matches the result
// back to working colours. Without two usable pictures it returns none.
Image EffectSlot::transitionISF(const Image& outgoing, const Image& incoming, float progress) {
  if (!outgoing || !incoming) return {};
  const Rect a = outgoing.extent(), b = incoming.extent();
  if (a.isEmpty() || b.isEmpty()) return {};
  // Each side takes the larger value on its own: 1920 x 1080 and 1280 x 1200 give 1920 x 1200,
  // which neither picture had.
  const double W = std::max(a.width, b.width), H = std::max(a.height, b.height);
  const Image A =
      CentreImageInto(outgoing, W, H).colourMatched(ColourSpace::Working, ColourSpace::SRGB);
  const Image B =
      CentreImageInto(incoming, W, H).colourMatched(ColourSpace::Working, ColourSpace::SRGB);
  const Rect target{a.x, a.y, W, H};
  const bool card = progress < kTransitionErrorCardBelow;
  // A rescan reloads before the progress goes to the new renderer.
  EnsureISFCurrent();
  std::string error;
  // After a failed first load there is no renderer; the step is skipped and RenderISF reports the
  // stored error.
  if (renderer_ && !renderer_->setFloat(progress, "progress", &error)) {
    diagnostic(StringWithFormat("TnEffect ISF transition: layer=%d failed to set progress: %s\n",
                                slot_.layerIndex() + 1, orNil(error)));
    SetISFError("Render failed", error.empty() ? std::string("Could not set ISF transition progress") : error);
    // The fallback is a hard cut in the middle: the outgoing picture below 0.5, the incoming one
    // from 0.5 on.
    Image r = progress < 0.5f ? A : B;
    if (card) r = SRGBErrorImageOr(r, target);
    return r.colourMatched(ColourSpace::SRGB, ColourSpace::Working);
  }
  // The flags mean: do not wait for live data, do bind the slot's extra images, and show the card
  // only while the transition is not about to end.
  const Image r = RenderISF({{"startImage", A}, {"endImage", B}}, progress < 0.5f ? A : B, false, true, target,
                            card, "transition");
  if (!r) return {};
  return r.colourMatched(ColourSpace::SRGB, ColourSpace::Working);
}

}  // namespace zelo
