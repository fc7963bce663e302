// A cell's OSC feedback over a feedback cache and its control-name table.
// The OSC layer's sending is recorded here: the encoding and the play-thread
// route are the OSC layer's own and are tested there over real cells.
#include <gtest/gtest.h>

#include <cstring>

#include "console/tests/KelmRig.h"
#include "core/VLogFrontEnds.h"
#include "show/CueRecord.h"
#include "show/FixtureCell.h"
#include "show/OscFeedbackCache.h"

namespace {

using zelo::Dictionary;
using zelo::FixtureCell;
using zelo::OscFeedbackCache;
using zelo::OscFeedbackEntry;
using zelo::Value;

Value param(int ident, const char* name, int type) {
  return Value(Dictionary{{"ID", ident}, {"Name", name}, {"Type", type}});
}

struct Sent {
  std::string address;
  float value;
  float dmx;
};

class CellOscFeedback : public ::testing::Test {
 protected:
  void SetUp() override {
    kelmtest::ResetEngineGlobals();
    ResetVLogFlood();
    zelo::CellOscFeedbackHooks h;
    h.isOutputtingFeedback = [this] { return outputting; };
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
    const Value profile(
        Dictionary{{"Type", "Layer"},
                   {"FixID", static_cast<int>(zelo::kFixIdLayer)},
                   {"Channels", 8},
                   {"Parameters",
                    Value(zelo::Array{param(7, "Opacity", 1), param(21, "X Position", 2),
                                      param(30, "Library", 10), param(40, "Hue", 1), param(60, "Far", 1)})}});
    cell = std::make_shared<FixtureCell>(&entryValue, profile, &locations, &lock, std::nullopt);
  }
  void TearDown() override { zelo::SetCellOscFeedbackHooks({}); }

  // An entry the OSC layer has set up for the ident.
  OscFeedbackEntry& setUp(OscFeedbackCache& cache, int ident, const std::string& address) {
    OscFeedbackEntry* e = cache.entry(ident);
    EXPECT_NE(e, nullptr);
    e->address = address;
    e->valuePrefixLength = 4;
    return *e;
  }
  void set(int ident, float v) { cell->getController(ident)->currentValue = v; }

  bool outputting = true;
  std::vector<Sent> sent;
  std::vector<std::vector<uint8_t>> packets;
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
  ASSERT_EQ(sent.size(), 4u);
  struct Want {
    const char* address;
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
  EXPECT_EQ(cache.entry(30)->lastValue, 0x0305);
  EXPECT_EQ(cache.entry(40)->controlIdent, 0) << "an entry without address stays as it was";

  // Nothing moved: nothing goes out, unless forced.
  sent.clear();
  cell->updateOscFeedbackTasks(cache, false);
  EXPECT_TRUE(sent.empty());
  set(7, 52);
  cell->updateOscFeedbackTasks(cache, false);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, "/zh/server1/layer1/opacity");
  sent.clear();
  cell->updateOscFeedbackTasks(cache, true);
  EXPECT_EQ(sent.size(), 4u);

  // Nobody to send to: the cell sends nothing and remembers nothing.
  sent.clear();
  outputting = false;
  set(7, 99);
  cell->updateOscFeedbackTasks(cache, true);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(cache.entry(7)->lastValue, 52);
}

TEST_F(CellOscFeedback, TextFeedbackFollowsTheValue) {
  OscFeedbackCache cache(50);
  OscFeedbackEntry& e = setUp(cache, 7, "/zh/server1/layer1/opacity");
  const std::string prefix("/zh/server1/layer1/opacity/label\0\0\0\0,s\0\0", 40);
  std::memcpy(e.labelPrefix.data(), prefix.data(), prefix.size());
  e.labelPrefixLength = static_cast<uint8_t>(prefix.size());
  set(7, 128);
  cell->updateOscFeedbackTasks(cache, false);
  ASSERT_EQ(packets.size(), 1u);
  const std::string* text = cell->getController(7)->ValueText();
  ASSERT_TRUE(text && !text->empty());
  std::string want = prefix + *text;
  want.push_back('\0');
  while (want.size() % 4) want.push_back('\0');
  EXPECT_EQ(std::string(packets[0].begin(), packets[0].end()), want);
}

TEST_F(CellOscFeedback, ControlNamesGiveTheOscName) {
  EXPECT_FALSE(cell->oscParamString(21)) << "the table starts empty";
  cell->addMidiControlDefinition(Value(Dictionary{{"ID", 21}, {"Name", "X Position"}}), std::nullopt);
  cell->addMidiControlDefinition(Value(Dictionary{{"ID", 7}, {"Name", "Level"}}), std::string("Shutter"));
  cell->addMidiControlDefinition(Value(Dictionary{{"ID", 40}, {"Name", "Hue"}, {"DuplicateGroupIndex", 1}}),
                                 std::string("Color"));
  cell->addMidiControlDefinition(Value(Dictionary{{"Name", "No ID"}}), std::nullopt);
  EXPECT_EQ(cell->oscParamString(21), "xposition");
  EXPECT_EQ(cell->oscParamString(7), "shutterlevel");
  EXPECT_EQ(cell->oscParamString(40), "color2hue");
  EXPECT_EQ(cell->midiControlsDirectory().size(), 3u);
  EXPECT_EQ(cell->getControllerByName("xposition", nullptr), cell->getController(21));
}

}  // namespace
