#pragma once
// The control panel of one leaf fixture (a layer, the global master or an
// output master): built once from the fixture's profile into loose editors,
// collapsible groups and a tab view of tabs, laid out in one or two columns,
// with the panel's clear button and the Media tab's fade and in/out-frame
// rows. It remembers which tab was selected last, per kind of fixture, and
// finds its editors by title. The cell makes it on first show (through the
// cue-model hook InstallValueEditors registers); the periodic refresh,
// commands, drags and the layer strip build on it.
//
// A panel shown without a container lives in the value editors' own holder
// widget, which is never shown. Main thread.
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "show/CellServices.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/values/EditorModel.h"
#include "ui/values/FixtureControllerView.h"
#include "ui/values/PanelLayout.h"
#include "ui/values/ValueProtocol.h"
#include "ui/values/ValueWidgets.h"

namespace zelo::values {

class ValueEditor;
class ValueEditorSlider;
class ValueGroup;
class ValueTab;

inline constexpr const char* kPanelClearToolTip = "Clear All in '%@'.\nWhite '\xE2\x80\xA2' indicates value not at default.";

class FixtureController : public FixtureControlPanel, public FixtureProtocol, public SliderTarget {
 public:
  FixtureController();
  ~FixtureController() override;
  FixtureController(const FixtureController&) = delete;
  FixtureController& operator=(const FixtureController&) = delete;

  // ---- FixtureControlPanel ----
  void show(bool floating, void* superview) override;
  void finishInitWithControls(const Value& fixtureData, const Value& profileRef, FixtureCell& source) override;
  void cleanup() override;
  void updateLayerProgress(const LayerProgress& now, const LayerProgress& old) override;
  void updateValues(int what) override;
  void sceneSelected(DScene* scene, bool isPreview, bool isStillImage) override;

  // ---- FixtureProtocol ----
  FixtureCell* getFixtureCell() const override { return fixtureCell_; }
  FixtureControllerView* getFixtureControllerView() const override { return root_; }
  FixtureTabView* tabView() const override { return tabView_; }
  QWidget* findValueEditorByName(const std::string& title) const override;
  std::vector<ValueEditor*> calculateKeyViewLoopForView(QWidget* view) const override;
  void refreshLayerProgress() override {
    if (root_) root_->refreshLayerProgress();
  }
  int abortEditingIncrement() const override { return abortEditingIncrement_; }
  int abortEditingIncrement() override { return abortEditingIncrement_; }
  bool prepareForApplyEdits(QWidget* sender, int* abortIncrement) override;
  void captureScenesToBeEdited() override;
  std::shared_ptr<ZvCueData> getCueStoreData(uint32_t storeType, const std::vector<ValueEditor*>& editors,
                                             std::string* description) override;

  // ---- Commands ----
  // The action of the panel's own controls, by tag (107 clear, 141 and 142
  // the fade sliders, 143 and 144 set in/out frame).
  void actionProc(QWidget* sender);
  void clear(int modifierFlags);
  void clearValueOnly();
  void sendFadeTime(double time, double delay);
  // A fade code shown on a fade slider ("%0.2fs").
  void setTime(int fadeCode, ValueEditorSlider* slider);
  // A menu item naming a parameter or tab; true when it named one.
  bool layerMenuAction(const std::string& title);
  // A drag of values out of the panel from a view (the root view, the tab
  // view or a tab) at a point in it; the dictionary handed to the fixture,
  // or none when nothing was dragged.
  std::optional<Value> dragFromView(QWidget* view, double x, double y);
  // The menu for a right click at a point of the root view: that of the
  // member there (a group's), none over an editor or empty space.
  QMenu* menuForEvent(const QPoint& atInRoot);
  bool isPreviewFixture() const;

  // ---- Structure ----
  bool initDone() const { return initDone_; }
  const PanelLayout& layout() const { return layout_; }
  const std::vector<ValueProtocol*>& members() const { return members_; }
  ValueEditor* libFileForLayer() const { return libFileForLayer_; }
  ValueGroup* layoutColorGroupOnLeft() const { return colorGroup_; }
  ValueEditor* setInOutFrameButtonParent() const { return setInOutRow_; }
  ValueEditorSlider* fadeInSlider() const { return fadeIn_; }
  ValueEditorSlider* fadeOutSlider() const { return fadeOut_; }
  HudButton* clearButton() const { return clear_; }
  int memberDmxCount() const { return memberDmxCount_; }
  int playheadDmx() const { return playheadDmx_; }
  DValueStatus valueStatus() const { return valueStatus_; }
  int tabViewHeight() const { return kTabViewHeight; }
  int tabViewOriginY() const { return kTabViewOriginY; }
  bool isVisible() const;

  void sizesChanged(bool animate);
  void setLocation(const Value& location);
  void valueCommand(int command);
  // Every editor inside the view, depth first.
  static void addValueEditors(QWidget* view, std::vector<ValueEditor*>& out);
  QWidget* recursiveFind(const std::string& title, const std::vector<QWidget*>& views) const;
  void selectMatchingTab();
  // The tab view told of a selection (its delegate's didSelectTabViewItem).
  void tabViewDidSelectTab(int index);
  PanelFixtureKind fixtureKind() const;

  // The widget of a layout item.
  QWidget* widgetOf(const PanelItem* item) const;

 private:
  void buildWidgets();
  void buildInto(PanelItem* item, QWidget* parent, bool onRoot);
  ValueEditor* buildRow(PanelItem* row, QWidget* parent);

  bool initDone_ = false;
  FixtureCell* fixtureCell_ = nullptr;
  QPointer<FixtureControllerView> root_;
  FixtureTabView* tabView_ = nullptr;
  PanelLayout layout_;
  std::vector<ValueProtocol*> members_;
  std::vector<DValueStatus> memberWords_;
  std::vector<std::pair<const PanelItem*, QWidget*>> widgets_;
  ValueEditor* libFileForLayer_ = nullptr;
  ValueGroup* colorGroup_ = nullptr;
  ValueEditor* setInOutRow_ = nullptr;
  ValueEditorSlider* fadeIn_ = nullptr;
  ValueEditorSlider* fadeOut_ = nullptr;
  HudButton* clear_ = nullptr;
  int memberDmxCount_ = 0;
  int playheadDmx_ = -1;
  int abortEditingIncrement_ = 0;
  DValueStatus valueStatus_ = 0;
};

// The drag of cue data out of the program: a QDrag whose mime data holds the
// archived dictionary under "ZvOConsoleCueData" (CueDragMimeData), its
// source object naming the source cell (kCueDragSourceProperty).
void StartCueDragWithQDrag(FixtureCell& source, const Data& pasteboard, const RgbaImage& image, double x, double y);
std::unique_ptr<QMimeData> CueDragMimeData(const Data& pasteboard);

// The holder of panels shown without a container (never shown).
QWidget* FixturePanelHolder();
// The panel of a cell (none before its first show).
FixtureController* FixtureControllerOf(FixtureCell& cell);

}  // namespace zelo::values
