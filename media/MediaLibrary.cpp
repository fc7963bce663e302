/*
 * Brings the media library up, scans it, scans it again and shuts it down, and copies records into
 * references for the layers. Both scan entry points share one state byte, hold it at 1 around
 * ScanMediaLibrary and return that scan's error count. Set-up takes effect once, because an
 * existing library object ends it early. At quit the information is saved before the background
 * work is stopped.
 */
#include "media/MediaLibrary.h"

#include <cstdio>
#include <cstring>

#include "core/Json.h"
#include "core/LogPrintf.h"
#include "media/ImageSequence.h"
#include "media/MediaInfo.h"
#include "media/MediaLoads.h"
#include "media/MediaScan.h"
#include "media/ModelCache.h"
#include "platform/NotificationCenter.h"

namespace zelo {

namespace {

// The library object: it logs the progress of image-sequence preparation.
struct MediaLibraryObject {
  ScopedObserver observer;
  MediaLibraryObject() {
    LogLine("MediaLibrary init");
    auto& center = NotificationCenter::defaultCenter();
    observer = ScopedObserver(
        center, center.addObserver(kImageSequencePreparedNotification, [](const Notification& n) {
          // The pointer form of any_cast gives null for a payload of another type, so such a
          // notification logs "(null)" instead of throwing.
          const Value* info = std::any_cast<Value>(&n.userInfo);
          LogPrintf("imageSequenceProgress %s\n", info ? writeJson(*info).c_str() : "(null)");
        }));
  }
};

std::unique_ptr<MediaLibraryObject> gLibrary;

}  // namespace

uint8_t& MediaLibState() {
  static uint8_t state = 0;
  return state;
}

void InitMediaLibState(uint8_t& handle) {
  handle = 0;
}

void InitMediaLibrary(uint8_t&) {
  // A rescan comes through here too; without this test InitMediaLoadSlots would run again and
  // could wipe slots still in use.
  if (gLibrary) return;
  InitMediaLoadSlots();
  gLibrary = std::make_unique<MediaLibraryObject>();
}

int StartMediaLibrary() {
  uint8_t& state = MediaLibState();
  InitMediaLibState(state);
  InitMediaLibrary(state);
  state = 1;
  const int errors = ScanMediaLibrary(state);
  state = 0;
  return errors;
}

int RescanMediaLibrary() {
  uint8_t& state = MediaLibState();
  InitMediaLibrary(state);
  state = 1;
  const int errors = ScanMediaLibrary(state);
  state = 0;
  return errors;
}

void StopMediaLibrary() {
  SaveMediaLibraryInfo();
  StopImageSequencePreparation();
  StopModelCacheRunner();
}

void LogMediaLibraryDestroy() {
  LogLine("media_lib destroy");
}

std::unique_ptr<ZeloMediaReference> ZeloMediaReference::createMediaRefWithMediaRec(const MediaRec& rec) {
  auto ref = std::make_unique<ZeloMediaReference>();
  ref->mediaNumber = rec.number;
  ref->tcStart = static_cast<uint64_t>(rec.tcStart);
  ref->type = static_cast<int32_t>(rec.type);
  ref->channel = static_cast<int32_t>(rec.aux);
  ref->fullPath = rec.fullPath;
  if (rec.audioTwin) ref->audioPath = rec.audioTwin->fullPath;
  ref->name = rec.name;
  ref->mediaInfo = rec.mediaInfo;
  // Without raw data the pointer goes to the record's dictionary; no share is taken, so it holds
  // good while the record keeps that dictionary.
  ref->data = rec.data ? rec.data : static_cast<const void*>(rec.dataDict.get());
  ref->audio = static_cast<uint8_t>(rec.hasAudio & 0xFF);
  ref->noRateAdjust = static_cast<uint8_t>(rec.noRateAdjust & 0xFF);
  return ref;
}

void ZeloMediaReference::copyName(char* buffer, size_t length) const {
  if (!buffer || length == 0) return;
  // One byte is kept for the terminator: a 70-byte name and a length of 64 copy 63 bytes.
  const size_t n = std::min(name.size(), length - 1);
  std::memcpy(buffer, name.data(), n);
  buffer[n] = 0;
}

std::string ZeloMediaReference::description() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "ZeloMediaReference %08x ", mediaNumber);
  return buf + name;
}

}  // namespace zelo
