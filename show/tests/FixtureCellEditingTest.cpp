// Editing a cell's show data: presets and filters, cue storage and scene
// updates, the drag pasteboard, edit events and transactions, the undo
// records with their replay on the application's undo stack, the display
// state and the effect-control labels.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "console/tests/KelmRig.h"
#include "core/KeyedArchive.h"
#include "core/VLogFrontEnds.h"
#include "core/XmlDocument.h"
#include "profiles/VProfileDeviceInfo.h"
#include "profiles/VProfileValueRange.h"
#include "show/CueRecordBytes.h"
#include "show/FixtureCell.h"
#include "show/Scene.h"
#include "show/ValueEditEvent.h"
#include "show/ZvUndoManager.h"
#include "show/tests/SystemLogLines.h"

namespace {

using zelo::Array;
using zelo::Data;
using zelo::DFuncFilter;
using zelo::Dictionary;
using zelo::FixtureCell;
using zelo::Value;

constexpr uint16_t kLayerId = zelo::kFixIdLayer;
// Idents of the parameters SetUp gives to the layers. The expected record tuples often write them
// as plain numbers: 7 is Opacity, 8 Hue, 9 Zoom.
constexpr int kOpacity = 7, kLibrary = 6, kHue = 8, kZoom = 9, kTime = 40;

// The class is what matches a parameter to data from another profile, so within a layer each
// parameter has a class of its own, 1 to 5.
Value param(int ident, const char* name, int type, int cls) {
  return Value(Dictionary{{"ID", ident}, {"Name", name}, {"Type", type}, {"Class", cls}});
}

Value profile(int fixId, Array parameters) {
  return Value(Dictionary{{"Type", "Layer"}, {"FixID", fixId}, {"Channels", 8}, {"Parameters", Value(std::move(parameters))}});
}

Value artNet(int address) {
  return Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", address}});
}

// A record of 8-bit values: {ident, value, preset link (0 none)}.
struct V {
  int ident, value, preset = 0;
};
// Builds the records word by word, so the tests do not depend on the packing code they check. The
// fix ID goes to the builder and decides whether a cell takes the cue as its own.
std::shared_ptr<ZvCueData> cue(uint16_t fixId, std::initializer_list<V> values) {
  zelo::CueRecordBuilder b(fixId);
  for (const V& v : values) {
    // The first word is the record's length in bytes, the second has the ident above its low five
    // bits, the fifth is the value. Hue with value 20 becomes 10, 257, 0, 0, 20.
    std::vector<uint16_t> w = {10, static_cast<uint16_t>(v.ident << 5 | 1), 0, 0, static_cast<uint16_t>(v.value)};
    if (v.preset) {
      w.push_back(kCueExtraPreset);
      w.push_back(static_cast<uint16_t>(v.preset));
      // The two extra words make seven, so the length must grow from 10 to 14 with them; a wrong
      // length is what the scan reports as a length mismatch.
      w[0] = 14;
    }
    b.append({reinterpret_cast<const uint8_t*>(w.data()), w.size() * 2});
  }
  return b.finish();
}

// The records of a cue: {ident, value, preset}.
std::vector<std::tuple<int, int, int>> records(const std::shared_ptr<ZvCueData>& c) {
  // The order of the records is kept, so comparisons against this list also check where a merge
  // puts its records. A null cue gives an empty list.
  std::vector<std::tuple<int, int, int>> out;
  if (!c) return out;
  WalkCueRecord(c->span(), [&](std::span<const uint8_t> r) {
    UnpackedCue u;
    UnpackCueValue(u, CueRecordCursor{r, 0, 0, -1, 0, 0});
    out.emplace_back(CueRecordControlIdent(r), static_cast<int>(u.value), u.preset);
    return true;
  });
  return out;
}

// Value ranges as a profile import makes them from its XML.
VProfileValueRanges ranges(const std::string& xml) {
  auto doc = zelo::XmlDocument::parse(std::string_view(xml));
  EXPECT_TRUE(doc);
  VProfileDeviceInfo info;
  return VProfileValueRange::ImportWithInfo(info, doc->root(), nullptr);
}

Value object(const std::shared_ptr<ZvCueData>& c) { return Value(std::shared_ptr<const zelo::ArchivableObject>(c)); }

std::shared_ptr<DScene> scene(uint64_t id, const char* name = nullptr) {
  auto s = std::make_shared<DScene>();
  s->setUniqueID(id);
  if (name) s->setName(std::string(name));
  return s;
}

// Fix ID and ident address the event. sendEditEvent refuses it when either does not fit the cell,
// so a test for a foreign event only has to change one of them.
ValueEditEvent valueEdit(int ident, float v, uint32_t mode = 6) {
  ValueEditEvent e;
  e.setEditValue(true);
  e.setPbmode(mode);
  e.setAbsoluteValue(v);
  e.setZvFixId(kLayerId);
  e.setControlIdent(ident);
  return e;
}

// A small show: one server with a global master and three layers, of which `cell` is the first.
// Whatever the cells report to the application goes through hooks that store it in the members
// below, where the tests read it.
class CellEditing : public ::testing::Test {
 protected:
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetVLogFlood();
    // Cue data and scenes travel inside archives. Their classes have to be known before a
    // pasteboard can be read back into objects.
    RegisterShowArchiveClasses();
    zelo::ZvUndoManager::resetForTesting();
    undo = zelo::ZvUndoManager::make();
    // The manager asks this scheduler to call it at the end of an event. The calls are queued
    // instead, so a test decides with endEvent() which changes fall into one undo step.
    undo->setEventEndScheduler([this](std::function<void()> f) { eventEnds.push_back(std::move(f)); });
    zelo::ZvUndoManager::setApplicationUndoManager(undo);
    zelo::CueModelHooks hooks;
    // The hook hands out a plain pointer, and null for an unknown name. The cell itself stays
    // owned by byName.
    hooks.fixtureWithName = [this](const std::string& n) -> FixtureCell* {
      auto it = byName.find(n);
      return it == byName.end() ? nullptr : it->second.get();
    };
    hooks.isInSceneMode = [this] { return sceneMode; };
    hooks.runAlert = [this](const std::string& title, const std::string& text, const std::vector<std::string>&) {
      alerts.push_back(title + "|" + text);
      return alertAnswer;
    };
    hooks.recordChangeDoneAndDiscardUndoBuffer = [this] { ++discards; };
    hooks.setApplyEditsDataChanged = [this] { ++dataChanged; };
    hooks.updateUndoButtons = [this] { ++undoButtons; };
    hooks.setSceneToRecall = [this](const std::shared_ptr<DScene>& s) { toRecall.push_back(s ? s->key() : "nil"); };
    hooks.setUndoInProgress = [this](bool raised) { undoInProgress.push_back(raised); };
    zelo::SetCueModelHooks(hooks);

