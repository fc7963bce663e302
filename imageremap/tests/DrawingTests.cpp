// The remap drawing's geometry: the instance's vertex array and index lists
// after operation 18, with universes handed in through the host callback.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

#include "imageremap/RemapDrawing.h"
#include "imageremap/tests/RemapTestSupport.h"

namespace {

using namespace zelo;
using namespace remaptest;

// Drives DrawImageRemap as a host would and keeps the instance between draws, so a test can look
// at the vertices and indices directly. The request also persists, so a field that a test sets,
// such as the layer code, stays set for its later draws.
class Drawing : public ::testing::Test {
 protected:
  // Draws configuration `configuration` of data; the instance as it is then.
  RemapInstance& draw(const Value& data, int configuration = 0) {
    request.configuration = configuration;
    request.data = std::make_shared<const Value>(data);
    // The version has to rise with each new tree, because the instance keeps its parsed data while
    // the version is unchanged and would go on drawing the previous tree.
    request.dataVersion = ++version;
    DrawImageRemap(&request, slot, this, host, kRemapOperationDraw);
    return *slot;
  }
  const RemapVertex& vertex(uint32_t i) const { return slot->vertices[i]; }
  std::vector<uint32_t> listA() const {
    // Copies the first count entries alone, since count and not the size of the index buffer says
    // how much of it this draw used.
    return {slot->listA.indices.begin(), slot->listA.indices.begin() + slot->listA.count};
  }
  // The drawn quads' top-left corners (first vertex of each pair of triangles).
  std::vector<std::pair<float, float>> corners() const {
    std::vector<std::pair<float, float>> out;
    // Two triangles make six indices per quad. Writing the test as i + 5 < count keeps it right
    // for a count of 0, where count - 5 would wrap round in unsigned arithmetic.
    for (uint32_t i = 0; i + 5 < slot->listA.count; i += 6) {
      const RemapVertex& v = vertex(slot->listA.indices[i]);
      out.emplace_back(v.position[0], v.position[1]);
    }
    return out;
  }

