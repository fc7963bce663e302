// One operator's run of the real program, window by window: every step is
// QtTest input queued on the program's own event loop (clicks, typing,
// drags, menus chosen from the player window's menu bar); what it changed
// is read back from the windows (QWidget::grab()), from the show output's
// shared texture "Output", from the DMX the server sends on 127.0.0.1 and
// from the files the program keeps. Each test is one run (or two, for the
// restart) of its own, so that each fits CTest's limit.
#include <gtest/gtest.h>

#include <QTabWidget>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>

#include <fstream>
#include <map>
#include <QToolTip>

#include "app/program/tests/OperatorFixture.h"
#include "app/ControlRecords.h"
#include "app/PlaythreadLock.h"
#include "app/PrefStore.h"
#include "render/FrameDivision.h"
#include "app/ZeloPlayerController.h"
#include "core/PropertyList.h"
#include "outputs/model/MixRectangle.h"
#include "render/objects/RenderMixes.h"
#include "ui/outputs/MapItems.h"
#include "ui/outputs/MixItemView.h"
#include "ui/outputs/ZvMixBaseUI.h"
#include "ui/outputs/ZvOutputsMapView.h"
#include "ui/player/PatchItems.h"
#include "ui/player/PatchState.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/player/ScenesPanel.h"
#include "ui/player/ScenesView.h"
#include "ui/player/ZeloPlayerWindow.h"
#include "ui/player/ZvPatchUI.h"
#include "ui/toolkit/GraphicsContext.h"
#include "ui/toolkit/HudButtonCell.h"
#include "ui/toolkit/HudPopUpButtonCell.h"
#include "ui/toolkit/OverlayView.h"
#include "ui/toolkit/VEditableTextField.h"
#include "ui/values/ValueEditor.h"
#include "ui/values/ValueWidgets.h"

namespace {

using namespace operatorrun;
using mainroad::kSacnPort;
using mainroad::SacnPacket;
using mainroad::Udp;

// The patch outline's group names, in order.
std::vector<std::string> PatchGroups() {
  std::vector<std::string> names;
  if (zelo::ZvPatchUI* ui = zelo::ZvPatchUI::existingInstance())
    for (const zelo::PatchItemRef& item : ui->dataSource()) names.push_back(item->name);
  return names;
}

// The live-value cache of a group's detail row.
const zelo::PatchParamCache* PatchCache(size_t group) {
  zelo::ZvPatchUI* ui = zelo::ZvPatchUI::existingInstance();
  if (!ui || group >= ui->dataSource().size() || !ui->dataSource()[group]->subItem) return nullptr;
  return ui->dataSource()[group]->subItem->cache.get();
}

zelo::HudPopUpButton* PatchPopUp(const char* name) {
  zelo::ZvPatchUI* ui = zelo::ZvPatchUI::existingInstance();
  return ui ? qobject_cast<zelo::HudPopUpButton*>(ui->view(name)) : nullptr;
}

QString PatchTabLabel() {
  QTabWidget* tabs = Tabs();
  if (!tabs) return {};
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i).startsWith("Patch")) return tabs->tabText(i);
  return {};
}

