/*
 * Runs a scrolling list of preferences that can stand beside a second list for another server. The
 * left instance owns the frame, and the right one places its view and labels in it. Both work over
 * a dictionary, into which they also write layout keys such as height, origin and visibility.
 * Repeated calls of update() drive the list and, through updateValues(), fetch visible rows that
 * lack a value: directly on the left, by notification on the right. Selecting a row puts a panel
 * or live control over it; their signals meet in actionProc(), and a resulting value goes through
 * setNewPrefValue() to sendValue().
 */
#include "ui/control/ZvRemoteControlList.h"
#include "ui/control/PrefListStyle.h"

#include <QApplication>
#include <QColorDialog>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <chrono>

#include "app/AppServices.h"
#include "app/ControllerKeys.h"
#include "control/NetworkInterfaceManager.h"
#include "control/NetworkInterfaces.h"
#include "control/ServerClock.h"
#include "control/StatusService.h"
#include "control/ZeloObject.h"
#include "core/LogPrintf.h"
#include "core/Prefs.h"
#include "core/StringFormat.h"
#include "core/TnLog.h"
#include "media/VideoPreviewViewController.h"
#include "ui/control/CameraSettingsPanel.h"
#include "ui/control/VideoPreviewView.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/HudTextField.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/SeparablePanelGeometry.h"
#include "ui/toolkit/VEditableTextDelegate.h"
#include "ui/toolkit/VEditableTextField.h"

namespace zelo {

using preflist::ListTheme;
using preflist::Q;
using preflist::QS;

namespace {

// The two sides are made and destroyed as a pair. gRight owns the right list, while the left
// list's right_ merely points at it; the right list finds its partner through gLeft.
std::unique_ptr<ZvRemoteControlList> gLeft, gRight;
// Nesting depth of setDictionary(), counted over both sides. The call can come back to itself
// through selectPref() and refreshPref(); at depth two a further call returns at once, which ends
// the loop.
int gSetDictionaryDepth = 0;
// Set while privateSelectPref() runs on either side. A selectPref() arriving from within, for
// instance by way of refreshPref() and setDictionary(), then leaves the selection alone instead of
// recursing.
bool gSelecting = false;

RemoteControlListServices& Services() {
  static RemoteControlListServices s;
  return s;
}

CameraSettingsPanelFactory& PanelFactory() {
  static CameraSettingsPanelFactory f;
  return f;
}

// Gives -1 for a null or untagged widget. Zero could not serve for that, because it is the tag of
// the live check box.
int TagOf(const QWidget* w) {
  const QVariant v = w ? w->property("tag") : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

// The tag is the number by which controlInView() finds a control and actionProc() tells what was
// operated. The widget is returned so that the call can wrap a new expression.
template <class W>
W* Tagged(W* w, int tag, const char* name = nullptr) {
  w->setProperty("tag", tag);
  if (name) w->setObjectName(name);
  return w;
}

// A pop-up that tells the list when its menu is about to open and when it
// has closed.
class NoticingPopUp : public HudPopUpButton {
 public:
  using HudPopUpButton::HudPopUpButton;
  // willPopUp runs before the base class opens the menu, so item texts changed by the handler
  // already show in it; didClose runs after the base class has hidden it. Either may be left
  // empty.
  std::function<void()> willPopUp, didClose;
  void showPopup() override {
    if (willPopUp) willPopUp();
    HudPopUpButton::showPopup();
  }
  void hidePopup() override {
    HudPopUpButton::hidePopup();
    if (didClose) didClose();
  }
};

// The remove/add control: segment 0 removes, 1 adds.
class SegmentedControl : public QWidget {
 public:
  // The two buttons live inside one widget, so that both report through the same action with this
  // control as the sender.
  explicit SegmentedControl(QWidget* parent) : QWidget(parent) {
    auto* remove = new HudButton("-", this);
    auto* add = new HudButton("+", this);
    remove->setGeometry(0, 0, 24, 22);
    add->setGeometry(24, 0, 24, 22);
    resize(48, 22);
    QObject::connect(remove, &QPushButton::clicked, this, [this] { choose(0); });
    QObject::connect(add, &QPushButton::clicked, this, [this] { choose(1); });
  }
  int selectedSegment = -1;
  std::function<void(SegmentedControl*)> action;
  void choose(int segment) {
    // Stored before the action runs, because actionProc() reads the segment back from the sender.
    selectedSegment = segment;
    if (action) action(this);
  }
};

// A value text from the local store into an entry: lists and dictionaries
// as property lists or JSON (the store's own form), anything else as text.
void StoreLocalValue(const std::string& text, Value& entry) {
  const std::string type = EntryText(entry, "_type");
  Value stored(text);
  if (type == "s_array" || type == "dict")
    if (std::optional<Value> v = PrefContainer(stored)) stored = std::move(*v);
  // When a list or dictionary text gives no container, the text itself is stored. The entry still
  // gains a _value, so updateValues() does not fetch the row again at each pass.
  entry.set("_value", std::move(stored));
}

}  // namespace

// Affects panels made from now on. The constructor builds the camera panel of each side, so the
// factory has to be set before create() to reach them.
void SetCameraSettingsPanelFactory(CameraSettingsPanelFactory factory) {
  PanelFactory() = std::move(factory);
}

// A factory that is unset or returns null falls back to the plain panel, so callers get a usable
// widget; buildPanels() relies on this and does not test the result.
CameraSettingsPanel* MakeCameraSettingsPanel(QWidget* parent) {
  if (PanelFactory())
    if (CameraSettingsPanel* p = PanelFactory()(parent)) return p;
  auto* p = new CameraSettingsPanel(parent);
  p->resize(360, 120);
  return p;
}

// ---- Views ----

ZvRemoteControlListView::ZvRemoteControlListView(ZvRemoteControlList* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  // Without tracking, Qt sends move events only while a button is held, and the controller would
  // not hear of plain hovering.
  setMouseTracking(true);
  setAutoFillBackground(false);
}

void ZvRemoteControlListView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // The list view lies in the scrolled document, and the document in the scroll area's viewport,
  // hence the grandparent.
  QWidget* viewport = parentWidget() && parentWidget()->parentWidget() ? parentWidget()->parentWidget() : nullptr;
  QRect visible = rect();
  // The viewport's area in this view's coordinates: scrolled down by 300 with a viewport 400 high,
  // it starts at y 300 and is 400 high. Uniting it with the event's rectangle below keeps an area
  // that Qt wants painted from counting as out of sight.
  if (viewport) visible = QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()).intersected(rect());
  controller_->drawRect(p, event->rect(), visible.united(event->rect()));
}

void ZvRemoteControlListView::mousePressEvent(QMouseEvent* event) {
  controller_->mouseDown(event->position(), event->buttons());
}

void ZvRemoteControlListView::mouseMoveEvent(QMouseEvent* event) {
  controller_->mouseMoved(event->position());
}

void ZvRemoteControlListView::leaveEvent(QEvent*) {
  controller_->mouseExited();
}

// ---- Creation ----

ZvRemoteControlList* ZvRemoteControlList::create() {
  // A later call returns the pair already made and builds nothing.
  if (gLeft) return gLeft.get();
  gLeft.reset(new ZvRemoteControlList(false));
  gRight.reset(new ZvRemoteControlList(true));
  ZvRemoteControlList* left = gLeft.get();
  left->right_ = gRight.get();
  // The right side's views live in the left one's.
  ZvRemoteControlList* right = gRight.get();
  // The right view has no parent until here. From now on the left side's widget tree deletes it,
  // which is why the right list's destructor leaves its views alone.
  right->view_->setParent(left->document_);
  right->nameField_->setParent(left->baseView_);
  right->helpText_->setParent(left->baseView_);
  left->copying_ = new ZvCopyingControls(left, left->document_);
  left->setFixtureName("");
  right->setFixtureName("");
  left->setupCompareMenu();
  left->stopComparing();
  // Comes last because it places and hides the right side's views and the copying strip, and so
  // needs right_ and copying_ set.
  left->layoutBaseView();
  return left;
}

ZvRemoteControlList* ZvRemoteControlList::leftList() {
  return gLeft.get();
}

void ResetRemoteControlListComparison();

void ZvRemoteControlList::destroyAll() {
  ResetRemoteControlListComparison();
  // The base view's address is taken while the left list still exists. The lists go before the
  // widgets: destroying them cuts the signal connections that have them as context and removes the
  // resize filter, so deleting the widgets does not reach a destroyed list that way.
  if (gLeft && gLeft->baseView_) {
    QWidget* base = gLeft->baseView_.data();
    gRight.reset();
    gLeft.reset();
    delete base;
  } else {
    gRight.reset();
    gLeft.reset();
  }
}

// A hook may be left empty: the code here tests one before calling it and, where it has a
// substitute, uses that, such as IsFullScreenMode() for the full-screen test.
void ZvRemoteControlList::setServices(RemoteControlListServices services) {
  Services() = std::move(services);
}

const RemoteControlListServices& ZvRemoteControlList::services() {
  return Services();
}

ZvRemoteControlList::ZvRemoteControlList(bool right)
    : isRight_(right), metrics_(InitRemoteControlListMetrics()), rects_(RowRectsFor(metrics_)) {
  // The views come first, because buildPanels() makes its panels children of view_.
  buildViews();
  buildPanels();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  observers_.emplace_back(center, center.addObserver(
                                      kZeloPrefIncrNotification,
                                      [this](const Notification& n) {
                                        const Value* info = std::any_cast<Value>(&n.userInfo);
                                        // A missing type is read as -1, which
                                        // prefIncrNotification() rejects. Both sides listen to
                                        // this notification, while the capture connection reply
                                        // below is for the left one alone.
                                        if (info) prefIncrNotification((*info)["type"].intValue(-1));
                                      },
                                      Delivery::MainThread));
  if (!isRight_)
    observers_.emplace_back(center, center.addObserver(
                                        kZeloOstrelToZvRemoteControlList,
                                        [this](const Notification& n) {
                                          // std::any matches the stored type exactly, so the
                                          // sender must post a shared_ptr<void>; a shared_ptr to
                                          // the controller's own type would be ignored.
                                          if (auto* p = std::any_cast<std::shared_ptr<void>>(&n.userInfo))
                                            captureConnectionReply(*p);
                                        },
                                        Delivery::MainThread));
}

