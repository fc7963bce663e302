#pragma once
// The reader of the status messages that reach the status service: status
// replies (opcode 11) into server objects, preference dictionaries and
// single preferences (17, 19), content-editor texts (23, whole or in
// parts). It runs on the main thread, behind the service's receive filter.
//
// Every read is bounded by the received length: an entry shorter than its
// header or running past the message ends the list; an image entry whose
// data passes its entry ends it too; texts are read only inside the
// datagram (a missing NUL ends a text there). Whatever was read before a
// stop stays applied.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Value.h"

namespace zelo {

class ZeloObject;
class ZvMsgNotificationDataCollector;

inline constexpr const char* kZeloContentEditorNotification = "ZeloContentEditorNotification";
inline constexpr const char* kZeloPrefChangedNotification = "kZeloPrefChangedNotification";

// What the reader needs of the status service.
class StatusReaderHost {
 public:
  virtual ~StatusReaderHost() = default;
  virtual std::shared_ptr<ZeloObject> zeloObjectForAddress(uint32_t address, bool local) = 0;
  // ORs bits into the service's change bits.
  virtual void setChanges(uint32_t bits) = 0;
  // The multi-part collector, made on first use.
  virtual ZvMsgNotificationDataCollector& collectorMgr() = 0;
  virtual bool verbose() const { return false; }
};

void ReadStatusMessage(StatusReaderHost& host, const uint8_t* message, size_t length, bool local,
                       uint32_t address);

// Stores a value text into a preference entry ("_type" "s_array" and "dict"
// values are read as property-list texts); YES when the entry's previous
// "_value" equals the new one. "_value" is set in every case.
bool SetPrefValueForKeyInItem(const std::string& value, const std::string& key, Value& entry);

// Posts ZeloContentEditorNotification with the server object and
// {"opcode": 23, "message": text}.
void PostContentEditorMessage(ZeloObject* server, const std::string& text);
// The same with the text at offset 16 of a whole status message.
void PostContentEditorMessage(ZeloObject* server, const uint8_t* message, size_t length);

}  // namespace zelo
