#pragma once
// ISF to GLSL 4.50 core: the header's inputs, imported images and pass
// targets become uniforms, the ISF built-ins (TIME, TIMEDELTA, RENDERSIZE,
// PASSINDEX, FRAMEINDEX, DATE, isf_FragNormCoord, the IMG_ macros,
// gl_FragColor) are declared or mapped, and the body is kept line for line
// so that the driver's messages name the file's own lines.
//
// Pictures are held with their top row at texel row 0; ISF counts rows from
// the bottom. The translation turns gl_FragCoord, isf_FragNormCoord and the
// IMG_ lookups over, so a shader sees ISF's coordinates and its output and
// every texture it reads keep the top row first.
#include <string>

#include "platform/isf/ISFDocument.h"

namespace zelo::isf {

// The fragment source; empty, with the reason in error, when the body
// cannot be translated.
std::string TranslateFragment(const Document& document, std::string* error);

// The one vertex stage every ISF program uses: a full-target triangle.
const char* VertexSource();

}  // namespace zelo::isf
