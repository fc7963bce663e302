/*
 * Turns scenes into table cells, and table edits back into controller calls. The plain functions
 * map one scene, with its map entry for the preview, to text, check state, dimming, height or
 * pictures; data() finds the scene of the row and picks from that result what the asked role
 * needs. The model keeps no copy of a cell: scenes, edits and the search position stay with the
 * controller, so a changed scene shows as soon as the view asks again. When the set of rows
 * changes, reload() has to run, because the view learns of it through the model reset.
 */
#include "ui/player/ScenesTableModel.h"

#include <QBrush>
#include <QColor>
#include <QPoint>
#include <cmath>
#include <cstdio>

#include "control/LayerProgress.h"
#include "core/CueText.h"
#include "show/FadeCode.h"
#include "show/Scene.h"
#include "show/ScenesPlaythread.h"
#include "ui/player/ScenesViewController.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/ResourcePictures.h"
#include "ui/toolkit/StringImages.h"

namespace zelo {

std::optional<SceneColumn> SceneColumnForIdentifier(const std::string& identifier) {
  // The length limit keeps std::stoi from throwing on an empty string or overflowing on a long
  // one. "13" passes here and fails the range test below; "07" is taken as 7.
  if (identifier.empty() || identifier.size() > 2) return std::nullopt;
  for (char c : identifier)
    if (c < '0' || c > '9') return std::nullopt;
  const int n = std::stoi(identifier);
  if (n < 0 || n >= kSceneColumnCount) return std::nullopt;
  return static_cast<SceneColumn>(n);
}

std::string SignedFadeText(int32_t value) {
  if (value == 0) return "";
  // Negated in 64 bits, since the lowest int32_t has no positive counterpart in 32. Only the low 8
  // bits reach the fade code while the sign is kept: -300 has the magnitude 300, and 300 & 0xFF is
  // 44, so the text is a minus and the seconds of code 44.
  const uint32_t magnitude = value < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(value)) : uint32_t(value);
  const float seconds = FadeCodeToSeconds(static_cast<FadeCode>(magnitude & 0xFF));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, value < 0 ? "-%0.2f" : "+%0.2f", seconds);
  return buffer;
}

std::optional<SceneCellText> SceneCellValue(const DScene& scene, SceneColumn column) {
  SceneCellText out;
  auto check = [&](bool on) {
    out.isCheckBox = true;
    out.checked = on;
    return out;
  };
  switch (column) {
    case kColumnCue:
      out.text = StringFromCueSpec(scene.cueNum());
      return out;
    case kColumnName:
      out.text = scene.name().value_or("");
      return out;
    case kColumnComment:
      out.text = scene.comment().value_or("");
      return out;
    case kColumnDuration: {
      const float fps = scene.fileFPS_float();
      const int32_t frames = scene.clipLengthFrames();
      // Written as a negated comparison so that a rate that is not a number is refused along with
      // zero and negative ones.
      if (!(fps > 0) || frames < 1) return std::nullopt;
      // A still without side-car audio holds till the next take; its frame
      // count is the player's stand-in length, no duration.
      if (SceneClipIsStillImage(scene) && !scene.useAudioDuration()) return std::nullopt;
      // The duration is the distance between the in and out frames, not the clip's length: in 50
      // and out 250 format 200 frames.
      out.text = control::FormatPlayheadTimecode(scene.outFrameDmx() - scene.inFrameDmx(), frames, fps);
      return out;
    }
    case kColumnLoop:
      return check(scene.loopEnable());
    case kColumnFreeze:
      return check(scene.freeze());
    case kColumnLink:
      return check(scene.linkEnable());
    case kColumnLoopTime:
      out.text = SignedFadeText(scene.loopTime());
      out.dimmed = !scene.loopEnable();
      return out;
    case kColumnLinkTime:
      out.text = SignedFadeText(scene.linkTime());
      out.dimmed = !(scene.linkEnable() && !scene.freeze() && !scene.loopEnable());
      return out;
    case kColumnLoopSlider:
      // The sliders carry the raw signed code as decimal text, not seconds. The delegate reads it
      // back with toInt(), and the view writes a dragged value in the same form.
      out.text = std::to_string(scene.loopTime());
      return out;
    case kColumnLinkSlider:
      out.text = std::to_string(scene.linkTime());
      return out;
    default:
      return std::nullopt;
  }
}

