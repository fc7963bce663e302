/*
 * Test helpers that put a model on disk, load it through Zelo3DObject::modelWithFile, and block
 * until the object's file job has ended. Input comes from a Value tree serialized by WriteTopo,
 * from words assembled in ImageBuilder, or from a meshbake child process. Both loaders write the
 * file in full before creating the object, then poll it with WaitConfigured. A timeout is recorded
 * as a non-fatal test failure, so the caller still receives the object.
 */
#pragma once
// Fixtures of the 3D-object tests: topology files written in each container,
// vertex-array images built word by word (or compiled by this tree's
// meshbake), and a wait for an object's file job.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Json.h"
#include "core/PropertyList.h"
#include "core/Value.h"
#include "render/objects/VertexArrayImage.h"
#include "render/objects/Zelo3DObject.h"
#include "testkit/TempDir.h"

extern char** environ;

namespace objecttest {

using zelo::Value;
using zelo::Zelo3DObject;

enum class Container { XmlPlist, BinaryPlist, Json };

// Waits (generously) for the object's file job to end.
inline bool WaitConfigured(const std::shared_ptr<Zelo3DObject>& object) {
  // The steady clock keeps the 30-second limit unaffected by changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (object && !object->configurationFinished()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A null object skips the loop and gives false. True means only that the job ended, not that the
  // model loaded successfully.
  return object != nullptr;
}

inline void WriteBytes(const std::filesystem::path& path, const void* data, size_t size) {
  // Binary mode prevents newline translation, and the stream closes on return, so a following load
  // sees the complete file.
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::filesystem::path WriteTopo(const testkit::TempDir& dir, const std::string& name, const Value& topo,
                                       Container c = Container::XmlPlist) {
  const std::filesystem::path path = dir / name;
  if (c == Container::Json) {
    const std::string text = zelo::writeJson(topo, 2);
    WriteBytes(path, text.data(), text.size());
  } else {
    auto data = zelo::writePropertyList(topo, c == Container::XmlPlist ? zelo::PlistFormat::Xml : zelo::PlistFormat::Binary);
    // When serialization yields nothing, no file is written, yet the path is still returned.
    if (data) WriteBytes(path, data->data(), data->size());
  }
  return path;
}

// A topology file loaded through the file job.
inline std::shared_ptr<Zelo3DObject> LoadTopo(const testkit::TempDir& dir, const std::string& name,
                                              const Value& topo, Container c = Container::XmlPlist,
                                              uint32_t number = 0x01000203, const Value& options = Value()) {
  auto object = Zelo3DObject::modelWithFile(WriteTopo(dir, name, topo, c).string(), number, options);
  EXPECT_TRUE(WaitConfigured(object));
  return object;
}

// ---- Vertex-array images ----

struct ImageBuilder {
  // Word 0 is a placeholder for the total byte size, which bytes() fills in.
  std::vector<uint32_t> words{0, zelo::kVtxaMagicBinary};
  void word(uint32_t w) { words.push_back(w); }
  void f(float v) {
    uint32_t w;
    // Copies the float's bit pattern; a plain conversion would turn 0.5 into 0.
    std::memcpy(&w, &v, 4);
    words.push_back(w);
  }
  void vertices(uint32_t layout, const std::vector<float>& floats, uint32_t count, float x0 = -1, float y0 = -1,
                float x1 = 1, float y1 = 1) {
    // The chunk size includes its nine header words (36 bytes): six floats give 36 + 24 = 60. The
    // count is written as passed, not checked against the floats.
    word(static_cast<uint32_t>(36 + floats.size() * 4));
    word(zelo::kVtxaTagVertex);
    word(count);
    word(zelo::VtxaLayoutStride(layout));
    word(layout);
    f(x0);
    f(y0);
    f(x1);
    f(y1);
    for (float v : floats) f(v);
  }
  void indices(uint32_t primitive, const std::vector<uint32_t>& list) {
    // Five header words plus the list: three indices give (3 + 5) * 4 = 32 bytes.
    word(static_cast<uint32_t>((list.size() + 5) * 4));
    word(zelo::kVtxaTagIndex);
    word(static_cast<uint32_t>(list.size()));
    word(zelo::kGlUnsignedInt);
    word(primitive);
    for (uint32_t i : list) word(i);
  }
  // Call once, after all chunks: it appends two zero words to the builder itself, then stores the
  // total size. With no chunks that is 4 words, or 16 bytes.
  std::vector<uint8_t> bytes() {
    word(0);
    word(0);
    words[0] = static_cast<uint32_t>(words.size() * 4);
    std::vector<uint8_t> out(words.size() * 4);
    std::memcpy(out.data(), words.data(), out.size());
    return out;
  }
};

inline std::shared_ptr<Zelo3DObject> LoadImage(const testkit::TempDir& dir, const std::string& name,
                                               const std::vector<uint8_t>& bytes) {
  WriteBytes(dir / name, bytes.data(), bytes.size());
  auto object = Zelo3DObject::modelWithFile((dir / name).string(), 0x01000101, Value());
  EXPECT_TRUE(WaitConfigured(object));
  return object;
}

// Runs this tree's meshbake on a model file; its exit status.
inline int RunMeshbake(const std::filesystem::path& input, const std::filesystem::path& output) {
  const char* bin = std::getenv("ZELO_BIN_DIR");
  std::string program = std::string(bin && *bin ? bin : "bin") + "/meshbake";
  const std::string type = input.extension() == ".svg" ? "svg" : "obj";
  std::vector<std::string> args = {program, "-q", "-f", "-t", type, "-o", output.string(), input.string()};
  // These pointers refer into the strings of args, which must stay alive and unmodified until the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The path is used without a PATH search, so the fallback "bin" resolves against the working
  // directory.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1, as a failed spawn does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace objecttest
