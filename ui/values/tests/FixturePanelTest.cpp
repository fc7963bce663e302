// The fixture panel as real widgets offscreen, built by a real layer cell
// through the cue model's hook: the controls each value type binds, the
// effect defaults, the refresh and its answers, the clear button's status
// marks (read back from pixels) and the small widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>

#include "console/tests/KelmRig.h"
#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "show/FixtureCell.h"
#include "show/StatusArray.h"
#include "ui/toolkit/Color.h"
#include "ui/toolkit/HudTheme.h"
#include "ui/values/tests/CellRig.h"
#include "ui/values/FixtureController.h"
#include "ui/values/StatusMarks.h"
#include "ui/values/ValueEditor.h"
#include "ui/values/ValueWidgets.h"

namespace {

using namespace zelo;
using namespace zelo::values;

using paneltest::Param;

// A server with one layer whose profile holds one parameter of each kind.
struct Rig : paneltest::CellRig {
  std::shared_ptr<FixtureCell> server, layer, layer2;
  int editsChanged = 0, undoUpdates = 0;  // what an edit of show data calls

  Rig() {
    CueModelHooks hooks;
    hooks.fixtureWithName = [this](const std::string& n) { return find(n); };
    hooks.setApplyEditsDataChanged = [this] { ++editsChanged; };
    hooks.updateUndoButtons = [this] { ++undoUpdates; };
    SetCueModelHooks(hooks);
    InstallValueEditors({});
    server = make("Foo Master", kFixIdServer, 1, nullptr, 0, {});
    Array media{Value(".Tab"),          Value("Media"),           Param(10, "Library", 10),
                Param(11, "Layer Volume", 1), Param(12, "In Frame", 2), Param(13, "Out Frame", 2)};
    Array params{Param(1, "Opacity", 1),
                 Param(2, "X Rotate", 2),
                 Param(3, "Fade Time", 11),
                 Param(4, "Loop", 14),
                 Param(5, "Effect 2", 1),
                 Param(6, "Effect 1", 1),
                 Param(7, "Note", 15, {{"CustomValueEditor", "NoSuchEditor"}}),
                 Param(kMaxControllers + 5, "Missing", 1),
                 Value(media)};
    layer = make("Foo Layer 1", kFixIdLayer, 21, "Foo Master", 3, params);
    layer2 = make("Foo Layer 2", kFixIdLayer, 61, "Foo Master", 4, {Param(1, "Opacity", 1)});
    server->addChildFixture(layer, server);
    server->addChildFixture(layer2, server);
    server->introduceChildrenToParent(server);
    server->setFixIndex(1);
    DStatusArray::initWithRootFixtures({server.get()});
  }
  ~Rig() {
    for (auto& [name, cell] : byName) cell->releaseStatusArray();
    SetCueModelHooks({});
  }

  FixtureController* panel() {
    layer->showFixtureController(true, nullptr);
    return FixtureControllerOf(*layer);
  }
};

ValueEditor* EditorOf(FixtureController* panel, const std::string& title) {
  return dynamic_cast<ValueEditor*>(panel->findValueEditorByName(title));
}

class FixturePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetLayoutMetricsForTesting();
    ResetTabMemoryForTesting();
    HudThemeManager::keyedManager().setTheme(ZeloHudTheme::instance(), "gradientTheme");
  }
};