    server = make("Foo", zelo::kFixIdServer, {}, {{"Index", 1}});
    master = make("Foo Global Master", zelo::kFixIdGlobalMaster, {param(1, "Global Intensity", 1, 1)},
                  {{"Parent", "Foo"}, {"Sibling", 0}});
    for (int n = 1; n <= 3; ++n) {
      const std::string name = "Foo Layer " + std::to_string(n);
      layers.push_back(make(name, kLayerId,
                            {param(kOpacity, "Opacity", 1, 1), param(kLibrary, "Library", 10, 2),
                             param(kHue, "Hue", 1, 3), param(kZoom, "Zoom", 1, 4), param(kTime, "Time", 11, 5)},
                            {{"Parent", "Foo"}, {"Sibling", n}}));
    }
    // The children are added first and introduced to the parent after that, when the list is
    // complete.
    server->addChildFixture(master, server);
    for (auto& l : layers) server->addChildFixture(l, server);
    server->introduceChildrenToParent(server);
    server->setFixIndex(1);
    for (auto& l : layers) {
      l->loadShowData();
      l->prepareForApplyEdits(true, nullptr, false);  // a baseline: no edit marks
    }
    cell = layers[0].get();
  }
  // The hooks capture this fixture and the undo manager is shared by the process, so both are
  // cleared before the members they refer to go away.
  void TearDown() override {
    zelo::SetCueModelHooks({});
    zelo::ZvUndoManager::resetForTesting();
  }

  std::shared_ptr<FixtureCell> make(const std::string& name, int fixId, Array params,
                                    std::initializer_list<std::pair<const std::string, Value>> extra) {
    // Cells get start addresses ten apart, 1, 11, 21 and so on, by the number of entries made
    // before. A profile has 8 channels, so no two cells overlap.
    Dictionary d{{"Name", name}, {"Location", artNet(1 + static_cast<int>(entries.size()) * 10)}};
    for (const auto& [k, v] : extra) d[k] = v;
    // The cell gets a bare pointer to its dictionary and the tests later change show data through
    // it. Each dictionary is allocated on its own, so its address holds when the vector grows.
    entries.push_back(std::make_unique<Value>(Value(std::move(d))));
    auto c = std::make_shared<FixtureCell>(entries.back().get(), profile(fixId, std::move(params)), &locations, &lock,
                                           std::nullopt);
    byName[name] = c;
    return c;
  }
  void endEvent() {
    // The list is moved out before the calls run. One of them may schedule another, which then
    // waits for the next event and does not disturb the loop.
    auto pending = std::move(eventEnds);
    eventEnds.clear();
    for (auto& f : pending) f();
  }
  std::shared_ptr<ZvCueData> stored(const std::string& key) const { return cell->autoreleasedCopyScene(key); }
  zelo::CueValueController* c(int ident) const { return cell->getController(ident); }

  // Members are destroyed from the last to the first. The location list, the lock and the entries
  // stand before the cells that were given pointers to them, so they outlive the cells.
  DmxLocationList locations;
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<Value>> entries;
  std::map<std::string, std::shared_ptr<FixtureCell>> byName;
  std::shared_ptr<FixtureCell> server, master;
  std::vector<std::shared_ptr<FixtureCell>> layers;
  FixtureCell* cell = nullptr;
  std::shared_ptr<zelo::ZvUndoManager> undo;
  std::vector<std::function<void()>> eventEnds;
  bool sceneMode = true;
  // The answer the alert hook gives. -1 cancels, as the swap test shows, and 0 goes ahead, so a
  // test has to ask for a destructive action explicitly.
  int alertAnswer = -1;
  std::vector<std::string> alerts;
  int discards = 0, dataChanged = 0, undoButtons = 0;
  std::vector<std::string> toRecall;
  std::vector<bool> undoInProgress;
};

// ---- Presets ----

TEST_F(CellEditing, APresetIsStoredWithoutLinksAndItsParametersLinkToIt) {
  // Opacity comes in with a link to preset 5. A preset holds plain values, so the link is dropped
  // from the stored record and the live parameter is linked to 3 instead.
  ASSERT_TRUE(cell->updatePreset(3, zelo::kDragCueData, object(cue(kLayerId, {{kOpacity, 10, 5}, {kHue, 20}}))));
  EXPECT_TRUE(cell->hasPreset(3));
  EXPECT_EQ(records(cell->presetDataForPresetID(3)), (std::vector<std::tuple<int, int, int>>{{7, 10, 0}, {8, 20, 0}}));
  EXPECT_EQ(c(kOpacity)->PresetLink(), 3);
  EXPECT_EQ(c(kHue)->PresetLink(), 3);
  EXPECT_EQ(c(kZoom)->PresetLink(), 0);
  // The undo step is closed only at the end of the event, so its name is read after this call.
  endEvent();
  EXPECT_EQ(undo->undoActionName(), "Store Preset");
  cell->updatePreset(3, zelo::kDragCueData, object(cue(kLayerId, {{kZoom, 30}})));
  endEvent();
  EXPECT_EQ(undo->undoActionName(), "Edit Clip") << "a changed preset";
  EXPECT_EQ(records(cell->presetDataForPresetID(3)),
            (std::vector<std::tuple<int, int, int>>{{7, 10, 0}, {8, 20, 0}, {9, 30, 0}}))
      << "merged over the stored preset";

  // From a drag dictionary: only this cell's entry, or a single cue of its own.
  const Dictionary byName{{"Foo Layer 2", object(cue(kLayerId, {{kZoom, 1}}))}};
  // The cell is Foo Layer 1 and the dictionary has an entry for Foo Layer 2 alone. Nothing is
  // stored, so preset 4 is not even created empty.
  cell->updatePreset(4, zelo::kDragCueDataToo, Value(Dictionary{{"CueDataByFixName", Value(byName)}}));
  EXPECT_FALSE(cell->hasPreset(4));
  cell->updatePreset(4, zelo::kDragCueData,
                     Value(Dictionary{{"Source", "Foo Layer 2"}, {"SingleCueData", object(cue(kLayerId, {{kZoom, 1}}))}}));
  EXPECT_FALSE(cell->hasPreset(4)) << "another cell's cue";
  cell->updatePreset(4, zelo::kDragCueData,
                     Value(Dictionary{{"Source", "Foo Layer 1"}, {"SingleCueData", object(cue(kLayerId, {{kZoom, 1}}))}}));
  EXPECT_TRUE(cell->hasPreset(4));
  EXPECT_FALSE(cell->updatePreset(4, 5, Value()));
  EXPECT_FALSE(cell->updatePreset(4095, 1, object(cue(kLayerId, {{kZoom, 1}}))));
}