ZvRemoteControlList::~ZvRemoteControlList() {
  observers_.clear();
  if (isRight_) {
    // Its views belong to the left list's base view.
    return;
  }
  // The preview is created without a parent, so the list deletes it itself. With no preview this
  // deletes null, which does nothing.
  delete preview_.data();
}

void ZvRemoteControlList::buildViews() {
  const RemoteControlListMetrics& m = metrics_;
  view_ = new ZvRemoteControlListView(this);
  view_->setObjectName(isRight_ ? "rightListView" : "listView");
  view_->resize(m.listWidth, 100);
  nameField_ = new QLabel;
  nameField_->setObjectName(isRight_ ? "rightFixNameText" : "toFixNameText");
  helpText_ = new QLabel;
  helpText_->setObjectName(isRight_ ? "rightHelpText" : "toHelpText");
  checkBox_ = Tagged(new HudCheckBox(view_), 0, "liveCheckBox");
  checkBox_->resize(16, 16);
  checkBox_->hide();
  // The clicked signal comes from the user, not from setChecked(), so placeLiveControl() can set
  // the box without storing a value.
  QObject::connect(checkBox_, &QCheckBox::clicked, this, [this] { actionProc(checkBox_); });
  textField_ = Tagged(new VEditableTextField(view_), 1, "liveTextField");
  textField_->resize(100, 17);
  textField_->hide();
  VEditableTextDelegate::editableField(textField_, [this](VEditableTextField* f) { actionProc(f); });
  // What follows is the shared frame, built on the left side alone. Code that runs for both sides
  // therefore tests scroll_ and searchField_ before using them.
  if (isRight_) return;

  baseView_ = new QWidget;
  baseView_->setObjectName("toPrefsListBaseView");
  // The list fills the panel it is placed in, and follows its size.
  baseView_->setProperty("zeloAutoresizingMask", uint32_t(kViewWidthSizable | kViewHeightSizable));
  baseView_->setAutoFillBackground(true);
  QPalette pal = baseView_->palette();
  pal.setColor(QPalette::Window, Q(Color::normalSolidFill(), QColor(40, 40, 40)));
  pal.setColor(QPalette::WindowText, Q(ListTheme()->textColor(), Qt::white));
  baseView_->setPalette(pal);
  baseView_->resize(m.comparisonWidth + 60, 500);
  nameField_->setParent(baseView_);
  helpText_->setParent(baseView_);
  searchField_ = new QLineEdit(baseView_);
  searchField_->setObjectName("toSearchField");
  searchField_->setPlaceholderText("Search");
  // Return both remembers the text and searches for it; typing alone does neither.
  QObject::connect(searchField_, &QLineEdit::returnPressed, this, [this] {
    rememberSearch(searchField_->text().toStdString());
    findNext();
  });
  setupSearchFieldMenu();
  gearButton_ = new HudButton("Prefs", baseView_);
  gearButton_->hide();  // the program gives no commands menu
  QObject::connect(gearButton_, &QPushButton::clicked, this, [this] { showActionMenu(); });
  compareButton_ = new HudButton("Compare", baseView_);
  compareButton_->setObjectName("toCompareButton");
  compareButton_->setCheckable(true);
  QObject::connect(compareButton_, &QPushButton::clicked, this, [this](bool on) { compareButtonClicked(on); });
  auto* compare = new NoticingPopUp(baseView_);
  // Opening the compare pop-up starts the search for other servers.
  compare->willPopUp = [this] {
    clearUISleeping();
    startupZvO_Control_Status();
  };
  comparePopUp_ = compare;
  comparePopUp_->setObjectName("toComparePopUp");
  QObject::connect(comparePopUp_, QOverload<int>::of(&QComboBox::activated), this,
                   [this](int index) { comparePopUpChosen(index); });
  header_ = new QLabel("  Preference", baseView_);
  header_->setObjectName("toHeaderOnly");
  scroll_ = new QScrollArea(baseView_);
  scroll_->setObjectName("toListScrollView");
  // resizeIfNeeded() sets the document's size. A scroll area allowed to resize its widget would
  // override that.
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document_ = new QWidget;
  document_->setObjectName("scrollContentView");
  document_->setAutoFillBackground(true);
  QPalette dp = document_->palette();
  dp.setColor(QPalette::Window, Q(ListTheme()->emptyTableColor(), QColor(30, 30, 30)));
  document_->setPalette(dp);
  view_->setParent(document_);
  scroll_->setWidget(document_);
  // Scrolling changes the visible part that paintEvent() hands to the drawing code, so whole views
  // are repainted rather than just the strip that came into sight.
  QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { setNeedsDisplayAll(); });
  // The base view lays itself out again when resized.
  class Relayout : public QObject {
   public:
    explicit Relayout(ZvRemoteControlList* list) : QObject(list), list_(list) {}
    bool eventFilter(QObject*, QEvent* e) override {
      // layoutBaseView() moves and sizes children of the base view, not the base view itself, so
      // handling the event here does not cause another one. Returning false lets the base view
      // process the event as usual.
      if (e->type() == QEvent::Resize || e->type() == QEvent::Show) list_->layoutBaseView();
      return false;
    }
    ZvRemoteControlList* list_;
  };
  baseView_->installEventFilter(new Relayout(this));
}

// Builds one hidden panel for each editor kind, used again for each row of that kind and filled by
// loadEditValues(). The tags tie the parts together: 1000 picks the item, 1001 edits its text,
// 1002 commits, 1003 removes or adds, 1100 offers the allowed texts, 1009 is the plain choice, and
// numbers from 2001 are numeric fields. actionProc() switches on the same numbers, so change both
// together.
void ZvRemoteControlList::buildPanels() {
  QWidget* host = view_;
  auto panel = [&](const char* name, int w, int h) {
    auto* p = new QWidget(host);
    p->setObjectName(name);
    p->resize(w, h);
    p->hide();
    return p;
  };
  // activated and editingFinished report the user's input; setCurrentIndex() and setText() do not
  // emit them. loadEditValues() can therefore fill a panel without each control calling
  // actionProc().
  auto hookUp = [this](QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      QObject::connect(b, &QAbstractButton::clicked, this, [this, w] { actionProc(w); });
    else if (auto* c = qobject_cast<QComboBox*>(w))
      QObject::connect(c, QOverload<int>::of(&QComboBox::activated), this, [this, w] { actionProc(w); });
    else if (auto* f = qobject_cast<QLineEdit*>(w))
      QObject::connect(f, &QLineEdit::editingFinished, this, [this, w] { actionProc(w); });
    return w;
  };
  auto popUp = [&](QWidget* p, int tag, int x, int y, int w) {
    auto* c = Tagged(new NoticingPopUp(p), tag);
    c->setGeometry(x, y, w, 22);
    if (tag == 1000) {
      // While its menu is open an item title also shows the item's text.
      c->willPopUp = [this, c] { showItemValuesInSelector(c); };
      // The refill waits until the popup's closing is over. Clearing the items inside hidePopup()
      // could take away the item just chosen before its activated signal is handled.
      c->didClose = [this] { QTimer::singleShot(100, this, [this] { reloadArrayItemSelector(); }); };
    }
    return hookUp(c);
  };
  auto field = [&](QWidget* p, int tag, int x, int y, int w) {
    auto* f = Tagged(new HudTextField(p), tag);
    f->setGeometry(x, y, w, 20);
    return hookUp(f);
  };
  auto button = [&](QWidget* p, int tag, const char* title, int x, int y, int w) {
    auto* b = Tagged(new HudButton(title, p), tag);
    b->setGeometry(x, y, w, 22);
    return hookUp(b);
  };
  auto segmented = [&](QWidget* p, int x, int y) {
    auto* s = Tagged(new SegmentedControl(p), 1003);
    s->move(x, y);
    // This control is neither a button, a combo box nor a line edit, so hookUp() would not connect
    // it.
    s->action = [this](SegmentedControl* c) { actionProc(c); };
    return s;
  };
  auto label = [&](QWidget* p, int tag, int x, int y, int w) {
    auto* l = Tagged(new QLabel(p), tag);
    l->setGeometry(x, y, w, 18);
    return l;
  };
  const int W = metrics_.valueColumnWidth;
  // String list.
  stringListView_ = panel("stringListView", W, 80);
  popUp(stringListView_, 1000, 4, 2, 120);
  field(stringListView_, 1001, 128, 2, W - 132);
  button(stringListView_, 1002, "Commit", 4, 28, 70);
  segmented(stringListView_, 80, 28);
  popUp(stringListView_, 1100, 132, 28, 120);
  label(stringListView_, 1101, 4, 56, W - 8);
  // List.
  listSelectorView_ = panel("listSelectorView", W, kPrefRowHeight);
  popUp(listSelectorView_, 1009, W - (metrics_.popUpWidth + 1), 1, metrics_.popUpWidth);
  // Effect.
  effectEditorView_ = panel("effectEditorView", W, 54);
  label(effectEditorView_, 999, 4, 4, 40)->setText("SEL");
  // The fields stand at x 48, 100, 152, 204 and 256 with tags 2001 to 2005. They match
  // editorValues_ 0 to 4, the order in which commitEditValues() writes them.
  for (int i = 0; i < 5; ++i) field(effectEditorView_, 2001 + i, 48 + i * 52, 2, 48);
  button(effectEditorView_, 1002, "Commit", 4, 28, 70);
  // Alignment rectangles.
  alignmentEditorView_ = panel("alignmentEditorView", W, 110);
  popUp(alignmentEditorView_, 1000, 4, 2, 120);
  button(alignmentEditorView_, 1002, "Commit", 128, 2, 70);
  segmented(alignmentEditorView_, 204, 2);
  // Tags 2001 to 2004 take the four numbers of the item's rectangle in the order of its text; 2005
  // below takes the line width.
  for (int i = 0; i < 4; ++i) field(alignmentEditorView_, 2001 + i, 4 + i * 60, 30, 56);
  button(alignmentEditorView_, 1004, "Colour", 248, 30, 60);
  popUp(alignmentEditorView_, 1005, 4, 56, 80);
  popUp(alignmentEditorView_, 1006, 88, 56, 80);
  field(alignmentEditorView_, 2005, 172, 56, 40);
  field(alignmentEditorView_, 1007, 4, 84, 160);
  auto* cross = Tagged(new HudCheckBox("Cross", alignmentEditorView_), 1008);
  cross->setGeometry(170, 84, 80, 20);
  hookUp(cross);
  // In these two pop-ups the item's index is itself the value: loadEditValues() uses rhs (0 or 1)
  // and group (0 to 7) directly as the current index, so the items must stay in counting order
  // from 0.
  for (int i = 0; i < 2; ++i) {
    qobject_cast<QComboBox*>(controlInView(alignmentEditorView_, 1005))->addItem(QString::number(i));
  }
  for (int i = 0; i < 8; ++i)
    qobject_cast<QComboBox*>(controlInView(alignmentEditorView_, 1006))->addItem(QString::number(i));
  // Camera settings.
  cameraSettingsView_ = MakeCameraSettingsPanel(host);
  cameraSettingsView_->setObjectName("cameraSettingsView");
  // With this tag actionProc() takes the panel's whole dictionary as the new value as soon as the
  // panel reports a change, without a commit button.
  cameraSettingsView_->setProperty("tag", CameraSettingsPanel::kTag);
  cameraSettingsView_->setAction([this](CameraSettingsPanel* p) { actionProc(p); });
  cameraSettingsView_->hide();
}

