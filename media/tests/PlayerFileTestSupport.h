#pragma once
// The player side of the file thread for tests: a still buffer, the request
// block, the read-ahead cache and statistics, and a client that records what
// the completion asks of the player.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/HostTime.h"
#include "media/PlayerFileThread.h"
#include "media/PlayerStatistics.h"

namespace zelo::media::test {

// The player side, as the file thread sees it.
class TestPlayer : public PlayerFileClient {
 public:
  explicit TestPlayer(uint32_t capacity = 1u << 20) : still(capacity) {
    io.still = still.data();
    io.stillCapacity = capacity;
    ctx.io = &io;
    ctx.cache = &cache;
    ctx.readStats = &readStats;
    ctx.decodeStats = &stats.record;
    ctx.fileRequest = &fileRequest;
    ctx.client = this;
  }
  uint32_t playerState() const override { return state; }
  void setPlayerState(uint32_t s) override { state = s; }
  int playerNumber() const override { return 3; }
  bool clipIsStill() const override { return isStill; }
  uint32_t mediaRecordNumber() const override { return 0x0102; }
  uint32_t mediaNumber() const override { return 77; }
  std::string clipName() const override { return "clip.mov"; }
  bool decodesItself() const override { return decodes; }
  void showUnplayable() override { ++unplayable; }
  void wake() override { ++wakes; }

  // Runs the file thread's steps until nothing is asked, counting reads.
  void runRequests() {
    for (int guard = 0; guard < 100 && fileRequest.load() != kFileRequestNone; ++guard) {
      if (fileRequest.load() == kFileRequestRead) readSizes.push_back(io.requestCount);
      FileThreadStep(ctx);
    }
  }
  void open(const std::filesystem::path& p) {
    io.path = p.string();
    state = kPlayerStateForkOpened;
    RequestFileOpen(ctx, HostTimeNs());
  }

  std::vector<uint8_t> still;
  PlayerFileIO io;
  ReadAheadCache cache;
  PlayerReadStats readStats;
  PlayerStatistics stats;
  std::atomic<uint32_t> fileRequest{0};
  PlayerFileContext ctx;
  uint32_t state = kPlayerStateIdle;
  bool isStill = false;
  bool decodes = true;
  int unplayable = 0;
  int wakes = 0;
  std::vector<uint32_t> readSizes;
};

}  // namespace zelo::media::test
