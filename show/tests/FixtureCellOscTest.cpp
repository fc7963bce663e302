// A cell's OSC feedback over a feedback cache and its control-name table.
// The OSC layer's sending is recorded here: the encoding and the play-thread
// route are the OSC layer's own and are tested there over real cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "console/tests/KelmRig.h"
#include "core/VLogFrontEnds.h"
#include "show/CueRecord.h"
#include "show/FixtureCell.h"
#include "show/OscFeedbackCache.h"
#include "show/tests/SystemLogLines.h"

namespace {

using zelo::Dictionary;
using zelo::FixtureCell;
using zelo::OscFeedbackCache;
using zelo::OscFeedbackEntry;
using zelo::Value;

// Builds one record for the profile's Parameters array. The type decides the scaling the tests
// expect: type 1 is divided by 255, type 2 by 65535, and type 10 holds two separate bytes in one
// value.
Value param(int ident, const char* name, int type) {
  return Value(Dictionary{{"ID", ident}, {"Name", name}, {"Type", type}});
}

// One recorded call of the sendParamFeedback hook. The address is held as a copy because the hook
// only gets a reference to a cache entry, which may be changed later.
struct Sent {
  std::string address;
  float value;
  float dmx;
};

class CellOscFeedback : public ::testing::Test {
 protected:
  // The hooks are installed before the cell is built. They capture this, so they write into the
  // vectors of the running test.
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetVLogFlood();
    zelo::CellOscFeedbackHooks h;
    h.isOutputtingFeedback = [this] { return outputting; };
    // Does no encoding: it stores the path as the address with the same prefix length that the
    // setUp helper uses, and reports success.
    h.setupPrefixForPath = [](const std::string& address, OscFeedbackEntry& e) {
      e.address = address;
      e.valuePrefixLength = 4;
      return true;
    };
    h.sendParamFeedback = [this](OscFeedbackEntry& e, float v, float d) {
      sent.push_back({e.address, v, d});
    };
    h.sendPacket = [this](std::vector<uint8_t> p) { packets.push_back(std::move(p)); };
    zelo::SetCellOscFeedbackHooks(h);
    entryValue = Value(Dictionary{
        {"Name", "Foo Layer 1"},
        {"Location", Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", 1}})}});
    // The order of the parameters matters as well as their idents: X Position follows Opacity
    // here, so a second value sent to ident 7 lands on ident 21, not on 8.
    const Value profile(
        Dictionary{{"Type", "Layer"},
                   {"FixID", static_cast<int>(zelo::kFixIdLayer)},
                   {"Channels", 8},
                   {"Parameters",
                    Value(zelo::Array{param(7, "Opacity", 1), param(21, "X Position", 2),
                                      param(30, "Library", 10), param(40, "Hue", 1), param(60, "Far", 1)})}});
    cell = std::make_shared<FixtureCell>(&entryValue, profile, &locations, &lock, std::nullopt);
  }
  // The installed lambdas point at this fixture object, so they must be dropped before it is
  // destroyed.
  void TearDown() override { zelo::SetCellOscFeedbackHooks({}); }

  // An entry the OSC layer has set up for the ident.
  OscFeedbackEntry& setUp(OscFeedbackCache& cache, int ident, const std::string& address) {
    // The ident must lie within the cache's size, since the entry is dereferenced right below.
    OscFeedbackEntry* e = cache.entry(ident);
    EXPECT_NE(e, nullptr);
    e->address = address;
    e->valuePrefixLength = 4;
    return *e;
  }
  // Writes the current value directly instead of going through SetValue. The ident must be one of
  // the profile's.
  void set(int ident, float v) { cell->getController(ident)->currentValue = v; }

  // Read by the hook at each call, so a test can switch output off halfway through.
  bool outputting = true;
  std::vector<Sent> sent;
  std::vector<std::vector<uint8_t>> packets;
  // The cell is built with pointers to this value, the locations and the lock. Members are
  // destroyed in reverse order, so these three must stay declared above the cell to outlast it.
  Value entryValue;
  DmxLocationList locations;
  std::recursive_mutex lock;
  std::shared_ptr<FixtureCell> cell;
};

TEST_F(CellOscFeedback, ValuesAreScaledByTypeAndOnlyChangesAreSent) {
  OscFeedbackCache cache(50);  // ident 60 lies outside
  setUp(cache, 7, "/zh/server1/layer1/opacity");
  setUp(cache, 21, "/zh/server1/layer1/xposition");
  setUp(cache, 30, "/zh/server1/layer1/library");
  // 40 is left as the OSC layer found it: no address.
  set(7, 51);
  set(21, 65535);
  set(30, 0x0305);
  set(40, 9);
  set(60, 9);
  cell->updateOscFeedbackTasks(cache, false);
  // Three entries have an address, yet four messages go out, because ident 30 sends its file and
  // library parts separately. Idents 40 and 60 add none.
  ASSERT_EQ(sent.size(), 4u);
  struct Want {
    const char* address;
    // For ident 30 the value 0x0305 splits into low byte 5 for the file and high byte 3 for the
    // library. The library's dmx still carries the whole 0x0305, while the file's carries only its
    // own byte.
    float value, dmx;
  } want[] = {
      {"/zh/server1/layer1/opacity", 51 / 255.0f, 51},
      {"/zh/server1/layer1/xposition", 1.0f, 65535},
      {"/zh/server1/layer1/file", 5 / 255.0f, 5},  // the file part first, at its own address
      {"/zh/server1/layer1/library", 3 / 255.0f, 0x0305},
  };
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].address, want[i].address) << i;
    EXPECT_FLOAT_EQ(sent[i].value, want[i].value) << i;
    EXPECT_FLOAT_EQ(sent[i].dmx, want[i].dmx) << i;
  }
  // The stamp remembers the undivided 16-bit value, so one comparison covers both parts.
  EXPECT_EQ(cache.stamp(30)->lastValue, 0x0305);
  EXPECT_EQ(cache.stamp(40)->controlIdent, 0) << "an entry without address stays as it was";