  std::map<int, std::array<uint8_t, 512>> universes;
  std::vector<RemapHighlightReport> reports;
  // Plays the host. The query number decides what the record pointer really is, so each cast is
  // valid in its own branch alone.
  RemapHostCallback host = [this](void* context, void* record, int query, RemapInstance*) {
    EXPECT_EQ(context, this);
    if (query == kRemapHostUniverse) {
      auto* u = static_cast<RemapUniverseSlot*>(record);
      const auto it = universes.find(u->universe);
      // Null means that the host has no such universe, which the drawing treats differently from a
      // universe filled with zeros.
      u->data = it == universes.end() ? nullptr : it->second.data();
    } else if (query == kRemapHostHighlight) {
      // The report is copied so that a test can still read it after the draw has returned.
      reports.push_back(*static_cast<RemapHighlightReport*>(record));
    }
    return 0;
  };
  RemapDrawRequest request;
  std::shared_ptr<RemapInstance> slot;
  int version = 0;
};

// Left 10, top 20, right 110, bottom 70. The expected positions in the tests below come from these
// four numbers.
const std::string kBox = "{{10, 20}, {100, 50}}";

TEST_F(Drawing, AConfigurationIndexBeyondTheDataDrawsTheFirstAndIsWrittenBack) {
  const Value data = Tree({Configuration({RectScreen(kBox)}), Configuration({}), Configuration({})});
  draw(data, 7);
  // Index 7 with three configurations falls back to 0, and the request itself is changed, so the
  // caller sees which configuration was drawn.
  EXPECT_EQ(request.configuration, 0);
  EXPECT_EQ(slot->listA.count, 6u);
  EXPECT_EQ(slot->vertexCount, 4);
  // The next frame with the same version keeps the parsed data.
  const RemapParsedScreen* parsed = &slot->configurations[0].screens[0];
  // Called directly and not through draw(), which would raise the version and cause a new parse.
  // The unchanged address of the first screen shows that the parsed data was kept.
  DrawImageRemap(&request, slot, this, host, kRemapOperationDraw);
  EXPECT_EQ(&slot->configurations[0].screens[0], parsed);
  // Release empties the slot.
  DrawImageRemap(nullptr, slot, this, host, kRemapOperationRelease);
  EXPECT_FALSE(slot);
}

TEST_F(Drawing, ARectangleScreenIsAQuadWithItsTextureRectangle) {
  draw(Tree({Configuration({RectScreen(kBox, "{{0, 0}, {100, 50}}")})}));
  ASSERT_EQ(listA(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  // Corners: top-left, bottom-left, bottom-right, top-right; texture
  // coordinates centred on the 200 x 100 texture, y upward.
  const float expect[4][4] = {{10, 20, -100, 50}, {10, 70, -100, 0}, {110, 70, 0, 0}, {110, 20, 0, 50}};
  // For this 200 x 100 texture u is x - 100 and v is 50 - y. The rectangle's top-left (0, 0)
  // becomes (-100, 50) and its bottom-right (100, 50) becomes (0, 0).
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(vertex(i).position[0], expect[i][0]);
    EXPECT_FLOAT_EQ(vertex(i).position[1], expect[i][1]);
    EXPECT_FLOAT_EQ(vertex(i).texture[0], expect[i][2]);
    EXPECT_FLOAT_EQ(vertex(i).texture[1], expect[i][3]);
    EXPECT_FLOAT_EQ(vertex(i).colour[3], 1);
  }
}

// A control's value is its channel times the scale, plus the offset. With scale 0 the channel
// drops out and the offset is left, so these tests can set a parameter to a fixed value without
// supplying a universe.
TEST_F(Drawing, ScaleZeroTurnsTheInputOffLeavingTheOffset) {
  draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapEnable, 0, 0)})})}));
  EXPECT_EQ(slot->listA.count, 0u) << "enable's raw value is 0: hidden";
  draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapPositionX, 0, 10)})})}));
  ASSERT_EQ(slot->listA.count, 6u);
  EXPECT_FLOAT_EQ(vertex(0).position[0], 20);
}

// Channel decoding, read through a Position X control of scale 1.
TEST_F(Drawing, FormatsDecodeChannelsAndKnowTheirNoDataValues) {
  struct Case {
    const char* what;
    int format;
    int address;
    std::vector<uint8_t> bytes;  // at the address; none: the universe is missing
    double shift;
  };
  // Channels of more than one byte are read with the high byte first: 0x80, 0x00 is 32768, less
  // 32768 gives 0, and 0xFF, 0xFF gives 32767. A two-byte read at 511 would need address 512, past
  // the last one, so it counts as no data. Each format has its own value for that: 0 for 16_u, but
  // 32512 for 16_o and 128 for 8_128.
  const Case cases[] = {
      {"8_128 at 128", kRemapFormat8Minus128, 3, {128}, 0},
      {"8_128 missing", kRemapFormat8Minus128, 3, {}, 128},
      {"16_o 0x8000", kRemapFormat16Offset, 0, {0x80, 0x00}, 0},
      {"16_o 0xFFFF", kRemapFormat16Offset, 0, {0xFF, 0xFF}, 32767},
      {"16_o missing", kRemapFormat16Offset, 0, {}, 32512},
      {"32_s -2", kRemapFormat32Signed, 8, {0xFF, 0xFF, 0xFF, 0xFE}, -2},
      {"8_127 at 127", kRemapFormat8Minus127, 510, {127}, 0},
      {"16_u at 511 runs past the universe", kRemapFormat16Unsigned, 511, {0x12}, 0},
      {"16_o at 511: no channel data", kRemapFormat16Offset, 511, {0x12}, 32512},
      {"negative address: no channel data", kRemapFormat8Minus128, -1, {200}, 128},
      {"8_u at 511", kRemapFormat8Unsigned, 511, {7}, 7},
      {"unknown format", 9, 0, {7}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    universes.clear();
    // An empty byte list leaves the map without universe 0, so the host answers null. Touching
    // universes[0] here would create a universe of zeros instead.
    if (!c.bytes.empty()) {
      auto& u = universes[0];
      u.fill(0);
      // Bytes that would fall outside the 512 addresses are left out, which lets the cases name an
      // address of -1 or 511 without writing out of bounds.
      for (size_t i = 0; i < c.bytes.size(); ++i)
        if (c.address >= 0 && c.address + i < 512) u[c.address + i] = c.bytes[i];
    }
    draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapPositionX, 1, 0, c.format, c.address)})})}));
    ASSERT_EQ(slot->listA.count, 6u);
    EXPECT_FLOAT_EQ(vertex(0).position[0], static_cast<float>(10 + c.shift));
  }
}

