// Which occurrence of a Self Layer effect's layer the host is rendering: pre-render's step that
// resolves it, for the self-plane fields of the frame and the cache identity.
#pragma once

#include "KXPrismVeil_OccurrenceKey.h"
#include "hostsdk.h"

struct KXSelfOccurrenceResult {
  bool resolved = false;
  bool projected = false;
  A_Matrix4 layerToView{};      // valid when resolved
  KXSelfOccurrenceKey key{};    // the identity that goes into the cache identity in every case
};

// Resolves the occurrence for the request rectangle of pre-render. Never fails: anything that
// cannot be resolved leaves the result unresolved with the key of no occurrence.
KXSelfOccurrenceResult kxResolveSelfOccurrence(PF_InData* in_data, const PF_LRect& request);
