/*
 * Renders one frame of a composition through the host as 32-bit float pixels, at the effect's
 * current time and reduced by its downsampling, and keeps it checked out for as long as the object
 * lives. The render step fills the pixel world and its scale, which the alpha projection reads;
 * the receipt it leaves behind is what the identity step hashes into the host's cache key, so
 * rendering has to come first. Failures come back as error codes, while the scoped suites may
 * throw.
 */
#include "Windows/KXPrismVeil_SourceCompFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "KXPrismVeil_ProcessState.h"
#include "host_aegp.h"

namespace {

constexpr A_Err kNoErr = 0;
constexpr A_long kFloatPixelBytes = 16;

// The host's answer to the abort callback; 0 without one.
PF_Err sAbortStatus(const PF_InData* in_data)
{
  return in_data && in_data->inter.abort ? in_data->inter.abort(in_data->effect_ref) : PF_Err_NONE;
}

// The source time a time-remapped layer shows at `time`, on the same scale. The stream and its
// value are given back on every path.
PF_Err sRemapTime(PF_InData* in_data, AEGP_LayerH layer, A_Time* time)
{
  KXSuiteScope<AEGP_StreamSuite6> streams(in_data, kAEGPStreamSuite, kAEGPStreamSuiteVersion6);
  AEGP_StreamRefH stream = nullptr;
  if (streams->AEGP_GetNewLayerStream(g_kxAegpPluginId, layer, AEGP_LayerStream_TIME_REMAP, &stream) != kNoErr ||
      !stream) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The error stands until a finite, in-range time has been stored, so a wrong stream type, a
  // failed read or an unusable value all end as 516 with the caller's time unchanged.
  PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
  AEGP_StreamType type = AEGP_StreamType_NO_DATA;
  AEGP_StreamValue2 value = {};
  if (streams->AEGP_GetStreamType(stream, &type) == kNoErr && type == AEGP_StreamType_OneD) {
    if (streams->AEGP_GetNewStreamValue(g_kxAegpPluginId, stream, AEGP_LTimeMode_LayerTime, time, 0, &value) ==
        kNoErr) {
      // The stream value is in seconds and becomes ticks of the caller's scale: 2.5 at scale 600
      // gives 1500. The range test comes before the cast because A_long holds 32 bits.
      const double x = static_cast<double>(time->scale) * value.val.one_d;
      if (std::isfinite(x) && x >= -2147483648.0 && x <= 2147483647.0) {
        time->value = static_cast<A_long>(std::llround(x));
        err = PF_Err_NONE;
      }
      streams->AEGP_DisposeStreamValue(&value);
    }
  }
  streams->AEGP_DisposeStream(stream);
  return err;
}

}  // namespace

// Whole-number reduction for the host's render options, rounded down: 1/4 gives 4, while 2/3 gives
// 3 / 2 = 1, a full-size frame. Zero or negative terms count as 1, which keeps the division
// defined, and the cap at 32767 keeps the result inside A_short.
A_short kxSourceCompDownsampleFactor(const PF_RationalScale& s)
{
  const int64_t num = std::max<int64_t>(s.num, 1);
  const int64_t den = std::max<int64_t>(s.den, 1);
  return static_cast<A_short>(std::min<int64_t>(std::max<int64_t>(den / num, 1), 32767));
}

// The host polls this while it renders; refcon is the PF_InData that render passes along. An abort
// is reported through the flag, and the return value stays 0.
A_Err kxSourceCompRenderCancel(void* refcon, A_Boolean* cancel)
{
  if (cancel) *cancel = sAbortStatus(static_cast<const PF_InData*>(refcon)) != PF_Err_NONE ? 1 : 0;
  return kNoErr;
}

KXSourceCompFrame::KXSourceCompFrame(PF_InData* in_data)
    : inData(in_data),
      optionsSuite(in_data, kAEGPRenderOptionsSuite, kAEGPRenderOptionsSuiteVersion4),
      renderSuite(in_data, kAEGPRenderSuite, kAEGPRenderSuiteVersion8)
{
}

// The suite members are still alive while this body runs, so the receipt and then the options can
// be given back through them. The world must not be read after this.
KXSourceCompFrame::~KXSourceCompFrame()
{
  if (receipt) renderSuite->AEGP_CheckinFrame(receipt);
  if (options) optionsSuite->AEGP_Dispose(options);
}

