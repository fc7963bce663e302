// ISF input mappings: the value arithmetic, the checks at load, and the
// values a real renderer is given from live data, defaults and modifiers.
#include <gtest/gtest.h>

#include <functional>

#include "control/DmxInputStore.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"
#include "core/tests/LogTestSupport.h"
#include "layerfx/ISFMappings.h"
#include "layerfx/tests/ISFTestSupport.h"

namespace {

using namespace layerfxtest;
using zelo::ISFInputMapping;
using zelo::NormaliseISFMappings;

// Checks the route from an ISF input description to the number a shader receives, in three stages.
// NormaliseISFMappings turns dictionaries into typed mappings and drops bad ones with a log line;
// MapDmxValue and the Read functions do the byte and range arithmetic; ApplyISFMappings writes
// results into a loaded renderer's scene, where the tests read them back. The last two tests take
// the same route through a TnEffect slot, fed by a DMX block or an input universe. There the
// description is scanned before the effect is selected, and values are read after a picture is
// processed.
ISFInputMapping One(const Value& entry) {
  const auto m = NormaliseISFMappings(Value::array({entry}));
  EXPECT_EQ(m.size(), 1u);
  return m.empty() ? ISFInputMapping{} : m[0];
}

// The centre splits the range into two straight lines that meet at raw 127 for 8 bits and 32767
// for 16. With Min 0, Center 2 and Max 10, raw 128 is one step of 128 up the upper line: 2 + 8 x
// 1/128 = 2.0625.
TEST(ISFMappingValues, EightAndSixteenBitsThroughTheCentre) {
  const ISFInputMapping centred = One(Value::dictionary({{"InputName", "a"}, {"Min", 0}, {"Max", 10}, {"Center", 2}}));
  const struct {
    uint32_t raw;
    int bits;
    float value;
  } cases[] = {{0, 8, 0}, {127, 8, 2}, {128, 8, 2.0625f}, {255, 8, 10}, {0, 16, 0}, {32767, 16, 2}, {65535, 16, 10}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(zelo::MapDmxValue(c.raw, c.bits, centred, "Center", 0, 10), c.value) << c.raw;

  // Without a centre there is one straight line over the full raw range, so 32768 gives slightly
  // more than a half.
  const ISFInputMapping plain = One(Value::dictionary({{"InputName", "a"}}));
  EXPECT_FLOAT_EQ(zelo::MapDmxValue(32768, 16, plain, "Center", 0, 1), float(32768.0 / 65535.0));
  // A component's centre falls back to "Center".
  EXPECT_FLOAT_EQ(zelo::MapDmxValue(127, 8, centred, "CenterX", 0, 10), 2);

  // Two-byte values have the high byte first: 0x80 0x00 reads as 32768. A two-byte read at offset
  // 2 would run past the third byte and is refused, as is a negative offset.
  const uint8_t bytes[] = {0x80, 0x00, 0xFF};
  uint32_t raw = 0;
  EXPECT_TRUE(zelo::ReadMappedValue(bytes, 0, 2, &raw));
  EXPECT_EQ(raw, 32768u);
  EXPECT_FALSE(zelo::ReadMappedValue(bytes, 2, 2, &raw));
  EXPECT_FALSE(zelo::ReadMappedValue(bytes, -1, 1, &raw));
  float rgba[4];
  // Four components don't fit in three bytes, so the read fails, yet alpha is still set to 1 and
  // the array holds an opaque colour.
  EXPECT_FALSE(zelo::ReadMappedColor(bytes, 0, 4, rgba));
  EXPECT_EQ(rgba[3], 1.0f);
  // Eight bytes make a colour of two bytes per component: red is bytes 0-1, blue bytes 4-5.
  const uint8_t eight[8] = {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00};
  ASSERT_TRUE(zelo::ReadMappedColor(eight, 0, 8, rgba));
  EXPECT_FLOAT_EQ(rgba[0], 1);
  EXPECT_FLOAT_EQ(rgba[2], float(32768 / 65535.0));

  // Halves round away from zero, so -1.5 becomes -2 and not -1.
  EXPECT_EQ(zelo::NearestInteger(1.5), 2);
  EXPECT_EQ(zelo::NearestInteger(-1.5), -2);
  EXPECT_EQ(zelo::NearestInteger(1.4999), 1);
}

// The Modifier limit follows from the ten parameters, 0 to 9: a colour takes four in a row, so it
// may start no later than 6, a point takes two and stops at 8, a single value may use 9.
// InputDataBytes is judged only when an InputDataOffset is present, which is why the second bool
// entry is kept.
TEST(ISFMappingChecks, BadEntriesAreDroppedWithTheirReason) {
  const struct {
    Value entry;
    const char* reason;  // nullptr: kept
  } cases[] = {
      {Value::dictionary({{"InputName", "c"}, {"Type", "color"}, {"Modifier", 7}}),
       "mapping 0 InputName 'c' has invalid Modifier 7 for color/vec4; expected 0-6"},
      {Value::dictionary({{"InputName", "p"}, {"Type", "vec2"}, {"Modifier", "9"}}),
       "mapping 0 InputName 'p' has invalid Modifier 9 for point2D/vec2; expected 0-8"},
      {Value::dictionary({{"InputName", "f"}, {"Modifier", 10}}),
       "mapping 0 InputName 'f' has invalid Modifier 10; expected 0-9"},
      {Value::dictionary({{"InputName", "b"}, {"Type", "bool"}, {"InputDataOffset", 0}, {"InputDataBytes", 2}}),
       "mapping 0 InputName 'b' has invalid InputDataBytes 2 for type 'bool'; expected 1"},
      {Value::dictionary({{"InputName", "b"}, {"Type", "bool"}, {"InputDataBytes", 2}}), nullptr},
      {Value::dictionary({{"InputName", "o"}, {"InputDataOffset", -3}}),
       "mapping 0 InputName 'o' has invalid InputDataOffset -3"},
      {Value::dictionary({{"InputName", "l"}, {"Type", "LONG"}, {"IntegerMode", "rounded"}}),
       "mapping 0 InputName 'l' has invalid IntegerMode 'rounded'; expected literal or scaled"},
      {Value::dictionary({{"InputName", ""}}), "mapping 0 has no valid InputName"},
      {Value::dictionary({{"InputName", 5}}), "mapping 0 has no valid InputName"},
      {Value("text"), "mapping 0 is not a dictionary"},
  };
  for (const auto& c : cases) {
    logtest::CaptureStdout capture;
    const auto kept = NormaliseISFMappings(Value::array({c.entry}));
    const std::string log = capture.take();
    if (!c.reason) {
      EXPECT_EQ(kept.size(), 1u) << log;
      continue;
    }
    EXPECT_TRUE(kept.empty()) << c.reason;
    // The index appears twice in the line, once in the common prefix and once in the reason
    // itself, so both parts have to agree.
    EXPECT_NE(log.find(std::string("TnEffect ISF mapping: ignored invalid mapping 0: ") + c.reason), std::string::npos)
        << log;
  }

  // The fourth element a text: only it goes; numbers may be texts.
  logtest::CaptureStdout capture;
  // The reported index is the position in the source array, 3 here, while the kept mappings close
  // up to three entries. An entry without a Type becomes a float.
  const auto kept = NormaliseISFMappings(Value::array({Value::dictionary({{"InputName", "a"}, {"Max", "3.5"}}),
                                                       Value::dictionary({{"InputName", "b"}}),
                                                       Value::dictionary({{"InputName", "c"}}), Value("oops")}));
  const std::string log = capture.take();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].max, 3.5);
  EXPECT_EQ(kept[0].type, "float");
  EXPECT_NE(log.find("TnEffect ISF mapping: ignored invalid mapping 3: mapping 3 is not a dictionary"),
            std::string::npos)
      << log;
}