TEST_F(Drawing, LayerStrideOffsetsTheChannelsOfLaterLayers) {
  auto& u = universes[0];
  u.fill(0);
  u[5] = 40;   // layer 0
  u[25] = 90;  // layer 2, stride 10
  Value control = Control(kRemapPositionX, 1, 0, kRemapFormat8Unsigned, 5);
  control.set("layerstride", "10");
  const Value data = Tree({Configuration({RectScreen(kBox, "", {control})})});
  // Code 7 reads layer 2, so the control's address becomes 5 + 2 x 10 = 25 and the value 90. Codes
  // 2 and 0 both read address 5 and give 40.
  for (const auto& [code, shift] : {std::pair{2, 40}, std::pair{7, 90}, std::pair{0, 40}}) {
    SCOPED_TRACE(code);
    request.layerCode = code;
    draw(data);
    EXPECT_FLOAT_EQ(vertex(0).position[0], static_cast<float>(10 + shift));
  }
}

TEST_F(Drawing, TextureOffsetsAddUpAndTheTextureGainCarriesToLaterScreens) {
  // The two offsets add up to 5 + 7 = 12 and the gain of 2 doubles that to 24, which moves u from
  // -90 to -66.
  Value data = Tree({Configuration({RectScreen(kBox, "", {Control(kRemapTextureX, 0, 5), Control(kRemapTextureX, 0, 7)})})});
  data.set("texGain", "2");
  draw(data);
  // The active rectangle as texture rectangle: u from 10 - 100.
  EXPECT_FLOAT_EQ(vertex(0).texture[0], -90 + 24);

  draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapTextureGain, 0, 3)}),
                            RectScreen(kBox, "", {Control(kRemapTextureX, 0, 1)})})}));
  // Vertex 4 is the first corner of the second quad. Its own offset is 1, and the gain of 3 set by
  // a control on the screen before it still applies.
  EXPECT_FLOAT_EQ(vertex(4).texture[0], -90 + 3);
}

// An abort value of 0.6 ends the drawing before its own screen is drawn, so two quads remain, 12
// indices. A value of 0.4 does not count as an abort, and all three screens are drawn, 18 indices.
TEST_F(Drawing, AnAbortStopsAtItsScreen) {
  draw(Tree({Configuration({RectScreen(kBox), RectScreen(kBox), RectScreen(kBox, "", {Control(kRemapAbort, 0, 0.6)}),
                            RectScreen(kBox)})}));
  EXPECT_EQ(slot->listA.count, 12u);
  draw(Tree({Configuration({RectScreen(kBox), RectScreen(kBox, "", {Control(kRemapAbort, 0, 0.4)}), RectScreen(kBox)})}));
  EXPECT_EQ(slot->listA.count, 18u);
}