  // Nothing moved: nothing goes out, unless forced.
  sent.clear();
  cell->updateOscFeedbackTasks(cache, false);
  EXPECT_TRUE(sent.empty());
  set(7, 52);
  cell->updateOscFeedbackTasks(cache, false);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, "/zh/server1/layer1/opacity");
  sent.clear();
  // Forcing sends every addressed entry again, though nothing has changed since the last pass.
  cell->updateOscFeedbackTasks(cache, true);
  EXPECT_EQ(sent.size(), 4u);

  // Nobody to send to: the cell sends nothing and remembers nothing.
  sent.clear();
  outputting = false;
  set(7, 99);
  cell->updateOscFeedbackTasks(cache, true);
  EXPECT_TRUE(sent.empty());
  // Having no output wins over forcing. The stamp stays at 52, so the move to 99 still counts as a
  // difference afterwards.
  EXPECT_EQ(cache.stamp(7)->lastValue, 52);
}

TEST_F(CellOscFeedback, TextFeedbackFollowsTheValue) {
  OscFeedbackCache cache(50);
  OscFeedbackEntry& e = setUp(cache, 7, "/zh/server1/layer1/opacity");
  // The length is given because the literal contains NULs, at which a plain C string would end.
  // The address is 32 characters, already a multiple of four, so its terminator takes four NULs;
  // with the four bytes of the type tag that makes 40.
  const std::string prefix("/zh/server1/layer1/opacity/label\0\0\0\0,s\0\0", 40);
  std::memcpy(e.labelPrefix.data(), prefix.data(), prefix.size());
  e.labelPrefixLength = static_cast<uint8_t>(prefix.size());
  set(7, 128);
  cell->updateOscFeedbackTasks(cache, false);
  ASSERT_EQ(packets.size(), 1u);
  const std::string* text = cell->getController(7)->ValueText();
  ASSERT_TRUE(text && !text->empty());
  std::string want = prefix + *text;
  // An OSC string has at least one NUL and is then filled up to four bytes, so a text of four
  // characters takes eight. The 40-byte prefix is aligned, so padding the whole packet equals
  // padding the text.
  want.push_back('\0');
  while (want.size() % 4) want.push_back('\0');
  EXPECT_EQ(std::string(packets[0].begin(), packets[0].end()), want);
}

