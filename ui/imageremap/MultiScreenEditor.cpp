/*
 * Builds the image-remap editor's window in Qt and ties it to core_, which holds the document and
 * acts on it. A widget's handler stores its value in core_.fields and calls actionProc() with the
 * widget's tag; the core does the work, and reloadTables() and showFields() write its state back
 * into the widgets. In the other direction the core calls the window through the callbacks of
 * RemapEditorView. Writing to a widget can fire its signals again, so refreshing_ is raised around
 * such writes and the handlers that could be set off return while it is up. The outline is rebuilt
 * whole on a change, so its expansion and selection are kept by position and put back afterwards.
 */
#include "ui/imageremap/MultiScreenEditor.h"

#include "imageremap/RemapData.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <tuple>

#include "control/StatusReader.h"
#include "control/StatusService.h"
#include "control/ZeloObject.h"
#include "core/LogPrintf.h"
#include "core/UserDefaults.h"
#include "imageremap/RemapDrawing.h"
#include "ui/imageremap/ImageRemapDialogs.h"
#include "ui/imageremap/ZeloServerLink.h"
#include "ui/outputs/ZvOutputsIFDEFs.h"
#include "ui/outputs/ZvServerStatusView.h"
#include "ui/player/OpenGLView.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/VEditableTextDelegate.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

namespace {

// The shared editor, made by instance() on first use and set back to null by that editor's
// destructor.
MultiScreenEditor* gEditor = nullptr;
// A QPointer turns null by itself when the menu bar is destroyed, so show() can test it at any
// time.
QPointer<QMenuBar> gMenuBar;

constexpr int kItemRole = Qt::UserRole + 1;

// Packs an item's type and indices into four integers that a tree row can carry as data; RefOf()
// unpacks them. {3, 0, 2, 1} is the second control of the third screen in the first configuration.
QVariant Ref(const RemapItem& r) {
  return QVariantList{r.type, r.c, r.s, r.k};
}

RemapItem RefOf(const QVariant& v) {
  const QVariantList l = v.toList();
  // A row without data yields an empty list and so a default item, not a read past the end.
  if (l.size() != 4) return {};
  return {l[0].toInt(), l[1].toInt(), l[2].toInt(), l[3].toInt()};
}

// The entry options of the number fields, by tag: the rectangles, sizes
// and centres with one digit kept after arithmetic, the on-demand number
// and (not the sizes) the scroll wheel; the 3D centres, the control's
// numbers and the global settings with arithmetic and the on-demand number.
void FieldOptions(VEditableTextField* f, int tag) {
  const bool rect = tag >= 2 && tag <= 9, size = tag >= 12 && tag <= 15, centre = tag >= 52 && tag <= 55;
  const bool centre3D = tag == 56 || tag == 57;
  const bool control = tag == 27 || tag == 28 || (tag >= 29 && tag <= 31), global = tag >= 33 && tag <= 35;
  // Tags in none of the groups, such as 10 and 26, keep the options the field was constructed
  // with.
  if (rect || size || centre) {
    f->usesArithmetic = true;
    f->arithmeticPrecisionDigits = 1;
    f->usesOnDemandFormatter = true;
    f->allowsCustomValueScrolling = !size;
  } else if (centre3D) {
    f->usesArithmetic = f->usesOnDemandFormatter = f->allowsCustomValueScrolling = true;
  } else if (control || global) {
    f->usesArithmetic = f->usesOnDemandFormatter = true;
  }
}

// The rectangle fields' values, in their order (tags 2-5 on the output,
// 6-9 in the texture).
constexpr const char* kRectValues[] = {"Top", "Left", "Width", "Height"};

// What a field of the screen and configuration panels holds, as its tool tip.
QString FieldToolTip(int tag) {
  // The tag less its group's first tag indexes kRectValues: 4 - 2 = 2 gives "Width" here, and 9 -
  // 6 = 3 gives "Height" for the texture below.
  if (tag >= 2 && tag <= 5) return QString("%1 of the screen on the output").arg(kRectValues[tag - 2]);
  if (tag >= 6 && tag <= 9)
    return QString("%1 of the part of the layer's texture the screen shows").arg(kRectValues[tag - 6]);
  switch (tag) {
    case 10: return "Z position of the screen";
    case 12: return "Texture width of the configuration";
    case 13: return "Texture height of the configuration";
    case 14: return "Display width (the global surface)";
    case 15: return "Display height (the global surface)";
    case 52: case 56: return "Texture centre x";
    case 53: case 57: return "Texture centre y";
    case 54: return "Position centre x";
    case 55: return "Position centre y";
    default: return {};
  }
}

// Return typed alone in a field commits it and moves on to the next one.
class ReturnMovesOn : public QObject {
 public:
  using QObject::QObject;
  // Returning false lets the field handle the event as usual; returning true keeps it from the
  // field.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    auto* field = qobject_cast<VEditableTextField*>(watched);
    // Enter on the number pad carries KeypadModifier, which is masked out so that it counts as
    // Return typed alone. With Shift, Ctrl or Alt held, the key goes on to the field.
    if (!field || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        key->modifiers() & ~Qt::KeypadModifier)
      return false;
    // The old overlay goes before the field's action is sent, so one that the action itself brings
    // up is left standing.
    if (OverlayView* overlay = field->window()->findChild<OverlayView*>()) overlay->dismiss();
    field->sendAction();
    return VEditableTextDelegate::doCommandForField(field, EditCommandTab);
  }
};

// One filter object serves all the fields. It has no parent and is not deleted, so it outlives
// each field it is installed on.
ReturnMovesOn& ReturnKeys() {
  static ReturnMovesOn* keys = new ReturnMovesOn;
  return *keys;
}

}  // namespace

// ---- DragOutline ----

