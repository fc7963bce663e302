// Image sequences: reading one 1920 x 1080 format-8 cache frame through
// LoadSequenceFrameFile against malloc plus read of the same file, and
// converting one 1920 x 1080 8-bit PNG in PrepareImageSequence against
// stb_image decoding that file alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "core/Value.h"
#include "media/ImageSequence.h"
#include "media/Player.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// One temporary folder holds a raw cache frame and a sequence folder with a single PNG. The
// benchmarks only read these inputs, so they can share them in any order.
struct Files {
  fs::path dir;
  fs::path frame;
  fs::path sequence;
  fs::path png;
  Files() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/player_bench_XXXXXX";
    dir = mkdtemp(name);
    frame = dir / "000001.cvbuf";
    // A 16-byte header and 1920 x 1080 x 4 bytes of pixels: 8,294,416 in all.
    std::vector<uint8_t> bytes(16 + size_t(kWidth) * kHeight * 4);
    // Width, height, bytes per row (7680) and the format number, in the machine's own byte order.
    const uint32_t header[4] = {kWidth, kHeight, kWidth * 4, 8};
    std::memcpy(bytes.data(), header, 16);
    for (size_t i = 16; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(frame, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    sequence = dir / "Bench.sequence";
    fs::create_directories(sequence);
    png = sequence / "b_0001.png";
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
        // The casts keep the low byte: x = 300, y = 5 gives 44, 5, 41 and full alpha.
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t((x ^ y) & 0xFF), p[3] = 255;
      }
    stbi_write_png(png.c_str(), kWidth, kHeight, 4, rgba.data(), kWidth * 4);
  }
  ~Files() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Files& files() {
  static Files f;
  return f;
}

void BM_LoadImageSequenceFrame(benchmark::State& state) {
  const std::string path = files().frame.string();
  for (auto _ : state) {
    zelo::PixelBufferRef b = zelo::media::LoadSequenceFrameFile(path);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_LoadImageSequenceFrame)->Unit(benchmark::kMillisecond);

void BM_MallocAndRead(benchmark::State& state) {
  const std::string path = files().frame.string();
  const size_t size = 16 + size_t(kWidth) * kHeight * 4;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    auto* m = static_cast<uint8_t*>(std::malloc(size));
    size_t got = 0;
    // read may return less than was asked, so it is repeated from where it stopped. End of file or
    // an error leaves the loop.
    while (got < size) {
      const ssize_t n = ::read(fd, m + got, size - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(m);
    std::free(m);
  }
}
BENCHMARK(BM_MallocAndRead)->Unit(benchmark::kMillisecond);

void BM_PrepareImageSequenceOnePng(benchmark::State& state) {
  const zelo::Value request(files().sequence.string());
  const fs::path cache = zelo::SequenceCacheFolder(files().sequence.string());
  for (auto _ : state) {
    // Deleting the previous pass's cache is kept out of the timing. On a first pass with no cache,
    // remove_all simply removes nothing.
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(cache, ec);  // a fresh cache: the frame is converted
    state.ResumeTiming();
    zelo::PrepareImageSequence(request);
  }
}
BENCHMARK(BM_PrepareImageSequenceOnePng)->Unit(benchmark::kMillisecond);

void BM_StbDecodeOnePng(benchmark::State& state) {
  const std::string path = files().png.string();
  for (auto _ : state) {
    // Reading the file is part of the timed work, as well as decoding it.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0, c = 0;
    // The last argument asks for four components whatever the file holds; c receives the file's
    // own count.
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &c, 4);
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
  }
}
BENCHMARK(BM_StbDecodeOnePng)->Unit(benchmark::kMillisecond);

}  // namespace
