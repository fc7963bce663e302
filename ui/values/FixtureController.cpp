/*
 * Turns a fixture profile into live Qt widgets and keeps them in step with their layout.
 * finishInitWithControls computes layout_ from the profile's parameters, then buildWidgets walks
 * its items recursively and records every item and widget pair in widgets_, while top-level
 * members also go into members_. Later work such as resizing, commands and editor collection
 * starts from members_ and reaches nested editors through their groups and tabs. The root view
 * must exist before anything is built, and cleanup drops the root together with the raw pointers
 * into it.
 */
#include "ui/values/FixtureController.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <functional>
#include <algorithm>
#include <cmath>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/ValueNumbers.h"
#include "show/FixtureCell.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/TextDrawing.h"
#include "ui/values/EditorModel.h"
#include "ui/values/StatusMarks.h"
#include "ui/values/ValueEditor.h"
#include "ui/values/ValueGroup.h"
#include "ui/values/ValueTab.h"

namespace zelo::values {

namespace {

// Position and size are rounded separately: x 10.6 with width 20.2 becomes x 10 with width 21.
// Floor also moves a negative origin outward, -0.5 to -1, where a plain cast would give 0.
QRect toQRect(const Rect2D& r) {
  return QRect(static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
               static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height)));
}

// Latched by the first embedded show of any panel in the process; nothing here resets it.
bool gEmbeddedShown = false;

// A cross-cast between two bases of the same object, so it yields null for a null widget and for a
// plain widget that doesn't implement ValueProtocol.
ValueProtocol* asMember(QWidget* w) {
  return dynamic_cast<ValueProtocol*>(w);
}

}  // namespace

QWidget* FixturePanelHolder() {
  static QPointer<QWidget> holder;
  // The QPointer turns null if the holder is destroyed, and the next call then makes a fresh one.
  if (!holder) {
    holder = new QWidget();
    holder->setObjectName("value editors' panel holder");
    holder->resize(PanelWidth(), kPanelHeight);
  }
  return holder;
}

FixtureController::FixtureController() = default;

FixtureController::~FixtureController() {
  LogPrintf("FixtureController dealloc %p\n", static_cast<void*>(this));
  cleanup();
}

// May be called repeatedly: the first call creates the root, later ones just move it when the
// container differs. The superview must have been a QWidget pointer when it was turned into void*,
// since the cast back is unchecked.
void FixtureController::show(bool floating, void* superview) {
  if (!floating && !gEmbeddedShown) {
    gEmbeddedShown = true;
    UseEmbeddedLayoutMetrics();
  }
  QWidget* parent = superview ? static_cast<QWidget*>(superview) : FixturePanelHolder();
  if (!root_) {
    root_ = new FixtureControllerView(parent);
    root_->setGeometry(0, 0, PanelWidth(), kPanelHeight);
    root_->setRootInfoBarToolTip(QString::fromUtf8(kDragDropToolTip));
    root_->show();
  } else if (root_->parentWidget() != parent) {
    // Qt hides a widget when it is given a new parent, so it has to be shown again.
    root_->setParent(parent);
    root_->show();
  }
  selectMatchingTab();
}

// Before a cell is attached this returns the default kind.
PanelFixtureKind FixtureController::fixtureKind() const {
  PanelFixtureKind k;
  if (fixtureCell_) {
    k.typeId = fixtureCell_->zvFixId();
    k.deprecatedV3 = fixtureCell_->isDeprecatedZEloV3();
  }
  return k;
}

