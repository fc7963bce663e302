// A network-video runtime that cannot run on this system: its table is
// whole, but initialising it answers false (as the real runtime does on a
// machine whose processor it does not support). For the loader's tests.
#include "platform/netvideo/NetVideoApi.h"

namespace {

bool Initialize() {
  return false;
}
void Destroy() {}
const char* VersionText() {
  return "refusing";
}

const NdiLib kTable = {kNdiLibVersion, sizeof(NdiLib), Initialize, Destroy, VersionText, nullptr, nullptr,
                       nullptr,        nullptr,        nullptr,    nullptr, nullptr,     nullptr, nullptr,
                       nullptr,        nullptr,        nullptr,    nullptr, nullptr,     nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const NdiLib* NDIlib_v5_load(void) {
  return &kTable;
}
