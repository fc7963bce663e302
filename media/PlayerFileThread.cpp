/*
 * Carries out a player's file work: it opens and closes the file, walks a movie's atoms to its
 * header, reads stills, and fills the read-ahead buffers and the single-frame buffer. A requester
 * stores one word in fileRequest; FileThreadStep takes it, does the I/O and calls
 * PlayerFileCompletion, which picks the next step from the player state and often raises the next
 * read itself. io.busy is 1 from the first request of such a chain until the step that ends it, so
 * a new open or sample read must find it 0. The scheduling functions choose which frames go into
 * which buffer, and ReadAheadLookup hands them out once the completion has marked the buffer
 * valid. PlayerFileThread supplies the thread and its waiting; the work on each pass comes from
 * its hooks.
 */
#include "media/PlayerFileThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "media/MovieHeader.h"
#include "media/PlayerStatistics.h"
#include "platform/ThreadPolicy.h"

namespace zelo::media {

ReadAheadCache::ReadAheadCache() {
  InitReadAheadCache(*this);
}

// The entries' data pointers point into block, so these two allocations are all there is to free.
ReadAheadCache::~ReadAheadCache() {
  std::free(block);
  std::free(singleFrame);
}

// Leaves block, singleFrame and their sizes alone. The entries have no memory until
// SizeReadAheadBuffers deals block out to them.
void InitReadAheadCache(ReadAheadCache& cache) {
  for (int i = 0; i < kReadAheadEntries; ++i) {
    ReadAheadEntry& e = cache.entries[i];
    e.valid = 0;
    e.index = uint16_t(i);
    e.first = e.last = -1;
    e.epoch = 0;
    e.capacity = 0;
    e.data = nullptr;
    e.samples.clear();
    // One place more than the longest run, because fillSamples adds an end marker after the last
    // sample.
    e.samples.reserve(kReadAheadMaxRun + 1);
  }
  cache.current = 0;
  cache.singleFrameNumber = -1;
  cache.singleFrameLength = 0;
  cache.missCount = 0;
  cache.lastHitEpoch = 0;
  cache.name.clear();
}

namespace {

constexpr uint32_t kAtomHeaderRead = 16;    // an atom header with room for a 64-bit size
constexpr uint32_t kMoovType = 0x6D6F6F76;  // 'moov'

// Atom fields are big-endian: the bytes 00 00 01 00 give 256.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) {
  return uint64_t(be32(p)) << 32 | be32(p + 4);
}

std::string resultText(int16_t result) {
  switch (result) {
    case kFileResultEndOfFile:
      return "a read past the end of the file (cut short?)";
    case kFileResultNotOpen:
      return "a read without an open file";
    case kFileResultBadParam:
      return "a read larger than its buffer";
    default:
      // Results made by resultFromErrno are negated errno values, so the sign is turned back for
      // strerror: -2 is looked up as 2.
      return "file error " + std::to_string(result) + " (" + std::strerror(-result) + ")";
  }
}

// An atom type as text, unprintable bytes as '?'.
std::string printableType(const uint8_t* type) {
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i)
    if (type[i] >= 0x20 && type[i] < 0x7F) s[i] = char(type[i]);
  return s;
}

// The errno negated to fit the 16-bit result: 2 becomes -2. A value outside 1..32767 becomes -1,
// so a failure can't turn into 0, which means no error.
int16_t resultFromErrno(int e) {
  return int16_t(e > 0 && e < 32768 ? -e : -1);
}

// The fields are written before the release store, so the thread that takes the request with its
// acquiring exchange sees them complete. busy is not touched here: a step inside a chain already
// holds it, and a caller that starts a new read must set it first.
void raiseRead(PlayerFileContext& ctx, uint8_t* buffer, uint64_t capacity, uint32_t count, uint64_t offset) {
  PlayerFileIO& io = *ctx.io;
  io.buffer = buffer;
  io.bufferCapacity = capacity;
  io.requestCount = count;
  io.positionOffset = offset;
  ctx.fileRequest->store(kFileRequestRead, std::memory_order_release);
}

// Close, then the unplayable image; busy is cleared so the player can open again.
void failOpen(PlayerFileContext& ctx, std::string why) {
  PlayerFileIO& io = *ctx.io;
  // The first reason is kept; a later one would only describe a consequence. CloseFork below
  // overwrites io.result, so callers that log the result do it before calling this.
  if (io.failure.empty()) io.failure = std::move(why);
  if (io.forkOpen()) CloseFork(io);
  io.fd = -1;
  io.busy.store(0, std::memory_order_release);
  ctx.client->showUnplayable();
}