TEST_F(CellEditing, DeletingThePresetsLastParameterDeletesItWithOneUndo) {
  cell->updatePreset(3, zelo::kDragCueData, object(cue(kLayerId, {{kOpacity, 10}})));
  endEvent();
  const size_t before = undo->undoCount();
  DFuncFilter opacity;
  opacity.Set(kOpacity);
  // Opacity is the preset's only parameter. Taking it out leaves nothing, so the preset itself
  // goes, and the two changes count as a single step: before + 1.
  cell->deletePresetParams(3, opacity);
  endEvent();
  EXPECT_FALSE(cell->hasPreset(3));
  EXPECT_EQ(c(kOpacity)->PresetLink(), 0);
  ASSERT_EQ(undo->undoCount(), before + 1);
  EXPECT_EQ(undo->undoActionName(), "Delete Preset");

  undo->undo();
  EXPECT_TRUE(cell->hasPreset(3)) << "undoing the delete stores it again";
  EXPECT_EQ(records(cell->presetDataForPresetID(3)), (std::vector<std::tuple<int, int, int>>{{7, 10, 0}}));
  // The replay records its own reverse step under the same name, so undo and redo can alternate
  // without the label changing.
  EXPECT_EQ(undo->redoActionName(), "Delete Preset");
  undo->redo();
  EXPECT_FALSE(cell->hasPreset(3));
  EXPECT_EQ(undo->undoActionName(), "Delete Preset");

  // Removing one of two parameters keeps the preset with the other.
  cell->updatePreset(5, zelo::kDragCueData, object(cue(kLayerId, {{kOpacity, 1}, {kHue, 2}})));
  cell->deletePresetParams(5, opacity);
  EXPECT_EQ(records(cell->presetDataForPresetID(5)), (std::vector<std::tuple<int, int, int>>{{8, 2, 0}}));
}

TEST_F(CellEditing, UnlinkingFollowsThePresetNumberAndTheOldData) {
  c(kOpacity)->LinkPreset(3);
  c(kHue)->LinkPreset(4);
  c(kZoom)->LinkPreset(3);
  // Each parameter checks one condition: Opacity is linked to 3 and in the filter, Hue is in the
  // filter with another link, Zoom has the right link but is outside the filter.
  DFuncFilter f;
  for (int i : {kOpacity, kHue}) f.Set(i);
  const auto old = cue(kLayerId, {{kOpacity, 1}, {kHue, 1}, {kZoom, 1}});
  cell->unlinkFromPreset(3, f, old);
  EXPECT_EQ(c(kOpacity)->PresetLink(), 0);
  EXPECT_EQ(c(kHue)->PresetLink(), 4) << "linked to another preset";
  EXPECT_EQ(c(kZoom)->PresetLink(), 3) << "outside the filter";
  cell->unlinkFromPreset(0, f, old);
  EXPECT_EQ(c(kHue)->PresetLink(), 0) << "preset 0 unlinks every parameter of the filter";
}

TEST_F(CellEditing, TheScanReplacesLinksToOnePresetByItsValues) {
  cell->updatePreset(3, zelo::kDragCueData, object(cue(kLayerId, {{kOpacity, 99}})));
  const auto mixed = cue(kLayerId, {{kOpacity, 10, 3}, {kHue, 20, 4}, {kZoom, 30}});
  std::shared_ptr<ZvCueData> out;
  // Operation 2 swaps links to the given preset for the preset's values. Opacity goes from 10 with
  // link 3 to 99 without a link; Hue keeps its link to 4, and Zoom had none.
  EXPECT_EQ(cell->processCueData(mixed->span(), 2, 3, nullptr, &out, nullptr), 0);
  EXPECT_EQ(records(out), (std::vector<std::tuple<int, int, int>>{{7, 99, 0}, {8, 20, 4}, {9, 30, 0}}));
  const auto plain = cue(kLayerId, {{kHue, 20, 4}, {kZoom, 30}});
  // With no link to preset 3 in the cue there is nothing to replace, and the output has to equal
  // the input.
  cell->processCueData(plain->span(), 2, 3, nullptr, &out, nullptr);
  EXPECT_TRUE(out->isEqualToZvCueData(*plain));

  // Operation 0 collects the links, operation 3 reads one value.
  DFuncFilter links;
  cell->processCueData(mixed->span(), 0, 0, &links, nullptr, nullptr);
  EXPECT_TRUE(links.Test(kOpacity));
  EXPECT_TRUE(links.Test(kHue));
  EXPECT_FALSE(links.Test(kZoom));
  // The dictionary is both question and answer: it names the ident, and the scan puts the value
  // found into the same dictionary.
  Value mining(Dictionary{{"ID", kZoom}});
  EXPECT_EQ(cell->processCueData(mixed->span(), 3, 0, nullptr, nullptr, &mining), 0);
  EXPECT_EQ(mining["value"].intValue(), 30);

  // Damaged and foreign records give their codes.
  EXPECT_EQ(cell->processCueData(cue(kLayerId + 1, {{kHue, 1}})->span(), 0, 0, &links, nullptr, nullptr),
            kCueDataForWrongProfileErr);
  // Neither 300 nor 20 is a parameter of this cell, but the codes differ: 300 counts as damaged
  // data, 20 as a control the profile lacks.
  EXPECT_EQ(cell->processCueData(cue(kLayerId, {{kHue, 1}, {300, 1}})->span(), 0, 0, &links, nullptr, nullptr),
            kCueDataCorruption);
  EXPECT_EQ(cell->processCueData(cue(kLayerId, {{kHue, 1}, {20, 1}})->span(), 0, 0, &links, nullptr, nullptr),
            kCueDataForMissingControlErr);
}

