/*
 * Turns the header of a QuickTime movie into a table of file offsets and sizes per frame, with its
 * timing, codec and the route that decides who plays it. ReadMovieHeaderAtom walks the top-level
 * atoms of the file and returns the 'moov' bytes, which ParseMovieHeader then takes apart through
 * HeaderReader and FindAtom. Every count and size in the file is checked against its atom before
 * the table behind it is read. Damage ends in fail(), which sets the Error route and names the
 * atom concerned; MovieHeader::sample() later answers where a frame lies.
 */
#include "media/MovieHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/LogPrintf.h"
#include "media/InflateBuffer.h"
#include "platform/PixelFormat.h"

namespace zelo::media {
namespace {

constexpr uint32_t kAtomHeaderBytes = 8;
// An atom whose 32-bit size is 1 keeps its real size in the 8 bytes after the type: 4 + 4 + 8 =
// 16.
constexpr uint32_t kExtendedAtomHeaderBytes = 16;
constexpr uint32_t kAtomHeaderReadBytes = 16;
constexpr uint32_t kSampleDescriptionBytes = 256;
constexpr uint32_t kSampleDescriptionExtensions = 86;  // first extension atom, from the entry's start
constexpr int32_t kMaxWidth = 16384;
constexpr int32_t kMaxHeight = 16383;
constexpr uint64_t kHeaderSlackBytes = 64;
// Stand in when the movie gives no usable frame duration: 3000 / 100 is 30 frames per second.
constexpr int32_t kDefaultTimescale = 3000;
constexpr int32_t kDefaultRate = 100;
constexpr uint64_t kNsPerSecond = 1000000000ull;

// Big-endian reads that are only made after the caller checked the range.
uint16_t be16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
  // Each byte is widened before the shift; a first byte of 0x80 or more shifted as a plain int
  // would run into the sign bit.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) {
  return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// One atom found in the header: its start and its end (exclusive).
struct Atom {
  uint64_t start = 0;
  uint64_t end = 0;
  bool found() const { return end > start; }
  uint64_t size() const { return end - start; }
};

// Field offsets count from the atom's own start, header included. An Atom from child() lies inside
// its parent, and that inside the buffer, so checking a field against the atom's size is enough.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const uint8_t> bytes) : b_(bytes) {}
  bool has(uint64_t offset, uint64_t length) const {
    // Subtracts instead of adding offset and length, since a huge length could wrap the sum and
    // pass.
    return offset <= b_.size() && length <= b_.size() - offset;
  }
  // A field of the atom, only when it lies inside the atom.
  std::optional<uint32_t> u32(const Atom& a, uint64_t at) const {
    if (at + 4 > a.size()) return std::nullopt;
    return be32(b_.data() + a.start + at);
  }
  std::optional<uint64_t> u64(const Atom& a, uint64_t at) const {
    if (at + 8 > a.size()) return std::nullopt;
    return be64(b_.data() + a.start + at);
  }
  const uint8_t* at(uint64_t offset) const { return b_.data() + offset; }
  // The child of type among the children of parent from offset childStart.
  Atom child(const Atom& parent, uint32_t type, uint64_t childStart = kAtomHeaderBytes) const {
    uint32_t size = 0;
    const int64_t at = FindAtom(b_, type, parent.start + childStart, parent.end, &size);
    if (at < 0) return {};
    return {uint64_t(at), uint64_t(at) + size};
  }

 private:
  std::span<const uint8_t> b_;
};

constexpr uint32_t atomType(const char (&s)[5]) {
  return fourCC(s);
}

std::string typeName(uint32_t t) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char(t >> (24 - 8 * i));
  return s;
}

// Whatever was parsed before the failure stays in the returned header, so callers must look at the
// route before using other fields.
MovieHeader fail(MovieHeader& h, const char* atom) {
  h.route = MovieRoute::Error;
  h.error = atom;
  LogPrintf("prepareVideo error '%.4s'\n", atom);
  return h;
}

