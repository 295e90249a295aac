// Which pixels of the frosted backdrop the glass can read, so that only they are frosted. Only
// glass pixels (within twice the edge width of the silhouette) fetch the frosted copy, at their
// magnified position moved by the refraction offset, the dispersion's band scale and its tangent
// taps; this bounds all of that from the frame's constants. Where a bound cannot be proven (a
// silhouette read from a world's coverage, values that are not finite) the whole world is frosted.
#pragma once

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_RenderFrame.h"

// The pixels of `world` (the backdrop the frosted copy is made from, read at its own geometry) that
// the composite and the post blur of the W x H output of `frame` can read from the frosted copy.
// The frame must hold every value the composite will see (silhouette, magnification centre).
KXFrostRegion kxFrostReadRegion(const KXGlassRenderFrame& frame, int depth, const PF_LayerDef* world, int W, int H);

// Test hook: false makes every later region the whole world (the frost of every pixel); so does the
// environment variable KX_FROST_REGION=whole for the whole process.
void kxSetFrostRegionForTest(bool enabled);
