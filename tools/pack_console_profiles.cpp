// Packs the profile XML files ("*.VCtrl") of a folder into console profile
// blobs ("*.VPBin", same base name) in another folder. Run by the build over
// resources/Console Profiles; exits non-zero when a file is no profile.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "console/ConsoleLibrary.h"
#include "core/VBlob.h"
#include "profiles/ProfileBlob.h"
#include "profiles/VProfileXMLPeek.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pack_console_profiles <VCtrl folder> <VPBin folder>\n");
    return 2;
  }
  InitConsoleLibrary();
  const fs::path in = argv[1], out = argv[2];
  std::error_code ec;
  fs::create_directories(out, ec);
  int failed = 0;
  for (const auto& entry : fs::directory_iterator(in, ec)) {
    if (entry.path().extension() != ".VCtrl") continue;
    VProfileXMLPeek peek{entry.path()};
    peek.Parse();
    if (!peek.IsProfile()) {
      std::fprintf(stderr, "pack_console_profiles: %s is no profile\n", entry.path().c_str());
      ++failed;
      continue;
    }
    uint8_t* block = BuildProfileBlobFromXML(entry.path(), peek);
    const uint32_t length = reinterpret_cast<const VBlobHeader*>(block)->length;
    const fs::path target = out / entry.path().filename().replace_extension(".VPBin");
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(block), length);
    std::free(block);
    if (!file) {
      std::fprintf(stderr, "pack_console_profiles: cannot write %s\n", target.c_str());
      ++failed;
    }
  }
  if (ec) {
    std::fprintf(stderr, "pack_console_profiles: cannot read %s\n", in.c_str());
    return 1;
  }
  return failed ? 1 : 0;
}
