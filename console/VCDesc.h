#pragma once
// The typed descriptor stream: the console library's self-describing byte
// format. A descriptor is a run of keyed, typed entries ended by two zero
// bytes; a list entry holds a nested descriptor. Console profile blobs, the
// device parts of profiles and wheel configurations are stored in it.
//
// Entry layout: head byte (bit 7 16-bit key, bit 6 has data, bit 5 inline
// byte, bit 4 little-endian, bits 0-3 small key), type byte (bit 7 16-bit
// length field, bits 0-6 type code) or the inline value, the 16-bit key,
// the length field of a variable-length type, the data, a pad byte to an
// even size. A descriptor may start with the tag "KMDS", which is skipped.
//
// A VCDesc points into a buffer the caller keeps alive; reading never
// copies. The navigation and typed reads trust the lengths they find: run
// VCDescValidate over anything that came from outside first. Only
// VCDescFindKeyBounded and the validation walks check lengths themselves.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/TaggedTime.h"
#include "core/VString.h"

class ConsoleChannelSet;
class DmxChannelSet;

// Type codes.
enum : uint16_t {
  kVCDescNull = 0,
  kVCDescList = 1,
  kVCDescSInt8 = 2,
  kVCDescPackedTime = 3,
  kVCDescString = 4,
  kVCDescSInt16 = 5,
  kVCDescSInt32 = 6,
  kVCDescFloat32 = 7,
  kVCDescFloat64 = 8,
  kVCDescListV6 = 9,
  kVCDesc2DecimalFixed = 10,
  kVCDescSInt8Vector = 11,
  kVCDescData = 12,
  kVCDescSInt16Vector = 13,
  kVCDescSInt32Vector = 14,
  kVCDescFloat32Vector = 15,
  kVCDescFloat64Vector = 16,
  kVCDescByte = 17,
  kVCDescUInt16 = 18,
  kVCDescUInt32 = 19,
  kVCDescByteVector = 20,
  kVCDescUInt16Vector = 21,
  kVCDescUInt32Vector = 22,
  kVCDescFunctionFilter = 23,
  kVCDescFunctionFilterShort = 24,
  kVCDescCompressed = 25,
  kVCDescUTCDateTime = 26,
  kVCDescShortQuad = 27,
  kVCDescCueSpec = 28,
  kVCDescConstant = 29,
  kVCDesc3DecimalFixed = 30,
  kVCDescUInt64 = 31,
  kVCDescSInt64 = 32,
  kVCDescMaxType = 32,
};

// Validation error bits; bits above 0xFFFF end the walk.
enum : uint32_t {
  kVCDescErrEmpty = 0x1,
  kVCDescErrKeyTooLarge = 0x2,
  kVCDescErrLeftover = 0x4,
  kVCDescErrBadType = 0x10000,
  kVCDescErrHeaderTooLarge = 0x20000,
  kVCDescErrBadVectorSize = 0x40000,
  kVCDescErrNullEntry = 0x80000,
  kVCDescErrEntryTooLarge = 0x100000,
  kVCDescErrBeyondEnd = 0x200000,
  kVCDescErrNullDesc = 0x10000000,
};

// Log kind of the invalid-length line.
constexpr int kVCDescLengthLogKind = 134;
// Entries claiming more than this are refused by the bounded lookup.
constexpr uint32_t kVCDescMaxEntryBytes = 0x7FFFFFF;
// Inflated sizes above this are refused whatever the stream claims.
constexpr uint64_t kVCDescMaxInflatedBytes = 1ull << 30;
// zlib's largest expansion of a stream.
constexpr uint64_t kVCDescMaxZlibRatio = 1032;

struct VCDesc {
  const uint8_t* mData = nullptr;
};

// Two zero bytes: what every lookup gives when it finds nothing.
extern const uint8_t VCDescEmptyEntry[2];
inline VCDesc VCDescEmpty() {
  return VCDesc{VCDescEmptyEntry};
}

struct VCDescInfo {
  uint16_t type = 0;
  uint16_t key = 0;
  uint32_t entrySize = 0;
  uint32_t storedSize = 0;
  uint32_t elementCount = 0;
  const uint8_t* data = nullptr;
  const uint8_t* next = nullptr;
};

// --- Navigation ------------------------------------------------------------
VCDesc VCDescBegin(const void* descriptor);
bool VCDescIsEnd(VCDesc d);  // null, or the end marker
uint16_t VCDescKey(VCDesc d);
uint16_t VCDescType(VCDesc d);
bool VCDescIsInline(VCDesc d);
bool VCDescIsBigEndian(VCDesc d);
uint16_t VCDescOrder16(VCDesc d, uint16_t stored);
VCDesc VCDescNext(VCDesc d);
VCDesc VCDescFindKey(VCDesc d, uint16_t key);
VCDesc VCDescFindKeyBounded(VCDesc d, uint16_t key, const void* end);
VCDesc VCDescChildren(VCDesc d, uint16_t* keyOut = nullptr);
VCDesc VCDescChild(VCDesc d, uint32_t n);
VCDesc VCDescFindChild(VCDesc d, uint16_t key);
uint32_t VCDescChildIndex(VCDesc d, uint16_t key);
uint32_t VCDescChildCount(VCDesc d);
uint32_t VCDescCount(VCDesc d);
bool VCDescIsList(VCDesc d);

