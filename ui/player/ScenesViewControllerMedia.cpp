// The scene list's thumbnails, missing-file warnings and audio lengths.
#include <QImage>
#include <QPainter>
#include <cstring>
#include <unistd.h>

#include "app/PlaySide.h"
#include "app/ZeloPlayerController.h"
#include "core/ImageLoading.h"
#include "core/TnLog.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/StringImages.h"

namespace zelo {

namespace {

bool Readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// The preview cell shows the scene's cue again (its picture changed).
void TellPreviewCell(PlaySide* side, const DScene& scene) {
  if (!side) return;
  if (const auto cell = std::dynamic_pointer_cast<FixtureCell>(side->previewFixture()))
    cell->sceneSelected(true, true, SceneClipIsStillImage(scene));
}

RgbaImage RgbaOf(const QImage& picture) {
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage out;
  out.width = rgba.width();
  out.height = rgba.height();
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 4);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + size_t(y) * size_t(out.width) * 4, rgba.constScanLine(y), size_t(out.width) * 4);
  return out;
}

// The beamed notes, embossed in the default text colour on the dark stroke
// colour: one JPEG for every audio scene of the run.
const std::optional<Data>& AudioPicture() {
  static const std::optional<Data> jpeg = [] {
    const QImage notes = ImageWithString("\u266B", Color::defaultTextColor(), 60, true);
    QImage picture(notes.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(ToQColor(Color::darkStrokeColor()));
    QPainter p(&picture);
    p.drawImage(0, 0, notes);
    p.end();
    return EncodeJpeg(RgbaOf(picture), DScene::kThumbnailJpegQuality);
  }();
  return jpeg;
}

}  // namespace

void DScenesViewController::retryMediaLibPathForScene(const std::shared_ptr<DScene>& scene) {
  if (!scene) return;
  const bool hadClipWarning = scene->text(DScene::kClipWarning).has_value();
  const bool hadAudioWarning = scene->text(DScene::kAudioPathWarning).has_value();
  updateClipWarning(scene);
  const bool cleared = (hadClipWarning && !scene->text(DScene::kClipWarning)) ||
                       (hadAudioWarning && !scene->text(DScene::kAudioPathWarning));
  if (cleared)
    if (ZeloPlayerController* player = ZeloPlayerController::instance()) {
      DScenesPlaythread& engine = DScenesPlaythread::instance();
      if (scene->uniqueID() == engine.previewSceneUniqueID()) player->setTempResetPreviewLibFile(true);
      if (scene->uniqueID() == engine.programSceneUniqueID()) player->setTempResetProgramLibFile(true);
    }
  cleanupMultiSelection();
}

void DScenesViewController::updateClipWarning(const std::shared_ptr<DScene>& scene) {
  if (!scene) return;
  auto check = [&](const std::optional<std::string>& path, DScene::TextField field, const char* text) {
    if (!path || path->empty() || Readable(*path)) {
      if (scene->text(field)) scene->setText(field, std::nullopt);
    } else if (scene->text(field) != std::optional<std::string>(text)) {
      scene->setText(field, std::string(text));
    }
  };
  check(scene->clip(), DScene::kClipWarning, "File\nMissing");
  check(scene->audioPath(), DScene::kAudioPathWarning, "Audio\nMissing");
  std::set<int64_t> rows = table_.warningRows;
  if (scene->text(DScene::kClipWarning) || scene->text(DScene::kAudioPathWarning))
    rows.insert(scene->sortIndex());
  else
    rows.erase(scene->sortIndex());
  setWarningRows(std::move(rows));
}

void DScenesViewController::updateAudioDuration(const std::shared_ptr<DScene>& scene) {
  if (!scene) return;
  scene->setUseAudioDuration(false);
  auto seconds = [this](const std::string& path) { return audioDuration_ ? audioDuration_(path) : 0.0; };
  std::optional<float> duration;
  if (SceneClipIsAudioFile(*scene))
    duration = static_cast<float>(seconds(*scene->clip()));
  else if (scene->audioPath() && SceneClipIsStillImage(*scene))
    duration = static_cast<float>(seconds(*scene->audioPath()));
  if (!duration) return;
  scene->setUseAudioDuration(true);
  scene->setFileFPS_float(30.0f);
  scene->setClipLengthFrames(static_cast<int32_t>(*duration * 30.0f));
}

void DScenesViewController::updateImageDataAndAudio(const std::shared_ptr<DScene>& scene) {
  if (!scene) return;
  if (SceneClipIsAudioFile(*scene)) {
    scene->setImageData(std::nullopt);
    scene->setImageData(AudioPicture());
    rowsNeedDisplay({scene->sortIndex()}, false);
    if (scene->uniqueID() == DScenesPlaythread::instance().previewSceneUniqueID()) TellPreviewCell(side_, *scene);
  } else {
    scene->setImageData(std::nullopt);
    SetPendingThumbnailFileNumber(static_cast<uint16_t>(scene->filenum()));
  }
  updateAudioDuration(scene);
}

void DScenesViewController::updatePreviewForScene(std::shared_ptr<DScene> target) {
  if (!target) target = firstAndOnlySelectedSceneInTable();
  if (!target) return;
  const Dictionary archive = target->encodeKeys();
  updateImageDataAndAudio(target);
  addSceneUndo(14, target, archive);
  DScenesPlaythread::instance().update(target.get(), list_.sortedScenes());
  thumbnailUndoPending_ = true;
}

void DScenesViewController::playerSetImageData(const Value& delivery) {
  const Data* data = delivery["data"].asData();
  const int64_t number = delivery["filenum"].intValue(-1);
  if (!data || number < 0) {
    LogAtLevel(kLogError, "ERROR: thumbnail delivery without data or file number, ignored");
    return;
  }
  const uint16_t n = static_cast<uint16_t>(number);
  DScenesPlaythread& engine = DScenesPlaythread::instance();
  bool any = false;
  for (const std::string& key : std::vector<std::string>(list_.sortedKeys())) {
    const std::shared_ptr<DScene> s = list_.objectForKey(key);
    if (!s || static_cast<uint16_t>(s->filenum()) != n) continue;
    const Dictionary archive = s->encodeKeys();
    s->setImageData(*data);
    if (thumbnailUndoPending_) addSceneUndo(14, s, archive);
    rowsNeedDisplay({s->sortIndex()}, false);
    engine.update(s.get(), list_.sortedScenes());
    SetPendingThumbnailFileNumber(0);
    thumbnailUndoPending_ = false;
    any = true;
    if (s->uniqueID() == engine.previewSceneUniqueID()) TellPreviewCell(side_, *s);
  }
  if (!any) return;
  int width = 0, height = 0;
  ReadJpegFrameSize(std::span<const uint8_t>(data->data(), data->size()), width, height);
  LogAtLevel(kLogInfo, "thumbnail of file %d: %d x %d", int(n), width, height);
  // A thumbnail is show data: the working copy keeps it.
  if (showChanged_) showChanged_();
}

}  // namespace zelo
