#pragma once
// A ring of time-stamped trace records (a value and a short text) that costs
// almost nothing to add to and is written on request to a text file in the
// current folder. All trace buffers share one mutex, made on first use.
#include <cstdint>
#include <memory>
#include <string>

class TraceBuffer {
 public:
  struct Record {
    uint64_t time;  // microseconds since the start time
    int32_t value;
    char text[32];  // at most 31 characters
    uint32_t pad;
  };
  static_assert(sizeof(Record) == 48);

  TraceBuffer(const char* name, int capacity, bool enabled);
  ~TraceBuffer();
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;

  // Enables (restarting the time) when not enabled.
  void Start();
  void Stop();
  void Add(int32_t value, const char* text);
  // Writes "Trace Dump  <yyyy Mon dd hh:mm:ss>" with CR line ends and empties
  // the ring. Returns the file's name, "" when nothing was written.
  std::string Dump();

  const char* name() const { return name_; }
  bool enabled() const { return enabled_; }

 private:
  char name_[32] = {};
  int32_t capacity_ = 0;
  int32_t position_ = 0;
  std::unique_ptr<Record[]> records_;
  bool enabled_ = false;
  bool wrapped_ = false;
  uint64_t startTime_ = 0;  // host nanoseconds
};