// Null means that the row has no panel; setupHeightForPref() then gives it the plain row height,
// and a selection falls back to a live control.
QWidget* ZvRemoteControlList::panel(PrefPanel kind) const {
  switch (kind) {
    case PrefPanel::kStringList:
      return stringListView_;
    case PrefPanel::kList:
      return listSelectorView_;
    case PrefPanel::kEffect:
      return effectEditorView_;
    case PrefPanel::kAlignment:
      return alignmentEditorView_;
    case PrefPanel::kCameraSettings:
      return cameraSettingsView_;
    default:
      return nullptr;
  }
}

// Looks at direct children only and returns the first with the tag. A null view gives null, so
// callers may pass selectedPanel_ untested, but they have to test the result.
QWidget* ZvRemoteControlList::controlInView(QWidget* view, int tag) {
  if (!view) return nullptr;
  for (QObject* o : view->children())
    if (auto* w = qobject_cast<QWidget*>(o); w && TagOf(w) == tag) return w;
  return nullptr;
}

ZvRemoteControlList* ZvRemoteControlList::otherSide() const {
  return isRight_ ? gLeft.get() : right_;
}

void ZvRemoteControlList::layoutBaseView() {
  if (isRight_ || !baseView_) return;
  const RemoteControlListMetrics& m = metrics_;
  // The lower limit keeps the scroll area's height positive: 120 - 52 - 24 leaves 44. At a height
  // of 500 the scroll area gets 424 and ends at y 476, two above the help text at 478.
  const int H = std::max(baseView_->height(), 120);
  nameField_->setGeometry(8, 4, 200, 20);
  searchField_->setGeometry(214, 4, 150, 20);
  compareButton_->setGeometry(m.compareButtonX, 2, 90, 24);
  comparePopUp_->setGeometry(m.comparePopUpX, 2, 280, 24);
  header_->setGeometry(0, 30, m.singleListWidth, 20);
  const bool cmp = comparing();
  scroll_->setGeometry(0, 52, cmp ? m.comparisonWidth : m.singleListWidth, H - 52 - 24);
  helpText_->setGeometry(4, H - 22, m.listWidth, 20);
  if (right_) {
    right_->nameField_->setGeometry(m.rightListX, 30, m.listWidth, 20);
    right_->helpText_->setGeometry(m.rightListX + 4, H - 22, m.listWidth, 20);
    right_->nameField_->setVisible(cmp);
    right_->helpText_->setVisible(cmp);
    right_->view_->setVisible(cmp);
  }
  if (copying_) copying_->setVisible(cmp);
  resizeIfNeeded();
}

void ZvRemoteControlList::setWindowLimits() {
  if (isRight_ || !baseView_) return;
  QWidget* window = baseView_->window();
  // The edge is reckoned with the full comparison width, even if the scroll area is narrower now.
  // With the list ending at 1200 and the pop-up at 1100 the window needs 1250; a wider window is
  // left as it is, since this only enlarges.
  const int listRight = baseView_->mapTo(window, QPoint(scroll_->x() + metrics_.comparisonWidth, 0)).x();
  const int popUpRight = comparePopUp_->mapTo(window, QPoint(comparePopUp_->width(), 0)).x();
  const int wanted = std::max(listRight, popUpRight) + 50;
  if (window->width() < wanted) window->resize(wanted, window->height());
}

// May be called on either side but works on the left one, which holds the document. Both views and
// the copying strip get one height, the largest of the two lists and the viewport: lists of 900
// and 600 in a viewport of 424 give 900. The views thus reach the bottom even when a list is
// short.
void ZvRemoteControlList::resizeIfNeeded() {
  ZvRemoteControlList* left = isRight_ ? gLeft.get() : this;
  if (!left || !left->document_) return;
  const RemoteControlListMetrics& m = metrics_;
  int h = left->desiredHeight_;
  if (left->comparing() && left->right_) h = std::max(h, left->right_->desiredHeight_);
  h = std::max({h, left->scroll_->viewport()->height(), 1});
  const bool cmp = left->comparing();
  left->document_->resize(cmp ? m.rightListX + m.listWidth : m.listWidth, h);
  left->view_->setGeometry(0, 0, m.listWidth, h);
  if (left->copying_) left->copying_->setGeometry(m.listWidth, 0, m.copyStripWidth, h);
  if (left->right_) left->right_->view_->setGeometry(m.rightListX, 0, m.listWidth, h);
  left->setNeedsDisplayAll();
}

// The right side passes the request to the left, so a change on either side repaints both lists
// and the strip between them.
void ZvRemoteControlList::setNeedsDisplayAll() {
  if (isRight_) {
    if (gLeft) gLeft->setNeedsDisplayAll();
    return;
  }
  view_->update();
  if (comparing()) {
    if (right_) right_->view_->update();
    if (copying_) copying_->update();
  }
}

void ZvRemoteControlList::setFixtureName(const std::string& name) {
  nameField_->setText(QS(name));
  if (isRight_) return;
  // A list is not compared with itself: taking the name of the server on the right ends the
  // comparison, as does an empty name.
  if ((right_ && comparing() && name == right_->fixtureName()) || name.empty()) stopComparing();
  if (name.size() > 5) {
    nameField_->adjustSize();
    nameField_->resize(nameField_->width(), 20);
    searchField_->move(nameField_->x() + nameField_->width() + 6, searchField_->y());
  }
  setupCompareMenu();
}

std::string ZvRemoteControlList::fixtureName() const {
  return nameField_->text().toStdString();
}

// ---- The model ----

Value* ZvRemoteControlList::mutableEntry(const std::string& key) {
  // The result points into dict_. Fetch it again after setDictionary() or a call that can lead
  // there, such as selectPref() or refreshPref(). Items that are not dictionaries, such as the
  // sorted key list, give null.
  if (!dict_) return nullptr;
  Value* e = dict_->find(key);
  return e && e->isDictionary() ? e : nullptr;
}

const Value* ZvRemoteControlList::entry(const std::string& key) const {
  return dict_ ? PrefEntry(*dict_, key) : nullptr;
}

// Returned by value, so a loop over the keys is not disturbed when its body changes entries or
// replaces the dictionary.
std::vector<std::string> ZvRemoteControlList::sortedKeys() const {
  return dict_ ? SortedKeysOf(*dict_) : std::vector<std::string>{};
}

void ZvRemoteControlList::setLocalZeloAppPrefs(const Value& schema) {
  if (gSetDictionaryDepth >= 2) return;
  // A schema that is not a dictionary is taken as an empty one, which gives an empty list rather
  // than an error.
  auto copy = std::make_shared<Value>(schema.isDictionary() ? schema : Value(Dictionary{}));
  if (fixtureName().empty()) {
    static const std::string computer = Services().computerName ? Services().computerName() : CopyComputerName();
    setFixtureName("Zelo on " + computer);
  }
  // dict_ still points at the previous dictionary when setDictionary() starts and looks up the old
  // entry. This reference keeps that dictionary alive until the call is over.
  std::shared_ptr<Value> old = localPrefs_;
  localPrefs_ = copy;
  setDictionary(localPrefs_.get(), localPrefs_);
}

// Makes the dictionary the list's model or, given the one already shown, takes up changes made in
// it. The owner is kept so that the dictionary lives as long as it is shown. The numbered steps
// depend on their order: the test for reselecting needs the old model, and the heights need the
// final selection.
void ZvRemoteControlList::setDictionary(Value* dictionary, std::shared_ptr<void> owner) {
  if (gSetDictionaryDepth >= 2) return;
  ++gSetDictionaryDepth;
  // 1.
  bool reselect = false;
  // Has to come before step 2, because entry() still reads the old dictionary here while now comes
  // from the new one. The row is selected again if the dictionary is another object, if either one
  // lacks the key, or if the content differs.
  if (selectedPrefName_) {
    const std::string& key = *selectedPrefName_;
    const Value* now = dictionary ? PrefEntry(*dictionary, key) : nullptr;
    if (dictionary != dict_ || !now || !entry(key)) {
      reselect = true;
    } else {
      // The list's own layout keys do not make an entry differ.
      auto plain = [](Value e) {
        for (const char* k : {kHeightKey, kYOriginKey, kVisibleKey, kNeedsRefreshKey, "_prefUpdates"}) e.remove(k);
        return e;
      };
      // The entry may have been changed in place, so it is compared with the copies taken when the
      // row was selected, not with the dictionary.
      reselect = plain(*now) != plain(selectedPrefDict_) || (*now)["_value"] != selectedPrefValues_;
    }
  }
  // 2.
  if (dictionary != dict_) {
    dict_ = dictionary;
    dictOwner_ = std::move(owner);
  }
  // 3.
  if (dict_ && dict_->isDictionary() && !(*dict_)[kSortedKeysKey].isArray())
    dict_->set(kSortedKeysKey, Value(BuildSortedKeys(*dict_)));
  // 4.
  hideLiveControls();
  // 5.
  if (reselect) {
    selectPref(selectedPrefName_, false);
    // Drops a scroll request that is still waiting, so that a refresh of the data does not move
    // the list under the user.
    scrollItemToVisible_.reset();
  }
  // 6.
  if (selectedPanel_ && selectedPrefName_)
    if (Value* e = mutableEntry(*selectedPrefName_)) e->set(kHeightKey, selectedPanel_->height());
  // 7.
  recalculateHeight();
  // The selected row's live control, hidden in step 4, stands at its row
  // again (as its drawing would place it).
  if (selectedPrefName_ && !selectedPanel_ && selectedRectFound_ && !checkBox_->isVisible() &&
      !textField_->isVisible())
    if (const Value* e = entry(*selectedPrefName_); e && e->contains("_value") && !cannotCompareOrEdit_)
      placeLiveControl(*selectedPrefName_, *e);
  --gSetDictionaryDepth;
}

