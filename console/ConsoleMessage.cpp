/*
 * Implements console messages: their byte order, the text shown for them, copies, reference counts
 * and payload checksums. A message is built and read in host order; SwapToNet converts it for
 * sending and VMsg::SwapFromNet converts a received one back, both through the routine registered
 * for its ID, so routines must be registered before such messages pass. A payload sent without a
 * routine keeps host order and carries a flag in its length word, which SwapFromNet recognises.
 * Routines, own address and live counts are process-wide atomics; the messages themselves are not
 * locked.
 */
#include "console/ConsoleMessage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/LogPrintf.h"
#include "core/Noise.h"
#include "core/VLogFrontEnds.h"

namespace {

std::atomic<int32_t> gLiveMessages{0};
std::atomic<int32_t> gLiveReferences{0};
std::atomic<uint16_t> gOwnConsoleAddress{0};
std::array<std::atomic<VMsgSwapRoutine>, 256> gSwapRoutines{};

constexpr const char* kDefaultSender = "Zelo Helmic";
// Room Describe needs beyond the sender text.
constexpr size_t kDescribeMinimumExtra = 55;
// The five header fields take 21 characters with their spaces, plus a terminator, so 24 bytes are
// enough.
constexpr size_t kDescribeHeaderRoom = 24;
constexpr size_t kDescribeByteRoom = 5;
constexpr size_t kDescribeStateNameMinimum = 100;
constexpr int kFatalKind = 6;
constexpr int kFilteredErrorKind = 0x82;
constexpr int kBadLengthKind = 130;

uint16_t swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

struct NamedId {
  int id;
  const char* name;
};

// IDs may have gaps and need no order, but each must lie in 0 to 255, since the table built from
// this list is indexed without a check.
constexpr NamedId kMessageNames[] = {
    {0, "kMsgInternal"},
    {1, "kReqConfiguration"},
    {2, "kMsgConfiguration"},
    {3, "kReqThumbwheel"},
    {4, "kMsgThumbwheel"},
    {5, "kMsgVersion"},
    {6, "kReqStats"},
    {7, "kReqLoadModule"},
    {8, "kMsgLoadModuleDownload"},
    {9, "kPatchGenericProfile"},
    {10, "kReqConsoleStates"},
    {11, "kMsgConsoleRegistration"},
    {12, "kCmdPatch"},
    {13, "kPatchKTWConfig"},
    {14, "kPatchQRBConfig"},
    {15, "kCmdReset"},
    {16, "kMsgError"},
    {17, "kMsgLog"},
    {18, "kMsgStatus"},
    {19, "kMsgDeviceCalibrationInfo"},
    {20, "kMsgThumbSelection"},
    {21, "kMsgConsoleSession"},
    {22, "kReqPatchConfiguration"},
    {23, "kMsgChannelSelection"},
    {24, "kCmdPreset"},
    {25, "kMsgUploadPreset"},
    {26, "kMsgDownloadPresets"},
    {27, "kCmdStopDynamic"},
    {28, "kCmdFreeze"},
    {29, "kCmdManualTime"},
    {30, "kReqPresetDownload"},
    {31, "kCmdPaletteData"},
    {32, "kCmdVerifyLuminaireData"},
    {33, "kMsgUploadParameterDefaults"},
    {34, "kReqParameterDefaults"},
    {35, "kMsgDownloadParameterDefaults"},
    {36, "kCmdArcBulbControl"},
    {37, "kCmdMSpeed"},
    {38, "kMsgThumbDataStoredNotify"},
    {39, "kMsgThumbDataStoreIdle"},
    {40, "kCmdCue"},
    {41, "kReqCueDataDownload"},
    {42, "kMsgUploadCueData"},
    {43, "kMsgDownloadCueData"},
    {44, "kCmdUndo"},
    {45, "kCmdRecallPalette"},
    {46, "kMsgSubmasterCueRecall"},
    {47, "kMsgSubmasterState"},
    {48, "kCmdSubmasterManualAssign"},
    {49, "kCmdSubmasterFreeze"},
    {50, "kCmdSubmasterRateUpdate"},
    {51, "kCmdCopyChannel"},
    {52, "kCmdSubmasterDeselect"},
    {53, "kMsgSubmasterThumbFilter"},
    {54, "kMsgMaxCueTime"},
    {55, "kReqEffectSetDownload"},
    {56, "kMsgEffectSetDownload"},
    {57, "kCmdEffectState"},
    {58, "kCmdEffectSet"},
    {59, "kCmdEffectSequence"},
    {60, "kCmdEffectStep"},
    {61, "kCmdEffectTriggerStep"},
    {62, "kCmdEffectFadeOut"},
    {63, "kMsgConsolePartition"},
    {64, "kMsgLuminaireState"},
    {65, "kReqLuminaireState"},
    {66, "kCmdSystemSettings"},
    {70, "kCmdSetDMXAddresses"},
    {71, "kCmdFan"},
    {100, "kCmdManualCommand"},
    {101, "kCmdIntensity"},
    {102, "kCmdPan"},
    {103, "kCmdTilt"},
    {104, "kCmdFocusX"},
    {105, "kCmdFocusY"},
    {106, "kCmdFocusZ"},
    {116, "kCmdGoboWheel"},
    {117, "kCmdRotatingGobo"},
    {118, "kCmdEffectsWheel"},
    {119, "kCmdPrism"},
    {120, "kCmdGoboIndex"},
    {121, "kCmdFraming"},
    {175, "kMsgConsolePatch"},
    {176, "kMsgConsoleStatusMaps"},
    {177, "kMsgConsoleCommand"},
    {178, "kMsgLogFilter"},
    {179, "kMsgSecSubmaster"},
    {180, "kMsgSecCue"},
    {181, "kCmdConsoleBoardCueState"},
    {182, "kCmdStoreSnapshot"},
    {183, "kCmdSnapshotData"},
    {184, "kCmdRecallSnapshot"},
    {185, "kCmdMIDITimecodeState"},
    {186, "kCmdStoreNotify"},
    {187, "kCmdSubInSnapshotBits"},
    {188, "kCmdStoreCueSnapshot"},
    {189, "kCmdCueSnapshotData"},
    {190, "kCmdRecallCueSnapshot"},
    {191, "kMsgCopyChannelToMac"},
    {199, "kReqState"},
    {200, "kCmdConsoleState"},
    {201, "kCmdConsoleSubmasterState"},
    {202, "kCmdFrontPanelControlKey"},
    {203, "kCmdEnterLabel"},
    {204, "kCmdSelectChannelsInPreset"},
    {205, "kMsgPaletteState"},
    {206, "kMsgKeypadResponse"},
    {207, "kMsgRegisterForKeys"},
    {210, "kMsgOfflineControl"},
    {211, "kMsgMultiConsoleNotification"},
    {212, "kMsgMultiConsoleNotificationData"},
    {213, "kReqConsoleEffectInfo"},
    {214, "kCmdConsoleEffectInfo"},
    {215, "kReqConsoleEffectPartInfo"},
    {216, "kCmdConsoleEffectPartInfo"},
    {218, "kReqConsoleSequenceInfo"},
    {219, "kCmdConsoleSequenceInfo"},
    {221, "kMsgParamLabels"},
    {224, "kCmdConsoleFirewireTest"},
    {225, "kCmdConsoleEthernetTest"},
    {232, "kMsgFrontPanelIO"},
    {233, "kMsgFrontPanelLED"},
    {234, "kMsgFrontPanelFaders"},
    {235, "kMsgFrontPanelPower"},
    {238, "kBonjourConnectionMsg"},
    {239, "kMsgUpdateFile"},
    {240, "kCmdConsoleTimingState"},
    {241, "kCmdConsoleMoveState"},
    {242, "kReqFileInfo"},
    {243, "kMsgFileInfo"},
    {244, "kMsgFileData"},
    {245, "kReqFileData"},
    {246, "kMsgShuffleChannelData"},
    {247, "kMsgShowFileName"},
    {248, "kReqShowFileStampCheck"},
    {249, "kMsgShowFileStamp"},
    {250, "kConsoleHIEvent"},
    {251, "kReqShowFileSyncInfo"},
    {252, "kCmdShowFileSyncInfo"},
    {253, "kReqShowFileData"},
    {254, "kCmdShowFileData"},
    {255, "kMsgInvalid"},
};

// Built once on first use, which C++ makes thread-safe for a function-local static. IDs without a
// name, such as 67, give an empty string rather than null, so the result can go straight to %s.
const std::array<const char*, 256>& messageNameTable() {
  static const std::array<const char*, 256> table = [] {
    std::array<const char*, 256> t{};
    t.fill("");
    for (const NamedId& n : kMessageNames) t[static_cast<size_t>(n.id)] = n.name;
    return t;
  }();
  return table;
}

// The subcode is the index, so the "invalid" entries hold places: without the one at 13, "primary
// loading" would no longer answer to 14.
constexpr const char* kRegistrationStates[] = {"invalid",
                                               "net listen",
                                               "mac listen",
                                               "wait primary",
                                               "primary prep",
                                               "PRIMARY",
                                               "secondary prep",
                                               "SECONDARY",
                                               "primary t/o",
                                               "primary takeover",
                                               "release primary",
                                               "primary no mac",
                                               "secondary no mac",
                                               "invalid",
                                               "primary loading",
                                               "secondary loading",
                                               "pri show file sel",
                                               "sec show file sel",
                                               "invalid",
                                               "invalid",
                                               "primary conflict",
                                               "PRIMARY DISABLED",
                                               "wait secondary",
                                               "SECONDARY DISABLED",
                                               "OFFLINE"};

void logInvalidLength(uint16_t length, uint8_t id) {
  VLogPrintf(kFatalKind, "Invalid message data length %d, message ID %d", length, id);
}

bool isDownloadMessage(uint8_t id) {
  return id == kMsgDownloadPresets || id == kCmdPaletteData || id == kMsgDownloadParameterDefaults ||
         id == kMsgThumbDataStoreIdle || id == kMsgDownloadCueData;
}

}  // namespace

