/*
 * Takes the editor's remap messages off incoming status datagrams, holds them in a bounded queue
 * and answers them later. QueueMultiscreenMessage filters and splits a datagram, and
 * DrainMultiscreenMessages then handles the queued ones in arrival order: a retrieval is answered
 * with the data for its key as XML, an edit is handed on and acknowledged. One mutex guards the
 * queue and the reply sender, and it is not held while an answer is built or sent.
 */
#include "imageremap/RemapMessages.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "control/DropCounter.h"
#include "control/MultiPartMessages.h"
#include "control/StatusMessages.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/TnLog.h"
#include "imageremap/MultiscreenDataSource.h"
#include "imageremap/RemapData.h"
#include "render/scene/MixOutput.h"

namespace zelo {

namespace {

// The part count is checked before queueing (at least 2 for a request, 3 for an edit), so the
// handlers index parts without checking again.
struct Queued {
  int opcode = 0;
  std::vector<std::string> parts;
  uint32_t address = 0;
  uint16_t port = 0;
};

std::mutex gLock;  // the queue and the sender
std::deque<Queued> gQueue;
MultiscreenReplySender gSender;
// Counts only messages refused because the queue is full, not malformed ones.
DropCounter gDropped;

std::string XmlText(const Value& v) {
  std::optional<Data> bytes = writePropertyList(v, PlistFormat::Xml, "image remap answer");
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void Send(const std::string& text, uint32_t address, uint16_t port) {
  MultiscreenReplySender sender;
  {
    // The sender is copied so that it runs unlocked: a slow send does not hold up queueing, and a
    // sender that calls back into this code cannot deadlock.
    std::lock_guard lock(gLock);
    sender = gSender;
  }
  if (sender) sender(MultiscreenReplyDatagrams(text), address, port);
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view p : parts) {
    // Later empty parts keep their separator, so positions hold; the first part must not be empty,
    // or its separator is lost.
    if (!text.empty()) text += kMultiscreenSeparator;
    text += p;
  }
  return text;
}

void AnswerRetrieval(const Queued& m) {
  const std::string& key = m.parts[1];
  ZeloMultiscreenDataSource* source = ZeloMultiscreenDataSource::shared();
  // An editor session begins here; its edits number from 1 again.
  if (source && RemapKeyNumbers(key) == std::pair<int, int>{0, 0}) source->setLastEdit(0);
  const Value answer = RemapInfoForKey(key);
  Send(Join({kMultiscreenKind, key, XmlText(answer)}), m.address, m.port);
}

void TakeEdit(const Queued& m) {
  const std::string& text = m.parts[2];
  std::string error;
  std::optional<Value> edit =
      parsePropertyList(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), &error);
  if (!edit || !edit->isDictionary()) {
    LogAtLevel(kLogWarning, "### image remap edit from %08x dropped: %s\n", m.address,
               edit ? "no dictionary" : error.c_str());
    return;
  }
  ZeloMultiscreenDataSource* source = ZeloMultiscreenDataSource::shared();
  if (!source) {
    // Not taken, so not answered: the editor sends it again once the
    // render core made the data source.
    ZeloRequestRemapDataSource();
    return;
  }
  Value ack = Value::dictionary();
  // The number has to be copied before the edit is moved away below. An edit without one is still
  // acknowledged, with an empty dictionary.
  if (const Value* number = edit->find("edit_number")) ack.set("edit_number", *number);
  AddRemoteRemapEdit(std::move(*edit));
  Send(Join({kMultiscreenKind, m.parts[1], XmlText(ack), "ack"}), m.address, m.port);
}

}  // namespace

// With an empty sender, edits are still taken but no answers go out. A send already under way may
// still use the previous sender.
void SetMultiscreenReplySender(MultiscreenReplySender sender) {
  std::lock_guard lock(gLock);
  gSender = std::move(sender);
}

// The text ends at the first NUL, the length field or the datagram's end, whichever comes first.
// With 100 bytes received from the text offset on, a field of 40 and a NUL at index 38, the result
// has 38 bytes.
std::string ContentEditorText(const uint8_t* m, size_t length) {
  if (!m || length <= kStatusTextOffset) return {};
  size_t end = length;
  // The length field counts the text and its two NULs.
  const size_t field = StatusBE16(m + kStatusBodyOffset);
  if (kStatusTextOffset + field < end) end = kStatusTextOffset + field;
  const char* p = reinterpret_cast<const char*>(m + kStatusTextOffset);
  return std::string(p, strnlen(p, end - kStatusTextOffset));
}

// Empty parts are kept, so n separators give n + 1 parts and an empty text gives one empty part.
std::vector<std::string> SplitMultiscreenText(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find(kMultiscreenSeparator, start);
    parts.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

std::vector<std::vector<uint8_t>> MultiscreenReplyDatagrams(const std::string& text) {
  const StatusBytes head = BuildStatusHeader(kOpContentEditorReply, 0, kStatusHeaderBytes);
  uint8_t header[kMultiPartHeaderBytes] = {};
  std::memcpy(header, head.data(), head.size());
  std::vector<uint8_t> payload(text.begin(), text.end());
  // The terminating NUL is sent and counted, so even an empty text has a payload of one byte.
  payload.push_back(0);
  return ZvDataSender::datagrams(header, payload.data(), payload.size());
}

bool QueueMultiscreenMessage(const uint8_t* message, size_t length, uint32_t address, uint16_t port) {
  if (!IsStatusMessage(message, length) || length <= kStatusOpcodeByte) return false;
  const int opcode = message[kStatusOpcodeByte];
  if (opcode != kOpContentEditorRequest && opcode != kOpContentEditorSet) return false;
  std::vector<std::string> parts = SplitMultiscreenText(ContentEditorText(message, length));
  if (parts.empty() || parts[0] != kMultiscreenKind) return false;
  const size_t needed = opcode == kOpContentEditorRequest ? 2 : 3;
  if (parts.size() < needed) {
    LogAtLevel(kLogWarning, "### multiscreen message of %zu parts from %08x dropped\n", parts.size(), address);
    return false;
  }
  std::lock_guard lock(gLock);
  // A full queue refuses the new message and keeps the older ones.
  if (gQueue.size() >= kMultiscreenQueueLimit) {
    if (const uint64_t n = gDropped.count(HostTimeNs()))
      LogPrintf("### multiscreen messages dropped: the queue is full (%llu dropped)\n",
                static_cast<unsigned long long>(n));
    return false;
  }
  gQueue.push_back({opcode, std::move(parts), address, port});
  return true;
}

void DrainMultiscreenMessages() {
  std::deque<Queued> taken;
  {
    std::lock_guard lock(gLock);
    // Swapping empties the queue under the lock, and the handlers run after it is released, since
    // Send locks the same non-recursive mutex. Messages arriving meanwhile wait for the next call.
    taken.swap(gQueue);
  }
  for (const Queued& m : taken) {
    if (m.opcode == kOpContentEditorRequest) {
      AnswerRetrieval(m);
    } else {
      TakeEdit(m);
    }
  }
}

uint64_t MultiscreenMessagesDropped() {
  return gDropped.total();
}

// Messages a running drain has already taken are still handled.
void ClearMultiscreenMessages() {
  std::lock_guard lock(gLock);
  gQueue.clear();
}

}  // namespace zelo
