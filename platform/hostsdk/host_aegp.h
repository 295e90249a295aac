// The host's project interfaces the effect reads: its own layer, the composition around it,
// items, layer and shape-content streams, and the camera. Our own declarations, written from
// what the effect relies on; each suite's name and version stand next to its table.
// Every call returns 0 or a host error code; outputs are only valid after 0.
#pragma once

#include "host_effect.h"
#include "host_suites.h"
#include "host_types.h"

// ---- Handles (opaque to the effect) ----------------------------------------------------------
typedef struct AEGP_LayerOpaque* AEGP_LayerH;
typedef struct AEGP_CompOpaque* AEGP_CompH;
typedef struct AEGP_ItemOpaque* AEGP_ItemH;
typedef struct AEGP_ProjectOpaque* AEGP_ProjectH;
// A stream reference is handed out by the host and must be given back with AEGP_DisposeStream.
typedef struct AEGP_StreamRefOpaque* AEGP_StreamRefH;
typedef struct AEGP_MaskOutlineOpaque* AEGP_MaskOutlineValH;

// ---- Ids, flags and kinds --------------------------------------------------------------------
// A layer id is unique within its composition and never reused there.
typedef A_u_long AEGP_LayerIDVal;
typedef A_long AEGP_ItemID;

typedef A_long AEGP_LayerFlags;
enum : A_long {
  AEGP_LayerFlag_NONE = 0,
  AEGP_LayerFlag_VIDEO_ACTIVE = 0x01,
  AEGP_LayerFlag_COLLAPSE = 0x80,  // collapsed transformations of a nested composition
  AEGP_LayerFlag_ADJUSTMENT_LAYER = 0x200,
  AEGP_LayerFlag_TIME_REMAPPING = 0x400,
  AEGP_LayerFlag_LAYER_IS_3D = 0x800
};

// What a layer is; footage and solid layers are AV layers with a source item.
typedef A_long AEGP_ObjectType;
enum : A_long {
  AEGP_ObjectType_NONE = -1,
  AEGP_ObjectType_AV = 0,
  AEGP_ObjectType_LIGHT = 1,
  AEGP_ObjectType_CAMERA = 2,
  AEGP_ObjectType_TEXT = 3,
  AEGP_ObjectType_VECTOR = 4  // a shape layer
};

typedef A_long AEGP_ItemType;
enum : A_long {
  AEGP_ItemType_NONE = 0,
  AEGP_ItemType_FOLDER = 1,
  AEGP_ItemType_COMP = 2,
  AEGP_ItemType_FOOTAGE = 3  // footage files and solids
};

// Whether a time is counted in the layer's own time or in its composition's.
typedef A_long AEGP_LTimeMode;
enum : A_long { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };

// ---- Streams ---------------------------------------------------------------------------------
// The fixed streams of a layer.
typedef A_long AEGP_LayerStream;
enum : A_long {
  AEGP_LayerStream_NONE = -1,
  AEGP_LayerStream_ANCHORPOINT = 0,
  AEGP_LayerStream_POSITION = 1,
  AEGP_LayerStream_SCALE = 2,
  AEGP_LayerStream_ROTATION = 3,  // about z, degrees
  AEGP_LayerStream_ROTATE_Z = AEGP_LayerStream_ROTATION,
  AEGP_LayerStream_OPACITY = 4,
  AEGP_LayerStream_ORIENTATION = 5,  // x, y, z in degrees
  AEGP_LayerStream_ROTATE_X = 6,
  AEGP_LayerStream_TIME_REMAP = 7,  // layers with time remapping: the source time, seconds
  AEGP_LayerStream_ZOOM = 8,        // camera layers: distance to the image plane
  AEGP_LayerStream_ROTATE_Y = 9
};

typedef A_long AEGP_StreamType;
enum : A_long {
  AEGP_StreamType_NO_DATA = 0,
  AEGP_StreamType_ThreeD_SPATIAL = 1,
  AEGP_StreamType_ThreeD = 2,
  AEGP_StreamType_TwoD_SPATIAL = 3,
  AEGP_StreamType_TwoD = 4,
  AEGP_StreamType_OneD = 5,
  AEGP_StreamType_COLOR = 6,
  AEGP_StreamType_ARB = 7,
  AEGP_StreamType_MASK = 11
};

