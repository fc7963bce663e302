#pragma once
// Raw GL for the few places that must issue GL calls themselves: the
// Metal-shaped drawing layer in render/ and the GL tests. Everything else
// goes through GLDevice and GLResources, whose headers stay free of GL and
// EGL so that including them pulls in no driver headers and no GL macros.
//
// libepoxy resolves every entry point at first use on the current context;
// call nothing from here without a GLDevice current on the calling thread.
#include <epoxy/gl.h>
