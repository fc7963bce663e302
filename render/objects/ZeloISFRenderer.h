#pragma once
// The ISF shader renderer's process-wide side: the content generation that
// effect slots compare to know when to reload their shaders, the on-disk
// cache of compiled shaders ("ZeloISFCache" in the temporary folder) and the
// prewarm the media scan runs on every ISF file it finds.
//
// The prewarm reads the shader file and checks its JSON header (the first
// comment of an ISF file); a file that is missing, unreadable or has no valid
// header fails with a text naming the file. Compiling into the cache is the
// shader kit's work and is done by the first load.
#include <cstdint>
#include <string>

namespace zelo {

class ZeloISFRenderer {
 public:
  // Drops the compiled-shader cache: the cache folder is deleted.
  static void clearISFCacheWithReason(const std::string& reason);
  // Clears the cache (reason "rescan" when empty) and raises the content
  // generation; it never returns to 0 once raised.
  static void beginISFContentRescanWithReason(const std::string& reason);
  static uint32_t isfContentGeneration();
  // True when the shader file is there, readable and has an ISF header; else
  // false with the failure text in error (when given), also logged.
  static bool prewarmISFAtPath(const std::string& path, std::string* error);
  // The folder of the compiled-shader cache; empty without a temporary folder.
  static std::string cacheFolderPath();
};

}  // namespace zelo