// The Patch tab, as the operator sets up the control input: the layer count
// regroups the outline, the detail rows follow the live sACN input, the
// universe field clamps to Art-Net and to what the patch can fit, and a
// profile that no longer fits warns on the tab until the universe is set.
TEST_F(OperatorRun, PatchTabSetsUpTheControlInput) {
  allowErrorLines({"DMX Universe out of range."});
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    ASSERT_TRUE(ShowControllerWindow(op)) << "the controller window did not come from the Window menu";
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Patch"); }));
    op.settle(1s);

    // One layer, then three: the layers' group is named by its range.
    const auto layerMenu = [] { return static_cast<QComboBox*>(PatchPopUp("toLayerCount")); };
    ASSERT_TRUE(op.choose(layerMenu, 0));
    EXPECT_TRUE(op.until([] {
      return PatchGroups() == std::vector<std::string>{"Global Master", "Outputs 1", "Layer 1"};
    })) << ::testing::PrintToString(op.onMain(PatchGroups));
    ASSERT_TRUE(op.choose(layerMenu, 2));
    EXPECT_TRUE(op.until([] {
      return PatchGroups() == std::vector<std::string>{"Global Master", "Outputs 1", "Layers 1-3"};
    })) << ::testing::PrintToString(op.onMain(PatchGroups));

    // No input yet: the global master's cells read "N/A". sACN universe 1
    // from 127.0.0.1 (the machine's default protocol and universe): the
    // global master's level cell shows what was sent.
    EXPECT_TRUE(op.until([] {
      const zelo::PatchParamCache* c = PatchCache(0);
      return c && c->noInput;
    }));
    Udp tx;
    Bytes master(mainroad::kDmxChannels, 0);
    master[0] = 200;
    uint8_t seq = 0;
    const bool shown = op.until([&] {
      tx.send(kSacnPort, SacnPacket(1, seq++, master));
      const zelo::PatchParamCache* c = PatchCache(0);
      return c && !c->noInput && c->paramCount > 0 && c->params[0][0].value == 200;
    });
    EXPECT_TRUE(shown) << "the global master's detail row did not show the input";
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "patch-live-input"); });

    // Art-Net, and 40000 typed: the protocol's last universe, lowered by
    // the patch's largest universe offset (the layers one universe up).
    const auto protocolMenu = [] { return static_cast<QComboBox*>(PatchPopUp("toControlProtocol")); };
    ASSERT_TRUE(op.choose(protocolMenu, 0));
    const size_t logAt = op.logSize();
    // The warning shows at once; the next check of the universe, which now
    // fits, takes it away.
    op.onMain([] {
      zelo::VEditableTextField* field = zelo::ZvPatchUI::existingInstance()->universeField();
      Operator::type(field, "40000");
      EXPECT_EQ(field->text(), "32766");
      EXPECT_EQ(field->palette().color(QPalette::Text), zelo::ToQColor(zelo::Color::redColor()));
      EXPECT_TRUE(field->toolTip().startsWith("DMX Universe out of range.")) << field->toolTip().toStdString();
      bool overlaid = false;
      for (zelo::OverlayView* o : Operator::child("toWindow")->findChildren<zelo::OverlayView*>())
        overlaid = overlaid || (o->isVisible() && o->messageText().starts_with("DMX Universe out of range."));
      EXPECT_TRUE(overlaid) << "no overlay with the range check's message";
    });
    EXPECT_TRUE(op.waitForLog("DMX Universe out of range.", 10s, logAt));
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "patch-universe-clamped"); });

    // The last universe again with a profile without a patch (it fits),
    // then back to the default profile: the tab warns until the universe
    // is set again.
    const auto profileMenu = [] { return static_cast<QComboBox*>(PatchPopUp("toDMXProfile")); };
    const int noPatch = op.onMain([] { return PatchPopUp("toDMXProfile")->findData(22); });
    const int standard = op.onMain([] { return PatchPopUp("toDMXProfile")->currentIndex(); });
    ASSERT_GE(noPatch, 0);
    ASSERT_TRUE(op.choose(profileMenu, noPatch));
    op.settle(1s);
    op.onMain([] { Operator::type(zelo::ZvPatchUI::existingInstance()->universeField(), "32767"); });
    EXPECT_TRUE(op.until([] { return PatchTabLabel() == "Patch"; }));
    ASSERT_TRUE(op.choose(profileMenu, standard));
    EXPECT_TRUE(op.until([] { return PatchTabLabel() == QString::fromUtf8("Patch\u26A0\uFE0F"); }))
        << op.onMain(PatchTabLabel).toStdString();
    op.settle(1s);
    EXPECT_EQ(op.onMain(PatchTabLabel), QString::fromUtf8("Patch\u26A0\uFE0F"));
    op.onMain([] { Operator::type(zelo::ZvPatchUI::existingInstance()->universeField(), "100"); });
    EXPECT_TRUE(op.until([] { return PatchTabLabel() == "Patch"; })) << op.onMain(PatchTabLabel).toStdString();
  });
  EXPECT_TRUE(ran);
}

// ---- The player window ----