TEST_F(CellEditing, AScanFailureLeavesTheSceneAlone) {
  SystemLogLines log;
  auto broken = cue(kLayerId, {{kOpacity, 10, 3}});
  Data bytes(broken->bytes(), broken->bytes() + broken->length());
  bytes[0] = static_cast<uint8_t>(bytes[0] + 2);  // a wrong length word
  // The bytes go straight into the show dictionary, past setCueData, so that damaged data can be
  // in the store at all.
  cell->entry()->find("ScenesMain")->set("5", Value(bytes));
  cell->updatePreset(3, zelo::kDragCueData, object(cue(kLayerId, {{kOpacity, 99}})));
  cell->autoUnlinkFromPreset(3, {"5"});
  EXPECT_EQ(log.count("ERROR: Unlink from preset fatal error kCueStreamLengthMismatch"), 1);
  // The stored bytes must be exactly the damaged ones. A scan that fails halfway may not write
  // back the part it has finished.
  EXPECT_EQ(*(*cell->entry())["ScenesMain"]["5"].asData(), bytes);

  const auto linked = cue(kLayerId, {{kOpacity, 10, 3}});
  cell->entry()->find("ScenesMain")->set("6", zelo::CueAsStoredValue(*linked));
  cell->autoUnlinkFromPreset(3, {"6"});
  // The same call on sound data: Opacity takes 99 from preset 3 and loses its link.
  EXPECT_EQ(records(stored("6")), (std::vector<std::tuple<int, int, int>>{{7, 99, 0}}));
}

TEST_F(CellEditing, FiltersOfCuesPresetsAndEdits) {
  const auto withZero = cue(kLayerId, {{0, 1}, {kOpacity, 2}, {kHue, 3}});
  const DFuncFilter f = cell->filterForCue(withZero.get());
  EXPECT_FALSE(f.Test(0));
  EXPECT_TRUE(f.Test(kOpacity));
  EXPECT_EQ(cell->filterForCue(cue(kLayerId + 1, {{kOpacity, 2}}).get()), DFuncFilter{});

  const DFuncFilter none;
  // The last argument decides what an empty filter means. With 1 every parameter passes, with 0
  // none does and the result is null. Ident 0 is dropped even when all pass.
  EXPECT_EQ(records(cell->filterCue(withZero.get(), &none, 1)),
            (std::vector<std::tuple<int, int, int>>{{7, 2, 0}, {8, 3, 0}}));
  EXPECT_EQ(cell->filterCue(withZero.get(), &none, 0), nullptr);
  DFuncFilter hue;
  hue.Set(kHue);
  EXPECT_EQ(records(cell->filterCue(withZero.get(), &hue, 0)), (std::vector<std::tuple<int, int, int>>{{8, 3, 0}}));

  cell->sendEditEvent(valueEdit(kZoom, 4));
  const DFuncFilter touched = cell->touchedParams();
  EXPECT_TRUE(touched.Test(kZoom));
  EXPECT_FALSE(touched.Test(kHue));
  // The answer depends on overlap with the edited parameters. Only Zoom has been edited, so a
  // filter with Hue alone gives false.
  EXPECT_TRUE(cell->canUpdateWithPresets(touched));
  EXPECT_FALSE(cell->canUpdateWithPresets(hue));

  cell->updateSubmasterFilter(2, zelo::kDragPaletteItem, Value(Dictionary{{"paletteItemID", 0}}));
  EXPECT_EQ(cell->submasterFilter(2), DFuncFilter{});
  // Each drag type sets the filter in its own way: a cue brings the idents it holds,
  // all-parameters the cell's default. Filling the filter before the clear makes sure the clear
  // has something to remove.
  cell->updateSubmasterFilter(2, zelo::kDragCueData, object(withZero));
  EXPECT_EQ(cell->submasterFilter(2), f);
  cell->updateSubmasterFilter(2, zelo::kDragAllParams, Value());
  EXPECT_EQ(cell->submasterFilter(2), cell->defaultFF());
  cell->updateSubmasterFilter(2, zelo::kDragClearFilter, Value());
  EXPECT_EQ(cell->submasterFilter(2), DFuncFilter{});
}

// ---- Storage ----

TEST_F(CellEditing, MergingKeepsTheOldIdentsTheNewCueLacks) {
  const auto merged =
      cell->mergeCueData(cue(kLayerId, {{kOpacity, 11}, {kHue, 12}}).get(), cue(kLayerId, {{kHue, 2}, {kZoom, 3}}).get());
  // The old cue's leftover Zoom comes first, then the new cue's records in their order. Hue is in
  // both and takes the new 12, not the old 2.
  EXPECT_EQ(records(merged),
            (std::vector<std::tuple<int, int, int>>{{kZoom, 3, 0}, {kOpacity, 11, 0}, {kHue, 12, 0}}));
}

TEST_F(CellEditing, ForeignDataIsStoredByParameterClassOrNotAtAll) {
  const auto foreign = std::make_shared<ZvCueData>();
  {
    zelo::CueRecordBuilder b(55);
    // The third word is the parameter class. Ident 100 means nothing to this cell, but class 3 is
    // Hue here, so the value 77 lands on ident 8.
    const uint16_t hueOfClass3[5] = {10, 100 << 5 | 1, 3, 0, 77};
    b.append({reinterpret_cast<const uint8_t*>(hueOfClass3), 10});
    foreign->setData(b.finish()->data());
  }
  auto s = scene(5);
  cell->setCueData(foreign, ZvCueType::scene(*s), false);
  EXPECT_EQ(records(stored("5")), (std::vector<std::tuple<int, int, int>>{{kHue, 77, 0}}));
  endEvent();
  const size_t steps = undo->undoCount();

  zelo::CueRecordBuilder b(55);
  // No layer parameter has class 9. The whole cue then maps to nothing, and the call returns null
  // instead of storing an empty scene.
  const uint16_t noClass[5] = {10, 100 << 5 | 1, 9, 0, 77};
  b.append({reinterpret_cast<const uint8_t*>(noClass), 10});
  EXPECT_EQ(cell->setCueData(b.finish(), ZvCueType::scene(*scene(6)), false), nullptr);
  endEvent();
  EXPECT_EQ(stored("6"), nullptr);
  EXPECT_EQ(undo->undoCount(), steps) << "nothing stored, no undo";
}

