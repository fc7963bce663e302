#pragma once
// A file mapped into memory and shared with another process: the outputs
// write the preview picture into "/tmp/zvo_mmap_file", which a viewer
// process maps too. No locking is done on the contents.
//
// The file is opened without following links, created exclusively when it
// is missing, and an existing one is mapped only when it is a regular file
// of this user: a link or someone else's file planted under the shared name
// leaves the holder without a map (logged), so the program never grows or
// writes a file it was pointed at.
#include <cstdint>
#include <string>

namespace zelo {

inline constexpr const char* kPreviewMmapPath = "/tmp/zvo_mmap_file";
inline constexpr uint32_t kMmapPageBytes = 4096;
inline constexpr uint32_t kMmapGrowStepBytes = 1024;

class mmap_control {
 public:
  mmap_control();   // logs "mmap_control constructor"
  ~mmap_control();  // logs "mmap_control destructor"; the mapping stays to release()
  mmap_control(const mmap_control&) = delete;
  mmap_control& operator=(const mmap_control&) = delete;

  // Maps the file at path, grown with zero bytes to size rounded up to a
  // page; an existing larger file is mapped whole. Size 0 never creates a
  // missing file. False, with no map, on any failure.
  bool make_mmap_connection(const std::string& path, int size);
  // Unmaps ("releasing mmap file") when mapped.
  void release();

  void* map = nullptr;
  int32_t len = 0;
};

}  // namespace zelo