void ZvRemoteControlList::hideLiveControls() {
  checkBox_->hide();
  // A field that is being typed in stays. privateSelectPref() hides it itself when the selection
  // really moves to another row.
  if (!textField_->hasFocus()) textField_->hide();
}

// Seconds from an arbitrary start, good only for differences. The steady clock does not jump when
// the system time is set; clock_ replaces it if present.
double ZvRemoteControlList::clockNow() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Puts the list to sleep while the program is full screen and wakes it afterwards. update() calls
// this before any fetching and stops there while uiSleeping_ is set.
void ZvRemoteControlList::stepSleeping() {
  const bool fullScreen = Services().fullScreen ? Services().fullScreen() : IsFullScreenMode();
  if (fullScreen) {
    // wasInFullScreen_ stays set when clearUISleeping() wakes the list early. A list woken by the
    // user therefore stays awake until full screen has been left and entered again.
    if (!wasInFullScreen_) {
      uiSleeping_ = wasInFullScreen_ = true;
      stopComparing();
      // Has to be set before selectPref() below. With it that call clears the selection; without
      // it a call with no key would return at once and leave the panel open.
      cannotCompareOrEdit_ = true;
      setServerStatus(std::string(kSleepingStatus));
      previouslySelectedPrefName_ = selectedPrefName_;
      selectPref(std::nullopt, false);
    }
    return;
  }
  if (wasInFullScreen_ || uiSleeping_) {
    uiSleeping_ = wasInFullScreen_ = false;
    // Lifted before the old selection is restored, since selectPref() would otherwise clear it
    // instead.
    cannotCompareOrEdit_ = false;
    std::optional<std::string> previous = std::move(previouslySelectedPrefName_);
    previouslySelectedPrefName_.reset();
    if (previous) selectPref(previous, false);
    setServerStatus(std::nullopt);
  }
}

// Wakes a sleeping list on a user's action while full screen goes on. True means that this call
// woke it; actionProc() then drops the action, so the first click does no more than wake the list.
bool ZvRemoteControlList::clearUISleeping() {
  if (isRight_ || !wasInFullScreen_ || !uiSleeping_) return false;
  uiSleeping_ = false;
  cannotCompareOrEdit_ = false;
  std::optional<std::string> previous = std::move(previouslySelectedPrefName_);
  previouslySelectedPrefName_.reset();
  if (previous) selectPref(previous, false);
  setServerStatus(std::nullopt);
  return true;
}

void ZvRemoteControlList::setServerStatus(const std::optional<std::string>& status) {
  // update() sets the status again and again; an equal one returns here and causes no repaint.
  if (status == serverStatus_) return;
  serverStatus_ = status;
  setNeedsDisplayAll();
}

void ZvRemoteControlList::updateValues() {
  if (!dict_) return;
  if (!isRight_) {
    const uint8_t generation = GetPrefsGeneration();
    // A generation number other than the last one seen means that local preferences changed
    // elsewhere, so all visible rows are read again. sendValue() records the number after the
    // list's own writes, which keeps those from forcing a full read.
    if (generation != localPrefUpdates_) forceUpdate_ = true;
    localPrefUpdates_ = generation;
  }
  int requests = 0;
  bool changed = false;
  for (const std::string& key : sortedKeys()) {
    Value* e = mutableEntry(key);
    if (!e || EntryText(*e, kVisibleKey) != "1") continue;
    // A visible row is fetched in three cases: it has no value yet, a full read is forced, or it
    // was marked by refreshDictionary() or prefIncrNotification(). Rows out of sight wait, with
    // their marks, until they are visible.
    if (e->contains("_value") && !forceUpdate_ && !e->contains(kNeedsRefreshKey)) continue;
    e->remove(kNeedsRefreshKey);
    if (!isRight_) {
      const std::optional<std::string> text = GetPrefDescription(key.c_str());
      if (text) StoreLocalValue(*text, *e);
      changed = true;
    } else {
      // At most seven requests leave in one pass, which spreads the load on the connection. Rows
      // still without a value are candidates again in the next pass.
      if (requests >= 7) break;
      ++requests;
      NotificationCenter::defaultCenter().post(
          kZeloRemoteNotification, this,
          Value::dictionary({{"type", 1}, {"prefName", key}, {"fixtureName", fixtureName()}}));
    }
  }
  // The entries were changed in place, so setDictionary() is given the same dictionary again; it
  // notices a changed selected row and renews heights and controls.
  if (changed) {
    setDictionary(localPrefs_.get(), localPrefs_);
    if (forceUpdate_ && selectedPrefName_) selectPref(selectedPrefName_, false);
  }
  // Runs the universe check that setNewPrefValue() put off. Key and value are copied and the
  // members cleared first, because the calls below can set them anew.
  if (deferredWarningKey_) {
    const std::string key = *deferredWarningKey_;
    const Value value = deferredWarningVal_;
    deferredWarningKey_.reset();
    deferredWarningVal_ = Value();
    selectPref(key, false);
    setNewPrefValue(value, key);
  }
  // Holds the time of the last colour change, and 0 when nothing is waiting to be committed.
  // Started at 10.0, a pass at 10.4 does nothing; one at 10.6 turns the button green and counts
  // from there. A panel without a commit button ends the flashing.
  if (flashCommitButton_ != 0) {
    QWidget* commit = controlInView(selectedPanel_, 1002);
    if (!commit) {
      flashCommitButton_ = 0;
    } else if (clockNow() - flashCommitButton_ > 0.5) {
      flashCommitButton_ = clockNow();
      flashCommitGreen_ = !flashCommitGreen_;
      SetAttributedColor(commit, flashCommitGreen_ ? std::optional<QColor>(Qt::green) : std::nullopt);
    }
  }
  forceUpdate_ = false;
}

void ZvRemoteControlList::refreshPref(const std::optional<std::string>& key) {
  if (!key || !dict_) return;
  Value* e = mutableEntry(*key);
  if (!e) return;
  // The left side has its new value when this returns. The right side merely posts a request, so
  // its entry still holds the old value afterwards.
  if (!isRight_) {
    if (const std::optional<std::string> text = GetPrefDescription(key->c_str())) StoreLocalValue(*text, *e);
    setDictionary(localPrefs_.get(), localPrefs_);
  } else {
    NotificationCenter::defaultCenter().post(
        kZeloRemoteNotification, this,
        Value::dictionary({{"type", 1}, {"prefName", *key}, {"fixtureName", fixtureName()}}));
  }
}

void ZvRemoteControlList::refreshDictionary() {
  if (!dict_) return;
  // Marks the entries and fetches nothing; updateValues() reads the marked rows when they are
  // visible. Entries without a _pref_incr_t key are left alone.
  for (const std::string& key : sortedKeys())
    if (Value* e = mutableEntry(key); e && e->contains("_pref_incr_t")) e->set(kNeedsRefreshKey, "1");
}

void ZvRemoteControlList::prefIncrNotification(int64_t type) {
  if (!dict_ || type < 0) return;
  for (const std::string& key : sortedKeys()) {
    Value* e = mutableEntry(key);
    if (!e || !(*e)["_pref_incr_t"].isString()) continue;
    // The entry holds its type as hexadecimal text: "1F" matches a notification of type 31.
    // Several entries may share a type, so the loop goes on after a match.
    const int64_t t = std::strtoll(EntryText(*e, "_pref_incr_t").c_str(), nullptr, 16);
    if (t != type) continue;
    // The cost follows what the user can see: the selected row is taken up at once, a visible one
    // is refreshed, and a hidden one is just marked for updateValues().
    if (key == selectedPrefName_)
      selectPref(key, false);
    else if (EntryText(*e, kVisibleKey) == "1")
      refreshPref(key);
    else
      e->set(kNeedsRefreshKey, "1");
  }
}