TEST_F(CellEditing, SceneUpdatesByDragType) {
  SystemLogLines log;
  auto s = scene(5, "Intro");
  cell->updateScene(*s, 77, Value(Dictionary{}), false);
  EXPECT_EQ(log.count("unrecognized source drag type 77 (with dest update Scene)"), 1);

  // A drop on a new scene: all current values first, the drop over them.
  cell->sendEditEvent(valueEdit(kZoom, 44));
  // The final true makes the scene start from all five current values. Hue is then replaced by the
  // drop, which leaves five records, not six, with Hue moved to the end.
  cell->updateScene(*s, zelo::kDragCueData,
                    Value(Dictionary{{"Source", "Foo Layer 1"}, {"SingleCueData", object(cue(kLayerId, {{kHue, 9}}))}}),
                    true);
  const auto r = records(stored("5"));
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r.back(), (std::tuple<int, int, int>{kHue, 9, 0}));
  EXPECT_NE(std::find(r.begin(), r.end(), std::tuple<int, int, int>{kZoom, 44, 0}), r.end());

  // A submaster update without a filter for this cell changes nothing.
  const auto before = stored("5");
  // The dictionary names a submaster scene but has no key "Foo Layer 1", and the filter is looked
  // up by the cell's name.
  cell->updateScene(*s, zelo::kDragStoreCurrent, Value(Dictionary{{"kSubmasterSceneUniqueID", 5}}), false);
  EXPECT_TRUE(stored("5")->isEqualToZvCueData(*before));

  // With a filter it stores the edits of the filter's parameters.
  cell->sendEditEvent(valueEdit(kOpacity, 200));
  DFuncFilter opacity;
  opacity.Set(kOpacity);
  // The filter travels as its 32 raw bytes under the cell's name. The stored cue then holds
  // Opacity alone: the five records from before are replaced, not merged with.
  cell->updateScene(*s, zelo::kDragStoreCurrent,
                    Value(Dictionary{{"kSubmasterSceneUniqueID", 5}, {"Foo Layer 1", Value(Data(opacity.bytes(), opacity.bytes() + 32))}}),
                    false);
  EXPECT_EQ(records(stored("5")), (std::vector<std::tuple<int, int, int>>{{kOpacity, 200, 0}}));
  EXPECT_EQ(c(kOpacity)->EditMarks(), 0) << "the filter's parameters begin a new baseline";

  // Parameter values by name, while the undo-in-progress flag is raised.
  Value values;
  FixtureCell::addEntryForUpdate(values, 123, "Hue");
  // An unknown name is logged and skipped. The Hue entry beside it is still stored, merged this
  // time with the Opacity already there.
  FixtureCell::addEntryForUpdate(values, 1, "Nothing");
  cell->updateScene(*s, 10, values, false);
  EXPECT_EQ(records(stored("5")), (std::vector<std::tuple<int, int, int>>{{kOpacity, 200, 0}, {kHue, 123, 0}}));
  // Exactly two calls, raise then lower. A flag left up would outlast the update.
  EXPECT_EQ(undoInProgress, (std::vector<bool>{true, false}));
  EXPECT_EQ(log.count("ERROR: 'kUpdateSceneParamValues' paramName Nothing not found!"), 1);
  EXPECT_EQ(cell->getDmxValueForScene("Hue", *s), 123);
  // The scene has no Zoom record, and a missing parameter reads as 0. The result alone cannot tell
  // that from a stored 0.
  EXPECT_EQ(cell->getDmxValueForScene("Zoom", *s), 0);

  cell->updateScene(*s, zelo::kDragDeleteScene, Value(), false);
  EXPECT_EQ(stored("5"), nullptr);
}

TEST_F(CellEditing, SwappingShowDataAsksFirstAndDropsTheUndoHistory) {
  FixtureCell* other = layers[1].get();
  cell->setCueData(cue(kLayerId, {{kOpacity, 1}}), ZvCueType::scene(*scene(5)), false);
  // 15 picks layer 2 and 14 this cell itself. The alert answers -1 here, so the call returns false
  // before any data has moved.
  EXPECT_FALSE(cell->swapLayerShowData(15));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0],
            "Swap Show Data With Layer|Swapping layer 1 with layer 2.\n\n'Swap Show Data' will swap all show data "
            "stored for the two layers.\n * CANNOT undo 'Swap Show Data'!");
  EXPECT_NE(stored("5"), nullptr) << "cancelled";
  alertAnswer = 0;
  EXPECT_TRUE(cell->swapLayerShowData(15));
  EXPECT_EQ(stored("5"), nullptr);
  EXPECT_EQ(records(other->autoreleasedCopyScene("5")), (std::vector<std::tuple<int, int, int>>{{kOpacity, 1, 0}}));
  // The swap itself cannot be undone, and older steps would act on data that now belongs to the
  // other layer. Only the confirmed swap reaches this hook; the cancelled one did not.
  EXPECT_EQ(discards, 1);
  EXPECT_FALSE(cell->swapLayerShowData(14)) << "not with itself";
}