// The player window as the operator plays a show from it: a scene clicked
// in the list comes into the preview deck (its progress advancing, its
// title reaching an OSC client), the scrub slider parks it, the take button
// puts a scene on the show output and the kill button fades it out there.
TEST_F(OperatorRun, PlayerWindowPreviewsScrubsTakesAndKills) {
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("_osc._udp port 9000", kStartLimit));
    // Tall enough for the scene list to show every scene.
    op.onMain([] { PlayerWindow()->resize(PlayerWindow()->width(), 1100); });
    // An OSC client on 127.0.0.1: what it sends makes it one of the
    // program's clients, which the feedback goes to.
    Udp osc(mainroad::kOscFeedbackPort), tx;
    ASSERT_TRUE(osc.bound());
    tx.send(mainroad::kOscPort, mainroad::OscMessage("/zp/clip"));
    op.settle(1s);

    // The looping movie into the preview deck, which plays it.
    ASSERT_TRUE(ClickScene(op, "2"));
    std::vector<mainroad::OscSeen> seen = osc.receiveOsc(3s);
    EXPECT_TRUE(mainroad::HasOsc(seen, "/zp/previewclip", "PREVIEW: 2 Countdown"));
    op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(13)); });
    QString first;
    EXPECT_TRUE(op.until([&] {
      first = DeckText(true, false);
      return first.contains(QRegularExpression("[1-9]"));
    })) << "the preview deck shows no progress: " << first.toStdString();
    op.settle(1500ms);
    const QString later = op.onMain([] { return DeckText(true, false); });
    EXPECT_NE(later, first) << "the preview deck's progress does not advance";
    op.onMain([&op] { op.savePng(PlayerWindow(), "player-preview"); });

    // The scrub slider's knob dragged to a quarter of its track: the deck
    // is parked there and its progress stands still.
    op.onMain([] {
      zelo::PlayerSlider* s = PlayerWindow()->scrubSlider(true);
      const int y = s->height() - zelo::PlayerSlider::kStripHeight / 2 - 10;
      const double start = s->trackStart(), end = s->trackEnd();
      const QPoint knob(int(start + (end - start) * (s->value() - s->minimum()) / std::max(1, s->maximum() - s->minimum())), y);
      Operator::drag(s, knob, QPoint(int(start + (end - start) / 4), y));
    });
    EXPECT_TRUE(op.until([] {
      const zelo::DeckTransport& d = zelo::ZeloPlayerController::instance()->deck(true);
      return d.parkMode != 0 && !d.playing;
    })) << "the preview deck was not parked";
    op.settle(500ms);
    const QString parked = op.onMain([] { return DeckText(true, false); });
    op.settle(1s);
    EXPECT_EQ(op.onMain([] { return DeckText(true, false); }), parked) << "the parked deck's progress moves";

    // The red still taken with the take button: the show output shows it
    // and the OSC client hears the program's title.
    OutputReader output;
    ASSERT_TRUE(ClickScene(op, "1"));
    op.settle(500ms);
    osc.receiveOsc(200ms);
    op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(1)); });
    seen = osc.receiveOsc(3s);
    EXPECT_TRUE(mainroad::HasOsc(seen, "/zp/programclip", "PROGRAM: 1 Red still"));
    const auto red = output.centreUntil([](const Rgb& c) { return c.near(kRed); });
    ASSERT_TRUE(red && red->near(kRed)) << "the output does not show the taken still: "
                                        << ::testing::PrintToString(red);
    op.onMain([&op] { op.savePng(PlayerWindow(), "player-program"); });

    // The kill button fades the program out (1 s): part-way frames, then
    // black.
    op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(2)); });
    std::vector<int> levels;
    const auto black = output.centreUntil([&](const Rgb& c) {
      levels.push_back(c.r);
      return c.brightest() <= 2;
    });
    EXPECT_TRUE(black && black->brightest() <= 2) << "the output did not go black: " << ::testing::PrintToString(black);
    EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [](int r) { return r > 30 && r < 200; }))
        << "no frame of the fade: " << ::testing::PrintToString(levels);
  });
  EXPECT_TRUE(ran);
}

// ---- The value editors ----

// Every layer's stored scene values (its cue records, "Effect" values
// among them) in a show file.
std::map<std::string, zelo::Value> LayerScenes(const fs::path& show) {
  const zelo::Value file = zelo::readPropertyListFile(show).value_or(zelo::Value());
  std::map<std::string, zelo::Value> out;
  const zelo::Value& table = file["Data"]["DataByFixtureName"];
  if (!table.isDictionary()) return out;
  for (const auto& [name, entry] : *table.asDictionary())
    if (name.find(" Layer ") != std::string::npos) out[name] = entry["ScenesMain"];
  return out;
}

// The level byte of the clip player's layer records 2 and 3 (the program
// layers), read under the play-thread lock as the renderer takes them.
std::pair<int, int> ProgramLayerLevels() {
  std::lock_guard lock(zelo::PlaythreadLock());
  const zelo::LayerControlBlock& block = zelo::PlayerLayerControlBlock();
  return {block.layers[1].bytes[0], block.layers[2].bytes[0]};
}