// A scene with a side file and a separator takes 3 bases, so 54 at a base height of 18. The view
// stores the result per row, so a scene that gains or loses either needs its row height applied
// again.
int SceneRowHeightInBases(const DScene& scene) {
  int h = scene.audioPath() && scene.clip() ? 2 : 1;
  if (scene.text(DScene::kSeparator)) h += 1;
  return h;
}

int SceneRowHeight(const DScene& scene, int baseHeight) { return SceneRowHeightInBases(scene) * baseHeight; }

std::optional<DScenePreview> PreviewCellValue(DScene& scene, const DSceneMapEntry* entry) {
  const std::optional<std::string>& clipWarning = scene.text(DScene::kClipWarning);
  const std::optional<std::string>& audioWarning = scene.text(DScene::kAudioPathWarning);
  const bool hasImage = entry && entry->has(DSceneMapEntry::kHasImage);
  // A timecode note alone is enough for a value. The preview then comes back without pictures,
  // which differs from no value at all: the delegate passes the cell a pointer to it instead of
  // null.
  const bool timecodeNote = entry && (entry->has(DSceneMapEntry::kOutOfOrder) || entry->sameTimeOrdinal != 0);
  if (!clipWarning && !audioWarning && !hasImage && !timecodeNote) return std::nullopt;
  DScenePreview p;
  // The entry's flag is not enough by itself: if the scene has no image at this moment, imageRef
  // stays unset and the warnings are still added.
  if (hasImage)
    if (const std::optional<RgbaImage>& image = scene.cgImage()) p.imageRef = QImageFromRgba(*image);
  if (clipWarning) p.warnImageRef = ImageWithString(*clipWarning, Color::yellowColor());
  if (audioWarning) p.audioWarnImageRef = ImageWithString(*audioWarning, Color::yellowColor());
  return p;
}

bool ShouldEditColumn(SceneColumn column, const EditRequest& e) {
  if (e.keyDown && !e.tableEditing && (e.key == 13 || e.key == 3)) return false;
  if (column == kColumnTake || column == kColumnPreview) return false;
  // A release opens an editor from the second click on. Requests that come from neither a release
  // nor Return or Enter fall through and are allowed.
  if (e.leftMouseUp) return e.clickCount > 1;
  return true;
}

// ---- Model ----

DScenesTableModel::DScenesTableModel(DScenesViewController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller) {}

int DScenesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(controller_.rowCount());
}

int DScenesTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kSceneColumnCount;
}

QVariant DScenesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The titles stand in the order of SceneColumn. A new column needs its title at the same place,
  // and the view's width table has to grow with it.
  static const char* const kTitles[kSceneColumnCount] = {"",     "Cue",    "Name",  "Comment", "Duration",
                                                         "Loop", "Time",   "",      "Freeze",  "Link",
                                                         "Time", "",       "Take"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kSceneColumnCount)
    return {};
  return QString::fromLatin1(kTitles[section]);
}