// Declares one input for each value type the mappings can drive, so a single loaded scene serves
// the whole test.
constexpr const char* kTypedShader = R"(/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"},
  {"NAME": "level", "TYPE": "float"}, {"NAME": "count", "TYPE": "long"}, {"NAME": "on", "TYPE": "bool"},
  {"NAME": "where", "TYPE": "point2D"}, {"NAME": "tint", "TYPE": "color"}]}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * tint * level; }
)";

// One renderer lives for the whole test, so a value set by one apply() stays in the scene until a
// later one overwrites it.
class ISFMappingRender : public ISFSlotTest {
 protected:
  // Loads the shader on first use, after SetUp has registered the ISF kit. The flag is set even
  // when loading fails, so the failure is reported once.
  zelo::ZeloISFRenderer& renderer() {
    if (!loaded_) {
      EXPECT_TRUE(renderer_.loadISFAtURL((env.support() / shader("typed.fs", kTypedShader)).string()))
          << renderer_.lastError();
      loaded_ = true;
    }
    return renderer_;
  }
  // Reads the scene directly without loading it; apply() or renderer() has to run first.
  std::shared_ptr<zelo::isf::SceneValue> value(const char* name) {
    return renderer_.scene()->valueForInputNamed(name);
  }
  // A null params stands for "no DMX received yet", which differs from parameters that are all
  // zero. Both pointers are only lent for the duration of the call.
  void apply(const Value& mappings, const std::vector<uint8_t>* live, const std::array<int32_t, 10>* params = nullptr) {
    const auto m = NormaliseISFMappings(mappings);
    zelo::ISFMappingInputs in;
    in.liveData = live;
    in.gotDmx = params != nullptr;
    in.parameters = params ? params->data() : nullptr;
    zelo::ApplyISFMappings(m, in, renderer());
  }