// The value editors of the decks' panels: opening layer 1's panel and the
// programme's changes no stored value; the status marks show what the
// scene holds; dragging the programme's level changes the layer record the
// renderer takes (the next rendered frame) and the output's brightness;
// "50+10" typed in the level field is the value 50 with a delta of 10,
// applied as a relative edit of the current level.
TEST_F(OperatorRun, ValueEditorsEditTheProgrammeThroughItsPanel) {
  const auto authored = LayerScenes(show());
  ASSERT_EQ(authored.size(), 3u);
  WritePixelMap(show().parent_path() / "Media");
  const fs::path launch = home() / "launch.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"pixmap_enable", "1"}}), launch,
                                          zelo::PlistFormat::Xml));
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("pixmap frame cycle: first frame", kStartLimit));
    DmxCapture dmx;
    ASSERT_TRUE(dmx.ready()) << "the KiNET port is taken";
    op.onMain([] { PlayerWindow()->resize(PlayerWindow()->width(), 1100); });

    // Layer 1's panel, in the preview deck: the scene's level is marked as
    // held (not at its home), the mix selection (at home) is not.
    ASSERT_TRUE(ClickScene(op, "1"));
    EXPECT_TRUE(op.until([] {
      zelo::values::ValueEditor* level = DeckEditor(true, "Opacity");
      return level && level->isVisible() && level->cueValueController() &&
             level->cueValueController()->CurrentValue() == 255 && (level->valueStatus() & zelo::kStatusNonHomeVal);
    })) << "the preview deck's panel does not show the scene's level";
    op.onMain([] {
      zelo::values::ValueEditor* level = DeckEditor(true, "Opacity");
      zelo::values::ValueEditor* mix = DeckEditor(true, "Mix Select");
      ASSERT_TRUE(level && mix);
      ASSERT_TRUE(level->clearButton() && mix->clearButton());
      EXPECT_TRUE(level->valueStatus() & zelo::kStatusNonHomeVal) << "no status mark on the scene's level";
      EXPECT_FALSE(mix->valueStatus() & zelo::kStatusNonHomeVal) << "a status mark on a value at its home";
      EXPECT_FALSE(level->clearButton()->cell().image().isNull()) << "the level's clear button shows no mark";
      EXPECT_TRUE(mix->clearButton()->cell().image().isNull()) << "the mix selection's clear button shows a mark";
    });
    op.onMain([] { Operator::click(PlayerWindow()->buttonWithTag(1)); });
    OutputReader output;
    const auto red = output.centreUntil([](const Rgb& c) { return c.near(kRed); });
    ASSERT_TRUE(red && red->near(kRed)) << ::testing::PrintToString(red);
    const auto redOnWire = dmx.until(0, [](const std::array<int, 3>& c) { return Rgb{c[0], c[1], c[2]}.near(kRed); });
    ASSERT_TRUE(redOnWire) << "the pixel mapper's DMX never showed the still's red";
    ASSERT_TRUE(op.until([] {
      zelo::values::ValueEditor* e = DeckEditor(false, "Opacity");
      return e && e->isVisible();
    }));
    op.onMain([&op] { op.savePng(PlayerWindow(), "values-opened"); });

    // Viewing changed nothing: the show saved now holds the layers' scenes
    // as they were.
    const auto saved = fs::last_write_time(show());
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "File", "Save"));
    EXPECT_TRUE(op.until([&] { return fs::last_write_time(show()) != saved; }, 30s)) << "the show was not saved";
    op.settle(500ms);
    EXPECT_TRUE(LayerScenes(show()) == authored) << "opening the panels changed the stored scenes";

    // The programme's level dragged in one move: the layer record the
    // renderer takes changes on the next rendered frame.
    // `pressed` is the rendered frame under way at the press, `frame` the
    // one under way once the move's event was handled: the edit can only
    // reach a frame that starts after that.
    struct Moved {
      int pressed = 0, frame = 0, value = 0;
      QPoint at;
    };
    const Moved moved = op.onMain([] {
      QSlider* s = DeckEditor(false, "Opacity")->slider();
      const int knob = s->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, s);
      const int span = s->width() - knob;
      const auto x = [&](double f) { return int(f * span) + knob / 2; };
      const QPoint from(x(double(s->sliderPosition() - s->minimum()) / (s->maximum() - s->minimum())), s->height() / 2);
      const QPoint to(x(0.5), s->height() / 2);
      Operator::activate(s);
      QTest::mousePress(s, Qt::LeftButton, {}, from);
      const int pressed = zelo::DisplayFrameCount();
      QTest::mouseMove(s, to);
      return Moved{pressed, zelo::DisplayFrameCount(), DeckEditor(false, "Opacity")->cueValueController()->CurrentValue(),
                   to};
    });
    EXPECT_GT(moved.value, 80);
    EXPECT_LT(moved.value, 180);
    int seenAt = -1;
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      const auto [a, b] = ProgramLayerLevels();
      if (a == moved.value || b == moved.value) {
        seenAt = zelo::DisplayFrameCount();
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    // The red still at the level, through the output's 230 ceiling: the
    // pixel mapper's DMX on the wire and the show output's centre.
    const int expectRed = 230 * moved.value / 255;
    const auto onWire = dmx.until(moved.frame, [&](const std::array<int, 3>& c) { return std::abs(c[0] - expectRed) <= 20; });
    const auto dimmed = output.centreUntil([&](const Rgb& c) { return std::abs(c.r - expectRed) <= 20; });
    op.onMain([&moved] { QTest::mouseRelease(DeckEditor(false, "Opacity")->slider(), Qt::LeftButton, {}, moved.at); });
    ASSERT_GE(seenAt, 0) << "the layer record never took the dragged level " << moved.value;
    ASSERT_TRUE(onWire) << "the DMX on the wire never followed the level " << moved.value;
    EXPECT_TRUE(dimmed && std::abs(dimmed->r - expectRed) <= 20)
        << "the output's brightness does not follow the level " << moved.value << ": " << ::testing::PrintToString(dimmed);
    const int sampled = onWire->sampledFrame - moved.frame;
    std::printf("operator latency: a level drag reached the layer record %d and the DMX on the wire %d rendered "
                "frame(s) later; that DMX frame was sampled from rendered frame +%d (the move's event took %d "
                "frame(s))\n",
                seenAt - moved.frame, onWire->frame - moved.frame, sampled, moved.frame - moved.pressed);
    // The edit is applied on the event that carries it: the next frame
    // the renderer starts takes it, and the first DMX frame the pixel
    // mapper samples from that frame on carries the new level. (The mapper
    // runs at most every 30 ms and skips a frame while its last run is
    // still on its way, so that is the next rendered frame when a run is
    // due then; its DMX reaches the wire once the GPU has finished that
    // frame, which on llvmpipe is while the render thread is on the next.)
    EXPECT_LE(seenAt - moved.frame, 1) << "the layer record waited " << seenAt - moved.frame << " frames";
    const auto firstAfter = dmx.firstSampledFrom(moved.frame + 1);
    ASSERT_TRUE(firstAfter) << "no DMX frame was sampled after the drag";
    EXPECT_LE(std::abs(firstAfter->rgb[0] - expectRed), 20)
        << "the first DMX frame sampled after the drag (from rendered frame +"
        << firstAfter->sampledFrame - moved.frame << ") still carries " << firstAfter->rgb[0];

    // "50+10" in the level field: a delta of 10 on the current level.
    const int before = op.onMain([] { return DeckEditor(false, "Opacity")->cueValueController()->CurrentValue(); });
    op.onMain([] { Operator::type(DeckEditor(false, "Opacity")->numericField(), "50+10"); });
    EXPECT_TRUE(op.until([before] {
      return DeckEditor(false, "Opacity")->cueValueController()->CurrentValue() == before + 10;
    })) << "from " << before << " to " << op.onMain([] { return DeckEditor(false, "Opacity")->cueValueController()->CurrentValue(); });
    op.onMain([&op] { op.savePng(PlayerWindow(), "values-edited"); });
  }, {}, {"ZELO_PREFERENCES=" + launch.string()});
  EXPECT_TRUE(ran);
  // The child's figure, shown in the test's own output.
  const size_t at = lastLog().find("operator latency:");
  if (at != std::string::npos) std::printf("%s\n", lastLog().substr(at, lastLog().find('\n', at) - at).c_str());
}