QVariant DScenesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // Rows outside the playback's map show nothing.
  const DScenesPlaythread& engine = DScenesPlaythread::instance();
  // This is the playback's count, while rowCount() reports the controller's. Where the two differ,
  // the rows past this one stay blank for every role.
  if (index.row() < 0 || index.row() >= engine.sceneCount()) return {};
  const std::shared_ptr<DScene> scene = controller_.sceneAtRow(index.row());
  if (!scene) return {};
  const auto column = static_cast<SceneColumn>(index.column());
  if (column == kColumnTake && role == Qt::DisplayRole) return QStringLiteral("take");
  if (column == kColumnPreview) {
    // The preview is built anew at each request, including the image conversion and the warning
    // pictures, so asking for this role costs more than asking for text.
    if (role != kScenePreviewRole) return {};
    std::optional<DScenePreview> preview = PreviewCellValue(*scene, engine.entryForRow(index.row()));
    return preview ? QVariant::fromValue(*preview) : QVariant();
  }
  const std::optional<SceneCellText> cell = SceneCellValue(*scene, column);
  if (!cell) return {};
  if (role == kSceneSearchHighlightRole) {
    if ((column != kColumnCue && column != kColumnName && column != kColumnComment) || cell->text.empty()) return {};
    const auto match = controller_.searchText(cell->text, column, index.row());
    // A match at 4 with length 3 becomes QPoint(4, 3), which the delegate reads as text.left(4)
    // for the offset and text.mid(4, 3) for the width.
    return match ? QVariant(QPoint(match->start, match->length)) : QVariant();
  }
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell->isCheckBox ? QVariant() : QVariant(QString::fromStdString(cell->text));
    case Qt::CheckStateRole:
      return cell->isCheckBox ? QVariant(cell->checked ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::ForegroundRole:
      return cell->dimmed ? QVariant(QBrush(ToQColor(Color::dimTextColor()))) : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags DScenesTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  switch (static_cast<SceneColumn>(index.column())) {
    case kColumnLoop:
    case kColumnFreeze:
    case kColumnLink:
      f |= Qt::ItemIsUserCheckable;
      break;
    case kColumnCue:
    case kColumnName:
    case kColumnComment:
    case kColumnLoopTime:
    case kColumnLinkTime:
    case kColumnLoopSlider:
    case kColumnLinkSlider:
      // The slider columns count as editable although the view opens no editor for them; their
      // values arrive through setData() while the mouse drags.
      f |= Qt::ItemIsEditable;
      break;
    default:
      break;
  }
  return f;
}

bool DScenesTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid()) return false;
  Value v;
  if (role == Qt::CheckStateRole)
    v = Value(value.toInt() == Qt::Checked);
  else if (role == Qt::EditRole)
    v = value.isNull() ? Value() : Value(value.toString().toStdString());
  else
    return false;
  if (!controller_.setCellValue(index.row(), index.column(), v)) return false;
  // The whole row is announced, since one edit can change its neighbours: switching the loop on
  // undims the loop time and dims the link time. A refused edit returns before this and announces
  // nothing.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kSceneColumnCount - 1));
  return true;
}

// A reset makes the view's indexes and its per-row heights invalid, so the caller has to set the
// heights again afterwards.
void DScenesTableModel::reload() {
  beginResetModel();
  endResetModel();
}

// ---- The search walk's state ----

void DScenesTableModel::setPlaceholderRow(int row) { controller_.setPlaceholderRow(row); }
void DScenesTableModel::beginSearch() { controller_.beginSearch(); }
void DScenesTableModel::endSearch() { controller_.endSearch(); }

QVariant DScenesTableModel::searchValue(const std::string& key) const {
  const std::optional<Value> v = controller_.searchValue(key);
  if (!v) return {};
  if (const std::string* text = v->asString()) return QString::fromStdString(*text);
  return QVariant(qlonglong(v->intValue()));
}

// An invalid QVariant passes on as no value, mirroring searchValue(). Whatever is not a QString
// goes through toLongLong(), so true arrives as 1.
void DScenesTableModel::setSearchValue(const std::string& key, const QVariant& value) {
  if (!value.isValid()) return controller_.setSearchValue(key, std::nullopt);
  if (value.typeId() == QMetaType::QString) return controller_.setSearchValue(key, Value(value.toString().toStdString()));
  controller_.setSearchValue(key, Value(int64_t{value.toLongLong()}));
}

bool DScenesTableModel::customMatchString(const QString& cell, const QString& search, int column, int row) {
  return controller_.customMatchString(cell.toStdString(), search.toStdString(), column, row);
}

}  // namespace zelo
