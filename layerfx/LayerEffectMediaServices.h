#pragma once
// Fills the media library's table of layer-effect services
// (media/MediaServices.h). Called once at start-up, before the first scan.
namespace zelo {

void InstallLayerEffectMediaServices();

}  // namespace zelo
