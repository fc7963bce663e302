#pragma once
// The scene table's data source: what each column of a row shows, which
// cells may be edited and what an edit does, the row heights, and the
// preview column's countdown and update-button rules. Columns are found by
// their identifiers "0" ... "12", never by position.
//
// The rules are plain functions over a scene; DScenesTableModel shows them
// to a QTableView and hands edits back to the controller. Main thread.
#include <QAbstractTableModel>
#include <QMetaType>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/player/SceneCells.h"
#include "ui/toolkit/TableExtensions.h"

class DScene;

namespace zelo {

struct DSceneMapEntry;

class DScenesViewController;

enum SceneColumn : int {
  kColumnPreview = 0,
  kColumnCue = 1,
  kColumnName = 2,
  kColumnComment = 3,
  kColumnDuration = 4,
  kColumnLoop = 5,
  kColumnLoopTime = 6,
  kColumnLoopSlider = 7,
  kColumnFreeze = 8,
  kColumnLink = 9,
  kColumnLinkTime = 10,
  kColumnLinkSlider = 11,
  kColumnTake = 12,
  kSceneColumnCount = 13
};
// The column of an identifier; nothing for one not listed.
std::optional<SceneColumn> SceneColumnForIdentifier(const std::string& identifier);

// A signed fade code as text: "-%0.2f" / "+%0.2f" of the seconds of the low
// 8 bits of its magnitude; "" for 0.
std::string SignedFadeText(int32_t value);

struct SceneCellText {
  std::string text;
  bool dimmed = false;
  bool isCheckBox = false;
  bool checked = false;
};
// What a text or check-box column of the scene shows (the preview and take
// columns answer nothing). The loop time is dimmed while the loop is off,
// the link time unless the link acts (on, neither looping nor freezing).
std::optional<SceneCellText> SceneCellValue(const DScene& scene, SceneColumn column);

// Base heights: 2 with an audio side file (audio path and clip), +1 with a
// separator.
int SceneRowHeightInBases(const DScene& scene);
int SceneRowHeight(const DScene& scene, int baseHeight);

// The preview column's value: nothing when the scene has no warning and its
// map entry neither holds a picture nor shares or breaks the timecode order;
// else the thumbnail (when the entry has one) and the warning texts as
// yellow pictures.
std::optional<DScenePreview> PreviewCellValue(DScene& scene, const DSceneMapEntry* entry);
// The item role that carries a DScenePreview.
inline constexpr int kScenePreviewRole = Qt::UserRole + 1;
// The item role of the cue-number, name and comment cells' search
// highlight: QPoint(start, length) in the display text, none without.
inline constexpr int kSceneSearchHighlightRole = Qt::UserRole + 2;

// What the current event asks of a cell edit.
struct EditRequest {
  bool keyDown = false;
  int key = 0;             // the key's first character (13 Return, 3 Enter)
  bool tableEditing = false;
  bool leftMouseUp = false;
  int clickCount = 1;
};
bool ShouldEditColumn(SceneColumn column, const EditRequest& event);

// The Qt face of the data source over the controller's scenes; the table's
// search walk keeps its position in the controller.
class DScenesTableModel : public QAbstractTableModel, public TableSearchProtocol {
 public:
  explicit DScenesTableModel(DScenesViewController& controller, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // The controller's scenes changed (a load, an edit).
  void reload();

  // ---- TableSearchProtocol (the controller's search state) ----
  void setPlaceholderRow(int row) override;
  void beginSearch() override;
  void endSearch() override;
  QVariant searchValue(const std::string& key) const override;
  void setSearchValue(const std::string& key, const QVariant& value) override;
  bool customMatchString(const QString& cell, const QString& search, int column, int row) override;

 private:
  DScenesViewController& controller_;
};

}  // namespace zelo

Q_DECLARE_METATYPE(zelo::DScenePreview)