void RegisterSwapRoutine(uint8_t id, VMsgSwapRoutine routine) {
  gSwapRoutines[id].store(routine);
}

uint16_t OwnConsoleAddress() {
  return gOwnConsoleAddress.load(std::memory_order_relaxed);
}
void SetOwnConsoleAddress(uint16_t address) {
  gOwnConsoleAddress.store(address, std::memory_order_relaxed);
}
int32_t LiveMessageCount() {
  return gLiveMessages.load();
}
int32_t LiveMessageReferenceCount() {
  return gLiveReferences.load();
}

// ---- VMsg ----

VMsg::VMsg() {
  gLiveMessages.fetch_add(1, std::memory_order_relaxed);
}

VMsg::~VMsg() {
  gLiveMessages.fetch_sub(1, std::memory_order_relaxed);
}

uint16_t VMsg::PayloadWord(int offset) const {
  if (offset < 0 || offset + 2 > MaxPayload()) return 0;
  uint16_t v;
  std::memcpy(&v, Payload() + offset, 2);
  return v;
}

void VMsg::SwapFromNet() {
  VMsgHeader& h = Header();
  h.source = swap16(h.source);
  h.destination = swap16(h.destination);
  // The destination has to be in host order before this test. The two address words are swapped
  // here and not in the registered routine; a routine that swapped them too would undo it.
  if (h.destination == kAddressExtended && MaxPayload() >= 4) {
    uint8_t* p = Payload();
    std::swap(p[0], p[1]);
    std::swap(p[2], p[3]);
  }
  h.length = swap16(h.length);
  const uint16_t n = h.length & kMsgLengthMask;
  if (n >= kMsgLengthInvalid) {
    h.length = n;
    VLogPrintf(kFatalKind, "%s%s Invalid message data length %d, message ID %d", zelo::GetTripleBulletText(),
               zelo::GetTripleBulletText(), n, h.id);
    h.id = kMsgInvalid;
    return;
  }
  // The sender left the payload in host order, as SwapHeaderToNet does, so only the flag is
  // removed; running a routine would scramble the data.
  if (h.length & kMsgLengthHostOrder) {
    h.length = n;
    return;
  }
  VMsgSwapRoutine routine = gSwapRoutines[h.id].load();
  if (routine) {
    routine(*this);
    Header().length &= kMsgLengthMask;
    return;
  }
  VLogPrintf(kFilteredErrorKind, "%s%s Missing Msg Swap Routine %d", zelo::GetTripleBulletText(),
             zelo::GetTripleBulletText(), h.id);
  h.id = kMsgInvalid;
}