TEST_F(FixturePanel, EachValueTypeGetsItsControls) {
  logtest::FloodFilterOff flood;
  logtest::CaptureStdout out;
  Rig rig;
  FixtureController* panel = rig.panel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->initDone());
  const std::string log = out.take();

  // The panel: 410 wide with the default metrics, its clear button.
  EXPECT_EQ(panel->getFixtureControllerView()->width(), 410);
  ASSERT_NE(panel->clearButton(), nullptr);
  EXPECT_EQ(panel->clearButton()->property("tag").toInt(), 107);
  EXPECT_EQ(PseudoToolTip(panel->clearButton()).value_or(QString()).toStdString(),
            "Clear All in 'Foo Layer 1'.\nWhite '\xE2\x80\xA2' indicates value not at default.");

  // 8 and 16 bits: slider, bumps, time field, value field.
  for (const auto& [title, width] : std::vector<std::pair<std::string, double>>{{"Opacity", 30}, {"X Rotate", 46}}) {
    ValueEditor* e = EditorOf(panel, title);
    ASSERT_NE(e, nullptr) << title;
    for (int tag : {105, 112, 113, 106, 102}) EXPECT_NE(e->controlWithTag(tag), nullptr) << title << " " << tag;
    EXPECT_EQ(e->model().plan().value.frame.width, width) << title;
    EXPECT_EQ(e->model().timeFormatter().format(), "###0.00");
    EXPECT_EQ(e->model().timeFormatter().maximum, 8191);
    EXPECT_EQ(e->height(), 25);
  }
  // A 16-bit value in percent.
  ValueEditor* rotate = EditorOf(panel, "X Rotate");
  ASSERT_TRUE(rotate->model().hasNumericFormatter());

  // The clip: library and file fields, the media picker, the second row's
  // bumps, 50 high.
  ValueEditor* library = EditorOf(panel, "Library");
  ASSERT_NE(library, nullptr);
  for (int tag : {103, 104, 116, 114, 115}) EXPECT_NE(library->controlWithTag(tag), nullptr) << tag;
  EXPECT_EQ(library->height(), 50);
  EXPECT_EQ(library->controlWithTag(105), nullptr);

  // A timing channel: a title-only slider and no slider; its time field
  // reaches 310 s.
  ValueEditor* fade = EditorOf(panel, "Fade Time");
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->slider(), nullptr);
  EXPECT_NE(fade->titleOnlySlider(), nullptr);
  EXPECT_EQ(fade->model().timeFormatter().maximum, 310);

  // Yes or no: a pop-up with "No" and "Yes", no text field.
  ValueEditor* loop = EditorOf(panel, "Loop");
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(loop->controlWithTag(110), nullptr);
  EXPECT_EQ(loop->controlWithTag(102), nullptr);
  ASSERT_EQ(loop->model().plan().popUpItems.size(), 2u);
  EXPECT_EQ(loop->model().plan().popUpItems[0].title, "No");
  EXPECT_EQ(loop->model().plan().popUpItems[1].title, "Yes");

  // "Layer Volume" homes at 255 without "volume_doubled".
  ValueEditor* volume = EditorOf(panel, "Layer Volume");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->model().plan().sliderHome, 255);

  // A custom editor class that is not built in: logged, nothing loaded.
  ValueEditor* note = EditorOf(panel, "Note");
  ASSERT_NE(note, nullptr);
  EXPECT_NE(log.find("ERROR: invalid CustomValueEditor NoSuchEditor"), std::string::npos) << log;
  EXPECT_EQ(note->controlWithTag(102), nullptr);

  // No controller: an empty editor that never refreshes.
  // (Unbound, it has no title of its own: found through its layout item.)
  ValueEditor* missing = dynamic_cast<ValueEditor*>(panel->widgetOf(panel->layout().findByTitle("Missing")));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->label(), nullptr);
  EXPECT_EQ(missing->clearButton(), nullptr);
  DSelection selection{};
  EXPECT_FALSE(missing->update(selection));

  // The Media tab's rows.
  ASSERT_NE(panel->fadeInSlider(), nullptr);
  EXPECT_EQ(panel->fadeInSlider()->tag, 141);
  EXPECT_EQ(panel->fadeOutSlider()->tag, 142);
  EXPECT_NE(panel->setInOutFrameButtonParent(), nullptr);
}

TEST_F(FixturePanel, VolumeHomeFollowsDoubledVolume) {
  UserDefaults::standard().set("volume_doubled", Value(true));
  Rig rig;
  ValueEditor* volume = EditorOf(rig.panel(), "Layer Volume");
  UserDefaults::standard().remove("volume_doubled");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->model().plan().sliderHome, 127);
}

