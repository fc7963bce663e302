#pragma once
// Console messages: an 8-byte header (id, subcode, source, destination,
// payload length) and up to 1016 bytes of payload. On the wire the header
// words are big-endian; in memory they are in host order. In this program
// messages are built and read in memory only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

struct VMsgHeader {
  uint8_t id = 0;
  uint8_t subcode = 0;
  uint16_t source = 0;
  uint16_t destination = 0;
  // Bits 0-14: payload length; bit 15: the payload is already in host order.
  uint16_t length = 0;
};
static_assert(sizeof(VMsgHeader) == 8);

// Message ids used by the library.
enum : uint8_t {
  kMsgConsoleRegistration = 11,
  kMsgLog = 17,
  kMsgDownloadPresets = 26,
  kCmdPaletteData = 31,
  kMsgDownloadParameterDefaults = 35,
  kMsgThumbDataStoreIdle = 39,
  kCmdCue = 40,
  kMsgDownloadCueData = 43,
  kMsgSubmasterCueRecall = 46,
  kCmdSubmasterDeselect = 52,
  kCmdEffectTriggerStep = 61,
  kCmdManualCommand = 100,
  kMsgInvalid = 255,
};

constexpr uint16_t kMsgHeaderBytes = 8;
constexpr uint16_t kMsgMaxPayload = 1016;
constexpr uint16_t kMsgMaxBytes = kMsgHeaderBytes + kMsgMaxPayload;  // 1024
constexpr uint16_t kMsgLengthMask = 0x7FFF;
constexpr uint16_t kMsgLengthHostOrder = 0x8000;
// Lengths of this or more are invalid.
constexpr uint16_t kMsgLengthInvalid = 1017;

// Addresses.
constexpr uint16_t kConsoleAddressBase = 9000;  // console n is 9000 + n (1 to 32)
constexpr uint16_t kAddressExtended = 0xFFFB;   // first two payload words: luminaire and console
constexpr uint16_t kAddressAllConsoles = 0xFFFD;
constexpr uint16_t kAddressSystem = 8000;

class VMsg;
class VMsgMax;

// Converts one message's payload in place between network and host order.
using VMsgSwapRoutine = void (*)(VMsg& message);
void RegisterSwapRoutine(uint8_t id, VMsgSwapRoutine routine);

// The process's own console address, the source of every new message (0:
// nothing in this program sets it).
uint16_t OwnConsoleAddress();
void SetOwnConsoleAddress(uint16_t address);

// Live messages and live references, for leak checks.
int32_t LiveMessageCount();
int32_t LiveMessageReferenceCount();

class VMsg {
 public:
  VMsg();
  virtual ~VMsg() = 0;
  VMsg(const VMsg&) = delete;
  VMsg& operator=(const VMsg&) = delete;

