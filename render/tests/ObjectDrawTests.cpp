// Drawing 3D objects, read back from headless targets: a topology with a
// layer picture, the shutter mesh, the model layer object with its masks,
// projection surfaces and vector gobos.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/AppController.h"
#include "control/DmxInputStore.h"
#include "control/tests/DmxTestSupport.h"
#include "control/DisplayObject.h"
#include "core/HostTime.h"
#include "core/tests/LogTestSupport.h"
#include "media/MaskTexture.h"
#include "media/MediaLoads.h"
#include "media/MediaRec.h"
#include "media/MediaServices.h"
#include "media/ModelInfo.h"
#include "media/tests/MediaTestLibrary.h"
#include "render/RenderMediaServices.h"
#include "render/gpu/MTLImage.h"
#include "render/mgl/VertexBuffer.h"
#include "render/objects/DrawVertexArrayFile.h"
#include "render/objects/MixCamera.h"
#include "render/objects/TnModel.h"
#include "render/objects/Zelo3DObject.h"
#include "render/scene/CustomLights.h"
#include "render/scene/GlobalMaster.h"
#include "render/scene/SceneStartup.h"
#include "render/tests/ObjectTestSupport.h"
#include "render/tests/SceneTestSupport.h"

namespace {

using namespace objecttest;
using rendertest::Bgra;
using rendertest::Box;
using rendertest::Drawn;
using scenetest::FakeDeck;
using scenetest::FakeMixes;
using scenetest::GlobalSurface;
using ::testing::HasSubstr;

constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};

// A w x h BGRA picture: its first rows (the picture's bottom) bottom, the rest top.
ZeloTextureSpec Picture(int w, int h, Bgra top, Bgra bottom) {
  std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::copy_n((y < h / 2 ? bottom : top).begin(), 4, &texels[(y * w + x) * 4]);
  ZeloTextureSpec spec;
  spec.width = w;
  spec.height = h;
  spec.texture = ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, w, h, zelo::gpu::kUsageShaderRead});
  EXPECT_TRUE(spec.texture->replaceRegion(0, 0, w, h, texels.data(), static_cast<size_t>(w) * 4));
  return spec;
}

bool Near(const Bgra& a, const Bgra& b, int tolerance = 8) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

class ObjectDraw : public rendertest::RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    ZeloRenderingPass::Init(&pass, 0);
    zelo::InstallRenderMediaServices();  // mask images reach the GPU
    ZeloGlobalMasterLevel = 1.0f;
  }
  // Opens the target as the pass's context, draws, waits, reads back.
  template <class F>
  std::vector<uint8_t> render(rendertest::TestImage& target, F draw) {
    mglContext* cx = mglSetImageContext(&target.image);
    EXPECT_NE(cx, nullptr);
    progress = mglContextProgress{};
    progress.context = cx;
    progress.pass = &pass;
    pass.globalContext = cx;
    pass.ownProgress.context = cx;
    pass.ownProgress.pass = &pass;
    draw(cx);
    zelo::gpu::CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
    auto px = rendertest::readBack(target.image.texture);
    mglDeleteContext(&target.image);
    return px;
  }
  // The object seen through the default camera with an 8 x 8 picture on it;
  // after runs in the context once it has drawn.
  std::vector<uint8_t> drawSeen(Zelo3DObject& object, const ZeloTextureSpec& picture,
                                rendertest::TestImage& target,
                                const std::function<void(mglContext*)>& after = nullptr) {
    const CameraSetup setup = zelo::DefaultCameraSetup();
    CameraMatrix projection{CameraProjection(setup, 1), {}, 0}, view{CameraView(setup), {}, 0};
    CameraEyeDirection(setup, &projection);
    zelo::ModelDrawRecord rec;
    rec.texturePresent = 1;
    rec.textureWidth = rec.textureHeight = 8;
    rec.depth = 1;
    rec.camera = &projection;
    rec.view = &view;
    return render(target, [&](mglContext* cx) {
      mglSetTexture(picture.texture, 0, cx);
      mglColor4f(cx, 1, 1, 1, 1);
      EXPECT_TRUE(object.drawWithRenderPass(&progress, &rec, true));
      if (after) after(cx);
    });
  }
  ZeloRenderingPass pass;
  mglContextProgress progress;
  scenetest::ScenePrefs prefs;
};

TEST_F(ObjectDraw, NothingIsDrawnWithoutAPassGeometryOrAValidVignette) {
  logtest::CaptureStdout out;
  auto surface = Zelo3DObject::make();
  surface->configureWithDictionary(Value::dictionary());
  EXPECT_FALSE(surface->drawWithRenderPass(nullptr, nullptr, true));
  EXPECT_THAT(out.take(), HasSubstr("ERROR: Zelo3DObject called without mglContextProgressRef"));

  rendertest::TestImage target(8, 8);
  render(target, [&](mglContext*) {
    EXPECT_TRUE(surface->drawWithRenderPass(&progress, nullptr, true));
    EXPECT_FALSE(Zelo3DObject::make()->drawWithRenderPass(&progress, nullptr, true));
    // A vignette that is not (yet) valid holds the draw back.
    surface->setVignette(std::make_shared<zelo::MaskTexture>());
    EXPECT_FALSE(surface->drawWithRenderPass(&progress, nullptr, true));
  });
}

