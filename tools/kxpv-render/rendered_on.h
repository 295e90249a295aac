// The --verbose line that tells which path rendered a frame, from the plug-in's own record of the
// GPU step of the renders on the rendering thread.
#pragma once

#include <string>

#include "KXPrismVeil/gpu/KXPrismVeil_GpuTrace.h"

// The line (with its newline) from the records before and after the render, and whether the
// machine offered a GPU.
std::string kxpvRenderedOn(const KXGpuRenderTrace& before, const KXGpuRenderTrace& after, bool deviceOffered);
