/*
 * Keeps a scene's fields as plain members and, while a show-data dictionary is attached, copies
 * each change into it as text through mirror(). Loading goes the other way: the constructor fills
 * the members straight from the dictionary and then keeps that dictionary. A scene made by
 * default, from a key or from an archive has none attached, so its setters change only members
 * until becomeShowData() creates one and runs the fields through the same setters. The thumbnail
 * exists as JPEG bytes and as a lazily decoded image, and the image setters have to keep the two
 * in step.
 */
#include "show/Scene.h"

#include <algorithm>
#include <cmath>

#include "core/CueText.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "show/ShowDataValue.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

using zelo::Value;

namespace {

// Indexed by DScene::TextField, so the order here must follow that enum; a swapped pair would load
// and store texts under each other's keys.
constexpr const char* kTextKeys[DScene::kTextFieldCount] = {
    "name",      "comment",        "maxtime",         "anchorTime", "anchorRelativeTime",
    "trigger",   "autoFollowTime", "separator",       "marker",     "clip",
    "audioPath", "clipWarning",    "audioPathWarning"};

// Unique ids travel as 32 bits in show data, keys and archives.
uint32_t Low32(uint64_t v) {
  // Only the low half survives: 0x100000001 becomes 1, so two ids that differ only above bit 31
  // give the same key.
  return static_cast<uint32_t>(v & 0xFFFFFFFFu);
}

Value DecimalU32(uint64_t v) {
  return Value(std::to_string(Low32(v)));
}

Value DecimalI32(int64_t v) {
  return Value(std::to_string(static_cast<int32_t>(v)));
}

// Show data holds flags as the texts "1" and "0", whereas encodeKeys() stores real booleans.
Value Flag(bool on) {
  return Value(on ? "1" : "0");
}

std::string OrNull(const std::optional<std::string>& s, const char* none) {
  return s ? *s : std::string(none);
}

}  // namespace

DScene::DScene() = default;

// Assigns members directly instead of calling the setters, so loading never rewrites the
// dictionary it reads from.
DScene::DScene(std::shared_ptr<Value> showData) {
  // The replacement dictionary means a scene built here has show data even for bad input, so later
  // setter calls are mirrored.
  if (!showData || !showData->isDictionary()) showData = std::make_shared<Value>(zelo::Dictionary{});
  const Value& d = *showData;
  uniqueID_ = static_cast<uint64_t>(ShowDataInteger(d, "uniqueID"));
  uniqueIDString_ = std::to_string(Low32(uniqueID_));
  sortIndex_ = ShowDataInteger(d, "sortIndex");
  // Without a cueNum text the number stays at its default of 0.
  if (auto cue = ShowDataString(d, "cueNum")) cueNum_ = zelo::CueSpecFromText(*cue);
  linkUniqueID_ = static_cast<uint64_t>(ShowDataInteger(d, "linkUniqueID"));
  loopCount_ = static_cast<uint64_t>(ShowDataInteger(d, "loopCount"));
  linkEnable_ = ShowDataBool(d, "linkEnable");
  loopEnable_ = ShowDataBool(d, "loopEnable");
  freeze_ = ShowDataBool(d, "freeze");
  useAudioDuration_ = ShowDataBool(d, "useAudioDuration");
  linkTime_ = static_cast<int32_t>(ShowDataInteger(d, "linkTime"));
  loopTime_ = static_cast<int32_t>(ShowDataInteger(d, "loopTime"));
  fadeInTime_ = static_cast<int32_t>(ShowDataInteger(d, "fadeInTime"));
  fadeOutTime_ = static_cast<int32_t>(ShowDataInteger(d, "fadeOutTime"));
  clipLengthFrames_ = static_cast<int32_t>(ShowDataInteger(d, "clipLengthFrames"));
  inFrameDmx_ = static_cast<int32_t>(ShowDataInteger(d, "inFrameDmx"));
  outFrameDmx_ = static_cast<int32_t>(ShowDataInteger(d, "outFrameDmx"));
  filenum_ = static_cast<int32_t>(ShowDataInteger(d, "filenum"));
  playSpeed_ = static_cast<float>(ShowDataDouble(d, "playSpeed"));
  fileFPS_ = static_cast<float>(ShowDataDouble(d, "fileFPS_float"));
  for (int f = 0; f < kTextFieldCount; ++f) texts_[f] = ShowDataString(d, kTextKeys[f]);
  // Only binary data is accepted as an image; the bytes are not decoded here but on the first
  // cgImage() call.
  if (const Value* image = d.find("image"); image && image->asData()) imageData_ = *image->asData();
  // Moves the pointer, not the dictionary, so the caller's other references see every later edit
  // of this scene.
  showData_ = std::move(showData);
}

