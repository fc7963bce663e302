#pragma once
// After the reader: centre, scale, transform the vertices (offset, scale,
// SVG y flip, y/z swap), flatten the lists into one triangle list with face
// normals, smooth generated normals, and measure the texture range.
#include "meshbake/Geometry.h"
#include "meshbake/Run.h"
#include "meshbake/readers/Readers.h"

namespace meshbake {

struct PostResult {
  float scale = 0;  // the factor applied, 0 when none
  bool hasTexRange = false;
  float sMin = kEmptyLow, tMin = kEmptyLow, sMax = kEmptyHigh, tMax = kEmptyHigh;
};

// frame is the SVG reader's viewBox and origin marker (nullptr for the
// other readers); yFlip is on after the SVG reader.
PostResult postProcess(Run& run, Geometry& g, const SvgFrame* frame, bool yFlip);

}  // namespace meshbake
