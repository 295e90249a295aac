// The host's path interfaces: the effect's own paths (the layer's masks as the effect sees them)
// through the PF Path Query and PF Path Data suites, the outlines of shape-layer paths through the
// AEGP Mask Outline suite, and a text layer's glyph outlines through the AEGP Text Layer suite.
// Our own declarations, written from what the effect relies on; each suite's name and version
// stand next to its table. Every call returns 0 or a host error code.
#pragma once

#include "host_aegp.h"
#include "host_effect.h"
#include "host_types.h"

// A path handed out by the host: checked out (and checked back in) through PF Path Query, or
// lent by a text outlines object until that is disposed.
typedef struct PF_PathOutline* PF_PathOutlinePtr;
typedef A_u_long PF_PathID;
enum : A_u_long { PF_PathID_NONE = 0 };

// How a mask combines with those above it.
typedef A_long PF_MaskMode;
enum : A_long {
  PF_MaskMode_NONE = 0,
  PF_MaskMode_ADD = 1,
  PF_MaskMode_SUBTRACT = 2,
  PF_MaskMode_INTERSECT = 3,
  PF_MaskMode_LIGHTEN = 4,
  PF_MaskMode_DARKEN = 5,
  PF_MaskMode_DIFFERENCE = 6
};

// A path vertex whose tangent fields are positions (not offsets from the vertex).
struct PF_PathVertex {
  A_FpLong x, y;
  A_FpLong tan_in_x, tan_in_y;
  A_FpLong tan_out_x, tan_out_y;
};

// ---- PF Path Query Suite 1 -------------------------------------------------------------------
#define kPFPathQuerySuite "PF Path Query Suite"
#define kPFPathQuerySuiteVersion1 1

struct PF_PathQuerySuite1 {
  PF_Err (*PF_NumPaths)(PF_ProgPtr effect_ref, A_long* num_pathsPL);
  // The id of the path at a 0-based index; PF_PathID_NONE for a path the effect cannot use.
  PF_Err (*PF_PathInfo)(PF_ProgPtr effect_ref, A_long indexL, PF_PathID* unique_idP);
  // The path at the time; every checkout is paired with a check-in of the same path.
  PF_Err (*PF_CheckoutPath)(PF_ProgPtr effect_ref, PF_PathID unique_id, A_long what_time,
                            A_long time_step, A_u_long time_scale, PF_PathOutlinePtr* pathPP);
  PF_Err (*PF_CheckinPath)(PF_ProgPtr effect_ref, PF_PathID unique_id, A_Boolean changedB,
                           PF_PathOutlinePtr pathP);
};

// ---- PF Path Data Suite 1 --------------------------------------------------------------------
#define kPFPathDataSuite "PF Path Data Suite"
#define kPFPathDataSuiteVersion1 1

struct PF_PathDataSuite1 {
  PF_Err (*PF_PathIsOpen)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_Boolean* openPB);
  // Segments of the path: one per vertex when closed, one fewer when open.
  PF_Err (*PF_PathNumSegments)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP,
                               A_long* num_segmentsPL);
  // Vertex `which`; asking for vertex n of a closed path of n segments gives its first vertex.
  PF_Err (*PF_PathVertexInfo)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_pointL,
                              PF_PathVertex* vertexP);
  // The effect's paths only (those it checked out), not text outlines.
  PF_Err (*PF_PathGetMaskMode)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP,
                               PF_MaskMode* modeP);
  PF_Err (*PF_PathIsInverted)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP,
                              A_Boolean* invertedPB);
};

// ---- AEGP Mask Outline Suite 3 ---------------------------------------------------------------
// Reads the outline a mask-type stream value carries (AEGP_StreamVal2::mask).
#define kAEGPMaskOutlineSuite "AEGP Mask Outline Suite"
#define kAEGPMaskOutlineSuiteVersion3 3

// A mask vertex whose tangents are offsets from the vertex.
struct AEGP_MaskVertex {
  A_FpLong x, y;
  A_FpLong tan_in_x, tan_in_y;
  A_FpLong tan_out_x, tan_out_y;
};

struct AEGP_MaskOutlineSuite3 {
  A_Err (*AEGP_IsMaskOutlineOpen)(AEGP_MaskOutlineValH mask_outlineH, A_Boolean* openPB);
  A_Err (*AEGP_GetMaskOutlineNumSegments)(AEGP_MaskOutlineValH mask_outlineH,
                                          A_long* num_segmentsPL);
  // As PF_PathVertexInfo: vertex n of a closed outline of n segments is its first vertex.
  A_Err (*AEGP_GetMaskOutlineVertexInfo)(AEGP_MaskOutlineValH mask_outlineH, A_long which_pointL,
                                         AEGP_MaskVertex* vertexP);
};

// ---- AEGP Text Layer Suite 1 -----------------------------------------------------------------
#define kAEGPTextLayerSuite "AEGP Text Layer Suite"
#define kAEGPTextLayerSuiteVersion1 1

// The glyph outlines of a text layer at one time; given back with AEGP_DisposeTextOutlines.
typedef struct AEGP_TextOutlinesOpaque* AEGP_TextOutlinesH;

struct AEGP_TextLayerSuite1 {
  // The outlines of a text layer at a layer time (fails for any other layer).
  A_Err (*AEGP_GetNewTextOutlines)(AEGP_LayerH layerH, const A_Time* layer_time,
                                   AEGP_TextOutlinesH* outlinesPH);
  A_Err (*AEGP_DisposeTextOutlines)(AEGP_TextOutlinesH outlinesH);
  A_Err (*AEGP_GetNumTextOutlines)(AEGP_TextOutlinesH outlinesH, A_long* num_outlinesPL);
  // A path lent until the outlines are disposed; read it with PF Path Data.
  A_Err (*AEGP_GetIndexedTextOutline)(AEGP_TextOutlinesH outlinesH, A_long path_indexL,
                                      PF_PathOutlinePtr* pathP);
};
