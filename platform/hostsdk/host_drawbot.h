// The host's drawing interface for custom controls: a drawing reference hands out a supplier
// (brushes, fonts) and a surface (state stack, filled rectangles, text). Our own declarations,
// written from what the effect draws; each suite's name and version stand next to its table.
// Every call returns 0 or a host error code; outputs are only valid after 0.
#pragma once

#include <cstdint>

#include "host_types.h"

typedef struct DRAWBOT_DrawOpaque* DRAWBOT_DrawRef;
typedef struct DRAWBOT_SupplierOpaque* DRAWBOT_SupplierRef;
typedef struct DRAWBOT_SurfaceOpaque* DRAWBOT_SurfaceRef;
// Brushes and fonts are objects the supplier makes; each one is given back with ReleaseObject.
typedef struct DRAWBOT_ObjectOpaque* DRAWBOT_ObjectRef;
typedef DRAWBOT_ObjectRef DRAWBOT_BrushRef;
typedef DRAWBOT_ObjectRef DRAWBOT_FontRef;

typedef uint16_t DRAWBOT_UTF16Char;

// Colour channels from 0 to 1, straight alpha.
struct DRAWBOT_ColorRGBA {
  float red, green, blue, alpha;
};
// In the control's pixel space, y down.
struct DRAWBOT_PointF32 {
  float x, y;
};
struct DRAWBOT_RectF32 {
  float left, top, width, height;
};

typedef A_long DRAWBOT_TextAlignment;
enum : A_long {
  kDRAWBOT_TextAlignment_Left = 0,
  kDRAWBOT_TextAlignment_Center = 1,
  kDRAWBOT_TextAlignment_Right = 2
};

typedef A_long DRAWBOT_TextTruncation;
enum : A_long {
  kDRAWBOT_TextTruncation_None = 0,
  kDRAWBOT_TextTruncation_End = 1,
  kDRAWBOT_TextTruncation_EndEllipsis = 2
};

// ---- DRAWBOT Draw Suite 1 --------------------------------------------------------------------
#define kDRAWBOT_DrawSuite "DRAWBOT Draw Suite"
#define kDRAWBOT_DrawSuiteVersion1 1

struct DRAWBOT_DrawbotSuite1 {
  A_Err (*GetSupplier)(DRAWBOT_DrawRef draw_ref, DRAWBOT_SupplierRef* supplierP);
  A_Err (*GetSurface)(DRAWBOT_DrawRef draw_ref, DRAWBOT_SurfaceRef* surfaceP);
};

// ---- DRAWBOT Supplier Suite 1 ----------------------------------------------------------------
#define kDRAWBOT_SupplierSuite "DRAWBOT Supplier Suite"
#define kDRAWBOT_SupplierSuiteVersion1 1

struct DRAWBOT_SupplierSuite1 {
  A_Err (*NewBrush)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* colorP,
                    DRAWBOT_BrushRef* brushP);
  // The host's user-interface font at the given size in pixels.
  A_Err (*NewDefaultFont)(DRAWBOT_SupplierRef supplier, float font_size, DRAWBOT_FontRef* fontP);
  A_Err (*GetDefaultFontSize)(DRAWBOT_SupplierRef supplier, float* font_sizeP);
  A_Err (*ReleaseObject)(DRAWBOT_ObjectRef object);
};

// ---- DRAWBOT Surface Suite 2 -----------------------------------------------------------------
#define kDRAWBOT_SurfaceSuite "DRAWBOT Surface Suite"
#define kDRAWBOT_SurfaceSuiteVersion2 2

struct DRAWBOT_SurfaceSuite2 {
  // Saves the surface's drawing state; every push is paired with a pop.
  A_Err (*PushStateStack)(DRAWBOT_SurfaceRef surface);
  A_Err (*PopStateStack)(DRAWBOT_SurfaceRef surface);
  A_Err (*PaintRect)(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* colorP,
                     const DRAWBOT_RectF32* rectP);
  // Draws a zero-terminated UTF-16 text with its baseline origin at originP. With a truncation
  // other than none, the text is cut to truncation_width pixels (EndEllipsis ends it with an ellipsis).
  A_Err (*DrawString)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                      const DRAWBOT_UTF16Char* stringP, const DRAWBOT_PointF32* originP,
                      DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation,
                      float truncation_width);
};
