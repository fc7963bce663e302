/*
 * Reads and checks descriptors: byte streams of keyed, typed entries that end with two zero bytes
 * and nest through list entries. Small helpers decode the head of an entry, from which navigation
 * finds the next entry or the children of a list. The typed reads go through raw(), which gathers
 * type, byte order and data of the current entry, and give a zero or empty result for a type they
 * do not accept. Walker checks a whole buffer against its length, in the current or the older
 * layout. Apart from VCDescFindKeyBounded, navigation takes no end address and follows the stored
 * lengths, so these must be right beforehand.
 */
#include "console/VCDesc.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/ChannelSet.h"
#include "core/VLogFrontEnds.h"

const uint8_t VCDescEmptyEntry[2] = {0, 0};

namespace {

// Bits of the head byte. The low four bits hold a small key (five in the older layout), so a key
// above 15 needs kHeadBigKey and two more header bytes.
constexpr uint8_t kHeadBigKey = 0x80;
constexpr uint8_t kHeadHasData = 0x40;
constexpr uint8_t kHeadInline = 0x20;
constexpr uint8_t kHeadLittle = 0x10;
constexpr uint8_t kType16BitLength = 0x80;
constexpr char kTag[4] = {'K', 'M', 'D', 'S'};
// Nesting deeper than this is treated as damage: no writer goes past 32.
constexpr int kMaxValidateDepth = 256;

const char kInvalidLength[] = "Ignoring data with invalid descriptor stream length.";

// Byte order of one layout: the current one reads bit 4 of the head byte,
// the older one is always big-endian with 5-bit small keys.
struct Layout {
  bool v6 = false;
};

uint16_t rd16(const uint8_t* p, bool little) {
  return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}
uint32_t rd32(const uint8_t* p, bool little) {
  return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
uint64_t rd64(const uint8_t* p, bool little) {
  uint64_t a = rd32(p, little), b = rd32(p + 4, little);
  return little ? (b << 32 | a) : (a << 32 | b);
}

// Both bytes must be zero: an inline entry with key 0 and value 0 starts with 0x20 and is
// therefore not taken for the end.
bool atEnd(const uint8_t* p) {
  return !p || (p[0] == 0 && p[1] == 0);
}
bool isInline(const uint8_t* p) {
  return p[0] & kHeadInline;
}
// In the older layout this bit belongs to the 5-bit key, so it must not be read as a byte order.
bool isLittle(const uint8_t* p, Layout l) {
  return !l.v6 && (p[0] & kHeadLittle);
}
// An inline entry keeps its value in the second byte, where other entries keep their type, so its
// type is fixed as a byte.
uint16_t typeOf(const uint8_t* p) {
  return isInline(p) ? uint16_t(kVCDescByte) : uint16_t(p[1] & 0x7F);
}

uint16_t keyOf(const uint8_t* p, Layout l) {
  if (p[0] & kHeadBigKey) return rd16(p + 2, isLittle(p, l));
  return l.v6 ? (p[0] & 0x1F) : (p[0] & 0x0F);
}

// Header size from the head and type bytes alone.
uint32_t headerSize(const uint8_t* p) {
  // The length field counts as header: a string with a big key and a 16-bit length has 2 + 2 + 2 =
  // 6 bytes before its text. The field is counted even when the entry is marked as having no data.
  uint32_t size = (p[0] & kHeadBigKey) ? 4 : 2;
  if (isInline(p)) return size;
  uint16_t type = typeOf(p);
  if (type != 0 && VCDescIsVariableType(type)) size += (p[1] & kType16BitLength) ? 2 : 4;
  return size;
}

uint32_t storedSize(const uint8_t* p, Layout l) {
  if (isInline(p)) return 1;
  if (!(p[0] & kHeadHasData)) return 0;
  uint16_t type = typeOf(p);
  if (type == 0) return 0;
  if (!VCDescIsVariableType(type)) return VCDescFixedSize(type);
  // The length field follows the key, so the whole header must be readable before this is called;
  // bounded callers compare headerSize first.
  const uint8_t* lengthField = p + ((p[0] & kHeadBigKey) ? 4 : 2);
  return (p[1] & kType16BitLength) ? rd16(lengthField, isLittle(p, l)) : rd32(lengthField, isLittle(p, l));
}

uint64_t entrySize(const uint8_t* p, Layout l) {
  if (isInline(p)) return headerSize(p);
  // Widened to 64 bits so that a damaged 32-bit length cannot wrap to a small size. The total is
  // rounded up to an even number: a 4-byte header with 5 bytes of text takes 10.
  uint64_t size = uint64_t(headerSize(p)) + storedSize(p, l);
  return (size + 1) & ~uint64_t(1);
}

const uint8_t* dataPtr(const uint8_t* p) {
  if (isInline(p)) return p + 1;
  if (!(p[0] & kHeadHasData)) return nullptr;
  return p + headerSize(p);
}

const uint8_t* skipTag(const uint8_t* p) {
  return (p && std::memcmp(p, kTag, 4) == 0) ? p + 4 : p;
}

bool isListType(uint16_t type) {
  return type == kVCDescList || type == kVCDescListV6;
}

// Floats to integers: toward zero, saturated, NaN as 0.
int64_t truncToInt64(double v) {
  if (std::isnan(v)) return 0;
  // Converting a double outside the int64_t range is undefined in C++, so both ends are cut off
  // before the cast.
  if (v >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// The stored bits of the current entry, for the typed reads.
struct Raw {
  uint16_t type = 0;
  bool ok = false;  // has data
  bool little = true;
  const uint8_t* data = nullptr;
  uint32_t stored = 0;
  // These reads check the stored size first, so an entry too short for its type gives 0 instead of
  // bytes past its end.
  uint8_t u8() const { return stored >= 1 ? data[0] : 0; }
  uint16_t u16() const { return stored >= 2 ? rd16(data, little) : 0; }
  uint32_t u32() const { return stored >= 4 ? rd32(data, little) : 0; }
  uint64_t u64() const { return stored >= 8 ? rd64(data, little) : 0; }
  float f32() const {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double f64() const {
    uint64_t bits = u64();
    double f;
    std::memcpy(&f, &bits, 8);
    return f;
  }
  double floatValue() const { return type == kVCDescFloat32 ? double(f32()) : f64(); }
  int64_t truncated() const { return truncToInt64(floatValue()); }
  bool isByte() const { return type == kVCDescByte; }
};

Raw raw(VCDesc d) {
  Raw r;
  if (VCDescIsEnd(d)) return r;
  const uint8_t* p = d.mData;
  r.type = typeOf(p);
  r.little = isLittle(p, {});
  r.data = dataPtr(p);
  r.stored = r.data ? storedSize(p, {}) : 0;
  r.ok = r.data != nullptr;
  return r;
}

// Shared by the float and double reads. The decimal types are scaled here: a stored 1250 gives
// 12.5 with two decimals and 1.25 with three. A type outside the list gives 0.
template <class F>
F floatRead(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case kVCDescByte:
      return F(r.u8());
    case kVCDescSInt8:
      return F(int8_t(r.u8()));
    case kVCDescSInt16:
      return F(int16_t(r.u16()));
    case kVCDescSInt32:
      return F(int32_t(r.u32()));
    case kVCDescFloat32:
      return F(r.f32());
    case kVCDescFloat64:
      return F(r.f64());
    case kVCDesc2DecimalFixed:
      return F(r.u32()) / F(100);
    case kVCDesc3DecimalFixed:
      return F(r.u32()) / F(1000);
    case kVCDescUInt16:
      return F(r.u16());
    case kVCDescUInt32:
      return F(r.u32());
    case kVCDescUTCDateTime:
    case kVCDescUInt64:
      return F(r.u64());
    case kVCDescSInt64:
      return F(int64_t(r.u64()));
    default:
      return 0;
  }
}

// Inflates a compressed entry's stream into `out` (room `room`); the bytes
// produced, or -1 when zlib reports an error.
long inflateInto(const uint8_t* stream, uint32_t streamSize, uint8_t* out, uint32_t room) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = streamSize;
  z.next_out = out;
  z.avail_out = room;
  int rc = inflate(&z, Z_FINISH);
  long produced = long(room - z.avail_out);
  inflateEnd(&z);
  // A full output buffer counts as success even if the stream goes on, which lets
  // VCDescCopyInflated fetch just the start of an entry. With Z_FINISH, zlib reports that case as
  // Z_BUF_ERROR.
  if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_out == 0) || (rc == Z_OK && z.avail_out == 0))
    return produced;
  return -1;
}

// The uncompressed length a compressed entry claims, when it is one we
// are willing to allocate for.
std::optional<uint32_t> plausibleInflatedLength(const Raw& r) {
  if (r.stored < 4) return std::nullopt;
  uint32_t length = r.u32();
  uint64_t stream = r.stored - 4;
  // The first four bytes hold the claimed length and the rest is the zlib stream. The claim is
  // tested before any allocation, with a 64-bit product that cannot wrap; an empty stream can only
  // claim 0 bytes.
  if (length > kVCDescMaxInflatedBytes || uint64_t(length) > stream * kVCDescMaxZlibRatio) {
    VLogPrintf(2, "Refusing compressed descriptor data claiming %u bytes from a %llu-byte stream.", length,
               static_cast<unsigned long long>(stream));
    return std::nullopt;
  }
  return length;
}

std::optional<std::vector<uint8_t>> inflateEntry(const Raw& r) {
  auto length = plausibleInflatedLength(r);
  if (!length) return std::nullopt;
  std::vector<uint8_t> out(*length);
  long produced = inflateInto(r.data + 4, r.stored - 4, out.data(), *length);
  // A stream that ends early is refused too, so callers get the full claimed length or nothing.
  if (produced < 0 || uint32_t(produced) != *length) return std::nullopt;
  return out;
}

}  // namespace