// Sets nothing but the identity. The key text is kept exactly as given, so key() returns the same
// string the caller passed in; a key without a readable number counts as 0 and gives nullptr.
std::shared_ptr<DScene> DScene::dummySceneWithKey(const std::optional<std::string>& key) {
  if (!key) return nullptr;
  const int64_t id = ShowDataIntegerOf(Value(*key)).value_or(0);
  if (id == 0) return nullptr;
  auto scene = std::make_shared<DScene>();
  scene->uniqueID_ = static_cast<uint64_t>(id);
  scene->uniqueIDString_ = *key;
  return scene;
}

// Tests the low 32 bits, not the whole id: 0x100000000 also gives nothing, because its key would
// read "0".
std::optional<std::string> DScene::keyFromUniqueID(uint64_t id) {
  if (Low32(id) == 0) return std::nullopt;
  return std::to_string(Low32(id));
}

std::shared_ptr<DScene> DScene::fromArchiveKeys(const zelo::Dictionary& keys) {
  // The archive uses the show-data names with numbers for values, which the
  // show-data reader takes as well.
  auto scene = std::make_shared<DScene>(std::make_shared<Value>(keys));
  // The dictionary built from the archive holds numbers, not the texts of show data. Dropping it
  // lets becomeShowData() write a fresh one in text form.
  scene->showData_.reset();
  return scene;
}

// Writes numbers and booleans under the show-data names, which fromArchiveKeys() reads back
// through the ordinary constructor. Absent texts and a missing image leave no key at all.
zelo::Dictionary DScene::encodeKeys() const {
  zelo::Dictionary k;
  k["uniqueID"] = Value(Low32(uniqueID_));
  k["sortIndex"] = Value(static_cast<int32_t>(sortIndex_));
  k["linkUniqueID"] = Value(Low32(linkUniqueID_));
  k["loopCount"] = Value(Low32(loopCount_));
  k["linkTime"] = Value(linkTime_);
  k["loopTime"] = Value(loopTime_);
  k["fadeInTime"] = Value(fadeInTime_);
  k["fadeOutTime"] = Value(fadeOutTime_);
  k["clipLengthFrames"] = Value(clipLengthFrames_);
  k["inFrameDmx"] = Value(inFrameDmx_);
  k["outFrameDmx"] = Value(outFrameDmx_);
  k["filenum"] = Value(filenum_);
  k["linkEnable"] = Value(linkEnable_);
  k["loopEnable"] = Value(loopEnable_);
  k["freeze"] = Value(freeze_);
  k["useAudioDuration"] = Value(useAudioDuration_);
  k["playSpeed"] = Value(playSpeed_);
  k["fileFPS_float"] = Value(fileFPS_);
  k["cueNum"] = Value(zelo::StringFromCueSpec(cueNum_));
  for (int f = 0; f < kTextFieldCount; ++f)
    if (texts_[f]) k[kTextKeys[f]] = Value(*texts_[f]);
  if (imageData_) k["image"] = Value(*imageData_);
  return k;
}

std::shared_ptr<Value> DScene::becomeShowData() {
  if (showData_) return showData_;
  // Must be in place before the calls below, since mirror() does nothing without it.
  showData_ = std::make_shared<Value>(zelo::Dictionary{});
  // Mirrored directly because setUniqueID() would also replace the key text that
  // dummySceneWithKey() kept.
  mirror("uniqueID", DecimalU32(uniqueID_));
  mirror("sortIndex", DecimalI32(sortIndex_));
  // From here on each setter stores the value its field already has; the call is made for its
  // mirroring.
  setCueNum(cueNum_);
  setLinkUniqueID(linkUniqueID_);
  setLoopCount(loopCount_);
  setLinkEnable(linkEnable_);
  setLoopEnable(loopEnable_);
  setFreeze(freeze_);
  setUseAudioDuration(useAudioDuration_);
  setLinkTime(linkTime_);
  setLoopTime(loopTime_);
  setFadeInTime(fadeInTime_);
  setFadeOutTime(fadeOutTime_);
  setClipLengthFrames(clipLengthFrames_);
  setInFrameDmx(inFrameDmx_);
  setOutFrameDmx(outFrameDmx_);
  setFilenum(filenum_);
  setPlaySpeed(playSpeed_);
  setFileFPS_float(fileFPS_);
  for (int f = 0; f < kTextFieldCount; ++f) setText(static_cast<TextField>(f), texts_[f]);
  mirrorImage();
  return showData_;
}

