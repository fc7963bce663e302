#pragma once
// Installs the layer effects into the layers below them, once at start-up
// (app/main.cpp, before the controller starts): the effect-slot backend of
// every TnEffect, the transition plug-in hooks of visual objects, the
// output masters' effect factory, the built-in plug-in routines the
// media scan registers and the heads-up pages of the outputs. Without it
// slots keep their least behaviour.
namespace zelo {

void InstallLayerEffects();

}  // namespace zelo