// --- Navigation ------------------------------------------------------------

bool VCDescIsVariableType(uint16_t type) {
  // storedSize asks this first and VCDescFixedSize second, so a type belongs in one of the two
  // lists; in neither, it counts as having no data bytes.
  switch (type) {
    case 1:
    case 4:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 20:
    case 21:
    case 22:
    case 25:
      return true;
    default:
      return false;
  }
}

// Types 2 and 17 hold one byte but occupy two, which keeps the entry size even without rounding.
uint32_t VCDescFixedSize(uint16_t type) {
  switch (type) {
    case 2:
    case 3:
    case 5:
    case 17:
    case 18:
    case 29:
      return 2;
    case 6:
    case 7:
    case 10:
    case 19:
    case 24:
    case 28:
    case 30:
      return 4;
    case 8:
    case 26:
    case 27:
    case 31:
    case 32:
      return 8;
    case 23:
      return 16;
    default:
      return 0;
  }
}

uint32_t VCDescElementSize(uint16_t type) {
  switch (type) {
    case 2:
    case 11:
    case 17:
    case 20:
      return 1;
    case 3:
    case 5:
    case 13:
    case 18:
    case 21:
    case 29:
      return 2;
    case 6:
    case 7:
    case 10:
    case 14:
    case 15:
    case 19:
    case 22:
    case 24:
    case 28:
    case 30:
      return 4;
    case 8:
    case 16:
    case 26:
    case 27:
    case 31:
    case 32:
      return 8;
    case 23:
      return 16;
    default:
      return 0;
  }
}

VCDesc VCDescBegin(const void* descriptor) {
  return VCDesc{skipTag(static_cast<const uint8_t*>(descriptor))};
}

bool VCDescIsEnd(VCDesc d) {
  return atEnd(d.mData);
}
uint16_t VCDescKey(VCDesc d) {
  return VCDescIsEnd(d) ? 0 : keyOf(d.mData, {});
}
uint16_t VCDescType(VCDesc d) {
  return VCDescIsEnd(d) ? 0 : typeOf(d.mData);
}
bool VCDescIsInline(VCDesc d) {
  return !VCDescIsEnd(d) && isInline(d.mData);
}
bool VCDescIsBigEndian(VCDesc d) {
  return !VCDescIsEnd(d) && !(d.mData[0] & kHeadLittle);
}
uint16_t VCDescOrder16(VCDesc d, uint16_t stored) {
  // Recovers the bytes as they lay in memory and reads them in the entry's order, so the result is
  // right on a host of either byte order. At the end marker little-endian is assumed.
  uint8_t b[2];
  std::memcpy(b, &stored, 2);
  return rd16(b, !VCDescIsBigEndian(d));
}
bool VCDescIsList(VCDesc d) {
  return !VCDescIsEnd(d) && !isInline(d.mData) && isListType(typeOf(d.mData));
}