// A rect topology seen through the default camera shows the layer picture
// over its area, the right way up, and nothing around it.
TEST_F(ObjectDraw, ARectShowsThePictureOverItsArea) {
  testkit::TempDir dir;
  auto rect = LoadTopo(dir, "rect.topo", Value::dictionary({{"type", "rect"}}));
  ASSERT_TRUE(rect->initDone());
  rendertest::TestImage target(64, 64, 1, true);
  const auto px = drawSeen(*rect, Picture(8, 8, kRed, kBlue), target, [](mglContext* cx) {
    EXPECT_EQ(mglGetTexture(0, cx), nullptr);  // cleared after the draw
  });
  // A flat grid draws as its outer cell; a bent one cell by cell.
  EXPECT_TRUE(rect->drawsOuterCell());
  auto bent = LoadTopo(dir, "bent.topo", Value::dictionary({{"type", "rect"}, {"sagitta", "0.1"}}));
  bent->updateVertexArray();
  EXPECT_FALSE(bent->drawsOuterCell());
  const Box box = Drawn(px, 64, 64);
  ASSERT_FALSE(box.empty());
  // 2 units at 10 units' distance in a 25 degree view.
  const double side = 64 * 2 / (2 * 10 * std::tan(12.5 * M_PI / 180));
  EXPECT_NEAR(box.width(), side, 2);
  EXPECT_NEAR(box.height(), side, 2);
  EXPECT_NEAR(box.cx(), 32, 1);
  EXPECT_NEAR(box.cy(), 32, 1);
  EXPECT_TRUE(Near(rendertest::pixel(px, 64, 32, box.y0 + 2), kRed)) << "top of the picture at the top";
  EXPECT_TRUE(Near(rendertest::pixel(px, 64, 32, box.y1 - 2), kBlue));
  EXPECT_EQ(rendertest::pixel(px, 64, 1, 1)[3], 0);
}

