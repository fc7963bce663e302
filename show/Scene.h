#pragma once
// One scene of the scene list: cue number, name, clip, timing (fades,
// auto-follow, link, loop, freeze), clip window and a small thumbnail.
//
// A scene mirrors every field into its show-data dictionary, the form the
// show file stores: each setter writes its field as text under the key of
// the same name ("playSpeed" "1.5", "linkEnable" "1", "cueNum" "12.5"); an
// absent text removes its key. The dictionary is shared, not copied: a scene
// made from show data writes into the show's own dictionary.
//
// Not thread-safe: scenes are edited on the main thread under the play-thread
// lock and read by the play tick under the same lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ArchivableObject.h"
#include "core/ImageLoading.h"
#include "core/Value.h"
#include "inputs/timecode/TCVal.h"

class DScene : public zelo::ArchivableObject {
 public:
  // The pseudo scene that stands for manual changes.
  static constexpr uint64_t kManualChangeSceneID = 1234567890;
  // The row of a scene that is in no table.
  static constexpr int64_t kNotFound = INT64_MAX;
  // Thumbnails are at most this high, in pixels.
  static constexpr int kThumbnailMaxHeight = 40;
  static constexpr int kThumbnailJpegQuality = 100;

  // Unique id 0, no row, no image, no show data.
  DScene();
  // Reads every field from show data, which then becomes the scene's own.
  // A null or non-dictionary value gives a scene with empty show data.
  explicit DScene(std::shared_ptr<zelo::Value> showData);
  // A placeholder for a key: nullptr for a missing key or one whose number is 0.
  static std::shared_ptr<DScene> dummySceneWithKey(const std::optional<std::string>& key);
  // The key text of a unique id ("%u" of its low 32 bits); nothing for 0.
  static std::optional<std::string> keyFromUniqueID(uint64_t id);
  // From a keyed archive; the scene has no show data.
  static std::shared_ptr<DScene> fromArchiveKeys(const zelo::Dictionary& keys);

  std::string archiveClassName() const override { return "DScene"; }
  zelo::Dictionary encodeKeys() const override;

  // The show data, made and filled from the fields when there is none.
  std::shared_ptr<zelo::Value> becomeShowData();
  const std::shared_ptr<zelo::Value>& showData() const { return showData_; }

  std::string key() const;
  // By row only: -1 when this scene's row is smaller, else 1 (never 0, which
  // its callers rely on). Sorting uses SceneSortsBefore.
  int compare(const DScene& other) const;
  // Scenes carry no timecode of their own.
  TCVal tcVal() const { return kTCValInvalid; }
  uint32_t cueNumFromSceneName() const { return cueNum_; }
  bool isManualUndo() const { return uniqueID_ == kManualChangeSceneID; }
  bool hasImage() const { return imageData_.has_value(); }
  std::string description() const;

  // ---- Fields ----
  uint64_t uniqueID() const { return uniqueID_; }
  void setUniqueID(uint64_t id);
  int64_t sortIndex() const { return sortIndex_; }
  void setSortIndex(int64_t index);
  uint32_t cueNum() const { return cueNum_; }
  void setCueNum(uint32_t spec);
  uint64_t linkUniqueID() const { return linkUniqueID_; }
  void setLinkUniqueID(uint64_t id);
  uint64_t loopCount() const { return loopCount_; }
  void setLoopCount(uint64_t count);

  bool linkEnable() const { return linkEnable_; }
  void setLinkEnable(bool on);
  bool loopEnable() const { return loopEnable_; }
  void setLoopEnable(bool on);
  bool freeze() const { return freeze_; }
  void setFreeze(bool on);
  bool useAudioDuration() const { return useAudioDuration_; }
  void setUseAudioDuration(bool on);

  int32_t linkTime() const { return linkTime_; }
  void setLinkTime(int32_t t);
  int32_t loopTime() const { return loopTime_; }
  void setLoopTime(int32_t t);
  int32_t fadeInTime() const { return fadeInTime_; }
  void setFadeInTime(int32_t code);
  int32_t fadeOutTime() const { return fadeOutTime_; }
  void setFadeOutTime(int32_t code);
  int32_t clipLengthFrames() const { return clipLengthFrames_; }
  void setClipLengthFrames(int32_t frames);
  int32_t inFrameDmx() const { return inFrameDmx_; }
  void setInFrameDmx(int32_t v);
  int32_t outFrameDmx() const { return outFrameDmx_; }
  void setOutFrameDmx(int32_t v);
  int32_t filenum() const { return filenum_; }
  void setFilenum(int32_t n);