TEST_F(FixturePanel, EffectDefaultsGoOutOnlyToControllersWithoutAValue) {
  Rig rig;
  CueValueController* held = rig.layer->getController(6);  // "Effect 1" holds 40
  held->SetValue(kPbSnap, 40, FadeTiming{});
  CueValueController* empty = rig.layer->getController(5);  // "Effect 2" holds nothing
  const uint32_t heldCount = held->LiveChangeCount();
  const uint32_t emptyCount = empty->LiveChangeCount();

  FixtureController* panel = rig.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(empty->CurrentValue(), 21);
  EXPECT_EQ(empty->LiveChangeCount(), emptyCount + 1) << "sent once";
  EXPECT_EQ(held->CurrentValue(), 40);
  EXPECT_EQ(held->LiveChangeCount(), heldCount) << "a stored value is never overwritten";
  // Both get their home value; neither is marked edited.
  EXPECT_EQ(empty->defaultValue, 21);
  EXPECT_EQ(held->defaultValue, 221);
  for (CueValueController* c : {empty, held}) EXPECT_TRUE(c->EditMarks() == 0 || c->EditMarks() == 0xFF);
  EXPECT_EQ(rig.editsChanged, 0);
  EXPECT_EQ(rig.undoUpdates, 0);
  // Showing the panel again sends nothing.
  rig.layer->showFixtureController(true, nullptr);
  EXPECT_EQ(empty->LiveChangeCount(), emptyCount + 1);
}

TEST_F(FixturePanel, RefreshAnswersOnlyForChanges) {
  Rig rig;
  FixtureController* panel = rig.panel();
  ValueEditor* opacity = EditorOf(panel, "Opacity");
  ASSERT_NE(opacity, nullptr);
  CueValueController* c = opacity->cueValueController();
  DSelection selection{};
  opacity->update(selection);
  EXPECT_FALSE(opacity->update(selection)) << "unchanged";

  c->SetValue(kPbSnap, 200, FadeTiming{});
  EXPECT_TRUE(opacity->update(selection));
  EXPECT_FALSE(opacity->update(selection));

  // A value differing across the selection shows italic.
  const int bit = ChannelBitForSpec(rig.layer2->channelSpec());
  ASSERT_GE(bit, 0);
  selection.bits.Set(bit, true);
  rig.layer2->getController(1)->SetValue(kPbSnap, 10, FadeTiming{});
  EXPECT_TRUE(opacity->update(selection));
  EXPECT_EQ(opacity->numericFont(), FieldFont::kItalic);
  rig.layer2->getController(1)->SetValue(kPbSnap, 200, FadeTiming{});
  EXPECT_TRUE(opacity->update(selection));
  EXPECT_EQ(opacity->numericFont(), FieldFont::kRegular);
  EXPECT_FALSE(opacity->update(selection));
  // The passthrough colour: bit 8 after valueCommand: 0.
  opacity->valueCommand(0);
  c->passthroughEnabled = true;
  EXPECT_TRUE(opacity->update(selection));
  EXPECT_TRUE(opacity->label()->textColor() &&
              opacity->label()->textColor()->isEqual(*Color::brownPassthroughArtnetAllColor()));
  EXPECT_EQ(opacity->toolTipText(), "");
  c->passthroughEnabled = false;
  EXPECT_TRUE(opacity->update(selection));
  EXPECT_FALSE(opacity->label()->textColor());
  EXPECT_EQ(opacity->toolTipText(), kDragDropToolTip);
}