// An animated mask: one shape over the mask's left half (16 x 16 mask
// pixels, y up) whose colour is its control channel, Art-Net universe 417
// channel 1. The mask is drawn again when the channel changes, and a rect
// with the mask shows the picture on its left half only.
TEST_F(ObjectDraw, AnAnimatedMaskIsDrawnInItsControlChannelsColour) {
  constexpr int kUniverse = 417;
  zelo::SetDmxInputProtocol(0);
  zelo::DmxInputUniverse(kUniverse, zelo::kDmxReadCurrent, nullptr, nullptr, nullptr);  // kept from now on
  auto send = [](uint8_t value) {
    std::vector<uint8_t> channels(512, 0);
    channels[0] = value;
    const auto packet = controltest::ArtDmx(kUniverse, channels);
    EXPECT_TRUE(zelo::StoreDmxDatagram(packet.data(), packet.size(), 0x0100007F, HostTimeNs()));
  };
  auto shape = [](int x1, int y1) {
    const Value outline = Value::array({"0,0", std::to_string(x1) + ",0", std::to_string(x1) + "," + std::to_string(y1),
                                        "0," + std::to_string(y1)});
    return Value::dictionary(
        {{"scale", "16,16"},
         {"objects", Value::array({Value::dictionary({{"libname", "part"}, {"control", "417.1"}})})},
         {"library", Value::dictionary({{"part", Value::dictionary({{"vertices", outline}, {"flare", outline}})}})}});
  };
  auto texels = [](const zelo::MaskTexture& m) {
    // The drawing is in a buffer of its own: it has run once a later one has.
    zelo::gpu::CommandBufferPtr after = ZeloMetalDevice->newCommandQueue()->commandBuffer();
    after->commit();
    after->waitUntilCompleted();
    auto wrapper = std::static_pointer_cast<ZeloMTLImageWrapper>(m.mtl_texture_x());
    EXPECT_TRUE(wrapper && wrapper->mtlImage()->texture);
    return wrapper && wrapper->mtlImage()->texture ? rendertest::readBack(wrapper->mtlImage()->texture)
                                                   : std::vector<uint8_t>(16 * 16 * 4, 0);
  };
  send(200);
  zelo::MaskTexture mask;
  const Value quarter = shape(8, 8);  // the bottom left quarter
  mask.loadWithMedia(nullptr, &quarter);
  ASSERT_TRUE(mask.isAnimated());
  ASSERT_TRUE(mask.valid());
  EXPECT_FALSE(mask.x_y_mode());
  auto px = texels(mask);
  EXPECT_EQ(rendertest::pixel(px, 16, 2, 13), (Bgra{0, 0, 200, 255}));  // row 0 is the mask's top
  EXPECT_EQ(rendertest::pixel(px, 16, 2, 2), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(rendertest::pixel(px, 16, 12, 13), (Bgra{0, 0, 0, 0}));
  EXPECT_TRUE(mask.valid());
  EXPECT_EQ(mask.animationsDrawn(), 1u);  // no change, no drawing
  send(100);
  EXPECT_TRUE(mask.valid());
  EXPECT_EQ(mask.animationsDrawn(), 2u);
  EXPECT_EQ(rendertest::pixel(texels(mask), 16, 2, 13), (Bgra{0, 0, 100, 255}));

  // On a rect, full on: the picture over the left half, nothing right.
  send(255);
  testkit::TempDir dir;
  auto rect = LoadTopo(dir, "masked.topo", Value::dictionary({{"type", "rect"}, {"vign", shape(8, 16)}}));
  ASSERT_TRUE(rect->initDone());
  rendertest::TestImage target(64, 64, 1, true);
  const auto drawn = drawSeen(*rect, Picture(8, 8, kRed, kRed), target);
  const Box box = Drawn(drawn, 64, 64);
  ASSERT_FALSE(box.empty());
  const double side = 64 * 2 / (2 * 10 * std::tan(12.5 * M_PI / 180));
  EXPECT_NEAR(box.width(), side / 2, 2);
  EXPECT_NEAR(box.height(), side, 2);
  EXPECT_NEAR(box.cx(), 32 - side / 4, 1);
  EXPECT_TRUE(Near(rendertest::pixel(drawn, 64, box.x0 + 2, 32), kRed));

  // A mask larger than the device takes says so once, not every frame.
  Value huge = shape(8, 8);
  huge.set("scale", "100000,100000");
  zelo::MaskTexture big;
  big.loadWithMedia(nullptr, &huge);
  logtest::CaptureStdout out;
  big.valid();
  big.valid();
  const std::string log = out.take();
  EXPECT_EQ(log.find("### mask shader: a mask of 100000 x 100000 is not drawn"), log.rfind("### mask shader"))
      << log;
  EXPECT_NE(log.find("### mask shader: a mask of 100000 x 100000 is not drawn"), std::string::npos) << log;
  EXPECT_EQ(big.animationsDrawn(), 0u);
}

// Groups of models draw their members; a group that holds itself through
// another is drawn once, not until the stack runs out.
TEST_F(ObjectDraw, ModelGroupsDrawTheirMembersOnce) {
  testkit::TempDir dir;
  decktest::TestLibrary library;
  const Value group1 = Value::dictionary({{"type", "multimodel"}, {"models", Value::array({"3.2", "3"})}});
  const Value group2 = Value::dictionary({{"type", "multimodel"}, {"models", Value::array({"3.1", "300.1"})}});
  const Value screen = Value::dictionary({{"type", "rect"}});
  const std::pair<uint32_t, Value> files[] = {{1, group1}, {2, group2}, {3, screen}};
  for (const auto& [file, topo] : files)
    library.add(0x01000300 | file, zelo::kTypeTopologyModel, 0,
                WriteTopo(dir, std::to_string(file) + ".topo", topo).string());
  auto model = [](uint32_t file) {
    zelo::MediaRec* rec = zelo::GetMediaRec(0, 0x01000300 | file, 0);
    auto object = rec ? std::static_pointer_cast<Zelo3DObject>(rec->model) : nullptr;
    EXPECT_TRUE(WaitConfigured(object)) << file;
    return object;
  };
  auto first = model(1);
  auto second = model(2);
  model(3);
  ASSERT_EQ(first->multimodels().size(), 2u);  // 3.2, and file 3 of its own folder
  ASSERT_EQ(second->multimodels().size(), 1u);  // 3.1; 300.1 is no media number
  EXPECT_EQ(second->multimodels()[0], first);
  EXPECT_FALSE(first->canRender());
  const ZeloTextureSpec picture = Picture(8, 8, kRed, kRed);
  const CameraSetup setup = zelo::DefaultCameraSetup();
  CameraMatrix projection{CameraProjection(setup, 1), {}, 0}, view{CameraView(setup), {}, 0};
  zelo::ModelDrawRecord rec;
  rec.texturePresent = 1;
  rec.textureWidth = rec.textureHeight = 8;
  rec.camera = &projection;
  rec.view = &view;
  rendertest::TestImage target(32, 32);
  const auto px = render(target, [&](mglContext* cx) {
    mglSetTexture(picture.texture, 0, cx);
    mglColor4f(cx, 1, 1, 1, 1);
    EXPECT_TRUE(first->drawWithRenderPass(&progress, &rec, true));
  });
  EXPECT_TRUE(Near(rendertest::pixel(px, 32, 16, 16), kRed));
}

// A flat (GL_V2F) vertex array is drawn unlit and shrunk by 0.637; a 3D one
// with a lit custom light gets the lights.
TEST_F(ObjectDraw, FlatVertexArraysAreUnlitAndShrunk) {
  testkit::TempDir dir;
  uint8_t lights[kCustomLightCount * kCustomLightBytes] = {255, 255, 255, 255, 128, 0x80, 0, 0x80, 0};
  UpdateCustomLights(lights);
  const CameraMatrix identity{MatrixIdentity(), {0, 0, 1}, 1};
  zelo::ModelDrawRecord rec;
  rec.camera = &identity;
  rec.view = &identity;
  for (uint32_t layout : {zelo::kGlV2F, zelo::kGlV3F}) {
    SCOPED_TRACE(layout);
    ImageBuilder b;
    if (layout == zelo::kGlV2F) {
      b.vertices(layout, {-1, -1, 1, -1, 1, 1, -1, 1}, 4);
    } else {
      b.vertices(layout, {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, 4);
    }
    b.indices(zelo::kGlTriangleFan, {0, 1, 2, 3});
    auto square = LoadImage(dir, "square.vtxa", b.bytes());
    ASSERT_TRUE(square->initDone());
    rendertest::TestImage target(64, 64);
    const auto px = render(target, [&](mglContext* cx) {
      mglColor4f(cx, 1, 1, 1, 1);
      EXPECT_TRUE(square->drawWithRenderPass(&progress, &rec, true));
    });
    const Box box = Drawn(px, 64, 64);
    const bool flat = layout == zelo::kGlV2F;
    EXPECT_NEAR(box.width(), flat ? 64 * 0.637 : 64, 1);
    EXPECT_EQ(CustomLights()[0].enabled, !flat);
  }
}

TEST_F(ObjectDraw, ShutterBladesAndIris) {
  auto shutter = Zelo3DObject::make();
  shutter->configureForShuttering();
  EXPECT_EQ(shutter->vertexCount(), 0u);
  EXPECT_EQ(shutter->forceFixed(), Zelo3DObject::kTrue);
  shutter->setShutterMode(1);
  EXPECT_TRUE(shutter->shutterWithBlades());
  EXPECT_EQ(shutter->vertexCount(), 24u);
  EXPECT_EQ(shutter->indexCount(), 46u);
  shutter->setShutterIris(0.5f);  // blade mode: nothing
  EXPECT_EQ(shutter->vertexCount(), 24u);
  shutter->setShutterBlade(0, 1, 0);  // top blade to the centre
  EXPECT_FLOAT_EQ(shutter->vertices()[2].y, 0);
  shutter->setShutterMode(1);  // the same mode again rebuilds nothing
  EXPECT_FLOAT_EQ(shutter->vertices()[2].y, 0);
  shutter->setShutterBlade(4, 1, 0);  // no such blade
  shutter->setShutterBlade(0, 0, 0);  // back on its outer edge
  EXPECT_FLOAT_EQ(shutter->vertices()[2].y, 4);

  shutter->setShutterMode(3);
  EXPECT_EQ(shutter->vertexCount(), 192u);
  EXPECT_EQ(shutter->indexCount(), 260u);
  EXPECT_FLOAT_EQ(shutter->vertices()[64].y, 0.5f);
  EXPECT_FLOAT_EQ(shutter->vertices()[128].u, 1);
  shutter->shutterAspect = 4;
  shutter->shutterSubMode = 5;  // a circle
  shutter->setShutterIris(1);
  EXPECT_NEAR(shutter->vertices()[64].y, 1.414, 1e-5);
  EXPECT_NEAR(shutter->vertices()[64 + 16].x, 1.414, 1e-5);
}

// The top blade half way in with a soft edge: the top half is covered in the
// shutter's colour, the edge fades, the bottom half is untouched.
TEST_F(ObjectDraw, ABladeCoversItsSideWithASoftEdge) {
  auto shutter = Zelo3DObject::make();
  shutter->configureForShuttering();
  shutter->setShutterMode(1);
  shutter->shutterBlend = 0.5f;
  shutter->setShutterBlade(0, 1, 0);
  rendertest::TestImage target(32, 32);
  const auto px = render(target, [&](mglContext* cx) {
    mglMatrixMode(kMglProjection, cx);
    mglLoadIdentity(cx);
    mglMatrixMode(kMglModelView, cx);
    mglLoadIdentity(cx);
    const renderColours red = {{1, 0, 0, 1}, {0, 0, 0, 0}, 0, 1};
    mglSetColorTransform(&red, cx);
    EXPECT_TRUE(shutter->drawWithRenderPass(&progress, nullptr, true));
  });
  EXPECT_TRUE(Near(rendertest::pixel(px, 32, 16, 1), kRed));
  EXPECT_EQ(rendertest::pixel(px, 32, 16, 30)[3], 0);
  // Half way down the soft band (y from 0 to -0.5): partly covered.
  const int alpha = rendertest::pixel(px, 32, 16, 20)[3];
  EXPECT_GT(alpha, 20);
  EXPECT_LT(alpha, 235);
}

TEST(ModelLayer, NumbersRecordsAndLighting) {
  scenetest::ScenePrefs prefs;
  TnModel m;
  m.SetObject(nullptr, 3, 7);
  EXPECT_EQ(m.modelNumber, 0x1000307u);
  EXPECT_FALSE(m.loaded);  // no such model in the library
  EXPECT_EQ(m.DrawInfo()[3], 1.0f);
  ZeloTextureSpec spec;
  spec.width = 64;
  spec.height = 32;
  m.SetPosition(32767, 32767, 65535);
  zelo::ModelDrawRecord d = m.DrawRecord(spec);
  EXPECT_FLOAT_EQ(d.translation[2], 1000);
  EXPECT_EQ(d.textureWidth, 64u);
  EXPECT_EQ(d.depth, 1);
  m.SetPosition(32767, 32767, 0);
  EXPECT_NEAR(m.DrawRecord(spec).translation[2], -1000, 0.1);
  m.SetPosition(32767, 32767, 32767);
  EXPECT_FLOAT_EQ(m.DrawRecord(spec).translation[2], 0);

  // Control value 221 shows the grid: parameter 0 on every model, n only on layer n - 1.
  ZeloV4GlobalMaster* gm = ZeloV4GlobalMaster::globalMaster();
  gm->resetControlState();
  uint8_t block[kGlobalBlockBytes] = {};
  block[0] = 255;
  block[1] = 221;
  m.SetDrawOrder(2 * 3 + 1);  // layer index 3
  for (auto [parameter, shown] : {std::pair{0, true}, std::pair{4, true}, std::pair{2, false}}) {
    block[2] = static_cast<uint8_t>(parameter);
    gm->processDMX(block, 1000);
    EXPECT_EQ(m.DrawRecord(spec).showGrid, shown) << parameter;
  }
  gm->resetControlState();
  EXPECT_EQ(m.DrawRecord(spec).showGrid, 0);

  // Lighting: bit 0 of the mask code, the model's "emissive", the preference.
  EXPECT_TRUE(m.NeedsLighting());
  SetIntPref("models_emissive", 1);
  EXPECT_FALSE(m.NeedsLighting());
  SetIntPref("models_emissive", 0);
  m.maskCode = 1;
  EXPECT_FALSE(m.NeedsLighting());
}

// Mask code 9: the model first writes depth only, then draws writing the
// stencil with reference 2, so a later draw that keeps to the mask shows
// exactly the model's area.
TEST_F(ObjectDraw, AMaskingModelWritesTheStencilWhereItDraws) {
  testkit::TempDir dir;
  FakeMixes mixes({0, 0, 64, 64});
  auto rect = LoadTopo(dir, "mask.topo", Value::dictionary({{"type", "rect"}}));
  const ZeloTextureSpec picture = Picture(8, 8, kRed, kRed);
  FakeDeck deck;
  deck.frame = true;
  TnModel model;
  model.SetLevel(255);
  model.SetType(1);
  model.currentMix = zelo::RenderMixAtIndex(0);
  model.object3D = rect;
  model.loaded = true;
  model.maskCode = 9;
  GlobalSurface surface(64, 64, true);
  mglContext* cx = surface.open(&pass);
  ASSERT_NE(cx, nullptr);
  pass.ownProgress.context = cx;
  pass.ownProgress.pass = &pass;
  model.Draw(&pass, &deck, picture, false);
  // Blue wherever the stencil holds 2.
  mglMatrixMode(kMglProjection, cx);
  mglLoadIdentity(cx);
  mglMatrixMode(kMglModelView, cx);
  mglLoadIdentity(cx);
  mglSetTexture(nullptr, 0, cx);
  mglColor4f(cx, 0, 0, 1, 1);
  mglStencil(2, 2, cx);
  mglBegin(kMglQuads, cx);
  mglVertex2f(cx, -1, -1);
  mglVertex2f(cx, 1, -1);
  mglVertex2f(cx, 1, 1);
  mglVertex2f(cx, -1, 1);
  mglEnd(cx);
  mglStencil(0, 0, cx);
  auto cb = cx->commandBuffer;
  mglEndContext(cx);
  cb->waitUntilCompleted();
  const auto px = surface.pixels();
  const Box box = Drawn(px, 64, 64);
  ASSERT_FALSE(box.empty());
  EXPECT_GT(box.width(), 20);
  EXPECT_LT(box.width(), 40);
  EXPECT_TRUE(Near(rendertest::pixel(px, 64, 32, 32), kBlue)) << "the stencil holds the model's area";
  EXPECT_EQ(rendertest::pixel(px, 64, 2, 2)[3], 0);
}

// ---- The record's model information in a model layer's draw ----

// A flat 3 x 3 grid of V3F vertices over -1 .. 1, four cells of triangles.
std::vector<uint8_t> GridImage() {
  ImageBuilder b;
  std::vector<float> v;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) v.insert(v.end(), {float(col - 1), float(row - 1), 0});
  b.vertices(zelo::kGlV3F, v, 9);
  std::vector<uint32_t> tri;
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < 2; ++c) {
      const uint32_t i = r * 3 + c;
      tri.insert(tri.end(), {i, i + 1, i + 4, i, i + 4, i + 3});
    }
  b.indices(zelo::kGlTriangles, tri);
  return b.bytes();
}