// The order matters: the cell is stored before fixtureKind() and the editors use it, and the
// layout exists before the widgets that point into it. A profile without "Parameters" still gets
// its clear button, but no members.
void FixtureController::finishInitWithControls(const Value& fixtureData, const Value& profileRef,
                                               FixtureCell& source) {
  // Passing true as floating keeps this fallback from switching the process to the embedded
  // metrics.
  if (!root_) show(true, nullptr);
  const Value* parameters = profileRef.find("Parameters");
  fixtureCell_ = &source;
  root_->setFixtureController(this);
  members_.clear();
  const EditorLayoutMetrics& m = LayoutMetrics();
  root_->setLayerProgRect({static_cast<double>(m.editorInset), 0, 274, 180});
  const Value& location = fixtureData["Location"];
  setLocation(location);
  if (parameters) {
    FixtureCell* cell = &source;
    // A parameter the cell has no controller for reports value type 0.
    layout_ = BuildPanelLayout(*parameters, fixtureKind(), [cell](const Value& p) {
      const CueValueController* c = cell->getController(ValueInt32(p["ID"]));
      return c ? c->valueType : 0;
    });
    buildWidgets();
    sizesChanged(false);
  }
  // This search covers the root's subviews and the tabs in the tab view. The result is null if the
  // first match is a group rather than an editor.
  libFileForLayer_ = dynamic_cast<ValueEditor*>(recursiveFind("Library", root_->pseudoSubviews()));
  // Set after the tabs are added, so selections made while the tab view fills up are ignored by
  // tabViewDidSelectTab and don't overwrite the remembered tab.
  initDone_ = true;
  // The panel's clear button, right of the editor column.
  Rect2D r = ClearButtonRect();
  r.x += m.editorColumnWidth + 2 * m.editorInset;
  clear_ = new HudButton(root_);
  clear_->setGeometry(toQRect(r));
  clear_->setProperty("tag", kTagClear);
  clear_->cell().setHudButtonType(4096);
  clear_->cell().setShowsBorderOnlyWhileMouseInside(true);
  SetPseudoToolTip(clear_, QString::fromStdString(StringWithFormat(kPanelClearToolTip, source.fixtureName())));
  QObject::connect(clear_, &QPushButton::clicked, clear_, [this] { actionProc(clear_); });
  root_->addSubview(clear_);
  root_->addTempHideSolo(clear_);
  // The earlier call ran while members_ was empty; this one reaches the built members and gives
  // memberDmxCount_ its real value.
  setLocation(location);
  selectMatchingTab();
  playheadDmx_ = -1;
}

// The keys in widgets_ are raw pointers to items of layout_, so the list must be rebuilt whenever
// layout_ is replaced.
void FixtureController::buildWidgets() {
  widgets_.clear();
  for (PanelItem* item : layout_.members) buildInto(item, root_, true);
  if (layout_.colorGroupOnLeft) colorGroup_ = dynamic_cast<ValueGroup*>(widgetOf(layout_.colorGroupOnLeft));
}

QWidget* FixtureController::widgetOf(const PanelItem* item) const {
  for (const auto& [i, w] : widgets_)
    if (i == item) return w;
  return nullptr;
}

// Builds one editor holding a row's labels, sliders and buttons. The row is registered in widgets_
// but not in members_; the caller decides where else it belongs.
ValueEditor* FixtureController::buildRow(PanelItem* row, QWidget* parent) {
  auto* e = new ValueEditor(row->frame, parent);
  e->item = row;
  widgets_.push_back({row, e});
  for (const RowControl& c : row->controls) {
    switch (c.kind) {
      case RowControl::Kind::kLabel: {
        auto* l = new ValueTextField(e);
        l->setGeometry(toQRect(c.frame));
        l->setDrawsBackground(true);
        l->setBackgroundColor(Color::boxFillColor());
        const QFont font = ToQFont(SystemFontOfSize(12));
        const double w = QFontMetricsF(font).horizontalAdvance(QString::fromStdString(c.text));
        // Text that reaches the frame width gets the -0.4 font: in a frame 60 wide, a text of 60
        // switches and one of 59.9 doesn't.
        l->setFont(w >= c.frame.width ? ToQFont(SystemFontOfSize(12), -0.4) : font);
        l->setStringValue(QString::fromStdString(c.text));
        SetPseudoToolTip(l, QString::fromStdString(c.toolTip));
        e->addSubview(l);
        break;
      }
      // Tag 141 is stored as the fade-in slider and every other slider tag as fade-out, so a
      // further slider added to a row would replace fadeOut_.
      case RowControl::Kind::kSlider: {
        auto* s = new ValueEditorSlider(e);
        s->setGeometry(toQRect(c.frame));
        s->tag = c.tag;
        s->setProperty("tag", c.tag);
        // In Qt, setRange can clamp the current value and emit valueChanged; blocking signals
        // keeps this setup from looking like a user's change.
        s->blockSignals(true);
        s->setRange(static_cast<int>(c.minValue), static_cast<int>(c.maxValue));
        s->blockSignals(false);
        s->setHomeVal(static_cast<int64_t>(c.homeValue));
        s->setTracking(true);
        SetPseudoToolTip(s, QString::fromStdString(c.toolTip));
        e->addSubview(s);
        (c.tag == 141 ? fadeIn_ : fadeOut_) = s;
        s->setTarget(this);
        QObject::connect(s, &ValueEditorSlider::valueAction, s, [this](ValueEditorSlider* sl) { actionProc(sl); });
        break;
      }
      case RowControl::Kind::kButton: {
        auto* b = new HudButton(QString::fromStdString(c.text), e);
        b->setGeometry(toQRect(c.frame));
        b->setProperty("tag", c.tag);
        b->cell().bordered = true;
        b->cell().setShowsBorderOnlyWhileMouseInside(true);
        QObject::connect(b, &QPushButton::clicked, b, [this, b] { actionProc(b); });
        e->addSubview(b);
        break;
      }
    }
  }
  return e;
}