TEST_F(Drawing, TheHighlightedScreenShowsEvenAtOpacityZeroAndTheOthersDim) {
  const Value data = Tree({Configuration({RectScreen(kBox, "", {Control(kRemapOpacity, 0, 0)}),
                                          RectScreen(kBox, "", {Control(kRemapOpacity, 0, 0)}), RectScreen(kBox)})});
  request.data = std::make_shared<const Value>(data);
  request.dataVersion = 1;
  // The highlight is a pointer into the very tree that the request holds. The request is therefore
  // filled in by hand, since draw() would store a fresh copy and leave the pointer aimed at
  // another tree.
  request.highlightedScreen = &(*request.data)["configurations"][0]["screens"][0];
  request.red = 0.8f;
  DrawImageRemap(&request, slot, this, host, kRemapOperationDraw);
  ASSERT_EQ(slot->listA.count, 12u) << "the second screen, at opacity 0 and not highlighted, is skipped";
  // The highlighted screen is raised from opacity 0 to 0.1, so that it can be seen while it is
  // being edited.
  EXPECT_FLOAT_EQ(vertex(0).colour[3], 0.1f);
  EXPECT_FLOAT_EQ(vertex(0).colour[0], 0.8f * 0.1f);  // premultiplied by the raised opacity
  // The skipped screen leaves no vertices behind, so vertex 4 belongs to the third screen.
  EXPECT_FLOAT_EQ(vertex(4).colour[0], 0.4f);                // half the request's red
  EXPECT_FLOAT_EQ(vertex(4).colour[3], 1.0f);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FLOAT_EQ(reports[0].x, 10);
  EXPECT_FLOAT_EQ(reports[0].selectedX, -99999);
}

TEST_F(Drawing, FlipsAndQuarterTurnsMoveTheTextureCorners) {
  const std::string tex = "{{0, 0}, {100, 50}}";  // u -100..0, v 50..0
  struct Case {
    int parameter;
    double value;
    float topLeftU, topLeftV;
  };
  // Flip 1 swaps left and right, 2 swaps top and bottom, and 3 does both. Turns count modulo 4: 6
  // is the same as 2 and gives the opposite corner, and -1 is the same as 3. A value as large as
  // 1e30 is treated as no turn.
  const Case cases[] = {
      {kRemapFlip, 0, -100, 50},        {kRemapFlip, 1, 0, 50},     {kRemapFlip, 2, -100, 0},
      {kRemapFlip, 3, 0, 0},            {kRemapRotate90, 1, -100, 0},  // the texture's bottom-left
      {kRemapRotate90, -1, 0, 50},      // a negative turn counts backwards: 3
      {kRemapRotate90, 6, 0, 0},        {kRemapRotate90, 1e30, -100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parameter << " " << c.value);
    draw(Tree({Configuration({RectScreen(kBox, tex, {Control(c.parameter, 0, c.value)})})}));
    ASSERT_EQ(slot->listA.count, 6u);
    // The position of the corner stays put in each case; flips and turns move the texture alone.
    EXPECT_FLOAT_EQ(vertex(0).position[0], 10);
    EXPECT_FLOAT_EQ(vertex(0).position[1], 20);
    EXPECT_FLOAT_EQ(vertex(0).texture[0], c.topLeftU);
    EXPECT_FLOAT_EQ(vertex(0).texture[1], c.topLeftV);
  }
}

TEST_F(Drawing, RepeatsAndExpand) {
  draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapRepeatCount, 0, 3), Control(kRemapRepeatX, 0, 100)})})}));
  EXPECT_EQ(corners(), (std::vector<std::pair<float, float>>{{10, 20}, {110, 20}, {210, 20}}));
  draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapRepeatCount, 0, 0)})})}));
  EXPECT_EQ(slot->listA.count, 0u);
  // Any sender's value: at most 1024 copies.
  draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapRepeatCount, 1, 0, kRemapFormat32Signed)})})}));
  // Four bytes of 0x7F make 2139062143 as a signed 32-bit count. Without the limit the drawing
  // would try to make that many quads.
  universes[0].fill(0x7F);
  draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapRepeatCount, 1, 0, kRemapFormat32Signed)})})}));
  EXPECT_EQ(slot->listA.count, 6u * kRemapMostRepeats);
  EXPECT_EQ(slot->vertexBytes % kRemapBufferStepBytes, 0u);

  // Each side moves outward by 5: left 10 to 5, top 20 to 15, right 110 to 115 and bottom 70 to
  // 75.
  draw(Tree({Configuration({RectScreen(kBox, "", {Control(kRemapExpand, 0, 5)})})}));
  EXPECT_FLOAT_EQ(vertex(0).position[0], 5);
  EXPECT_FLOAT_EQ(vertex(0).position[1], 15);
  EXPECT_FLOAT_EQ(vertex(2).position[0], 115);
  EXPECT_FLOAT_EQ(vertex(2).position[1], 75);
}