  // A header received in network order to host order. An invalid length is
  // cut to 15 bits and marks the message invalid (id 255); a payload tagged
  // as host order is left alone; otherwise the id's routine converts it, and
  // a message without one is marked invalid.
  virtual void SwapFromNet();
  // The header to network order; the payload stays in host order and is
  // tagged so (bit 15 of the length).
  virtual void SwapHeaderToNet();
  virtual VMsgHeader& Header() = 0;
  virtual const VMsgHeader& Header() const = 0;
  // Header address + 8. Only MaxPayload() bytes of it are ever touched.
  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(&Header()) + kMsgHeaderBytes; }
  const uint8_t* Payload() const { return reinterpret_cast<const uint8_t*>(&Header()) + kMsgHeaderBytes; }
  virtual int TotalSize() const { return Length() + kMsgHeaderBytes; }

  virtual uint8_t Id() const { return Header().id; }
  virtual void SetId(uint8_t id) { Header().id = id; }
  virtual uint8_t Subcode() const { return Header().subcode; }
  virtual void SetSubcode(uint8_t subcode) { Header().subcode = subcode; }
  virtual uint16_t Source() const { return Header().source; }
  virtual void SetSource(uint16_t address) { Header().source = address; }
  virtual uint16_t Destination() const { return Header().destination; }
  virtual void SetDestination(uint16_t address) { Header().destination = address; }
  // Extended destination only: the payload word that is a luminaire (1 to
  // 2000) or a console (7001 to 7999); 0 otherwise.
  virtual uint16_t LuminaireNumber() const;
  virtual uint16_t ConsoleNumber() const;
  // The length without the tag bit; an invalid length is logged and reads as 0.
  virtual uint16_t Length() const;
  virtual void SetLength(uint16_t word) { Header().length = word; }
  virtual int Capacity() const = 0;
  int MaxPayload() const { return Capacity() - kMsgHeaderBytes; }
  int FreeSpace() const { return Capacity() - Length() - kMsgHeaderBytes; }
  // One line of text: sender, message name, header in hex, payload dump.
  // Never writes past size; returns the size it needs when the buffer is
  // short (leaving it empty), else the length of the text.
  virtual int Describe(char* buffer, size_t size, const char* sender = nullptr) const;
  uint32_t Tag() const { return tag_; }
  void SetTag(uint32_t tag) { tag_ = tag; }
  uint16_t LengthValue() const { return Length(); }
  bool Fits(int n) const { return Length() + n < kMsgLengthInvalid; }
  int Room() const { return FreeSpace(); }
  // Appends the bytes when they fit the payload room; otherwise nothing.
  void Append(const void* bytes, int n);
  // A new VMsgMax copy with the own address as source; a non-zero
  // newDestination replaces the destination. The caller owns it.
  VMsgMax* Clone(uint16_t newDestination) const;

  void AddRef();
  // Drops a reference; the last one deletes the message.
  void Release();

  uint16_t callerWords[2] = {0, 0};  // kept for the caller, copied by Clone

 protected:
  // Reads a host-order word of the payload; 0 beyond the capacity.
  uint16_t PayloadWord(int offset) const;

 private:
  std::atomic<int32_t> refCount_{0};
  uint32_t tag_ = 0;
};

// A header-only message: no payload room.
class VMsgSimple final : public VMsg {
 public:
  VMsgSimple(uint8_t id, uint8_t subcode, uint16_t destination);
  ~VMsgSimple() override;
  VMsgHeader& Header() override { return header_; }
  const VMsgHeader& Header() const override { return header_; }
  int Capacity() const override { return kMsgHeaderBytes; }

 private:
  VMsgHeader header_;
};

// A message with room for the largest payload.
class VMsgMax final : public VMsg {
 public:
  static constexpr uint8_t kGuardByte = 0xAA;

  VMsgMax();
  VMsgMax(uint8_t id, uint8_t subcode, uint16_t source, uint16_t destination);
  ~VMsgMax() override;
  VMsgHeader& Header() override { return frame_.header; }
  const VMsgHeader& Header() const override { return frame_.header; }
  int Capacity() const override { return kMsgMaxBytes; }
  uint8_t Guard() const { return frame_.guard; }

  // Payload words in host order (bounded; 0 beyond the payload room).
  void PutWord(int offset, uint16_t value);
  uint16_t Word(int offset) const { return PayloadWord(offset); }

 private:
  struct Frame {
    VMsgHeader header;
    uint8_t payload[kMsgMaxPayload];
    uint8_t guard;
  };
  static_assert(offsetof(Frame, payload) == kMsgHeaderBytes);
  Frame frame_;
};

// Full conversion for sending: the id's routine converts the payload (a
// system-addressed message without one gets SwapHeaderToNet instead), then
// the header goes to network order; download messages carry the payload
// checksum as their source.
void SwapToNet(VMsg& message);
// 16-bit sum of the payload words read big-endian. A length beyond the
// message's payload room is logged and gives 0xDEAD; below 2 gives 0.
uint16_t PayloadChecksum(const VMsg& message);
// Stores the payload checksum as the source.
void StampChecksum(VMsg& message);
// False (logged, id 255, length 0) for a length word of 1017 or more.
bool CheckLength(VMsgHeader& header);

// Name of a message id ("" for ids without one).
const char* MessageName(uint8_t id);
// Name of a registration state (kMsgConsoleRegistration subcode).
const char* RegistrationStateName(uint8_t subcode);

constexpr uint16_t kPayloadChecksumInvalid = 0xDEAD;