// The stored text is empty only when no id was ever given, and the number then yields "0".
std::string DScene::key() const {
  if (!uniqueIDString_.empty()) return uniqueIDString_;
  return std::to_string(Low32(uniqueID_));
}

// Equal rows give 1 in both directions, so this cannot serve as a sort predicate.
int DScene::compare(const DScene& other) const {
  return sortIndex_ < other.sortIndex_ ? -1 : 1;
}

// The id breaks ties: of two scenes in row 3 with ids 7 and 9, the one with 7 comes first whatever
// order they started in.
bool SceneSortsBefore(const DScene& a, const DScene& b) {
  if (a.sortIndex() != b.sortIndex()) return a.sortIndex() < b.sortIndex();
  return a.uniqueID() < b.uniqueID();
}

std::string DScene::description() const {
  if (isManualUndo()) return "DScene Manual Change";
  return StringWithFormat(
      "DScene %@: %@ sort %d tc %@ max %@  AF '%@' key %d link %d loop %d sep %@ marker %@ clip %@ filenum "
      "%d "
      "audioPath %@",
      OrNull(texts_[kName], "(null)"), OrNull(texts_[kComment], "(null)"), sortIndex_, "",
      OrNull(texts_[kMaxtime], "(null)"), OrNull(texts_[kAutoFollowTime], "(null)"), Low32(uniqueID_),
      Low32(linkUniqueID_), Low32(loopCount_), OrNull(texts_[kSeparator], "(nil)"),
      OrNull(texts_[kMarker], "(nil)"), OrNull(texts_[kClip], ""), filenum_, OrNull(texts_[kAudioPath], ""));
}

// The single gate to the dictionary: setters call it unconditionally, and without show data the
// value is simply dropped. An empty Value stands for an absent field.
void DScene::mirror(std::string_view key, Value value) {
  if (showData_) showData_->set(key, std::move(value));
}

void DScene::mirrorImage() {
  mirror("image", imageData_ ? Value(*imageData_) : Value());
}

// Updates the cached text together with the number, since key() prefers the text and would
// otherwise keep returning the old id.
void DScene::setUniqueID(uint64_t id) {
  uniqueID_ = id;
  uniqueIDString_ = std::to_string(Low32(id));
  mirror("uniqueID", DecimalU32(id));
}
void DScene::setSortIndex(int64_t index) {
  sortIndex_ = index;
  mirror("sortIndex", DecimalI32(index));
}
void DScene::setCueNum(uint32_t spec) {
  cueNum_ = spec;
  mirror("cueNum", Value(zelo::StringFromCueSpec(spec)));
}
void DScene::setLinkUniqueID(uint64_t id) {
  linkUniqueID_ = id;
  mirror("linkUniqueID", DecimalU32(id));
}
void DScene::setLoopCount(uint64_t count) {
  loopCount_ = count;
  mirror("loopCount", DecimalU32(count));
}
void DScene::setLinkEnable(bool on) {
  linkEnable_ = on;
  mirror("linkEnable", Flag(on));
}
void DScene::setLoopEnable(bool on) {
  loopEnable_ = on;
  mirror("loopEnable", Flag(on));
}
void DScene::setFreeze(bool on) {
  freeze_ = on;
  mirror("freeze", Flag(on));
}
void DScene::setUseAudioDuration(bool on) {
  useAudioDuration_ = on;
  mirror("useAudioDuration", Flag(on));
}
void DScene::setLinkTime(int32_t t) {
  linkTime_ = t;
  mirror("linkTime", DecimalI32(t));
}
void DScene::setLoopTime(int32_t t) {
  loopTime_ = t;
  mirror("loopTime", DecimalI32(t));
}
void DScene::setFadeInTime(int32_t code) {
  fadeInTime_ = code;
  mirror("fadeInTime", DecimalI32(code));
}
void DScene::setFadeOutTime(int32_t code) {
  fadeOutTime_ = code;
  mirror("fadeOutTime", DecimalI32(code));
}
void DScene::setClipLengthFrames(int32_t frames) {
  clipLengthFrames_ = frames;
  mirror("clipLengthFrames", DecimalI32(frames));
}
void DScene::setInFrameDmx(int32_t v) {
  inFrameDmx_ = v;
  mirror("inFrameDmx", DecimalI32(v));
}
void DScene::setOutFrameDmx(int32_t v) {
  outFrameDmx_ = v;
  mirror("outFrameDmx", DecimalI32(v));
}
void DScene::setFilenum(int32_t n) {
  filenum_ = n;
  mirror("filenum", DecimalI32(n));
}
void DScene::setPlaySpeed(float speed) {
  playSpeed_ = speed;
  mirror("playSpeed", Value(ShortestFloatText(speed)));
}
void DScene::setFileFPS_float(float fps) {
  fileFPS_ = fps;
  mirror("fileFPS_float", Value(ShortestFloatText(fps)));
}

