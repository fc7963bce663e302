#pragma once
// The image remap in the running program: the render core's two hook tables
// (the backgrounds' remap drawing, the data source's factory), the frame step
// that takes the remote editor's "multiscreen" messages, and their receipt
// through the status listener, which this starts (UDP 6437 by default; the
// program stops it at its end).
#include <cstdint>

#include "imageremap/RemapDrawing.h"

namespace zelo {

void InstallImageRemap();
// Its first part alone: the two hook tables and the frame step.
void InstallImageRemapDrawing();

// The host of the server's drawings: query 12 reads the universe from the
// DMX input store through VisualHostCallback (protocol "remap_protocol"),
// 13 gives the support folder. hostContext is the background.
int ServerRemapHost(void* hostContext, void* record, int query, RemapInstance* instance);

}  // namespace zelo
