#pragma once
// What the pixel mapper reads of the application: the mirrored preferences
// (one aligned word each), the server's alias and process identity, the
// computer name. Kept behind plain functions so the rest of the folder needs
// no application header.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace zelo {

int PixmapEnabled();             // "pixmap_enable"
bool PixmapArtPollDisabled();    // "pixmap_artPoll_disable"
bool PixmapConstantUpdate();     // "pixmap_constant_update"
int PixmapMergeProtocol();       // "pixmap_merge_protocol"
bool PixmapIsBackup();           // "zelo_is_backup"

// The sACN source: the CID and the name ("alias", else the computer name).
struct PixelMapIdentityHooks {
  std::function<std::array<uint8_t, 16>()> cid;  // default: the process identity
  std::function<std::string()> alias;            // default: the server alias
  std::function<std::string()> computerName;     // default: the host name
};
void SetPixelMapIdentityHooks(PixelMapIdentityHooks hooks);
std::array<uint8_t, 16> PixelMapCid();
std::string PixelMapSourceName();

}  // namespace zelo
