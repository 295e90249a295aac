// Self Layer on an adjustment layer whose source is a composition (Windows form): the source
// composition's alpha joins the silhouette, and its render receipt joins the cache identity.
#pragma once

#include "host_smart.h"
#include "hostsdk.h"

// Pre-render's step: mixes the source composition's render receipt, the build number and the
// layer transform into the host's cache identity. 0 when nothing needs mixing.
PF_Err kxPreRenderSelfSourceCompGuid(PF_InData* in_data, PF_PreRenderExtra* extra);
