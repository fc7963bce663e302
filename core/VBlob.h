#pragma once
// Stored console data: a 24-byte header followed by a payload, held by a
// reference-counted VBlob. Profiles are kept as blobs; the console library
// writes the same header into its streams. Header fields are little-endian.

#include <cstddef>
#include <cstdint>
#include <string>

struct VBlobHeader {
  uint16_t checksum;  // sum of the words from offset 2 up to the block's last word
  uint16_t classID;   // kind of payload
  uint16_t subID;     // 0 none, 1 edit data, 220 labels
  uint16_t sequence;  // stamp number within its second
  uint32_t time;      // stamp time, whole seconds since 1 January 2001 (0 = never stamped)
  uint16_t version;
  uint16_t console;  // 0 after a local stamp
  uint32_t index;    // record index within its class
  uint32_t length;   // whole block in bytes, header included
};
static_assert(sizeof(VBlobHeader) == 24);
static_assert(offsetof(VBlobHeader, classID) == 2 && offsetof(VBlobHeader, subID) == 4 &&
              offsetof(VBlobHeader, sequence) == 6 && offsetof(VBlobHeader, time) == 8 &&
              offsetof(VBlobHeader, version) == 12 && offsetof(VBlobHeader, console) == 14 &&
              offsetof(VBlobHeader, index) == 16 && offsetof(VBlobHeader, length) == 20);

constexpr uint32_t kVBlobHeaderBytes = sizeof(VBlobHeader);
constexpr uint16_t kVBlobSubIDEdit = 1;
constexpr uint16_t kVBlobSubIDLabels = 220;
// Seconds between 1 January 1970 and 1 January 2001.
constexpr int64_t kBlobEpochUnixSeconds = 978307200;

struct VBlobStamp {
  uint16_t checksum = 0;
  uint16_t sequence = 0;
  uint32_t time = 0;
  uint16_t console = 0;
};

// The checksum of a block of `available` bytes whose header names its
// length: the words 1 to L/2 - 2, L the smaller of the two; 0 below 6 bytes.
uint16_t VBlobChecksum(const VBlobHeader* header, size_t available);

// Stamps the header with the current time: sequence 0 in a new second, one
// more than the process's previous stamp within the same second; console 0;
// then the checksum. Thread-safe. `available` bounds the checksum when the
// block may be shorter than its header says.
void StampVBlobHeader(VBlobHeader* header);
void StampVBlobHeader(VBlobHeader* header, size_t available);
// The same at a given time (seconds since 1 January 2001).
void StampVBlobHeaderAt(VBlobHeader* header, size_t available, uint32_t seconds);
// Seconds since 1 January 2001, now.
uint32_t VBlobTimeNow();
// Stamps a scratch header: its checksum, sequence and time.
VBlobStamp MakeBlobStamp();

class VBlob {
 public:
  // Takes over a malloc'd block of `blockSize` bytes. Every read stays
  // within the smaller of that size and the header's length.
  VBlob(void* block, size_t blockSize, uint16_t attribute16 = 0, uint8_t attribute8 = 0);
  // A new block of 24 + payloadLength bytes, header filled and stamped
  // (payload zeroed, or copied from `payload`). No block when allocation
  // fails.
  VBlob(uint16_t classID, uint16_t subID, uint32_t index, uint16_t version, uint32_t payloadLength,
        uint16_t attribute16 = 0, uint8_t attribute8 = 0, const void* payload = nullptr);
  virtual ~VBlob();
  VBlob(const VBlob&) = delete;
  VBlob& operator=(const VBlob&) = delete;

  void Retain() { ++refCount_; }
  // Drops a reference; at the last one the blob deletes itself (it must
  // have been made with new). Answers the count before.
  int32_t Release();
  int32_t RefCount() const { return refCount_; }

  void Stamp();
  // A new blob (count 1) over a copy of the block; a non-zero index is
  // written into the copy, which is then stamped. Null without a block.
  VBlob* Clone(uint32_t newIndex = 0) const;

  const VBlobHeader* Header() const {
    return hasHeader() ? reinterpret_cast<const VBlobHeader*>(block_) : nullptr;
  }
  const uint8_t* Data() const { return block_; }
  // Bytes that may be read: the smaller of the block's size and its length.
  size_t Length() const;
  size_t BlockSize() const { return blockSize_; }
  const uint8_t* Payload() const;
  size_t PayloadLength() const;
  bool HasNoPayload() const { return PayloadLength() == 0; }

  void SetClass(uint16_t v);
  void SetSubID(uint16_t v);
  void SetVersion(uint16_t v);
  void SetIndex(uint32_t v);

  uint16_t Checksum() const { return hasHeader() ? VBlobChecksum(Header(), blockSize_) : 0; }
  // Lengths agree and every payload byte is equal.
  bool SameData(const void* otherBlock, size_t otherSize) const;
  static bool SameStamp(const VBlobHeader& a, const VBlobHeader& b);
  static bool HeaderEquals(const VBlob* a, const VBlob* b);
  // A stamp of the same record from the same console, 1 to 60 s later (or
  // the same second with a higher sequence); true against a missing one.
  bool IsNewerThan(const VBlob* other) const;
  VBlobStamp StampOf() const;

  // "Blob for Class: 189 Index: ..." with up to `lineLimit` lines of payload.
  std::string DumpText(int lineLimit) const;
  // Header fields, optionally the stamp, then payload bytes, in hex; always
  // terminated, never past `size`.
  virtual void DumpHex(char* buffer, size_t size, bool withStamp) const;

  uint16_t attribute16 = 0;
  uint8_t attribute8 = 0;
  uint8_t flags = 0;
  uint32_t word = 0;

 private:
  bool hasHeader() const { return block_ && blockSize_ >= kVBlobHeaderBytes; }
  VBlobHeader* header() { return hasHeader() ? reinterpret_cast<VBlobHeader*>(block_) : nullptr; }

  uint8_t* block_ = nullptr;
  size_t blockSize_ = 0;
  int32_t refCount_ = 0;
};

// Checks a blob against what the caller expects (an index or length of 0
// is not checked) and reports any problem to the console log:
//   1 no block; 0x80000000 a broken header; 0x8000 wrong class, 0x4000
//   wrong sub ID, 0x2000 wrong index, 0x400000 longer than expected,
//   0x800000 a stamped header whose checksum does not match.
uint32_t BlobSanity(const VBlob* blob, uint16_t classID, uint16_t subID, uint32_t index, uint32_t length);
