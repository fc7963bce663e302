#pragma once
// The server side of the live image-remap editor: "multiscreen" content-
// editor messages (status messages of opcode 22, retrieval, and 24, edit),
// their texts parts separated by the vertical tab:
//   retrieval  "multiscreen" VT "c,s"
//   edit       "multiscreen" VT msgkey VT <edit message as an XML property list>
// A retrieval is answered with opcode 23 (in parts when long)
//   "multiscreen" VT "c,s" VT <RemapInfoForKey(c,s) as an XML property list>
// and an edit, handed to AddRemoteRemapEdit, with
//   "multiscreen" VT msgkey VT <{"edit_number"} as an XML property list> VT "ack".
//
// The status listener's thread queues what arrives (QueueMultiscreenMessage,
// any thread; the queue is bounded, overflow is dropped and counted); the
// render thread drains it once per frame before the data source's
// finalise, where the data source may be touched. Everything here comes
// from the network: texts are read inside the datagram, an edit that is no
// dictionary is logged and dropped unanswered.
//
// Every editor session starts with a "0,0" retrieval: it sets the data
// source's last edit number back to 0, so that a restarted editor (which
// numbers from 1 again) is not taken for a repeat of the last one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelo {

inline constexpr const char* kMultiscreenKind = "multiscreen";
inline constexpr char kMultiscreenSeparator = '\v';
inline constexpr size_t kMultiscreenQueueLimit = 256;

// Where an answer goes: the datagrams of one reply, and the sender's
// address and port (host order).
using MultiscreenReplySender =
    std::function<void(const std::vector<std::vector<uint8_t>>& datagrams, uint32_t address, uint16_t port)>;
void SetMultiscreenReplySender(MultiscreenReplySender sender);

// A status message as received. True when it was a "multiscreen" message
// of opcode 22 or 24 and was queued.
bool QueueMultiscreenMessage(const uint8_t* message, size_t length, uint32_t address, uint16_t port);

// Render thread: answers the queued retrievals and hands the queued edits
// to the data source, in arrival order.
void DrainMultiscreenMessages();

// What the queue dropped for lack of room.
uint64_t MultiscreenMessagesDropped();
// Empties the queue (tests).
void ClearMultiscreenMessages();

// The text of a content-editor message: the NUL-terminated text at offset 16
// of a status message, read inside its length and its length field.
std::string ContentEditorText(const uint8_t* message, size_t length);
// The parts of a text at the vertical tabs.
std::vector<std::string> SplitMultiscreenText(const std::string& text);
// The datagrams of an opcode-23 reply carrying the text (one when it fits,
// else parts).
std::vector<std::vector<uint8_t>> MultiscreenReplyDatagrams(const std::string& text);

}  // namespace zelo