// Whatever a controller's writers change, the refresh's shortcut never
// answers "unchanged" when the full refresh finds something to show; after a
// refresh the shortcut holds again.
TEST_F(FixturePanel, TheRefreshShortcutNeverHidesAChange) {
  Rig rig;
  FixtureController* panel = rig.panel();
  ValueEditor* opacity = EditorOf(panel, "Opacity");
  ASSERT_NE(opacity, nullptr);
  CueValueController* c = opacity->cueValueController();
  CueValueController* other = rig.layer2->getController(1);
  const int bit = ChannelBitForSpec(rig.layer2->channelSpec());
  ASSERT_GE(bit, 0);
  DSelection none{}, both{};
  both.bits.Set(bit, true);
  struct Case {
    const char* what;
    std::function<void()> change;
    bool selected = false;
  };
  const std::vector<Case> cases{
      {"nothing", [] {}},
      {"a new value", [&] { c->SetValue(kPbSnap, 77, FadeTiming{}); }},
      {"the change count alone", [&] { c->MarkChanged(); }},
      {"a fade time", [&] { c->SetFadeTiming(FadeTiming{0, 2.5, 0}); }},
      {"a delay", [&] { c->SetFadeTiming(FadeTiming{0, 2.5, 1}); }},
      {"the status word's hide bit", [&] { c->SetStatusFlags(c->StatusFlags() | kStatusTempHide); }},
      {"a preset link", [&] { c->LinkPreset(3); }},
      {"an edit mark", [&] { c->SetEditMarks(1); }},
      {"the edit marks cleared", [&] { c->BeginEdit(); }},
      {"a new home value", [&] { c->SetSentValue(c->CurrentValue() + 1); }},
      {"live passthrough", [&] {
         opacity->valueCommand(0);
         c->SetPassthrough(true);
       }},
      {"the status table rebuilt", [&] { DStatusArray::initWithRootFixtures({rig.server.get()}); }},
      {"a different value on a selected layer", [&] { other->SetValue(kPbSnap, 5, FadeTiming{}); }, true},
      {"the same value again on it", [&] { other->SetValue(kPbSnap, c->CurrentValue(), FadeTiming{}); }, true},
  };
  // Each step in a refresh pass of its own, as the panel refreshes.
  ValueEditor* e = opacity;
  for (const Case& k : cases) {
    const DSelection& s = k.selected ? both : none;
    {
      const RefreshPass pass(&s);
      while (e->model().refreshInFull(s)) {
      }
    }
    k.change();
    const RefreshPass pass(&s);
    const bool shortcut = e->model().unchangedFor(s);
    const bool changed = e->model().refreshInFull(s);
    EXPECT_FALSE(shortcut && changed) << k.what << ": the shortcut would hide it";
    if (std::string(k.what) != "nothing") {
      EXPECT_FALSE(shortcut) << k.what;
    }
    // (A selection with other layers is compared at every refresh.)
    if (!k.selected) {
      EXPECT_TRUE(e->model().unchangedFor(s)) << k.what << ": settled again";
    }
  }
  // A changed answer of the scene list, a sort of the effect lists: the next
  // pass refreshes every editor in full.
  for (auto change : std::vector<std::function<void()>>{[] { AdvanceEffectSortGeneration(); }}) {
    {
      const RefreshPass pass(&none);
      e->update(none);
    }
    change();
    const RefreshPass pass(&none);
    EXPECT_FALSE(e->model().unchangedFor(none));
  }
  // Outside a pass, or with another selection than the pass's: in full.
  EXPECT_FALSE(e->model().unchangedFor(none));
  {
    const RefreshPass pass(&none);
    e->update(none);
    const DSelection other{};
    EXPECT_FALSE(e->model().unchangedFor(other));
  }
  // A change that raised no flag still shows within 32 refreshes.
  auto refresh = [&] {
    const RefreshPass pass(&none);
    return e->update(none);
  };
  while (refresh()) {
  }
  c->passthroughEnabled = !c->passthroughEnabled;  // written without raising the flag
  int refreshes = 1;
  while (!refresh() && refreshes < 40) ++refreshes;
  EXPECT_LE(refreshes, 32);
  // Bound anew to a parameter without a controller: nothing answers from
  // the old controller's record.
  EditorModel lone;
  lone.bind(paneltest::Param(1, "Opacity", 1), rig.layer2.get(), false, 376);
  for (int i = 0; i < 3; ++i) {
    const RefreshPass pass(&none);
    lone.update(none);
  }
  {
    const RefreshPass pass(&none);
    EXPECT_TRUE(lone.unchangedFor(none));
  }
  lone.bind(paneltest::Param(kMaxControllers + 5, "Missing", 1), rig.layer2.get(), false, 376);
  const RefreshPass pass(&none);
  EXPECT_FALSE(lone.unchangedFor(none));
  EXPECT_FALSE(lone.update(none));
}