// Goes on after short reads and interrupted calls. Reaching the end of the file before length
// bytes is a failure, even though part of dst is then filled.
bool preadAll(int fd, void* dst, size_t length, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(dst);
  while (length) {
    const ssize_t n = ::pread(fd, p, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

// Null until an opener is set; an enciphered header then fails as "cmov". Atomic, so setting it
// does not race with a parse on another thread.
std::atomic<EncipheredHeaderOpener> gOpener{nullptr};

}  // namespace

void SetEncipheredHeaderOpener(EncipheredHeaderOpener opener) {
  gOpener.store(opener);
}

// Steps from sibling to sibling without going into them: with atoms of 20 bytes at 8 and 32 bytes
// at 28, a search from 8 for the second returns 28. The result -1 covers both a missing type and a
// damaged list.
int64_t FindAtom(std::span<const uint8_t> buffer, uint32_t type, uint64_t start, uint64_t end,
                 uint32_t* size) {
  end = std::min<uint64_t>(end, buffer.size());
  uint64_t at = start;
  while (at + kAtomHeaderBytes <= end) {
    const uint32_t s = be32(buffer.data() + at);
    // A size 0 ends the list; a size below a header or past the parent is damage.
    if (s < kAtomHeaderBytes || s > end - at) return -1;
    if (be32(buffer.data() + at + 4) == type) {
      if (size) *size = s;
      return int64_t(at);
    }
    at += s;
  }
  return -1;
}

// All ends of the walk leave the loop by break, so the file is closed in one place. If fstat
// fails, the size counts as 0 and the walk stops at its first step.
std::optional<std::vector<uint8_t>> ReadMovieHeaderAtom(const std::string& path, uint64_t capacity,
                                                        uint64_t* fileSizeOut) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogPrintf("### movie '%s': cannot open (%s)\n", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  const uint64_t fileSize = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  if (fileSizeOut) *fileSizeOut = fileSize;
  std::optional<std::vector<uint8_t>> result;
  uint64_t offset = 0;
  for (;;) {
    uint8_t head[kAtomHeaderReadBytes] = {};
    // The last atom may be shorter than a full 16-byte read.
    const size_t want =
        size_t(std::min<uint64_t>(kAtomHeaderReadBytes, fileSize > offset ? fileSize - offset : 0));
    if (want < kAtomHeaderBytes || !preadAll(fd, head, want, offset)) {
      LogPrintf("### movie '%s': no header atom before the end of the file (offset %llu)\n", path.c_str(),
                (unsigned long long)offset);
      break;
    }
    uint64_t size = be32(head);
    const uint32_t type = be32(head + 4);
    uint32_t headerBytes = kAtomHeaderBytes;
    if (size == 1) {
      if (want < kExtendedAtomHeaderBytes) break;
      size = be64(head + 8);
      headerBytes = kExtendedAtomHeaderBytes;
    }
    if (size == 0 || size < headerBytes) {
      // Size 0 runs to the end of the file: no header can follow it.
      LogPrintf("### movie '%s': atom '%s' of size %llu at %llu ends the walk\n", path.c_str(),
                typeName(type).c_str(), (unsigned long long)size, (unsigned long long)offset);
      break;
    }
    if (type == atomType("moov")) {
      // Checked before the vector is made, so a damaged size cannot ask for more memory than
      // capacity. The subtraction cannot wrap, because at least 8 bytes were just read at offset.
      if (size > capacity || size > fileSize - offset) {
        LogPrintf("### movie '%s': header of %llu bytes does not fit the buffer (%llu) or the file\n",
                  path.c_str(), (unsigned long long)size, (unsigned long long)capacity);
        break;
      }
      std::vector<uint8_t> moov(static_cast<size_t>(size));
      if (!preadAll(fd, moov.data(), moov.size(), offset)) {
        LogPrintf("### movie '%s': header read failed\n", path.c_str());
        break;
      }
      result = std::move(moov);
      break;
    }
    // Keeps offset from passing fileSize, which the subtractions in the next round rely on.
    if (size > fileSize - offset) {
      LogPrintf("### movie '%s': atom '%s' reaches past the end of the file\n", path.c_str(),
                typeName(type).c_str());
      break;
    }
    offset += size;
  }
  ::close(fd);
  return result;
}

// The range test uses frameCount, which can be smaller than the tables after the movie was cropped
// or found cut short. Empty as well for a frame that reaches past the end of the file.
std::optional<std::pair<uint64_t, uint32_t>> MovieHeader::sample(int32_t i) const {
  if (i < 0 || i >= frameCount || size_t(i) >= sampleSizes.size()) return std::nullopt;
  const uint64_t offset = sampleOffsets[size_t(i)];
  const uint32_t size = sampleSizes[size_t(i)];
  if (offset > fileSize || size > fileSize - offset) return std::nullopt;
  return std::make_pair(offset, size);
}

// Works from the outside in: unpack a compressed header, pick the video track, read its timing and
// description, build the sample table, then choose the route. The order matters, as later steps
// divide by the timescale and index by the counts checked earlier.
MovieHeader ParseMovieHeader(std::span<const uint8_t> bytes, const MovieParseOptions& options) {
  MovieHeader h;
  h.fileSize = options.fileSize;
  if (bytes.size() < kAtomHeaderBytes || be32(bytes.data() + 4) != atomType("moov")) return fail(h, "moov");

  // A compressed header: 'moov' { 'cmov' { 'dcom' compressor, 'cmvd' size, bytes } }.
  std::vector<uint8_t> inflated;
  // Fixed offsets for the nesting shown: 'cmov' starts at 8, 'dcom' at 16 with its compressor at
  // 24, 'cmvd' at 28 with the unpacked size at 36, and the packed bytes start at 40. So 12 bytes
  // of 'cmvd' are not payload.
  if (bytes.size() >= 40 && be32(bytes.data() + 12) == atomType("cmov")) {
    const uint32_t compressor = be32(bytes.data() + 24);
    const uint32_t cmvdSize = be32(bytes.data() + 28);
    const uint32_t uncompressed = be32(bytes.data() + 36);
    if (cmvdSize < 12 || cmvdSize - 12 > bytes.size() - 40 || uncompressed > options.stillCapacity) {
      return fail(h, "cmov");
    }
    inflated.resize(uncompressed);
    int64_t produced = -1;
    if (compressor == atomType("zlib")) {
      produced = InflateBuffer(bytes.data() + 40, cmvdSize - 12, inflated.data(), uncompressed);
    } else if (compressor == atomType("Zelo")) {
      // Enciphered headers open with a key from the media key store.
      EncipheredHeaderOpener opener = gOpener.load();
      if (opener && opener(bytes.data() + 40, cmvdSize - 12, inflated.data(), uncompressed)) {
        produced = uncompressed;
      }
    }
    if (produced <= 0) return fail(h, "cmov");
    inflated.resize(size_t(produced));
    // From here bytes points into inflated, which must stay alive and unchanged until the return.
    bytes = inflated;
    if (bytes.size() < kAtomHeaderBytes || be32(bytes.data() + 4) != atomType("moov")) return fail(h, "cmov");
  }

  HeaderReader r(bytes);
  const uint32_t moovSize = be32(bytes.data());
  if (moovSize < kAtomHeaderBytes || moovSize > bytes.size()) return fail(h, "moov");
  const Atom moov{0, moovSize};

  // Optional: without it movieSeconds stays 0, and the cropping and the byte rate below are left
  // out.
  if (Atom mvhd = r.child(moov, atomType("mvhd")); mvhd.found()) {
    const auto timescale = r.u32(mvhd, 20);
    const auto duration = r.u32(mvhd, 24);
    // A zero timescale leaves the movie length unknown (0) rather than dividing.
    if (timescale && duration && *timescale) h.movieSeconds = double(*duration) / *timescale;
  }

  Atom videoMedia;
  uint64_t from = kAtomHeaderBytes;
  for (Atom trak = r.child(moov, atomType("trak"), from); trak.found();
       trak = r.child(moov, atomType("trak"), from)) {
    // Offsets passed to child() count from the parent's start; trak.end can serve directly only
    // because moov starts at 0.
    from = trak.end;
    const Atom mdia = r.child(trak, atomType("mdia"));
    if (!mdia.found()) return fail(h, "mdia");
    const Atom hdlr = r.child(mdia, atomType("hdlr"));
    if (!hdlr.found()) return fail(h, "hdlr");
    const uint32_t subtype = r.u32(hdlr, 16).value_or(0);
    if (subtype == atomType("soun")) ++h.soundTracks;
    if (subtype == atomType("vide")) {
      // Only the first video track is kept. A second one sends the movie to the controller below,
      // before any sample table is read.
      if (h.videoTracks++ == 0) videoMedia = mdia;
    }
  }
  if (h.videoTracks == 0) return fail(h, "trak");
  if (h.videoTracks > 1) {
    h.route = MovieRoute::Controller;
    return h;
  }

  const Atom mdhd = r.child(videoMedia, atomType("mdhd"));
  const uint32_t mdhdVersion = mdhd.found() ? r.u32(mdhd, 8).value_or(0) >> 24 : 0;
  // Version 1 stores its two dates in 8 bytes each, not 4, which moves the timescale from 20 to
  // 28.
  const auto timescale = mdhd.found() ? r.u32(mdhd, mdhdVersion == 1 ? 28 : 20) : std::nullopt;
  if (!timescale || *timescale == 0 || *timescale > INT32_MAX) return fail(h, "mdhd");
  h.timescale = int32_t(*timescale);

  const Atom minf = r.child(videoMedia, atomType("minf"));
  if (!minf.found()) return fail(h, "minf");
  const Atom stbl = r.child(minf, atomType("stbl"));
  if (!stbl.found()) return fail(h, "stbl");
  const Atom stsd = r.child(stbl, atomType("stsd"));
  if (!stsd.found()) return fail(h, "stsd");
  const Atom stts = r.child(stbl, atomType("stts"));
  if (!stts.found()) return fail(h, "stts");
  const Atom stsz = r.child(stbl, atomType("stsz"));
  if (!stsz.found()) return fail(h, "stsz");
  const Atom stsc = r.child(stbl, atomType("stsc"));
  Atom chunkOffsets = r.child(stbl, atomType("stco"));
  if (!chunkOffsets.found()) {
    chunkOffsets = r.child(stbl, atomType("co64"));
    if (!chunkOffsets.found()) return fail(h, "co64");
    h.wideOffsets = true;
  }
  const char* offsetAtom = h.wideOffsets ? "co64" : "stco";

  // Sample durations: a 64-bit sum, so long movies cannot wrap it.
  if (const auto n = r.u32(stts, 12); n && *n >= 1 && *n <= INT32_MAX) {
    if (16 + uint64_t(*n) * 8 > stts.size()) return fail(h, "stts");
    uint64_t counts = 0;
    for (uint32_t i = 0; i < *n; ++i) {
      const uint64_t count = *r.u32(stts, 16 + uint64_t(i) * 8);
      const uint64_t duration = *r.u32(stts, 20 + uint64_t(i) * 8);
      h.trackDuration += count * duration;
      counts += count;
    }
    if (counts) {
      const uint64_t rate = (h.trackDuration + counts / 2) / counts;
      h.rate = int32_t(std::min<uint64_t>(rate, INT32_MAX));
    }
  }

  // The first sample description entry.
  if (stsd.size() < 16 + kSampleDescriptionExtensions) return fail(h, "stsd");
  const uint64_t entryStart = stsd.start + 16;
  const uint32_t entrySize = be32(r.at(entryStart));
  // The smallest of the entry's claimed size, the room left in 'stsd' and 256 bytes; the extension
  // walk below stays within it.
  const uint64_t entryLimit =
      std::min<uint64_t>({uint64_t(entrySize), stsd.end - entryStart, uint64_t(kSampleDescriptionBytes)});
  if (entryLimit < kSampleDescriptionExtensions) return fail(h, "stsd");
  const uint8_t* entry = r.at(entryStart);
  h.sampleDescription.assign(entry,
                             entry + std::min<uint64_t>(kSampleDescriptionBytes, stsd.end - entryStart));
  h.codec = be32(entry + 4);
  h.depth = int16_t(be16(entry + 82));
  // A length byte followed by room for 31 characters. The cap keeps a damaged length from running
  // into the depth field at 82, since 51 + 31 = 82.
  const uint8_t nameLength = std::min<uint8_t>(entry[50], 31);
  h.codecName.assign(reinterpret_cast<const char*>(entry + 51), nameLength);
  h.codecName = h.codecName.c_str();  // stops at an embedded terminator
  // Widths are stored as 16 bits; read them unsigned so 16385 is seen as such.
  h.width = be16(entry + 32);
  h.height = be16(entry + 34);
  if (h.width > kMaxWidth || h.height > kMaxHeight) {
    LogPrintf("Error: Movie is larger than 16k limit: %0hd x %0hd\n", short(h.width), short(h.height));
    return fail(h, offsetAtom);
  }
  h.decodeWidth = h.width;
  // Looks for the pixel aspect ratio: spacings of 4 and 3 give 1.333. A size below 8 stops the
  // walk, as it could otherwise stand still.
  for (uint64_t at = kSampleDescriptionExtensions; at + 8 <= entryLimit;) {
    const uint32_t size = be32(entry + at);
    if (size < 8 || size > entryLimit - at) break;
    if (be32(entry + at + 4) == atomType("pasp") && size >= 16) {
      const uint32_t hSpacing = be32(entry + at + 8), vSpacing = be32(entry + at + 12);
      if (hSpacing && vSpacing) h.pixelAspectRatio = float(double(hSpacing) / vSpacing);
    }
    at += size;
  }

  // Sample sizes.
  const auto constant = r.u32(stsz, 12);
  const auto count = r.u32(stsz, 16);
  if (!constant || !count || *count > INT32_MAX) return fail(h, "stsz");
  h.constantSampleSize = *constant;
  const uint64_t frames = *count;
  // A constant size of 0 means that each sample has its own 4-byte entry, so the table must hold
  // them all.
  if (h.constantSampleSize == 0 && 20 + frames * 4 > stsz.size()) return fail(h, "stsz");
  // The offset table is held in the player's still buffer after the header.
  const uint64_t tableStart = (uint64_t(moovSize) + 15) / 16 * 16;
  // Rounds the header up to 16 bytes and adds one offset more than there are frames: 1000 header
  // bytes and 10 frames with 4-byte offsets give 1008 + 44 + 64 = 1116. The capacity test after it
  // also limits the frame count before the vectors grow, which matters when a constant size leaves
  // no table to check against.
  h.headerBytesUsed = tableStart + (frames + 1) * (h.wideOffsets ? 8 : 4) + kHeaderSlackBytes;
  if (h.headerBytesUsed > options.stillCapacity) return fail(h, offsetAtom);
  h.sampleSizes.resize(size_t(frames));
  for (uint64_t i = 0; i < frames; ++i) {
    h.sampleSizes[size_t(i)] = h.constantSampleSize ? h.constantSampleSize : *r.u32(stsz, 20 + i * 4);
  }

  // Chunk offsets, and the samples in each chunk.
  const auto chunkCount = r.u32(chunkOffsets, 12);
  const uint64_t entryBytes = h.wideOffsets ? 8 : 4;
  // chunkOffset() dereferences without a check, so the whole table must be known to fit here.
  if (!chunkCount || 16 + uint64_t(*chunkCount) * entryBytes > chunkOffsets.size())
    return fail(h, offsetAtom);
  auto chunkOffset = [&](uint64_t c) {
    return h.wideOffsets ? *r.u64(chunkOffsets, 16 + c * 8) : uint64_t(*r.u32(chunkOffsets, 16 + c * 4));
  };
  h.sampleOffsets.reserve(size_t(frames) + 1);
  if (!stsc.found()) {
    // Without 'stsc' each chunk holds one sample, so there must be at least as many chunks as
    // frames.
    if (*chunkCount < frames) return fail(h, offsetAtom);
    for (uint64_t i = 0; i < frames; ++i) h.sampleOffsets.push_back(chunkOffset(i));
  } else {
    const auto entries = r.u32(stsc, 12);
    if (!entries || 16 + uint64_t(*entries) * 12 > stsc.size()) return fail(h, "stsc");
    // Entry e applies from its first chunk, counted from 1, until the next entry's. With entries
    // (1, 4 samples) and (3, 2 samples), chunks 1 and 2 hold 4 each and later ones 2. Chunks are
    // visited in order, so e only moves forward.
    uint64_t e = 0;
    uint64_t running = 0;
    for (uint64_t c = 0; c < *chunkCount && h.sampleOffsets.size() < frames; ++c) {
      const uint64_t chunkNumber = c + 1;
      while (e + 1 < *entries && *r.u32(stsc, 16 + (e + 1) * 12) <= chunkNumber) ++e;
      const uint64_t offset = chunkOffset(c);
      if (offset < running) {
        LogPrintf("warning! non monotonic at %d (%d, %d)\n", int(h.sampleOffsets.size() + 1), int(running),
                  int(offset));
      }
      running = offset;
      const uint64_t perChunk = *entries ? *r.u32(stsc, 16 + e * 12 + 4) : 0;
      for (uint64_t s = 0; s < perChunk && h.sampleOffsets.size() < frames; ++s) {
        h.sampleOffsets.push_back(running);
        // The samples of a chunk lie back to back: a chunk at 1000 with sizes 300 and 200 gives
        // offsets 1000 and 1300, and leaves running at 1500.
        running += h.sampleSizes[h.sampleOffsets.size() - 1];
      }
    }
    // Fewer chunks than the samples need: the movie cannot be located.
    if (h.sampleOffsets.size() < frames) return fail(h, offsetAtom);
  }
  // One extra entry marks the end of the last sample, so sampleOffsets is one longer than
  // sampleSizes.
  h.sampleOffsets.push_back(frames ? h.sampleOffsets.back() + h.sampleSizes.back() : 0);
  h.frameCount = int32_t(frames);

  // Must come before the divisions by rate and timescale that follow.
  if (h.rate == 0) {
    h.timescale = kDefaultTimescale;
    h.rate = kDefaultRate;
  }
  // A rate of 100 at timescale 2500 gives 40,000,000 ns. Both factors stem from values capped at
  // INT32_MAX, so the 64-bit product cannot overflow.
  h.framePeriodNs = int64_t(uint64_t(h.rate) * kNsPerSecond / uint64_t(h.timescale));
  h.trackSeconds = double(h.trackDuration) / h.timescale;
  // The movie may be shorter than its track: 250 frames over 10 s, cropped to 8 s, leave 200. The
  // sample tables keep all entries.
  if (h.movieSeconds != 0 && h.movieSeconds < h.trackSeconds) {
    h.frameCount = int32_t(double(h.frameCount) * h.movieSeconds / h.trackSeconds);
    h.cropped = true;
  }
  h.rateCode = int32_t(256ll * h.timescale / h.rate);
  // Keeps the fraction that framePeriodNs cuts off: 1001 at timescale 30000 is 33,366,666.67 ns
  // here.
  h.platformFramePeriodNs = 1e9 * h.rate / h.timescale;

  const double fps = h.framesPerSecond();
  // Codecs not listed go to the controller and are not refused.
  switch (h.codec) {
    case fourCC("Hap1"):
    case fourCC("Hap5"):
    case fourCC("HapY"):
    case fourCC("HapM"):
    case fourCC("HapA"):
      h.hapType = h.codec;
      h.route = MovieRoute::Hap;
      break;
    case fourCC("apch"):
    case fourCC("apcn"):
    case fourCC("apcs"):
    case fourCC("apco"):
      if (h.width % 2) {
        LogPrintf("ProRes422 codec, width not div by 2!\n");
        // Only the decoding width is made even, 1919 becoming 1920; width still holds the
        // picture's real size.
        h.decodeWidth = h.width + 1;
      }
      h.route = MovieRoute::Session;
      break;
    case fourCC("ap4h"):
    case fourCC("ap4x"):
    case fourCC("dvc "):
    case fourCC("dvcp"):
    case fourCC("dvpp"):
    case fourCC("jpeg"):
      h.route = MovieRoute::Session;
      break;
    case fourCC("tiff"):
      h.route = MovieRoute::Still;
      h.rateCode = 0;
      break;
    default:
      h.route = MovieRoute::Controller;
  }
  // A movie cut short (a copy that did not finish) plays the frames up to the
  // first one the file does not hold; one without any cannot play.
  if (h.route != MovieRoute::Controller && h.fileSize > 0) {
    // With 250 frames listed and the first 180 inside the file, frameCount becomes 180 and
    // listedFrames 250. The file size must be known for this, since sample() measures against it.
    // A movie listing no frames fails here as well.
    int32_t held = 0;
    while (held < h.frameCount && h.sample(held)) ++held;
    if (held == 0) return fail(h, "mdat");
    if (held < h.frameCount) {
      h.listedFrames = h.frameCount;
      h.frameCount = held;
    }
  }
  // The cap comes before the conversion, because a double beyond the range of uint32_t has no
  // defined result.
  if (h.movieSeconds > 0)
    h.bytesPerSecond = uint32_t(std::min<double>(h.fileSize / h.movieSeconds, UINT32_MAX));
  if (fps > 0) h.bytesPerTwoFrames = uint32_t(std::min<double>(h.bytesPerSecond * 2.0 / fps, UINT32_MAX));
  // About a third of a second of frames, rounded: 25 fps gives 8 and 50 fps gives 17.
  h.readBatch = int32_t(fps / 3 + 0.5);
  return h;
}

}  // namespace zelo::media