DragOutline::DragOutline(MultiScreenEditor* editor) : QTreeWidget(editor), editor_(editor) {
  setObjectName("toOutlineView");
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

void DragOutline::keyPressEvent(QKeyEvent* event) {
  // Qt reports the Command key as ControlModifier on macOS, so this test holds on each platform.
  const bool command = event->modifiers() & Qt::ControlModifier;
  if (command && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
    // The core takes numbers for the keys, 126 for up and 125 for down, and answers with an item.
    // That one is selected after the reload, because rebuilding the outline throws the old rows
    // away.
    const RemapItem moved = editor_->core().keyHandlerReorderItem(event->key() == Qt::Key_Up ? 126 : 125);
    editor_->reloadOutline();
    editor_->selectItem(moved);
    return;
  }
  if (!command && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
    editor_->core().keyHandlerDeleteItem(51);
    editor_->reloadOutline();
    return;
  }
  // Matching against the standard keys follows the platform's own bindings, among them second ones
  // such as Ctrl+Insert for copy where the platform has them.
  if (event->matches(QKeySequence::Copy)) return editor_->performCopy();
  if (event->matches(QKeySequence::Cut)) return editor_->performCut();
  if (event->matches(QKeySequence::Paste)) return editor_->performPaste();
  QTreeWidget::keyPressEvent(event);
}

// ---- The program's editor ----

MultiScreenEditor* MultiScreenEditor::instance() {
  // Creates the editor on the first call, and again if the former one was destroyed. Callers that
  // must not create it use existing(), which may return null.
  if (!gEditor) {
    ZvO_Control_Status& service = ZvO_Control_Status::instance();
    gEditor = new MultiScreenEditor(std::make_shared<ZeloServerLink>(ZvOutputsIFDEFs::zelo(), &service));
  }
  return gEditor;
}

MultiScreenEditor* MultiScreenEditor::existing() {
  return gEditor;
}

void MultiScreenEditor::setMainMenuBar(QMenuBar* bar) {
  gMenuBar = bar;
}

// Does nothing while no editor exists, so a change of visibility elsewhere doesn't bring one into
// being.
void MultiScreenEditor::updateVisible() {
  if (gEditor) gEditor->privateUpdateVisible(gEditor->isEditorVisible());
}

MultiScreenEditor::MultiScreenEditor(std::shared_ptr<RemapServerLink> link, std::function<double()> clock,
                                     QWidget* parent)
    : QWidget(parent), core_(std::move(link), std::move(clock)) {
  log_ = std::make_unique<TnLog>();
  log_->initWithMessage("MultiScreenEditor starting up...");
  log_->setLoggingTag("ImageRemap");
  // The widgets must exist before setView() hands the core callbacks that use them. The document
  // is loaded last, once widgets, callbacks and observers are all in place.
  build();
  RemapEditorView view;
  view.reloadOutline = [this] { reloadOutline(); };
  view.fieldsChanged = [this] { showFields(); };
  view.selectionChanged = [this] { panels(); };
  view.recallExpansion = [this] { recallExpansion(true); };
  view.updateVisible = [] { MultiScreenEditor::updateVisible(); };
  // The text is logged whether or not an overlay comes up. The overlay is attached at the Live
  // button, and the result is tested for null before a button is added.
  view.overlay = [this](const std::string& text) {
    LogPrintf("%s\n", text.c_str());
    if (OverlayView* overlay = OverlayView::addOverlayViewWithTitle(text, fileModeLive_)) overlay->addOkButton();
  };
  view.previewChanged = [this] { updatePreview(); };
  view.resetZoom = [this] { preview_->setScale(std::nullopt); };
  view.runImportExport = [](RemapImportTarget& target) { return ImageRemapImportExport::modalDialog(target); };
  view.runQuickBuilder = [](Array& configurations, const std::string& gsSize,
                            const std::vector<RemapBuilderMix>& mixes, const Value& universes) {
    return ImageRemapQuickBuilder::modalDialog(configurations, gsSize, mixes, universes);
  };
  view.runRenumber = [](Array& controls, const Value& universes) {
    return ImageRemapControlsRenumber::modalDialog(controls, universes);
  };
  // The core turns this on and off as a live import starts and ends; the interval of 1000 ms gives
  // the one-second checks promised in the open panel.
  view.liveImportTimer = [this](bool on) {
    if (on)
      liveImportTimer_.start(1000);
    else
      liveImportTimer_.stop();
  };
  connect(&liveImportTimer_, &QTimer::timeout, this, [this] {
    core_.performPeriodicSvgImport();
    showFields();
  });
  core_.setView(view);
  core_.fields.texturePath = UserDefaults::standard().stringValue("texturePath");
  // Remembering the path here keeps updatePreview() from seeing the stored texture as a new one
  // and setting it a second time.
  shownTexturePath_ = core_.fields.texturePath;
  preview_->setTexturePath(shownTexturePath_.empty() ? std::nullopt : std::optional<std::string>(shownTexturePath_));
  // The live session's tick.
  connect(&timer_, &QTimer::timeout, this, [this] { timerProc(); });
  // Ticks every 10 ms until the destructor stops it, also while the editor is hidden.
  timer_.start(10);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Delivery is on the main thread because the handlers reach widgets, which Qt allows only there.
  // The handlers hold this; the observers are dropped in the destructor before the members they
  // use are gone.
  contentObserver_ = ScopedObserver(
      center, center.addObserver(
                  kZeloContentEditorNotification,
                  [this](const Notification& n) {
                    // The pointer form of any_cast gives null for a notification carrying some
                    // other type, which is then ignored, where the reference form would throw.
                    if (const auto* info = std::any_cast<Value>(&n.userInfo))
                      core_.receive((*info)["message"].stringValue());
                  },
                  Delivery::MainThread));
  prefObserver_ = ScopedObserver(
      center, center.addObserver(
                  kZeloPrefIncrNotification,
                  [this](const Notification& n) {
                    // The menu's visibility stands for the editor's, since privateUpdateVisible()
                    // sets it. Notices that come while the editor is out of sight are dropped.
                    if (!menu_ || !menu_->menuAction()->isVisible()) return;
                    const auto* info = std::any_cast<Value>(&n.userInfo);
                    // Only type 11 counts; a notice whose type can't be read falls back to -1 and
                    // is passed over.
                    if (!info || (*info)["type"].intValue(-1) != 11) return;
                    // Another server's notice is not ours; the current
                    // server's, and the application's own (its controller as
                    // object), are.
                    const ZeloObject* current = ZvOutputsIFDEFs::zelo().get();
                    // The core is called in either case. The flag is true for a server object
                    // other than the current one, and false for the current server or an object
                    // that is no server.
                    core_.prefChanged(ZeloObject::isServerObject(n.object) && n.object != current);
                  },
                  Delivery::MainThread));
  core_.loadFileFromPath(std::nullopt, std::nullopt);
  showFields();
}

// The timer and the observers are shut off first, while core_ and the widgets their callbacks use
// are still whole. An editor constructed directly leaves gEditor alone, as it isn't the shared
// one.
MultiScreenEditor::~MultiScreenEditor() {
  timer_.stop();
  contentObserver_.reset();
  prefObserver_.reset();
  if (gEditor == this) gEditor = nullptr;
}

// Makes a number or text field whose commit runs store and then actionProc(tag). The order
// matters: the core reads the new text from core_.fields when it acts on the tag. Commits that
// arrive while showFields() is writing are ignored.
VEditableTextField* MultiScreenEditor::editable(QWidget* parent, const char* name, int tag,
                                                std::function<void(const std::string&)> store) {
  auto* e = new VEditableTextField(parent);
  e->setObjectName(name);
  e->setProperty("tag", tag);
  FieldOptions(e, tag);
  if (const QString tip = FieldToolTip(tag); !tip.isEmpty()) e->setToolTip(tip);
  VEditableTextDelegate::editableField(e, [this, tag, store](VEditableTextField* f) {
    if (refreshing_) return;
    store(f->text().toStdString());
    actionProc(tag);
  });
  e->installEventFilter(&ReturnKeys());
  return e;
}

// Binds a field to one string of core_.fields. The pair goes into textFields_, which showFields()
// walks to fill the widgets; the eight rectangle fields are made with editable() instead and are
// not in that list.
VEditableTextField* MultiScreenEditor::field(QWidget* parent, const char* name, int tag,
                                             std::string RemapEditorFields::* member) {
  VEditableTextField* e =
      editable(parent, name, tag, [this, member](const std::string& text) { core_.fields.*member = text; });
  textFields_.push_back({e, member});
  // Field 1 holds a name, so "4-3" must stay as typed and not be worked out to 1.
  if (tag == 1) e->usesArithmetic = e->usesOnDemandFormatter = false;
  return e;
}

// Runs once, from the constructor. Tags and object names are more than labels: the tag is what the
// core's actionProc() acts on, and showFields() and control() look widgets up by name. A tag or
// name changed here must be changed there too.
void MultiScreenEditor::build() {
  setObjectName("MultiScreenEditor");
  auto* top = new QHBoxLayout(this);
  container_ = new QWidget(this);
  container_->setObjectName("container");
  top->addWidget(container_);
  auto* layout = new QHBoxLayout(container_);

  // Left: the mode, the outline, the universes.
  auto* left = new QWidget(container_);
  auto* l = new QVBoxLayout(left);
  auto* mode = new QWidget(left);
  auto* m = new QHBoxLayout(mode);
  fileModeFile_ = new QPushButton("File", mode);
  fileModeLive_ = new QPushButton("Live", mode);
  fileModeFile_->setObjectName("toFileModeFile");
  fileModeLive_->setObjectName("toFileModeLive");
  for (QPushButton* b : {fileModeFile_, fileModeLive_}) {
    b->setCheckable(true);
    b->setProperty("tag", 20);
    m->addWidget(b);
  }
  // File hands 0 to buttonProc() and Live hands 1. A checkable button flips itself when clicked
  // and the two are in no button group, so showFields() must follow to set both from
  // fields.segment.
  connect(fileModeFile_, &QPushButton::clicked, this, [this] { core_.buttonProc(0); showFields(); });
  connect(fileModeLive_, &QPushButton::clicked, this, [this] { core_.buttonProc(1); showFields(); });
  l->addWidget(mode);
  pathText_ = new QLabel(left);
  pathText_->setObjectName("toPathText");
  l->addWidget(pathText_);
  resendLabel_ = new QLabel(left);
  resendLabel_->setObjectName("toResendStatusLabel");
  l->addWidget(resendLabel_);
  outline_ = new DragOutline(this);
  l->addWidget(outline_);
  connect(outline_, &QTreeWidget::itemSelectionChanged, this, [this] { onSelection(); });
  connect(outline_, &QTreeWidget::itemExpanded, this, [this] { saveExpansion(); });
  connect(outline_, &QTreeWidget::itemCollapsed, this, [this] { saveExpansion(); });
  auto* addRow = new QWidget(left);
  auto* a = new QHBoxLayout(addRow);
  addButton_ = new QComboBox(addRow);
  addButton_->setObjectName("toAddButton");
  addButton_->setProperty("tag", 16);
  // The activated signal comes only from the user's choice, not from showFields() refilling the
  // box, so no refreshing_ test is needed. The title is stored first because tag 16 alone doesn't
  // tell what is to be added.
  connect(addButton_, &QComboBox::activated, this, [this](int index) {
    core_.fields.addTitle = addButton_->itemText(index).toStdString();
    actionProc(16);
  });
  a->addWidget(addButton_);
  const auto button = [this](QWidget* parent, const char* name, const char* title, int tag) {
    auto* b = new QPushButton(title, parent);
    b->setObjectName(name);
    b->setProperty("tag", tag);
    connect(b, &QPushButton::clicked, this, [this, tag] { actionProc(tag); });
    return b;
  };
  a->addWidget(button(addRow, "toAddScreenObject", "+ Screen", 51));
  a->addWidget(button(addRow, "toAddControl", "+ Control", 50));
  l->addWidget(addRow);
  universesTable_ = new QTableWidget(0, 1, left);
  universesTable_->setObjectName("toUniverses");
  universesTable_->horizontalHeader()->hide();
  // reloadTables() fires this signal too, hence the test. After an edit the table is read back, so
  // the cell shows the text as the core holds it, which need not be what was typed.
  connect(universesTable_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (refreshing_) return;
    core_.setUniverseText(item->row(), item->text().toStdString());
    reloadTables();
    showFields();
  });
  connect(universesTable_, &QTableWidget::itemSelectionChanged, this, [this] {
    // Row -1 stands for no universe selected.
    const QList<QTableWidgetItem*> s = universesTable_->selectedItems();
    core_.fields.universeRow = s.isEmpty() ? -1 : s.front()->row();
  });
  l->addWidget(universesTable_);
  auto* uRow = new QWidget(left);
  auto* u = new QHBoxLayout(uRow);
  u->addWidget(button(uRow, "toAddUniverse", "+ Universe", 21));
  u->addWidget(button(uRow, "toRmvUniverse", "- Universe", 22));
  l->addWidget(uRow);
  saveButton_ = button(left, "toSaveButton", "Reload from File", 18);
  l->addWidget(saveButton_);
  layout->addWidget(left);

  // Right: the panels.
  auto* right = new QWidget(container_);
  auto* r = new QVBoxLayout(right);
  objectName_ = field(right, "toObjectName", 1, &RemapEditorFields::objectName);
  r->addWidget(objectName_);

  screenEditor_ = new QGroupBox("Screen", right);
  screenEditor_->setObjectName("toScreenEditor");
  auto* sg = new QGridLayout(screenEditor_);
  rectEditor_ = new QGroupBox("Rectangle", screenEditor_);
  rectEditor_->setObjectName("toRectEditor");
  auto* rg = new QGridLayout(rectEditor_);
  static const char* const kAct[] = {"toActTop", "toActLeft", "toActWidth", "toActHeight"};
  static const char* const kTex[] = {"toTexTop", "toTexLeft", "toTexWidth", "toTexHeight"};
  // Captions: the four values across, the output's and the texture's rows down.
  rg->addWidget(new QLabel("Output", rectEditor_), 1, 0);
  rg->addWidget(new QLabel("Texture", rectEditor_), 2, 0);
  for (int i = 0; i < 4; ++i) {
    rg->addWidget(new QLabel(kRectValues[i], rectEditor_), 0, i + 1);
    // The column sets both tag and array index: i = 2 gives tags 4 and 8, act[2] and tex[2], under
    // the caption "Width". The lambdas take i by value, as the loop is over when they run.
    auto* actField = editable(rectEditor_, kAct[i], 2 + i, [this, i](const std::string& t) { core_.fields.act[i] = t; });
    auto* texField = editable(rectEditor_, kTex[i], 6 + i, [this, i](const std::string& t) { core_.fields.tex[i] = t; });
    rg->addWidget(actField, 1, i + 1);
    rg->addWidget(texField, 2, i + 1);
  }
  sg->addWidget(rectEditor_, 0, 0, 1, 4);
  sg->addWidget(field(screenEditor_, "toTexCntrX", 52, &RemapEditorFields::texCntrX), 1, 0);
  sg->addWidget(field(screenEditor_, "toTexCntrY", 53, &RemapEditorFields::texCntrY), 1, 1);
  sg->addWidget(field(screenEditor_, "toPosCntrX", 54, &RemapEditorFields::posCntrX), 1, 2);
  sg->addWidget(field(screenEditor_, "toPosCntrY", 55, &RemapEditorFields::posCntrY), 1, 3);
  sg->addWidget(field(screenEditor_, "toTexCntrX_3D", 56, &RemapEditorFields::texCntrX3D), 2, 0);
  sg->addWidget(field(screenEditor_, "toTexCntrY_3D", 57, &RemapEditorFields::texCntrY3D), 2, 1);
  sg->addWidget(field(screenEditor_, "toZ_Position", 10, &RemapEditorFields::zPosition), 2, 2);
  ortho_ = new QCheckBox("Ortho", screenEditor_);
  ortho_->setObjectName("toOrtho");
  ortho_->setProperty("tag", 11);
  // The clicked signal is not sent by setChecked(), so showFields() can set the box without
  // starting an action.
  connect(ortho_, &QCheckBox::clicked, this, [this](bool on) {
    core_.fields.ortho = on;
    actionProc(11);
  });
  sg->addWidget(ortho_, 2, 3);
  linkButton_ = new QPushButton("Link", screenEditor_);
  linkButton_->setObjectName("toLinkButton");
  linkButton_->setCheckable(true);
  linkButton_->setProperty("tag", 63);
  // Link only stores its flag and sends no tag; showFields() doesn't write the button back, so the
  // button is the source of this value.
  connect(linkButton_, &QPushButton::toggled, this, [this](bool on) { core_.fields.link = on; });
  sg->addWidget(linkButton_, 3, 0);
  verticesBox_ = new QGroupBox("Vertices", screenEditor_);
  verticesBox_->setObjectName("toVerticesBox");
  auto* vb = new QVBoxLayout(verticesBox_);
  vertexTable_ = new QTableWidget(0, 5, verticesBox_);
  vertexTable_->setObjectName("toVertexList");
  vertexTable_->setHorizontalHeaderLabels({"x", "y", "z", "u", "v"});
  connect(vertexTable_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (refreshing_) return;
    core_.fields.vertexRow = item->row();
    core_.setVertexValue(item->row(), item->column(), item->text().toDouble());
    reloadTables();
  });
  connect(vertexTable_, &QTableWidget::itemSelectionChanged, this, [this] {
    if (refreshing_) return;
    const QList<QTableWidgetItem*> s = vertexTable_->selectedItems();
    core_.selectVertexRow(s.isEmpty() ? -1 : s.front()->row());
  });
  vb->addWidget(vertexTable_);
  auto* vRow = new QWidget(verticesBox_);
  auto* vr = new QHBoxLayout(vRow);
  vr->addWidget(button(vRow, "toVertexAdd", "+", 44));
  vr->addWidget(button(vRow, "toVertexDel", "-", 45));
  vb->addWidget(vRow);
  sg->addWidget(verticesBox_, 4, 0, 1, 4);
  r->addWidget(screenEditor_);

  configEditor_ = new QGroupBox("Configuration", right);
  configEditor_->setObjectName("toConfigEditor");
  auto* cg = new QGridLayout(configEditor_);
  cg->addWidget(field(configEditor_, "toConfigWidth", 12, &RemapEditorFields::configWidth), 0, 0);
  cg->addWidget(field(configEditor_, "toConfigHeight", 13, &RemapEditorFields::configHeight), 0, 1);
  cg->addWidget(field(configEditor_, "toDisplayWidth", 14, &RemapEditorFields::displayWidth), 1, 0);
  cg->addWidget(field(configEditor_, "toDisplayHeight", 15, &RemapEditorFields::displayHeight), 1, 1);
  r->addWidget(configEditor_);

  controlEditor_ = new QGroupBox("Control", right);
  controlEditor_->setObjectName("toControlEditor");
  auto* kg = new QGridLayout(controlEditor_);
  // Makes a combo box bound to one integer of core_.fields. As with the add box, activated is sent
  // for the user's choice only.
  const auto popup = [this](QWidget* parent, const char* name, int tag, int RemapEditorFields::* member) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setProperty("tag", tag);
    connect(c, &QComboBox::activated, this, [this, c, member, tag](int index) {
      // The scale mode's entries are added without data, so its row number is the value. The other
      // boxes carry their value as item data, since a row need not equal it: the parameters have
      // numbers of their own.
      core_.fields.*member = tag == 32 ? index : c->itemData(index).toInt();
      actionProc(tag);
    });
    return c;
  };
  universe_ = popup(controlEditor_, "toUniverse", 25, &RemapEditorFields::universe);
  parameter_ = popup(controlEditor_, "toParameter", 24, &RemapEditorFields::parameter);
  scaleMode_ = popup(controlEditor_, "toScaleMode", 32, &RemapEditorFields::scaleMode);
  format_ = popup(controlEditor_, "toFormat", 23, &RemapEditorFields::format);
  // The list ends at the entry with a null name. The number stored as data is what showFields()
  // later searches for to pick the current row.
  for (const RemapParameterRow* p = RemapParameterList(); p && p->name; ++p)
    parameter_->addItem(p->name, static_cast<int>(p->number));
  scaleMode_->addItems({"Scale", "Counts"});
  static const char* const kFormats[] = {"32-bit signed", "16-bit offset", "8-bit unsigned",
                                         "8-bit 128",     "8-bit 127",     "16-bit unsigned"};
  // Each title's place in kFormats is also the value stored for it, so reordering the titles would
  // change the meaning of the numbers in the document.
  for (int i = 0; i < 6; ++i) format_->addItem(kFormats[i], i);
  kg->addWidget(universe_, 0, 0);
  kg->addWidget(field(controlEditor_, "toAddress", 26, &RemapEditorFields::address), 0, 1);
  kg->addWidget(parameter_, 1, 0);
  kg->addWidget(format_, 1, 1);
  kg->addWidget(field(controlEditor_, "toScale", 27, &RemapEditorFields::scale), 2, 0);
  kg->addWidget(scaleMode_, 2, 1);
  kg->addWidget(field(controlEditor_, "toOffset", 29, &RemapEditorFields::offset), 3, 0);
  kg->addWidget(field(controlEditor_, "toLayerStride", 28, &RemapEditorFields::layerStride), 3, 1);
  kg->addWidget(field(controlEditor_, "toMinValue", 30, &RemapEditorFields::minValue), 4, 0);
  kg->addWidget(field(controlEditor_, "toMaxValue", 31, &RemapEditorFields::maxValue), 4, 1);
  controlSlider_ = new QSlider(Qt::Horizontal, controlEditor_);
  controlSlider_->setObjectName("toControlSlider");
  controlSlider_->setProperty("tag", 46);
  // Unlike clicked and activated, valueChanged is also sent when code moves the slider or narrows
  // its range, so the refreshing_ test is needed here to keep showFields() from starting an
  // action.
  connect(controlSlider_, &QSlider::valueChanged, this, [this](int v) {
    if (refreshing_) return;
    core_.fields.sliderValue = v;
    actionProc(46);
  });
  kg->addWidget(controlSlider_, 5, 0, 1, 2);
  sliderLabel_ = new QLabel(controlEditor_);
  sliderLabel_->setObjectName("toSliderLabel");
  maxLabel_ = new QLabel(controlEditor_);
  maxLabel_->setObjectName("toMaxLabel");
  kg->addWidget(sliderLabel_, 6, 0);
  kg->addWidget(maxLabel_, 6, 1);
  r->addWidget(controlEditor_);

  globalSettings_ = new QGroupBox("Global Settings", right);
  globalSettings_->setObjectName("toGlobalSettings");
  auto* gg = new QGridLayout(globalSettings_);
  gg->addWidget(field(globalSettings_, "toTextureGain", 33, &RemapEditorFields::textureGain), 0, 0);
  gg->addWidget(field(globalSettings_, "toPositionGain", 34, &RemapEditorFields::positionGain), 0, 1);
  gg->addWidget(field(globalSettings_, "to3DScale", 35, &RemapEditorFields::gain3DScale), 0, 2);
  r->addWidget(globalSettings_);

  preview_ = new openGLview(right);
  preview_->setMinimumSize(320, 180);
  r->addWidget(preview_, 1);
  auto* description = new QLabel(right);
  description->setObjectName("toDescription");
  preview_->setDescriptionField(description);
  r->addWidget(description);
  auto* pRow = new QWidget(right);
  auto* pr = new QHBoxLayout(pRow);
  // The tuples hold the members' addresses, so the loop fills show2D_ and show3D_ themselves. Tag
  // 40 decides which of the two flags a box writes.
  for (auto [box, name, title, tag] : {std::tuple{&show2D_, "toShow2D", "2D", 40}, std::tuple{&show3D_, "toShow3D", "3D", 41}}) {
    *box = new QCheckBox(title, pRow);
    (*box)->setObjectName(name);
    (*box)->setProperty("tag", tag);
    QCheckBox* b = *box;
    const bool is2D = tag == 40;
    connect(b, &QCheckBox::clicked, this, [this, is2D, tag](bool on) {
      (is2D ? core_.fields.show2D : core_.fields.show3D) = on;
      actionProc(tag);
    });
    pr->addWidget(b);
  }
  for (auto [slider, name, tag] : {std::tuple{&orbitX_, "toOrbitX", 42}, std::tuple{&orbitY_, "toOrbitY", 43}}) {
    *slider = new QSlider(Qt::Horizontal, pRow);
    (*slider)->setObjectName(name);
    (*slider)->setProperty("tag", tag);
    (*slider)->setRange(-180, 180);
    // Whichever slider moved, both values are stored and only the tag differs. The handler is
    // connected after setRange(), and it needs both sliders to exist.
    connect(*slider, &QSlider::valueChanged, this, [this, tag](int) {
      if (refreshing_) return;
      core_.fields.orbitX = orbitX_->value();
      core_.fields.orbitY = orbitY_->value();
      actionProc(tag);
    });
    pr->addWidget(*slider);
  }
  pr->addWidget(button(pRow, "toForgetImage", "Forget Image", 19));
  pr->addWidget(button(pRow, "toSetImage", "Set Image", 62));
  r->addWidget(pRow);
  layout->addWidget(right);

  // The editor's menu.
  menu_ = new QMenu("Image Remap", this);
  menu_->setObjectName("toMainMenuItem");
  // Menu entries go through the same actionProc() as the buttons, so an entry needs a tag the core
  // knows and no handler of its own.
  const auto item = [this](const char* title, int tag, const QKeySequence& key = {}) {
    QAction* a = menu_->addAction(title);
    a->setProperty("tag", tag);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, [this, tag] { actionProc(tag); });
  };
  item("Load File...", 36);
  item("New File", 37);
  item("Save", 17);
  item("Save As...", 38);
  menu_->addSeparator();
  item("Copy Active to Texture", 64);
  item("Copy Texture to Active", 65);
  menu_->addSeparator();
  item("Re-Address Screen Controls...", 58);
  item("Quick Builder...", 59);
  item("Import/Export...", 60);
  item("Live .svg Import...", 61);
  // Hidden until privateUpdateVisible() finds the editor on show.
  menu_->menuAction()->setVisible(false);

  // A child of container_ but in no layout, so showing it doesn't push the two columns aside.
  statusView_ = new ZvServerStatusView(container_);
  statusView_->setObjectName("serverStatusView");
  statusView_->hide();
}

