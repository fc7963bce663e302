#pragma once
// A network-video receiver in the test's process, connected to the running
// program's sender over the loopback runtime (127.0.0.1): found by the
// name "Zelo Player ..." the program sends under.
#include <chrono>
#include <functional>
#include <string>

#include "platform/netvideo/NdiLibrary.h"

namespace mainroad {

struct LoopbackReceiver {
  const NdiLib* lib = nullptr;
  void* finder = nullptr;
  void* receiver = nullptr;
  std::string name;  // the sender's, empty when none was found

  LoopbackReceiver() = default;
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;
  ~LoopbackReceiver() {
    if (lib && receiver) lib->recv_destroy(receiver);
    if (lib && finder) lib->find_destroy(finder);
  }

  // Loads the runtime from the program's resources, looks for the sender
  // until the deadline (or until `alive` says the program has gone) and
  // connects to it. False when the runtime does not load or no sender shows.
  bool connect(
      const std::string& libraryPath, std::chrono::seconds within,
      const std::function<bool()>& alive = [] { return true; }) {
    lib = zelo::LoadNdiLibrary(libraryPath);
    if (!lib) return false;
    const NdiFindCreate find{true, nullptr, nullptr};
    finder = lib->find_create(&find);
    std::string url;
    const auto end = std::chrono::steady_clock::now() + within;
    while (name.empty() && std::chrono::steady_clock::now() < end && alive()) {
      uint32_t n = 0;
      const NdiSource* s = lib->find_get_current_sources(finder, &n);
      for (uint32_t i = 0; i < n; ++i)
        if (std::string(s[i].name).starts_with("Zelo Player")) name = s[i].name, url = s[i].url;
      if (name.empty()) lib->find_wait_for_sources(finder, 500);
    }
    if (name.empty()) return false;
    NdiRecvCreate rc{};
    receiver = lib->recv_create(&rc);
    const NdiSource source{name.c_str(), url.c_str()};
    lib->recv_connect(receiver, &source);
    return true;
  }
};

}  // namespace mainroad
