/*
 * Fills the player engine's service table with lambdas that cast the opaque layer pointer back to
 * TnLayer and forward the call, so whatever pointer the engine passes in must really be a TnLayer.
 */
#include "render/scene/LayerPlayerServices.h"

#include "media/PlayerEngine.h"
#include "render/scene/TnLayer.h"

void InstallLayerPlayerServices() {
  zelo::media::PlayerLayerServices s;
  s.requestFile = [](void* layer, uint32_t mediaNumber, bool onlyIfSame) {
    static_cast<TnLayer*>(layer)->RequestFile(static_cast<int>(mediaNumber), onlyIfSame);
  };
  s.setModeFadeLevel = [](void* layer, float level) {
    static_cast<TnLayer*>(layer)->SetModeFadeLevel(level);
  };
  s.modeFadeLevel = [](void* layer) { return static_cast<TnLayer*>(layer)->ModeFadeLevel(); };
  s.transitionSeconds = [](void* layer) { return double(static_cast<TnLayer*>(layer)->TransitionSeconds()); };
  zelo::media::SetPlayerLayerServices(std::move(s));
}
