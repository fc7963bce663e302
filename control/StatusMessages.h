#pragma once
// Server status messages ("ZvOStat"): the 14-byte header every one shares,
// the messages this program writes (status and preference requests,
// preference writes, content-editor texts, remote commands), the daemon
// commands ("ZvOC"), the classification of a status reply's entries, and the
// diagnostic dump of a message.
//
// Header: size (16-bit big-endian), "ZvOStat\0", version 0, opcode, flags
// (16-bit big-endian), then the body. Every reader here is bounded by the
// length it is given: the messages come from the network.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelo {

using StatusBytes = std::vector<uint8_t>;

inline constexpr size_t kStatusHeaderBytes = 14;
inline constexpr size_t kStatusMagicOffset = 2;
inline constexpr size_t kStatusMagicBytes = 8;  // "ZvOStat" and its NUL
inline constexpr size_t kStatusVersionOffset = 10;
inline constexpr size_t kStatusOpcodeByte = 11;
inline constexpr size_t kStatusFlagsOffset = 12;
inline constexpr size_t kStatusBodyOffset = 14;
inline constexpr size_t kStatusTextOffset = 16;

enum StatusOpcode : uint8_t {
  kOpStatusRequest = 10,
  kOpStatusReply = 11,
  kOpIgnored12 = 12,
  kOpPrefDictRequest = 16,
  kOpPrefDictReply = 17,
  kOpGetPref = 18,
  kOpGetPrefReply = 19,
  kOpSetPref = 20,
  kOpContentEditorRequest = 22,
  kOpContentEditorReply = 23,
  kOpContentEditorSet = 24,
  kOpIgnored254 = 254,
};

// The longest preference name a get-preference message carries (it is built
// in 256 bytes); the longest content-editor text (its length + 2).
inline constexpr size_t kMaxGetPrefNameBytes = 239;
inline constexpr size_t kMaxContentEditorLength = 65000;

// A status request or image request: three 16-bit values.
struct StatusRequest {
  uint16_t kind = 0;
  uint16_t index = 0;
  uint16_t extra = 0;
  bool operator==(const StatusRequest&) const = default;
};
inline constexpr uint16_t kRequestGeneral = 1;
inline constexpr uint16_t kRequestByEntryType = 2;
inline constexpr uint16_t kRequestMix = 0x2000;
inline constexpr uint16_t kRequestMaster = 0x4000;
inline constexpr uint16_t kRequestLayer = 0x8000;
inline constexpr uint16_t kLayerDetailRequestFlag = 0x8000;

// Whether the bytes are a status message: at least the magic's end, with
// "ZvOStat\0" from byte 2.
bool IsStatusMessage(const uint8_t* bytes, size_t length);
uint16_t StatusBE16(const uint8_t* p);
uint32_t StatusBE32(const uint8_t* p);
void PutStatusBE16At(uint8_t* p, uint16_t v);
void PutStatusBE32At(uint8_t* p, uint32_t v);

// The 14-byte header with a size field.
StatusBytes BuildStatusHeader(uint8_t opcode, uint16_t flags, uint16_t sizeField);
// The flags of a status request: kind 1 gives 1, kind 2 the index, any other
// kind | index | extra.
uint16_t StatusRequestFlags(const StatusRequest& request);
// Opcode 10 to a daemon.
StatusBytes BuildStatusRequest(const StatusRequest& request);
StatusBytes BuildLayerDetailRequest(int layer);
// Opcode 16.
StatusBytes BuildPrefDictionaryRequest();
// Opcode 18; nothing for a name above 239 bytes.
std::optional<StatusBytes> BuildGetPrefMessage(const std::string& name);
// Opcode 20 (size field 14, the 16-bit length field counts both texts and
// their NULs); nothing when that length does not fit 16 bits.
std::optional<StatusBytes> BuildSetPrefMessage(const std::string& key, const std::string& value, uint16_t flags);
// Opcode 22, or 24 with set; nothing (and the error line) when the text's
// length + 2 exceeds 65000.
std::optional<StatusBytes> BuildContentEditorMessage(const std::string& text, bool set);
// A remote command word: opcode its low byte, flags its bits 8 to 23.
StatusBytes BuildRemoteCommand(uint32_t command);
// The form with data: size = length + 12, the data from offset 12 (over the
// flags).
StatusBytes BuildRemoteCommandWithData(uint32_t command, std::span<const uint8_t> data);

// ---- Daemon commands ("ZvOC") ----
enum class DaemonCommandForm {
  kPlain,          // 12 bytes: magic, length, command
  kWithLength,     // 16 + n: a big-endian data length, then the data
  kDataAfterCode,  // 12 + n: the data right after the command
};
// "ZvOC", the total length (32-bit little-endian), the command (its first
// character the highest byte, big-endian), then as the form says.
StatusBytes BuildDaemonCommand(uint32_t command, DaemonCommandForm form, std::span<const uint8_t> data = {});
// Four characters as a command word ("GtDB" -> 0x47744442).
uint32_t FourCharCode(const char* text);

// ---- Status reply entries (opcode 11) ----
enum class StatusEntryKind { kTypeZero, kImage, kGeneral, kLayerDetail };
struct StatusEntryClass {
  StatusEntryKind kind = StatusEntryKind::kTypeZero;
  StatusRequest image;  // for kImage: what the server object is asked for
  int layer = -1;       // for kLayerDetail
};
StatusEntryClass ClassifyStatusEntry(uint16_t type);
inline constexpr size_t kGeneralStatusEntryBytes = 460;
inline constexpr size_t kLayerDetailEntryBytes = 196;
inline constexpr size_t kStatusEntryHeaderBytes = 4;
inline constexpr size_t kImageEntryHeaderBytes = 14;

// ---- Diagnostics ----
// The message-dump switch (off at start).
void SetStatusMessageDump(bool on);
bool StatusMessageDump();
// One line of at most 200 characters, written only while the switch is on.
// sender may be none (address and port in host order otherwise).
struct DumpSender {
  uint32_t address = 0;
  uint16_t port = 0;
};
void DumpStatusMessage(const char* label, const uint8_t* message, size_t length, const DumpSender* sender,
                       const char* extra);
// The text DumpStatusMessage writes (whether or not the switch is on).
std::string StatusMessageDumpLine(const char* label, const uint8_t* message, size_t length,
                                  const DumpSender* sender, const char* extra);
// The two buffers in hex, the second with "__" where it equals the first.
std::string HexDiffText(const uint8_t* first, const uint8_t* second, size_t length);

}  // namespace zelo