uint32_t VCDescHeaderSize(VCDesc d) {
  return VCDescIsEnd(d) ? 0 : headerSize(d.mData);
}
uint32_t VCDescStoredSize(VCDesc d) {
  return VCDescIsEnd(d) ? 0 : storedSize(d.mData, {});
}
uint32_t VCDescEntrySize(VCDesc d) {
  return VCDescIsEnd(d) ? 0 : uint32_t(entrySize(d.mData, {}));
}
const uint8_t* VCDescDataPtr(VCDesc d) {
  return VCDescIsEnd(d) ? nullptr : dataPtr(d.mData);
}

uint32_t VCDescDataSize(VCDesc d) {
  Raw r = raw(d);
  // For compressed data this is the claimed inflated length from the first four bytes;
  // VCDescStoredSize gives the bytes actually held.
  if (r.type == kVCDescCompressed && !isInline(d.mData)) return r.u32();
  return r.stored;
}

uint32_t VCDescElementCount(VCDesc d) {
  if (VCDescIsEnd(d)) return 0;
  uint32_t element = VCDescElementSize(VCDescType(d));
  return element ? VCDescStoredSize(d) / element : 0;
}

void VCDescEntryInfo(VCDesc d, VCDescInfo* info) {
  *info = VCDescInfo{};
  if (VCDescIsEnd(d)) return;
  info->type = VCDescType(d);
  info->key = VCDescKey(d);
  info->entrySize = VCDescEntrySize(d);
  info->storedSize = VCDescStoredSize(d);
  info->elementCount = VCDescElementCount(d);
  info->data = VCDescDataPtr(d);
  info->next = d.mData + info->entrySize;
}

VCDesc VCDescNext(VCDesc d) {
  // Staying put at the end marker lets callers step more than once without testing, as
  // VCDescMessageKey does.
  if (VCDescIsEnd(d)) return d;
  return VCDesc{d.mData + entrySize(d.mData, {})};
}

VCDesc VCDescFindKey(VCDesc d, uint16_t key) {
  if (VCDescIsEnd(d)) return VCDescEmpty();
  // Key 0 asks for the following entry instead of a search, so entries without a key cannot be
  // looked up here. A failed search returns the cursor on the end marker.
  if (key == 0) return VCDescNext(d);
  while (!VCDescIsEnd(d)) {
    if (VCDescKey(d) == key) return d;
    d = VCDescNext(d);
  }
  return d;
}

VCDesc VCDescFindKeyBounded(VCDesc d, uint16_t key, const void* endAddress) {
  const uint8_t* start = d.mData;
  const uint8_t* end = static_cast<const uint8_t*>(endAddress);
  if (!start) return VCDescEmpty();
  auto invalid = [] {
    VLogPrintf(kVCDescLengthLogKind, "%s", kInvalidLength);
    return VCDescEmpty();
  };
  if (start > end || end - start < 2) return invalid();
  if (atEnd(start)) return VCDescEmpty();
  const uint8_t* p = start;
  // Steps over the entry at p, or fails when it leaves [start, end).
  auto step = [&](const uint8_t*& q) {
    // The header must fit before entrySize may read the length field in it. The extra 2 keeps room
    // for an end marker: a 10-byte entry needs 12 bytes left.
    if (uint64_t(end - q) < headerSize(q)) return false;
    uint64_t size = entrySize(q, {});
    if (size > kVCDescMaxEntryBytes || size + 2 > uint64_t(end - q)) return false;
    q += size;
    return true;
  };
  if (key == 0) return step(p) ? VCDesc{p} : invalid();
  while (true) {
    if (end - p < 2) return invalid();
    if (atEnd(p)) return VCDesc{p};
    if (uint64_t(end - p) < headerSize(p)) return invalid();
    if (keyOf(p, {}) == key) return VCDesc{p};
    if (!step(p)) return invalid();
  }
}

VCDesc VCDescChildren(VCDesc d, uint16_t* keyOut) {
  if (keyOut) *keyOut = VCDescKey(d);
  // A cursor that is not on a list is returned unchanged, so the result is the entry itself,
  // followed by its neighbours, and not an empty list.
  if (!VCDescIsList(d)) return d;
  const uint8_t* data = dataPtr(d.mData);
  if (!data) return VCDescEmpty();
  // Lists of this type begin with a 32-bit child count, which VCDescChildCount reads.
  if (typeOf(d.mData) == kVCDescListV6) data += 4;
  return VCDesc{skipTag(data)};
}

VCDesc VCDescChild(VCDesc d, uint32_t n) {
  if (!VCDescIsList(d)) return d;
  // Children are numbered from 1, matching VCDescChildIndex, where 0 means not found.
  if (n == 0) return VCDescEmpty();
  VCDesc c = VCDescChildren(d);
  for (uint32_t i = 1; i < n && !VCDescIsEnd(c); ++i) c = VCDescNext(c);
  return VCDescIsEnd(c) ? VCDescEmpty() : c;
}

VCDesc VCDescFindChild(VCDesc d, uint16_t key) {
  if (!VCDescIsList(d)) return VCDescEmpty();
  for (VCDesc c = VCDescChildren(d); !VCDescIsEnd(c); c = VCDescNext(c))
    if (VCDescKey(c) == key) return c;
  return VCDescEmpty();
}

uint32_t VCDescChildIndex(VCDesc d, uint16_t key) {
  if (!VCDescIsList(d)) return 0;
  uint32_t i = 1;
  for (VCDesc c = VCDescChildren(d); !VCDescIsEnd(c); c = VCDescNext(c), ++i)
    if (VCDescKey(c) == key) return i;
  return 0;
}

uint32_t VCDescChildCount(VCDesc d) {
  if (!VCDescIsList(d)) return 1;
  // This list type states its count, which is returned without walking the children; other lists
  // are counted entry by entry.
  if (typeOf(d.mData) == kVCDescListV6) {
    const uint8_t* data = dataPtr(d.mData);
    return data ? rd32(data, isLittle(d.mData, {})) : 0;
  }
  return VCDescCount(VCDescChildren(d));
}