// How a stream holds children: a leaf holds a value, groups hold streams.
typedef A_long AEGP_StreamGroupingType;
enum : A_long {
  AEGP_StreamGroupingType_NONE = -1,
  AEGP_StreamGroupingType_LEAF = 0,
  AEGP_StreamGroupingType_NAMED_GROUP = 1,
  AEGP_StreamGroupingType_INDEXED_GROUP = 2
};

typedef A_long AEGP_DynStreamFlags;
enum : A_long {
  AEGP_DynStreamFlag_NONE = 0,
  AEGP_DynStreamFlag_ACTIVE_EYEBALL = 0x01  // the element is switched on
};

// A match name has at most this many characters; buffers hold one more for the terminator.
enum { AEGP_MAX_STREAM_MATCH_NAME_SIZE = 40 };

struct AEGP_TwoDVal { A_FpLong x, y; };
struct AEGP_ThreeDVal { A_FpLong x, y, z; };
struct AEGP_ColorVal { A_FpLong alphaF, redF, greenF, blueF; };

union AEGP_StreamVal2 {
  AEGP_ThreeDVal three_d;
  AEGP_TwoDVal two_d;
  A_FpLong one_d;
  AEGP_ColorVal color;
  AEGP_MaskOutlineValH mask;
};

// A value handed out with its stream; given back with AEGP_DisposeStreamValue.
struct AEGP_StreamValue2 {
  AEGP_StreamRefH streamH;
  AEGP_StreamVal2 val;
};

// ---- Shape-content match names ---------------------------------------------------------------
#define AEGP_MATCH_ROOT_VECTORS_GROUP "ADBE Root Vectors Group"
#define AEGP_MATCH_VECTOR_GROUP "ADBE Vector Group"
#define AEGP_MATCH_VECTORS_GROUP "ADBE Vectors Group"
#define AEGP_MATCH_VECTOR_TRANSFORM_GROUP "ADBE Vector Transform Group"
#define AEGP_MATCH_VECTOR_ANCHOR "ADBE Vector Anchor"
#define AEGP_MATCH_VECTOR_POSITION "ADBE Vector Position"
#define AEGP_MATCH_VECTOR_SCALE "ADBE Vector Scale"
#define AEGP_MATCH_VECTOR_ROTATION "ADBE Vector Rotation"
#define AEGP_MATCH_VECTOR_SKEW "ADBE Vector Skew"
#define AEGP_MATCH_VECTOR_SKEW_AXIS "ADBE Vector Skew Axis"
#define AEGP_MATCH_VECTOR_GROUP_OPACITY "ADBE Vector Group Opacity"
#define AEGP_MATCH_VECTOR_RECT "ADBE Vector Shape - Rect"
#define AEGP_MATCH_VECTOR_RECT_SIZE "ADBE Vector Rect Size"
#define AEGP_MATCH_VECTOR_RECT_POSITION "ADBE Vector Rect Position"
#define AEGP_MATCH_VECTOR_RECT_ROUNDNESS "ADBE Vector Rect Roundness"
#define AEGP_MATCH_VECTOR_ELLIPSE "ADBE Vector Shape - Ellipse"
#define AEGP_MATCH_VECTOR_ELLIPSE_SIZE "ADBE Vector Ellipse Size"
#define AEGP_MATCH_VECTOR_ELLIPSE_POSITION "ADBE Vector Ellipse Position"
#define AEGP_MATCH_VECTOR_STAR "ADBE Vector Shape - Star"
#define AEGP_MATCH_VECTOR_STAR_TYPE "ADBE Vector Star Type"
#define AEGP_MATCH_VECTOR_STAR_POINTS "ADBE Vector Star Points"
#define AEGP_MATCH_VECTOR_STAR_POSITION "ADBE Vector Star Position"
#define AEGP_MATCH_VECTOR_STAR_ROTATION "ADBE Vector Star Rotation"
#define AEGP_MATCH_VECTOR_STAR_INNER_RADIUS "ADBE Vector Star Inner Radius"
#define AEGP_MATCH_VECTOR_STAR_OUTER_RADIUS "ADBE Vector Star Outer Radius"
#define AEGP_MATCH_VECTOR_PATH "ADBE Vector Shape - Group"
#define AEGP_MATCH_VECTOR_PATH_SHAPE "ADBE Vector Shape"

// ---- AEGP PF Interface Suite 1 ---------------------------------------------------------------
#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1