// Creates the widget for one item and recurses into its contents. onRoot is true just for the
// calls from buildWidgets, so nested widgets stay out of members_ and are reached through their
// container.
void FixtureController::buildInto(PanelItem* item, QWidget* parent, bool onRoot) {
  ValueProtocol* member = nullptr;
  switch (item->kind) {
    case PanelItem::Kind::kEditor: {
      auto* e = new ValueEditor(item->frame, parent);
      e->item = item;
      widgets_.push_back({item, e});
      e->connectToValue(item->parameter, fixtureCell_, this, onRoot);
      if (item->hidden) e->hide();
      member = e;
      break;
    }
    case PanelItem::Kind::kGroup: {
      auto* g = new ValueGroup(item, parent);
      g->setFixtureController(this);
      widgets_.push_back({item, g});
      for (PanelItem* m : item->members) {
        buildInto(m, g, false);
        if (auto* w = asMember(widgetOf(m))) g->groupArray().push_back(w);
      }
      // The vertical position is the first argument and the horizontal one the second.
      g->setVerticalPosition(item->frame.y, item->frame.x);
      member = g;
      break;
    }
    case PanelItem::Kind::kTab: {
      // Created with the first tab, so a panel without tabs keeps tabView_ null and its users must
      // check for that.
      if (!tabView_) {
        tabView_ = new FixtureTabView(root_);
        tabView_->setGeometry(toQRect(layout_.tabViewFrame));
        tabView_->setFixtureController(this);
        root_->addSubview(tabView_);
      }
      auto* t = new ValueTab(item, tabView_);
      t->setDelegate(this);
      widgets_.push_back({item, t});
      for (PanelItem* s : item->subviews) {
        // Rows join subviewMembers but not groupArray. addValueEditors reads subviewMembers for
        // tabs, so it still finds them.
        if (s->kind == PanelItem::Kind::kRow) {
          ValueEditor* row = buildRow(s, t);
          t->subviewMembers().push_back(row);
          if (s == layout_.setInOutRow) setInOutRow_ = row;
          continue;
        }
        buildInto(s, t, false);
        if (auto* w = asMember(widgetOf(s))) {
          t->subviewMembers().push_back(w);
          // A tab's subviews can include items that aren't among its members; those stay out of
          // groupArray.
          if (std::find(item->members.begin(), item->members.end(), s) != item->members.end())
            t->groupArray().push_back(w);
        }
      }
      if (item->inTabView) {
        auto tabItem = std::make_unique<HudTabViewItem>(QString::fromStdString(item->title),
                                                        QString::fromStdString(item->tabLabel));
        // The tab draws its label from its ValueTab from the first paint on,
        // never the bare label with its status room.
        tabItem->setColorIdentifier(t);
        tabView_->addItem(t->scrollView(), std::move(tabItem));
      } else {
        // The tab is hidden but still joins members_ below, so it goes on receiving commands and
        // layout changes.
        t->scrollView()->hide();
      }
      member = t;
      break;
    }
    case PanelItem::Kind::kRow:
      // A row directly on the root is reachable through widgetOf alone, as the return skips
      // members_.
      buildRow(item, parent);
      return;
  }
  if (onRoot && member) members_.push_back(member);
}