// The y of vertex i of a V3F image (the header is 44 bytes).
float GridY(const uint8_t* image, int i) {
  float y;
  std::memcpy(&y, image + 44 + (i * 3 + 1) * 4, 4);
  return y;
}

class ModelInformationDraw : public ObjectDraw {
 protected:
  ModelInformationDraw() : mixes({0, 0, 64, 64}) {}
  void SetUp() override {
    ObjectDraw::SetUp();
    WriteBytes(dir / "grid.vtxa", GridImage().data(), GridImage().size());
    rec.type = zelo::kTypeVertexModel;
    rec.number = 0x01000101;
    rec.modelInfo = entry;
    deck.frame = true;
  }
  void TearDown() override { std::free(rec.data); }

  // The model of the grid file, read with the entry as it stands.
  void load() {
    object = Zelo3DObject::modelWithFile((dir / "grid.vtxa").string(), rec.number, Value(), entry);
    ASSERT_TRUE(WaitConfigured(object));
    model.SetLevel(255);
    model.SetType(1);
    model.currentMix = zelo::RenderMixAtIndex(0);
    model.object3D = object;
    model.loaded = true;
    model.mediaRecord = &rec;
  }
  void setEntry(const Value& v) {
    std::lock_guard lock(zelo::ModelInfoLock());
    *entry = v;
  }
  // One draw of the model layer into a fresh 64 x 64 global surface: what
  // it covered.
  Box draw() { return Drawn(drawPixels(), 64, 64); }
  std::vector<uint8_t> drawPixels() {
    GlobalSurface surface(64, 64, true);
    mglContext* cx = surface.open(&pass);
    EXPECT_NE(cx, nullptr);
    pass.ownProgress.context = cx;
    pass.ownProgress.pass = &pass;
    model.Draw(&pass, &deck, picture, false);
    auto cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
    return surface.pixels();
  }
  // The covered pixels of one column.
  static int ColumnCover(const std::vector<uint8_t>& px, int x) {
    int n = 0;
    for (int y = 0; y < 64; ++y) n += rendertest::pixel(px, 64, x, y)[3] > 128;
    return n;
  }

