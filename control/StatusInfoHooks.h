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

// Opcodes first..last (inclusive) go to the handler as well.
void AddStatusInfoHandler(int firstOpcode, int lastOpcode, StatusInfoHandler handler);
void ClearStatusInfoHandlers();
// False when the message is not a status message (too short, no
// "ZvOStat\0") or no handler took its opcode.
bool HandleStatusInfoPacket(const uint8_t* message, size_t length, uint32_t sender);

}  // namespace zelo
