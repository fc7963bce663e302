#pragma once
// The status listener: the one receiver of the status port (UDP 6437 by
// default) in the process. Its thread "NetStatRead gfd_net" hands stream
// packets ("ZvStream") and status messages of opcodes 10-30 and 234-238 to
// the hook lists of StatusInfoHooks.h (the pixel mapper's highlights among
// them), and turns the command opcodes (220, 239-251) into application
// commands. The port is bound without sharing: a second server on the
// machine finds it taken, logs "Cannot listen to status port …" and runs on
// without a listener.
//
// Commands restart, shut down or quit the machine and the program, so they
// are taken only from 127.0.0.1 and the "commandSenders" setting; any other
// sender's command is logged and dropped. The same holds for status
// messages whose handlers were added with StatusSenders::Allowed (the remote
// editor's retrievals and edits of show data).
#include <cstddef>
#include <cstdint>

namespace zelo {

inline constexpr int kStatusListenerBufferBytes = 65792;
inline constexpr int kStatusListenerDatagramBytes = 65752;

// Opens the socket and starts the thread; a second call while it runs does
// nothing. False when the socket could not be opened or bound (logged).
bool StartStatusListener();
// Closes the socket and ends the thread (waits for it).
void StopStatusListener();
bool StatusListenerRunning();
// Sends a datagram from the listener's socket (its port is the sender's);
// false when it is not running or the send failed. Any thread.
bool StatusListenerSendTo(const uint8_t* bytes, size_t length, uint32_t address, uint16_t port);
// The port it is bound to (0 when not running).
uint16_t StatusListenerPort();

// The application command a command opcode stands for, with the 16-bit
// flags for 249 and 250; -1 for an opcode that is no command (243 among them).
int32_t StatusCommandForOpcode(int opcode, uint16_t flags);

}  // namespace zelo