// ---- The outputs editor ----

// A point of the show output's frame as it shows (a flipped frame's rows
// bottom up).
Rgb OutputAt(const zelo::SharedTextureFrame& f, double fx, double fy) {
  return OutputReader::at(f, fx, f.flipped ? 1 - fy : fy);
}

// The still in preview.
bool IsGreen(const Rgb& c) { return c.g > 150 && c.r < 100 && c.b < 100; }

// The snap distance of the Outputs map in world pixels, as a drag snaps.
double SnapDistance(double zoom) { return zoom > 5 ? 1.4 / zoom : std::max(5.0, 5.0 / zoom); }

// The mix's item selected with a click on the Outputs map where it is on
// top, then dragged from there by `dy` world pixels (rounded to whole view
// points); the world pixels it was dragged by, NaN when it could not be.
double DragOnOutputsMap(Operator& op, int mixIndex, double dy) {
  return op.onMain([mixIndex, dy] {
    auto* map = dynamic_cast<zelo::ZvOutputsMapView*>(OutputsEditor(true)->toMapView());
    const std::optional<QPoint> at = MapPointOf(true, mixIndex, zelo::kMainMapType);
    if (!map || !at) return std::nan("");
    Operator::click(map, *at);
    std::shared_ptr<zelo::MixRectangle> selected;
    OutputsEditor(true)->selectedItem(&selected);
    if (!selected || selected->mixIndex() != mixIndex) return std::nan("");
    const double zoom = map->realSourceZoomFactor();
    const int points = int(std::lround(dy * zoom));
    Operator::drag(map, *at, *at + QPoint(0, points), 12);
    return points / zoom;
  });
}