// Finds a widget by the object name given in build(); the result is null when no widget bears the
// name.
QWidget* MultiScreenEditor::control(const char* name) const {
  if (QString(name) == "toMainMenuItem") return menu_;
  return findChild<QWidget*>(name);
}

// The single path for tagged actions: the core acts, then the window is brought up to date. Values
// belonging to the action must already be in core_.fields.
void MultiScreenEditor::actionProc(int tag) {
  // Worked out before the core runs, while addTitle is still the choice just made.
  const bool addsScreen = tag == 51 || (tag == 16 && core_.fields.addTitle == "Add Screen");
  core_.actionProc(tag);
  // These tags can change which rows exist, so the outline is rebuilt. The selection is taken from
  // the core after the action and before the rebuild, because restoring rows in reloadOutline()
  // may select something else.
  if (tag == 16 || tag == 50 || tag == 51 || tag == 36 || tag == 37 || (tag >= 58 && tag <= 60)) {
    const RemapItem keep = core_.selection();
    reloadOutline();
    // A screen added shows in its configuration's rows, opened for it.
    if (addsScreen && keep.type >= 1 && keep.c >= 0 && keep.c < outline_->topLevelItemCount())
      outline_->topLevelItem(keep.c)->setExpanded(true);
    selectItem(keep);
  }
  reloadTables();
  showFields();
}

