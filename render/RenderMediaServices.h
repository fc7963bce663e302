#pragma once
// Fills the media library's table of render services (media/MediaServices.h)
// with the render core's 3D objects and ISF renderer. Called once at
// start-up, before the first media scan.
namespace zelo {

void InstallRenderMediaServices();

}  // namespace zelo
