/*
 * Connects the effect slots to the layers below by handing over functions, a factory and entries
 * of the media services table. The master factory makes an adapter that owns one slot and forwards
 * its calls there, so two masters share no slot state.
 */
#include "layerfx/LayerEffects.h"

#include <memory>

#include "layerfx/EffectPlugins.h"
#include "layerfx/EffectSlot.h"
#include "layerfx/HudWindow.h"
#include "media/MediaServices.h"
#include "render/scene/MasterControl.h"

namespace zelo {

namespace {

// An output master's effect slot.
class MasterSlotEffect : public MasterEffect {
 public:
  bool selectEffect(int number, bool imageFlipped) override {
    return slot_.SelectEffect(number, imageFlipped);
  }
  void applyDmx(const uint8_t block[kMasterEffectBytes]) override { slot_.ApplyDmxBlock(block); }
  void clear() override { slot_.Clear(); }
  // A slot that yields nothing passes nothing on.
  ifx::Image apply(const ifx::Image& image) override { return slot_.ProcessImage(image); }

 private:
  TnEffect slot_;
};

}  // namespace

void InstallLayerEffects() {
  SetTnEffectBackendMaker(&MakeEffectSlot);
  SetTnTransitionPluginHooks({&TransitionPluginAmount, &DrawTransitionPlugin});
  ZeloSetMasterEffectFactory([] { return std::make_unique<MasterSlotEffect>(); });
  // Read, changed and written back as a whole, so that entries filled elsewhere, such as
  // rescanCubeMapFiles, are not lost.
  MediaEffectServices services = EffectServices();
  services.builtinObjectEffect = &BuiltinObjectEffectRoutine;
  services.builtin3DTransition = &Builtin3DTransitionRoutine;
  SetMediaEffectServices(std::move(services));
  InstallHudPages();
}

}  // namespace zelo