const char* DScene::textFieldKey(TextField field) {
  return field >= 0 && field < kTextFieldCount ? kTextKeys[field] : "";
}

void DScene::setText(TextField field, std::optional<std::string> value) {
  if (field < 0 || field >= kTextFieldCount) return;
  texts_[field] = std::move(value);
  // Reads the stored field because value has just been moved from.
  mirror(kTextKeys[field], texts_[field] ? Value(*texts_[field]) : Value());
}

void DScene::setImageData(std::optional<zelo::Data> jpeg) {
  imageData_ = std::move(jpeg);
  // New bytes make the decoded image stale.
  cgImage_.reset();
  // Allows cgImage() another decode attempt, even if the previous bytes had failed.
  cgImageTried_ = false;
  mirrorImage();
}

// Fills a cache, so even a caller that only wants to look modifies the scene. The returned
// reference is to the member and changes with the next image setter.
const std::optional<zelo::RgbaImage>& DScene::cgImage() {
  if (!cgImage_ && !cgImageTried_ && imageData_) {
    // Set before decoding so that unreadable bytes are tried and logged once, not on every call.
    cgImageTried_ = true;
    cgImage_ = zelo::CreateImageFromJPEGData(*imageData_, true);
    if (!cgImage_)
      LogAtLevel(kLogWarning,
                 "scene %@: the thumbnail (%d bytes) is not a readable JPEG; shown without image", key(),
                 imageData_->size());
  }
  return cgImage_;
}

void DScene::setCgImage(std::optional<zelo::RgbaImage> image) {
  cgImage_ = std::move(image);
  // The decoded form is now authoritative, even when empty, so cgImage() must not decode anything
  // over it.
  cgImageTried_ = true;
  imageData_.reset();
  // Without show data no JPEG is made, and hasImage() is then false although cgImage() returns the
  // picture.
  if (showData_ && cgImage_) imageData_ = EncodeJpeg(*cgImage_, kThumbnailJpegQuality);
  mirrorImage();
}

void DScene::setImageWithPicture(const zelo::RgbaImage* picture) {
  if (!picture || picture->width <= 0 || picture->height <= 0) {
    imageData_.reset();
    cgImage_.reset();
    cgImageTried_ = true;
    mirrorImage();
    return;
  }
  // Never enlarges: a picture 30 pixels high stays at 30.
  const int height = std::min(kThumbnailMaxHeight, picture->height);
  // Keeps the aspect ratio: 1920 x 1080 becomes 71 x 40 (71.1 rounded). The floor of 1 matters for
  // very narrow pictures, where 1 x 200 would round to a width of 0.
  const int width = std::max(
      1, static_cast<int>(std::lround(static_cast<double>(picture->width) * height / picture->height)));
  cgImage_ = zelo::CreateTintedImage(*picture, width, height, std::nullopt);
  cgImageTried_ = true;
  imageData_.reset();
  // Encodes with or without show data, unlike setCgImage(), so the thumbnail also reaches
  // encodeKeys().
  if (cgImage_) imageData_ = EncodeJpeg(*cgImage_, kThumbnailJpegQuality);
  mirrorImage();
}

std::optional<zelo::Data> EncodeJpeg(const zelo::RgbaImage& image, int quality) {
  // The encoder reads width * height * 4 bytes without knowing the buffer's size, so the pixels
  // must be tightly packed RGBA: 71 x 40 needs exactly 11360 bytes. The cast makes the product
  // size_t, not int.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return std::nullopt;
  zelo::Data out;
  // The encoder delivers its output in several pieces, in order. The lambda captures nothing so
  // that it converts to the C callback type; the target buffer arrives through context.
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<zelo::Data*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + size);
  };
  // A result of 0 means failure, and whatever was already appended is discarded. JPEG has no
  // alpha, so the fourth channel is not kept.
  if (!stbi_write_jpg_to_func(append, &out, image.width, image.height, 4, image.pixels.data(),
                              std::clamp(quality, 1, 100)))
    return std::nullopt;
  return out;
}