// Converts only the header and the extended address words, and flags the length so that
// SwapFromNet leaves the payload alone. The destination is tested before its own swap because
// kAddressExtended is a host-order value. Afterwards Length and Destination give no usable result
// until the header is swapped back.
void VMsg::SwapHeaderToNet() {
  VMsgHeader& h = Header();
  h.source = swap16(h.source);
  if (h.destination == kAddressExtended && MaxPayload() >= 4) {
    uint8_t* p = Payload();
    std::swap(p[0], p[1]);
    std::swap(p[2], p[3]);
  }
  h.destination = swap16(h.destination);
  h.length = swap16(static_cast<uint16_t>(h.length | kMsgLengthHostOrder));
}

// An extended message carries two numbers in its first two payload words, in either order. Words
// 12 and 7003 give luminaire 12 here and 7003 from ConsoleNumber, as the ranges do not overlap.
// When both words fit, the first wins.
uint16_t VMsg::LuminaireNumber() const {
  if (Destination() != kAddressExtended) return 0;
  const uint16_t a = PayloadWord(0), b = PayloadWord(2);
  if (a >= 1 && a <= 2000) return a;
  if (b >= 1 && b <= 2000) return b;
  return 0;
}

// Checks the second word first, the reverse of LuminaireNumber, so with 7001 and 7002 the answer
// is 7002.
uint16_t VMsg::ConsoleNumber() const {
  if (Destination() != kAddressExtended) return 0;
  const uint16_t a = PayloadWord(0), b = PayloadWord(2);
  if (b >= 7001 && b <= 7999) return b;
  if (a >= 7001 && a <= 7999) return a;
  return 0;
}