  testkit::TempDir dir;
  FakeMixes mixes;
  FakeDeck deck;
  ZeloTextureSpec picture = Picture(8, 8, kRed, kRed);
  std::shared_ptr<Value> entry = std::make_shared<Value>(Value::dictionary());
  zelo::MediaRec rec;
  std::shared_ptr<Zelo3DObject> object;
  TnModel model;
};

// "warp" moves a vertex-array model's vertices once for each read of its
// data: the file the model read, and the data the library loaded while its
// new-data bit is set.
TEST_F(ModelInformationDraw, AWarpedVertexArrayDrawsWarpedOncePerLoad) {
  load();
  const std::vector<uint8_t> plain = drawPixels();
  const Box box = Drawn(plain, 64, 64);
  ASSERT_FALSE(box.empty());
  const int middle = static_cast<int>(box.cx()), side = box.x0 + 2;

  // The middle of the bottom edge pushed in by a quarter of the box: a notch
  // in the middle column, the sides as they were.
  setEntry(Value::dictionary({{"warp", Value::dictionary({{"1.0", Value("0,0.5")}})}}));
  const std::vector<uint8_t> stale = drawPixels();
  EXPECT_EQ(ColumnCover(stale, middle), ColumnCover(plain, middle)) << "the file read before the warp";
  load();
  const std::vector<uint8_t> warped = drawPixels();
  EXPECT_LT(ColumnCover(warped, middle), ColumnCover(plain, middle) - 2);
  EXPECT_NEAR(ColumnCover(warped, side), ColumnCover(plain, side), 1);
  EXPECT_EQ(ColumnCover(drawPixels(), middle), ColumnCover(warped, middle))
      << "warped once, not at every draw";

  const std::vector<uint8_t> image = GridImage();
  rec.data = std::malloc(image.size());
  std::memcpy(rec.data, image.data(), image.size());
  rec.dataSize = static_cast<uint32_t>(image.size());
  rec.loadFlags.store(zelo::kLoadFlagNewData);
  draw();
  const auto* data = static_cast<const uint8_t*>(rec.data);
  EXPECT_FLOAT_EQ(GridY(data, 1), -0.75f);  // (0, -1): a quarter of the box higher
  EXPECT_FLOAT_EQ(GridY(data, 0), -1.0f);   // corners stay
  EXPECT_EQ(rec.loadFlags.load() & zelo::kLoadFlagNewData, 0u);
  draw();
  EXPECT_FLOAT_EQ(GridY(data, 1), -0.75f);
}