TEST_F(CellEditing, TheDragPasteboardHoldsTheDragDictionary) {
  Value drag(Dictionary{{"SingleCueData", object(cue(kLayerId, {{kHue, 77}}))}});
  Data board;
  // The call fills in the caller's dictionary and also archives it into the board. Reading it back
  // from there shows that the cue object comes through the archive.
  ASSERT_TRUE(cell->dragCopyOfCue(drag, std::nullopt, false, nullptr, &board));
  const std::optional<Value> back = FixtureCell::cueDragFromPasteboard(board);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["Title"].stringValue(), "Hue: 77");
  EXPECT_EQ((*back)["ToolTip"].stringValue(), "Foo Layer 1");
  EXPECT_EQ((*back)["FixID"].intValue(), kLayerId);
  EXPECT_EQ((*back)["ZvDragDataType"].intValue(), 1);
  EXPECT_EQ((*back)["kControlSaveTiming"].stringValue(), "1");
  EXPECT_EQ((*back)["PivotTime"].doubleValue(), 5e9);
  // The default of -1 tells a stored 0 from a key that is missing.
  EXPECT_EQ((*back)["CueCount"].intValue(-1), 0);
  EXPECT_TRUE(std::dynamic_pointer_cast<const ZvCueData>((*back)["SingleCueData"].objectValue()));

  // How a title is found: a lone record gives name and value, with the ident in place of the name
  // when the cell has no such parameter, so 33 reads "33: 5". Several cues get a fixed title, and
  // a dictionary with a fade time uses its description.
  struct Case {
    Value dict;
    bool multi;
    const char* title;
  } cases[] = {
      {Value(Dictionary{{"SingleCueData", object(cue(kLayerId, {{33, 5}}))}}), false, "33: 5"},
      {Value(Dictionary{}), true, "Multiple cues"},
      {Value(Dictionary{{"FadeInTime", 2}, {"CueDescription", "Cue 4"}}), false, "Cue 4"},
  };
  for (Case& k : cases) {
    ASSERT_TRUE(cell->dragCopyOfCue(k.dict, std::nullopt, k.multi, nullptr)) << k.title;
    EXPECT_EQ(k.dict["Title"].stringValue(), k.title);
    EXPECT_EQ(k.dict["ZvDragDataType"].intValue(), k.multi ? 2 : 1);
  }
  // The description is the same kind of text as in the last row, but without a fade time it is not
  // used. No title can be made, and the drag is refused.
  Value untitled(Dictionary{{"CueDescription", "no fades"}});
  EXPECT_FALSE(cell->dragCopyOfCue(untitled, std::nullopt, false, nullptr));
  Value pivot(Dictionary{{"SingleCueData", object(cue(kLayerId, {{kHue, 1}}))}, {"PivotTime", 3.0}});
  EXPECT_FALSE(cell->dragCopyOfCue(pivot, FixtureCell::CueDragOrigin{}, false, nullptr)) << "a view but no image";
  EXPECT_FALSE(pivot.contains("CueCount")) << "with a pivot the count is the caller's";

  // Only cue data is read back from a pasteboard.
  auto scn = scene(9);
  const std::optional<Data> foreign =
      zelo::ArchivedDataFromObject(Value(Dictionary{{"Scene", Value(std::shared_ptr<const zelo::ArchivableObject>(scn))}}));
  ASSERT_TRUE(foreign);
  // This is a well-formed archive, unlike the junk below, and it is still refused because the
  // object in it is a scene and not cue data.
  EXPECT_FALSE(FixtureCell::cueDragFromPasteboard(*foreign));
  const Data junk = {1, 2, 3};
  EXPECT_FALSE(FixtureCell::cueDragFromPasteboard(junk));
}

// ---- Edits ----

TEST_F(CellEditing, EditEventsForThisCellOnly) {
  EXPECT_FALSE(cell->sendEditEvent(valueEdit(2048, 1)));
  EXPECT_FALSE(cell->sendEditEvent(valueEdit(50, 1))) << "no parameter";
  ValueEditEvent other = valueEdit(kHue, 1);
  other.setZvFixId(kLayerId + 1);
  EXPECT_FALSE(cell->sendEditEvent(other));
  sceneMode = false;
  // The result says whether the event was meant for this cell, not whether it changed anything: it
  // is true here although the value stays 0.
  EXPECT_TRUE(cell->sendEditEvent(valueEdit(kHue, 90)));
  EXPECT_EQ(c(kHue)->CurrentValue(), 0) << "out of scene mode nothing changes";
  sceneMode = true;
  EXPECT_TRUE(cell->sendEditEvent(valueEdit(kHue, 90)));
  EXPECT_EQ(c(kHue)->CurrentValue(), 90);
}

TEST_F(CellEditing, ATransactionForTheSameSceneKeepsTheEditFlags) {
  auto s = scene(5), t = scene(6);
  cell->prepareForApplyEdits(false, s, true);
  cell->sendEditEvent(valueEdit(kHue, 90));
  // A second start for the same scene, not forced, goes on with the running edit. The Hue mark
  // survives and is also written to the state buffer.
  cell->prepareForApplyEdits(false, s, true);
  EXPECT_EQ(cell->preEditFlagsForControlIdent(kHue), zelo::kEditMarkValue);
  ASSERT_TRUE(cell->prepareForApplyEditsState());
  // Five bytes are one entry. Only Hue has a mark, and the other four parameters add nothing.
  EXPECT_EQ(cell->prepareForApplyEditsState()->size(), 5u);
  cell->prepareForApplyEdits(true, s, true);
  EXPECT_EQ(cell->preEditFlagsForControlIdent(kHue), 0) << "forced: a new baseline";
  cell->sendEditEvent(valueEdit(kHue, 91));
  cell->prepareForApplyEdits(false, t, true);
  EXPECT_EQ(cell->preEditFlagsForControlIdent(kHue), 0) << "another scene: a new baseline";
  // The state belongs to the scene it was saved for, so starting on another scene drops it along
  // with the marks.
  EXPECT_FALSE(cell->prepareForApplyEditsState());

  // Outside a scene the values before the manual edit are kept.
  cell->prepareForApplyEdits(true, nullptr, true);
  EXPECT_EQ(records(cell->preEditCueData()).size(), 5u);
}

// ---- Undo ----

TEST_F(CellEditing, UndoNamesFollowTheKindAndTheSceneName) {
  auto intro = scene(5, "Intro");
  cell->setCueData(cue(kLayerId, {{kHue, 1}}), ZvCueType::scene(*intro), false);
  endEvent();
  EXPECT_EQ(undo->undoActionName(), "Store Clip 'Intro'");
  // The final true makes this an edit, which only changes the name of the undo step. The cue is
  // stored in the same way.
  cell->setCueData(cue(kLayerId, {{kHue, 2}}), ZvCueType::scene(*intro), true);
  endEvent();
  EXPECT_EQ(undo->undoActionName(), "Edit Clip 'Intro'");
  // This scene has the same ID but no name. The data is found by the ID, and the step's label
  // leaves the name out.
  cell->deleteScene(*scene(5));
  endEvent();
  EXPECT_EQ(undo->undoActionName(), "Delete Clip");
  EXPECT_GT(dataChanged, 0);
  EXPECT_GT(undoButtons, 0);

  undo->undo();
  EXPECT_EQ(records(stored("5")), (std::vector<std::tuple<int, int, int>>{{kHue, 2, 0}}));
  EXPECT_EQ(toRecall.back(), "5") << "the scene list recalls the scene it brings back";
  // Each endEvent above closed a step, so the undos walk back one at a time: the deleted 2
  // returns, then 1, then no scene at all.
  undo->undo();
  EXPECT_EQ(records(stored("5")), (std::vector<std::tuple<int, int, int>>{{kHue, 1, 0}}));
  undo->undo();
  EXPECT_EQ(stored("5"), nullptr);
  undo->redo();
  EXPECT_EQ(records(stored("5")), (std::vector<std::tuple<int, int, int>>{{kHue, 1, 0}}));

  // Storing what is stored, without edit flags, registers nothing.
  const size_t steps = undo->undoCount();
  cell->setCueData(cue(kLayerId, {{kHue, 1}}), ZvCueType::scene(*intro), false);
  endEvent();
  EXPECT_EQ(undo->undoCount(), steps);
}