// The in and out frames of a clip, through a model with a recording view.
struct RecordingView : EditorView {
  std::optional<std::string> title;
  ColorRef titleColor;
  std::string numericTip;
  double labelTextWidth(const std::string& text) override { return 6.0 * static_cast<double>(text.size()); }
  void showValue(const std::string&, double) override {}
  void setCustomValue(const std::string&) override {}
  void setLabelText(const std::string&, std::optional<double>) override {}
  void setFieldFonts(FieldFont, FieldFont, bool) override {}
  void setPreEditFlags(int) override {}
  void setSubmasterInfo(uint8_t) override {}
  void updateClearButton(DValueStatus) override {}
  void setLabelColor(const ColorRef&) override {}
  void setToolTip(const std::string&) override {}
  void showFadeTime(const std::string&, const std::string&, bool) override {}
  void setSliderTitle(const std::optional<std::string>& text, const ColorRef& color, const std::optional<std::string>&,
                      double, bool) override {
    title = text;
    titleColor = color;
  }
  void setNumericToolTip(const std::string& text) override { numericTip = text; }
  void showTitleOnly(bool) override {}
  void unitsChanged() override {}
  void sortPopUp(const std::vector<PopUpItem>&, bool) override {}
  std::vector<PopUpItem> popUpItems() override { return {}; }
  std::optional<std::string> selectedPopUpTitle() override { return std::nullopt; }
};

TEST_F(FixturePanel, InAndOutFramesFollowTheClip) {
  Rig rig;
  SetValuePanelServices(paneltest::FrameServices());
  RecordingView inView, outView;
  EditorModel in, out;
  in.setView(&inView);
  out.setView(&outView);
  const Value& list = rig.layer->profile()["Parameters"];
  const Array& media = *list.asArray()->back().asArray();
  in.bind(media[4], rig.layer.get(), false, 376);
  out.bind(media[5], rig.layer.get(), false, 376);
  ASSERT_EQ(in.rawTitle, "In Frame");
  ASSERT_EQ(out.rawTitle, "Out Frame");
  in.controller->SetValue(kPbSnap, 100, FadeTiming{});
  out.controller->SetValue(kPbSnap, 50, FadeTiming{});

  LayerProgress clip{};
  clip.fileFPS_float = 25;
  out.setInOrOutFrame(clip, true, &out, &in, 250);
  // An out value below the in value shows the in frame, in yellow.
  ASSERT_TRUE(outView.title);
  EXPECT_EQ(outView.title->rfind("TC100", 0), 0u) << *outView.title;
  EXPECT_TRUE(outView.titleColor && outView.titleColor->isEqual(*Color::yellowColor()));
  EXPECT_DOUBLE_EQ(out.numericFormatter().inFrameOutFrameFactor(), 25.0 * 65536 / 250);

  out.setInOrOutFrame(clip, false, &out, &in, 0);
  EXPECT_EQ(outView.numericTip, kNoClipToolTip);
  EXPECT_EQ(out.numericFormatter().inFrameOutFrameFactor(), 0);

  // A remote server's absurd frame rates take the no-rate path (30 fps).
  for (float fps : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e30f, -4.0f}) {
    LayerProgress odd{};
    odd.fileFPS_float = fps;
    odd.length = 0xFFFFFFFFu;
    out.setInOrOutFrame(odd, true, &out, &in, 250);
    EXPECT_DOUBLE_EQ(out.numericFormatter().inFrameOutFrameFactor(), 30.0 * 65536 / 250) << fps;
    out.setInOrOutFrame(odd, true, &out, &in, 0);
    EXPECT_TRUE(std::isfinite(out.numericFormatter().inFrameOutFrameFactor())) << fps;
  }
  SetValuePanelServices({});
}

// ---- Status marks ----

// Whether any pixel inside r (top-down) is drawn, and whether any outside is.
std::pair<bool, bool> Coverage(const QImage& image, const QRect& r) {
  bool in = false, out = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) == 0) continue;
      (r.contains(x, y) ? in : out) = true;
    }
  return {in, out};
}