// Recomputes the layout items first, then has the widgets copy their new frames, so the two steps
// can't be swapped.
void FixtureController::sizesChanged(bool) {
  if (!root_) return;
  // Shifting the geometry by its own position leaves the size at the origin: a root at (30, 40)
  // sized 600 by 300 gives (0, 0, 600, 300).
  SizesChanged(layout_, ToRect2D(QRectF(root_->geometry().translated(-root_->x(), -root_->y()))));
  if (tabView_) tabView_->setGeometry(toQRect(layout_.tabViewFrame));
  for (ValueProtocol* m : members_) {
    if (auto* t = dynamic_cast<ValueTab*>(m)) {
      t->sizesChanged();
      if (t->rawTitle() == "Media" && setInOutRow_ && layout_.setInOutRow) {
        // Keeps the row 61 above the panel's bottom edge: with a root height of 600, y becomes
        // 539.
        layout_.setInOutRow->setVerticalPosition(root_->height() - 25 - 32 - 4, 0);
        setInOutRow_->syncFromItem();
      }
      continue;
    }
    m->syncFromItem();
  }
}

// Either passthrough flag is enough to send command 0; with neither set, command 1 goes out.
// Command 5 follows in both cases.
void FixtureController::setLocation(const Value& location) {
  const bool passthrough =
      location["enablePassthroughArtnet"].boolValue() || location["enablePassthroughSACN"].boolValue();
  valueCommand(passthrough ? 0 : 1);
  if (root_) root_->update();
  for (ValueProtocol* m : members_) m->valueCommand(5);
}

// Commands 2 to 5 are simply forwarded. 0 and 1 also recount memberDmxCount_, and any other number
// is ignored.
void FixtureController::valueCommand(int command) {
  if (command >= 2 && command <= 5) {
    for (ValueProtocol* m : members_) m->valueCommand(command);
    return;
  }
  if (command != 0 && command != 1) return;
  memberDmxCount_ = 0;
  for (ValueProtocol* m : members_) {
    m->valueCommand(command);
    auto* e = dynamic_cast<ValueEditor*>(m);
    // A group or tab counts as one whatever it holds, while a loose editor counts if its
    // controller has a DMX address. Two tabs, one addressed editor and one without an address give
    // 3.
    if (!e || (e->cueValueController() && e->cueValueController()->hasDmxAddress)) ++memberDmxCount_;
  }
}

// Appends to out without clearing it. Tabs, groups and the root are expanded through their member
// lists rather than Qt children, so tabs left out of the tab view are included too. A null view
// adds nothing.
void FixtureController::addValueEditors(QWidget* view, std::vector<ValueEditor*>& out) {
  if (!view) return;
  if (auto* e = dynamic_cast<ValueEditor*>(view)) {
    out.push_back(e);
    return;
  }
  if (auto* t = dynamic_cast<ValueTab*>(view)) {
    for (ValueProtocol* m : t->subviewMembers()) addValueEditors(dynamic_cast<QWidget*>(m), out);
    return;
  }
  if (auto* g = dynamic_cast<ValueGroup*>(view)) {
    for (ValueProtocol* m : g->groupArray()) addValueEditors(dynamic_cast<QWidget*>(m), out);
    return;
  }
  if (auto* root = dynamic_cast<FixtureControllerView*>(view)) {
    if (FixtureController* p = root->fixtureController())
      for (ValueProtocol* m : p->members()) addValueEditors(dynamic_cast<QWidget*>(m), out);
  }
}

// Depth first, and the first match wins. An editor titled "Color" inside the first tab is
// therefore returned before a second tab that is itself titled "Color".
QWidget* FixtureController::recursiveFind(const std::string& title, const std::vector<QWidget*>& views) const {
  for (QWidget* v : views) {
    if (ValueProtocol* m = asMember(v); m && m->rawTitle() == title && !dynamic_cast<ValueTab*>(v)) return v;
    if (auto* tabs = dynamic_cast<FixtureTabView*>(v)) {
      for (int i = 0; i < tabs->count(); ++i) {
        // Each page of the tab view is a scroll area with the ValueTab inside it, so the tab has
        // to be unwrapped first.
        auto* scroll = dynamic_cast<QScrollArea*>(tabs->widget(i));
        auto* tab = scroll ? dynamic_cast<ValueTab*>(scroll->widget()) : nullptr;
        if (!tab) continue;
        if (tab->rawTitle() == title) return tab;
        if (QWidget* found = recursiveFind(title, tab->pseudoSubviews())) return found;
      }
      continue;
    }
    std::vector<QWidget*> children;
    for (QObject* c : v->children())
      if (c->isWidgetType()) children.push_back(static_cast<QWidget*>(c));
    if (QWidget* found = recursiveFind(title, children)) return found;
  }
  return nullptr;
}