PF_Err KXSourceCompFrame::render(AEGP_ItemH item, AEGP_LayerH layer)
{
  // Existing options mean an earlier call got as far as creating them; a second render would
  // overwrite the handles and leak them.
  if (!item || options || !inData || inData->time_scale == 0 || !layer) return PF_Err_BAD_CALLBACK_PARAM;
  A_Time time{inData->current_time, inData->time_scale};
  {
    KXSuiteScope<AEGP_LayerSuite9> layers(inData, kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
    AEGP_LayerFlags flags = 0;
    if (layers->AEGP_GetLayerFlags(layer, &flags) != kNoErr) return PF_Err_BAD_CALLBACK_PARAM;
    if (flags & AEGP_LayerFlag_TIME_REMAPPING) {
      const PF_Err err = sRemapTime(inData, layer, &time);
      if (err != PF_Err_NONE) return err;
    }
  }

  // A downsampled render reads the composition at its own scale: a quarter-resolution frame of a
  // large composition needs a sixteenth of the pixels, not the whole composition.
  const A_short factorX = kxSourceCompDownsampleFactor(inData->downsample_x);
  const A_short factorY = kxSourceCompDownsampleFactor(inData->downsample_y);
  const AEGP_RenderOptionsSuite4* o = optionsSuite.get();
  // The chain stops at the first failure, and whatever was already created stays in the members
  // for the destructor to release.
  bool rendered = o->AEGP_NewFromItem(g_kxAegpPluginId, item, &options) == kNoErr && options &&
                  o->AEGP_SetTime(options, time) == kNoErr &&
                  o->AEGP_SetWorldType(options, AEGP_WorldType_32) == kNoErr &&
                  o->AEGP_SetDownsampleFactor(options, factorX, factorY) == kNoErr &&
                  o->AEGP_SetMatteMode(options, AEGP_MatteMode_STRAIGHT) == kNoErr &&
                  renderSuite->AEGP_RenderAndCheckoutFrame(options, kxSourceCompRenderCancel, inData, &receipt) ==
                      kNoErr &&
                  receipt;
  AEGP_WorldH frame = nullptr;
  if (rendered && renderSuite->AEGP_GetReceiptWorld(receipt, &frame) == kNoErr && frame) {
    KXSuiteScope<AEGP_WorldSuite3> worlds(inData, kAEGPWorldSuite, kAEGPWorldSuiteVersion3);
    AEGP_WorldType type = AEGP_WorldType_NONE;
    rendered = worlds->AEGP_GetType(frame, &type) == kNoErr && type == AEGP_WorldType_32 &&
               worlds->AEGP_FillOutPFEffectWorld(frame, &world) == kNoErr;
    // Rows that cannot hold the width of 32-bit pixels would be read past the frame.
    rendered = rendered && world.data && world.width > 0 && world.height > 0 &&
               static_cast<int64_t>(world.rowbytes) >= static_cast<int64_t>(world.width) * kFloatPixelBytes;
  } else {
    rendered = false;
  }
  if (rendered) {
    // The scale follows the rounded factor, not the effect's exact ratio: factor 4 gives 0.25
    // frame pixels per composition pixel.
    scaleX = 1.0 / factorX;
    scaleY = 1.0 / factorY;
    return PF_Err_NONE;
  }
  world = PF_LayerDef{};
  // A cancelled render looks like any other failure here, so the host is asked again; its own
  // answer goes back when it reports an abort.
  const PF_Err abort = sAbortStatus(inData);
  return abort != PF_Err_NONE ? abort : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err KXSourceCompFrame::mixReceiptGuid(PF_PreRenderExtra* extra)
{
  if (!receipt || !extra || !extra->cb || !extra->cb->GuidMixInPtr) return PF_Err_BAD_CALLBACK_PARAM;
  KXSuiteScope<AEGP_MemorySuite1> memory(inData, kAEGPMemorySuite, kAEGPMemorySuiteVersion1);
  AEGP_MemHandle guid = nullptr;
  if (renderSuite->AEGP_GetReceiptGuid(receipt, &guid) != kNoErr || !guid) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
  AEGP_MemSize size = 0;
  void* bytes = nullptr;
  bool locked = false;
  // The mix-in takes a 32-bit length.
  if (memory->AEGP_GetMemHandleSize(guid, &size) == kNoErr && size > 0 && size <= 0xFFFFFFFFull &&
      memory->AEGP_LockMemHandle(guid, &bytes) == kNoErr) {
    locked = true;
    err = bytes ? extra->cb->GuidMixInPtr(inData->effect_ref, static_cast<A_u_long>(size), bytes)
                : PF_Err_BAD_CALLBACK_PARAM;
  }
  // The handle is unlocked before it is freed, and freed even if the mix-in failed. A cleanup
  // failure only replaces success, so an earlier error is kept.
  const bool unlocked = !locked || memory->AEGP_UnlockMemHandle(guid) == kNoErr;
  const bool freed = memory->AEGP_FreeMemHandle(guid) == kNoErr;
  if (err == PF_Err_NONE && (!unlocked || !freed)) err = PF_Err_BAD_CALLBACK_PARAM;
  return err;
}
