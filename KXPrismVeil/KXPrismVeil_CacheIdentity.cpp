/*
 * Packs a render frame into two byte blocks for the host: a digest record mixed into its cache
 * identity, and a heap snapshot that takes the frame past pre-render. The digest is hashed as raw
 * bytes, so its builder starts from zeros and normalises values that compare equal but differ in
 * bits. The snapshot changes owner: hand-over allocates it, the host receives it with its deleter,
 * and restore only reads it.
 */
#include "KXPrismVeil_CacheIdentity.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Flags are hashed as bytes, so every nonzero value becomes 1: a flag of 1 and one of 255 give the
// same digest.
int32_t sFlag(uint8_t value) { return value != 0 ? 1 : 0; }

// Expects an entry that is already zero, since a disabled slot writes nothing past its first
// field.
void sWriteShape(const KXGlassShape& slot, KXPreRenderDigestShape* entry)
{
  entry->enabled = slot.enabled;
  // Leftover geometry in a disabled slot stays out of the record, so frames that differ only there
  // keep one identity.
  if (!slot.enabled) {
    return;
  }
  entry->anchorU = slot.anchorU;
  entry->anchorV = slot.anchorV;
  entry->halfWidthUV = slot.halfWidthUV;
  entry->halfHeightUV = slot.halfHeightUV;
  entry->cornerPct = slot.cornerPct;
  entry->cornerRadiusPx = slot.cornerRadiusPx;
  entry->roundness = slot.roundness;
  entry->rotationRad = slot.rotationRad;
  entry->affineEnabled = slot.affine.enabled;
  entry->affineHalfWidth = slot.affine.halfWidth;
  entry->affineHalfHeight = slot.affine.halfHeight;
  entry->affineRadius = slot.affine.radius;
  entry->affineA = slot.affine.a;
  entry->affineB = slot.affine.b;
  entry->affineC = slot.affine.c;
  entry->affineD = slot.affine.d;
}

}  // namespace

void kxBuildPreRenderDigest(const KXGlassRenderFrame& frame, const KXSelfOccurrenceKey& occurrence, bool listMode,
                            KXPreRenderDigest* digest)
{
  if (!digest) {
    return;
  }
  // Pads, disabled shapes and slots past the count are not written later, yet all bytes get mixed
  // in; without this, leftover memory would give equal frames different identities.
  std::memset(digest, 0, sizeof(*digest));
  digest->occurrence = occurrence;
  // The struct copy above brings the caller's reserved word along, so it is cleared afterwards.
  digest->occurrence.reserved = 0;
  for (double& entry : digest->occurrence.transform) {
    if (entry == 0.0) entry = 0.0;  // -0.0 and +0.0 are one transform
  }
  digest->layoutVersion = kKXPreRenderDigestVersion;

  if (listMode) {
    digest->listFlag = 1;
    // Bounds the loop to the digest's array: a count of 300 is recorded as 256, a negative one as
    // 0.
    digest->listCount = std::clamp<int32_t>(frame.shapeCount, 0, kKXMaxGlassShapes);
    for (int32_t i = 0; i < digest->listCount; ++i) {
      sWriteShape(frame.shapes[i], &digest->shapes[i]);
    }
  }

  digest->surfaceProjected = sFlag(frame.surfaceProjected);
  digest->silhouetteDisabled = sFlag(frame.silhouetteDisabled);
  digest->externalMappingValid = sFlag(frame.externalMappingValid);
  digest->externalSourceX = frame.externalSourceX;
  digest->externalSourceY = frame.externalSourceY;
  digest->externalSourceWidth = frame.externalSourceWidth;
  digest->externalSourceHeight = frame.externalSourceHeight;
  digest->externalEffectX = frame.externalEffectX;
  digest->externalEffectY = frame.externalEffectY;
  digest->externalEffectWidth = frame.externalEffectWidth;
  digest->externalEffectHeight = frame.externalEffectHeight;
  digest->externalCenterValid = sFlag(frame.externalCenterValid);
  digest->externalCenterX = frame.externalCenterX;
  digest->externalCenterY = frame.externalCenterY;
  digest->externalContentValid = sFlag(frame.externalContentValid);
  digest->externalContentX = frame.externalContentX;
  digest->externalContentY = frame.externalContentY;
  digest->externalContentWidth = frame.externalContentWidth;
  digest->externalContentHeight = frame.externalContentHeight;
  digest->opticsReferenceLocked = sFlag(frame.opticsReferenceLocked);
  digest->opticsReferenceWidth = frame.opticsReferenceWidth;
  digest->opticsReferenceHeight = frame.opticsReferenceHeight;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Row-major flattening: row 3, column 1 lands at index 13.
      digest->surfaceLayerToView[r * 4 + c] = frame.surfaceLayerToView.mat[r][c];
    }
  }
  digest->surfaceRenderToFullX = frame.surfaceRenderToFullX;
  digest->surfaceRenderToFullY = frame.surfaceRenderToFullY;
}

PF_Err kxMixPreRenderDigest(PF_InData* in_data, const PF_PreRenderExtra* extra, const KXPreRenderDigest& digest)
{
  if (!in_data || !extra || !extra->cb || !extra->cb->GuidMixInPtr) {
    return PF_Err_NONE;
  }
  return extra->cb->GuidMixInPtr(in_data->effect_ref, static_cast<A_u_long>(sizeof(digest)), &digest);
}

PF_Err kxHandOverRenderSnapshot(const KXGlassRenderFrame& frame, PF_PreRenderOutput* output)
{
  if (!output) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Must come from malloc, because kxDeleteRenderSnapshot releases it with free.
  void* block = std::malloc(kKXRenderFrameSnapshotBytes);
  if (!block) {
    return PF_Err_OUT_OF_MEMORY;
  }
  // Only the leading kKXRenderFrameSnapshotBytes of the frame travel; a field placed behind them
  // would reach the restored frame as zero.
  std::memcpy(block, &frame, kKXRenderFrameSnapshotBytes);
  output->pre_render_data = block;
  output->delete_pre_render_data_func = kxDeleteRenderSnapshot;
  return PF_Err_NONE;
}

void kxDeleteRenderSnapshot(void* block)
{
  std::free(block);  // null is fine
}

void kxRestoreRenderSnapshot(const void* block, KXGlassRenderFrame* frame)
{
  if (!frame) {
    return;
  }
  std::memset(static_cast<void*>(frame), 0, sizeof(*frame));
  if (block) {
    // The block carries no size of its own, so it must hold at least this many bytes; a null block
    // leaves a wholly zeroed frame.
    std::memcpy(static_cast<void*>(frame), block, kKXRenderFrameSnapshotBytes);
  }
}