void MultiScreenEditor::updatePreview() {
  // The preview draws from its own copy, renewed when the data changed.
  const Value& data = core_.multidict();
  // The comparison is by value, so the whole document is copied only when something in it differs.
  // The preview shares a constant copy, and edits in the core reach it only through this method.
  // Data that is no dictionary gives it null.
  if (!shownData_ || *shownData_ != data) {
    shownData_ = data.isDictionary() ? std::make_shared<const Value>(data) : nullptr;
    preview_->setDictionary(shownData_);
    preview_->incrementDictVersion();
  }
  const RemapEditorPreview& p = core_.preview;
  preview_->setMode(p.mode);
  preview_->setUniverseData(core_.universeBlocks());
  preview_->setTextureSize({p.textureWidth, p.textureHeight});
  preview_->setSize({p.width, p.height});
  if (p.config != preview_->configIndex()) preview_->setConfig(p.config);
  // The highlighted screen, inside the preview's copy of the data.
  const Value* screen = nullptr;
  // The highlight is a raw pointer, so it must point into the copy the preview shares and not into
  // the core's data, whose arrays may move with an edit. Indices out of range leave it null, and
  // nothing is highlighted.
  if (p.highlight && shownData_) {
    const Array* configurations = (*shownData_)["configurations"].asArray();
    const auto [c, s] = *p.highlight;
    if (configurations && c >= 0 && size_t(c) < configurations->size()) {
      const Array* screens = (*configurations)[size_t(c)]["screens"].asArray();
      if (screens && s >= 0 && size_t(s) < screens->size()) screen = &(*screens)[size_t(s)];
    }
  }
  preview_->setHighlight(screen);
  preview_->setVertex(p.vertex);
  preview_->setOrbit(p.orbitX, p.orbitY);
  // A running count, not a flag: when the core's count differs from the one last seen, the view is
  // fitted once, and further updates with the same count leave the user's zoom alone.
  if (p.viewResets != viewResets_) {
    viewResets_ = p.viewResets;
    // The configuration's display size fitted into the view, as a preload
    // of that size and a reset of the view fit it.
    preview_->setScale(0);
  }
  const std::string& path = core_.fields.texturePath;
  // The texture is set only when its path changed, not on each update. An empty path means no
  // texture and is passed as nullopt.
  if (path != shownTexturePath_) {
    shownTexturePath_ = path;
    preview_->setTexturePath(path.empty() ? std::nullopt : std::optional<std::string>(path));
  }
}