  float playSpeed() const { return playSpeed_; }
  void setPlaySpeed(float speed);
  float fileFPS_float() const { return fileFPS_; }
  void setFileFPS_float(float fps);

  enum TextField : int {
    kName,
    kComment,
    kMaxtime,
    kAnchorTime,
    kAnchorRelativeTime,
    kTrigger,
    kAutoFollowTime,
    kSeparator,
    kMarker,
    kClip,
    kAudioPath,
    kClipWarning,
    kAudioPathWarning,
    kTextFieldCount
  };
  // The show-data key of a text field ("name", "autoFollowTime", ...).
  static const char* textFieldKey(TextField field);
  const std::optional<std::string>& text(TextField field) const { return texts_[field]; }
  // Nothing removes the key from the show data.
  void setText(TextField field, std::optional<std::string> value);

  const std::optional<std::string>& name() const { return texts_[kName]; }
  void setName(std::optional<std::string> v) { setText(kName, std::move(v)); }
  const std::optional<std::string>& comment() const { return texts_[kComment]; }
  const std::optional<std::string>& maxtime() const { return texts_[kMaxtime]; }
  const std::optional<std::string>& trigger() const { return texts_[kTrigger]; }
  const std::optional<std::string>& autoFollowTime() const { return texts_[kAutoFollowTime]; }
  const std::optional<std::string>& clip() const { return texts_[kClip]; }
  const std::optional<std::string>& audioPath() const { return texts_[kAudioPath]; }

  // Not mirrored, not archived.
  const std::optional<std::string>& triggerError() const { return triggerError_; }
  void setTriggerError(std::optional<std::string> v) { triggerError_ = std::move(v); }

  // ---- Thumbnail ----
  const std::optional<zelo::Data>& imageData() const { return imageData_; }
  // The JPEG bytes; nothing also drops the decoded image.
  void setImageData(std::optional<zelo::Data> jpeg);
  // The decoded thumbnail, decoded on first use; nothing when there is no
  // image or its bytes are not a readable JPEG.
  const std::optional<zelo::RgbaImage>& cgImage();
  // Keeps the image and, with show data, its JPEG encoding as the image data.
  void setCgImage(std::optional<zelo::RgbaImage> image);
  // Makes the thumbnail of a picture: its centre fitted to at most 40 pixels
  // high. No picture clears the image.
  void setImageWithPicture(const zelo::RgbaImage* picture);

 private:
  void mirror(std::string_view key, zelo::Value value);
  void mirrorImage();

  uint64_t uniqueID_ = 0;
  std::string uniqueIDString_;
  int64_t sortIndex_ = kNotFound;
  uint32_t cueNum_ = 0;
  uint64_t linkUniqueID_ = 0;
  uint64_t loopCount_ = 0;
  bool linkEnable_ = false, loopEnable_ = false, freeze_ = false, useAudioDuration_ = false;
  int32_t linkTime_ = 0, loopTime_ = 0, fadeInTime_ = 0, fadeOutTime_ = 0;
  float playSpeed_ = 0, fileFPS_ = 0;
  int32_t clipLengthFrames_ = 0, inFrameDmx_ = 0, outFrameDmx_ = 0, filenum_ = 0;
  std::optional<std::string> texts_[kTextFieldCount];
  std::optional<std::string> triggerError_;
  std::optional<zelo::Data> imageData_;
  std::optional<zelo::RgbaImage> cgImage_;
  bool cgImageTried_ = false;
  std::shared_ptr<zelo::Value> showData_;
};

// Table order: by row, then by unique id (a strict order, unlike compare).
bool SceneSortsBefore(const DScene& a, const DScene& b);

// JPEG bytes of an image at a quality of 1 to 100; nothing when it cannot be
// encoded.
std::optional<zelo::Data> EncodeJpeg(const zelo::RgbaImage& image, int quality);
