#pragma once
// The application command ring: threads that must not touch the user
// interface (the play tick, network handlers, key handlers) queue command
// words; the animation timer runs one per tick on the main thread.
//
// A word: bits 0-7 the code; for 57 and 58 bits 16-23 a content group and
// bits 8-15 a second one (0 leaves it unchanged).
#include <cstdint>
#include <mutex>
#include <optional>

namespace zelo {

enum AppCommand : int {
  kCmdDumpMediaItems = 40,
  kCmdQuit = 42,
  kCmdRestartMachine = 43,
  kCmdShutDownMachine = 44,
  kCmdRescanMedia = 45,
  kCmdRelaunch = 46,
  kCmdFullScreenOn = 53,
  kCmdFullScreenOff = 54,
  kCmdClearKeyDebug = 55,
  kCmdNothing56 = 56,
  kCmdBackupRoleOff = 57,
  kCmdBackupRoleOn = 58,
  kCmdArtNetCapture = 59,
  kCmdNothing60 = 60,
  kCmdRunScript = 61,
  kCmdPixmapFileIndex = 62,
  kCmdWhiteSquareOff = 68,
  kCmdWhiteSquareOn = 69,
  kCmdArtTimecodeStream = 70,
};

class AppCommandRing {
 public:
  static constexpr int kSize = 256;
  static constexpr int kMaxPending = kSize - 1;

  // Any thread. A word that finds the ring full is dropped with a log line
  // naming its code; false then.
  bool push(int32_t word);
  // The main thread.
  std::optional<int32_t> pop();
  int pending() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  int32_t entries_[kSize] = {};
  int write_ = 0;
  int read_ = 0;
};

AppCommandRing& GetAppCommandRing();
void QueueAppCommand(int32_t word);

// Raised once each time a media rescan (command 45) has ended; the clip
// player waits on it before it lets its decks show files again.
int32_t RescanMediaIncrement();
void RaiseRescanMediaIncrement();

}  // namespace zelo