// Creates the stack on first use, with the editor as its owner. Callers must be ready for null.
QUndoStack* MultiScreenEditor::undoManager() {
  // None while the server's status shows over the editor.
  if (statusView_ && statusView_->isVisible()) return nullptr;
  if (!undoStack_) undoStack_ = new QUndoStack(this);
  return undoStack_;
}

void MultiScreenEditor::newDocument() {
  LogLine("New document");
}

// Refreshes only the resend label. A full showFields() on this 10 ms tick would write over the
// text of a field while the user is typing in it.
void MultiScreenEditor::timerProc() {
  core_.tick();
  resendLabel_->setText(QString::fromStdString(core_.fields.resendText));
  const RemapLabelColour c = core_.fields.resendColour;
  resendLabel_->setStyleSheet(c == RemapLabelColour::Yellow ? "color: yellow;"
                              : c == RemapLabelColour::Red  ? "color: red;"
                                                            : "");
}

// ---- The outline ----

void MultiScreenEditor::reloadOutline() {
  // The former value is put back at the end instead of false, so a caller that had already raised
  // refreshing_ stays guarded. The other methods that raise it do the same.
  const bool was = refreshing_;
  refreshing_ = true;
  outline_->clear();
  // childCount() goes one level down from the item given: the default item counts configurations,
  // a configuration its screens, a screen its controls.
  const int configurations = core_.childCount({});
  for (int c = 0; c < configurations; ++c) {
    auto* ci = new QTreeWidgetItem(outline_);
    const RemapItem cr{1, c};
    ci->setText(0, QString::fromStdString(core_.outlineText(cr)));
    ci->setData(0, kItemRole, Ref(cr));
    const int screens = core_.childCount(cr);
    for (int s = 0; s < screens; ++s) {
      auto* si = new QTreeWidgetItem(ci);
      const RemapItem sr{2, c, s};
      si->setText(0, QString::fromStdString(core_.outlineText(sr)));
      si->setData(0, kItemRole, Ref(sr));
      const int controls = core_.childCount(sr);
      for (int k = 0; k < controls; ++k) {
        auto* ki = new QTreeWidgetItem(si);
        const RemapItem kr{3, c, s, k};
        ki->setText(0, QString::fromStdString(core_.outlineText(kr)));
        ki->setData(0, kItemRole, Ref(kr));
      }
    }
  }
  refreshing_ = was;
  // clear() dropped the open state with the old rows, so it is put back on the new ones. The
  // rebuild ran under refreshing_, which kept saveExpansion() from recording the fresh, closed
  // rows over the saved state.
  recallExpansion();
  reloadTables();
}