  zelo::ZeloISFRenderer renderer_;
  bool loaded_ = false;
};

TEST_F(ISFMappingRender, LiveDataDefaultsAndModifiersReachTheRenderer) {
  // By offset: 0 is count, 1-4 are where with two bytes per axis (0x0000, then 0xFFFF), 5-6 are
  // level, 7-10 are tint with one byte per component. The bool reads byte 5 as well; mappings may
  // share bytes.
  const std::vector<uint8_t> live = {128, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00, 255, 0, 128, 255};
  apply(Value::array({
            Value::dictionary({{"InputName", "count"}, {"Type", "long"}, {"Max", 3}, {"InputDataOffset", 0}}),
            Value::dictionary({{"InputName", "where"}, {"Type", "point2D"}, {"InputDataOffset", 1},
                               {"InputDataBytes", 4}, {"MinX", -1}, {"MaxY", 5}}),
            Value::dictionary({{"InputName", "level"}, {"InputDataOffset", 5}, {"InputDataBytes", 2}}),
            Value::dictionary({{"InputName", "tint"}, {"Type", "colour"}, {"InputDataOffset", 7}}),
            Value::dictionary({{"InputName", "on"}, {"Type", "bool"}, {"InputDataOffset", 5}}),
        }),
        &live);
  EXPECT_EQ(value("count")->longValue(), 2);  // Nearest(3 x 128 / 255)
  // A raw 0 lands on MinX and a full 65535 on MaxY, so the two axes use their own limits.
  EXPECT_FLOAT_EQ(float(value("where")->components()[0]), -1);
  EXPECT_FLOAT_EQ(float(value("where")->components()[1]), 5);
  EXPECT_FLOAT_EQ(float(value("level")->components()[0]), float(32768 / 65535.0));
  EXPECT_FLOAT_EQ(float(value("tint")->components()[0]), 1);
  EXPECT_FLOAT_EQ(float(value("tint")->components()[2]), float(128 / 255.0));
  EXPECT_EQ(value("on")->asNumber(), 1);

  // Literal mode hands over the raw byte, 128, with no scaling to a range. The mode's case doesn't
  // matter, and "int" is accepted for a long input.
  apply(Value::array({Value::dictionary(
            {{"InputName", "count"}, {"Type", "int"}, {"InputDataOffset", 0}, {"InputDataMode", "Literal"}})}),
        &live);
  EXPECT_EQ(value("count")->longValue(), 128);

  // Data too short: the default serves; with a modifier and no DMX nothing does.
  const std::vector<uint8_t> shortData = {1};
  // Offset 4 lies beyond the single byte of data. The x axis has no default of its own and falls
  // back to its minimum, 0.5, while y takes DefaultY.
  apply(Value::array({Value::dictionary({{"InputName", "level"}, {"InputDataOffset", 4}, {"Default", 0.75}}),
                      Value::dictionary({{"InputName", "where"}, {"Type", "point"}, {"InputDataOffset", 4},
                                         {"DefaultY", 3}, {"MinX", 0.5}})}),
        &shortData);
  EXPECT_FLOAT_EQ(float(value("level")->components()[0]), 0.75f);
  EXPECT_FLOAT_EQ(float(value("where")->components()[0]), 0.5f);
  EXPECT_FLOAT_EQ(float(value("where")->components()[1]), 3);

  // Modifier is an index into these ten values. The tint starts at 0 and takes 0, 255, 128, 0 as
  // its components, giving green 1 and alpha 0. The level uses the last one: 64 of 255 over a
  // range of 0 to 255 is 64 again.
  const std::array<int32_t, 10> params = {0, 255, 128, 0, 0, 0, 0, 0, 0, 64};
  apply(Value::array({Value::dictionary({{"InputName", "count"}, {"Type", "long"}, {"Modifier", 2},
                                         {"IntegerMode", "literal"}}),
                      Value::dictionary({{"InputName", "tint"}, {"Type", "vec4"}, {"Modifier", 0}}),
                      Value::dictionary({{"InputName", "level"}, {"Modifier", 9}, {"Max", 255}})}),
        nullptr, &params);
  EXPECT_EQ(value("count")->longValue(), 128);
  EXPECT_FLOAT_EQ(float(value("tint")->components()[1]), 1);
  EXPECT_FLOAT_EQ(float(value("tint")->components()[3]), 0);
  EXPECT_FLOAT_EQ(float(value("level")->components()[0]), 64);
}