void logRequestError(PlayerFileContext& ctx) {
  const PlayerFileIO& io = *ctx.io;
  // The record number packs two bytes: 0x0105 is printed as 001.005.
  const uint32_t record = ctx.client->mediaRecordNumber();
  LogPrintf("### Player %d: (%03d.%03d) '%s' error %d, state %d refnum:%d\n", ctx.client->playerNumber(),
            int((record >> 8) & 0xFF), int(record & 0xFF), ctx.client->clipName().c_str(), int(io.result),
            int(ctx.client->playerState()), io.fd >= 0 ? io.fd : 0);
}

// The next top-level atom: after the one whose header is at the start of the
// still buffer, or the first one when initial.
void atomStep(PlayerFileContext& ctx, bool initial) {
  PlayerFileIO& io = *ctx.io;
  uint64_t size = 0;
  if (!initial) {
    const uint8_t* h = io.still;
    size = be32(h);
    bool bad = false;
    // A 32-bit size of 1 means that the real size follows as 64 bits at byte 8. The size counts
    // the header itself, so anything below 16 here, or below 8 in the short form, could not lead
    // to a next atom.
    if (size == 1) {
      size = be64(h + 8);
      bad = size < 16;
    } else if (size == 0) {
      // Runs to the end of the file, so no header can follow it.
      bad = true;
    } else {
      bad = size < 8;
    }
    // Compares with the bytes left instead of adding size to the offset, so a huge 64-bit size
    // can't wrap round and pass.
    if (bad || size > io.fileSize - std::min(io.atomOffset, io.fileSize)) {
      char why[128];
      std::snprintf(why, sizeof why, "bad atom '%s' size %llu at %llu, no movie header",
                    printableType(h + 4).c_str(), static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(io.atomOffset));
      failOpen(ctx, why);
      return;
    }
  }
  // On the initial call size is 0 and the walk starts where the caller set atomOffset. With a
  // first atom of 32 bytes the next header is read at 32, then at 32 plus that atom's size.
  io.atomOffset += size;
  if (io.atomOffset + 8 > io.fileSize) {
    // Past the last atom without a header: a read that fails at the end of the file.
    io.result = kFileResultEndOfFile;
    logRequestError(ctx);
    failOpen(ctx, io.fileSize == 0 ? "the file is empty" : "the file ends before a movie header");
    return;
  }
  const uint32_t count = uint32_t(std::min<uint64_t>(kAtomHeaderRead, io.fileSize - io.atomOffset));
  // Near the end of the file as few as 8 bytes may be read. Clearing first keeps the previous
  // atom's bytes from being taken for this one's 64-bit size.
  std::memset(io.still, 0, kAtomHeaderRead);
  raiseRead(ctx, io.still, io.stillCapacity, count, io.atomOffset);
}

// Runs at the completion of a sample read, and also publishes the buffer just filled. Times and
// frames are summed over ten reads, handed to decodeStats at the tenth and then cleared; the rate
// is renewed at each read.
void readStatistics(PlayerFileContext& ctx) {
  PlayerFileIO& io = *ctx.io;
  ReadAheadCache& cache = *ctx.cache;
  PlayerReadStats& rs = *ctx.readStats;
  const uint64_t now = HostTimeNs();
  ReadAheadEntry& entry = cache.entries[std::clamp(cache.current, 0, kReadAheadEntries - 1)];
  const bool intoEntry = io.buffer != nullptr && io.buffer == entry.data;
  // The min() calls keep a start time later than now from wrapping the unsigned difference; it
  // counts as 0.
  rs.readTimeTotalNs += now - std::min(now, io.readStartNs);
  rs.framesReadTotal += intoEntry && entry.last >= entry.first ? entry.last - entry.first + 1 : 1;
  const int32_t before = rs.readCount++;
  // The rate covers the time since the previous completion, idle time included. 10,000,000 bytes
  // after 100 ms give 80,000,000 bits / 100,000 = 800 Mbit/s; under one millisecond the rate is
  // given as 0.
  const uint64_t ms = (now - std::min(now, rs.lastCompletionNs)) / 1'000'000;
  rs.readRateMbps = ms ? int32_t(uint64_t(io.requestCount) * 8 / (ms * 1000)) : 0;
  rs.lastCompletionNs = now;
  if (ctx.decodeStats) {
    DecodeStatistics& ds = *ctx.decodeStats;
    ds.readRateMbps = uint32_t(rs.readRateMbps);
    if (before >= 9) {
      ds.readTimeNs = rs.readTimeTotalNs;
      ds.readTimeLow = uint32_t(rs.readTimeTotalNs);
      ds.framesRead = uint32_t(rs.framesReadTotal);
      ds.framesPerRead = uint32_t(rs.framesReadTotal / 10);
      ds.mediaNumber = int32_t(ctx.client->mediaNumber());
    }
  }
  if (before >= 9) {
    rs.readTimeTotalNs = 0;
    rs.framesReadTotal = 0;
    rs.readCount = 0;
  }
  // A read into the single-frame buffer leaves the entries as they are.
  if (intoEntry) entry.valid.store(1, std::memory_order_release);
}

}  // namespace