TEST_F(CellOscFeedback, ControlNamesGiveTheOscName) {
  EXPECT_FALSE(cell->oscParamString(21)) << "the table starts empty";
  cell->addMidiControlDefinition(Value(Dictionary{{"ID", 21}, {"Name", "X Position"}}), std::nullopt);
  cell->addMidiControlDefinition(Value(Dictionary{{"ID", 7}, {"Name", "Level"}}), std::string("Shutter"));
  // The duplicate index counts from zero and is written from one after the group, so index 1 in
  // group Color gives color2hue.
  cell->addMidiControlDefinition(Value(Dictionary{{"ID", 40}, {"Name", "Hue"}, {"DuplicateGroupIndex", 1}}),
                                 std::string("Color"));
  cell->addMidiControlDefinition(Value(Dictionary{{"Name", "No ID"}}), std::nullopt);
  EXPECT_EQ(cell->oscParamString(21), "xposition");
  EXPECT_EQ(cell->oscParamString(7), "shutterlevel");
  EXPECT_EQ(cell->oscParamString(40), "color2hue");
  // Four definitions were added, but the one without an ID leaves no entry.
  EXPECT_EQ(cell->midiControlsDirectory().size(), 3u);
  EXPECT_EQ(cell->getControllerByName("xposition", nullptr), cell->getController(21));
  // The directory is keyed by the control name with its case and spaces, not by the OSC name used
  // for the lookup above.
  const Value& entry = cell->midiControlsDirectory().at("X Position");
  EXPECT_EQ(FixtureCell::targetOfControl(entry), cell.get());
  EXPECT_EQ(entry["Param"].intValue(), 21);

  // MIDI feedback reads the entry's parameter as 7 bits.
  cell->getController(21)->currentValue = 65535;
  cell->getController(7)->currentValue = 255;
  // A 16-bit 65535 and an 8-bit 255 both come out as 127, so each is scaled by its own parameter's
  // range.
  EXPECT_EQ(cell->midiFeedbackVal("X Position"), 127);
  EXPECT_EQ(cell->midiFeedbackVal("ShutterLevel"), 127);
  EXPECT_EQ(cell->midiFeedbackControl("Nothing"), nullptr);
  EXPECT_EQ(cell->midiFeedbackVal("Nothing"), 0);
}

// ---- Applying OSC parameter messages ----

Value oscMessage(const std::string& path, std::initializer_list<Value> values, bool hasFloat) {
  Dictionary d{{"path", path}, {"values", Value(zelo::Array(values))}};
  // The key is left out rather than set to false. With it, values are fractions of the range;
  // without it, they are DMX values.
  if (hasFloat) d["hasFloatVal"] = true;
  return Value(std::move(d));
}

TEST_F(CellOscFeedback, OscValuesBecomeDmxValuesByTheParametersRange) {
  OscFeedbackCache cache(70);
  const double nan = std::nan("");
  struct Case {
    const char* name;
    Value message;
    int ident;
    // Fractions are rounded: 0.5 of 255 is 127.5 and gives 128. A path ending in /dmx makes the
    // same 0.5 a DMX value, which gives 0. Too large a value stops at 255, and a number ending the
    // path serves as a fraction: 0.25 gives 64. File and library each replace one byte of 0x0305
    // and keep the other.
    int want;
    const char* answer;
  } cases[] = {
      {"Opacity", oscMessage("/zp/opacity", {0.5}, true), 7, 128, "Foo Layer 1 set Opacity to 128\n"},
      {"X Position", oscMessage("/zp/xposition", {0.5}, true), 21, 32768, nullptr},
      {"Opacity", oscMessage("/zp/opacity/dmx", {0.5}, true), 7, 0, nullptr},
      {"Opacity", oscMessage("/zp/opacity", {200.0}, false), 7, 200, nullptr},
      {"Opacity", oscMessage("/zp/opacity", {1e12}, false), 7, 255, nullptr},
      {"Opacity", oscMessage("/zp/opacity/0.25", {}, false), 7, 64, nullptr},
      {"Opacity", oscMessage("/zp/opacity/0", {}, false), 7, 0, nullptr},
      {"file", oscMessage("/zp/file", {0.5}, true), 30, 0x0300 + 128, nullptr},
      {"library", oscMessage("/zp/library", {1.0}, true), 30, 0xFF05, nullptr},
  };
  for (const Case& k : cases) {
    // Each case starts from known values. The 9 differs from every wanted opacity, so even a
    // result of 0 proves a write.
    cell->getController(7)->SetValue(6, 9, FadeTiming{});
    cell->getController(30)->SetValue(6, 0x0305, FadeTiming{});
    const std::string answer = cell->oscMessage(k.message, k.name, cache, false);
    EXPECT_EQ(cell->getController(k.ident)->CurrentValue(), k.want) << k.message["path"].stringValue();
    if (k.answer) {
      EXPECT_EQ(answer, k.answer);
    }
  }

  // Values that are not numbers change nothing.
  cell->getController(7)->SetValue(6, 9, FadeTiming{});
  for (const Value& bad : {oscMessage("/zp/opacity", {nan}, true), oscMessage("/zp/opacity", {INFINITY}, false),
                           oscMessage("/zp/opacity", {"high"}, true), oscMessage("/zp/opacity/full", {}, false)}) {
    EXPECT_EQ(cell->oscMessage(bad, "Opacity", cache, false), "no parameter value in OSC message")
        << bad["path"].stringValue();
    EXPECT_EQ(cell->getController(7)->CurrentValue(), 9);
  }
  // The empty name leaves two spaces in the answer. A name that is given but unknown to the
  // fixture gets the longer note below.
  EXPECT_EQ(cell->oscMessage(oscMessage("/zp/nothing", {1.0}, true), "", cache, false), "OSC control  not found");
  const std::string note = cell->oscMessage(oscMessage("/zp/zoom", {1.0}, true), "Zoom", cache, false);
  EXPECT_EQ(note, "Note: Foo Layer 1 does not have a parameter named 'Zoom'.  Cannot use value.");
}