// Five vertices give three triangles either way. In a strip every second triangle has its first
// two indices swapped (2, 1, 3), which keeps the winding the same throughout. In a fan each
// triangle starts at vertex 0.
TEST_F(Drawing, VertexScreensMakeStripsAndFans) {
  const std::vector<std::string> five = {"{0,0}", "{10,0}", "{0,10}", "{10,10}", "{0,20}"};
  draw(Tree({Configuration({VertexScreen(five, 0)})}));
  EXPECT_EQ(listA(), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 2, 3, 4}));
  draw(Tree({Configuration({VertexScreen(five, 1)})}));
  EXPECT_EQ(listA(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  // A four-number vertex is skipped and does not count.
  draw(Tree({Configuration({VertexScreen({"{0,0}", "{1,2,3,4}", "{10,0,5}", "{0,10,0,7,8}"}, 1)})}));
  // Three usable vertices are left of four, so there is one triangle and the indices run on
  // without a gap where the bad vertex was.
  EXPECT_EQ(listA(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_FLOAT_EQ(vertex(1).position[2], 5);
  EXPECT_FLOAT_EQ(vertex(1).texture[0], 10 - 100);  // u = x, centred
  EXPECT_FLOAT_EQ(vertex(2).texture[1], 50 - 8);    // v given
}

TEST_F(Drawing, ScreensThatAreNotOrthoGoToTheUndrawnList) {
  draw(Tree({Configuration({RectScreen(kBox, "", {}, false), VertexScreen({"{0,0}", "{1,0}", "{0,1}"}, 0, false)})}));
  EXPECT_EQ(slot->listA.count, 0u);
  // Six indices for the rectangle and three for the triangle.
  EXPECT_EQ(slot->listB.count, 9u);
  // Placed relative to the display's centre (800 x 600).
  EXPECT_FLOAT_EQ(vertex(0).position[0], 10 - 400);
  EXPECT_FLOAT_EQ(vertex(0).position[1], 20 - 300);
}

TEST_F(Drawing, ParameterListRows) {
  // For this operation the return value is the address of the parameter table passed as an
  // integer, so it has to be cast back. No request, host or instance is needed.
  const auto* rows = reinterpret_cast<const RemapParameterRow*>(
      DrawImageRemap(nullptr, slot, nullptr, {}, kRemapOperationParameters));
  ASSERT_EQ(rows, RemapParameterList());
  int n = 0;
  while (rows[n].name) ++n;
  EXPECT_EQ(n, 33);
  // A row's place in the table is not its parameter number: the row at index 29 has number 40.
  // Code that looks up a parameter has to compare the number field.
  EXPECT_EQ(rows[29].number, 40);
  EXPECT_STREQ(rows[29].name, "Opacity (Global)");
  // An operation it does not know returns 0 and creates no instance.
  EXPECT_EQ(DrawImageRemap(&request, slot, nullptr, {}, 7), 0);
  EXPECT_FALSE(slot);
}

// The rotation value counts whole turns, so 0.25 is 90 degrees.
TEST_F(Drawing, TextureRotationTurnsAboutTheRectangleMiddle) {
  // A quarter turn of the texture: the top-left corner takes the texture
  // point a quarter turn round the middle of the texture rectangle.
  draw(Tree({Configuration({RectScreen(kBox, "{{0, 0}, {100, 50}}", {Control(kRemapTextureRotate, 0, 0.25)})})}));
  // Middle (-50, 25); the corner (-100, 50) is (-50, 25) from it; turned a
  // quarter: (-25, -50) from the middle.
  EXPECT_NEAR(vertex(0).texture[0], -50 - 25, 1e-3);
  // Compared with a tolerance, because sines and cosines in floating point do not land exactly on
  // the quarter turn.
  EXPECT_NEAR(vertex(0).texture[1], 25 - 50, 1e-3);
}

}  // namespace
