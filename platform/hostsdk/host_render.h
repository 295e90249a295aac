// The host's frame renders of project items: render options made from an item, a render that
// checks out a frame (a receipt the caller checks back in), the receipt's world and its identity,
// and the world's pixels as an effect world. Our own declarations, written from what the effect
// relies on; each suite's name and version stand next to its table.
#pragma once

#include "host_aegp.h"
#include "host_effect.h"
#include "host_suites.h"
#include "host_types.h"

// ---- Handles (opaque to the effect) ----------------------------------------------------------
// Render options are the caller's until disposed; a receipt until checked in. A receipt's world
// belongs to the receipt.
typedef struct AEGP_RenderOptionsOpaque* AEGP_RenderOptionsH;
typedef struct AEGP_FrameReceiptOpaque* AEGP_FrameReceiptH;
typedef struct AEGP_WorldOpaque* AEGP_WorldH;

typedef A_long AEGP_WorldType;
enum : A_long {
  AEGP_WorldType_NONE = 0,
  AEGP_WorldType_8 = 1,
  AEGP_WorldType_16 = 2,
  AEGP_WorldType_32 = 3  // 32-bit float ARGB
};

typedef A_long AEGP_MatteMode;
enum : A_long {
  AEGP_MatteMode_STRAIGHT = 0,
  AEGP_MatteMode_PREMUL_BLACK = 1,
  AEGP_MatteMode_PREMUL_BG_COLOR = 2
};

// Asked by the host from its render loop: *cancel non-zero stops the render.
typedef A_Err (*AEGP_RenderSuiteCheckForCancel)(void* refcon, A_Boolean* cancel);

// ---- AEGP Render Options Suite 4 -------------------------------------------------------------
#define kAEGPRenderOptionsSuite "AEGP Render Options Suite"
#define kAEGPRenderOptionsSuiteVersion4 4

struct AEGP_RenderOptionsSuite4 {
  // Options that render the item at time 0, full size, in the project's depth.
  A_Err (*AEGP_NewFromItem)(AEGP_PluginID plugin_id, AEGP_ItemH itemH, AEGP_RenderOptionsH* optionsPH);
  A_Err (*AEGP_Dispose)(AEGP_RenderOptionsH optionsH);
  A_Err (*AEGP_SetTime)(AEGP_RenderOptionsH optionsH, A_Time time);
  A_Err (*AEGP_SetWorldType)(AEGP_RenderOptionsH optionsH, AEGP_WorldType type);
  A_Err (*AEGP_SetDownsampleFactor)(AEGP_RenderOptionsH optionsH, A_short x, A_short y);
  A_Err (*AEGP_SetMatteMode)(AEGP_RenderOptionsH optionsH, AEGP_MatteMode mode);
};

// ---- AEGP Render Suite 8 ---------------------------------------------------------------------
#define kAEGPRenderSuite "AEGP Render Suite"
#define kAEGPRenderSuiteVersion8 8

struct AEGP_RenderSuite8 {
  // Renders the item as the options say, synchronously, asking cancel0 (may be null) as it goes.
  A_Err (*AEGP_RenderAndCheckoutFrame)(AEGP_RenderOptionsH optionsH, AEGP_RenderSuiteCheckForCancel cancel0,
                                       void* cancel_refcon, AEGP_FrameReceiptH* receiptPH);
  A_Err (*AEGP_CheckinFrame)(AEGP_FrameReceiptH receiptH);
  // The rendered frame; null when the render produced none.
  A_Err (*AEGP_GetReceiptWorld)(AEGP_FrameReceiptH receiptH, AEGP_WorldH* worldPH);
  // The identity of what was rendered, as a memory handle the caller frees (AEGP Memory Suite):
  // the same bytes exactly when the same content was rendered.
  A_Err (*AEGP_GetReceiptGuid)(AEGP_FrameReceiptH receiptH, AEGP_MemHandle* guidMH);
};

// ---- AEGP World Suite 3 ----------------------------------------------------------------------
#define kAEGPWorldSuite "AEGP World Suite"
#define kAEGPWorldSuiteVersion3 3

struct AEGP_WorldSuite3 {
  A_Err (*AEGP_GetType)(AEGP_WorldH worldH, AEGP_WorldType* typeP);
  // Describes the world's pixels as an effect world; the pixels stay the world's.
  A_Err (*AEGP_FillOutPFEffectWorld)(AEGP_WorldH worldH, PF_EffectWorld* pf_worldP);
};