TEST_F(CellOscFeedback, SeveralValuesGoToTheFollowingParameters) {
  OscFeedbackCache cache(70);
  const Value two = oscMessage("/zp/opacity", {0.0, 1.0}, true);
  // The first value is applied even though the second finds no target; the failure is only added
  // to the answer.
  EXPECT_EQ(cell->oscMessage(two, "Opacity", cache, false),
            "Foo Layer 1 set Opacity to 0\n\nOSC control Opacity + 1 not found !")
      << "the next parameter has no OSC name";
  cell->addMidiControlDefinition(Value(Dictionary{{"ID", 21}, {"Name", "X Position"}}), std::nullopt);
  EXPECT_EQ(cell->oscMessage(two, "Opacity", cache, false),
            "Foo Layer 1 set Opacity to 0\nFoo Layer 1 set xposition to 65535\n");
  EXPECT_EQ(cell->getController(21)->CurrentValue(), 65535);
  // The number of values is kept on the entry of the parameter the message named.
  EXPECT_EQ(cache.entry(7)->valueCount, 2);
}

TEST_F(CellOscFeedback, ASelectedFixturesRecentFeedbackIsALoop) {
  OscFeedbackCache cache(70);
  // Times are in milliseconds: the last feedback of any kind was 200 ago, and this entry's own,
  // set below, is 250 ago.
  uint64_t now = 10'000, lastAny = 9'800;
  bool detect = true;
  // This local hides the fixture's setUp helper within the test.
  std::vector<int> setUp;
  // Starts from the hooks already installed, so the recording ones stay in place while the clock
  // and detection are added.
  zelo::CellOscFeedbackHooks h = zelo::GetCellOscFeedbackHooks();
  h.uptimeMs = [&] { return now; };
  h.lastFeedbackMs = [&] { return lastAny; };
  h.feedbackLoopDetection = [&] { return detect; };
  h.initControlIdent = [&](int ident, const FixtureCell&, OscFeedbackCache& c, bool) {
    setUp.push_back(ident);
    c.stamp(ident)->controlIdent = ident;
  };
  zelo::SetCellOscFeedbackHooks(h);
  SystemLogLines log;
  cell->getController(7)->SetValue(6, 9, FadeTiming{});
  OscFeedbackEntry& e = *cache.entry(7);
  e.lastSendMs = 9'750;
  cache.stamp(7)->lastValue = 9;
  const Value half = oscMessage("/zp/opacity", {0.5}, true);
  // An empty answer means the message was dropped: the parameter stays at 9 instead of moving to
  // 128.
  EXPECT_EQ(cell->oscMessage(half, "Opacity", cache, true), "");
  EXPECT_EQ(log.count("Warning: ignoring OSC feedback loop for Opacity value 9 vs. 128"), 1);
  EXPECT_EQ(cell->getController(7)->CurrentValue(), 9);
  EXPECT_EQ(setUp, std::vector<int>{7}) << "the entry is set up first";

  e.lastSendMs = now - 300;  // this entry's feedback is old enough
  EXPECT_EQ(cell->oscMessage(half, "Opacity", cache, true), "Foo Layer 1 set Opacity to 128\n");
  e.lastSendMs = now - 10;
  // Feedback only 10 ms old would be a loop for a selected fixture; the last argument alone lets
  // the value through.
  EXPECT_NE(cell->oscMessage(half, "Opacity", cache, false), "") << "a fixture that is not selected";
  detect = false;
  EXPECT_NE(cell->oscMessage(half, "Opacity", cache, true), "") << "detection off";
}

}  // namespace