struct AEGP_PFInterfaceSuite1 {
  // The layer the effect instance is applied to.
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
  // The effect's time (value over scale, as in_data gives it) in its composition's time.
  A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_time,
                                        A_u_long time_scale, A_Time* comp_timePT);
  // The camera the effect's layer is seen through at the composition time: its
  // camera-to-world matrix, its distance to the image plane and the image plane's size.
  A_Err (*AEGP_GetEffectCameraMatrix)(PF_ProgPtr effect_ref, const A_Time* comp_timePT,
                                      A_Matrix4* camera_matrixP,
                                      A_FpLong* dist_to_image_planePF,
                                      A_short* image_plane_widthPL,
                                      A_short* image_plane_heightPL);
};

// ---- AEGP Layer Suite 9 ----------------------------------------------------------------------
#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion9 15

struct AEGP_LayerSuite9 {
  A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH compH, A_long* num_layersPL);
  // Layers by 0-based index, top first.
  A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH compH, A_long layer_indexL, AEGP_LayerH* layerPH);
  A_Err (*AEGP_GetLayerIndex)(AEGP_LayerH layerH, A_long* layer_indexPL);
  // The item the layer shows (null for layers without a source: shape, text, camera).
  A_Err (*AEGP_GetLayerSourceItem)(AEGP_LayerH layerH, AEGP_ItemH* source_itemPH);
  A_Err (*AEGP_GetLayerSourceItemID)(AEGP_LayerH layerH, AEGP_ItemID* source_item_idP);
  A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH* compPH);
  A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layerH, AEGP_LayerFlags* layer_flagsP);
  // Whether the layer shows video at the time (its switch and its time span).
  A_Err (*AEGP_IsVideoActive)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode, const A_Time* timePT,
                              A_Boolean* is_activePB);
  A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layerH, AEGP_ObjectType* object_type);
  // Bounds of the layer's masked content in layer pixels.
  A_Err (*AEGP_GetLayerMaskedBounds)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode,
                                     const A_Time* timePT, A_FloatRect* boundsPR);
  // The layer's transform, with its parents, from layer pixels to world (composition) pixels.
  A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layerH, const A_Time* comp_timeP,
                                     A_Matrix4* transform);
  // The same as seen from the composition's view at view_time (for 3D layers: through it).
  A_Err (*AEGP_GetLayerToWorldXformFromView)(AEGP_LayerH layerH, const A_Time* view_timeP,
                                             const A_Time* comp_timeP, A_Matrix4* transform);
  A_Err (*AEGP_ConvertCompToLayerTime)(AEGP_LayerH layerH, const A_Time* comp_timeP,
                                       A_Time* layer_timeP);
  A_Err (*AEGP_ConvertLayerToCompTime)(AEGP_LayerH layerH, const A_Time* layer_timeP,
                                       A_Time* comp_timeP);
  A_Err (*AEGP_GetLayerID)(AEGP_LayerH layerH, AEGP_LayerIDVal* id_valP);
  A_Err (*AEGP_GetLayerFromLayerID)(AEGP_CompH parent_compH, AEGP_LayerIDVal id,
                                    AEGP_LayerH* layerPH);
  // The layer's parent layer, null when it has none.
  A_Err (*AEGP_GetLayerParent)(AEGP_LayerH layerH, AEGP_LayerH* parent_layerPH);
  // The layer's name and its source's name as zero-terminated UTF-16 texts in memory handles
  // the caller frees (AEGP Memory Suite); the source name may be asked for with a null pointer.
  A_Err (*AEGP_GetLayerName)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                             AEGP_MemHandle* utf_layer_namePH, AEGP_MemHandle* utf_source_namePH0);
};

// ---- AEGP Comp Suite 12 ----------------------------------------------------------------------
#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion12 26

struct AEGP_CompSuite12 {
  // Null when the item is not a composition.
  A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH itemH, AEGP_CompH* compPH);
  A_Err (*AEGP_GetItemFromComp)(AEGP_CompH compH, AEGP_ItemH* itemPH);
  // The composition the user worked in last; null when there is none.
  A_Err (*AEGP_GetMostRecentlyUsedComp)(AEGP_CompH* compPH);
};

// ---- AEGP Item Suite 9 -----------------------------------------------------------------------
#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion9 14

