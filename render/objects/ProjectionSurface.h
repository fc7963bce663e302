#pragma once
// The keystone and projection surfaces of the output render: registers the
// factory of render/scene/MixOutput.h that builds a dictionary-configured
// 3D object for a mix. Called once at start-up.
namespace zelo {

void InstallMixProjectionSurfaces();

}  // namespace zelo
