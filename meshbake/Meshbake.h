#pragma once
// meshbake, the vertex-array compiler: one OBJ, SVG or KME model (also in a
// "ZvML" container) into one vertex-array file, binary or C source, with an
// optional modification-date stamp and JPEG thumbnail. The whole run is one
// function so it can be driven in-process as well as from main().
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "meshbake/Thumbnail.h"

namespace meshbake {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 255;  // -1 as the shell sees it

// Seconds between the Unix epoch and 1 January 2001 00:00:00 UTC, the
// reference date of -m.
constexpr long long kReferenceDateUnixSeconds = 978307200;

// Opens a "ZvML" container in place: 0 on success, the model data then
// starts at offset 20 and the inner type text lies at offset 4.
using ContainerOpener = std::function<int(uint8_t* buffer, size_t size)>;

// The shipped opener: no media-key store exists, so every container is
// refused with code 1.
int refuseContainer(uint8_t* buffer, size_t size);

struct MeshbakeHooks {
  ContainerOpener openContainer = refuseContainer;
  ThumbnailRenderer renderThumbnail = renderThumbnailGL;
};

// Runs the compiler on the arguments (without the program name), printing
// every message to out. Returns kExitOk or kExitFailed.
int runMeshbake(std::span<const std::string> args, std::FILE* out, const MeshbakeHooks& hooks = {});

}  // namespace meshbake