// The outputs editor as the operator lays out the outputs: an output and a
// mix added from the editors' + menus reach the mixes the server renders
// with; with snapping on, the added output dragged on the map to a few
// pixels off the surface's bottom edge lands on it, and the show output
// dragged up to a few pixels below the surface's top lands there, the
// output then showing the top of the surface (the preview strip) from the
// next frames on; the editor's undo puts each back, in the mixes rendered
// and on the output.
TEST_F(OperatorRun, OutputsEditorChangesWhatTheServerRenders) {
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    op.onMain([] { PlayerWindow()->resize(PlayerWindow()->width(), 1100); });
    // The red still on the show output, the green one in preview.
    ASSERT_TRUE(TakeScene(op, "1"));
    OutputReader output;
    ASSERT_TRUE(output.centreUntil([](const Rgb& c) { return c.near(kRed); }));
    ASSERT_TRUE(ClickScene(op, "3"));
    op.settle(1s);

    // The controller window beside the show output's window, which the
    // run reads from the screen.
    ASSERT_TRUE(ShowControllerWindow(op));
    op.onMain([] { Operator::child("toWindow")->move(kBesideShowOutput); });
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Outputs"); }));
    op.settle(1s);
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "outputs-before"); });
    const auto before = op.onMain(ModelMixes);

    // An output, then a mix, each from its editor's + menu.
    op.onMain([] { ClickEditSegment(true, 0); });
    ASSERT_TRUE(op.choosePopup("Add One Output"));
    EXPECT_TRUE(op.until([&] { return ModelMixes().size() == before.size() + 1 && RenderedMixes() == ModelMixes(); }))
        << "model:\n" << MixesText(op.onMain(ModelMixes)) << "rendered:\n" << MixesText(op.onMain(RenderedMixes));
    // The added output: the one index the model did not have.
    int added = 0;
    for (const auto& [index, rect] : op.onMain(ModelMixes))
      if (!before.count(index)) added = index;
    ASSERT_NE(added, 0);
    // Its window opens over the show output's: the operator moves it aside
    // (where it comes back when the screens are made again).
    EXPECT_TRUE(op.until([added] {
      zelo::ZeloOutputWindowMetal* w = zelo::ZeloOutputWindowForIndex(added);
      if (!w || !w->Window() || !w->Window()->isExposed()) return false;
      if (w->Window()->position() != kAsideOfShowOutput) w->Window()->setPosition(kAsideOfShowOutput);
      return w->Window()->position() == kAsideOfShowOutput;
    })) << "the added output's window did not move aside";
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "outputs-added"); });
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Mixes"); }));
    op.settle(500ms);
    op.onMain([] { ClickEditSegment(false, 0); });
    ASSERT_TRUE(op.choosePopup("Add One Mix"));
    EXPECT_TRUE(op.until([&] { return ModelMixes().size() == before.size() + 2 && RenderedMixes() == ModelMixes(); }))
        << "model:\n" << MixesText(op.onMain(ModelMixes)) << "rendered:\n" << MixesText(op.onMain(RenderedMixes));
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "mixes-added"); });

    // Snapping on, in the Outputs editor.
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Outputs"); }));
    op.settle(500ms);
    op.onMain([] {
      zelo::ZvMixBaseUI* e = OutputsEditor(true);
      if (e->snapButtonState() != 1) Operator::click(e->toSnapButton());
    });
    ASSERT_EQ(op.onMain([] { return OutputsEditor(true)->snapButtonState(); }), 1);
    const double zoom = op.onMain([] { return OutputsEditor(true)->toMapView()->realSourceZoomFactor(); });
    const double snap = SnapDistance(zoom);
    const zelo::MixRect surface = op.onMain([] { return zelo::MixRectangles::shared().mixRectangleAtIndex(0)->rect(); });

    // The added output dragged down to half the snap distance short of the
    // surface's bottom edge: it lands on the edge, in the model and in the
    // mixes the server renders with.
    const zelo::MixRect addedRect = op.onMain(ModelMixes)[added];
    const double toBottom = surface.height - addedRect.y - addedRect.height;
    const double down = DragOnOutputsMap(op, added, toBottom - snap / 2);
    ASSERT_FALSE(std::isnan(down)) << "the added output " << added << " could not be selected on the map";
    // Short of the edge by more than a pixel, within the snap distance.
    ASSERT_GT(toBottom - down, 1) << "the drag itself reached the edge";
    ASSERT_LT(toBottom - down, snap);
    EXPECT_TRUE(op.until([&] {
      return ModelMixes()[added].y == addedRect.y + toBottom && RenderedMixes()[added] == ModelMixes()[added];
    })) << "model:\n" << MixesText(op.onMain(ModelMixes)) << "rendered:\n" << MixesText(op.onMain(RenderedMixes));
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "outputs-added-dragged"); });
    op.onMain([] { ClickEditSegment(true, 3); });
    ASSERT_TRUE(op.choosePopup("Undo Change Output Origin"));
    EXPECT_TRUE(op.until([&] { return ModelMixes()[added] == addedRect && RenderedMixes()[added] == addedRect; }))
        << "model:\n" << MixesText(op.onMain(ModelMixes)) << "rendered:\n" << MixesText(op.onMain(RenderedMixes));

    // The show output (mix 2, below the preview strip) dragged up to half
    // the snap distance below the surface's top: it lands on the top, and
    // the output shows the preview strip (the green still in preview) in
    // its upper part, the programme's red still below it.
    const zelo::MixRect show = op.onMain(ModelMixes)[2];
    const double up = DragOnOutputsMap(op, 2, -(show.y - snap / 2));
    ASSERT_FALSE(std::isnan(up)) << "the show output could not be selected on the map";
    ASSERT_GT(show.y + up, 1) << "the drag itself reached the top";
    ASSERT_LT(show.y + up, snap);
    EXPECT_TRUE(op.until([&] { return ModelMixes()[2].y == 0 && RenderedMixes()[2].y == 0; }))
        << "model:\n" << MixesText(op.onMain(ModelMixes)) << "rendered:\n" << MixesText(op.onMain(RenderedMixes));
    // The output window: the strip's preview on top, the programme below.
    const auto stripOnTop = [](const QImage& i) {
      return IsGreen(WindowPixel(i, 0.1, 0.1)) && WindowPixel(i, 0.5, 0.6).near(kRed);
    };
    const QImage window = OutputWindowUntil(op, 2, "window-dragged", stripOnTop);
    EXPECT_TRUE(!window.isNull() && stripOnTop(window))
        << "the output window's upper left " << WindowPixel(window, 0.1, 0.1) << ", lower middle "
        << WindowPixel(window, 0.5, 0.6);
    // The frames read back from "Output": the strip along one edge. (The
    // frame is flagged as bottom-up rows while its first row is the
    // output's top, so either edge is taken.)
    const auto strip = [](const zelo::SharedTextureFrame& f) {
      return (IsGreen(OutputAt(f, 0.1, 0.1)) || IsGreen(OutputAt(f, 0.1, 0.9))) && OutputAt(f, 0.5, 0.5).near(kRed);
    };
    std::optional<zelo::SharedTextureFrame> frame;
    for (const auto end = Clock::now() + 20s; Clock::now() < end && !(frame && strip(*frame));) frame = output.frame();
    ASSERT_TRUE(frame);
    OutputReader::savePng(*frame, op.artifacts() / "output-dragged.png");
    EXPECT_TRUE(strip(*frame)) << "near the edges " << OutputAt(*frame, 0.1, 0.1) << " and "
                               << OutputAt(*frame, 0.1, 0.9) << ", middle " << OutputAt(*frame, 0.5, 0.5);
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "outputs-dragged"); });

    // The editor's undo (its gear menu) puts it back: the red still to the
    // output's upper part again.
    op.onMain([] { ClickEditSegment(true, 3); });
    ASSERT_TRUE(op.choosePopup("Undo Change Output Origin"));
    EXPECT_TRUE(op.until([&] { return ModelMixes()[2] == show && RenderedMixes()[2] == show; }))
        << "model:\n" << MixesText(op.onMain(ModelMixes)) << "rendered:\n" << MixesText(op.onMain(RenderedMixes));
    const auto back = [](const zelo::SharedTextureFrame& f) {
      return OutputAt(f, 0.1, 0.1).near(kRed) && OutputAt(f, 0.1, 0.9).near(kRed);
    };
    frame.reset();
    for (const auto end = Clock::now() + 20s; Clock::now() < end && !(frame && back(*frame));) frame = output.frame();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(back(*frame)) << "near the edges " << OutputAt(*frame, 0.1, 0.1) << " and " << OutputAt(*frame, 0.1, 0.9);
    const auto redOnTop = [](const QImage& i) { return WindowPixel(i, 0.1, 0.1).near(kRed); };
    const QImage undone = OutputWindowUntil(op, 2, "window-undone", redOnTop);
    EXPECT_TRUE(!undone.isNull() && redOnTop(undone)) << "the output window's upper left " << WindowPixel(undone, 0.1, 0.1);
  });
  EXPECT_TRUE(ran);
}


