#pragma once
// One raw frame of a live source written to "ZeloSnapShot<name>.zeloimg" in
// the home folder, on a thread of its own. A source takes one snapshot of
// its next frame whenever the snapshot request counter changes
// (SnapshotRequestCounter, app/AppServices.h).
//
// File (multi-byte fields big-endian): width and height (low 16 bits each),
// bytes per row ((length - 16) / height), two reserved zero bytes, the
// pixel format's four characters, the milliseconds since midnight UTC of
// the snapshot's creation, then the rows, top row first, exactly as the
// source delivered them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SharedSurface.h"

namespace zelo {

inline constexpr size_t kSnapShotHeaderBytes = 16;

class VideoSnapShot : public std::enable_shared_from_this<VideoSnapShot> {
 public:
  static std::shared_ptr<VideoSnapShot> create();  // init: the time is now

  void setWidth(uint32_t w) { width_ = w; }
  void setHeight(uint32_t h) { height_ = h; }
  void setFourCC(uint32_t f) { fourCC_ = f; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t fourCC() const { return fourCC_; }
  // Seconds since 1 January 2001 UTC.
  void setTime(double t) { time_ = t; }
  double time() const { return time_; }
  void setName(const std::string& name);
  void setPath(const std::string& folder);  // "" for the home folder
  std::string name() const;
  std::string path() const;

  // The data: 16 zero bytes, then a copy of the bytes.
  void copyBytes(const void* bytes, size_t length);
  std::vector<uint8_t> data() const;

  // A GPU copy of a four-byte-a-pixel surface of width x height, read into
  // the data by the writer once the copy has completed. Nothing for none.
  void setIOSurface(const SharedSurfaceRef& surface);
  SharedSurfaceRef IOSurface() const;

  // Writes the file on a new thread; the snapshot lives until it is done.
  void submit();
  // A snapshot of one frame in memory, named "[<kind> <number, 3 digits>]",
  // submitted.
  static void submitFrame(uint32_t width, uint32_t height, uint32_t fourCC, const void* bytes, size_t length,
                          const char* kind, int number);
  // Writes the file now (the thread's work). A failed write leaves no file
  // and is not reported; no data or a height of 0 writes nothing.
  void writeToDisk();
  // The file's name in the folder for a name.
  static std::string FileNameFor(const std::string& name);

 private:
  VideoSnapShot() = default;

  mutable std::mutex mutex_;  // the texts, the data and the surfaces
  SharedSurfaceRef mIOSurface_;
  SharedSurfaceRef copy_ioSurface_;
  std::atomic<bool> tex_done_{false};
  uint32_t width_ = 0, height_ = 0, fourCC_ = 0;
  std::vector<uint8_t> data_;
  bool hasData_ = false;
  std::string path_, name_;
  double time_ = 0;
};

// Seconds since 1 January 2001 UTC, now.
double ReferenceDateSeconds();

}  // namespace zelo
