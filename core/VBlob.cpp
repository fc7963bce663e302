/*
 * Holds reference-counted memory blocks that begin with a VBlobHeader, and stamps, compares,
 * prints and checks them. A stamp is the time in seconds, a sequence number that separates stamps
 * within one second, a console number and a checksum; the clock behind the sequence is shared by
 * the whole process under its own lock. Lengths stated in a header are capped by the real block
 * size before payload bytes are read. Changing a header field does not renew the stamp, so Stamp()
 * has to follow the last change.
 */
#include "core/VBlob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/ConsoleLogSink.h"
#include "core/VLogFrontEnds.h"

namespace {

constexpr int kSanityKind = 0;
constexpr uint32_t kSanityNoBlock = 1;
constexpr uint32_t kSanityFatalHeader = 0x80000000;
constexpr uint32_t kSanityWrongClass = 0x8000;
constexpr uint32_t kSanityWrongSubID = 0x4000;
constexpr uint32_t kSanityWrongIndex = 0x2000;
constexpr uint32_t kSanityTooLong = 0x400000;
constexpr uint32_t kSanityBadChecksum = 0x800000;
constexpr int kConsoleNumberOffset = 9000;  // console numbers above this are shown less it
constexpr size_t kDumpWordsPerLine = 16;
constexpr size_t kHexHeaderChars = 25;
constexpr size_t kHexStampChars = 19;

// Copies the two bytes, so p may be at an odd address; the result is in the machine's own byte
// order.
uint16_t wordAt(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

struct StampClock {
  std::mutex lock;
  // Tells the first stamp from a later one; without it a first stamp at second 0 would match
  // lastTime and start at 1.
  bool stamped = false;
  uint32_t lastTime = 0;
  uint16_t lastSequence = 0;
};

StampClock& stampClock() {
  static StampClock clock;
  return clock;
}

}  // namespace

// Adds 16-bit words modulo 65536, leaving out word 0 and the last whole word: a length of 24 bytes
// has words 0 to 11, of which 1 to 10 are summed. The length is the smaller of the header's own
// and the bytes available.
uint16_t VBlobChecksum(const VBlobHeader* header, size_t available) {
  if (!header) return 0;
  size_t length = header->length < available ? header->length : available;
  // Below 4 bytes the loop bound length / 2 - 2 would wrap to a huge unsigned value; 6 bytes is
  // the shortest length with a word to add.
  if (length < 6) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(header);
  uint16_t sum = 0;
  for (size_t w = 1; w <= length / 2 - 2; ++w) sum = static_cast<uint16_t>(sum + wordAt(bytes + 2 * w));
  return sum;
}

uint32_t VBlobTimeNow() {
  return static_cast<uint32_t>(static_cast<int32_t>(std::time(nullptr) - kBlobEpochUnixSeconds));
}

void StampVBlobHeaderAt(VBlobHeader* header, size_t available, uint32_t seconds) {
  if (!header) return;
  uint16_t sequence;
  {
    StampClock& c = stampClock();
    std::lock_guard<std::mutex> guard(c.lock);
    // Three stamps at second 500 get 0, 1 and 2, and the next at 501 starts again at 0. The lock
    // covers both the test and the update, so two threads cannot draw the same number.
    sequence = (c.stamped && c.lastTime == seconds) ? static_cast<uint16_t>(c.lastSequence + 1) : 0;
    c.stamped = true;
    c.lastTime = seconds;
    c.lastSequence = sequence;
  }
  header->sequence = sequence;
  header->time = seconds;
  header->console = 0;
  // Taken last, because the sum runs over header words and has to see the new sequence, time and
  // console.
  header->checksum = VBlobChecksum(header, available);
}

void StampVBlobHeader(VBlobHeader* header, size_t available) {
  StampVBlobHeaderAt(header, available, VBlobTimeNow());
}

void StampVBlobHeader(VBlobHeader* header) {
  if (header) StampVBlobHeader(header, header->length);
}

// Stamps a bare header that holds nothing but its length, so the caller gets a fresh time and
// sequence without a blob. It draws from the shared clock like any other stamp.
VBlobStamp MakeBlobStamp() {
  VBlobHeader scratch{};
  scratch.length = kVBlobHeaderBytes;
  StampVBlobHeader(&scratch, sizeof scratch);
  return {scratch.checksum, scratch.sequence, scratch.time, 0};
}

// ---- VBlob ---------------------------------------------------------------

VBlob::VBlob(void* block, size_t blockSize, uint16_t a16, uint8_t a8)
    : attribute16(a16),
      attribute8(a8),
      block_(static_cast<uint8_t*>(block)),
      blockSize_(block ? blockSize : 0) {}

// Builds header and payload in one zeroed block; with a null payload the payload bytes stay zero.
// If the size does not fit or memory runs out, it returns early without a block, so callers need
// to test Data() before relying on the contents.
VBlob::VBlob(uint16_t classID, uint16_t subID, uint32_t index, uint16_t version, uint32_t payloadLength,
             uint16_t a16, uint8_t a8, const void* payload)
    : attribute16(a16), attribute8(a8) {
  // The header's length field has 32 bits and counts the header too, so a sum beyond that is
  // refused before it can wrap.
  if (payloadLength > UINT32_MAX - kVBlobHeaderBytes) return;
  const size_t size = size_t{kVBlobHeaderBytes} + payloadLength;
  block_ = static_cast<uint8_t*>(std::calloc(1, size));
  if (!block_) return;
  blockSize_ = size;
  VBlobHeader* h = header();
  h->classID = classID;
  h->subID = subID;
  h->index = index;
  h->version = version;
  h->length = static_cast<uint32_t>(size);
  if (payload && payloadLength) std::memcpy(block_ + kVBlobHeaderBytes, payload, payloadLength);
  Stamp();
}

// Uses free(), so a block handed to the other constructor must come from malloc or calloc and
// belongs to the blob from then on.
VBlob::~VBlob() {
  std::free(block_);
}

// Returns the count from before the call. A result of 1 or less means the object is gone, so old
// is kept in a local and the blob must have been made with new.
int32_t VBlob::Release() {
  int32_t old = refCount_--;
  if (old <= 1) delete this;
  return old;
}

void VBlob::Stamp() {
  if (VBlobHeader* h = header()) StampVBlobHeader(h, blockSize_);
}

// The copy starts with one reference, owned by the caller. With newIndex 0 it is identical byte
// for byte, stamp included; another index is written and the copy is stamped anew.
VBlob* VBlob::Clone(uint32_t newIndex) const {
  if (!block_) return nullptr;
  // malloc(0) may return null, which would look like a lack of memory.
  void* copy = std::malloc(blockSize_ ? blockSize_ : 1);
  if (!copy) return nullptr;
  std::memcpy(copy, block_, blockSize_);
  VBlob* blob = new VBlob(copy, blockSize_, attribute16, attribute8);
  blob->refCount_ = 1;
  if (newIndex && blob->hasHeader()) {
    blob->header()->index = newIndex;
    blob->Stamp();
  }
  return blob;
}

// The smaller of the stated length and the block size, so a header that claims too much cannot
// lead readers past the block.
size_t VBlob::Length() const {
  if (!block_) return 0;
  if (!hasHeader()) return blockSize_;
  size_t stated = Header()->length;
  return stated < blockSize_ ? stated : blockSize_;
}

const uint8_t* VBlob::Payload() const {
  return Length() > kVBlobHeaderBytes ? block_ + kVBlobHeaderBytes : nullptr;
}

size_t VBlob::PayloadLength() const {
  return Length() > kVBlobHeaderBytes ? Length() - kVBlobHeaderBytes : 0;
}

// Does nothing without a header, like the setters below.
void VBlob::SetClass(uint16_t v) {
  if (VBlobHeader* h = header()) h->classID = v;
}
void VBlob::SetSubID(uint16_t v) {
  if (VBlobHeader* h = header()) h->subID = v;
}
void VBlob::SetVersion(uint16_t v) {
  if (VBlobHeader* h = header()) h->version = v;
}
void VBlob::SetIndex(uint32_t v) {
  if (VBlobHeader* h = header()) h->index = v;
}

// Compares payloads and ignores class, index and stamp. Both the stated and the capped lengths
// must agree; two blobs with no payload but equal lengths are the same.
bool VBlob::SameData(const void* otherBlock, size_t otherSize) const {
  if (!hasHeader() || !otherBlock || otherSize < kVBlobHeaderBytes) return false;
  VBlobHeader other;
  // Copied because otherBlock may not be aligned for a header.
  std::memcpy(&other, otherBlock, sizeof other);
  const size_t otherLength = other.length < otherSize ? other.length : otherSize;
  if (other.length != Header()->length || otherLength != Length()) return false;
  if (Length() <= kVBlobHeaderBytes) return true;
  return std::memcmp(block_ + kVBlobHeaderBytes, static_cast<const uint8_t*>(otherBlock) + kVBlobHeaderBytes,
                     Length() - kVBlobHeaderBytes) == 0;
}

bool VBlob::SameStamp(const VBlobHeader& a, const VBlobHeader& b) {
  return a.checksum == b.checksum && a.console == b.console && a.sequence == b.sequence && a.time == b.time;
}

// Two missing headers count as equal, one missing as different. The stamp takes part, so equal
// content stamped twice differs here.
bool VBlob::HeaderEquals(const VBlob* a, const VBlob* b) {
  const VBlobHeader* ha = a ? a->Header() : nullptr;
  const VBlobHeader* hb = b ? b->Header() : nullptr;
  if (!ha || !hb) return !ha && !hb;
  return std::memcmp(ha, hb, sizeof(VBlobHeader)) == 0;
}

// Newer means the same class, subID, version, index and console, with a stamp 1 to 60 seconds
// later: time 100 beats 40, but 101 does not. Within one second the higher sequence wins. A blob
// whose other side has no header is newer whatever it holds.
bool VBlob::IsNewerThan(const VBlob* other) const {
  const VBlobHeader* o = other ? other->Header() : nullptr;
  if (!o) return true;
  const VBlobHeader* h = Header();
  if (!h) return false;
  if (h->classID != o->classID || h->subID != o->subID || h->version != o->version || h->index != o->index ||
      h->time == 0 || h->console != o->console)
    return false;
  // Signed 64-bit, as the unsigned difference would wrap when the other stamp is later.
  const int64_t later = int64_t{h->time} - int64_t{o->time};
  constexpr int64_t kNewerWindowSeconds = 60;
  if (later >= 1 && later <= kNewerWindowSeconds) return true;
  return later == 0 && h->sequence > o->sequence;
}

VBlobStamp VBlob::StampOf() const {
  const VBlobHeader* h = Header();
  if (!h) return {};
  return {h->checksum, h->sequence, h->time, h->console};
}

std::string VBlob::DumpText(int lineLimit) const {
  const VBlobHeader* h = Header();
  if (!h) return {};
  char part[128];
  std::string out;
  std::snprintf(part, sizeof part, "Blob for Class: %d ", h->classID);
  out += part;
  if (h->subID == kVBlobSubIDEdit) {
    out += "(Edit) ";
  } else if (h->subID == kVBlobSubIDLabels) {
    out += "Labels ";
  } else if (h->subID != 0) {
    std::snprintf(part, sizeof part, "Unknown/Invalid SubID: %i ", h->subID);
    out += part;
  }
  // 9001 is shown as 1, while 9000 and below are shown as they are.
  const int console = h->console > kConsoleNumberOffset ? h->console - kConsoleNumberOffset : h->console;
  std::snprintf(part, sizeof part, "time: %s Console: %d Seq: %d ", "", console, h->sequence);
  out += part;
  std::snprintf(part, sizeof part, "Index: %d Version: %d  Length: %d ", static_cast<int>(h->index),
                h->version, static_cast<int>(h->length));
  out += part;

  const uint8_t* payload = Payload();
  const size_t n = PayloadLength();
  if (!payload || lineLimit <= 0) return out;
  size_t offset = 0;
  // Up to 16 words, or 32 bytes, go on a line. A payload of 40 bytes takes two lines, the second
  // headed 000020; with lineLimit 1 the second is replaced by "...".
  for (int line = 0; offset < n; ++line) {
    if (line == lineLimit) {
      out += "...";
      break;
    }
    std::snprintf(part, sizeof part, "\n  %06X -", static_cast<unsigned>(offset));
    out += part;
    for (size_t w = 0; w < kDumpWordsPerLine && offset < n; ++w) {
      // A last odd byte has no partner and is printed as two digits, so wordAt() does not read
      // past the payload.
      if (offset + 1 < n) {
        std::snprintf(part, sizeof part, " %04X", wordAt(payload + offset));
        offset += 2;
      } else {
        std::snprintf(part, sizeof part, " %02X", payload[offset]);
        offset += 1;
      }
      out += part;
    }
  }
  return out;
}

// Fills buffer with as much as fits and ends it with a zero; a buffer of 25 bytes or fewer, or a
// blob without a header, gives an empty string. Unlike DumpText(), it prints payload bytes in
// memory order.
void VBlob::DumpHex(char* buffer, size_t size, bool withStamp) const {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  const VBlobHeader* h = Header();
  if (size <= kHexHeaderChars || !h) return;
  size_t pos = 0;
  // Five groups of four digits and a space make 25 characters. Index and length are masked to 16
  // bits, since larger values would print more digits and break that count.
  pos += static_cast<size_t>(std::snprintf(buffer, size, "%04X %04X %04X %04X %04X ", h->classID, h->subID,
                                           h->version, h->index & 0xFFFF, h->length & 0xFFFF));
  if (withStamp && size - pos > kHexStampChars)
    pos += static_cast<size_t>(
        std::snprintf(buffer + pos, size - pos, "%04X %04X %08X ", h->checksum, h->sequence, h->time));
  const uint8_t* payload = Payload();
  const size_t n = PayloadLength();
  static const char kHex[] = "0123456789ABCDEF";
  // A round writes at most three characters, a space and two digits, so more than 4 free bytes
  // leave room for the closing zero.
  for (size_t k = 0; k < n && size - pos > 4; ++k) {
    if (k % 4 == 0) buffer[pos++] = ' ';
    buffer[pos++] = kHex[payload[k] >> 4];
    buffer[pos++] = kHex[payload[k] & 15];
  }
  buffer[pos] = 0;
}

// ---- Sanity check --------------------------------------------------------

uint32_t BlobSanity(const VBlob* blob, uint16_t classID, uint16_t subID, uint32_t index, uint32_t length) {
  if (!blob) return 0;
  if (!blob->Data()) {
    ConsoleLog(kSanityKind, "\xE2\x80\xA2 Blob Sanity. Zero Data Ptr");
    return kSanityNoBlock;
  }
  if (length >= 1 && length < kVBlobHeaderBytes) {
    ConsoleLog(kSanityKind, "\xE2\x80\xA2 Blob Sanity. Fatal Header Error 1");
    return kSanityFatalHeader;
  }
  const VBlobHeader* h = blob->Header();
  if (!h || h->length < kVBlobHeaderBytes) {
    ConsoleLog(kSanityKind, "\xE2\x80\xA2 Blob Sanity. Fatal Header Error 2");
    return kSanityFatalHeader;
  }
  if (h->length > blob->BlockSize()) {
    VLogPrintf(kSanityKind,
               "\xE2\x80\xA2 Blob Sanity. Fatal Header Error 3: header length %u, block holds %zu bytes",
               h->length, blob->BlockSize());
    return kSanityFatalHeader;
  }

  uint32_t code = 0;
  if (h->classID != classID) code |= kSanityWrongClass;
  if (h->subID != subID) code |= kSanityWrongSubID;
  if (index != 0 && h->index != index) code |= kSanityWrongIndex;
  // Only a blob longer than expected is reported; a shorter one passes.
  if (length != 0 && length < h->length) {
    ConsoleLog(kSanityKind, "\xE2\x80\xA2 Blob Sanity. Fatal Length Error 1");
    code += kSanityTooLong;
  }
  // A header that was never stamped carries no checksum to test.
  const bool stamped = h->checksum || h->time || h->sequence || h->console;
  if (stamped && h->checksum != blob->Checksum()) code += kSanityBadChecksum;
  if (code) VLogValue(kSanityKind, "x\xE2\x80\xA2 Blob Sanity.  Code: ", code);
  return code;
}