uint32_t VCDescHeaderSize(VCDesc d);
uint32_t VCDescStoredSize(VCDesc d);
uint32_t VCDescEntrySize(VCDesc d);
const uint8_t* VCDescDataPtr(VCDesc d);
uint32_t VCDescDataSize(VCDesc d);
uint32_t VCDescElementCount(VCDesc d);
void VCDescEntryInfo(VCDesc d, VCDescInfo* info);
// Whether a type code has a length field, and the data size of the others.
bool VCDescIsVariableType(uint16_t type);
uint32_t VCDescFixedSize(uint16_t type);
uint32_t VCDescElementSize(uint16_t type);

// --- Typed reads -----------------------------------------------------------
uint32_t VCDescInteger(VCDesc d);
int32_t VCDescInt32(VCDesc d);
int16_t VCDescInt16(VCDesc d);
uint16_t VCDescUInt16(VCDesc d);
int64_t VCDescInt64(VCDesc d);
uint64_t VCDescUInt64(VCDesc d);
float VCDescFloat32(VCDesc d);
double VCDescFloat64(VCDesc d);
uint8_t VCDescByte(VCDesc d);
bool VCDescBool(VCDesc d);
uint32_t VCDescTime(VCDesc d, bool* isCount = nullptr);
int32_t VCDescHundredths(VCDesc d);
int32_t VCDescCueValue(VCDesc d);
TaggedTime VCDescTaggedTime(VCDesc d);
uint16_t VCDescTaggedCode(VCDesc d);
uint16_t VCDescConstant(VCDesc d);
uint64_t VCDescUTCDateTime(VCDesc d);
std::array<uint8_t, 16> VCDescFunctionFilter(VCDesc d);
std::array<uint8_t, 4> VCDescFourCC(VCDesc d);
float VCDescVectorElement(VCDesc d, uint32_t i);
bool VCDescIsVector(VCDesc d);
bool VCDescIsFloat(VCDesc d);
bool VCDescIsInteger(VCDesc d);

// --- Strings and data ------------------------------------------------------
VStr255 VCDescVStr255(VCDesc d);
void VCDescGetString(VCDesc d, VStr255& out);
// At most size - 1 bytes and a terminator; nothing for size 0.
void VCDescCString(VCDesc d, char* buffer, size_t size);
// A length byte and at most min(maximum, 255) bytes.
void VCDescPString(VCDesc d, uint8_t* buffer, int maximum);
// The text when it is ASCII (nullopt otherwise); "" for other types.
std::optional<std::string> VCDescCFString(VCDesc d);
// The stored text of a String entry as it is (for UTF-8 texts).
std::string VCDescStdString(VCDesc d);

uint32_t VCDescCopyBytes(VCDesc d, void* buffer, uint32_t n);
uint32_t VCDescCopyInflated(VCDesc d, void* buffer, uint32_t size);
// A copy of the data, inflated for a compressed entry (exactly its stored
// uncompressed length, else nullopt); nullopt without data or for size 0.
std::optional<std::vector<uint8_t>> VCDescCopyData(VCDesc d);
// The data of an entry: owned when inflated, else a view of the entry's
// bytes (the descriptor must outlive it). Empty without data or when
// inflation fails.
class VCDescCFDataView {
 public:
  VCDescCFDataView() = default;
  explicit VCDescCFDataView(std::vector<uint8_t> owned) : owned_(std::move(owned)), isOwned_(true) {}
  explicit VCDescCFDataView(std::span<const uint8_t> view) : view_(view) {}
  std::span<const uint8_t> Bytes() const { return isOwned_ ? std::span<const uint8_t>(owned_) : view_; }
  bool Owns() const { return isOwned_; }

 private:
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> view_;
  bool isOwned_ = false;
};
VCDescCFDataView VCDescCFData(VCDesc d);
// An owned buffer with the data, inflated for a compressed entry; nullopt
// without data.
using VCDescHandleBuffer = std::vector<uint8_t>;
std::optional<VCDescHandleBuffer> VCDescHandle(VCDesc d);

// --- Channel sets as lists of ranges ---------------------------------------
void VCDescReadRange(VCDesc& cursor, int32_t& first, int32_t& last);
int VCDescConsoleChannelSet(VCDesc d, ConsoleChannelSet& set);
int VCDescDmxChannelSet(VCDesc d, DmxChannelSet& set);

// --- Console messages with a descriptor payload ----------------------------
constexpr uint8_t kVCDescMessageID = 250;
constexpr uint32_t kVCDescMessageDescOffset = 12;
constexpr uint32_t kVCDescMessageCountOffset = 11;
uint16_t VCDescMessageKey(const uint8_t* message, bool raw);
bool VCDescClearMessage(uint8_t* message);

// --- Validation ------------------------------------------------------------
// Error bits (0: valid); with dump the text dump goes to standard output.
// Never reads past data + totalLength.
uint32_t VCDescValidate(const void* data, uint32_t totalLength, uint32_t maxKey, bool dump);
// The same over the older layout (5-bit small keys, always big-endian,
// children directly at a list's data).
uint32_t VCDescValidateV6(const void* data, uint32_t totalLength, uint32_t maxKey, bool dump);
uint32_t VCDescCheckV6(const void* data, uint32_t totalLength);
