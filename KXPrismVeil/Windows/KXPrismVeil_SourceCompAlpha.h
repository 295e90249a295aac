// Self Layer on an adjustment layer whose source is a composition (Windows form): the source
// composition's alpha, rendered by the host and carried through the layer's transform, is the
// Self Layer matte (times the layer's own masks), and its render receipt joins the cache identity.
#pragma once

#include "KXPrismVeil_SelfMatte.h"
#include "host_aegp.h"
#include "host_smart.h"
#include "hostsdk.h"

// Whether the layer is an adjustment layer, not collapsed, of the audio-video type, whose source
// is a composition (*item is then that composition). A failing host query gives 516, or the
// host's cancel or out-of-memory answer as it stands; a missing suite throws PF_Err 13.
PF_Err kxSelfSourceCompositionOf(PF_InData* in_data, AEGP_LayerH layer, bool* isComposition, AEGP_ItemH* item);

// The smoothed alpha of a 32-bit float world at pixel (x, y): 1/8, 3/4, 1/8 across three columns
// and then three rows, neighbours clamped to the world; 0 outside.
double kxSampleSmoothedAlpha(const PF_LayerDef& world, double x, double y);

// Pre-render's step for Self Layer: renders the source composition and mixes its receipt, the
// build number and the layer transform into the host's cache identity. 0 when nothing needs
// mixing (not an adjustment precomposition layer, or no registration).
PF_Err kxPreRenderSelfSourceCompGuid(PF_InData* in_data, PF_PreRenderExtra* extra);

// The render's message when the Self Layer matte could not use the source composition: set
// unless the error is a user cancel. Returns the error.
PF_Err kxSelfSourceCompositionFailed(PF_InData* in_data, PF_OutData* out_data, PF_Err err);
