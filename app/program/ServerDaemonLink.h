#pragma once
// The program's side of the daemon link (control/DaemonLink.h): the layers'
// records as the render thread last made them, pictures of the mixes made
// on the render thread, and the media library as a content database.
#include <memory>

#include "control/DaemonLink.h"
#include "render/scene/TnNetworkStatus.h"

namespace zelo {

// From the network-status step of every frame (render thread): keeps a copy
// of layers 1 to 3's records for the daemon link.
void NoteDaemonLayerStatus(const LayerStatusRecord* const records[kNetworkStatusLayers],
                           const LayerMediaInfoRecord* const infos[kNetworkStatusLayers]);

// The media library in the content-database form the daemon serves.
Value MediaContentDatabase();

// The daemon link of this process, started (main thread, after the media
// library was scanned), in the daemon folder of this user.
std::unique_ptr<DaemonLink> StartDaemonLink();

}  // namespace zelo