// The list's step, meant to be called again and again. With its window hidden it returns at once,
// so fetching, flashing and the full-screen test all pause until the window shows.
void ZvRemoteControlList::update() {
  // 1.
  if (!view_->window() || !view_->window()->isVisible()) return;
  // 2.
  if (startupTimeout_ > 0) {
    // Counts calls of update(), not seconds. The compare menu is rebuilt at each of them, and the
    // pop-up is enabled at the last.
    if (--startupTimeout_ == 0 && wantsStatusService_) comparePopUp_->setEnabled(true);
    setupCompareMenu();
  }
  // 3.
  stepSleeping();
  if (uiSleeping_) return;
  ZvO_Control_Status* svc = wantsStatusService_ ? service() : nullptr;
  // 4.
  if (!svc) {
    updateValues();
    return;
  }
  // 5.
  const uint32_t seen = svc->changes();
  const bool listChanged = (seen & (kServiceAddresses | kServiceServers | kServiceInterfaces | kServiceContent)) != 0;
  if (listChanged) {
    // Taken from the service only when one of the change bits is set, so the server objects are
    // not touched on a quiet pass.
    serverList_ = svc->current();
    for (const std::string& name : serverList_)
      if (auto s = svc->zeloObjectForName(name)) s->setActive(true);
    setupCompareMenu();
    // Takes up an earlier comparison again once its server is back in the menu, but only while
    // nothing else is being compared and the pop-up stands at its first item.
    if (comparePopUp_->currentIndex() == 0 && previousCompareToZeloName_ && !comparing()) {
      for (int i = 2; i < comparePopUp_->count(); ++i) {
        if (ZeloNameMatchesMenuItemTitle(*previousCompareToZeloName_, comparePopUp_->itemText(i).toStdString())) {
          // setCurrentIndex() does not emit activated, so the handler has to be called by hand on
          // the next line.
          comparePopUp_->setCurrentIndex(i);
          comparePopUpChosen(i);
          break;
        }
      }
    }
  }
  // 6.
  if (vMajor_ == 0) GetAppVersion(vMajor_, vMinor_);
  // 7.
  if (comparing() && rightServer_)
    updateRightServerComparison(*rightServer_, listChanged);
  else if (right_)
    right_->setServerStatus(std::nullopt);
  // 8.
  updateValues();
  if (right_ && comparing()) right_->updateValues();
  // Clears just the bits read in step 5. A change that came in meanwhile with another bit stays
  // set for the next call.
  svc->clearChanges(seen);
}

// ---- Selection ----

void ZvRemoteControlList::selectPref(const std::optional<std::string>& key, bool allowScroll) {
  // While editing is barred, a call with any key, or with none, clears the selection;
  // stepSleeping() uses this to put the panel away.
  if (cannotCompareOrEdit_) {
    selectedPrefName_.reset();
    selectedPrefValues_ = Value();
    selectedPrefDict_ = Value();
    if (selectedPanel_) selectedPanel_->hide();
    selectedPanel_ = nullptr;
    hideLiveControls();
    setNeedsDisplayAll();
    return;
  }
  // Outside that state a missing or unknown key leaves the selection as it is, so passing no key
  // does not deselect.
  if (!key || !entry(*key) || gSelecting) return;
  gSelecting = true;
  privateSelectPref(*key, allowScroll);
  gSelecting = false;
}

// Moves the selection in a fixed order: put away the old panel, copy the entry, choose and prepare
// the new panel, compute the row's place, then show the panel or live control there. Call it
// through selectPref(), which checks the key and guards against nesting.
void ZvRemoteControlList::privateSelectPref(const std::string& key, bool allowScroll) {
  // The same row selected again (a refresh after a change made elsewhere)
  // while its panel holds an uncommitted edit and its stored value has not
  // changed (or is not fetched again yet, after the schema was read anew):
  // the panel and its edit stay; only its place follows the row.
  if (const Value* now = entry(key); now && selectedPanel_ && selectedPanel_->isVisible() &&
                                      flashCommitButton_ != 0 && selectedPrefName_ == key &&
                                      (!now->contains("_value") || (*now)["_value"] == selectedPrefDict_["_value"])) {
    recalculateHeight();
    if (selectedRectFound_) selectedPanel_->move(view_->width() - selectedPanel_->width(), selectedRect_.y() + 3);
    setNeedsDisplayAll();
    return;
  }
  // 1.
  if (IsVideoInputPrefName(key) && !isRight_)
    NotificationCenter::defaultCenter().post(kZvRemoteControlListToZeloOstrel, this, key);
  // 2.
  if (selectedPanel_) {
    // Leaving the camera panel reads its row anew. On the left this goes through setDictionary(),
    // which may alter entries.
    if (selectedPanel_ == cameraSettingsView_ && selectedPrefName_) refreshPref(selectedPrefName_);
    selectedPanel_->hide();
    selectedPanel_ = nullptr;
  }
  // Fetched only now, because the refresh above may have changed the dictionary.
  const Value* e = entry(key);
  if (!e) return;
  // 3.
  const int y = static_cast<int>(EntryInt(*e, kYOriginKey));
  // Passing true also sets selectedPanel_, which prepareEditorPanel() and the placing at the end
  // depend on.
  setupHeightForPref(key, y, true);
  e = entry(key);
  // 4.
  selectedPrefDict_ = *e;
  // The panels edit this copy. The entry itself is left alone until setNewPrefValue() accepts the
  // value, so an edit that was not committed can simply be dropped.
  selectedPrefValues_ = (*e)["_value"];
  // 5.
  prepareEditorPanel();
  // 6. The same row selected again while its value is being typed (a
  // refresh after a change made elsewhere) keeps the typing.
  const bool typing = textField_->hasFocus() && textField_->isVisible() && selectedPrefName_ == key;
  if (!typing) {
    hideLiveControls();
    // hideLiveControls() spares a field with the focus. Here the selection has moved on, so the
    // field is hidden all the same.
    textField_->hide();
  }
  // Set before recalculateHeight(), which looks for this key to find selectedRect_ and to carry
  // out a waiting scroll request.
  selectedPrefName_ = key;
  // 7.
  if (allowScroll && EntryText(*e, kVisibleKey) != "1" && scrollItemToVisible_ != key) scrollItemToVisible_ = key;
  recalculateHeight();
  if (selectedRectFound_) {
    if (selectedPanel_)
      showSelectedControlAtRow(selectedRect_.y());
    else if (const Value* now = entry(key); now && now->contains("_value"))
      placeLiveControl(key, *now, typing);
  }
  setNeedsDisplayAll();
}

int ZvRemoteControlList::setupHeightForPref(const std::string& key, int y, bool select) {
  Value* e = mutableEntry(key);
  // A key without an entry still takes up one plain row, as it does in prefAtLocation() and
  // rowTop(), so that positions agree.
  if (!e) return kPrefRowHeight;
  QWidget* p = panel(PanelForPref(*e));
  // A row with a panel has the panel's height whether it is selected or not, so selecting it does
  // not push the rows below. The string list panel is made 80 high, and its rows take 80 unless
  // kPrefRowHeight is larger.
  const int h = p ? std::max(p->height(), kPrefRowHeight) : kPrefRowHeight;
  e->set(kHeightKey, h);
  e->set(kYOriginKey, y);
  if (select && p) {
    selectedPanel_ = p;
    if (p == effectEditorView_)
      if (auto* l = qobject_cast<QLabel*>(controlInView(p, 999)))
        l->setText(QS((*e)["_label"].isString() ? *(*e)["_label"].asString() : "SEL"));
  }
  return h;
}

// Stacks the rows from the top and writes origin, height and visible flag into each entry. Heights
// of 25, 80 and 25 give origins 0, 25 and 105 and a total of 130. It also finds the selected row's
// rectangle, which placing a panel or live control needs.
void ZvRemoteControlList::recalculateHeight() {
  desiredHeight_ = 0;
  selectedRectFound_ = false;
  selectedRect_ = view_->rect();
  // The right side has no scroll area of its own and uses the left one's position. With neither at
  // hand, a range 10000 high stands in for the visible part.
  const QRect visible = scroll_ ? QRect(0, scroll_->verticalScrollBar()->value(), metrics_.listWidth,
                                        scroll_->viewport()->height())
                                : (gLeft && gLeft->scroll_ ? QRect(0, gLeft->scroll_->verticalScrollBar()->value(),
                                                                   metrics_.listWidth,
                                                                   gLeft->scroll_->viewport()->height())
                                                           : QRect(0, 0, metrics_.listWidth, 10000));
  for (const std::string& key : sortedKeys()) {
    const int h = setupHeightForPref(key, desiredHeight_, false);
    if (Value* e = mutableEntry(key))
      e->set(kVisibleKey, QRect(0, desiredHeight_, metrics_.listWidth, h).intersects(visible) ? "1" : "0");
    if (key == selectedPrefName_) {
      selectedRectFound_ = true;
      selectedRect_ = QRect(0, desiredHeight_, metrics_.listWidth, h);
    }
    desiredHeight_ += h;
  }
  // Must come before the scrolling below: the scroll bar's range follows from the document's size,
  // and a row beyond the old end could not be reached.
  resizeIfNeeded();
  if (selectedRectFound_ && scrollItemToVisible_ && scrollItemToVisible_ == selectedPrefName_) {
    scrollItemToVisible_.reset();
    QScrollArea* s = scroll_ ? scroll_ : (gLeft ? gLeft->scroll_ : nullptr);
    // The centre with a margin of half the height brings the whole row into sight: a row at 400,
    // 80 high, has its centre at 439 and a margin of 42, so 397 to 481 becomes visible.
    if (s) s->ensureVisible(0, selectedRect_.center().y(), 0, selectedRect_.height() / 2 + 2);
    setNeedsDisplayAll();
  }
}

std::optional<std::string> ZvRemoteControlList::prefAtLocation(QPointF point) const {
  if (!dict_) return std::nullopt;
  int y = 0;
  for (const std::string& key : sortedKeys()) {
    const Value* e = entry(key);
    y += e ? static_cast<int>(EntryInt(*e, kHeightKey, kPrefRowHeight)) : kPrefRowHeight;
    // y is now the row's lower edge, which belongs to the next row. With rows of 25 and 80, a
    // point at 24 is in the first and one at 25 in the second. A point below the last row gives no
    // key.
    if (y > point.y()) return key;
  }
  return std::nullopt;
}

// Adds up the same stored heights as prefAtLocation(), so the two agree. An unknown key gives -1.
int ZvRemoteControlList::rowTop(const std::string& key) const {
  int y = 0;
  for (const std::string& k : sortedKeys()) {
    if (k == key) return y;
    const Value* e = entry(k);
    y += e ? static_cast<int>(EntryInt(*e, kHeightKey, kPrefRowHeight)) : kPrefRowHeight;
  }
  return -1;
}

Value ZvRemoteControlList::dflt() const {
  return selectedPrefDict_["_dflt"];
}

// ---- Live controls and panels ----