// "mustbevalid": while a control has no value the model is not drawn;
// "dirty" has the entry parsed again before the draw.
TEST_F(ModelInformationDraw, AModelThatMustBeValidIsNotDrawnWhileAControlFails) {
  const Value control = Value::dictionary(
      {{"source", "DMX"}, {"universe", 4000}, {"address", 1}, {"type", "u8"}, {"parameter", "opacity"}});
  setEntry(Value::dictionary({{"controls", Value::array({control})}}));
  zelo::ParseModelInfo(rec);
  ASSERT_TRUE(zelo::ModelControlsOf(rec));
  load();
  EXPECT_FALSE(draw().empty()) << "a failed control alone draws";
  setEntry(Value::dictionary({{"controls", Value::array({control})}, {"mustbevalid", "1"}}));
  EXPECT_TRUE(draw().empty());
  // Edited without the control and marked dirty: parsed again, drawn.
  setEntry(Value::dictionary({{"mustbevalid", true}, {"dirty", "1"}}));
  EXPECT_FALSE(draw().empty());
  EXPECT_FALSE(zelo::ModelControlsOf(rec));
  std::lock_guard lock(zelo::ModelInfoLock());
  EXPECT_FALSE(entry->find("dirty"));
}

// "projection": its matrix is the projection of this draw only; a
// sub-model's serves a model without its own.
TEST_F(ModelInformationDraw, AModelInformationProjectionHoldsForItsDraw) {
  load();
  const Box shown = draw();
  ASSERT_FALSE(shown.empty());
  // A projection that moves every point ten clip widths aside.
  zelo::Array away;
  for (int i = 0; i < 16; ++i) away.push_back(Value(i % 5 == 0 ? 1.0 : 0.0));
  away[12] = Value(10.0);
  const Value projection = Value::dictionary({{"projection", Value::dictionary({{"matrix", away}})}});
  setEntry(projection);
  EXPECT_TRUE(draw().empty());
  setEntry(Value::dictionary());
  EXPECT_EQ(draw().width(), shown.width()) << "the mix's projection again";

  zelo::MediaRec sub;
  sub.modelInfo = std::make_shared<Value>(projection);
  rec.subModels.push_back(&sub);
  EXPECT_TRUE(draw().empty());
  // The model's own (here the mix's own, as a text) comes first.
  const CameraMatrix mixProjection = zelo::MixProjection(zelo::RenderMixAtIndex(0), true);
  std::string text;
  for (float f : mixProjection.matrix.m) text += (text.empty() ? "" : ",") + std::to_string(f);
  setEntry(Value::dictionary({{"projection", Value::dictionary({{"matrix", Value(text)}})}}));
  EXPECT_NEAR(draw().width(), shown.width(), 1);
  // A matrix of the wrong size is no projection.
  zelo::Array fifteen = away;
  fifteen.pop_back();
  setEntry(Value::dictionary({{"projection", Value::dictionary({{"matrix", fifteen}})}}));
  EXPECT_TRUE(draw().empty()) << "the sub-model's again";
  rec.subModels.clear();
}

