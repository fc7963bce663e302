// 3D objects: uploading a 100,000-vertex T2F_N3F_V3F vertex array into the
// draw records, against a memcpy of the same bytes into the same buffer; and
// a 40 x 40 rect model with two DMX controls drawn on a 256 x 256 pass,
// against one plain mgl quad of the same texture (open, draw, commit, wait).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "control/DmxInputStore.h"
#include "core/HostTime.h"
#include "core/PropertyList.h"
#include "render/gpu/MTLImage.h"
#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"
#include "render/mgl/VertexBuffer.h"
#include "render/objects/MixCamera.h"
#include "render/objects/VertexArrayImage.h"
#include "render/objects/Zelo3DObject.h"
#include "render/scene/RenderingPass.h"

namespace fs = std::filesystem;
using zelo::Value;
using zelo::Zelo3DObject;

namespace {

// Measures two pairs, each a model operation and its plain reference. The models reach the
// renderer as files: a benchmark writes one into a temporary folder, loads it, waits until the
// loading has ended and then times only the update or the draw. The DMX values are stored as one
// network datagram before the rect model is loaded, so its controls have input from the first
// frame. The drawing loops wait for their command buffer in each iteration; the upload loops have
// no such wait.
constexpr uint32_t kVertices = 100000;
constexpr int kSide = 256;
constexpr int kUniverse = 7;

// The process id in the folder name keeps two runs at once from writing over each other's files.
fs::path BenchFile(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("zelo_objects_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// Polls until the configuration has ended, then asks initDone, since ending is not the same as
// succeeding. A null result covers both a model that was not made and one that failed.
std::shared_ptr<Zelo3DObject> Loaded(const fs::path& path, const Value& options = Value()) {
  auto object = Zelo3DObject::modelWithFile(path.string(), 0x01000101, options);
  while (object && !object->configurationFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return object && object->initDone() ? object : nullptr;
}

// A vertex-array file of kVertices T2F_N3F_V3F vertices and one triangle.
fs::path WriteBigArray() {
  // Words of 32 bits. The first is a placeholder for the total length, which is known only at the
  // end.
  std::vector<uint32_t> w = {0, zelo::kVtxaMagicBinary};
  auto f = [&w](float v) {
    uint32_t x;
    std::memcpy(&x, &v, 4);
    w.push_back(x);
  };
  // The length counts its own header: these five words and the four floats after them make 36
  // bytes, then come 32 per vertex, 3,200,036 in all.
  w.insert(w.end(), {36 + kVertices * 32, zelo::kVtxaTagVertex, kVertices, 32, zelo::kGlT2FN3FV3F});
  f(-1), f(-1), f(1), f(1);
  for (uint32_t i = 0; i < kVertices; ++i) {
    const float t = static_cast<float>(i) / kVertices;
    // In the order the format's name gives: two texture, three normal and three position floats.
    // Vertex 25,000 has t = 0.25, so its texture pair is 0.25, 0.75 and its position -0.5, 0.5, 0.
    for (float v : {t, 1 - t, 0.0f, 0.0f, 1.0f, 2 * t - 1, 1 - 2 * t, 0.0f}) f(v);
  }
  w.insert(w.end(), {8 * 4, zelo::kVtxaTagIndex, 3, zelo::kGlUnsignedInt, zelo::kGlTriangles, 0, 1, 2});
  w.insert(w.end(), {0, 0});
  // 800,021 words, so 3,200,084 bytes, the closing zeros and this word included.
  w[0] = static_cast<uint32_t>(w.size() * 4);
  const fs::path path = BenchFile("big.vtxa");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // path is handed to the loader.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(w.data()),
                                              static_cast<std::streamsize>(w.size() * 4));
  return path;
}

void BM_UpdateVertexArray(benchmark::State& state) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  auto object = Loaded(WriteBigArray());
  if (!object) {
    state.SkipWithError("the vertex array did not load");
    return;
  }
  // One call outside the timing, so that work done only the first time does not count.
  object->updateVertexArray();
  for (auto _ : state) {
    object->updateVertexArray();
    // Makes the compiler treat written memory as observed, so it cannot drop the writes.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVertices * 32);
}
BENCHMARK(BM_UpdateVertexArray)->Unit(benchmark::kMicrosecond);

// The reference: the same bytes copied as they are into a buffer of the size.
void BM_MemcpyVertexBytes(benchmark::State& state) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  ZeloVertexBuffer vb;
  vb.setSize(kVertices * 32 + 12);
  std::vector<uint8_t> bytes(kVertices * 32, 1);
  auto* out = static_cast<uint8_t*>(vb.contents());
  for (auto _ : state) {
    std::memcpy(out, bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVertices * 32);
}
BENCHMARK(BM_MemcpyVertexBytes)->Unit(benchmark::kMicrosecond);

zelo::gpu::TexturePtr Picture() {
  zelo::gpu::TexturePtr t =
      ZeloMetalDevice->newTexture({zelo::gpu::kPixelFormatBGRA8, kSide, kSide, zelo::gpu::kUsageShaderRead});
  std::vector<uint8_t> px(kSide * kSide * 4, 180);
  t->replaceRegion(0, 0, kSide, kSide, px.data(), kSide * 4);
  return t;
}

void BM_RectModelWithTwoDmxControls(benchmark::State& state) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  // An Art-Net DMX packet: an 18-byte header and 512 channel bytes. The zero fill also supplies
  // the header bytes not set below.
  std::vector<uint8_t> frame(18 + 512, 0);
  std::memcpy(frame.data(), "Art-Net", 8);
  // The operation code is stored low byte first, so 0x50 in its second byte means 0x5000. The
  // length at byte 16 is high byte first, so 0x02 there means 512.
  frame[9] = 0x50;
  frame[11] = 14;
  frame[14] = kUniverse;
  frame[16] = 0x02;
  // Channels 1 and 2, the addresses of the two controls; scaled by 1/255 they come to about 0.39
  // and 0.12.
  frame[18] = 100;
  frame[19] = 30;
  // The store keeps a universe from its first read on.
  zelo::DmxInputUniverse(kUniverse, zelo::kDmxReadCurrent, nullptr, nullptr, nullptr);
  zelo::StoreDmxDatagram(frame.data(), frame.size(), htonl(0x7F000001), HostTimeNs());
  auto control = [](int address, const char* parameter) {
    return Value::dictionary({{"source", "DMX"}, {"universe", kUniverse}, {"address", address}, {"type", "u8"},
                              {"parameter", parameter}, {"scale", "1/255"}, {"vector", "0,0,1"}});
  };
  const Value topo = Value::dictionary(
      {{"type", "rect"},
       {"modelinfo", Value::dictionary({{"controls", Value::array({control(1, "position"), control(2, "rotation")})}})}});
  const fs::path path = BenchFile("rect.topo");
  zelo::writePropertyListFile(topo, path, zelo::PlistFormat::Xml);
  auto rect = Loaded(path);
  // Without the count, a model that lost its controls would be timed as if it had them.
  if (!rect || rect->controls().size() != 2) {
    state.SkipWithError("the rect model did not load");
    return;
  }
  ZeloMTLImage image;
  image.kind = 1;
  image.hasDepth = true;
  ZeloMTLImage::setupWithSize(&image, kSide, kSide, 0);
  const zelo::gpu::TexturePtr tex = Picture();
  const CameraSetup setup = zelo::DefaultCameraSetup();
  CameraMatrix projection{CameraProjection(setup, 1), {}, 0}, view{CameraView(setup), {}, 0};
  CameraEyeDirection(setup, &projection);
  ZeloRenderingPass pass;
  mglContextProgress progress;
  for (auto _ : state) {
    mglContext* cx = mglSetImageContext(&image);
    progress.context = cx;
    progress.pass = &pass;
    // A fresh record per frame, so nothing a draw writes into it carries over. It only borrows the
    // two camera matrices, which must outlive the loop.
    zelo::ModelDrawRecord rec;
    rec.texturePresent = 1;
    rec.textureWidth = rec.textureHeight = kSide;
    rec.depth = 1;
    rec.camera = &projection;
    rec.view = &view;
    mglSetTexture(tex, 0, cx);
    mglColor4f(cx, 1, 1, 1, 1);
    rect->drawWithRenderPass(&progress, &rec, true);
    zelo::gpu::CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
  }
  mglDeleteContext(&image);
  ReleaseZeloMTLImage(&image);
}
BENCHMARK(BM_RectModelWithTwoDmxControls)->Unit(benchmark::kMicrosecond);

// The reference: the picture as one immediate quad over the same area.
void BM_PlainQuadOfTheTexture(benchmark::State& state) {
  ZeloInitRenderContext();
  if (!ZeloMetalInUse) {
    state.SkipWithError("no GPU device");
    return;
  }
  ZeloMTLImage image;
  image.kind = 1;
  image.hasDepth = true;
  ZeloMTLImage::setupWithSize(&image, kSide, kSide, 0);
  const zelo::gpu::TexturePtr tex = Picture();
  constexpr float kHalf = 0.45f;  // the rect's share of the view
  for (auto _ : state) {
    mglContext* cx = mglSetImageContext(&image);
    // With both matrices at identity the vertices are already in the -1 to 1 range, so a side of
    // 0.9 covers 45 percent of the width, about 115 of 256 pixels.
    mglMatrixMode(kMglProjection, cx);
    mglLoadIdentity(cx);
    mglMatrixMode(kMglModelView, cx);
    mglLoadIdentity(cx);
    mglSetTexture(tex, 0, cx);
    mglColor4f(cx, 1, 1, 1, 1);
    mglBegin(kMglQuads, cx);
    mglTexCoord2f(cx, 0, 0);
    mglVertex2f(cx, -kHalf, -kHalf);
    mglTexCoord2f(cx, kSide, 0);
    mglVertex2f(cx, kHalf, -kHalf);
    mglTexCoord2f(cx, kSide, kSide);
    mglVertex2f(cx, kHalf, kHalf);
    mglTexCoord2f(cx, 0, kSide);
    mglVertex2f(cx, -kHalf, kHalf);
    mglEnd(cx);
    zelo::gpu::CommandBufferPtr cb = cx->commandBuffer;
    mglEndContext(cx);
    cb->waitUntilCompleted();
  }
  mglDeleteContext(&image);
  ReleaseZeloMTLImage(&image);
}
BENCHMARK(BM_PlainQuadOfTheTexture)->Unit(benchmark::kMicrosecond);

}  // namespace
