// Model information of 3D models: the drawing flags, the parsed controls,
// their evaluation from the DMX input store, and the warp of vertex-array
// files.
#include "media/ModelInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control/DmxInputStore.h"
#include "control/tests/DmxTestSupport.h"
#include "core/HostTime.h"
#include "media/MediaRec.h"
#include "media/tests/MediaTestSupport.h"

namespace {

using namespace zelo;

// A record with model information, parsed.
struct Model {
  MediaRec rec;
  // Number and type are set before parsing. The number shows up in parse errors: 0x0207 is logged
  // as 002.007.
  explicit Model(Value info) {
    rec.number = 0x0207;
    rec.type = kTypeVertexModel;
    rec.modelInfo = std::make_shared<Value>(std::move(info));
    ParseModelInfo(rec);
  }
  // A record may have no control list at all. The shared empty list then stands in, and being
  // static it outlives the returned reference.
  const ModelControlList& controls() const {
    static const ModelControlList none;
    const ModelControlList* c = ModelControlsOf(rec);
    return c ? *c : none;
  }
};

// Addresses are given from 1, as on a DMX desk. The parsed control holds them from 0.
Value Dmx(int universe, int address, const char* type, const char* parameter) {
  return Value::dictionary({{"source", Value("DMX")},
                            {"universe", Value(int64_t{universe})},
                            {"address", Value(int64_t{address})},
                            {"type", Value(type)},
                            {"parameter", Value(parameter)}});
}

// Takes the dictionary by value, so one base control can be varied several times without the
// variants affecting each other.
Value WithKey(Value v, const char* key, Value x) {
  v.set(key, std::move(x));
  return v;
}

Value Controls(std::initializer_list<Value> list) {
  return Value::dictionary({{"controls", Value::array(list)}});
}

// A key that is false differs from a key that is absent: "emissive" false sets a flag of its own,
// while an empty dictionary sets none. A "hide" of 3 gives no flags, although 1 and 2 each do.
TEST(ModelInfo, DrawingFlags) {
  struct Case {
    Value info;
    uint32_t flags;
  } cases[] = {
      {Value::dictionary({{"hide", Value(int64_t{3})}}), 0},
      {Value::dictionary({{"hide", Value(int64_t{2})}}), kDrawCullFront},
      {Value::dictionary({{"no_depth", Value(false)}, {"hide", Value(int64_t{1})}}), 0x40 | 0x10},
      {Value::dictionary({{"fixed", Value(true)}, {"emissive", Value(false)}, {"no_depth", Value(true)}}),
       kDrawFixedTrue | kDrawEmissiveFalse | kDrawDepthOff},
      {Value::dictionary(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Model(c.info).rec.drawFlags, c.flags);
}

TEST(ModelInfo, ControlsAndTheirScales) {
  // Base for the first six controls, which differ in scale, counts or vector.
  Value u16 = Dmx(1, 10, "u16", "position");
  std::string log;
  std::unique_ptr<Model> m;
  log = mediatest::CapturedLog([&] {
    m = std::make_unique<Model>(Controls({
        WithKey(u16, "scale", Value("1/0")),
        WithKey(u16, "scale", Value("2")),
        WithKey(u16, "scale", Value("1/2/3")),
        WithKey(WithKey(u16, "scale", Value("3")), "counts", Value(int64_t{100})),
        WithKey(u16, "vector", Value("1,2")),
        WithKey(u16, "vector", Value("0,1,0")),
        Dmx(1, 512, "u8", "position"),  // address out of range: dropped
        Dmx(1, 0, "u8", "position"),    // likewise
        Dmx(1, 3, "u8", "wobble"),      // no parameter: dropped
        Dmx(1, 3, "u99", "rotation"),   // no type: dropped
        Value::dictionary({{"source", Value("CONST")}, {"parameter", Value("opacity")}}),
        Value("not a control"),
    }));
  });
  EXPECT_NE(log.find("### Error in modelinfo 002.007, missing denominator in scale: 1/0!\n"),
            std::string::npos)
      << log;
  const ModelControlList& c = m->controls();
  // Of the twelve entries the six u16 controls and the constant remain. Two bad addresses, an
  // unknown parameter, an unknown type and a plain string are dropped, and the others keep their
  // order.
  ASSERT_EQ(c.size(), 7u);
  // A zero denominator is logged, but the control stays in the list with a scale of 0, so the
  // later indices don't shift.
  EXPECT_EQ(c[0].scale, 0.0f);
  // Without a denominator the full range of the value type divides the scale: 2 / 65535 for u16.
  EXPECT_FLOAT_EQ(c[1].scale, 2.0f / 65535);
  // Too many parts count as a scale of 1 over the full range.
  EXPECT_FLOAT_EQ(c[2].scale, 1.0f / 65535);
  // "counts" takes the place of the full range: 3 / 100 and not 3 / 65535.
  EXPECT_FLOAT_EQ(c[3].scale, 3.0f / 100);
  // A vector needs three parts. "1,2" falls back to the x axis.
  EXPECT_EQ(c[4].vector[0], 1.0f);
  EXPECT_EQ(c[4].vector[1], 0.0f);
  EXPECT_EQ(c[5].vector[1], 1.0f);
  EXPECT_EQ(c[1].address, 9);
  EXPECT_EQ(c[1].kind, kControlDmx);
  EXPECT_EQ(c[1].valueType, kValueU16);
  EXPECT_EQ(c[6].kind, kControlConst);
  // The constant names no type and gets s32.
  EXPECT_EQ(c[6].valueType, kValueS32);
  // Information without controls still sets drawing flags but makes no parsed object.
  EXPECT_EQ(Model(Value::dictionary({{"hide", Value(int64_t{1})}})).rec.modelInfoObject, nullptr);
}

class ModelControls : public ::testing::Test {
 protected:
  static constexpr int kUniverse = 23;
  void SetUp() override {
    // A full universe of 512 channels, all zero. Index i is DMX channel i + 1.
    channels.assign(512, 0);
    // The model's controls read the universe before its first frame arrives.
    ASSERT_TRUE(SubscribeDmxInputUniverse(kDmxReaderDirect, kDmxProtocolArtNet, kUniverse));
  }
  // Hands an Art-Net datagram straight to the input store, with no socket. The frame is built from
  // the channels as they are now, so a test must fill them before it calls this.
  void send() {
    const auto frame = controltest::ArtDmx(kUniverse, channels);
    ASSERT_TRUE(StoreDmxDatagram(frame.data(), frame.size(), controltest::Loopback(), HostTimeNs()));
  }
  std::vector<uint8_t> channels;
};

TEST_F(ModelControls, DmxMovesTurnsAndTints) {
  // The high byte comes first: 0x80 at address 10 and 0x00 at address 11 make 0x8000.
  channels[9] = 0x80;  // address 10, u16: 32768
  channels[10] = 0x00;
  channels[19] = 90;   // address 20, u8
  channels[29] = 127;  // address 30, u8, opacity
  send();
  Model m(Controls({
      WithKey(WithKey(Dmx(kUniverse, 10, "u16", "position"), "scale", Value("1/1")), "vector",
              Value("0,2,0")),
      WithKey(Dmx(kUniverse, 20, "u8", "rotation"), "scale", Value("1/1")),
      WithKey(Dmx(kUniverse, 30, "u8", "opacity"), "scale", Value("1/254")),
  }));
  ModelDrawState state;
  EXPECT_TRUE(EvaluateModelControls(m.rec, state, nullptr));
  EXPECT_FLOAT_EQ(state.translation[0], 0);
  // 32768 times scale 1 times the vector's y of 2.
  EXPECT_FLOAT_EQ(state.translation[1], 65536);
  ASSERT_EQ(state.rotations.size(), 1u);
  // The turn is the channel value with its sign reversed. No vector is given, so it goes about the
  // x axis.
  EXPECT_FLOAT_EQ(state.rotations[0].degrees, -90);
  EXPECT_FLOAT_EQ(state.rotations[0].axis[0], 1);
  EXPECT_TRUE(state.tinted);
  // 127 / 254 is 0.5. Opacity scales the colour as well as the alpha.
  EXPECT_FLOAT_EQ(state.colour[0], 0.5f);
  EXPECT_FLOAT_EQ(state.colour[3], 0.5f);
}

TEST_F(ModelControls, ClampsAndOffsetsButNotForO48) {
  for (int i = 0; i < 6; ++i) channels[i] = 0xFF;  // three words of 65535
  send();
  // Has a min, a max and an offset that would all change the result if they applied. The expected
  // 32768 lies far above the max of 1, so o48 passes them by.
  Value o48 = WithKey(
      WithKey(WithKey(Dmx(kUniverse, 1, "o48", "position"), "scale", Value("1/1")), "min", Value(0.0)), "max",
      Value(1.0));
  o48.set("offset", Value(5.0));
  o48.set("vector", Value("1,1,1"));
  // 255 is clamped to 10 first and the offset of 2 comes after, which gives 12. Clamping last
  // would give 10.
  Value u8 = WithKey(WithKey(Dmx(kUniverse, 1, "u8", "position"), "scale", Value("1/1")), "max", Value(10.0));
  u8.set("offset", Value(2.0));
  u8.set("vector", Value("1,1,1"));
  for (auto [control, expect] : {std::pair{o48, 32768.0f}, std::pair{u8, 12.0f}}) {
    Model m(Controls({control}));
    ModelDrawState state;
    EXPECT_TRUE(EvaluateModelControls(m.rec, state, nullptr));
    for (float t : state.translation) EXPECT_FLOAT_EQ(t, expect);
  }
}

TEST_F(ModelControls, ControlsFailUnlessAllTheirBytesLieInTheUniverse) {
  // The universe has a frame of zeros, so a failure on it comes from the address and not from
  // missing data.
  send();
  // The stride moves the address by instance: 2 reads address 3 itself, and lower instances read
  // further down.
  Value stride = WithKey(Dmx(kUniverse, 3, "u8", "position"), "stride", Value(int64_t{4}));
  // A control fits if its address plus its size in bytes minus 1 is at most 512. An s32 at 509
  // ends on 512 and an o48 at 507 does too; one channel later both fail.
  struct Case {
    Value control;
    int instance;
    bool ok;
  } cases[] = {
      {Dmx(kUniverse, 511, "u8", "position"), -1, true},
      {Dmx(kUniverse, 511, "u16", "position"), -1, true},  // channels 511 and 512
      {Dmx(kUniverse, 509, "s32", "position"), -1, true},
      {Dmx(kUniverse, 510, "s32", "position"), -1, false},  // would read a 513th channel
      {Dmx(kUniverse, 507, "o48", "position"), -1, true},
      {Dmx(kUniverse, 508, "o48", "position"), -1, false},
      {stride, 2, true},                            // instance 2: no offset
      {stride, 0, false},                           // moved below channel 1
      {Dmx(9999, 1, "u8", "position"), -1, false},  // a universe nothing sends
      {Dmx(kUniverse, 511, "const", "position"), -1, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    Model m(Controls({c.control}));
    // Parsing accepts each of these controls, so a false result below comes from the evaluation
    // and not from a dropped control.
    ASSERT_EQ(m.controls().size(), 1u) << n;
    ModelDrawState state;
    ModelDrawObject object;
    object.instance = c.instance;
    EXPECT_EQ(EvaluateModelControls(m.rec, state, &object), c.ok) << n;
    ++n;
  }
}

// ---- Warp ----

// A vertex-array file of one 3 x 3 grid of vertices (x, y from -1 to 1).
std::vector<uint8_t> Vtxa(uint32_t layout, int floatsPerVertex, int positionAt, uint32_t strideOverride = 0,
                          uint32_t lengthOverride = 0) {
  // Two words come before the chunk and nine make up its header, so the vertices start at byte 44,
  // where VertexFloat reads them.
  std::vector<uint32_t> w = {0, 0x5A764F4C};
  std::vector<float> v;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // Floats that are not part of the position hold 0.5, so a warp that writes to the wrong
      // place shows up.
      std::vector<float> vertex(floatsPerVertex, 0.5f);
      vertex[positionAt] = static_cast<float>(i - 1);
      vertex[positionAt + 1] = static_cast<float>(j - 1);
      vertex[positionAt + 2] = 3;
      v.insert(v.end(), vertex.begin(), vertex.end());
    }
  // The chunk's length counts its 36 header bytes and the vertices: with three floats per vertex,
  // 36 + 9 * 12 = 144.
  const uint32_t length = static_cast<uint32_t>(36 + v.size() * 4);
  // An override changes only what the header claims. The vertices are still written in full, so
  // the header and the data disagree.
  const uint32_t header[9] = {lengthOverride ? lengthOverride : length,
                              0x76727478,
                              9,
                              strideOverride ? strideOverride : static_cast<uint32_t>(floatsPerVertex * 4),
                              layout,
                              0,
                              0,
                              0,
                              0};
  w.insert(w.end(), header, header + 9);
  // Eight zero bytes follow the vertices, which makes a file of three-float vertices 44 + 108 + 8
  // = 160 bytes long.
  std::vector<uint8_t> out(w.size() * 4 + v.size() * 4 + 8, 0);
  std::memcpy(out.data(), w.data(), w.size() * 4);
  std::memcpy(out.data() + w.size() * 4, v.data(), v.size() * 4);
  return out;
}

// Vertices are counted row by row: 0 is the corner at (-1, -1) and 4 the centre. The memcpy reads
// a float from plain bytes without an aliasing problem.
float VertexFloat(const std::vector<uint8_t>& file, int floatsPerVertex, int vertex, int at) {
  float f;
  std::memcpy(&f, file.data() + 44 + (vertex * floatsPerVertex + at) * 4, 4);
  return f;
}

TEST(ModelWarp, GridOffsetsMoveTheVerticesOfEveryLayout) {
  // The position starts at float 0, 3 or 5 of a vertex, so the warp has to take the place from the
  // layout code.
  struct Layout {
    uint32_t code;
    int floats, at;
  } layouts[] = {{0x2A21, 3, 0}, {0x2A25, 6, 3}, {0x2A2B, 8, 5}};
  for (const Layout& l : layouts) {
    const std::vector<uint8_t> original = Vtxa(l.code, l.floats, l.at);
    std::vector<uint8_t> file = original;
    // A zero offset must change nothing, apart from rounding. The warp works in place, and the
    // next one starts from this result.
    WarpVertexArray(Value::dictionary({{"0.0", Value("0,0")}}), file.data(), file.size());
    for (int k = 0; k < 9; ++k)
      for (int c = 0; c < l.floats; ++c)
        EXPECT_NEAR(VertexFloat(file, l.floats, k, c), VertexFloat(original, l.floats, k, c), 1e-6) << l.code;

    WarpVertexArray(Value::dictionary({{"1.1", Value("0.4,-0.2")}}), file.data(), file.size());
    // The centre vertex moves by a quarter of the offset, in the box's units.
    EXPECT_NEAR(VertexFloat(file, l.floats, 4, l.at), 0.1f, 1e-5) << l.code;
    EXPECT_NEAR(VertexFloat(file, l.floats, 4, l.at + 1), -0.05f, 1e-5) << l.code;
    EXPECT_NEAR(VertexFloat(file, l.floats, 0, l.at), -1.0f, 1e-5) << l.code;  // corners stay
    // Compared exactly: the third coordinate is not computed anew.
    EXPECT_EQ(VertexFloat(file, l.floats, 4, l.at + 2), 3.0f);
  }
}

// A mesh in memory: x and z over -1 .. 1 in a 3 x 3 grid, y 5, then two
// texture floats; vertex 4 is the centre.
std::vector<float> Mesh() {
  // Vertex r * 3 + c lies at x = c - 1 and z = r - 1, so 0, 2, 6 and 8 are the corners and 7 is
  // the middle of the edge at z = 1.
  std::vector<float> m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.insert(m.end(), {float(c - 1), 5.0f, float(r - 1), 0.25f, 0.75f});
  return m;
}

TEST(ModelWarp, MeshesWarpInXAndZWithTheKeysRowsTurned) {
  const std::vector<float> original = Mesh();
  std::vector<float> mesh = original;
  // The stride is given in bytes, five floats per vertex. With no offsets the mesh must stay
  // exactly the same.
  WarpMeshVertices(Value::dictionary(), mesh.data(), 9, 5 * sizeof(float));
  EXPECT_EQ(mesh, original);

  // The same offset as the file warp's: the centre moves as the file's
  // centre does in (x, y), its y offset turned, and the corners stay.
  const Value warp =
      Value::dictionary({{"1.1", Value("0.4,-0.2")}, {"3.0", Value("9,9")}, {"0.1", Value("x")}});
  // Only "1.1" has an effect. "3.0" names no grid point and "x" is no offset, and both are passed
  // over without spoiling the good key.
  WarpMeshVertices(warp, mesh.data(), 9, 5 * sizeof(float));
  // The same dictionary warps a file with the same grid, so the two warps are checked against each
  // other as well as against fixed numbers.
  std::vector<uint8_t> file = Vtxa(0x2A21, 3, 0);
  WarpVertexArray(warp, file.data(), file.size());
  EXPECT_NEAR(mesh[4 * 5 + 0], VertexFloat(file, 3, 4, 0), 1e-6);
  // The file's centre goes to y = -0.05 and the mesh's to z = 0.05, because the mesh warp turns
  // the rows.
  EXPECT_NEAR(mesh[4 * 5 + 2], -VertexFloat(file, 3, 4, 1), 1e-6);
  EXPECT_NEAR(mesh[4 * 5 + 0], 0.1f, 1e-5);
  EXPECT_NEAR(mesh[4 * 5 + 2], 0.05f, 1e-5);
  for (int corner : {0, 2, 6, 8}) {
    EXPECT_FLOAT_EQ(mesh[corner * 5 + 0], original[corner * 5 + 0]);
    EXPECT_FLOAT_EQ(mesh[corner * 5 + 2], original[corner * 5 + 2]);
  }
  // Height and texture floats sit between and after the warped ones and must come through
  // unchanged.
  for (int v = 0; v < 9; ++v) {
    EXPECT_EQ(mesh[v * 5 + 1], 5.0f);
    EXPECT_EQ(mesh[v * 5 + 3], 0.25f);
    EXPECT_EQ(mesh[v * 5 + 4], 0.75f);
  }

  // A key's row counts from the far side: "1.0" moves the middle of row 2.
  mesh = original;
  WarpMeshVertices(Value::dictionary({{"1.0", Value("0,1")}}), mesh.data(), 9, 5 * sizeof(float));
  EXPECT_NEAR(mesh[7 * 5 + 2], 1.0f - 0.5f, 1e-5);  // (0, z = 1) pulled towards -z by half
  EXPECT_FLOAT_EQ(mesh[1 * 5 + 2], -1.0f);

  // The caller's box replaces the mesh's bounds: over -2 .. 2 the centre of
  // the mesh is the box's centre, which moves twice as far.
  mesh = original;
  // Twice the size of the mesh's own bounds, so the centre moves by 0.2 and 0.1 where it moved by
  // 0.1 and 0.05 before.
  const WarpBox box{-2, -2, 2, 2};
  WarpMeshVertices(warp, mesh.data(), 9, 5 * sizeof(float), &box);
  EXPECT_NEAR(mesh[4 * 5 + 0], 0.2f, 1e-5);
  EXPECT_NEAR(mesh[4 * 5 + 2], 0.1f, 1e-5);
  // A box without area leaves it alone.
  mesh = original;
  // One side of length 0 is enough to leave no area, even though the other is 1.
  const WarpBox flat{0, 0, 0, 1};
  WarpMeshVertices(warp, mesh.data(), 9, 5 * sizeof(float), &flat);
  EXPECT_EQ(mesh, original);
}

TEST(ModelWarp, MalformedFilesAreLeftAlone) {
  const Value warp = Value::dictionary({{"1.1", Value("0.4,0.4")}});
  // Each file breaks one rule: an unknown layout, a stride of 8 where three floats need 12, a
  // chunk of 4000 bytes in a 160-byte file, and a chunk of 40 bytes that leaves 4 for 108 bytes of
  // vertices.
  struct Case {
    std::vector<uint8_t> file;
    const char* log;
  } cases[] = {
      {Vtxa(0x2A27, 5, 2), "unknown Vertex mode 2a27\n"},
      {Vtxa(0x2A21, 3, 0, 8), "stride 8 is shorter than vertex mode 2a21"},
      {Vtxa(0x2A21, 3, 0, 0, 4000), "does not fit the file"},
      {Vtxa(0x2A21, 3, 0, 0, 40), "do not fit their chunk"},
  };
  for (Case& c : cases) {
    // Copied before the call, since the warp writes into the file's own buffer.
    const std::vector<uint8_t> before = c.file;
    const std::string log =
        mediatest::CapturedLog([&] { WarpVertexArray(warp, c.file.data(), c.file.size()); });
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(c.file, before);
  }
  std::vector<uint8_t> notVtxa = Vtxa(0x2A21, 3, 0);
  // Byte 4 is the first byte of the file's second word. With that changed the data no longer
  // counts as a vertex-array file, and the warp returns without touching it, although the rest is
  // well formed.
  notVtxa[4] = 'X';
  const std::vector<uint8_t> before = notVtxa;
  WarpVertexArray(warp, notVtxa.data(), notVtxa.size());
  EXPECT_EQ(notVtxa, before);
}

}  // namespace