TEST_F(CellEditing, AnUndoThatCannotBeDescribedIsLogged) {
  SystemLogLines log;
  // A delete needs the old cue to be able to bring it back. Here both cues are null, so the record
  // cannot be replayed and is logged instead.
  cell->addCueUndo(zelo::kUndoPresetDeleted, ZvCueType::preset("3"), nullptr, nullptr);
  ResetVLogFlood();  // the repeat filter would take the second for the first
  cell->addCueUndo(99, ZvCueType::preset("3"), nullptr, cue(kLayerId, {{kHue, 1}}));
  endEvent();
  EXPECT_EQ(log.count("Error adding to Undo buffer.  Type 2: new:3:(null), (null)"), 1);
  EXPECT_EQ(log.count("Error adding to Undo buffer.  Type 99: new:3:(null), cue data"), 1);
  EXPECT_FALSE(undo->canUndo());
  // The blind scene is never recorded.
  cell->addCueUndo(zelo::kUndoSceneDeleted, ZvCueType::scene(*scene(1234567891)), cue(kLayerId, {{kHue, 1}}), nullptr);
  EXPECT_FALSE(undo->canUndo());
}

TEST_F(CellEditing, TheManualChangeSceneUndoesToTheValuesBeforeTheEdit) {
  cell->discardManualEdits();
  endEvent();
  EXPECT_FALSE(undo->canUndo()) << "no manual scene: nothing to discard";

  // The baseline has to be taken before the edit. It holds Hue 0, which is what the undo below
  // goes back to.
  cell->prepareForApplyEdits(true, nullptr, true);  // before the edit: Hue 0
  cell->sendEditEvent(valueEdit(kHue, 55));
  // Manual changes are kept in a scene with a reserved ID, so storing, undo and redo use the same
  // path as for real scenes.
  auto manual = DScene::dummySceneWithKey(std::to_string(zelo::kManualChangeSceneID));
  cell->setCueData(cell->getCueStoreData(0), ZvCueType::scene(*manual), false);
  endEvent();
  EXPECT_TRUE(cell->hasManualUndo());
  undo->undo();
  EXPECT_FALSE(cell->hasManualUndo());
  ASSERT_FALSE(toRecall.empty());
  EXPECT_EQ(toRecall.back(), std::to_string(zelo::kManualChangeSceneID))
      << "nothing recalled last: the pre-edit values come back through the manual scene";
  EXPECT_EQ(cell->preEditFlagsForControlIdent(kHue), 0) << "the flags from before the edit";
  undo->redo();
  EXPECT_TRUE(cell->hasManualUndo());
  // The step holds the marks of both sides: undo puts back the empty set from before, redo the
  // value mark from after.
  EXPECT_EQ(cell->preEditFlagsForControlIdent(kHue), zelo::kEditMarkValue) << "the flags after the edit";
}

TEST_F(CellEditing, RemovedCellsTakeTheirUndoWithThem) {
  cell->setCueData(cue(kLayerId, {{kHue, 1}}), ZvCueType::scene(*scene(5)), false);
  endEvent();
  ASSERT_TRUE(undo->canUndo());
  // The recorded steps would replay on this cell, so they leave the shared undo stack when the
  // cell is removed.
  cell->cleanupForRemoval();
  EXPECT_FALSE(undo->canUndo());
}

// ---- Status ----

TEST_F(CellEditing, SoloHidesTheOtherLayersAndMastersCannotSolo) {
  // The bit is added to the present status. Assigning the solo bit alone would clear the layer's
  // other bits.
  layers[1]->setValueStatus(layers[1]->valueStatus | zelo::kStatusSolo);
  EXPECT_TRUE(layers[1]->valueStatus & zelo::kStatusSolo);
  for (int i : {0, 2}) {
    EXPECT_TRUE(layers[i]->valueStatus & zelo::kStatusTempHideByOtherSolo) << i;
    EXPECT_FALSE(layers[i]->valueStatus & zelo::kStatusSolo) << i;
    EXPECT_TRUE(layers[i]->getController(kOpacity)->StatusFlags() & zelo::kStatusParentTempHide)
        << "a hidden layer's Opacity carries the hidden bit";
  }
  // Lifting the solo has to reach the siblings too. It clears the temporary hide on both and,
  // through it, the bit on their Opacity.
  layers[1]->setValueStatus(layers[1]->valueStatus & ~zelo::kStatusSolo);
  for (int i : {0, 2}) EXPECT_FALSE(layers[i]->valueStatus & zelo::kStatusTempHideByOtherSolo) << i;
  EXPECT_FALSE(layers[0]->getController(kOpacity)->StatusFlags() & zelo::kStatusParentTempHide);

  // The request passes without an error, but the solo bit is taken out again, so the master can
  // never hide the layers this way.
  master->setValueStatus(zelo::kStatusSolo);
  EXPECT_FALSE(master->valueStatus & zelo::kStatusSolo);
  master->setValueStatus(zelo::kStatusTempHide);
  EXPECT_TRUE(master->getController(1)->StatusFlags() & zelo::kStatusParentTempHide)
      << "a master without Intensity hides its Global Intensity";
}

TEST_F(CellEditing, PassthroughInOneChildIsAnyWithoutAll) {
  // Written directly and not through setValueStatus, so nothing reaches the parent until
  // updateParentValueStatus is called. One child of four gives "any" but not "all", and the live
  // bit stays with the child.
  layers[0]->valueStatus |= zelo::kStatusPassthroughAny | zelo::kStatusPassthroughLive;
  server->updateParentValueStatus();
  EXPECT_TRUE(server->valueStatus & zelo::kStatusPassthroughAny);
  EXPECT_FALSE(server->valueStatus & zelo::kStatusPassthroughAll);
  EXPECT_FALSE(server->valueStatus & zelo::kStatusPassthroughLive);
}