// Needs the header in host order. Flag bits are stripped, and a length out of range is logged and
// counts as 0, so callers treat the message as empty.
uint16_t VMsg::Length() const {
  const uint16_t n = Header().length & kMsgLengthMask;
  if (n >= kMsgLengthInvalid) {
    logInvalidLength(n, Header().id);
    return 0;
  }
  return n;
}

// A result larger than size means the buffer was too small and gives a size to try; otherwise it
// is the text length without the terminator. A null buffer with size 0 asks for the minimum. A
// payload too long for the buffer is cut without notice.
int VMsg::Describe(char* buffer, size_t size, const char* sender) const {
  const char* s = sender ? sender : kDefaultSender;
  const size_t minimum = std::strlen(s) + kDescribeMinimumExtra;
  if (size < minimum) {
    if (buffer && size) buffer[0] = 0;
    return static_cast<int>(minimum);
  }
  const VMsgHeader& h = Header();
  int used;
  if (h.id == kMsgConsoleRegistration && size >= kDescribeStateNameMinimum)
    used = std::snprintf(buffer, size, "%s %s/%s", s, MessageName(h.id), RegistrationStateName(h.subcode));
  else
    used = std::snprintf(buffer, size, "%s %s", s, MessageName(h.id));
  size_t pos = std::min(static_cast<size_t>(std::max(used, 0)), size - 1);
  if (size - pos < kDescribeHeaderRoom) return static_cast<int>(pos + kDescribeHeaderRoom);
  pos += static_cast<size_t>(std::snprintf(buffer + pos, size - pos, " %02X %02X %04X %04X %04X", h.id,
                                           h.subcode, h.source, h.destination, h.length));
  uint16_t n = h.length & kMsgLengthMask;
  if (n >= kMsgLengthInvalid) {
    logInvalidLength(n, h.id);
    // The dump goes on despite the bad length, since the loop below is bounded by MaxPayload and
    // by the buffer.
    n = kMsgMaxPayload;
  }
  const int dump = std::min<int>(n, std::max(MaxPayload(), 0));
  const uint8_t* p = Payload();
  for (int i = 0; i < dump; ++i) {
    if (size - pos < kDescribeByteRoom) break;
    if (i % 4 == 0) buffer[pos++] = ' ';
    pos += static_cast<size_t>(std::snprintf(buffer + pos, size - pos, "%02X", p[i]));
  }
  buffer[pos] = 0;
  return static_cast<int>(pos);
}

// A negative count, or one that exceeds the room, leaves the message unchanged with no report to
// the caller. A count of 0 skips memcpy, so bytes may then be null.
void VMsg::Append(const void* bytes, int n) {
  const int length = Length();
  if (n < 0 || length + n > MaxPayload()) return;
  if (n) std::memcpy(Payload() + length, bytes, static_cast<size_t>(n));
  SetLength(static_cast<uint16_t>(length + n));
}

// The copy is a new heap object with this console's address as its source. Flag bits in the length
// are not carried over, and the reference count is not copied. A newDestination of 0 keeps the
// original destination, so 0 cannot be set this way.
VMsgMax* VMsg::Clone(uint16_t newDestination) const {
  const VMsgHeader& h = Header();
  auto* copy = new VMsgMax(h.id, h.subcode, OwnConsoleAddress(), h.destination);
  if (h.length & kMsgLengthHostOrder)
    VLogPrintf(kFatalKind, "cloning a message with little endian tag in length!");
  const uint16_t n = static_cast<uint16_t>(std::min<int>(Length(), std::max(MaxPayload(), 0)));
  copy->SetLength(n);
  if (n) std::memcpy(copy->Payload(), Payload(), n);
  if (newDestination) copy->SetDestination(newDestination);
  copy->callerWords[0] = callerWords[0];
  copy->callerWords[1] = callerWords[1];
  return copy;
}

void VMsg::AddRef() {
  refCount_.fetch_add(1, std::memory_order_relaxed);
  gLiveReferences.fetch_add(1, std::memory_order_relaxed);
}