// ---- The preferences window ----

// A live preference set in the preferences window (the application menu's
// "Preferences..."): "Frame Division" 2 is "frame_div", whose schema entry
// is live, and the renderer divides its frames by 2 at once; the controller
// window's own frame-division pop-up follows it.
TEST_F(OperatorRun, PreferencesWindowSetsALivePreferenceAtOnce) {
  const bool ran = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    ASSERT_EQ(op.onMain([] { return ZeloFrameDivision(); }), 1);
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "Zelo", "Preferences..."));
    ASSERT_TRUE(op.until([] { return Operator::window("toPrefsWindow") != nullptr; }, 20s))
        << "the preferences window did not open from the application menu";
    const auto division = [] { return Operator::child<QComboBox>("toPlayerFrameDivisionPopup"); };
    ASSERT_TRUE(op.choose(division, 1));
    EXPECT_TRUE(op.until([] { return ZeloFrameDivision() == 2; }, 10s)) << "the renderer still divides by "
                                                                         << op.onMain([] { return ZeloFrameDivision(); });
    EXPECT_EQ(op.onMain([] { return GetIntPref("frame_div"); }), 2);
    EXPECT_TRUE(op.until([] {
      auto* combo = Operator::child<QComboBox>("toUpdateCombo");
      return combo && combo->currentIndex() == 1;
    }, 10s)) << "the controller window's frame division does not follow";
    op.onMain([&op] { op.savePng(Operator::window("toPrefsWindow"), "preferences"); });
  });
  EXPECT_TRUE(ran);
}

