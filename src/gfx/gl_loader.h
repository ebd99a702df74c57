// GL entry points for the drawing layer and the map (libepoxy resolves them on
// first use in whatever context is current).
#pragma once

#include <epoxy/gl.h>

// Checks that a desktop GL context of version 2.0 or later is current, which is
// all the drawing code needs; false otherwise. Call with the context current.
bool glLoaderInit();