uint32_t VCDescCount(VCDesc d) {
  uint32_t n = 0;
  for (; !VCDescIsEnd(d); d = VCDescNext(d)) ++n;
  return n;
}

// --- Typed reads -----------------------------------------------------------

// The same widening as VCDescUInt64, kept to 32 bits.
uint32_t VCDescInteger(VCDesc d) {
  return uint32_t(VCDescUInt64(d));
}

int32_t VCDescInt32(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 17:
      return r.u8();
    case 2:
      return int8_t(r.u8());
    case 5:
      return int16_t(r.u16());
    case 18:
      return r.u16();
    case 6:
    case 10:
    case 19:
    case 28:
    case 30:
      return int32_t(r.u32());
    case 7:
    case 8:
      // Truncates toward zero, then keeps the low 32 bits: -1.5 gives -1, and 5000000000.0 gives
      // 705032704.
      return int32_t(uint32_t(r.truncated()));
    case 31:
    case 32:
      return int32_t(uint32_t(r.u64()));
    default:
      return 0;
  }
}

// Wider integers keep their low 16 bits, so 70000 gives 4464. The decimal types and type 28, which
// VCDescInt32 accepts, give 0 here.
int16_t VCDescInt16(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 17:
      return r.u8();
    case 2:
      return int8_t(r.u8());
    case 5:
    case 18:
      return int16_t(r.u16());
    case 6:
    case 19:
      return int16_t(uint16_t(r.u32()));
    case 31:
    case 32:
      return int16_t(uint16_t(r.u64()));
    case 7:
    case 8:
      return int16_t(uint16_t(r.truncated()));
    default:
      return 0;
  }
}

uint16_t VCDescUInt16(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 17:
      return r.u8();
    case 5:
    case 18:
      return r.u16();
    case 6:
    case 19:
      return uint16_t(r.u32());
    case 31:
    case 32:
      return uint16_t(r.u64());
    case 7:
    case 8:
      return uint16_t(r.truncated());
    default:
      return 0;
  }
}

int64_t VCDescInt64(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 17:
      return r.u8();
    case 2:
      return int8_t(r.u8());
    case 5:
      return int16_t(r.u16());
    case 6:
    case 10:
    case 28:
    case 30:
      return int32_t(r.u32());
    case 18:
      return r.u16();
    case 19:
      return r.u32();
    case 7:
    case 8:
      return int32_t(uint32_t(r.truncated()));
    case 31:
    case 32:
      return int64_t(r.u64());
    default:
      return 0;
  }
}

// Signed types come back as their bits with no sign extension: an SInt16 of -1 gives 65535, while
// VCDescInt64 gives -1. VCDescInteger inherits this.
uint64_t VCDescUInt64(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 2:
    case 17:
      return r.u8();
    case 5:
    case 18:
      return r.u16();
    case 6:
    case 10:
    case 19:
    case 28:
    case 30:
      return r.u32();
    case 7:
    case 8:
      return uint32_t(r.truncated());
    case 26:
      // Takes the 32-bit field at offset 2 of the eight stored bytes, in the entry's byte order,
      // and leaves out the 16 bits on either side.
      return r.stored >= 6 ? rd32(r.data + 2, r.little) : 0;
    case 31:
    case 32:
      return r.u64();
    default:
      return 0;
  }
}

float VCDescFloat32(VCDesc d) {
  return floatRead<float>(d);
}
double VCDescFloat64(VCDesc d) {
  return floatRead<double>(d);
}

uint8_t VCDescByte(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 17:
      return r.u8();
    case 5:
    case 18:
      return uint8_t(r.u16());
    case 6:
    case 19:
      return uint8_t(r.u32());
    case 31:
    case 32:
      return uint8_t(r.u64());
    case 7:
    case 8:
      return uint8_t(r.truncated());
    default:
      return 0;
  }
}

bool VCDescBool(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return false;
  switch (r.type) {
    case 2:
    case 17:
      return r.u8() != 0;
    case 5:
    case 18:
      return r.u16() != 0;
    case 6:
    case 19:
      return r.u32() != 0;
    case 7:
      // Floats are compared as they are, not truncated first, so 0.5 is true although the integer
      // reads give 0 for it.
      return r.f32() != 0;
    case 8:
      return r.f64() != 0;
    case 31:
    case 32:
      return r.u64() != 0;
    default:
      return false;
  }
}

// Gives hundredths of a second. Packed codes are decoded, integers are returned as they stand, and
// floats are taken as seconds and cut to a whole number first, so 2.7 gives 200. *isCount is set
// only for a flagged packed code, whose value reads as 0.
uint32_t VCDescTime(VCDesc d, bool* isCount) {
  if (isCount) *isCount = false;
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 17:
      return r.u8();
    case 3:
      return uint32_t(DecodeDescriptorTime(r.u16(), isCount));
    case 5:
    case 18:
      return r.u16();
    case 6:
    case 19:
    case 30:
      return r.u32();
    case 7:
    case 8:
      return uint32_t(r.truncated() * 100);
    case 31:
    case 32:
      return uint32_t(r.u64());
    default:
      return 0;
  }
}

// Like VCDescTime but signed, and packed times are not decoded: they give 0. A two-decimal number
// already counts hundredths, so its stored integer is returned unscaled: 12.5 is held as 1250.
int32_t VCDescHundredths(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 2:
    case 17:
      return r.u8();
    case 5:
      return int16_t(r.u16());
    case 18:
      return r.u16();
    case 6:
    case 10:
    case 19:
      return int32_t(r.u32());
    case 7:
    case 8:
      return int32_t(uint32_t(r.truncated() * 100));
    case 31:
    case 32:
      return int32_t(uint32_t(r.u64()));
    default:
      return 0;
  }
}

// Settles three types itself and leaves the rest to VCDescHundredths: type 2 gives 0, type 5 is
// read unsigned, so -1 gives 65535, and type 28, for which VCDescHundredths gives 0, keeps its 32
// bits.
int32_t VCDescCueValue(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 2:
      return 0;
    case 5:
      return r.u16();
    case 28:
      return int32_t(r.u32());
    default:
      return VCDescHundredths(d);
  }
}

