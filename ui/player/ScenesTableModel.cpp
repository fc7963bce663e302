#include "ui/player/ScenesTableModel.h"

#include <QBrush>
#include <QColor>
#include <cmath>
#include <cstdio>

#include "control/LayerProgress.h"
#include "core/CueText.h"
#include "show/FadeCode.h"
#include "show/Scene.h"
#include "ui/player/ScenesViewController.h"

namespace zelo {

std::optional<SceneColumn> SceneColumnForIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.size() > 2) return std::nullopt;
  for (char c : identifier)
    if (c < '0' || c > '9') return std::nullopt;
  const int n = std::stoi(identifier);
  if (n < 0 || n >= kSceneColumnCount) return std::nullopt;
  return static_cast<SceneColumn>(n);
}

std::string SignedFadeText(int32_t value) {
  if (value == 0) return "";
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
      if (!(fps > 0) || frames < 1) return std::nullopt;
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
      out.text = std::to_string(scene.loopTime());
      return out;
    case kColumnLinkSlider:
      out.text = std::to_string(scene.linkTime());
      return out;
    default:
      return std::nullopt;
  }
}

int SceneRowHeight(const DScene& scene, int baseHeight) {
  double h = baseHeight;
  if (scene.audioPath() && scene.clip()) h = 2.0 * baseHeight;
  const std::optional<std::string>& separator = scene.text(DScene::kSeparator);
  if (separator) h += baseHeight;
  return static_cast<int>(h);
}

std::string AutoFollowCountdownText(int32_t t) {
  if (t <= 59) return std::to_string(t);
  if (t < 3660) return std::to_string(t / 60) + "m";
  return std::to_string(t / 3600) + "h";
}

bool IsMouseOverUpdateButton(double pointX, double columnX) {
  const double dx = pointX - columnX;
  return dx > 20 && dx < 40;
}

bool ClipListSliderContinuesTracking(std::optional<int32_t> targetRecordedIncrement, int32_t controllerIncrement) {
  return !(targetRecordedIncrement && *targetRecordedIncrement == controllerIncrement);
}

bool ShouldEditColumn(SceneColumn column, const EditRequest& e) {
  if (e.keyDown && !e.tableEditing && (e.key == 13 || e.key == 3)) return false;
  if (column == kColumnTake || column == kColumnPreview) return false;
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
  static const char* const kTitles[kSceneColumnCount] = {"",     "Cue",    "Name",  "Comment", "Duration",
                                                         "Loop", "Time",   "",      "Freeze",  "Link",
                                                         "Time", "",       "Take"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kSceneColumnCount)
    return {};
  return QString::fromLatin1(kTitles[section]);
}

QVariant DScenesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const std::shared_ptr<DScene> scene = controller_.sceneAtRow(index.row());
  if (!scene) return {};
  const auto column = static_cast<SceneColumn>(index.column());
  if (column == kColumnTake && role == Qt::DisplayRole) return QStringLiteral("take");
  const std::optional<SceneCellText> cell = SceneCellValue(*scene, column);
  if (!cell) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell->isCheckBox ? QVariant() : QVariant(QString::fromStdString(cell->text));
    case Qt::CheckStateRole:
      return cell->isCheckBox ? QVariant(cell->checked ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::ForegroundRole:
      return cell->dimmed ? QVariant(QBrush(QColor(128, 128, 128))) : QVariant();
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
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kSceneColumnCount - 1));
  return true;
}

void DScenesTableModel::reload() {
  beginResetModel();
  endResetModel();
}

}  // namespace zelo
