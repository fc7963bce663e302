#pragma once
// The three model readers. Each reads the run's input through the line
// reader or a bounded cursor and fills the geometry builder.
#include "meshbake/Geometry.h"
#include "meshbake/Run.h"

namespace meshbake {

// What the SVG reader leaves for the post-processing.
struct SvgFrame {
  bool hasViewBox = false;
  float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
  bool hasOriginMarker = false;
  float originX = 0, originY = 0;
};

void readObjFile(Run& run, Geometry& geometry);
void readSvgFile(Run& run, Geometry& geometry, SvgFrame& frame);
// Points that cannot be used are counted into badRecords.
void readKmeFile(Run& run, Geometry& geometry, int& badRecords);

}  // namespace meshbake