// ---- Save, quit and start again ----

// What a restart brings back: the operator sets two layers in the Patch
// tab, adds an output and switches snapping in the outputs editor, saves
// the show and quits from the menus; the program started again on the same
// home shows the same scenes and keeps the editor's snapping (the user
// defaults). The layer count and the mixes are preferences of the store,
// which every launch rebuilds from the defaults and the seeds: the run
// prints what they are after the restart.
TEST_F(OperatorRun, SavedShowAndUserDefaultsComeBackAfterARestart) {
  std::vector<std::string> scenes;
  size_t mixCount = 0;
  int snapped = -1;
  const auto layerMenu = [] { return static_cast<QComboBox*>(PatchPopUp("toLayerCount")); };
  const std::vector<std::string> twoLayers{"Global Master", "Outputs 1", "Layers 1-2"};
  const bool first = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    scenes = op.onMain(SceneCues);
    ASSERT_FALSE(scenes.empty());
    ASSERT_TRUE(ShowControllerWindow(op));
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Patch"); }));
    op.settle(1s);
    ASSERT_TRUE(op.choose(layerMenu, 1));
    EXPECT_TRUE(op.until([&] { return PatchGroups() == twoLayers; })) << ::testing::PrintToString(op.onMain(PatchGroups));

    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Outputs"); }));
    op.settle(1s);
    const size_t before = op.onMain(ModelMixes).size();
    op.onMain([] { ClickEditSegment(true, 0); });
    ASSERT_TRUE(op.choosePopup("Add One Output"));
    ASSERT_TRUE(op.until([&] { return ModelMixes().size() == before + 1; }));
    mixCount = op.onMain(ModelMixes).size();
    const int snap = op.onMain([] { return OutputsEditor(true)->snapButtonState(); });
    op.onMain([] { Operator::click(OutputsEditor(true)->toSnapButton()); });
    snapped = op.onMain([] { return OutputsEditor(true)->snapButtonState(); });
    ASSERT_NE(snapped, snap);

    const auto saved = fs::last_write_time(show());
    ASSERT_TRUE(op.chooseMenu(Operator::menuBar, "File", "Save"));
    EXPECT_TRUE(op.until([&] { return fs::last_write_time(show()) != saved; }, 30s)) << "the show was not saved";
    // What the second run compares with (the runs are children of the test).
    std::ofstream note(home() / "before-quit.txt");
    note << snapped << " " << mixCount;
    for (const std::string& cue : scenes) note << " " << cue;
  });
  ASSERT_TRUE(first);
  {
    std::ifstream note(home() / "before-quit.txt");
    ASSERT_TRUE(note >> snapped >> mixCount);
    scenes.clear();
    for (std::string cue; note >> cue;) scenes.push_back(cue);
    ASSERT_FALSE(scenes.empty());
  }

  const bool again = run({show().string()}, [&](Operator& op) {
    ASSERT_TRUE(op.waitForLog("player window: preview attached", kStartLimit));
    ASSERT_TRUE(op.waitForLog("closing splashScreen", kStartLimit));
    EXPECT_TRUE(op.until([&] { return SceneCues() == scenes; }, 20s))
        << ::testing::PrintToString(op.onMain(SceneCues)) << " for " << ::testing::PrintToString(scenes);
    ASSERT_TRUE(ShowControllerWindow(op));
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Outputs"); }));
    op.settle(1s);
    EXPECT_EQ(op.onMain([] { return OutputsEditor(true)->snapButtonState(); }), snapped)
        << "the editor's snapping was lost";
    const auto now = op.onMain(ModelMixes);
    ASSERT_TRUE(op.onMain([] { return Operator::clickTab(Tabs(), "Patch"); }));
    op.settle(1s);
    std::printf("after the restart: patch groups %s (before the quit %s); %zu mixes (before the quit %zu)%s\n",
                ::testing::PrintToString(op.onMain(PatchGroups)).c_str(), ::testing::PrintToString(twoLayers).c_str(),
                now.size(), mixCount, now.size() == mixCount ? ", as many" : "");
    op.onMain([&op] { op.savePng(Operator::child("toWindow"), "main-window"); });
  });
  EXPECT_TRUE(again);
  const size_t at = lastLog().find("after the restart:");
  if (at != std::string::npos) std::printf("%s\n", lastLog().substr(at, lastLog().find('\n', at) - at).c_str());
}

}  // namespace
