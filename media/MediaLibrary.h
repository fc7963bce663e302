#pragma once
// The media library's set-up, start-up scan, rescan and quit steps, and
// ZeloMediaReference, the copy of a record a layer hands to its player.
//
// The application registers StartMediaLibrary (start-up), RescanMediaLibrary
// (command 45) and StopMediaLibrary (quit); all run on the main thread.
#include <cstdint>
#include <memory>
#include <string>

#include "core/Value.h"
#include "media/MediaRec.h"

namespace zelo {

// The library state byte: 1 while a scan the application started runs.
uint8_t& MediaLibState();
void InitMediaLibState(uint8_t& handle);
// Once per run: the load slots and the library object.
void InitMediaLibrary(uint8_t& handle);

// Start-up: set-up and the first scan; returns the media error count.
int StartMediaLibrary();
// Command 45 (the layers have dropped their media): a new scan.
int RescanMediaLibrary();
// Quit: saves the information, stops image-sequence preparation and the
// model-cache commands not yet started.
void StopMediaLibrary();
void LogMediaLibraryDestroy();

class ZeloMediaReference {
 public:
  static std::unique_ptr<ZeloMediaReference> createMediaRefWithMediaRec(const MediaRec& rec);

  uint32_t mediaNumber = 0;
  uint64_t tcStart = 0;
  uint32_t tcFlags = 0;
  int32_t type = 0;
  int32_t channel = 0;
  std::string fullPath;
  std::string audioPath;  // empty without an audio twin
  std::string name;
  Value mediaInfo;
  const void* data = nullptr;  // not owned
  uint8_t audio = 0;
  uint8_t noRateAdjust = 0;

  // At most length - 1 bytes of the name and a terminating zero.
  void copyName(char* buffer, size_t length) const;
  std::string description() const;
};

}  // namespace zelo