TaggedTime VCDescTaggedTime(VCDesc d) {
  Raw r = raw(d);
  // A packed code passes through unchanged, so flagged and special forms survive; decoding and
  // encoding again would lose them. Other types are encoded from hundredths: a byte of 150 gives
  // 0x4096, and an entry without data 0x8000.
  if (r.ok && r.type == kVCDescPackedTime) return r.u16();
  return EncodeDescriptorTime(VCDescTime(d), false);
}

// Wider types get both top bits set, which makes the result a special code with 14 free bits: a
// UInt16 of 50 gives 0xC032. A byte is returned as it is and so stays in the no-time range.
uint16_t VCDescTaggedCode(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return 0;
  switch (r.type) {
    case 17:
      return r.u8();
    case 3:
    case 5:
    case 18:
      return uint16_t(r.u16() | 0xC000);
    case 6:
    case 19:
    case 30:
      return uint16_t(r.u32() | 0xC000);
    case 31:
    case 32:
      return uint16_t(r.u64() | 0xC000);
    case 7:
    case 8:
      return uint16_t(uint16_t(r.truncated()) | 0xC000);
    default:
      return 0;
  }
}

uint16_t VCDescConstant(VCDesc d) {
  Raw r = raw(d);
  return r.ok && r.type == kVCDescConstant ? r.u16() : 0;
}

uint64_t VCDescUTCDateTime(VCDesc d) {
  Raw r = raw(d);
  return r.ok && r.type == kVCDescUTCDateTime ? r.u64() : 0;
}

std::array<uint8_t, 16> VCDescFunctionFilter(VCDesc d) {
  std::array<uint8_t, 16> out{};
  Raw r = raw(d);
  if (r.ok && r.type == kVCDescFunctionFilter && r.stored >= 16) std::memcpy(out.data(), r.data, 16);
  return out;
}

std::array<uint8_t, 4> VCDescFourCC(VCDesc d) {
  std::array<uint8_t, 4> out{};
  Raw r = raw(d);
  if (r.ok) std::memcpy(out.data(), r.data, r.stored < 4 ? r.stored : 4);
  return out;
}

float VCDescVectorElement(VCDesc d, uint32_t i) {
  Raw r = raw(d);
  if (!VCDescIsVector(d)) return i == 0 ? VCDescFloat32(d) : 0.0f;
  if (!r.ok || i >= VCDescElementCount(d)) return 0;
  const uint8_t* e = r.data + size_t(i) * VCDescElementSize(r.type);
  switch (r.type) {
    case 13:
      return float(int16_t(rd16(e, r.little)));
    case 14:
      return float(int32_t(rd32(e, r.little)));
    case 15: {
      uint32_t bits = rd32(e, r.little);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case 16: {
      uint64_t bits = rd64(e, r.little);
      double f;
      std::memcpy(&f, &bits, 8);
      return float(f);
    }
    case 20:
      return float(e[0]);
    case 21:
      return float(rd16(e, r.little));
    case 22:
      return float(rd32(e, r.little));
    default:
      return 0;
  }
}

bool VCDescIsVector(VCDesc d) {
  switch (VCDescType(d)) {
    case 13:
    case 14:
    case 15:
    case 16:
    case 20:
    case 21:
    case 22:
      return !VCDescIsInline(d);
    default:
      return false;
  }
}

bool VCDescIsFloat(VCDesc d) {
  switch (VCDescType(d)) {
    case 7:
    case 8:
    case 15:
    case 16:
      return !VCDescIsInline(d);
    default:
      return false;
  }
}

bool VCDescIsInteger(VCDesc d) {
  if (VCDescIsEnd(d)) return false;
  switch (VCDescType(d)) {
    case 2:
    case 5:
    case 6:
    case 13:
    case 14:
    case 17:
    case 18:
    case 19:
    case 31:
    case 32:
      return true;
    default:
      return false;
  }
}

// --- Strings and data ------------------------------------------------------

namespace {
// The view points into the descriptor itself and has no terminator, so it must not outlive that
// memory. An entry of another type gives an empty view.
std::string_view stringBytes(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok || r.type != kVCDescString || VCDescIsInline(d)) return {};
  return {reinterpret_cast<const char*>(r.data), r.stored};
}
}  // namespace

VStr255 VCDescVStr255(VCDesc d) {
  VStr255 s;
  VCDescGetString(d, s);
  return s;
}

void VCDescGetString(VCDesc d, VStr255& out) {
  std::string_view text = stringBytes(d);
  out.Assign(text.data(), int(text.size() > 255 ? 255 : text.size()));
}