// The mapping has neither live data nor a default, so gain has no usable value before the first
// DMX block. Until then the slot hands back the very same image object instead of a rendered copy.
TEST_F(ISFMappingRender, AModifierOnlyMappingPassesThePictureThroughUntilDmxArrives) {
  shader("pass.fs", kPassShader);
  describe(1, Value::dictionary({{"ISFShaderFile", "pass.fs"}, {"Filter Name", "ISF"},
                                 {"ISFInputMappings",
                                  Value::array({Value::dictionary({{"InputName", "gain"}, {"Modifier", 0}})})}}));
  TnEffect slot;
  ASSERT_TRUE(slot.SelectEffect(1, false));
  EXPECT_FALSE(Backend(slot)->isfGotDmx());
  const Image picture = Flat(1, 1, 1, 8, 8);
  EXPECT_TRUE(slot.ProcessImage(picture).sameObject(picture));
  const uint8_t block[6] = {1, 0, 0, 0, 0, 0};
  // From here on the parameters count as received, even though they are zero, and the shader runs
  // with gain 0: white times 0 is black.
  slot.ApplyDmxBlock(block);
  EXPECT_TRUE(Backend(slot)->isfGotDmx());
  const Image out = slot.ProcessImage(picture);
  ASSERT_FALSE(out.sameObject(picture));
  ExpectColour(Draw(out, 8, 8).rgba(4, 4), 0, 0, 0);  // gain 0
}

// Live data from an input universe picks the image slot's file and drives
// a mapped input.
TEST_F(ISFMappingRender, LiveDataFromTheInputUniverse) {
  constexpr int kUniverse = 77;
  zelo::SetDmxInputProtocol(0);
  // This first read has to come before the packet is stored, because it makes the store keep the
  // universe.
  zelo::DmxInputUniverse(kUniverse, zelo::kDmxReadCurrent, nullptr, nullptr, nullptr);  // kept from now on
  std::vector<uint8_t> channels(512, 0);
  // DMX addresses count from 1 and the vector from 0, so address 10 is element 9.
  channels[9] = 200;  // address 10
  channels[10] = 3;
  const auto packet = controltest::ArtDmx(kUniverse, channels);
  ASSERT_TRUE(zelo::StoreDmxDatagram(packet.data(), packet.size(), 0x0100007F, HostTimeNs()));

  shader("pass.fs", kPassShader);
  // Offsets in the image inputs and the mapping count from the start of the four-byte live window,
  // not from the start of the universe: offset 0 is address 10, offset 1 is address 11.
  describe(1, Value::dictionary(
                  {{"ISFShaderFile", "pass.fs"}, {"Filter Name", "ISF"},
                   {"inputData", Value::dictionary({{"LiveControlData", Value::dictionary({{"Universe", kUniverse},
                                                                                            {"Address", 10},
                                                                                            {"Length", 4}})}})},
                   {"Parameters",
                    Value::dictionary({{"inputSecond", Value::dictionary({{"ImageFile",
                                                                           Value::dictionary({{"ImageNumber", 0},
                                                                                              {"FileNumber", 2},
                                                                                              {"InputDataOffset", 1}})}})},
                                       {"inputThird", Value::dictionary({{"ImageFromLayer",
                                                                          Value::dictionary({{"ImageNumber", 1},
                                                                                             {"InputDataOffset", "0"},
                                                                                             {"InputDataBytes", 3}})}})}})},
                   {"ISFInputMappings", Value::array({Value::dictionary(
                                            {{"InputName", "gain"}, {"InputDataOffset", 0}, {"Max", 2}})})}}));
  TnEffect slot;
  std::string log;
  {
    // The capture covers only the selection, since the complaint about inputThird is logged while
    // the effect loads.
    logtest::CaptureStdout capture;
    ASSERT_TRUE(slot.SelectEffect(1, false));
    log = capture.take();
  }
  zelo::EffectSlot* b = Backend(slot);
  ASSERT_TRUE(b->isfLiveData());
  // Length 4 cuts addresses 10 to 13 out of the universe: the two set channels and two zeros.
  EXPECT_EQ(*b->isfLiveData(), (std::vector<uint8_t>{200, 3, 0, 0}));
  EXPECT_EQ(b->ImageSlotDataByte(0), 3);
  EXPECT_EQ(b->imageSlot(1).dataOffset, -1);  // three bytes: no selection
  EXPECT_NE(log.find("TnEffect ISF image input 'inputThird': invalid InputDataBytes 3; expected 1."),
            std::string::npos)
      << log;
  // A picture has to be processed before the scene is read. Gain then holds byte 200 scaled to Max
  // 2, about 1.57.
  ASSERT_TRUE(slot.ProcessImage(Flat(0.2f, 0.2f, 0.2f, 8, 8)));
  EXPECT_FLOAT_EQ(float(b->isfRenderer()->scene()->valueForInputNamed("gain")->components()[0]), 2 * 200 / 255.0f);
}

}  // namespace