// Doesn't close a descriptor io already holds, so FileThreadStep closes that one first.
void OpenFork(PlayerFileIO& io) {
  io.actualCount = 0;
  const int fd = ::open(io.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    io.result = resultFromErrno(errno);
    return;
  }
  io.fd = fd;
  io.result = kFileResultNoError;
}

// Succeeds only when the whole requestCount has arrived. pread may return less than asked, hence
// the loop, and an interrupted call is repeated. If 16 bytes are asked for and 10 are left,
// actualCount is 10 and the result is the end-of-file error.
void ReadFork(PlayerFileIO& io) {
  io.actualCount = 0;
  if (io.fd < 0) {
    io.result = kFileResultNotOpen;
    return;
  }
  if (io.buffer == nullptr || io.requestCount > io.bufferCapacity) {
    io.result = kFileResultBadParam;
    return;
  }
  uint32_t done = 0;
  while (done < io.requestCount) {
    const ssize_t n =
        ::pread(io.fd, io.buffer + done, io.requestCount - done, off_t(io.positionOffset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      io.actualCount = done;
      io.result = resultFromErrno(errno);
      return;
    }
    if (n == 0) {
      io.actualCount = done;
      io.result = kFileResultEndOfFile;
      return;
    }
    done += uint32_t(n);
  }
  io.actualCount = done;
  io.result = kFileResultNoError;
}

void CloseFork(PlayerFileIO& io) {
  if (io.fd < 0) {
    io.result = kFileResultNotOpen;
    return;
  }
  io.result = ::close(io.fd) == 0 ? kFileResultNoError : resultFromErrno(errno);
  // The descriptor is given up even if close reports an error, so the same number is not closed
  // twice.
  io.fd = -1;
}

bool FileThreadStep(PlayerFileContext& ctx) {
  // The exchange empties the word before the work starts. A follow-up read raised by the
  // completion is thus kept for the next call instead of being cleared afterwards.
  const uint32_t r = ctx.fileRequest->exchange(kFileRequestNone, std::memory_order_acq_rel);
  PlayerFileIO& io = *ctx.io;
  switch (r) {
    case kFileRequestNone:
      return false;
    case kFileRequestClose:
      if (io.forkOpen()) {
        CloseFork(io);
        if (io.result != 0)
          LogPrintf("player %d: close request %d\n", ctx.client->playerNumber(), int(io.result));
      }
      io.fd = -1;
      // A close may have replaced a request that was not yet taken and whose completion would have
      // cleared busy, so it is cleared here even if no file was open.
      io.busy.store(0, std::memory_order_release);
      return true;
    case kFileRequestRead:
      ReadFork(io);
      PlayerFileCompletion(ctx);
      return true;
    case kFileRequestOpen:
      if (io.forkOpen()) CloseFork(io);
      OpenFork(io);
      if (io.result != 0)
        LogPrintf("player %d: open request %d\n", ctx.client->playerNumber(), int(io.result));
      PlayerFileCompletion(ctx);
      return true;
    default:
      return false;
  }
}

// The player state, not the kind of request, selects the step, so it must be set before a request
// is raised. A movie goes from fork opened through atom walk and header read to parse header; a
// still goes from fork opened through still read to still data. Steps that raise another read
// leave busy at 1. It may run on the file thread or, through ReadSampleSync, on the caller's.
void PlayerFileCompletion(PlayerFileContext& ctx) {
  PlayerFileIO& io = *ctx.io;
  PlayerFileClient& client = *ctx.client;
  if (io.result != 0) {
    logRequestError(ctx);
    failOpen(ctx, resultText(io.result));
    return;
  }
  const uint32_t state = client.playerState();
  switch (state) {
    case kPlayerStateForkOpened: {
      struct stat st {};
      // A failed fstat counts as size 0, which for a movie ends in atomStep as an empty file.
      io.fileSize = ::fstat(io.fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
      if (client.clipIsStill()) {
        if (io.fileSize > io.stillCapacity) {
          client.setPlayerState(kPlayerStateStillTooLarge);
          io.busy.store(0, std::memory_order_release);
          LogPrintf("Error: still image (%llu) too big for buffer (%u)\n",
                    static_cast<unsigned long long>(io.fileSize), io.stillCapacity);
          client.showUnplayable();
          return;
        }
        io.stillLength = uint32_t(io.fileSize);
        // The state changes before the read is raised, since that read's completion is judged by
        // it.
        client.setPlayerState(kPlayerStateStillRead);
        raiseRead(ctx, io.still, io.stillCapacity, io.stillLength, 0);
        return;
      }
      // atomStep clears and reads a full atom header at the start of this buffer without checking
      // it again.
      if (io.still == nullptr || io.stillCapacity < kAtomHeaderRead) {
        io.result = kFileResultBadParam;
        logRequestError(ctx);
        failOpen(ctx, "no header buffer");
        return;
      }
      io.atomOffset = 0;
      client.setPlayerState(kPlayerStateAtomWalk);
      atomStep(ctx, true);
      return;
    }
    case kPlayerStateAtomWalk: {
      // The type follows the 4-byte size. Any other atom is skipped by its size without its
      // contents being read.
      if (be32(io.still + 4) != kMoovType) {
        atomStep(ctx, false);
        return;
      }
      uint64_t size = be32(io.still);
      if (size == 1) size = be64(io.still + 8);
      // The whole atom must fit the still buffer, because it is fetched in one read. That read
      // starts again at atomOffset, so a header atom of 5000 bytes at 32 puts bytes 32 to 5031
      // into the buffer, its size and type included.
      if (size < 8 || size > io.fileSize - std::min(io.atomOffset, io.fileSize) || size > io.stillCapacity) {
        char why[128];
        std::snprintf(why, sizeof why, "movie header (%llu) too big for buffer (%u) or file",
                      static_cast<unsigned long long>(size), io.stillCapacity);
        failOpen(ctx, why);
        return;
      }
      io.headerSize = uint32_t(size);
      client.setPlayerState(kPlayerStateHeaderRead);
      raiseRead(ctx, io.still, io.stillCapacity, io.headerSize, io.atomOffset);
      return;
    }
    case kPlayerStateHeaderRead:
      client.setPlayerState(kPlayerStateParseHeader);
      // Cleared after the state is set, so whoever sees busy at 0 also finds the header ready to
      // parse.
      io.busy.store(0, std::memory_order_release);
      client.wake();
      return;
    case kPlayerStateFirstSamples:
      client.setPlayerState(client.decodesItself() ? kPlayerStateSetUpDecoding : kPlayerStateStillData);
      // Marks the buffer valid before busy is cleared, so a thread waiting on busy, as
      // PrepareMovieReads does, finds the frames in place.
      readStatistics(ctx);
      io.busy.store(0, std::memory_order_release);
      client.wake();
      return;
    case kPlayerStatePlaying:
      readStatistics(ctx);
      io.busy.store(0, std::memory_order_release);
      return;
    case kPlayerStateStillRead:
      client.setPlayerState(kPlayerStateStillData);
      io.busy.store(0, std::memory_order_release);
      client.wake();
      return;
    // The player has moved on while the read was under way. readStatistics is left out, so the
    // buffer it filled stays invalid.
    case kPlayerStateClosed:
    case kPlayerStateIdle:
      io.busy.store(0, std::memory_order_release);
      return;
    default:
      LogPrintf("unknown state %d\n", int(state));
      io.busy.store(0, std::memory_order_release);
      return;
  }
}

// Waits in 1 ms steps until the previous chain has ended, so it must not be called from the thread
// that serves the requests, which is the one to end it. The open time becomes lastCompletionNs, so
// the first sample read's rate is counted from the open.
void RequestFileOpen(PlayerFileContext& ctx, uint64_t openHostTimeNs) {
  PlayerFileIO& io = *ctx.io;
  while (io.busy.load(std::memory_order_acquire) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ctx.readStats->lastCompletionNs = openHostTimeNs;
  io.result = 0;
  io.failure.clear();
  // busy goes up before the request is visible; the other way round, a quick completion could
  // clear it first and it would stay at 1.
  io.busy.store(1, std::memory_order_release);
  ctx.fileRequest->store(kFileRequestOpen, std::memory_order_release);
}

// Neither waits nor sets busy. It overwrites a request that has not been taken yet, which then
// never runs.
void RequestFileClose(PlayerFileContext& ctx) {
  ctx.fileRequest->store(kFileRequestClose, std::memory_order_release);
}

// Forgets the contents but keeps the memory. It needs a time with no read in flight, as a
// completing read could mark its entry valid again.
void ResetReadAheadBookkeeping(ReadAheadCache& cache) {
  for (ReadAheadEntry& e : cache.entries) {
    e.valid.store(0, std::memory_order_relaxed);
    e.first = e.last = -1;
    e.epoch = 0;
    e.samples.clear();
  }
  cache.current = 0;
  cache.missCount = 0;
  cache.lastHitEpoch = 0;
  cache.singleFrameNumber = -1;
  cache.singleFrameLength = 0;
}

void SizeReadAheadBuffers(ReadAheadCache& cache, uint32_t bytesPerSecond, uint32_t bytesPerTwoFrames) {
  // Rounds up to whole units and always past the rate: exactly two units per second give three.
  const uint64_t size = (uint64_t(bytesPerSecond) / kReadAheadBlockUnit + 1) * kReadAheadBlockUnit;
  if (size != cache.blockSize) {
    std::free(cache.block);
    cache.block = static_cast<uint8_t*>(std::malloc(size));
    // A failed allocation is recorded as size 0, so the entries get no capacity and the next call
    // tries again.
    cache.blockSize = cache.block ? size : 0;
    if (!cache.block)
      LogPrintf("### read-ahead: no memory for %llu bytes\n", static_cast<unsigned long long>(size));
  }
  ResizeSingleFrameBuffer(cache, bytesPerTwoFrames);
  const uint64_t third = cache.blockSize / kReadAheadEntries;
  // A new movie (or a block moved): nothing the buffers hold belongs to it.
  ResetReadAheadBookkeeping(cache);
  for (int i = 0; i < kReadAheadEntries; ++i) {
    ReadAheadEntry& e = cache.entries[i];
    e.data = cache.block ? cache.block + i * third : nullptr;
    e.capacity = third;
  }
}

// Starts the reading of the first frames. A player that decodes itself has its read finished on
// return; otherwise the read is only raised and its completion wakes the player. After a raised
// read, true means that it was issued, not that it succeeded: an I/O error shows in io.failure.
bool PrepareMovieReads(PlayerFileContext& ctx, const ReadAheadView& view, const MovieHeader& header,
                       int32_t firstFrame, bool decodesItself, bool randomMode, uint64_t nowNs) {
  SizeReadAheadBuffers(*ctx.cache, header.bytesPerSecond, header.bytesPerTwoFrames);
  const int32_t first = std::clamp(firstFrame, 0, std::max(0, view.frameCount - 1));
  bool issued = false;
  if (decodesItself) {
    if (!randomMode) {
      // Half the usual batch, so that the first picture comes sooner: 8 becomes 4, and 0 or 1
      // gives 1.
      const int batch = std::max(1, (view.readBatch > 0 ? view.readBatch : 1) / 2);
      const ReadAheadResult r = ScheduleReadAhead(ctx, view, batch, {first, -1}, {-1, -1}, nowNs);
      if (r.result == kReadAheadIssued) {
        issued = true;
        while (ctx.io->busy.load(std::memory_order_acquire) != 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // Random play, or a first sample larger than a buffer: read it at once.
    if (!issued) issued = !ReadSampleSync(ctx, view, first, nowNs).empty();
  } else {
    issued = ScheduleSampleRead(ctx, view, first, nowNs) == 0;
  }
  // A reason already left by failOpen is more exact, so it is not replaced.
  if (!issued && ctx.io->failure.empty())
    ctx.io->failure = "first sample " + std::to_string(first) + " cannot be read";
  return issued;
}

// Rounds up to whole units, so one byte over a unit takes two. Size 0 frees the buffer, and a
// rounded size beyond 32 bits leaves the old one in place. A change drops the frame held, and
// spans handed out on it no longer hold.
void ResizeSingleFrameBuffer(ReadAheadCache& cache, uint32_t size) {
  const uint64_t rounded = (uint64_t(size) + kSingleFrameUnit - 1) / kSingleFrameUnit * kSingleFrameUnit;
  if (rounded > UINT32_MAX) return;
  if (uint32_t(rounded) == cache.singleFrameCapacity) return;
  std::free(cache.singleFrame);
  cache.singleFrame = nullptr;
  cache.singleFrameCapacity = uint32_t(rounded);
  cache.singleFrameNumber = -1;
  cache.singleFrameLength = 0;
  if (rounded) {
    cache.singleFrame = static_cast<uint8_t*>(std::malloc(rounded));
    if (!cache.singleFrame) cache.singleFrameCapacity = 0;
  }
}

namespace {

// The bytes of the run s .. s + count - 1 as one read: the samples must lie
// at or after the first one. The run is cut before the first sample that is
// missing or lies before it, so every sample's bytes are inside the read.
struct Run {
  uint64_t offset = 0;
  uint64_t length = 0;
  int32_t count = 0;
};

// Samples at 100, 150 and 400 with lengths 50, 30 and 20 give offset 100, length 320 and count 3;
// the gap is read along. If the third lay at 90, the run would stop at two samples and 80 bytes.
// Count 0 means that the first sample is missing.
Run measureRun(const MovieHeader& header, int32_t s, int32_t count) {
  Run run;
  auto first = header.sample(s);
  if (!first) return run;
  run.offset = first->first;
  uint64_t end = run.offset;
  for (int32_t i = 0; i < count; ++i) {
    auto smp = header.sample(s + i);
    if (!smp || smp->first < run.offset) break;
    end = std::max(end, smp->first + smp->second);
    run.count = i + 1;
  }
  run.length = end - run.offset;
  return run;
}

// Turns file offsets into offsets within the buffer: the three samples above become (0,50),
// (50,30), (300,20) and the end marker (320,0). The run must have been measured from the same
// header and s, since the samples are not checked again.
void fillSamples(ReadAheadEntry& e, const MovieHeader& header, const Run& run, int32_t s) {
  e.samples.clear();
  for (int32_t i = 0; i < run.count; ++i) {
    auto smp = header.sample(s + i);
    e.samples.emplace_back(int32_t(smp->first - run.offset), int32_t(smp->second));
  }
  e.samples.emplace_back(int32_t(run.length), 0);
}

}  // namespace

// Chooses one buffer and the run of frames to load next, and raises that read. a and b hold the
// frames wanted now, with -1 for none. An epoch counts passes through the in-out range, so that
// low frames of the next loop pass rank after the high frames of this one. The untouched result is
// returned when there is nothing to do or the cache is in use.
ReadAheadResult ScheduleReadAhead(PlayerFileContext& ctx, const ReadAheadView& view, int batch,
                                  std::pair<int32_t, int32_t> a, std::pair<int32_t, int32_t> b,
                                  uint64_t nowNs) {
  ReadAheadCache& cache = *ctx.cache;
  PlayerFileIO& io = *ctx.io;
  ReadAheadResult out;
  // Only tries the lock and looks at busy, so the caller is never held up; it can ask again later.
  std::unique_lock<std::mutex> lock(cache.lock, std::try_to_lock);
  if (!lock.owns_lock() || io.busy.load(std::memory_order_acquire) != 0) return out;
  if (view.header == nullptr || view.frameCount <= 0) return out;
  const int32_t frames[4] = {a.first, a.second, b.first, b.second};
  int32_t lo = INT32_MAX, hi = -1;
  for (int32_t f : frames) {
    if (f < 0) continue;
    lo = std::min(lo, f);
    hi = std::max(hi, f);
  }
  if (hi < 0) return out;
  const bool forward = !view.backward;
  const int32_t in = std::max(0, view.inIndex);
  const int32_t outIndex = std::min(view.outIndex, view.frameCount - 1);
  if (outIndex < in) return out;
  // The wanted frame that play reaches first: the lowest forward, the highest backward. The buffer
  // that holds it tells the current epoch; without one, that of the last hit is used.
  const int32_t ref = forward ? lo : hi;

  // Lookup clears the count at each hit, so this many misses in a row mean that the buffers don't
  // follow the play position. All are dropped and filled afresh.
  if (cache.missCount > kReadAheadMissReset) {
    for (ReadAheadEntry& e : cache.entries) e.valid.store(0, std::memory_order_relaxed);
    cache.missCount = 0;
  }
  int32_t epoch = cache.lastHitEpoch;
  for (ReadAheadEntry& e : cache.entries) {
    if (e.valid.load(std::memory_order_acquire) && e.first <= ref && ref <= e.last) {
      epoch = e.epoch;
      break;
    }
  }

  bool covering = false;
  std::pair<int64_t, int64_t> keys[kReadAheadEntries];
  for (int i = 0; i < kReadAheadEntries; ++i) {
    ReadAheadEntry& e = cache.entries[i];
    bool stays = e.valid.load(std::memory_order_acquire) != 0;
    if (stays && (e.last < in || e.first > outIndex)) stays = false;
    // Frames of an earlier pass have been played. A buffer of a later pass was read ahead across
    // the loop point and is kept without the test below.
    if (stays && e.epoch < epoch) stays = false;
    if (stays && e.epoch == epoch) {
      const bool useful = forward ? (e.first <= outIndex && lo <= e.last) : (in <= e.last && e.first <= hi);
      if (!useful)
        stays = false;
      else if (e.last >= hi || e.first <= lo)
        covering = true;
    }
    if (stays) {
      // Kept buffers sort by pass, then in play order; backward, the distance from the end makes
      // higher frames come first. Free ones get negative keys and so sort before them: with all
      // three free the keys are -1, -2, -3 and entry 2 is filled first.
      keys[i] = {e.epoch, forward ? e.first : view.frameCount - e.first};
    } else {
      e.valid.store(0, std::memory_order_relaxed);
      keys[i] = {-(i + 1), 0};
    }
  }
  int order[kReadAheadEntries] = {0, 1, 2};
  std::sort(order, order + kReadAheadEntries, [&](int x, int y) { return keys[x] < keys[y]; });
  if (keys[order[0]].first >= 0) return out;  // every buffer holds frames still wanted
  ReadAheadEntry& target = cache.entries[order[0]];
  const int last = order[kReadAheadEntries - 1];
  const bool haveFurthest = keys[last].first >= 0;
  covering = covering && haveFurthest;
  const ReadAheadEntry* furthest = haveFurthest ? &cache.entries[last] : nullptr;

  const int32_t n = std::max(1, batch > 0 ? batch : view.readBatch);
  int32_t runEpoch = covering ? furthest->epoch : epoch;
  int32_t s = 0, count = 0;
  if (forward) {
    // When the wanted frames are covered, reading goes on behind the furthest buffer. With range
    // 0..99, looping, a batch of 10, buffers 80-89 and 90-99 and frame 85 wanted, s becomes 100,
    // wraps to 0, and frames 0-9 are read for the next epoch.
    s = covering ? furthest->last + 1 : lo;
    if (s > outIndex) {
      if (!view.looping) return out;
      s = in;
      ++runEpoch;
    }
    s = std::max(s, in);
    count = std::min(n, outIndex - s + 1);
  } else {
    // The mirror image: the run ends just before the furthest buffer. If that starts at 40 and n
    // is 10, end is 39 and frames 30-39 are read.
    int32_t end = covering ? furthest->first - 1 : hi;
    if (end < in) {
      if (!view.looping) return out;
      end = outIndex;
      ++runEpoch;
    }
    end = std::min(end, outIndex);
    s = std::max(in, end - n + 1);
    count = end - s + 1;
  }
  count = std::min(count, kReadAheadMaxRun);
  if (count <= 0) return out;

  Run run = measureRun(*view.header, s, count);
  if (run.count == 0) return out;  // the first sample is missing from the file
  // Offsets within a buffer are kept as int32_t, so a run may not be longer than that type can
  // hold.
  const uint64_t capacity = std::min<uint64_t>(target.capacity, INT32_MAX);
  // Frames are dropped until the run fits, forward from its far end.
  if (forward) {
    while (run.count > 0 && run.length > capacity) run = measureRun(*view.header, s, run.count - 1);
  } else {
    // Backward the frames nearest the play position are the last ones.
    int32_t end = s + run.count - 1;
    while (run.count > 0 && run.length > capacity) {
      ++s;
      run = measureRun(*view.header, s, end - s + 1);
      end = s + run.count - 1;
    }
  }
  if (run.count == 0) {
    // Not even one frame fits the buffer; PrepareMovieReads then turns to ReadSampleSync, whose
    // buffer can grow.
    out.result = kReadAheadTooLarge;
    return out;
  }

  // Invalid while it is rewritten. readStatistics finds the entry through cache.current when the
  // read completes and makes it valid again.
  target.valid.store(0, std::memory_order_relaxed);
  fillSamples(target, *view.header, run, s);
  target.first = s;
  target.last = s + run.count - 1;
  target.epoch = runEpoch;
  cache.current = target.index;

  io.busy.store(1, std::memory_order_release);
  io.readStartNs = nowNs;
  raiseRead(ctx, target.data, target.capacity, uint32_t(run.length), run.offset);
  out.result = kReadAheadIssued;
  out.first = s;
  out.count = run.count;
  return out;
}

// Loads a single frame into the current entry, and unlike ScheduleReadAhead waits for a running
// read to end. A frame past the end becomes the last one: 120 of 100 frames reads 99. Returns 0
// once the read is raised and -1 if the sample is missing or too large.
int ScheduleSampleRead(PlayerFileContext& ctx, const ReadAheadView& view, int32_t frame, uint64_t nowNs) {
  ReadAheadCache& cache = *ctx.cache;
  PlayerFileIO& io = *ctx.io;
  const int32_t l = std::min(frame, view.frameCount - 1);
  if (l < 0 || view.frameCount <= 0 || view.header == nullptr) {
    LogPrintf("sample out of range (samp:%d, count:%d)\n", l, 1);
    return -1;
  }
  ReadAheadEntry& target = cache.entries[std::clamp(cache.current, 0, kReadAheadEntries - 1)];
  const Run run = measureRun(*view.header, l, 1);
  if (run.count == 0 || run.length > target.capacity) return -1;
  while (io.busy.load(std::memory_order_acquire) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  target.valid.store(0, std::memory_order_relaxed);
  fillSamples(target, *view.header, run, l);
  target.first = target.last = l;
  io.busy.store(1, std::memory_order_release);
  io.readStartNs = nowNs;
  raiseRead(ctx, target.data, target.capacity, uint32_t(run.length), run.offset);
  return 0;
}

// Reads one frame on the calling thread and runs the completion there too, so the state and
// statistics move on as they would from the file thread. The span points into the single-frame
// buffer and holds until the next read into it or a resize. An empty span means that the cache or
// file was busy, the frame is not there, or the read failed.
std::span<const uint8_t> ReadSampleSync(PlayerFileContext& ctx, const ReadAheadView& view, int32_t frame,
                                        uint64_t nowNs) {
  ReadAheadCache& cache = *ctx.cache;
  PlayerFileIO& io = *ctx.io;
  std::unique_lock<std::mutex> lock(cache.lock, std::try_to_lock);
  if (!lock.owns_lock() || view.header == nullptr || frame < 0 || frame >= view.frameCount ||
      io.busy.load(std::memory_order_acquire) != 0)
    return {};
  const auto smp = view.header->sample(frame);
  if (!smp) return {};
  if (cache.singleFrameCapacity < smp->second) ResizeSingleFrameBuffer(cache, smp->second);
  if (cache.singleFrame == nullptr || cache.singleFrameCapacity < smp->second) return {};
  cache.singleFrameNumber = -1;
  cache.singleFrameLength = 0;
  io.buffer = cache.singleFrame;
  io.bufferCapacity = cache.singleFrameCapacity;
  io.requestCount = smp->second;
  io.positionOffset = smp->first;
  io.busy.store(1, std::memory_order_release);
  io.readStartNs = nowNs;
  // The io fields now describe this read, so no request may be left for the file thread to run
  // with them.
  ctx.fileRequest->store(kFileRequestNone, std::memory_order_release);
  ReadFork(io);
  // Taken before the completion, which closes the file after an error and so overwrites io.result.
  const bool ok = io.result == 0;
  PlayerFileCompletion(ctx);
  if (!ok) return {};
  // Named only after success, so a lookup can't return a frame that was partly read.
  cache.singleFrameNumber = frame;
  cache.singleFrameLength = smp->second;
  return {cache.singleFrame, smp->second};
}

// Returns a view into a buffer, not a copy, so it holds only until that buffer is filled again.
// The single-frame buffer is tried when no entry matches. An empty span means that there is no
// usable data, and a miss also counts towards the reset in ScheduleReadAhead.
std::span<const uint8_t> ReadAheadLookup(ReadAheadCache& cache, int32_t frame, bool quiet) {
  const ReadAheadEntry* found = nullptr;
  for (const ReadAheadEntry& e : cache.entries)
    if (e.valid.load(std::memory_order_acquire) && e.first <= frame && frame <= e.last) found = &e;
  if (!found) {
    if (frame == cache.singleFrameNumber && cache.singleFrameLength != 0 && cache.singleFrame)
      return {cache.singleFrame, cache.singleFrameLength};
    ++cache.missCount;
    if (!quiet) {
      LogPrintf("%s frame %d:%d not found (%d)\n", cache.name.c_str(), frame, cache.lastHitEpoch,
                int(cache.missCount));
      for (const ReadAheadEntry& e : cache.entries)
        LogPrintf("  buf[%d] (%d,%d) %d-%d\n", int(e.index), int(e.valid.load(std::memory_order_relaxed)),
                  e.epoch, e.first, e.last);
    }
    return {};
  }
  cache.missCount = 0;
  // For a buffer that starts at frame 30, frame 34 is sample 4.
  const size_t j = size_t(frame - found->first);
  if (j >= found->samples.size()) return {};
  cache.lastHitEpoch = found->epoch;
  const auto [offset, length] = found->samples[j];
  if (length <= 0 || offset < 0 || uint64_t(offset) + uint64_t(length) > found->capacity) return {};
  return {found->data + offset, size_t(length)};
}

PlayerFileThread::~PlayerFileThread() {
  stop();
}

// A second call while the thread runs returns true and ignores the new hooks. Clearing stop_ lets
// it start again after stop().
bool PlayerFileThread::start(Hooks hooks) {
  if (started_) return true;
  hooks_ = std::move(hooks);
  stop_ = false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  const int rc = pthread_create(&thread_, &attr, &PlayerFileThread::entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    LogPrintf("### qt_player_file_thread: cannot start (%d)\n", rc);
    return false;
  }
  started_ = true;
  return true;
}

void PlayerFileThread::stop() {
  if (!started_) return;
  // Set before the signal, so the woken thread sees it. The join waits for a walk in progress to
  // finish, so a hook must not call stop().
  stop_ = true;
  signal();
  pthread_join(thread_, nullptr);
  started_ = false;
}

void PlayerFileThread::signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag stays set until a wait uses it up, so a signal given while the thread is working is
    // not lost.
    signalled_ = true;
  }
  cv_.notify_all();
}

void* PlayerFileThread::entry(void* self) {
  static_cast<PlayerFileThread*>(self)->run();
  return nullptr;
}

void PlayerFileThread::run() {
  SetCurrentThreadName("qt_player_file_thread");
  zelo::SetThreadTimeConstraintPolicy();
  auto wait = [this](uint64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_ || stop_.load(); });
    signalled_ = false;
  };
  // Nothing to serve until the engine registers its first handle.
  while (!stop_ && !(hooks_.hasHandles && hooks_.hasHandles())) wait(kNoHandleWaitMs);
  bool didWork = true;
  while (!stop_) {
    // After a walk that did work the next follows at once, since a completion may have raised
    // another read. The request functions above store their word without signalling, so unless
    // someone calls signal(), an idle thread finds it when this wait runs out.
    if (!didWork) wait(kIdleWaitMs);
    if (stop_) break;
    didWork = hooks_.walkHandles ? hooks_.walkHandles() : false;
  }
}

}  // namespace zelo::media