TEST(StatusMarks, MarksDrawInTheirRectangles) {
  HudThemeManager::keyedManager().setTheme(ZeloHudTheme::instance(), "gradientTheme");
  EXPECT_TRUE(ClearButtonImage(true, 0).isNull());
  EXPECT_TRUE(ClearButtonImage(false, 0).isNull()) << "only the base";
  struct Case {
    DValueStatus bit;
    int mark;
    QRect rect;  // top-down in the 22 x 20 picture
  };
  const Case cases[] = {
      {kStatusPresetRefVal, 1, QRect(8, 0, 7, 20)},  {kStatusPresetRefTime, 2, QRect(0, 0, 10, 20)},
      {1ull << 26, 3, QRect(8, 5, 7, 7)},           {kStatusTempHide, 4, QRect(8, 1, 7, 6)},
      {kStatusTempHideByOtherSolo, 4, QRect(8, 1, 7, 6)}, {kStatusParentTempHide, 4, QRect(8, 1, 7, 6)},
      {kStatusNonZeroDelay, 5, QRect(15, 7, 7, 6)}, {kStatusNonHomeVal, 6, QRect(8, 7, 7, 6)},
      {kStatusNonZeroTime, 7, QRect(0, 7, 7, 6)},
  };
  for (const Case& c : cases) {
    std::array<Rect2D, 8> rects;
    EXPECT_EQ(StatusSubRects(rects, true, c.bit), 1 << c.mark) << c.mark;
    const QImage image = ClearButtonImage(true, c.bit).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull()) << c.mark;
    ASSERT_EQ(image.size(), QSize(22, 20));
    const auto [in, out] = Coverage(image, c.rect);
    EXPECT_TRUE(in) << "mark " << c.mark;
    EXPECT_FALSE(out) << "mark " << c.mark;
  }
  // Each mask's picture is composed once.
  const int composed = ClearButtonImagesComposed();
  for (const Case& c : cases) (void)ClearButtonImage(true, c.bit);
  EXPECT_EQ(ClearButtonImagesComposed(), composed);
}

// ---- Widgets ----

TEST(ValueWidgets, LabelCirclesMarkedParametersAndShowsSubmasters) {
  HudThemeManager::keyedManager().setTheme(ZeloHudTheme::instance(), "gradientTheme");
  ValueTextField label;
  label.resize(60, 19);
  label.setStringValue("Opacity");
  label.setSnaps(true);
  label.setPreEditFlags(4);
  EXPECT_FALSE(label.drawsCircled());
  const QImage plain = label.grab().toImage();
  label.setPreEditFlags(1);
  EXPECT_TRUE(label.drawsCircled());
  const QImage circled = label.grab().toImage();
  EXPECT_NE(plain, circled);

  // Circled and right-aligned: in a wide label the picture sits at the right
  // end, clear of the left half.
  ValueTextField wide;
  wide.resize(240, 19);
  const QImage empty = wide.grab().toImage();
  wide.setStringValue("Opacity");
  wide.setPreEditFlags(1);
  const QImage marked = wide.grab().toImage();
  ASSERT_EQ(marked.size(), empty.size());
  int left = marked.width(), right = -1;
  for (int y = 0; y < marked.height(); ++y)
    for (int x = 0; x < marked.width(); ++x)
      if (marked.pixel(x, y) != empty.pixel(x, y)) left = std::min(left, x), right = std::max(right, x);
  ASSERT_GE(right, 0) << "the circled text is drawn";
  EXPECT_GE(right, marked.width() - 1 - 4 * marked.devicePixelRatio());
  EXPECT_GT(left, marked.width() / 2);

  ValueTextField sub;
  sub.resize(60, 19);
  sub.setStringValue("Opacity");
  sub.setSubmasterInfo(1);
  const QImage none = sub.grab().toImage();
  sub.setSubmasterInfo(0);
  EXPECT_EQ(sub.grab().toImage(), none) << "submaster 1 draws nothing";
  sub.setSubmasterInfo(3);
  EXPECT_NE(sub.grab().toImage(), none) << "submaster 3 draws its circled number";
}

TEST(ValueWidgets, FlipViewAndScenesTextCell) {
  FlipView empty;
  empty.resize(200, 150);
  (void)empty.grab();
  EXPECT_TRUE(empty.drewSplash());
  FlipView full;
  full.resize(200, 150);
  new QWidget(&full);
  (void)full.grab();
  EXPECT_FALSE(full.drewSplash());

  DScenesTextCell cell;
  EXPECT_TRUE(cell.isVerticallyCentered());
  EXPECT_EQ(cell.backgroundStyle(), 1);
  EXPECT_EQ(cell.interiorBackgroundStyle(), 1);
  const Rect2D frame{1, 2, 30, 40};
  EXPECT_EQ(cell.adjustedFrame(frame, true), frame);
  EXPECT_EQ(cell.adjustedFrame(frame, false), Rect2D{});
}

}  // namespace