// Selects the row whose stored indices equal the wanted ones. Clearing and selecting would send
// several signals, so they are held back and onSelection() is called once at the end. If no row
// matches, the selection stays empty and the core is given the default item.
void MultiScreenEditor::selectItem(const RemapItem& wanted) {
  QTreeWidgetItem* found = nullptr;
  for (QTreeWidgetItemIterator it(outline_); *it; ++it)
    if (RefOf((*it)->data(0, kItemRole)) == wanted) found = *it;
  const bool was = refreshing_;
  refreshing_ = true;
  outline_->clearSelection();
  if (found) {
    found->setSelected(true);
    outline_->setCurrentItem(found);
    outline_->scrollToItem(found);
  }
  refreshing_ = was;
  onSelection();
}

RemapItem MultiScreenEditor::selectedItem() const {
  const QList<QTreeWidgetItem*> s = outline_->selectedItems();
  return s.isEmpty() ? RemapItem{} : RefOf(s.front()->data(0, kItemRole));
}

namespace {

// The outline's rows as shown: items whose parents are all expanded.
std::vector<QTreeWidgetItem*> ShownRows(QTreeWidget* outline) {
  std::vector<QTreeWidgetItem*> rows;
  for (QTreeWidgetItemIterator it(outline); *it; ++it) {
    bool shown = true;
    for (QTreeWidgetItem* p = (*it)->parent(); p && shown; p = p->parent()) shown = p->isExpanded();
    if (shown) rows.push_back(*it);
  }
  return rows;
}

}  // namespace

