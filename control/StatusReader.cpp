/*
 * Reads a received status message and stores what it says in the server object of the sending
 * address. ReadStatusMessage checks the length and switches on the opcode to one reader for status
 * entries, the preference dictionary, a single preference or a content-editor text. The readers
 * ask the host for the server object, update it, and mark what changed on the object and on the
 * host, or post a notification. Declared sizes that the readers use are checked against the
 * received length or cut to it first.
 */
#include "control/StatusReader.h"

#include <atomic>
#include <cstring>

#include "control/DropCounter.h"
#include "control/MultiPartMessages.h"
#include "control/ServerClock.h"
#include "control/StatusMessages.h"
#include "control/ZeloObject.h"
#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "platform/NotificationCenter.h"

namespace zelo {

namespace {

constexpr uint32_t kBitImage = 0x04;
constexpr uint32_t kBitPrefs = 0x08;
constexpr uint32_t kBitStatus = 0x10;

// The text from at up to its NUL or the end of the message.
std::string TextAt(const uint8_t* m, size_t length, size_t at, size_t* next = nullptr) {
  if (at >= length) {
    if (next) *next = length;
    return {};
  }
  const char* p = reinterpret_cast<const char*>(m + at);
  const size_t n = strnlen(p, length - at);
  // Passes length by one when no NUL was found; the next call then returns an empty text.
  if (next) *next = at + n + 1;
  return std::string(p, n);
}

// Walks the entries, whose length field counts its own 4-byte header. A return inside the loop
// drops the rest of the message, but entries already stored stay.
void ReadStatusReply(StatusReaderHost& host, const uint8_t* m, size_t length, bool local, uint32_t address) {
  size_t at = kStatusBodyOffset;
  while (at + kStatusEntryHeaderBytes <= length) {
    const size_t entryLength = StatusBE16(m + at);
    const uint16_t type = StatusBE16(m + at + 2);
    if (entryLength == 0) return;
    // A length below 4 could not hold the header just read, and one beyond the message would make
    // the copies below read past the received bytes.
    if (entryLength < kStatusEntryHeaderBytes || at + entryLength > length) {
      LogPrintf("### status reply: entry %04x of %zu bytes at %zu runs past the %zu received, rest dropped\n", type,
                entryLength, at, length);
      return;
    }
    const uint8_t* entry = m + at;
    std::shared_ptr<ZeloObject> server = host.zeloObjectForAddress(address, local);
    const StatusEntryClass c = ClassifyStatusEntry(type);
    switch (c.kind) {
      case StatusEntryKind::kImage: {
        if (!server) return;
        std::shared_ptr<ZeloImage> image = server->imageWithRequest(c.image);
        if (!image) return;
        if (entryLength < kImageEntryHeaderBytes) return;
        const size_t dataLength = StatusBE16(entry + 12);
        // Data of 100 bytes needs an entry of at least 14 + 100 = 114; a longer entry is accepted
        // and its tail ignored.
        if (kImageEntryHeaderBytes + dataLength > entryLength) {
          LogPrintf("### status reply: image entry %04x data of %zu bytes passes its entry, rest dropped\n", type,
                    dataLength);
          return;
        }
        image->setImageData(std::vector<uint8_t>(entry + kImageEntryHeaderBytes,
                                                 entry + kImageEntryHeaderBytes + dataLength));
        image->setImageSize({static_cast<double>(StatusBE16(entry + 4)), static_cast<double>(StatusBE16(entry + 6))});
        image->setOriginalSize(
            {static_cast<double>(StatusBE16(entry + 8)), static_cast<double>(StatusBE16(entry + 10))});
        image->setArrived(ServerNow());
        server->addChanges(kChangeImage);
        host.setChanges(kBitImage);
        break;
      }
      case StatusEntryKind::kGeneral: {
        // The exact length is required because the record is copied as raw bytes, with no byte
        // order conversion here.
        if (entryLength != kGeneralStatusEntryBytes || !server) return;
        ServerStatusRecord record;
        std::memcpy(&record, entry + kStatusEntryHeaderBytes, sizeof record);
        server->setGeneralStatus(record);
        // The host hears of it only when setGeneralStatusArrived returns true; the record itself
        // is stored regardless.
        if (server->setGeneralStatusArrived(ServerNow())) host.setChanges(kBitStatus);
        break;
      }
      case StatusEntryKind::kLayerDetail: {
        if (entryLength != kLayerDetailEntryBytes) return;
        // An unknown server skips this entry and reading goes on, unlike the image and general
        // entries, which end it.
        if (server) {
          LayerDetail detail;
          std::memcpy(&detail, entry + kStatusEntryHeaderBytes, sizeof detail);
          server->setLayerDetailStatus(detail, c.layer);
        }
        break;
      }
      case StatusEntryKind::kTypeZero:
        LogPrintf("Status %d bytes, type %x\n", static_cast<int>(entryLength), type);
        break;
    }
    at += entryLength;
  }
}

void ReadPrefDictionary(StatusReaderHost& host, const uint8_t* m, size_t length, bool local, uint32_t address) {
  if (host.verbose()) LogPrintf("pref directory for %08x\n", address);
  std::shared_ptr<ZeloObject> server = host.zeloObjectForAddress(address, local);
  if (!server || length < kStatusTextOffset) return;
  const size_t declared = StatusBE16(m + kStatusBodyOffset);
  // Cuts the declared size to what arrived: 100 bytes received with 500 declared gives min(500,
  // 84) = 84. The check for 16 bytes above keeps the subtraction from wrapping.
  const size_t n = std::min(declared, length - kStatusTextOffset);
  const std::string text = TextAt(m, kStatusTextOffset + n, kStatusTextOffset);
  if (text.empty()) return;
  std::optional<Value> parsed = readPropertyList(std::string_view(text), "preference dictionary");
  if (!parsed || !parsed->isDictionary()) {
    LogPrintf("### preference dictionary from %08x is no dictionary, dropped\n", address);
    return;
  }
  server->setPrefsDict(std::move(*parsed));
  server->addChanges(kChangePrefsDict);
  server->setNeedsPrefUpdate(false);
  host.setChanges(kBitPrefs);
  server->rereadMixesIfWanted();
}

void ReadPrefValue(StatusReaderHost& host, const uint8_t* m, size_t length, bool local, uint32_t address) {
  std::shared_ptr<ZeloObject> server = host.zeloObjectForAddress(address, local);
  if (!server) return;
  size_t next = 0;
  // Key and value are two NUL-ended texts in a row: with key "mixes" at 16, the value starts at 16
  // + 5 + 1 = 22.
  const std::string key = TextAt(m, length, kStatusTextOffset, &next);
  const std::string value = TextAt(m, length, next);
  Value& prefs = server->mutablePrefsDict();
  Value* entry = prefs.isDictionary() ? prefs.find(key) : nullptr;
  if (entry && !entry->isDictionary()) entry = nullptr;
  // SetPrefValueForKeyInItem returns true for an unchanged value, hence the negation. A key
  // without an entry counts as changed, though nothing is stored for it.
  const bool changed = entry ? !SetPrefValueForKeyInItem(value, key, *entry) : true;
  if (changed) {
    server->addChanges(kChangePrefsDict);
    host.setChanges(kBitPrefs);
  }
  const auto generation = static_cast<int64_t>(server->prefUpdates());
  if (entry) {
    const Value* seen = entry->find("_prefUpdates");
    // One pass per update generation: a second reply for the key in the same generation ends here,
    // after a new value has been stored and flagged.
    if (seen && seen->intValue(-1) == generation) return;
    entry->set("_prefUpdates", generation);
  }
  if (!changed) return;
  const auto poll = server->polledPrefs().find(key);
  if (poll != server->polledPrefs().end() && poll->second.pollType == kPollWatched) {
    if (key == "mixes") server->rereadMixesIfWanted();
    NotificationCenter::defaultCenter().post(kZeloPrefChangedNotification, server.get(), key);
  } else {
    server->addChanges(kChangeServer);
    host.setChanges(kBitStatus);
  }
}

void ReadContentEditorReply(StatusReaderHost& host, const uint8_t* m, size_t length, bool local, uint32_t address) {
  std::shared_ptr<ZeloObject> server = host.zeloObjectForAddress(address, local);
  if (!server || length < kStatusHeaderBytes) return;
  // These two bytes are the flags field, so 0x0100 marks a part for the collector; other replies
  // carry their text directly.
  if (m[12] == 1 && m[13] == 0) {
    if (length < kStatusTextOffset) return;
    const size_t n = std::min<size_t>(StatusBE16(m + kStatusBodyOffset), length - kStatusTextOffset);
    std::optional<MultiPartData> payload = host.collectorMgr().handleMsg(m + kStatusTextOffset, n);
    if (!payload) return;
    const char* p = reinterpret_cast<const char*>(payload->data());
    PostContentEditorMessage(server.get(), std::string(p, strnlen(p, payload->size())));
    return;
  }
  PostContentEditorMessage(server.get(), m, length);
}

}  // namespace

void ReadStatusMessage(StatusReaderHost& host, const uint8_t* m, size_t length, bool local, uint32_t address) {
  if (!m || length < kStatusHeaderBytes) {
    // Any sender can send these as fast as it likes: a line a second.
    static DropCounter shortMessages;
    static std::atomic<uint64_t> logged{0};
    if (const uint64_t total = shortMessages.count(HostTimeNs())) {
      // If the counter gave 5 at the last line and gives 12 now, the line reports 7.
      LogPrintf("### status message of %zu bytes is shorter than its header, dropped (%llu since the last line)\n",
                length, static_cast<unsigned long long>(total - logged.exchange(total)));
    }
    return;
  }
  const int opcode = m[kStatusOpcodeByte];
  switch (opcode) {
    case kOpStatusRequest:
    case kOpIgnored12:
    case kOpIgnored254: return;
    case kOpStatusReply: ReadStatusReply(host, m, length, local, address); return;
    case kOpPrefDictReply: ReadPrefDictionary(host, m, length, local, address); return;
    case kOpGetPrefReply: ReadPrefValue(host, m, length, local, address); return;
    case kOpContentEditorReply: ReadContentEditorReply(host, m, length, local, address); return;
    default: LogPrintf("unknown ZvOStat %d bytes, op %d\n", static_cast<int>(length), opcode);
  }
}

// Stores value under "_value" and returns whether it equals what was there; false also means that
// entry is no dictionary.
bool SetPrefValueForKeyInItem(const std::string& value, const std::string& key, Value& entry) {
  (void)key;
  if (!entry.isDictionary()) return false;
  Value stored(value);
  const std::string type = entry["_type"].stringValue();
  if (type == "s_array" || type == "dict") {
    // Text that does not parse is kept as a plain string.
    if (std::optional<Value> parsed = readPropertyList(std::string_view(value), "preference value"))
      stored = std::move(*parsed);
  }
  const Value* previous = entry.find("_value");
  // Compared before the set below, which replaces the value previous points to.
  const bool same = previous && *previous == stored;
  entry.set("_value", std::move(stored));
  return same;
}

void PostContentEditorMessage(ZeloObject* server, const std::string& text) {
  NotificationCenter::defaultCenter().post(kZeloContentEditorNotification, server,
                                           Value::dictionary({{"opcode", 23}, {"message", text}}));
}

void PostContentEditorMessage(ZeloObject* server, const uint8_t* m, size_t length) {
  // A message that ends before byte 16 yields an empty text, which is posted too.
  PostContentEditorMessage(server, TextAt(m, length, kStatusTextOffset));
}

}  // namespace zelo