void VMsg::Release() {
  gLiveReferences.fetch_sub(1, std::memory_order_relaxed);
  // The acq_rel order makes writes of threads that released earlier visible before the delete.
  // fetch_sub returns the old count, so 1 is the last reference, and a message released at 0 is
  // deleted too. Only messages made with new may reach this.
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

// ---- Subclasses ----

VMsgSimple::VMsgSimple(uint8_t id, uint8_t subcode, uint16_t destination) {
  header_.id = id;
  header_.subcode = subcode;
  header_.source = OwnConsoleAddress();
  header_.destination = destination;
}

VMsgSimple::~VMsgSimple() = default;

VMsgMax::VMsgMax() : frame_{} {
  frame_.guard = kGuardByte;
}

VMsgMax::VMsgMax(uint8_t id, uint8_t subcode, uint16_t source, uint16_t destination) : VMsgMax() {
  frame_.header.id = id;
  frame_.header.subcode = subcode;
  frame_.header.source = source;
  frame_.header.destination = destination;
}

VMsgMax::~VMsgMax() = default;

// Stores the word in host order and leaves the length alone, so the caller has to set it. Offsets
// that do not leave two bytes of payload are ignored.
void VMsgMax::PutWord(int offset, uint16_t value) {
  if (offset < 0 || offset + 2 > kMsgMaxPayload) return;
  std::memcpy(frame_.payload + offset, &value, 2);
}

// ---- Free functions ----

void SwapToNet(VMsg& message) {
  VMsgHeader& h = message.Header();
  VMsgSwapRoutine routine = gSwapRoutines[h.id].load();
  // Without a routine only a message to kAddressSystem is converted, its payload flagged as host
  // order. Any other one is logged and stays wholly in host order, and the caller gets no sign of
  // it.
  if (!routine) {
    if (h.destination == kAddressSystem) {
      message.SwapHeaderToNet();
    } else {
      VLogPrintf(kFilteredErrorKind, "%s%s Missing System Msg Swap Routine %d", zelo::GetTripleBulletText(),
                 zelo::GetTripleBulletText(), h.id);
    }
    return;
  }
  // The routine runs while the header is still in host order, so it can use the length and
  // destination.
  routine(message);
  if (h.destination == kAddressExtended && message.MaxPayload() >= 4) {
    uint8_t* p = message.Payload();
    std::swap(p[0], p[1]);
    std::swap(p[2], p[3]);
  }
  h.destination = swap16(h.destination);
  // The checksum covers the payload as it goes out, so it is taken after the routine and the
  // address swap. PayloadChecksum reads the length in host order, so the length may only be
  // swapped after this line.
  h.source = swap16(isDownloadMessage(h.id) ? PayloadChecksum(message) : h.source);
  h.length = swap16(h.length);
}

// Adds the payload as big-endian 16-bit words modulo 65536 and ignores an odd last byte: 01 02 03
// 04 05 gives 0x0102 + 0x0304 = 0x0406. The length is used unmasked, so its flag bits must be off.
uint16_t PayloadChecksum(const VMsg& message) {
  const VMsgHeader& h = message.Header();
  if (h.length > std::max(message.MaxPayload(), 0)) {
    logInvalidLength(h.length, h.id);
    return kPayloadChecksumInvalid;
  }
  if (h.length < 2) return 0;
  const uint8_t* p = message.Payload();
  uint16_t sum = 0;
  for (int i = 0; i + 1 < h.length; i += 2) sum = static_cast<uint16_t>(sum + ((p[i] << 8) | p[i + 1]));
  return sum;
}

// Overwrites the sender's address in the source field. The sum depends on the byte order the
// payload has at the moment of the call.
void StampChecksum(VMsg& message) {
  message.SetSource(PayloadChecksum(message));
}

// Rejects a header by turning it into an empty kMsgInvalid message; the log calls come first
// because they print the old length.
bool CheckLength(VMsgHeader& header) {
  if (header.length < kMsgLengthInvalid) return true;
  LogPrintf("\nBad msg length: %x (%s)\n", header.length, "");
  VLogPrintf(kBadLengthKind, "Bad msg length: %x (%s)", header.length, "");
  header.id = kMsgInvalid;
  header.length = 0;
  return false;
}

const char* MessageName(uint8_t id) {
  return messageNameTable()[id];
}

// Subcodes 25 to 253 fall through to "invalid"; 254 and 255 have texts of their own outside the
// table.
const char* RegistrationStateName(uint8_t subcode) {
  if (subcode < std::size(kRegistrationStates)) return kRegistrationStates[subcode];
  if (subcode == 254) return "Mac lost CIC";
  if (subcode == 255) return "Closing Show File";
  return "invalid";
}
