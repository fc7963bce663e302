#include "platform/SharedTextures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace zelo;

namespace {

// A name no other test run uses at the same time.
std::string uniqueName(const char* base) {
  return std::string(base) + "-" + std::to_string(getpid());
}

bool listed(const std::string& name) {
  for (const auto& info : ListSharedTextureServers())
    if (info.name == name && info.pid == getpid()) return true;
  return false;
}

// Fills a frame with one BGRA colour.
std::function<bool(uint8_t*, size_t)> solid(uint8_t b, uint8_t g, uint8_t r, uint32_t w, uint32_t h) {
  return [=](uint8_t* px, size_t rowBytes) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = px + y * rowBytes + x * 4;
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      }
    return true;
  };
}

}  // namespace

TEST(SharedTextures, NamesNeverBecomePaths) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Output", "Output"},
      {"../../etc/passwd", "______etc_passwd"},
      {"a b/c.d", "a_b_c_d"},
      {"Mix-2_x", "Mix-2_x"},
  };
  for (const auto& c : cases) EXPECT_EQ(SharedTextureSafeName(c.in), c.out) << c.in;
  EXPECT_EQ(SharedTextureSafeName(std::string(200, 'x')).size(), kSharedTextureNameBytes - 1);
  EXPECT_EQ(SharedTextureSegmentName(42, "a/b"), "/zelo-tex.42.a_b");
  EXPECT_EQ(SharedTextureServer::create(""), nullptr);
}