TEST_F(ObjectDraw, DictionarySurfaces) {
  const Value dict = Value::dictionary({{"texrect", "10, 20, 100, 50"}, {"scale", "1, 1, 1"}});
  auto surface = Zelo3DObject::make();
  logtest::CaptureStdout out;
  surface->configureWithDictionary(dict);
  EXPECT_THAT(out.take(), HasSubstr("configureWithDictionary {\"scale\":\"1, 1, 1\",\"texrect\""));
  EXPECT_EQ(surface->typeName(), "rect");
  EXPECT_EQ(surface->vertexCount(), 169u);
  // Without "texverts" the corners come from "texrect".
  EXPECT_EQ(surface->texverts()[0], (zelo::ObjPoint{10, 70}));
  EXPECT_EQ(surface->texverts()[2], (zelo::ObjPoint{110, 20}));
  const auto before = std::vector<zelo::ObjVertex>(surface->vertices().begin(), surface->vertices().end());
  logtest::CaptureStdout again;
  surface->configureWithDictionary(Value::dictionary({{"size", "{8, 8}"}}));
  EXPECT_EQ(again.take(), "");
  EXPECT_EQ(std::memcmp(before.data(), surface->vertices().data(), before.size() * sizeof before[0]), 0);
  // The builder warp turns the grid: its first row lies at the top.
  EXPECT_FLOAT_EQ(before[0].y, 1);
  EXPECT_FLOAT_EQ(before[0].s, 10);
  EXPECT_FLOAT_EQ(before[0].t, 70);

  // Keystone points at rest with linearity one half: nine zero offsets.
  std::array<zelo::ObjPoint, 5> rest{};
  rest[4] = {0.5, 0.5};
  EXPECT_TRUE(surface->updateKeystone(rest));
  for (const zelo::ObjPoint& p : surface->cPoints()) EXPECT_EQ(p, (zelo::ObjPoint{0, 0}));
  EXPECT_FALSE(surface->updateKeystone(rest));
  EXPECT_FALSE(surface->updateTexCoords(surface->texverts()));
  // The bottom-left corner moved right by a quarter of the width.
  std::array<zelo::ObjPoint, 5> moved = rest;
  moved[0] = {0.5, 0};
  EXPECT_TRUE(surface->updateKeystone(moved));
  EXPECT_EQ(surface->cPoints()[6], (zelo::ObjPoint{0.5, 0}));
  const uint32_t bottomLeft = 12 * 13;  // last row of the grid: the bottom once warped
  EXPECT_NEAR(surface->vertices()[bottomLeft].x, -0.5, 1e-5);
  EXPECT_NEAR(surface->vertices()[bottomLeft].y, -1, 1e-5);
  std::array<zelo::ObjPoint, 4> item{{{0, 0}, {0, 10}, {20, 10}, {20, 0}}};
  surface->uiAdjustKeystoneVerts(nullptr, item, {0, 0, 20, 10});
  EXPECT_EQ(item[1], (zelo::ObjPoint{5, 10}));
  EXPECT_EQ(item[0], (zelo::ObjPoint{0, 0}));
}

TEST(VectorGobos, TransformValues) {
  const GoboTransform rest = GoboTransformFromValues(127, 127, 127, 127);
  EXPECT_DOUBLE_EQ(rest.factor, 1);
  EXPECT_DOUBLE_EQ(rest.rotation, 0);
  EXPECT_DOUBLE_EQ(rest.xOffset, 0.5);
  EXPECT_DOUBLE_EQ(rest.yOffset, 0.5);
  EXPECT_NEAR(GoboTransformFromValues(0, 127, 127, 127).factor, 7.389, 1e-3);
  EXPECT_NEAR(GoboTransformFromValues(254, 127, 127, 127).factor, std::exp(-2.0), 1e-9);
  EXPECT_DOUBLE_EQ(GoboTransformFromValues(127, 255, 0, 255).rotation, 180);
  EXPECT_DOUBLE_EQ(GoboTransformFromValues(127, 127, 255, 127).xOffset, 1.5);
}