void ZvRemoteControlList::placeLiveControl(const std::string& key, const Value& e, bool keepText) {
  const PrefRowDisplay d = DisplayForPref(e, metrics_);
  // selectedRect_ must be up to date, so recalculateHeight() has to run before this is called.
  const int rowY = selectedRect_.y();
  if (d.live == PrefLiveControl::kCheckBox) {
    checkBox_->setChecked(d.text == "1");
    checkBox_->setGeometry(rects_.check.x, rowY + rects_.check.y + 4, 16, 16);
    checkBox_->show();
    checkBox_->setEnabled(!cannotCompareOrEdit_);
  } else if (d.live == PrefLiveControl::kTextField) {
    // The field is aligned right, 3 short of the list's edge: in a list 400 wide, a field of 100
    // starts at 297.
    const int x = metrics_.listWidth - 3 - d.width;
    // With keepText the user is still typing; setting the text would replace what was typed and
    // move the cursor.
    if (!keepText) textField_->setText(QS(d.text));
    textField_->setGeometry(x, rowY + 4, d.width, 17);
    textField_->usesArithmetic = d.numeric;
    textField_->usesOnDemandFormatter = d.numeric;
    textField_->setEditingAlignmentRect({2, 0, static_cast<double>(d.width - 4), 17});
    textField_->show();
  }
  (void)key;
}

void ZvRemoteControlList::prepareEditorPanel() {
  if (!selectedPanel_) return;
  if (selectedPanel_ == cameraSettingsView_) {
    cameraSettingsView_->setDictionary(selectedPrefValues_);
    return;
  }
  for (QObject* o : selectedPanel_->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) continue;
    const int tag = TagOf(w);
    if (auto* l = qobject_cast<QLabel*>(w); l && (tag == 0 || tag == 999 || tag == 1101)) {
      QPalette p = l->palette();
      p.setColor(QPalette::WindowText, Q(Color::dimTextColor(), Qt::gray));
      l->setPalette(p);
    }
  }
}

void ZvRemoteControlList::showSelectedControlAtRow(int rowY) {
  // A panel already on screen is neither moved nor filled again, so values being edited in it are
  // not overwritten.
  if (!selectedPanel_ || selectedPanel_->isVisible()) return;
  selectedPanel_->move(view_->width() - selectedPanel_->width(), rowY + 3);
  selectedPanel_->show();
  selectedPanel_->raise();
  loadEditValues();
  SetAttributedColor(controlInView(selectedPanel_, 1002), std::nullopt);
}

void ZvRemoteControlList::setEditValue(int tag, int64_t value) {
  // editorValues_ mirrors the numeric fields, with tag 2001 at index 0. commitEditValues() reads
  // this array and not the fields, so a value shown without being stored here would be lost on
  // commit.
  if (tag >= 2001 && tag < 2017) editorValues_[tag - 2001] = value;
  if (auto* f = qobject_cast<QLineEdit*>(controlInView(selectedPanel_, tag))) f->setText(QString::number(value));
}

int ZvRemoteControlList::reloadArrayItemSelector() {
  auto* selector = qobject_cast<QComboBox*>(controlInView(selectedPanel_, 1000));
  if (!selector) return -1;
  const size_t n = selectedPrefValues_.isArray() ? selectedPrefValues_.size() : 0;
  // The chosen item is kept only if the number of items is unchanged; otherwise the first is
  // chosen. Code that adds or removes items therefore sets the index itself afterwards.
  const int keep = selector->count() == static_cast<int>(n) ? selector->currentIndex() : 0;
  selector->clear();
  for (const std::string& t : ItemTitles(selectedPrefDict_, n)) selector->addItem(QS(t));
  // The empty list is tested first because std::clamp() requires its lower bound not to exceed the
  // upper one, and with no items the upper bound would be -1.
  selector->setCurrentIndex(n == 0 ? -1 : std::clamp(keep, 0, static_cast<int>(n) - 1));
  auto* allowed = qobject_cast<QComboBox*>(controlInView(selectedPanel_, 1100));
  auto* desc = qobject_cast<QLabel*>(controlInView(selectedPanel_, 1101));
  bool filled = false;
  if (allowed && selector->currentIndex() >= 0) {
    if (const Array* list = selectedPrefDict_["_s_array_list"].asArray()) {
      allowed->clear();
      // A placeholder at index 0, which actionProc() recognises by this text and does not write
      // into the list; keep the two strings the same.
      allowed->addItem("Choose...");
      for (const Value& s : *list) allowed->addItem(QS(PrefValueText(s)));
      allowed->setCurrentIndex(0);
      filled = true;
      if (desc && selectedPrefDict_["_list_desc"].isString()) desc->setText(QS(*selectedPrefDict_["_list_desc"].asString()));
    }
  }
  if (allowed) allowed->setVisible(filled);
  if (desc) desc->setVisible(filled);
  return selector->currentIndex();
}

void ZvRemoteControlList::showItemValuesInSelector(QComboBox* selector) {
  if (!selector || selector != controlInView(selectedPanel_, 1000)) return;
  const Array* items = selectedPrefValues_.asArray();
  // Decided by the first item alone. Lists of dictionaries, such as the alignment rectangles, keep
  // their plain titles.
  if (!items || items->empty() || !(*items)[0].isString()) return;
  const std::vector<std::string> titles = ItemTitles(selectedPrefDict_, items->size());
  for (int i = 0; i < selector->count() && static_cast<size_t>(i) < items->size(); ++i)
    selector->setItemText(i, QS(titles[static_cast<size_t>(i)] + " : " + PrefValueText((*items)[static_cast<size_t>(i)])));
}

void ZvRemoteControlList::warnIfNotFound(QWidget* field, const std::string& text) {
  const Array* list = selectedPrefDict_["_s_array_list"].asArray();
  // With no list of allowed texts, or with an empty text, nothing is flagged. A text outside the
  // list turns yellow as a warning only; actionProc() has already taken it into the edited copy.
  bool found = true;
  if (list && !text.empty()) {
    found = false;
    for (const Value& s : *list) found = found || PrefValueText(s) == text;
  }
  if (auto* f = qobject_cast<QLineEdit*>(field)) {
    QPalette p = f->palette();
    p.setColor(QPalette::Text, found ? QApplication::palette().color(QPalette::Text) : QColor(Qt::yellow));
    f->setPalette(p);
    f->setProperty("warnsNotFound", !found);
  }
}

// Fills the current panel from selectedPrefValues_, the edited copy, not from the dictionary, so
// it can run in the middle of an edit. The item selector comes first, because its index says which
// item the other controls show.
void ZvRemoteControlList::loadEditValues() {
  if (!selectedPanel_) return;
  const int i = reloadArrayItemSelector();
  if (selectedPanel_ == listSelectorView_) {
    auto* pop = qobject_cast<QComboBox*>(controlInView(listSelectorView_, 1009));
    if (!pop) return;
    const PopUpModel m = LoadPopUpValues(selectedPrefDict_);
    pop->clear();
    for (const PopUpItem& item : m.items) {
      pop->addItem(QS(item.title));
      pop->setItemData(pop->count() - 1, QVariant::fromValue(static_cast<qlonglong>(item.tag)), Qt::UserRole);
      if (!item.enabled)
        pop->setItemData(pop->count() - 1, 0, Qt::UserRole - 1);  // disabled item
    }
    pop->setCurrentIndex(m.selected);
    SetAttributedColor(pop, m.yellow ? std::optional<QColor>(Qt::yellow) : std::nullopt);
  } else if (selectedPanel_ == effectEditorView_) {
    int v[5] = {0, 0, 0, 0, 0};
    // Parts that are missing or not numbers stay 0: "3,7" fills the fields with 3, 7, 0, 0 and 0.
    std::sscanf(PrefValueText(selectedPrefValues_).c_str(), "%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
    for (int k = 0; k < 5; ++k) setEditValue(2001 + k, v[k]);
  } else if (selectedPanel_ == alignmentEditorView_) {
    if (i < 0 || !selectedPrefValues_.isArray() || static_cast<size_t>(i) >= selectedPrefValues_.size()) return;
    const Value& item = selectedPrefValues_[static_cast<size_t>(i)];
    double r[4] = {0, 0, 0, 0};
    // "{{10, 20},{100, 50}}" gives 10, 20, 100 and 50. Numbers that cannot be read stay 0, and the
    // cast below drops any fraction.
    std::sscanf(EntryText(item, "rect").c_str(), " { { %lf , %lf } , { %lf , %lf } }", &r[0], &r[1], &r[2], &r[3]);
    for (int k = 0; k < 4; ++k) setEditValue(2001 + k, static_cast<int64_t>(r[k]));
    // Components that cannot be read stay 1, so an item without a colour shows as opaque white.
    // Reading starts after the opening brace and skips any text before it.
    double c[4] = {1, 1, 1, 1};
    const std::string col = EntryText(item, "col");
    if (const size_t open = col.find('{'); open != std::string::npos)
      std::sscanf(col.c_str() + open + 1, " %lf , %lf , %lf , %lf", &c[0], &c[1], &c[2], &c[3]);
    if (auto* well = controlInView(alignmentEditorView_, 1004))
      well->setProperty("colour", QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]),
                                                   static_cast<float>(c[2]), static_cast<float>(c[3])));
    if (auto* p = qobject_cast<QComboBox*>(controlInView(alignmentEditorView_, 1005)))
      p->setCurrentIndex(static_cast<int>(EntryInt(item, "rhs")));
    if (auto* p = qobject_cast<QComboBox*>(controlInView(alignmentEditorView_, 1006)))
      p->setCurrentIndex(static_cast<int>(EntryInt(item, "group")));
    setEditValue(2005, EntryInt(item, "linewidth"));
    if (auto* f = qobject_cast<QLineEdit*>(controlInView(alignmentEditorView_, 1007))) f->setText(QS(EntryText(item, "name")));
    if (auto* b = qobject_cast<QAbstractButton*>(controlInView(alignmentEditorView_, 1008)))
      b->setChecked(EntryInt(item, "has_cross") != 0);
  } else if (selectedPanel_ != cameraSettingsView_) {
    // The flag is tried both as a boolean and as a number, and either form makes the row
    // read-only. Hiding the commit and remove/add controls leaves no way to store an edit made in
    // the panel.
    const bool readOnly = selectedPrefDict_["_readonly"].boolValue() || EntryInt(selectedPrefDict_, "_readonly") != 0;
    if (QWidget* c = controlInView(selectedPanel_, 1002)) c->setVisible(!readOnly);
    if (QWidget* c = controlInView(selectedPanel_, 1003)) c->setVisible(!readOnly);
    auto* f = qobject_cast<QLineEdit*>(controlInView(selectedPanel_, 1001));
    const bool has = i >= 0 && selectedPrefValues_.isArray() && static_cast<size_t>(i) < selectedPrefValues_.size();
    const std::string text = has ? PrefValueText(selectedPrefValues_[static_cast<size_t>(i)]) : std::string();
    if (f) {
      f->setText(QS(text));
      warnIfNotFound(f, text);
    }
  }
}