QWidget* FixtureController::findValueEditorByName(const std::string& title) const {
  if (!root_) return nullptr;
  if (QWidget* w = recursiveFind(title, root_->pseudoSubviews())) return w;
  // Tabs left out of the tab view are still the panel's.
  for (ValueProtocol* m : members_)
    if (auto* t = dynamic_cast<ValueTab*>(m)) {
      if (t->rawTitle() == title) return t;
      if (QWidget* w = recursiveFind(title, t->pseudoSubviews())) return w;
    }
  return nullptr;
}

// Starts at the tab enclosing the view, or at the root if there is no such tab or the view lies
// outside the panel. The order is that of Qt's child lists, and the result is empty once the root
// is gone.
std::vector<ValueEditor*> FixtureController::calculateKeyViewLoopForView(QWidget* view) const {
  QWidget* from = root_;
  if (view) {
    from = view;
    while (from && from != root_ && !dynamic_cast<ValueTab*>(from)) from = from->parentWidget();
    if (!from) from = root_;
  }
  std::vector<ValueEditor*> out;
  std::function<void(QWidget*)> walk = [&](QWidget* w) {
    for (QObject* c : w->children()) {
      auto* child = qobject_cast<QWidget*>(c);
      // Leaving out the tab view keeps the root's loop to the loose editors; each tab gets its own
      // loop.
      if (!child || child == tabView_) continue;
      if (auto* e = dynamic_cast<ValueEditor*>(child)) {
        out.push_back(e);
        continue;
      }
      walk(child);
    }
  };
  if (from) walk(from);
  return out;
}

void FixtureController::selectMatchingTab() {
  if (!initDone_ || !tabView_) return;
  std::vector<std::string> titles;
  for (int i = 0; i < tabView_->count(); ++i) {
    HudTabViewItem* item = tabView_->item(i);
    // An empty title holds the place of a missing item, so positions in the list stay equal to tab
    // indexes.
    titles.push_back(item ? item->identifier().toString().toStdString() : std::string());
  }
  // Without a match the current tab stays selected.
  if (const std::optional<size_t> index = MatchingTabIndex(titles, fixtureKind()))
    tabView_->setCurrentIndex(static_cast<int>(*index));
}

void FixtureController::tabViewDidSelectTab(int index) {
  if (!initDone_ || !tabView_ || index < 0) return;
  HudTabViewItem* item = tabView_->item(index);
  if (!item) return;
  // Stored under the same fixture kind that selectMatchingTab looks up.
  RememberSelectedTab(item->identifier().toString().toStdString(), fixtureKind());
}

bool FixtureController::isVisible() const {
  // Qt reports a widget as hidden while an ancestor is hidden, so a panel sitting in the unshown
  // holder counts as not visible.
  return root_ && root_->isVisible();
}

// Can run more than once, as the destructor calls it again; the second pass finds root_ null and
// just resets pointers.
void FixtureController::cleanup() {
  members_.clear();
  widgets_.clear();
  if (root_) {
    // deleteLater leaves the root alive until the event loop runs, so its link to this controller
    // is cut first.
    root_->setFixtureController(nullptr);
    root_->hide();
    root_->deleteLater();
    root_ = nullptr;
  }
  // These widgets live under the root and go with it; unlike root_ they are raw pointers and don't
  // clear themselves.
  tabView_ = nullptr;
  clear_ = nullptr;
  fadeIn_ = fadeOut_ = nullptr;
  setInOutRow_ = nullptr;
  libFileForLayer_ = nullptr;
  colorGroup_ = nullptr;
}


// ---- Installation ----

FixtureController* FixtureControllerOf(FixtureCell& cell) {
  // Yields null for a missing panel and also for one of another class.
  return dynamic_cast<FixtureController*>(cell.fixtureController());
}

void InstallValueEditors(ValuePanelServices services) {
  SetValuePanelServices(std::move(services));
  EditCueModelHooks([](CueModelHooks& h) {
    // The cell argument is unused here: a new controller has no cell until finishInitWithControls
    // attaches one.
    h.makeFixtureController = [](FixtureCell&) -> std::shared_ptr<FixtureControlPanel> {
      return std::make_shared<FixtureController>();
    };
    h.setPseudoToolTipCapture = [](bool on) { SetPseudoToolTipCapture(on ? 1 : 0); };
    h.startCueDrag = StartCueDragWithQDrag;
  });
}

}  // namespace zelo::values
