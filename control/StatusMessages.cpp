/*
 * Builds status messages and daemon commands as byte vectors, decodes the type word of a status
 * reply entry, and renders messages as text for diagnostics. The status builders start from
 * BuildStatusHeader, which writes the 14 fixed bytes, and append a body where there is one; the
 * caller of that function supplies the size field, since the header cannot know what follows. The
 * 16-bit status fields go through the big-endian helpers, whose callers must guarantee that the
 * bytes exist. The one piece of shared state is the atomic dump switch.
 */
#include "control/StatusMessages.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/LogPrintf.h"

namespace zelo {

namespace {

constexpr char kMagic[kStatusMagicBytes] = {'Z', 'v', 'O', 'S', 't', 'a', 't', 0};
constexpr size_t kRemoteDataOffset = 12;
constexpr size_t kDumpMaxChars = 200;
constexpr size_t kDumpWordsUpTo = 89;
constexpr size_t kDumpCharsUpTo = 179;

std::atomic<bool> gDump{false};

void AppendFormat(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& line, const char* format, ...) {
  char buffer[kDumpMaxChars + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  line += buffer;
}

}  // namespace

// Accepts 10 bytes, which does not yet include the opcode at byte 11, so a caller that needs it
// must check the length again.
bool IsStatusMessage(const uint8_t* bytes, size_t length) {
  return bytes && length >= kStatusMagicOffset + kStatusMagicBytes &&
         std::memcmp(bytes + kStatusMagicOffset, kMagic, kStatusMagicBytes) == 0;
}

uint16_t StatusBE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t StatusBE32(const uint8_t* p) {
  // Widened before shifting: as an int, a first byte of 0x80 or more would reach the sign bit.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutStatusBE16At(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutStatusBE32At(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

StatusBytes BuildStatusHeader(uint8_t opcode, uint16_t flags, uint16_t sizeField) {
  StatusBytes m(kStatusHeaderBytes, 0);
  PutStatusBE16At(m.data(), sizeField);
  std::memcpy(m.data() + kStatusMagicOffset, kMagic, kStatusMagicBytes);
  m[kStatusVersionOffset] = 0;
  m[kStatusOpcodeByte] = opcode;
  PutStatusBE16At(m.data() + kStatusFlagsOffset, flags);
  return m;
}

uint16_t StatusRequestFlags(const StatusRequest& r) {
  if (r.kind == kRequestGeneral) return 1;
  if (r.kind == kRequestByEntryType) return r.index;
  // A layer request with index 3 and extra 0 gives 0x8000 | 3 = 0x8003.
  return static_cast<uint16_t>(r.kind | r.index | r.extra);
}

StatusBytes BuildStatusRequest(const StatusRequest& request) {
  return BuildStatusHeader(kOpStatusRequest, StatusRequestFlags(request), kStatusHeaderBytes);
}

StatusBytes BuildLayerDetailRequest(int layer) {
  return BuildStatusHeader(kOpStatusRequest, static_cast<uint16_t>(kLayerDetailRequestFlag | (layer & 0x7FFF)),
                           kStatusHeaderBytes);
}

StatusBytes BuildPrefDictionaryRequest() {
  return BuildStatusHeader(kOpPrefDictRequest, 0, kStatusHeaderBytes);
}

std::optional<StatusBytes> BuildGetPrefMessage(const std::string& name) {
  if (name.size() > kMaxGetPrefNameBytes) return std::nullopt;
  // Counts the NUL. The longest name gives 239 + 1 = 240, and with the 16 bytes before it a
  // message of 256.
  const auto n = static_cast<uint16_t>(name.size() + 1);
  StatusBytes m = BuildStatusHeader(kOpGetPref, 0, static_cast<uint16_t>(kStatusTextOffset + n));
  m.resize(kStatusBodyOffset + 2);
  PutStatusBE16At(m.data() + kStatusBodyOffset, n);
  m.insert(m.end(), name.begin(), name.end());
  m.push_back(0);
  return m;
}

std::optional<StatusBytes> BuildSetPrefMessage(const std::string& key, const std::string& value, uint16_t flags) {
  // Both NULs count: key "mixes" with value "ab" gives 5 + 2 + 2 = 9.
  const size_t n = key.size() + value.size() + 2;
  if (n > 0xFFFF) {
    LogPrintf("ERROR: cannot send preference '%.40s', length %zu\n", key.c_str(), n);
    return std::nullopt;
  }
  // The size field says 14 whatever follows; the receiver reads the length.
  StatusBytes m = BuildStatusHeader(kOpSetPref, flags, kStatusHeaderBytes);
  m.resize(kStatusBodyOffset + 2);
  PutStatusBE16At(m.data() + kStatusBodyOffset, static_cast<uint16_t>(n));
  m.insert(m.end(), key.begin(), key.end());
  m.push_back(0);
  m.insert(m.end(), value.begin(), value.end());
  m.push_back(0);
  return m;
}

std::optional<StatusBytes> BuildContentEditorMessage(const std::string& text, bool set) {
  // The text is followed by two NULs, both counted, so the longest accepted text is 64998 bytes.
  const size_t n = text.size() + 2;
  if (n > kMaxContentEditorLength) {
    LogPrintf("ERROR: cannot send content editor message length > 65535.  (%d)\n", static_cast<int>(n));
    return std::nullopt;
  }
  StatusBytes m =
      BuildStatusHeader(set ? kOpContentEditorSet : kOpContentEditorRequest, 0, kStatusHeaderBytes);
  m.resize(kStatusBodyOffset + 2);
  PutStatusBE16At(m.data() + kStatusBodyOffset, static_cast<uint16_t>(n));
  m.insert(m.end(), text.begin(), text.end());
  m.push_back(0);
  m.push_back(0);
  return m;
}

StatusBytes BuildRemoteCommand(uint32_t command) {
  // Command 0x3F9 becomes opcode 0xF9 (249) with flags 3; bits 24 to 31 are dropped.
  return BuildStatusHeader(static_cast<uint8_t>(command), static_cast<uint16_t>(command >> 8), kStatusHeaderBytes);
}

StatusBytes BuildRemoteCommandWithData(uint32_t command, std::span<const uint8_t> data) {
  StatusBytes m = BuildStatusHeader(static_cast<uint8_t>(command), 0,
                                    static_cast<uint16_t>(data.size() + kRemoteDataOffset));
  m.resize(kRemoteDataOffset);  // the data takes the place of the flags
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

StatusBytes BuildDaemonCommand(uint32_t command, DaemonCommandForm form, std::span<const uint8_t> data) {
  const size_t head = form == DaemonCommandForm::kWithLength ? 16 : 12;
  const size_t n = form == DaemonCommandForm::kPlain ? 0 : data.size();
  StatusBytes m(head + n, 0);
  std::memcpy(m.data(), "ZvOC", 4);
  // With the length form and 5 data bytes the total is 16 + 5 = 21, sent as 15 00 00 00, while the
  // data length goes out as 00 00 00 05.
  const auto total = static_cast<uint32_t>(m.size());
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(total >> (8 * i));  // little-endian
  PutStatusBE32At(m.data() + 8, command);
  if (form == DaemonCommandForm::kWithLength) PutStatusBE32At(m.data() + 12, static_cast<uint32_t>(n));
  // Skipped for no data, as an empty span may hold a null pointer, which memcpy must not get.
  if (n) std::memcpy(m.data() + head, data.data(), n);
  return m;
}

uint32_t FourCharCode(const char* text) {
  uint32_t v = 0;
  // The cast stops a character above 127 from sign-extending over those already gathered.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(text && text[i] ? text[i] : ' ');
  return v;
}

// The top three bits choose between two layouts of the type word; ReadStatusReply uses the result
// to decide how an entry is read.
StatusEntryClass ClassifyStatusEntry(uint16_t type) {
  StatusEntryClass c;
  const uint16_t kind = type & 0xE000;
  if (kind == 0) {
    if (type & 0x0F00) {
      c.kind = StatusEntryKind::kImage;
      // The whole type serves as the index, so StatusRequestFlags turns this request back into the
      // same number: 0x0102 stays 0x0102.
      c.image = {kRequestByEntryType, type, 0};
      return c;
    }
    const int which = type & 0xF;
    if (which == 0) {
      c.kind = StatusEntryKind::kTypeZero;
    } else if (which <= 2) {
      c.kind = StatusEntryKind::kGeneral;
    } else {
      c.kind = StatusEntryKind::kLayerDetail;
      // Type 5 is layer 2; the low four bits reach layers 0 to 12.
      c.layer = which - 3;
    }
    return c;
  }
  const uint16_t index = type & 0x3FF;
  if (!(type & 0x0800)) {
    // Images by request; kinds other than mix, master and layer have none.
    c.kind = StatusEntryKind::kImage;
    c.image = {kind, index, 0};
    return c;
  }
  if (kind == kRequestLayer && index > 0) {
    c.kind = StatusEntryKind::kLayerDetail;
    // Numbers here start at 1: 0x8803 has index 3 and means layer 2, while 0x8800 has index 0 and
    // falls to general.
    c.layer = index - 1;
  } else {
    c.kind = StatusEntryKind::kGeneral;
  }
  return c;
}

void SetStatusMessageDump(bool on) {
  gDump.store(on);
}

bool StatusMessageDump() {
  return gDump.load();
}

std::string StatusMessageDumpLine(const char* label, const uint8_t* m, size_t length, const DumpSender* sender,
                                  const char* extra) {
  std::string line;
  if (label) AppendFormat(line, "   %s ", label);
  if (extra) AppendFormat(line, "%s ", extra);
  if (sender) {
    in_addr a{};
    a.s_addr = htonl(sender->address);
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    AppendFormat(line, "ip %s p %d ", dotted, sender->port);
  }
  // A null message is treated as empty, so the length tests below keep it from being read.
  if (!m) length = 0;
  size_t at;
  if (length >= 10 && std::memcmp(m + 2, "ZvOStat", 7) == 0) {
    const unsigned size = length >= 2 ? StatusBE16(m) : 0;
    const unsigned version = length > kStatusVersionOffset ? m[kStatusVersionOffset] : 0;
    const unsigned opcode = length > kStatusOpcodeByte ? m[kStatusOpcodeByte] : 0;
    const unsigned flags = length >= kStatusHeaderBytes ? StatusBE16(m + kStatusFlagsOffset) : 0;
    AppendFormat(line, "ZvOStat sz %u v %u, op %u, f %x ", size, version, opcode, flags);
    at = kStatusHeaderBytes;
  } else {
    AppendFormat(line, "%.4s ", length >= 4 ? reinterpret_cast<const char*>(m) : "");
    at = 4;
  }
  // Whole words come first, until the line passes 89 characters; a word adds at most 9, which
  // leaves the character loop room up to 180.
  while (line.size() <= kDumpWordsUpTo && at + 4 <= length) {
    uint32_t word;
    std::memcpy(&word, m + at, 4);  // host order
    AppendFormat(line, "%x ", word);
    at += 4;
  }
  while (line.size() <= kDumpCharsUpTo && at < length) {
    const uint8_t c = m[at++];
    line += c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
  }
  // A long label or extra text can pass the limit before the loops even start.
  if (line.size() > kDumpMaxChars) line.resize(kDumpMaxChars);
  return line;
}

void DumpStatusMessage(const char* label, const uint8_t* message, size_t length, const DumpSender* sender,
                       const char* extra) {
  // Tested first, so that no text is built while the switch is off.
  if (!gDump.load()) return;
  LogLine(StatusMessageDumpLine(label, message, length, sender, extra).c_str());
}

// Bytes 01 02 against 01 03 give "len 2", then "0102", then "__03", on three lines; both buffers
// must hold length bytes.
std::string HexDiffText(const uint8_t* first, const uint8_t* second, size_t length) {
  if (!first) return "p1 Null";
  if (!second) return "p2 Null";
  if (length == 0) return "length 0";
  std::string text;
  char pair[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", first[i]);
    text += pair;
  }
  text += '\n';
  for (size_t i = 0; i < length; ++i) {
    if (second[i] == first[i]) {
      text += "__";
    } else {
      std::snprintf(pair, sizeof pair, "%02x", second[i]);
      text += pair;
    }
  }
  return "len " + std::to_string(length) + "\n" + text;
}

}  // namespace zelo
