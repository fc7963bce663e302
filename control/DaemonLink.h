#pragma once
// What this server leaves for its daemon: its state and its content
// database in the daemon folder (DaemonState.h), from which the daemon
// announces it on the network, answers status requests for it and serves
// its media. Written from a half-second main-loop timer, and only while a
// daemon runs on this machine (a process named "ZeloDaemon", looked for
// every five seconds): a server without one writes nothing and renders no
// mix pictures for it.
//
// The program fills the hooks at start-up (the layers' records come from
// the render side, the mix pictures from the render thread, the content
// from the media library). Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/MainLoopTimer.h"
#include "app/StatusRecords.h"
#include "core/Value.h"

namespace zelo {

// A picture of a mix, as the daemon sends it in its status replies.
struct DaemonMixImage {
  int mix = 0;
  int width = 0, height = 0;              // as sent
  int sourceWidth = 0, sourceHeight = 0;  // of the mix
  Data jpeg;
};

struct DaemonLinkHooks {
  // Layers 1 to 3 as last rendered: detail records and status entries.
  std::function<void(LayerDetail details[3], LayerMediaStatus entries[3])> layers;
  // The mix pictures made so far, and a request for fresh ones (once a
  // second while a daemon runs).
  std::function<std::vector<DaemonMixImage>()> mixImages;
  std::function<void()> refreshMixImages;
  // Moves on whenever the media library changed; the database of the media
  // as it is now ("DatabaseTimestamp" is added here).
  std::function<int64_t()> contentGeneration;
  std::function<Value()> contentDatabase;
  // Whether a daemon runs on this machine (default: a "ZeloDaemon" process).
  std::function<bool()> daemonPresent;
  // The name, product and collection the daemon announces (defaults: "Zelo
  // on <computer>", the bundle name, the "content_group" preference).
  std::function<std::string()> name;
  std::function<std::string()> product;
  std::function<int()> contentCollection;
};

class DaemonLink {
 public:
  DaemonLink(std::string folder, DaemonLinkHooks hooks);
  // Tells the daemon the server has quit, when it was told anything.
  ~DaemonLink();
  DaemonLink(const DaemonLink&) = delete;
  DaemonLink& operator=(const DaemonLink&) = delete;

  // The half-second timer.
  void start();
  void stop();
  // One turn of the timer at `now` (wall-clock seconds): the daemon check
  // when due, then the state (and the database when the media changed).
  void tick(double now);

  const std::string& folder() const { return folder_; }
  // How many times the state was written.
  uint64_t writes() const { return writes_; }

  // The state as written at `now` (tests read it back).
  Value stateAt(double now, bool running);

 private:
  bool prepareFolder();
  void writeContentIfChanged(double now);
  bool write(const std::string& file, const Value& plist);

  std::string folder_;
  DaemonLinkHooks hooks_;
  MainLoopTimerId timer_ = 0;
  bool present_ = false;
  double nextCheck_ = 0;
  double nextPictures_ = 0;
  bool folderReady_ = false;
  bool folderRefused_ = false;
  std::optional<int64_t> contentGeneration_;
  std::string contentStamp_;
  uint64_t writes_ = 0;
  std::string lastError_;
};

}  // namespace zelo