// Counts over the visible rows only. With the first configuration open on two screens, the second
// configuration is row 3; with the first closed it is row 1. The result is -1 for no selection or
// a row inside a closed parent.
int MultiScreenEditor::selectedRow() const {
  const QList<QTreeWidgetItem*> s = outline_->selectedItems();
  if (s.isEmpty()) return -1;
  const std::vector<QTreeWidgetItem*> rows = ShownRows(outline_);
  const auto found = std::find(rows.begin(), rows.end(), s.front());
  return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

void MultiScreenEditor::onSelection() {
  if (refreshing_) return;
  // While recallExpansion() restores a row, its clearSelection() lands here with nothing selected.
  // Storing -1 then would wipe out the very row number about to be used as an index.
  if (!recalling_) preserveRow_ = selectedRow();
  core_.select(selectedItem());
  reloadTables();
  panels();
  showFields();
}

// Shows the panel that fits the selection: global settings for type 0, a configuration for 1, a
// screen for 2, a control for 3.
void MultiScreenEditor::panels() {
  const int type = core_.editType();
  // A screen holding a "vertices" array is edited in the vertex table, any other by its rectangle
  // fields. The item is tested for null before its key is read.
  const bool vertexScreen = type == 2 && core_.item(core_.selection()) &&
                            (*core_.item(core_.selection()))["vertices"].isArray();
  objectName_->setVisible(type != 0);
  screenEditor_->setVisible(type == 2);
  rectEditor_->setVisible(type == 2 && !vertexScreen);
  verticesBox_->setVisible(vertexScreen);
  configEditor_->setVisible(type == 1);
  controlEditor_->setVisible(type == 3);
  globalSettings_->setVisible(type == 0);
}

// Writes one string for each configuration: "0" when closed, otherwise "[" and a digit for each
// screen. An open one with three screens, the second open, gives "[010"; an open one without
// screens gives "[". Screens under a closed configuration are not recorded.
void MultiScreenEditor::saveExpansion() {
  if (refreshing_) return;
  expansion_.clear();
  for (int c = 0; c < outline_->topLevelItemCount(); ++c) {
    QTreeWidgetItem* ci = outline_->topLevelItem(c);
    std::string entry = ci->isExpanded() ? "" : "0";
    if (ci->isExpanded())
      for (int s = 0; s < ci->childCount(); ++s) entry += ci->child(s)->isExpanded() ? "1" : "0";
    expansion_.push_back(ci->isExpanded() ? "[" + entry : entry);
  }
  // Opening or closing a row shifts the numbers of those below it, so the selected row's number is
  // taken afresh.
  preserveRow_ = selectedRow();
}

void MultiScreenEditor::recallExpansion(bool restoreSelection) {
  const bool was = refreshing_;
  refreshing_ = true;
  recalling_ = true;
  // The strings are matched to configurations by position, which has a meaning only while their
  // number is unchanged. After an addition or removal all of them are thrown away and the rows
  // stay as they are.
  if (static_cast<int>(expansion_.size()) == outline_->topLevelItemCount()) {
    for (int c = 0; c < outline_->topLevelItemCount(); ++c) {
      const std::string& e = expansion_[static_cast<size_t>(c)];
      if (e.empty() || e[0] != '[') continue;
      QTreeWidgetItem* ci = outline_->topLevelItem(c);
      ci->setExpanded(true);
      // The first character is the "[", so screen s is at s + 1: in "[010" the 1 at index 2 opens
      // the second screen. The length test covers configurations that gained screens since the
      // state was saved.
      for (int s = 0; s < ci->childCount() && s + 1 < static_cast<int>(e.size()); ++s)
        if (e[static_cast<size_t>(s) + 1] == '1') ci->child(s)->setExpanded(true);
    }
  } else {
    expansion_.clear();
  }
  refreshing_ = was;
  // The row selected before the reload, by its number.
  if (restoreSelection && preserveRow_ >= 0) {
    // The rows are counted after the expansion is back, as the saved number refers to that state.
    // Unless the caller raised refreshing_, it is down again here, so the selection reaches
    // onSelection() and the core.
    const std::vector<QTreeWidgetItem*> rows = ShownRows(outline_);
    if (preserveRow_ < static_cast<int>(rows.size())) {
      outline_->clearSelection();
      rows[static_cast<size_t>(preserveRow_)]->setSelected(true);
      outline_->setCurrentItem(rows[static_cast<size_t>(preserveRow_)]);
    }
  }
  recalling_ = false;
}

void MultiScreenEditor::reloadTables() {
  const bool was = refreshing_;
  refreshing_ = true;
  // Items are rewritten in place: a table's change signal may be running
  // for one of them.
  const auto put = [](QTableWidget* table, int row, int col, const QString& text) {
    if (QTableWidgetItem* item = table->item(row, col))
      item->setText(text);
    else
      table->setItem(row, col, new QTableWidgetItem(text));
  };
  universesTable_->setRowCount(core_.universeCount());
  for (int i = 0; i < core_.universeCount(); ++i)
    put(universesTable_, i, 0, QString::fromStdString(core_.universeText(i)));
  vertexTable_->setRowCount(core_.vertexCount());
  for (int row = 0; row < core_.vertexCount(); ++row) {
    // A row for which the core has no vertex is shown as zeros.
    const std::optional<RemapEditVertex> v = core_.vertexAtRow(row);
    const float values[5] = {v ? v->x : 0, v ? v->y : 0, v ? v->z : 0, v ? v->u : 0, v ? v->v : 0};
    // Cells show whole numbers, so 12.6 reads "13". The core keeps its own value, because
    // refreshing_ stops the change signal from storing the rounded text.
    for (int col = 0; col < 5; ++col) put(vertexTable_, row, col, QString::asprintf("%0.0f", values[col]));
  }
  refreshing_ = was;
}

// Writes the core's fields into the widgets. It replaces the text of all fields, so values typed
// but not yet committed are lost.
void MultiScreenEditor::showFields() {
  const bool was = refreshing_;
  refreshing_ = true;
  const RemapEditorFields& f = core_.fields;
  for (auto& [edit, member] : textFields_) edit->setText(QString::fromStdString(f.*member));
  static const char* const kAct[] = {"toActTop", "toActLeft", "toActWidth", "toActHeight"};
  static const char* const kTex[] = {"toTexTop", "toTexLeft", "toTexWidth", "toTexHeight"};
  for (int i = 0; i < 4; ++i) {
    // The results are used without a null test, so these names must stay the same as those given
    // in build().
    findChild<QLineEdit*>(kAct[i])->setText(QString::fromStdString(f.act[i]));
    findChild<QLineEdit*>(kTex[i])->setText(QString::fromStdString(f.tex[i]));
  }
  ortho_->setChecked(f.ortho);
  show2D_->setChecked(f.show2D);
  show3D_->setChecked(f.show3D);
  universe_->clear();
  for (size_t i = 0; i < f.universeTitles.size(); ++i)
    universe_->addItem(QString::fromStdString(f.universeTitles[i]), f.universeTags[i]);
  // findData() answers -1 for a value with no entry, and the box then shows no choice. The same
  // holds for the parameter and the format.
  universe_->setCurrentIndex(universe_->findData(f.universe));
  parameter_->setCurrentIndex(parameter_->findData(f.parameter));
  format_->setCurrentIndex(format_->findData(f.format));
  scaleMode_->setCurrentIndex(f.scaleMode);
  // The range comes before the value, because a slider clamps to its range: going from a maximum
  // of 99 to 255 with value 200, the other order would leave it at 99.
  controlSlider_->setRange(0, f.sliderMax);
  controlSlider_->setValue(f.sliderValue);
  sliderLabel_->setText(QString::fromStdString(f.sliderLabel));
  maxLabel_->setText(QString::fromStdString(f.maxLabel));
  addButton_->clear();
  for (const std::string& t : f.addMenu) addButton_->addItem(QString::fromStdString(t));
  fileModeFile_->setChecked(f.segment == 0);
  fileModeLive_->setChecked(f.segment == 1);
  pathText_->setText(QString::fromStdString(f.pathText));
  pathText_->setVisible(f.pathShown);
  saveButton_->setVisible(f.saveButtonShown);
  resendLabel_->setVisible(f.resendLabelShown);
  resendLabel_->setText(QString::fromStdString(f.resendText));
  screenEditor_->setTitle(QString::fromStdString(f.screenBoxTitle));
  configEditor_->setTitle(QString::fromStdString(f.configBoxTitle));
  refreshing_ = was;
}

// ---- Clipboard ----

void MultiScreenEditor::performCopy() {
  if (selectedItem().type == 0) return;
  const std::optional<std::string> entry = core_.copyText();
  if (!entry) return;
  auto* mime = new QMimeData;
  mime->setData(kRemapPasteboardType, QByteArray::fromStdString(*entry));
  QApplication::clipboard()->setMimeData(mime);
}

void MultiScreenEditor::performCut() {
  // The copy must come first, while the item still exists.
  performCopy();
  core_.keyHandlerDeleteItem(51);
  reloadOutline();
}

void MultiScreenEditor::performPaste() {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  // Only data under the editor's own type is accepted; ordinary text on the clipboard is ignored.
  if (!mime || !mime->hasFormat(kRemapPasteboardType)) return;
  // Taken before the paste, so the selection goes back to the same indices afterwards, whatever
  // the paste added.
  const RemapItem keep = core_.selection();
  core_.paste(mime->data(kRemapPasteboardType).toStdString());
  reloadOutline();
  selectItem(keep);
}

// ---- Visibility ----

void MultiScreenEditor::show(QWidget* tabPage) {
  // Moves the editor only when the page differs, so repeated calls don't add it to the layout
  // again. A null page leaves it where it is.
  if (tabPage && parentWidget() != tabPage) {
    auto* l = tabPage->layout() ? tabPage->layout() : new QVBoxLayout(tabPage);
    setParent(tabPage);
    l->addWidget(this);
    tabPage_ = tabPage;
  }
  // Must follow setParent(), which hides a widget even when it was visible before.
  QWidget::show();
  // The contains() test keeps a second call from inserting the menu twice. With no "Window" menu,
  // before stays null and the menu goes at the end of the bar.
  if (gMenuBar && !gMenuBar->actions().contains(menu_->menuAction())) {
    QAction* before = nullptr;
    for (QAction* a : gMenuBar->actions())
      if (a->text() == "Window") before = a;
    gMenuBar->insertMenu(before, menu_);
  }
  privateUpdateVisible(isEditorVisible());
}

bool MultiScreenEditor::isEditorVisible() const {
  // An editor that was not put on a tab page is judged by its own visibility alone.
  if (!tabPage_) return isVisible();
  // The page of the nearest tab view holding the editor (a tab view keeps
  // its pages in a stack of its own) must be its chosen one.
  for (QWidget* w = tabPage_; w; w = w->parentWidget()) {
    QWidget* stack = w->parentWidget();
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    // indexOf() is 0 or more only when w is itself a page of that tab view; otherwise the walk
    // goes on to the next parent. If no tab view is found, the window's visibility alone decides.
    if (tabs && tabs->indexOf(w) >= 0) {
      if (tabs->currentWidget() != w) return false;
      break;
    }
  }
  return tabPage_->window() && tabPage_->window()->isVisible();
}

// Shows or hides the menu, then decides between the editor and the server's status.
void MultiScreenEditor::privateUpdateVisible(bool visible) {
  menu_->menuAction()->setVisible(visible);
  if (visible && core_.fileMode()) {
    statusView_->hide();
    // File mode works without a server, so the status view goes and the container's direct
    // children come back, in case the status had replaced them. The choice of panel inside them is
    // left as panels() made it.
    for (QObject* child : container_->children())
      if (auto* w = qobject_cast<QWidget*>(child); w && w != statusView_) w->setVisible(true);
    return;
  }
  // The core is updated and the fields are written only when hideIfNeeded() answers false.
  if (!ZvOutputsIFDEFs::hideIfNeeded(container_, nullptr, nullptr, statusView_)) {
    core_.update();
    showFields();
  }
}

}  // namespace zelo