// A square gobo drawn with the gobo values at rest: centred on the texture,
// unscaled, so the square's upper half shows the picture's top.
TEST_F(ObjectDraw, AVectorGoboAtRestShowsThePictureCentredAndUnscaled) {
  ImageBuilder b;
  b.vertices(zelo::kGlV2F, {-1, -1, 1, -1, 1, 1, -1, 1}, 4);
  b.indices(zelo::kGlTriangleFan, {0, 1, 2, 3});
  const std::vector<uint8_t> image = b.bytes();
  TnModel object;  // any visual object: its gobo values rest at 127
  object.ResetForDraw(false);
  object.storedSize[0] = object.storedSize[1] = 64;
  const ZeloTextureSpec picture = Picture(8, 8, kRed, kBlue);
  rendertest::TestImage target(32, 32);
  const auto px = render(target, [&](mglContext* cx) {
    mglMatrixMode(kMglProjection, cx);
    mglLoadMatrixf(MatrixScale(0.5f, -0.5f, 1).m, kMglProjection, cx);
    mglMatrixMode(kMglModelView, cx);
    mglLoadIdentity(cx);
    mglSetTexture(picture.texture, 0, cx);
    mglColor4f(cx, 1, 1, 1, 1);
    object.renderRecord = &pass;  // a plug-in draws where its object draws
    zelo::VisualHostRecord r;
    r.words[0] = reinterpret_cast<uintptr_t>(image.data());
    r.words[1] = image.size();
    EXPECT_EQ(DrawVertexArrayFileForHost(&object, r, 257), 0u);
    // A cut image draws nothing.
    r.words[1] = 20;
    EXPECT_EQ(DrawVertexArrayFileForHost(&object, r, 257), zelo::kVisualHostNoAnswer);
  });
  const Box box = Drawn(px, 32, 32);
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(box.width(), 16);
  EXPECT_EQ(box.height(), 16);
  EXPECT_TRUE(Near(rendertest::pixel(px, 32, 16, box.y0 + 1), kRed));
  EXPECT_TRUE(Near(rendertest::pixel(px, 32, 16, box.y1 - 1), kBlue));
}

// The plug-ins' host callback, as the scene answers it: kind 257 draws a
// vertex-array record with the object's gobo placement (here half a turn)
// of the bound picture, 256 the shape as it lies (with the plug-in's own
// texture state: here none, so the default white texel); 258 has the model
// draw itself for the plug-in.
TEST_F(ObjectDraw, HostCallbackKindsDrawVertexArraysAndTheModel) {
  zelo::AppHooks app;
  InstallScene(app);
  ImageBuilder b;
  b.vertices(zelo::kGlV2F, {-1, -1, 1, -1, 1, 1, -1, 1}, 4);
  b.indices(zelo::kGlTriangleFan, {0, 1, 2, 3});
  const std::vector<uint8_t> image = b.bytes();
  TnModel object;
  object.ResetForDraw(false);
  object.storedSize[0] = object.storedSize[1] = 64;
  object.pluginValues[1] = 255;  // rotation 180 degrees
  const ZeloTextureSpec picture = Picture(8, 8, kRed, kBlue);
  for (int kind : {257, 256}) {
    SCOPED_TRACE(kind);
    rendertest::TestImage target(32, 32);
    const auto px = render(target, [&](mglContext* cx) {
      mglMatrixMode(kMglProjection, cx);
      mglLoadMatrixf(MatrixScale(0.5f, -0.5f, 1).m, kMglProjection, cx);
      mglMatrixMode(kMglModelView, cx);
      mglLoadIdentity(cx);
      mglSetTexture(kind == 257 ? picture.texture : nullptr, 0, cx);
      mglColor4f(cx, 1, 1, 1, 1);
      object.renderRecord = &pass;
      zelo::VisualHostRecord r;
      r.words[0] = reinterpret_cast<uintptr_t>(image.data());
      r.words[1] = image.size();
      EXPECT_EQ(zelo::VisualHostCallback(&object, &r, kind), 0u);
      // Cut short, or no bytes at all: nothing drawn, no answer.
      r.words[1] = 20;
      EXPECT_EQ(zelo::VisualHostCallback(&object, &r, kind), zelo::kVisualHostNoAnswer);
      r.words[0] = 0;
      EXPECT_EQ(zelo::VisualHostCallback(&object, &r, kind), zelo::kVisualHostNoAnswer);
    });
    const Box box = Drawn(px, 32, 32);
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(box.width(), 16);
    const Bgra top = rendertest::pixel(px, 32, 16, box.y0 + 1);
    const Bgra want = kind == 257 ? kBlue : Bgra{255, 255, 255, 255};
    EXPECT_TRUE(Near(top, want)) << int(top[0]) << " " << int(top[1]) << " " << int(top[2]);
  }

  // 258: the model layer's own object, drawn into the pass it last drew in.
  testkit::TempDir dir;
  TnModel model;
  model.object3D = LoadImage(dir, "square.vtxa", image);
  ASSERT_TRUE(model.object3D && model.object3D->initDone());
  rendertest::TestImage target(32, 32);
  const auto px = render(target, [&](mglContext* cx) {
    mglMatrixMode(kMglProjection, cx);
    mglLoadIdentity(cx);
    mglMatrixMode(kMglModelView, cx);
    mglLoadIdentity(cx);
    mglSetTexture(picture.texture, 0, cx);
    mglColor4f(cx, 1, 1, 1, 1);
    zelo::VisualHostRecord r;
    EXPECT_EQ(zelo::VisualHostCallback(&model, &r, 258), zelo::kVisualHostNoAnswer) << "no pass yet";
    model.renderRecord = &pass;
    EXPECT_EQ(zelo::VisualHostCallback(&model, &r, 258), 0u);
    EXPECT_EQ(zelo::VisualHostCallback(&object, &r, 258), zelo::kVisualHostNoAnswer)
        << "a model without an object draws nothing";
  });
  EXPECT_FALSE(Drawn(px, 32, 32).empty());
}

}  // namespace