void ZvRemoteControlList::commitEditValues() {
  // Zero ends the flashing and also tells privateSelectPref() that no edit is waiting, so the
  // panel may be loaded anew. Only the effect value is put together here, from editorValues_;
  // texts of a string list are already in selectedPrefValues_.
  flashCommitButton_ = 0;
  flashCommitGreen_ = false;
  SetAttributedColor(controlInView(selectedPanel_, 1002), std::nullopt);
  if (selectedPanel_ == effectEditorView_)
    selectedPrefValues_ =
        Value(StringWithFormat("%d,%d,%d,%d,%d", static_cast<long long>(editorValues_[0]),
                               static_cast<long long>(editorValues_[1]), static_cast<long long>(editorValues_[2]),
                               static_cast<long long>(editorValues_[3]), static_cast<long long>(editorValues_[4])));
}

int ZvRemoteControlList::addOrRemoveEditItem(int segment) {
  // A value that is not a list is replaced by an empty one, so that adding always has a list to
  // append to. The result of this method is the index to select next, or -1 for an empty list.
  if (!selectedPrefValues_.isArray()) selectedPrefValues_ = Value(Array{});
  Array& items = *selectedPrefValues_.asArray();
  if (segment != 0) {
    if (selectedPanel_ == alignmentEditorView_)
      items.push_back(Value::dictionary({{"col", "{1.00, 1.00, 1.00, 1.00}"},
                                         {"flipped", "1"},
                                         {"group", "0"},
                                         {"has_cross", "1"},
                                         {"linewidth", "1"},
                                         {"rect", "{{0, 0},{100, 100}}"},
                                         {"rhs", "0"}}));
    else
      items.emplace_back("");
    return static_cast<int>(items.size()) - 1;
  }
  if (items.empty()) return -1;
  auto* selector = qobject_cast<QComboBox*>(controlInView(selectedPanel_, 1000));
  const int i = selector ? selector->currentIndex() : -1;
  // With no valid item chosen nothing is removed, and the last item is selected.
  if (i < 0 || static_cast<size_t>(i) >= items.size()) return static_cast<int>(items.size()) - 1;
  items.erase(items.begin() + i);
  // The item that moved up into the gap is selected or, after removing the last one, its
  // predecessor: of three items, removing index 2 gives 1. Removing the only item gives -1.
  return static_cast<size_t>(i) < items.size() ? i : static_cast<int>(items.size()) - 1;
}

// Handles the live controls and the panels' controls. A case that sets value has it stored after
// the switch; one that leaves it empty changes just the edited copy or the panel. The sender's tag
// decides, and several panels share the same tags.
void ZvRemoteControlList::actionProc(QWidget* sender) {
  if (clearUISleeping() || !sender) return;
  const int tag = TagOf(sender);
  std::optional<Value> value;
  auto* selector = qobject_cast<QComboBox*>(controlInView(selectedPanel_, 1000));
  switch (tag) {
    case 0:
      value = Value(checkBox_->isChecked() ? "1" : "0");
      break;
    case 1:
      value = Value(textField_->text().toStdString());
      break;
    case CameraSettingsPanel::kTag:
      value = cameraSettingsView_->dictionary();
      break;
    case 1000:
      loadEditValues();
      break;
    case 1001:
      if (selector && selectedPrefValues_.isArray() && selector->currentIndex() >= 0 &&
          static_cast<size_t>(selector->currentIndex()) < selectedPrefValues_.size()) {
        const std::string text = qobject_cast<QLineEdit*>(sender)->text().toStdString();
        (*selectedPrefValues_.asArray())[static_cast<size_t>(selector->currentIndex())] = Value(text);
        // Starts the flashing and marks the edit as not committed, which also keeps the panel from
        // being reloaded by a refresh.
        flashCommitButton_ = clockNow();
        warnIfNotFound(sender, text);
      }
      break;
    case 1002:
      commitEditValues();
      value = selectedPrefValues_;
      break;
    case 1003: {
      const int index = addOrRemoveEditItem(static_cast<SegmentedControl*>(sender)->selectedSegment);
      flashCommitButton_ = clockNow();
      // The number of items has changed, so this falls back to the first item; the wanted index is
      // set after it. loadEditValues() then finds equal counts and keeps that index.
      reloadArrayItemSelector();
      if (selector) selector->setCurrentIndex(index);
      loadEditValues();
      break;
    }
    case 1004:
      break;
    case 1006:
    case 1007:
    case 1008:
      break;
    case 1009: {
      auto* pop = qobject_cast<QComboBox*>(sender);
      // Built anew from the same entry that loadEditValues() used to fill the pop-up, so the index
      // leads to the same item.
      const PopUpModel m = LoadPopUpValues(selectedPrefDict_);
      const int i = pop->currentIndex();
      if (i < 0 || static_cast<size_t>(i) >= m.items.size()) break;
      const PopUpItem& item = m.items[static_cast<size_t>(i)];
      // A value attached to the item wins. Otherwise an int preference stores the item's tag, and
      // the rest store the title, reduced to the interface name when the entry has a _list_addr
      // key.
      if (item.represented)
        value = *item.represented;
      else if (EntryText(selectedPrefDict_, "_type") == "int")
        value = Value(StringWithFormat("%d", static_cast<long long>(item.tag)));
      else
        value = Value(selectedPrefDict_.contains("_list_addr") ? InterfaceNameFromTitle(item.title).value_or("") : item.title);
      break;
    }
    case 1100: {
      auto* allowed = qobject_cast<QComboBox*>(sender);
      const std::string title = allowed->currentText().toStdString();
      int keep = 0;
      // The placeholder writes nothing. Another title replaces the text of the item chosen in the
      // selector, still in the edited copy and waiting for the commit.
      if (!title.empty() && title != "Choose...") {
        keep = selector ? selector->currentIndex() : -1;
        if (keep >= 0 && selectedPrefValues_.isArray() && static_cast<size_t>(keep) < selectedPrefValues_.size())
          (*selectedPrefValues_.asArray())[static_cast<size_t>(keep)] = Value(title);
      }
      allowed->setCurrentIndex(0);
      flashCommitButton_ = clockNow();
      reloadArrayItemSelector();
      if (selector) selector->setCurrentIndex(std::max(keep, 0));
      loadEditValues();
      break;
    }
    default:
      if (tag >= 2001 && tag <= 2008) {
        // Text that is not a number becomes 0. The value stays in the array until the commit
        // button is pressed.
        editorValues_[tag - 2001] = qobject_cast<QLineEdit*>(sender)->text().toLongLong();
      } else {
        LogAtLevel(1, "[Remote Zelo Settings] action %d\n", tag);
      }
  }
  if (selectedPrefName_ && value) setNewPrefValue(*value, *selectedPrefName_);
  // Done after the new value was stored, so that the row is read back with that value's effects.
  // The flag is cleared to make this happen once per request.
  if (sender == cameraSettingsView_ && cameraSettingsView_->needsRefresh()) {
    refreshPref(selectedPrefName_);
    cameraSettingsView_->setNeedsRefresh(false);
  }
}

// ---- Setting a value ----

void ZvRemoteControlList::showMessage(const std::string& message, const std::string& key) {
  const Value* e = entry(key);
  const int y = e ? static_cast<int>(EntryInt(*e, kYOriginKey)) : 0;
  const QRect r(rects_.editText.x, y + rects_.editText.y, rects_.editText.width, rects_.editText.height);
  if (textField_->hasFocus()) textField_->abortEditing();
  // The message is attached to the live text field if that stands in this row. Otherwise a
  // temporary widget marks the place where the value is edited, and is deleted once the overlay
  // has been made.
  QWidget* anchor = textField_->isVisible() && textField_->geometry().intersects(QRect(0, y, view_->width(), 25))
                        ? static_cast<QWidget*>(textField_)
                        : nullptr;
  QWidget* temporary = nullptr;
  if (!anchor) {
    temporary = new QWidget(view_);
    temporary->setGeometry(r);
    anchor = temporary;
  }
  if (OverlayView* overlay = OverlayView::addOverlayViewWithTitle(message, anchor)) overlay->addOkButton();
  delete temporary;
}

// Checks a value, puts it into the entry and sends it on. False means that nothing was stored: the
// value was null, the key empty or unknown, or the check refused it.
bool ZvRemoteControlList::setNewPrefValue(const Value& value, const std::string& key) {
  // 1.
  if (value.isNull() || key.empty() || !entry(key)) return false;
  // 2 to 8.
  if (key == "DMX_Univ" || key == "DMX_Protocol") {
    // A new universe or protocol makes a universe check that is still waiting out of date; the
    // check below may order a new one.
    deferredWarningKey_.reset();
    deferredWarningVal_ = Value();
  }
  const PrefValueCheck check = CheckNewPrefValue(key, PrefValueText(value), *dict_);
  // With applyAnyway the check's own value is stored instead of the one given, even if there is a
  // message to show. A message without it means refusal, and the method ends below before the
  // entry is touched.
  Value stored = check.applyAnyway ? Value(check.value) : value;
  if (check.deferUniverse) {
    deferredWarningKey_ = "DMX_Univ";
    deferredWarningVal_ = check.deferredUniverse;
  }
  // 9.
  if (!check.message.empty()) {
    showMessage(check.message, key);
    if (!check.applyAnyway) {
      if (key == selectedPrefName_) selectPref(key, false);
      setNeedsDisplayAll();
      return false;
    }
  }
  // 10.
  if (Value* e = mutableEntry(key)) e->set("_value", stored);
  // 11.
  sendValue(key, stored);
  // 12.
  setNeedsDisplayAll();
  // Selects the row of the postponed check now; the check itself runs in a later updateValues().
  if (deferredWarningKey_) selectPref(deferredWarningKey_, false);
  return true;
}