struct AEGP_ItemSuite9 {
  A_Err (*AEGP_GetFirstProjItem)(AEGP_ProjectH projectH, AEGP_ItemH* itemPH);
  // Null after the last item.
  A_Err (*AEGP_GetNextProjItem)(AEGP_ProjectH projectH, AEGP_ItemH itemH, AEGP_ItemH* next_itemPH);
  // The item open in the front panel; null when there is none.
  A_Err (*AEGP_GetActiveItem)(AEGP_ItemH* itemPH);
  A_Err (*AEGP_GetItemType)(AEGP_ItemH itemH, AEGP_ItemType* item_type);
  A_Err (*AEGP_GetItemID)(AEGP_ItemH itemH, AEGP_ItemID* item_id);
  A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH itemH, A_long* widthPL, A_long* heightPL);
  A_Err (*AEGP_GetItemPixelAspectRatio)(AEGP_ItemH itemH, A_Ratio* pix_aspect_ratioPRt);
};

// ---- AEGP Stream Suite 6 ---------------------------------------------------------------------
#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion6 11

struct AEGP_StreamSuite6 {
  // A reference to one of the layer's fixed streams; give it back with AEGP_DisposeStream.
  A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                                  AEGP_LayerStream which_stream, AEGP_StreamRefH* streamPH);
  A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);
  A_Err (*AEGP_GetStreamType)(AEGP_StreamRefH streamH, AEGP_StreamType* stream_typeP);
  // The value at the time; give it back with AEGP_DisposeStreamValue.
  A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH streamH,
                                  AEGP_LTimeMode time_mode, const A_Time* timePT,
                                  A_Boolean pre_expression, AEGP_StreamValue2* valueP);
  A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* valueP);
  // A fixed stream's value copied out; nothing to give back.
  A_Err (*AEGP_GetLayerStreamValue)(AEGP_LayerH layerH, AEGP_LayerStream which_stream,
                                    AEGP_LTimeMode time_mode, const A_Time* timePT,
                                    A_Boolean pre_expression, AEGP_StreamVal2* stream_valP,
                                    AEGP_StreamType* stream_typeP0);
};

// ---- AEGP Dynamic Stream Suite 4 -------------------------------------------------------------
#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion4 4

struct AEGP_DynamicStreamSuite4 {
  // The layer's root stream, the parent of its contents, masks and effects.
  A_Err (*AEGP_GetNewStreamRefForLayer)(AEGP_PluginID plugin_id, AEGP_LayerH layerH,
                                        AEGP_StreamRefH* streamPH);
  A_Err (*AEGP_GetStreamGroupingType)(AEGP_StreamRefH streamH,
                                      AEGP_StreamGroupingType* group_typeP);
  // Children of a group; fails for a leaf.
  A_Err (*AEGP_GetNumStreamsInGroup)(AEGP_StreamRefH streamH, A_long* num_streamsPL);
  A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH streamH, AEGP_DynStreamFlags* flagsP);
  A_Err (*AEGP_GetNewStreamRefByIndex)(AEGP_PluginID plugin_id, AEGP_StreamRefH parent_groupH,
                                       A_long indexL, AEGP_StreamRefH* streamPH);
  // The first child with this match name; fails when there is none.
  A_Err (*AEGP_GetNewStreamRefByMatchname)(AEGP_PluginID plugin_id,
                                           AEGP_StreamRefH parent_groupH,
                                           const char* utf8_match_nameZ,
                                           AEGP_StreamRefH* streamPH);
  // Writes the match name into a buffer of AEGP_MAX_STREAM_MATCH_NAME_SIZE + 1 characters.
  A_Err (*AEGP_GetMatchName)(AEGP_StreamRefH streamH, char* nameZ);
};

// ---- AEGP Camera Suite 2 ---------------------------------------------------------------------
#define kAEGPCameraSuite "AEGP Camera Suite"
#define kAEGPCameraSuiteVersion2 2

struct AEGP_CameraSuite2 {
  // The distance to the image plane of the camera a composition uses when it has no camera layer.
  A_Err (*AEGP_GetDefaultCameraDistanceToImagePlane)(AEGP_CompH compH, A_FpLong* dist_to_planePF);
};

// ---- AEGP Proj Suite 6 -----------------------------------------------------------------------
#define kAEGPProjSuite "AEGP Proj Suite"
#define kAEGPProjSuiteVersion6 9

struct AEGP_ProjSuite6 {
  // How many projects are open (the host keeps one at a time).
  A_Err (*AEGP_GetNumProjects)(A_long* num_projPL);
  A_Err (*AEGP_GetProjectByIndex)(A_long proj_indexL, AEGP_ProjectH* projPH);
};
