#pragma once
// The handlers of server status messages ("ZvOStat") by opcode, which other
// folders register at start-up (the pixel mapper's highlights, 234 to 236).
// The status listener hands every message it accepts to
// HandleStatusInfoPacket, which passes it, with its received length, to the
// handlers of its opcode. Messages here come from the network: a handler
// reads only inside the length it is given.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zelo {

inline constexpr size_t kStatusMessageMinBytes = 12;  // length, "ZvOStat\0", version, opcode
inline constexpr size_t kStatusOpcodeOffset = 11;

using StatusInfoHandler = std::function<void(const uint8_t* message, size_t length, uint32_t sender)>;

// Stream packets (datagrams beginning "ZvStream"): nothing in the program
// handles them yet, so the list starts empty.
using StreamPacketHandler = std::function<void(const uint8_t* packet, size_t length, uint32_t sender)>;
void AddStreamPacketHandler(StreamPacketHandler handler);
void ClearStreamPacketHandlers();
// False when no handler took it.
bool HandleStreamPacket(const uint8_t* packet, size_t length, uint32_t sender);

// The same with the sender's port (host order), for handlers that answer.
using StatusInfoReplyHandler =
    std::function<void(const uint8_t* message, size_t length, uint32_t sender, uint16_t senderPort)>;

// Opcodes first..last (inclusive) go to the handler as well.
void AddStatusInfoHandler(int firstOpcode, int lastOpcode, StatusInfoHandler handler);
void AddStatusInfoHandler(int firstOpcode, int lastOpcode, StatusInfoReplyHandler handler);
// Messages that read or change show data (the remote editor's retrievals and
// edits) are taken only from the senders allowed to command the server
// (127.0.0.1 and the "commandSenders" setting): such handlers are added with
// Allowed, and the listener refuses their opcodes from anyone else.
enum class StatusSenders { Any, Allowed };
void AddStatusInfoHandler(int firstOpcode, int lastOpcode, StatusInfoReplyHandler handler, StatusSenders senders);
// True when a handler of the opcode was added with StatusSenders::Allowed.
bool StatusInfoNeedsAllowedSender(int opcode);
void ClearStatusInfoHandlers();
// False when the message is not a status message (too short, no
// "ZvOStat\0") or no handler took its opcode.
bool HandleStatusInfoPacket(const uint8_t* message, size_t length, uint32_t sender, uint16_t senderPort = 0);

}  // namespace zelo
