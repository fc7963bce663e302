#pragma once
// The image-remap editor window: the outline of configurations, screens and
// controls (DragOutline, with its keys and the clipboard), the panels of the
// selected item, the universe and vertex tables, the global settings, the
// mode control and the editor's menu. Everything it shows and does is the
// core's (MultiScreenCore.h); this copies what the operator types into the
// core's fields, calls its dispatcher with the control's tag and shows the
// fields again.
//
// instance() is the program's editor, made on first use (main thread), live
// on the current server (ZvOutputsIFDEFs::zelo()) through the status
// service; show() puts it into the main window's "Image Remap" tab. Its
// 0.01 s timer runs the live session; it observes
// ZeloContentEditorNotification (the server's replies) and
// "kZeloPref_IncrNotification" (counter 11: the server's data changed).
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <map>
#include <memory>

#include "core/TnLog.h"
#include "platform/NotificationCenter.h"
#include "ui/imageremap/MultiScreenCore.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QSlider;
class QTableWidget;
class QTabWidget;
class QUndoStack;

namespace zelo {

class MultiScreenEditor;
class VEditableTextField;
class ZvServerStatusView;
class openGLview;

// The outline: Command(Control)-up and -down move the selected item, Delete
// removes it; cut, copy and paste go to the editor.
class DragOutline : public QTreeWidget {
 public:
  explicit DragOutline(MultiScreenEditor* editor);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  MultiScreenEditor* editor_;
};

class openGLview;

class MultiScreenEditor : public QWidget {
 public:
  // The program's editor (made once).
  static MultiScreenEditor* instance();
  static MultiScreenEditor* existing();
  // Where the editor's menu goes (before "Window").
  static void setMainMenuBar(QMenuBar* bar);
  // The class operation: the program's editor, when it exists, looks again
  // whether it is visible.
  static void updateVisible();

  // An editor of its own on that server (tests; the program's is instance()).
  explicit MultiScreenEditor(std::shared_ptr<RemapServerLink> link, std::function<double()> clock = {},
                             QWidget* parent = nullptr);
  ~MultiScreenEditor() override;

  MultiScreenCore& core() { return core_; }
  // Puts the editor into a tab page of the main window.
  void show(QWidget* tabPage);
  void privateUpdateVisible(bool visible);
  bool isEditorVisible() const;

  // The controls by their names (objectName) for tests.
  QWidget* control(const char* name) const;
  DragOutline* outline() const { return outline_; }
  QLabel* resendLabel() const { return resendLabel_; }
  QMenu* menu() const { return menu_; }
  QWidget* container() const { return container_; }

  // The outline's rows.
  void reloadOutline();
  void selectItem(const RemapItem& item);
  RemapItem selectedItem() const;

  // Clipboard (MIME "application/x-zelo-multiscreen+plist").
  void performCopy();
  void performCut();
  void performPaste();

  // Shows the core's fields in the widgets.
  void showFields();
  // Hands the core's preview state (and a copy of changed data) to the
  // preview view.
  void updatePreview();
  openGLview* preview() const { return preview_; }
  // One undo manager for the editor's fields; none while the server status
  // view shows. The editor registers no undo actions of its own.
  QUndoStack* undoManager();
  // The application's New command while the editor has the focus.
  void newDocument();

  // The expansion memory: per configuration collapsed, or expanded with
  // its screens' states, and the selected row.
  void saveExpansion();
  // Expands the rows as they were (only when the memory has as many
  // entries as there are configurations); with restoreSelection (after a
  // retrieval) also selects the row of the same number again.
  void recallExpansion(bool restoreSelection = false);
  int selectedRow() const;

 private:
  friend class DragOutline;
  void build();
  VEditableTextField* editable(QWidget* parent, const char* name, int tag,
                               std::function<void(const std::string&)> store);
  VEditableTextField* field(QWidget* parent, const char* name, int tag, std::string RemapEditorFields::* member);
  void actionProc(int tag);
  void onSelection();
  void panels();
  void reloadTables();
  void timerProc();

  MultiScreenCore core_;
  std::unique_ptr<TnLog> log_;
  QTimer timer_;
  QTimer liveImportTimer_;
  ScopedObserver contentObserver_, prefObserver_;
  QPointer<QWidget> tabPage_;
  bool refreshing_ = false;
  std::vector<std::pair<VEditableTextField*, std::string RemapEditorFields::*>> textFields_;
  std::shared_ptr<const Value> shownData_;
  std::string shownTexturePath_;
  int viewResets_ = 0;
  int preserveRow_ = -1;  // the outline row to select again after a reload
  bool recalling_ = false;
  QUndoStack* undoStack_ = nullptr;
  std::vector<std::string> expansion_;  // per configuration: "0" or the screens' "1"/"0"

  QWidget* container_ = nullptr;
  DragOutline* outline_ = nullptr;
  QTableWidget* universesTable_ = nullptr;
  QTableWidget* vertexTable_ = nullptr;
  QPushButton* fileModeFile_ = nullptr;
  QPushButton* fileModeLive_ = nullptr;
  QLabel* pathText_ = nullptr;
  QLabel* resendLabel_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QGroupBox* screenEditor_ = nullptr;
  QGroupBox* rectEditor_ = nullptr;
  QGroupBox* configEditor_ = nullptr;
  QGroupBox* controlEditor_ = nullptr;
  QGroupBox* verticesBox_ = nullptr;
  QGroupBox* globalSettings_ = nullptr;
  QLineEdit* objectName_ = nullptr;
  QComboBox* addButton_ = nullptr;
  QComboBox* universe_ = nullptr;
  QComboBox* parameter_ = nullptr;
  QComboBox* scaleMode_ = nullptr;
  QComboBox* format_ = nullptr;
  QCheckBox* ortho_ = nullptr;
  QCheckBox* show2D_ = nullptr;
  QCheckBox* show3D_ = nullptr;
  QPushButton* linkButton_ = nullptr;
  QSlider* controlSlider_ = nullptr;
  QLabel* sliderLabel_ = nullptr;
  QLabel* maxLabel_ = nullptr;
  QMenu* menu_ = nullptr;
  ZvServerStatusView* statusView_ = nullptr;
  openGLview* preview_ = nullptr;
  QSlider* orbitX_ = nullptr;
  QSlider* orbitY_ = nullptr;
};

}  // namespace zelo