// Answers with fixed values the tests can recognise: the play head is 100 plus the index and the
// image request carries the layer number, so a cell that asks for the wrong layer shows at once.
class FakeServer final : public zelo::ServerStatusSource {
 public:
  zelo::ServerChanges changes() const override { return c; }
  int32_t layerCount() const override { return 3; }
  int32_t dmxMasterCount() const override { return 1; }
  uint8_t generalStatusProfile() const override { return 23; }
  std::optional<std::string> name() const override { return std::string("Stage Left"); }
  std::optional<std::string> ethIfName() const override { return std::nullopt; }
  double generalStatusArrived() const override { return 1; }
  void imageRequestV4(zelo::ZvReqV4& r, int layer, int, int, int64_t) override { r.num = static_cast<uint16_t>(layer); }
  std::shared_ptr<const zelo::RgbaImage> imageWithRequest(const zelo::ZvReqV4&) override { return nullptr; }
  std::shared_ptr<const zelo::RgbaImage> imageWithRequest2(const zelo::ZvReqV4&) override { return nullptr; }
  int layerProgressInfo(zelo::LayerProgress& out, int index) override {
    // Clearing the whole struct makes two answers for the same index identical, which the check
    // for unchanged progress needs.
    std::memset(&out, 0, sizeof out);
    out.playHead = 100 + static_cast<uint32_t>(index);
    return 0;
  }
  zelo::ServerChanges c;
};

TEST_F(CellEditing, TheServerObjectsStateReachesTheCells) {
  FakeServer s;
  EXPECT_TRUE(cell->updateZeloObject(&s));
  // Layer 1 reads its progress at index 0 but requests its image as layer 1: one count starts at
  // zero, the other at one.
  EXPECT_EQ(cell->layerProg.playHead, 100u);
  EXPECT_EQ(cell->imageRequest.num, 1);
  EXPECT_FALSE(cell->updateZeloObject(&s)) << "the same progress twice";
  EXPECT_TRUE(cell->updateZeloObject(nullptr) || cell->layerProg.playHead == 0);
  EXPECT_EQ(cell->layerProg.playHead, 0u);

  // Raising the counter is what makes the server cell read the general status again. It passes the
  // layer count on to the master, whose own update afterwards finds nothing new.
  s.c.generalStatusMajorChangeIncrement = 4;
  EXPECT_TRUE(server->updateZeloObject(&s));
  EXPECT_EQ(master->generalStatusLayerCount, 3);
  EXPECT_EQ(server->lastKnownServerName(), "Stage Left");
  EXPECT_FALSE(master->updateZeloObject(&s));
}

// ---- Effect-control labels ----

TEST_F(CellEditing, EffectLabelsExtendToTheNextEffectOnSmallServers) {
  auto fx = make("Foo Layer 9", kLayerId,
                 {param(30, "Effect 1", 1, 0), param(31, "Effect 2", 1, 0), param(32, "Effect 1 Param 1", 1, 0),
                  param(33, "Effect 2 Param 1", 1, 0)},
                 {{"Parent", "Foo"}, {"Sibling", 9}, {"ZeloProfileType", 8}});
  // Effect 1's ranges name the targets of its controls and, per value,
  // their labels; the third target lies in the next effect.
  zelo::CueValueController* effect1 = fx->getController(30);
  // The first line of a range maps mod slots to target controls, the value lines give each slot
  // its label. Up to 254, slot 1 goes to Effect 1's own control and slot 3 to one of Effect 2; at
  // 255 only slot 1 has a target.
  effect1->valueRanges = ranges(
      "<p><slotted_range l_lim=\"0\" h_lim=\"254\"><for_active_set mod1=\"$p1\" mod3=\"$fx2p1\"/>"
      "<value l_lim=\"0\" h_lim=\"254\" mod1=\"brightness\" mod3=\"hue\"/></slotted_range>"
      "<slotted_range l_lim=\"255\" h_lim=\"255\"><for_active_set mod1=\"$p1\"/>"
      "<value l_lim=\"255\" h_lim=\"255\" mod1=\"red\"/></slotted_range></p>");
  effect1->hasActiveSetMods = true;
  zelo::CueValueController* p1 = fx->getController(32);
  p1->valueRanges = ranges("<p><slotted_range label=\"$p1\" l_lim=\"0\" h_lim=\"255\"/></p>");
  p1->activeSetTarget = true;
  zelo::CueValueController* p2 = fx->getController(33);
  p2->valueRanges = ranges("<p><slotted_range label=\"$fx2p1\" l_lim=\"0\" h_lim=\"255\"/></p>");
  p2->activeSetTarget = true;

  // Effect 1 is at 0, which falls in the first range. Its labels reach both controls, the second
  // only because Effect 2 is free and can be set to 255 for it.
  const auto answer = fx->updateActiveSetMods(effect1, true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "extended fx controls in Effect 2");
  EXPECT_EQ(answer->colour, "green");
  EXPECT_EQ(fx->getController(31)->CurrentValue(), 255) << "the next effect is switched to take the controls";
  EXPECT_EQ(p1->activeSetLabel.stringValue(), "Bright");
  EXPECT_EQ(p2->activeSetLabel.stringValue(), "Hue");

  // The next effect busy with its own value: its controls are left alone.
  fx->getController(31)->SetValue(6, 100, FadeTiming{});
  // A label the update would never produce. If it is still there afterwards, the control of the
  // busy effect was not touched.
  p2->SetActiveSetLabel(Value("own"));
  const auto busy = fx->updateActiveSetMods(effect1, false);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->text, "can't extend controls to next effect");
  EXPECT_EQ(busy->colour, "warning");
  EXPECT_EQ(p2->activeSetLabel.stringValue(), "own");

  // At 255 the second range applies. It has no target in Effect 2, so there is nothing to extend,
  // whatever value that effect has.
  effect1->SetValue(6, 255, FadeTiming{});
  const auto na = fx->updateActiveSetMods(effect1, false);
  ASSERT_TRUE(na);
  EXPECT_EQ(na->text, "extended fx controls N/A");
  EXPECT_EQ(na->colour, "warning");
}

}  // namespace