// The main road: listed by name, no clients until one connects, frames read
// back whole, a larger frame after a smaller one, gone from the list once
// stopped.
TEST(SharedTextures, ServerPublishesToAClient) {
  const std::string name = uniqueName("Output test/1");
  auto server = SharedTextureServer::create(name);
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(std::filesystem::exists("/dev/shm" + SharedTextureSegmentName(getpid(), name)));
  EXPECT_TRUE(listed(name));
  EXPECT_FALSE(server->hasClients());

  auto client = SharedTextureClient::connect(name, getpid());
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(server->hasClients());
  EXPECT_FALSE(client->readFrame().has_value()) << "no frame before the first";

  ASSERT_TRUE(server->writeFrame(4, 2, true, solid(1, 2, 3, 4, 2)));
  auto frame = client->readFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->height, 2u);
  EXPECT_TRUE(frame->flipped);
  EXPECT_EQ(frame->frameNumber, 1u);
  EXPECT_EQ(frame->pixel(3, 1), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(frame->pixel(4, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  // The segment grows under the mapped client.
  ASSERT_TRUE(server->writeFrame(640, 360, false, solid(9, 8, 7, 640, 360)));
  frame = client->readFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->frameNumber, 2u);
  EXPECT_FALSE(frame->flipped);
  EXPECT_EQ(frame->pixel(639, 359), (std::array<uint8_t, 4>{9, 8, 7, 255}));

  // A fill that fails leaves no half frame behind.
  EXPECT_FALSE(server->writeFrame(8, 8, false, [](uint8_t*, size_t) { return false; }));
  EXPECT_FALSE(client->readFrame().has_value());
  EXPECT_FALSE(server->writeFrame(0, 8, false, solid(0, 0, 0, 0, 8)));
  EXPECT_FALSE(server->writeFrame(1u << 20, 1u << 20, false, solid(0, 0, 0, 0, 0)));

  server->stop();
  EXPECT_TRUE(server->stopped());
  EXPECT_FALSE(listed(name));
  EXPECT_FALSE(client->readFrame().has_value());
  EXPECT_EQ(SharedTextureClient::connect(name, getpid()), nullptr);
  EXPECT_FALSE(server->writeFrame(4, 2, false, solid(1, 2, 3, 4, 2)));
}

// A header another process wrote that does not match its segment is
// ignored: a size whose bytes wrap past 64 bits to a few the segment holds,
// a size beyond the segment, rows other than width x 4 bytes.
TEST(SharedTextures, AFrameTheSegmentCannotHoldIsIgnored) {
  const std::string name = uniqueName("bad header");
  auto server = SharedTextureServer::create(name);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->writeFrame(320, 180, false, solid(1, 2, 3, 320, 180)));  // room for 230,400 bytes
  auto client = SharedTextureClient::connect(name, getpid());
  ASSERT_NE(client, nullptr);
  const int fd = shm_open(SharedTextureSegmentName(getpid(), name).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  void* map = mmap(nullptr, sizeof(SharedTextureHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  auto* h = static_cast<SharedTextureHeader*>(map);
  auto describe = [h](uint32_t width, uint32_t height, uint32_t rowBytes) {
    const uint64_t seq = h->sequence.load();
    h->sequence.store(seq + 1);
    h->width = width, h->height = height, h->rowBytes = rowBytes;
    h->frameNumber += 1;
    h->sequence.store(seq + 2);
  };
  const struct {
    uint32_t width, height, rowBytes;
  } cases[] = {
      // (2^31 + 46341) x (2^31 - 46340) x 4 bytes is 166,832 modulo 2^64.
      {2147529989u, 2147437308u, 2147529989u * 4u},
      {400, 180, 1600},
      {160, 180, 1280},
  };
  for (const auto& c : cases) {
    describe(c.width, c.height, c.rowBytes);
    EXPECT_FALSE(client->readFrame().has_value()) << c.width << " x " << c.height << ", " << c.rowBytes;
  }
  describe(320, 180, 1280);
  const auto frame = client->readFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->pixel(319, 179), (std::array<uint8_t, 4>{1, 2, 3, 255}));
  munmap(map, sizeof(SharedTextureHeader));
}

// A reader never sees a torn frame while the writer publishes as fast as it
// can: every frame it reads is one colour throughout.
TEST(SharedTextures, ReadsAreConsistentUnderConcurrentWrites) {
  const std::string name = uniqueName("torn");
  auto server = SharedTextureServer::create(name);
  ASSERT_NE(server, nullptr);
  auto client = SharedTextureClient::connect(name, getpid());
  ASSERT_NE(client, nullptr);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      const uint8_t v = uint8_t(i);
      const uint32_t w = 64 + (i % 3) * 64;  // sizes change too
      server->writeFrame(w, 48, false, solid(v, v, v, w, 48));
      std::this_thread::sleep_for(std::chrono::microseconds(50));  // a little room for the reader
    }
  });
  int frames = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    auto f = client->readFrame();
    if (!f) continue;
    ++frames;
    const uint8_t v = f->pixels[0];
    for (size_t at = 0; at < f->pixels.size(); at += 4) {
      ASSERT_EQ(f->pixels[at], v) << "torn frame " << f->frameNumber << " at byte " << at;
    }
  }
  done = true;
  writer.join();
  EXPECT_GT(frames, 0);
}

// Another process's reads count as clients, and its segment is shared
// memory the other process maps, not a copy.
TEST(SharedTextures, ClientInAnotherProcess) {
  const std::string name = uniqueName("other");
  auto server = SharedTextureServer::create(name);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->writeFrame(2, 2, false, solid(10, 20, 30, 2, 2)));
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    auto c = SharedTextureClient::connect(name, parent);
    auto f = c ? c->readFrame() : std::nullopt;
    _exit(f && f->pixel(1, 1)[2] == 30 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(server->hasClients());
}

// A segment left by a process that has gone is neither listed nor kept.
TEST(SharedTextures, SegmentsOfGoneProcessesAreSwept) {
  const pid_t child = fork();
  if (child == 0) {
    auto s = SharedTextureServer::create("left-behind");
    if (s) {
      // Leave without stopping: the segment stays, as after a crash.
      (void)new std::shared_ptr<SharedTextureServer>(s);
    }
    _exit(s ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string stale = "/dev/shm" + SharedTextureSegmentName(child, "left-behind");
  ASSERT_TRUE(std::filesystem::exists(stale));
  for (const auto& info : ListSharedTextureServers()) EXPECT_NE(info.pid, child);
  auto next = SharedTextureServer::create(uniqueName("sweeper"));
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(std::filesystem::exists(stale));
}