void VCDescCString(VCDesc d, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  std::string_view text = stringBytes(d);
  // Leaves room for the terminator, which is written even for an empty or missing string. The cut
  // is made by bytes and may fall inside a multi-byte character.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n) std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

void VCDescPString(VCDesc d, uint8_t* buffer, int maximum) {
  if (!buffer) return;
  std::string_view text = stringBytes(d);
  // The limit leaves out the length byte, so the buffer must hold maximum + 1 bytes; 255 is the
  // most a length byte can state.
  size_t limit = maximum < 0 ? 0 : (maximum > 255 ? 255 : size_t(maximum));
  size_t n = text.size() < limit ? text.size() : limit;
  buffer[0] = uint8_t(n);
  if (n) std::memcpy(buffer + 1, text.data(), n);
}

// Only plain ASCII is converted; one byte of 0x80 or above gives no string at all. Going through
// VStr255 also cuts the text to 255 bytes, which VCDescStdString does not do.
std::optional<std::string> VCDescCFString(VCDesc d) {
  VStr255 s = VCDescVStr255(d);
  for (unsigned char c : s.View())
    if (c >= 0x80) return std::nullopt;
  return std::string(s.View());
}

std::string VCDescStdString(VCDesc d) {
  return std::string(stringBytes(d));
}

uint32_t VCDescCopyBytes(VCDesc d, void* buffer, uint32_t n) {
  Raw r = raw(d);
  if (!r.ok || !buffer) return 0;
  uint32_t count = n < r.stored ? n : r.stored;
  if (count) std::memcpy(buffer, r.data, count);
  return count;
}

uint32_t VCDescCopyInflated(VCDesc d, void* buffer, uint32_t size) {
  Raw r = raw(d);
  if (r.ok && r.type == kVCDescCompressed && !VCDescIsInline(d)) {
    if (r.stored < 4 || !buffer) return 0;
    uint32_t length = r.u32();
    // Inflates straight into the caller's buffer, so the smaller of the claimed length and the
    // buffer size bounds the output, and the claim needs no limit of its own. A buffer shorter
    // than the claim receives the start of the data.
    uint32_t room = length < size ? length : size;
    long produced = inflateInto(r.data + 4, r.stored - 4, static_cast<uint8_t*>(buffer), room);
    return produced < 0 ? 0 : uint32_t(produced);
  }
  return VCDescCopyBytes(d, buffer, size);
}

std::optional<std::vector<uint8_t>> VCDescCopyData(VCDesc d) {
  Raw r = raw(d);
  // Empty data counts as missing here, both before and after inflating, while VCDescHandle returns
  // an empty buffer for an uncompressed entry of size 0.
  if (!r.ok || r.stored == 0) return std::nullopt;
  if (r.type == kVCDescCompressed && !VCDescIsInline(d)) {
    auto out = inflateEntry(r);
    if (!out || out->empty()) return std::nullopt;
    return out;
  }
  return std::vector<uint8_t>(r.data, r.data + r.stored);
}

VCDescCFDataView VCDescCFData(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return {};
  if (r.type == kVCDescCompressed && !VCDescIsInline(d)) {
    auto out = VCDescCopyData(d);
    return out ? VCDescCFDataView(std::move(*out)) : VCDescCFDataView();
  }
  return VCDescCFDataView(std::span<const uint8_t>(r.data, r.stored));
}

std::optional<VCDescHandleBuffer> VCDescHandle(VCDesc d) {
  Raw r = raw(d);
  if (!r.ok) return std::nullopt;
  if (r.type == kVCDescCompressed && !VCDescIsInline(d)) return inflateEntry(r);
  return VCDescHandleBuffer(r.data, r.data + r.stored);
}

// --- Channel sets ----------------------------------------------------------

void VCDescReadRange(VCDesc& cursor, int32_t& first, int32_t& last) {
  if (VCDescIsEnd(cursor)) return;
  // An entry whose key is not 1 is stepped over with first and last untouched, so callers set them
  // to an empty range beforehand.
  if (VCDescKey(cursor) != 1) {
    cursor = VCDescNext(cursor);
    return;
  }
  first = last = VCDescInt32(cursor);
  cursor = VCDescNext(cursor);
  if (!VCDescIsEnd(cursor) && VCDescKey(cursor) == 2) {
    // Key 2 holds a length, not the last channel: 5 with a length of 3 covers 5 to 7. Without it
    // the range is the single channel. The sum is made in 64 bits and then cut to 32.
    last = int32_t(int64_t(first) + VCDescInt32(cursor) - 1);
    cursor = VCDescNext(cursor);
  }
}

namespace {
template <class Set>
int readChannelSet(VCDesc d, Set& set, int channels) {
  set.Clear();
  if (!VCDescIsList(d)) return 0;
  int count = 0;
  // There is no step in the loop head, because VCDescReadRange moves the cursor past the one or
  // two entries it reads.
  for (VCDesc c = VCDescChildren(d); !VCDescIsEnd(c);) {
    int32_t first = 0, last = -1;
    VCDesc before = c;
    VCDescReadRange(c, first, last);
    if (VCDescKey(before) != 1 || last < first) continue;
    // Channels outside 1 to the limit are dropped, so 1999 to 2005 with a limit of 2000 sets two.
    // Clamping first also bounds the loop, whatever range the data names.
    int64_t lo = first < 1 ? 1 : first, hi = last > channels ? channels : last;
    for (int64_t ch = lo; ch <= hi; ++ch) {
      // Bits are numbered from 0 and channels from 1. A channel is counted just once when ranges
      // overlap.
      if (!set.Test(int(ch - 1))) ++count;
      set.Set(int(ch - 1));
    }
  }
  return count;
}
}  // namespace

int VCDescConsoleChannelSet(VCDesc d, ConsoleChannelSet& set) {
  return readChannelSet(d, set, 2000);
}
int VCDescDmxChannelSet(VCDesc d, DmxChannelSet& set) {
  return readChannelSet(d, set, 512);
}

// --- Console messages ------------------------------------------------------

uint16_t VCDescMessageKey(const uint8_t* message, bool rawKey) {
  if (!message || message[0] != kVCDescMessageID) return 0;
  VCDesc first = VCDescBegin(message + kVCDescMessageDescOffset);
  uint16_t key = VCDescKey(first);
  // The count byte decides whether later entries are looked at. Key 220 wins over the first key
  // when it is the second and last entry, or when it is third behind a second entry with key 227
  // or 228. rawKey skips this.
  if (rawKey || message[kVCDescMessageCountOffset] < 2) return key;
  VCDesc second = VCDescNext(first);
  VCDesc third = VCDescNext(second);
  uint16_t k2 = VCDescKey(second);
  if (k2 == 220 && VCDescIsEnd(third)) return 220;
  if (!VCDescIsEnd(third) && VCDescKey(third) == 220 && (k2 == 227 || k2 == 228)) return 220;
  return key;
}

bool VCDescClearMessage(uint8_t* message) {
  if (!message) return false;
  // Returns true when the message was already empty, and false after clearing one. Clearing also
  // writes an end marker at the start of the descriptor, so a reader that ignores the count finds
  // no entries.
  if (message[kVCDescMessageCountOffset] == 0) return true;
  message[kVCDescMessageCountOffset] = 0;
  message[kVCDescMessageDescOffset] = 0;
  message[kVCDescMessageDescOffset + 1] = 0;
  return false;
}

// --- Validation ------------------------------------------------------------

namespace {

// Walks a descriptor in one layout and collects error bits. Run handles the top level and Check a
// single entry, calling itself for the children of a list. A result above 0xFFFF stops the walk at
// once, while lower bits are gathered and the walk goes on.
class Walker {
 public:
  Walker(Layout layout, uint32_t maxKey, bool dump, bool checkKey)
      : l_(layout), maxKey_(maxKey), dump_(dump), checkKey_(checkKey) {}

  uint32_t Run(const uint8_t* data, uint32_t total) {
    if (!data) return kVCDescErrNullDesc;
    const uint8_t* start = data;
    const uint8_t* p = data;
    if (total >= 4 && std::memcmp(p, kTag, 4) == 0) p += 4;
    if (dump_) {
      Line(0, std::string(35, '-'));
      Line(0, l_.v6 ? "       V6  VCDesc Dump Start         " : "         VCDesc Dump Start         ");
      Line(0, "");
      Line(0, "Total Desc Length: " + std::to_string(total) + "  Max Key Size: " + std::to_string(maxKey_));
      Line(0, "");
    }
    uint32_t result = 0;
    int entries = 0;
    while (true) {
      int64_t offset = p - start;
      if (int64_t(total) - offset < 2) {
        // The data ends inside an entry or before the end marker.
        result |= kVCDescErrHeaderTooLarge;
        Error(0, "+++++ Fatal Error. Desc Header Size to big for the Data. Header Size: 2  Data Size Left: " +
                     std::to_string(int64_t(total) - offset));
        return Finish(result);
      }
      if (atEnd(p)) break;
      ++entries;
      // The 2 bytes held back are for the end marker: with 20 bytes in all, an entry at offset 0
      // may use 18.
      int64_t room = int64_t(total) - offset - 2;
      result |= Check(p, room, 0);
      if (result > 0xFFFF) return Finish(result);
      p += entrySize(p, l_);
    }
    // Bytes after the end marker are tolerated up to 4: 30 bytes with the marker at offset 22
    // leave 6 and raise the error.
    int64_t leftover = int64_t(total) - (p - start) - 2;
    if (dump_ && leftover != 0) Line(0, "Total Leftover Bytes: " + std::to_string(leftover));
    if (entries == 0) result |= kVCDescErrEmpty;
    if (leftover > 4) result |= kVCDescErrLeftover;
    return Finish(result);
  }

 private:
  uint32_t Finish(uint32_t result) {
    if (dump_) {
      Line(0, "");
      Line(0, l_.v6 ? "       V6  VCDesc Dump End         " : "         VCDesc Dump End         ");
      Line(0, std::string(35, '-'));
      Line(0, "");
    }
    return result;
  }

  void Line(int depth, const std::string& text) {
    std::string line(size_t(depth) * 3, ' ');
    line += text;
    line += '\n';
    std::fputs(line.c_str(), stdout);
  }
  void Error(int depth, const std::string& text) { Line(depth, text); }

  static std::string Num(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
  }

  // Checks the entry at p with `room` bytes before the end marker's place.
  uint32_t Check(const uint8_t* p, int64_t room, int depth) {
    if (!p) {
      Error(depth, "+++++ Fatal Error. Empty VCDesc");
      return kVCDescErrNullEntry;
    }
    if (room < 0) {
      Error(depth, "+++++ Fatal Error. VCDesc Beyond End");
      return kVCDescErrBeyondEnd;
    }
    if (atEnd(p)) return 0;
    uint32_t header = headerSize(p);
    // Must come before keyOf, storedSize and entrySize, which read the key and the length inside
    // the header.
    if (header > room) {
      Error(depth, "+++++ Fatal Error. Desc Header Size to big for the Data. Header Size: " +
                       std::to_string(header) + "  Data Size Left: " + std::to_string(room));
      return kVCDescErrHeaderTooLarge;
    }
    uint32_t result = 0;
    uint16_t type = typeOf(p);
    uint16_t key = keyOf(p, l_);
    uint32_t stored = storedSize(p, l_);
    uint64_t size = entrySize(p, l_);
    if (type > kVCDescMaxType) {
      Error(depth, "++++ Fatal Error - Bad VCDesc Type Type: " + std::to_string(type));
      result = kVCDescErrBadType;
    }
    if (checkKey_ && key > maxKey_) {
      result |= kVCDescErrKeyTooLarge;
      if (l_.v6)
        Error(depth, "++++ Fatal Error - VCDesc Keyword " + std::to_string(key) +
                         " larger than the specified Max  keyword " + std::to_string(maxKey_));
      else
        Error(depth, "++++ Fatal Error - VCDesc Keyword larger than the specified Max  keyword: " +
                         std::to_string(key) + "  Max Keyword: " + std::to_string(maxKey_));
    }
    if (int64_t(size) > room) {
      result += kVCDescErrEntryTooLarge;
      Error(depth, "++++ Fatal Error - Desc Size to large for the Data.  Size: " + std::to_string(size) +
                       "  Data Size Left: " + std::to_string(room));
    }
    uint32_t element = VCDescElementSize(type);
    // A size below one element gives count 0 and is not reported here. Six bytes of a 4-byte type
    // give count 1 and a remainder of 2, which is.
    uint32_t count = element ? stored / element : 0;
    if (!isInline(p) && count != 0 && (stored < count || stored % element != 0)) {
      result |= kVCDescErrBadVectorSize;
      Error(depth, "++++ Fatal Error - Bad VCDesc Vector Size: " + std::to_string(count));
    }
    // A compressed entry must hold at least its uncompressed length.
    if (!isInline(p) && type == kVCDescCompressed && (p[0] & kHeadHasData) && stored < 4 &&
        result <= 0xFFFF) {
      result |= kVCDescErrBadVectorSize;
      Error(depth, "++++ Fatal Error - Bad VCDesc Vector Size: " + std::to_string(stored));
    }
    if (!isInline(p) && type == kVCDescSInt8) {
      result |= kVCDescErrBadType;
      Error(depth, "++++ Fatal Error - Bad VCDesc Vector Size: " + std::to_string(count));
    }
    if (result > 0xFFFF) return result;

    bool list = !isInline(p) && isListType(type);
    // The value is printed by the public readers, which know the current layout only, so the older
    // layout shows list lines alone.
    if (dump_ && !l_.v6 && !list) Line(depth, DumpLine(p));
    if (!list) return result;

    // Check calls itself once per level, so the limit keeps damaged nesting from exhausting the
    // stack.
    if (depth + 1 > kMaxValidateDepth) {
      Error(depth, "+++++ Fatal Error. VCDesc Beyond End");
      return result | kVCDescErrBeyondEnd;
    }
    if (dump_) Line(depth, key ? "List Key Value: " + std::to_string(key) : std::string("List"));
    const uint8_t* data = dataPtr(p);
    if (!data) {
      // A list without data is an empty list in the current layout and an error in the older one.
      if (l_.v6) {
        Error(depth, "++++ Fatal Error - Empty VCDesc ");
        return result | kVCDescErrNullDesc;
      }
      if (dump_) Line(depth, "End List");
      return result;
    }
    const uint8_t* child = data;
    const uint8_t* listEnd = p + size;
    // In the older layout the children follow the header directly. The current one may put a child
    // count and then the tag in between.
    if (!l_.v6) {
      if (type == kVCDescListV6) child += 4;
      if (child + 4 <= listEnd && std::memcmp(child, kTag, 4) == 0) child += 4;
    }
    while (true) {
      int64_t offset = child - p;
      // Equality is allowed: room leaves out the two bytes of the end marker, so atEnd can still
      // read both bytes at that offset.
      if (offset > room) {
        Error(depth + 1, "+++++ Fatal Error. VCDesc Beyond End");
        return result | kVCDescErrBeyondEnd;
      }
      if (atEnd(child)) break;
      result |= Check(child, room - offset, depth + 1);
      if (result > 0xFFFF) return result;
      const uint8_t* next = child + entrySize(child, l_);
      // In the older layout a child must also end inside its own list, not just inside the buffer.
      // This is the one check in Walker that writes to the log.
      if (l_.v6 && next > listEnd) {
        VLogPrintf(kVCDescLengthLogKind, "%s", kInvalidLength);
        return result | kVCDescErrBeyondEnd;
      }
      child = next;
    }
    if (dump_) Line(depth, "End List");
    return result;
  }

  std::string DumpLine(const uint8_t* p) {
    VCDesc d{p};
    uint16_t type = typeOf(p);
    std::string s;
    switch (type) {
      case 0:
        s = "Null";
        break;
      case 2:
        s = "SInt8: " + std::to_string(VCDescInt32(d));
        break;
      case 3: {
        bool isCount = false;
        uint32_t t = VCDescTime(d, &isCount);
        // Hundredths are shown as seconds, so 0x4096 prints 1.5; E marks a flagged code.
        s = std::string("PackedTime: ") + (isCount ? "E" : "") + Num(t / 100.0);
        break;
      }
      case 4:
        s = "String: " + VCDescStdString(d);
        break;
      case 5:
        s = "SInt16: " + std::to_string(VCDescInt16(d));
        break;
      case 6:
        s = "SInt32: " + std::to_string(VCDescInt32(d));
        break;
      case 7:
        s = "Float32: " + Num(VCDescFloat32(d));
        break;
      case 8:
        s = "Float64: " + Num(VCDescFloat64(d));
        break;
      case 10:
        s = "2DecimalFixed: " + Num(VCDescFloat64(d));
        break;
      case 11:
        s = "SInt8Vector";
        break;
      case 12:
        s = "Data.  Length: " + std::to_string(VCDescStoredSize(d));
        break;
      case 13:
        s = "SInt16 Vector";
        break;
      case 14:
        s = "SInt32 Vector";
        break;
      case 15:
        s = "Float32 Vector";
        break;
      case 16:
        s = "Float64 Vector";
        break;
      case 17:
        s = "Byte: " + std::to_string(VCDescInteger(d));
        break;
      case 18:
        s = "UInt16: " + std::to_string(VCDescUInt16(d));
        break;
      case 19:
        s = "UInt32: " + std::to_string(VCDescInteger(d));
        break;
      case 20:
        s = "Byte Vector";
        break;
      case 21:
        s = "UInt16 Vector";
        break;
      case 22:
        s = "UInt32 Vector";
        break;
      case 23:
      case 24:
        s = "FunctionFilter";
        break;
      case 25:
        s = "Data.  Length: " + std::to_string(VCDescStoredSize(d)) +
            "  Uncompressed Length: " + std::to_string(VCDescStoredSize(d) >= 4 ? VCDescDataSize(d) : 0);
        break;
      case 26:
        s = "UTCDateTime";
        break;
      case 27:
        s = "ShortQuad";
        break;
      case 28:
        s = "CueSpec: ";
        break;
      case 29:
        s = "Constant: " + std::to_string(VCDescConstant(d));
        break;
      case 30:
        s = "3DecimalFixed: " + Num(VCDescFloat64(d));
        break;
      case 31:
        s = "UInt64: ";
        s.resize(30, ' ');
        s += std::to_string(VCDescUInt64(d));
        break;
      case 32:
        s = "SInt64: ";
        s.resize(30, ' ');
        s += std::to_string(VCDescInt64(d));
        break;
      default:
        s = "Unknown";
        break;
    }
    uint16_t key = keyOf(p, l_);
    if (key != 0) s += "  Key: " + std::to_string(key);
    return s;
  }

  Layout l_;
  uint32_t maxKey_;
  bool dump_;
  bool checkKey_;
};

uint32_t guardedRun(Walker& w, const void* data, uint32_t total) {
  // Building the text lines can throw, for instance when memory runs out. The exception becomes an
  // error result, so it does not reach callers of the validation functions.
  try {
    return w.Run(static_cast<const uint8_t*>(data), total);
  } catch (...) {
    std::fputs("++++ Fatal Error - VCDesc exception caught\n", stdout);
    return kVCDescErrNullDesc;
  }
}

}  // namespace

uint32_t VCDescValidate(const void* data, uint32_t totalLength, uint32_t maxKey, bool dump) {
  Walker w(Layout{false}, maxKey, dump, true);
  return guardedRun(w, data, totalLength);
}

uint32_t VCDescValidateV6(const void* data, uint32_t totalLength, uint32_t maxKey, bool dump) {
  Walker w(Layout{true}, maxKey, dump, true);
  return guardedRun(w, data, totalLength);
}

uint32_t VCDescCheckV6(const void* data, uint32_t totalLength) {
  // The last argument switches the key limit off, so 0xFFFF is never compared; otherwise the
  // checks are those of VCDescValidateV6.
  Walker w(Layout{true}, 0xFFFF, false, false);
  return guardedRun(w, data, totalLength);
}
