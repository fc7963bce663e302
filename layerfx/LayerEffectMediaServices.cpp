#include "layerfx/LayerEffectMediaServices.h"

#include <utility>

#include "layerfx/CubeMapFiles.h"
#include "media/MediaServices.h"

namespace zelo {

void InstallLayerEffectMediaServices() {
  // The built-in object-effect and transition routines are not in this
  // table yet; their entries stay as they are (none answers none).
  MediaEffectServices services = EffectServices();
  services.rescanCubeMapFiles = RescanCubeMapFiles;
  SetMediaEffectServices(std::move(services));
}

}  // namespace zelo