void ZvRemoteControlList::sendValue(const std::string& key, const Value& value) {
  const std::string text = PrefValueText(value);
  if (!isRight_) {
    // The origin is set around this one write only, so that later changes from elsewhere are not
    // taken for the list's own.
    SetPrefsChangeOrigin(kPrefsOriginListEditor);
    SetPrefFromString(key.c_str(), text.c_str(), true);
    SetPrefsChangeOrigin(0);
    const uint8_t generation = GetPrefsGeneration();
    // The top two bits of the generation tell the origin of the change. If they name this list,
    // the change counts as seen and updateValues() does not read all rows again; if not, the
    // number stays unrecorded and the full read takes place.
    if ((generation & 0xC0) == kPrefsOriginListEditor) localPrefUpdates_ = generation;
    if (key == selectedPrefName_) selectPref(key, false);
    return;
  }
  // Type 2 asks for the value to be set, where type 1 elsewhere asks for it to be read. The value
  // travels as text, whatever its type.
  NotificationCenter::defaultCenter().post(
      kZeloRemoteNotification, this,
      Value::dictionary({{"type", 2}, {"prefName", key}, {"fixtureName", fixtureName()}, {"prefValue", text}}));
}

void ZvRemoteControlList::resetToDefault() {
  // The row is the one whose reset button was pressed, which need not be the selected one. The key
  // is taken out at once, so one press resets at most once.
  std::optional<std::string> key = std::move(resetMouseDownKey_);
  resetMouseDownKey_.reset();
  const Value* e = key ? entry(*key) : nullptr;
  if (!e || !e->contains("_dflt")) return;
  // A copy, because setNewPrefValue() below changes the entry that e points to.
  const Value d = (*e)["_dflt"];
  if (!IsPrefValueValid(d, *e)) {
    LogAtLevel(4, "[Preferences] invalid property list default value '%s' for '%s'", PrefValueText(d).c_str(),
               key->c_str());
    return;
  }
  if (!IsPrefValueEqual(d, *e)) setNewPrefValue(d, *key);
}

void ZvRemoteControlList::resetPressed(const std::string& key, QPointF point) {
  const Value* e = entry(key);
  if (!e || cannotCompareOrEdit_ || !ShowsResetButton(*e)) {
    if (e && e->contains("_dflt") && !IsPrefValueValid((*e)["_dflt"], *e))
      LogAtLevel(4, "[Preferences] invalid property list default value '%s' for '%s'",
                 PrefValueText((*e)["_dflt"]).c_str(), key.c_str());
    return;
  }
  // Remembered for later: popup() returns at once, and resetToDefault() runs only when the menu
  // item is chosen.
  resetMouseDownKey_ = key;
  if (!resetMenu_) resetMenu_ = new QMenu(view_);
  // The menu is used again for each press. clear() deletes its old actions together with their
  // connections, so one choice does not trigger several resets.
  resetMenu_->clear();
  resetMenu_->setObjectName("resetMenu");
  resetMenu_->addAction(QS(EntryText(*e, "_alias")))->setEnabled(false);
  resetMenu_->addSeparator();
  QObject::connect(resetMenu_->addAction("Reset to default"), &QAction::triggered, this, [this] {
    resetToDefault();
    if (selectedPrefName_) refreshPref(selectedPrefName_);
    recalculateHeight();
  });
  resetMenu_->popup(view_->mapToGlobal(point.toPoint()));
}

// ---- Camera preview ----

void ZvRemoteControlList::captureConnectionReply(const std::shared_ptr<void>& pointer) {
  if (isRight_ || !pointer) return;
  auto controller = std::static_pointer_cast<media::VideoPreviewViewController>(pointer);
  if (cameraSettingsView_->previewController() != controller) cameraSettingsView_->setPreviewController(controller);
  // Put off to the next turn of the event loop. The lambda's copy keeps the controller alive until
  // then, and having this list as context cancels the call if the list is destroyed first.
  QTimer::singleShot(0, this, [this, controller] {
    // The view is bound to one controller for life, so another controller needs a new view; the
    // same one just has its view configured again.
    if (!preview_ || preview_->controller() != controller) {
      delete preview_.data();
      preview_ = new VideoPreviewView(controller);
    }
    preview_->reconfigure();
    if (controller->previewSource == media::VideoPreviewViewController::kPreviewCaptureCard &&
        controller->inputIsValid && Services().setCardScreenPreview)
      Services().setCardScreenPreview(controller->decklinkInputPointer, preview_->screenPreview());
    cameraSettingsView_->setPopoverContent(preview_.data());
  });
}

// ---- Search ----

void ZvRemoteControlList::search(const std::string& text) {
  // The old count decides about repainting: clearing an empty set of matches changes nothing on
  // screen.
  const size_t before = searchMatchRows_.size();
  searchMatchRows_.clear();
  if (text.empty() || !dict_) {
    if (before != 0) setNeedsDisplayAll();
    return;
  }
  const SearchResult r = SearchPrefRows(sortedKeys(), *dict_, text, selectedPrefName_);
  searchMatchRows_ = r.matches;
  if (r.selected) {
    const std::string key = sortedKeys()[static_cast<size_t>(*r.selected)];
    // Requested directly because selectPref() asks for scrolling only when the row is marked as
    // not visible. recalculateHeight() carries the request out and clears it.
    scrollItemToVisible_ = key;
    selectPref(key, true);
    refreshPref(key);
    recalculateHeight();
    setNeedsDisplayAll();
  }
  if (searchMatchRows_.size() != before) setNeedsDisplayAll();
}

void ZvRemoteControlList::findNext() {
  if (searchField_) search(searchField_->text().toStdString());
}

// The search field takes the keyboard with its text selected, so what is
// typed next replaces the last search.
void ZvRemoteControlList::find() {
  if (!searchField_) return;
  searchField_->setFocus(Qt::ShortcutFocusReason);
  searchField_->selectAll();
}

void ZvRemoteControlList::setupSearchFieldMenu() {
  if (!searchField_) return;
  searchMenu_ = new QMenu("Search Menu", searchField_);
  searchMenu_->setObjectName("searchMenu");
  // Two ways lead to the same menu: the action owns it as its menu, and a plain click on the icon
  // opens it below the field.
  QAction* recents =
      searchField_->addAction(searchField_->style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                              QLineEdit::LeadingPosition);
  recents->setText("Recent Searches");
  recents->setMenu(searchMenu_);
  QObject::connect(recents, &QAction::triggered, this, [this] {
    searchMenu_->popup(searchField_->mapToGlobal(QPoint(0, searchField_->height())));
  });
  // Filled as the template lists it: the title, the recent searches, then
  // a separator and the item that clears them.
  QObject::connect(searchMenu_, &QMenu::aboutToShow, this, [this] {
    searchMenu_->clear();
    QAction* title = searchMenu_->addAction("Recent Searches");
    title->setProperty("tag", 1000);
    title->setEnabled(false);
    for (const std::string& text : recentSearches_) {
      QAction* again = searchMenu_->addAction(QS(text));
      again->setProperty("tag", 1001);
      // The text is captured by copy, since the list of recent searches may be changed or cleared
      // while the action still exists. Choosing an entry searches again but does not move it to
      // the front.
      QObject::connect(again, &QAction::triggered, this, [this, text] {
        searchField_->setText(QS(text));
        findNext();
      });
    }
    searchMenu_->addSeparator()->setProperty("tag", 1000);
    QAction* clear = searchMenu_->addAction("Clear");
    clear->setProperty("tag", 1002);
    clear->setEnabled(!recentSearches_.empty());
    QObject::connect(clear, &QAction::triggered, this, [this] { recentSearches_.clear(); });
  });
}

void ZvRemoteControlList::rememberSearch(const std::string& text) {
  if (text.empty()) return;
  // Removing the text before inserting it keeps the entries unique, newest first: searching for b
  // with a, b, c remembered gives b, a, c. Beyond kRecentSearches the oldest drops off.
  std::erase(recentSearches_, text);
  recentSearches_.insert(recentSearches_.begin(), text);
  if (recentSearches_.size() > kRecentSearches) recentSearches_.resize(kRecentSearches);
}

// ---- The gear menu ----

QMenu* ZvRemoteControlList::menuForEvent() {
  if (!gearMenu_) gearMenu_ = new QMenu("Prefs Menu", baseView_);
  // Built anew at each call. Clearing deletes the "Send Command" action but not commandsMenu_,
  // which the action refers to without owning it. With no commands menu the result is an empty
  // menu, not null.
  gearMenu_->clear();
  if (commandsMenu_) {
    gearMenu_->addSeparator();
    QAction* send = gearMenu_->addAction("Send Command");
    send->setMenu(commandsMenu_);
    for (QAction* a : commandsMenu_->actions()) a->setEnabled(true);
  }
  return gearMenu_;
}

void ZvRemoteControlList::showActionMenu() {
  clearUISleeping();
  menuForEvent()->popup(QCursor::pos());
}

QSize ZvRemoteControlList::minimumSize() {
  // Works before create() too: the measures are computed afresh, and without a left list the width
  // for a single list applies.
  const RemoteControlListMetrics m = InitRemoteControlListMetrics();
  return {gLeft && gLeft->comparing() ? m.comparisonWidth : 701, 400};
}

std::string ScreenNameForServerName(const std::string& name) {
  ZvRemoteControlList* left = ZvRemoteControlList::leftList();
  // With no list in existence the server's name is returned unchanged.
  return left ? left->screenNameForZeloWithName(name) : name;
}

std::string ScreenNameForServer(const ZeloObject& server) {
  return ScreenNameForServerName(server.name());
}

}  // namespace zelo
