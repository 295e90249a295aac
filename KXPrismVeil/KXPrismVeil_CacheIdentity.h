// What pre-render tells the host beyond the parameter values: the key record mixed into the
// host's cache identity (the things that change the output but that the host cannot see), and
// the snapshot of the render frame handed over as pre-render data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KXPrismVeil_OccurrenceKey.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"
#include "hostsdk.h"

constexpr int32_t kKXPreRenderDigestVersion = 9;

// One shape slot as the host hashes it. The doubles stay zero unless the slot is enabled.
struct KXPreRenderDigestShape {
  int32_t enabled;
  int32_t pad;                 // always 0
  double anchorU;
  double anchorV;
  double halfWidthUV;
  double halfHeightUV;
  double cornerPct;
  double cornerRadiusPx;
  double roundness;
  double rotationRad;
  double affineEnabled;
  double affineHalfWidth;
  double affineHalfHeight;
  double affineRadius;
  double affineA;
  double affineB;
  double affineC;
  double affineD;
};

// Plain bytes, the same in both platform forms; the pad members keep every byte covered, and
// every one of them is zero.
struct KXPreRenderDigest {
  KXSelfOccurrenceKey occurrence;
  int32_t layoutVersion;       // kKXPreRenderDigestVersion
  int32_t listFlag;            // "Silhouette From" chose Shape List
  int32_t listCount;           // collected list shapes, 0..256; 0 in other modes
  int32_t pad0;
  KXPreRenderDigestShape shapes[kKXMaxGlassShapes];
  int32_t surfaceProjected;
  int32_t silhouetteDisabled;
  int32_t externalMappingValid;
  int32_t externalSourceX;
  int32_t externalSourceY;
  int32_t externalSourceWidth;
  int32_t externalSourceHeight;
  int32_t pad1;
  double externalEffectX;
  double externalEffectY;
  double externalEffectWidth;
  double externalEffectHeight;
  int32_t externalCenterValid;
  int32_t pad2;
  double externalCenterX;
  double externalCenterY;
  int32_t externalContentValid;
  int32_t pad3;
  double externalContentX;
  double externalContentY;
  double externalContentWidth;
  double externalContentHeight;
  int32_t opticsReferenceLocked;
  int32_t opticsReferenceWidth;
  int32_t opticsReferenceHeight;
  int32_t pad4;
  double surfaceLayerToView[16];
  double surfaceRenderToFullX;
  double surfaceRenderToFullY;
};

static_assert(sizeof(KXPreRenderDigestShape) == 136, "a digest shape entry is 136 bytes");
static_assert(offsetof(KXPreRenderDigest, shapes) == 208, "the shape entries follow the header");
static_assert(offsetof(KXPreRenderDigest, surfaceProjected) == 208 + 136 * kKXMaxGlassShapes, "tail layout");
static_assert(sizeof(KXPreRenderDigest) == 35312, "the digest has no implicit padding");

// Builds the record from a zeroed block: the occurrence key (reserved word 0), the layout
// version, the Shape List entries when "Silhouette From" chose Shape List at the start of
// pre-render (`listMode`), then the frame's tail fields as they stand after pre-render.
void kxBuildPreRenderDigest(const KXGlassRenderFrame& frame, const KXSelfOccurrenceKey& occurrence, bool listMode,
                            KXPreRenderDigest* digest);

// Mixes the record into the host's cache identity when in_data, the pre-render callbacks and
// their mix-in entry are all there (else 0, nothing mixed); the host's error otherwise.
PF_Err kxMixPreRenderDigest(PF_InData* in_data, const PF_PreRenderExtra* extra, const KXPreRenderDigest& digest);

// Hands the host a heap copy of the frame's snapshot as pre-render data with its deleter.
// 4 when the block cannot be allocated (the output is then left untouched), 516 without an
// output record.
PF_Err kxHandOverRenderSnapshot(const KXGlassRenderFrame& frame, PF_PreRenderOutput* output);

// The host's deleter of the pre-render data; accepts null.
void kxDeleteRenderSnapshot(void* block);

// A zeroed frame that receives the snapshot bytes; everything behind the snapshot stays zero.
void kxRestoreRenderSnapshot(const void* block, KXGlassRenderFrame* frame);
