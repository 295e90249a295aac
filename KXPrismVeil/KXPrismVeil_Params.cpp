/*
 * Declares the effect's parameters to the host from one constant table and afterwards keeps two of
 * them in order. Setup walks the table, expands each row into a zeroed host definition and adds
 * it, then registers for custom UI events and reports the parameter count. Later calls find a
 * parameter by its index in the host's array, so the table order, the index constants and the
 * count must agree. One handler fits the shape list's panel to the stored number of rows; the
 * other turns an edited thickness into a whole number within its limits.
 */
#include "KXPrismVeil_Params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_Strings.h"

namespace {

// One declared parameter. `dflt` is the default of a slider, checkbox (0/1), popup (item
// number), angle (degrees) or the x of a point (percent of the layer's width); `dfltY` the y of
// a point (percent of its height).
struct KXParamRow {
  PF_ParamIndex index;
  // Goes to the host as uu.id, by which saved projects find their values again. An id must
  // therefore stay with its parameter even when rows move.
  A_long id;
  PF_ParamType type;
  int nameStr;  // string-table id of the name; -1: no name
  int textStr;  // popup item list or button text; -1: none
  // Must equal the number of items in the textStr list; dflt counts those items from 1.
  A_short numChoices;
  double dflt;
  double dfltY;
  // The valid range limits what can be entered, the slider range only what dragging covers. A
  // rectangle width accepts 1 to 4000 while its slider runs from 20 to 800.
  float validMin, validMax, sliderMin, sliderMax;
  // Decimal places shown, 0 for a width and 2 for the index of refraction; the stored value is not
  // rounded to it.
  A_short precision;
  PF_Pixel color;
  PF_ParamFlags flags;
};

constexpr PF_ParamFlags kCollapsed = PF_ParamFlag_START_COLLAPSED;
// A button holds no value to keyframe, and supervision is what makes the host report a press to
// the effect.
constexpr PF_ParamFlags kButtonFlags = PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_SUPERVISE;

// Neutral row that the other builders start from, with no text, flags, default or range. The layer
// and arbitrary-data rows use it directly because they need nothing more.
constexpr KXParamRow sRow(PF_ParamIndex index, A_long id, PF_ParamType type, int nameStr)
{
  return KXParamRow{index, id, type, nameStr, -1, 0, 0.0, 0.0, 0, 0, 0, 0, 0, {0, 0, 0, 0}, 0};
}
constexpr KXParamRow sGroup(PF_ParamIndex index, A_long id, int nameStr, PF_ParamFlags flags = 0)
{
  KXParamRow s = sRow(index, id, PF_Param_GROUP_START, nameStr);
  s.flags = flags;
  return s;
}
// A group end has its own id but no name, so sFillDefinition leaves the zeroed name empty. Each
// one closes the most recently opened group, which makes the nesting depend on row order alone.
constexpr KXParamRow sGroupEnd(PF_ParamIndex index, A_long id)
{
  return sRow(index, id, PF_Param_GROUP_END, -1);
}
constexpr KXParamRow sButton(PF_ParamIndex index, A_long id, int nameStr, int textStr)
{
  KXParamRow s = sRow(index, id, PF_Param_BUTTON, nameStr);
  s.textStr = textStr;
  s.flags = kButtonFlags;
  return s;
}
constexpr KXParamRow sPopup(PF_ParamIndex index, A_long id, int nameStr, int itemsStr,
                             A_short numChoices, int dflt, PF_ParamFlags flags)
{
  KXParamRow s = sRow(index, id, PF_Param_POPUP, nameStr);
  s.textStr = itemsStr;
  s.numChoices = numChoices;
  s.dflt = dflt;
  s.flags = flags;
  return s;
}
constexpr KXParamRow sCheckbox(PF_ParamIndex index, A_long id, int nameStr, bool on)
{
  KXParamRow s = sRow(index, id, PF_Param_CHECKBOX, nameStr);
  s.dflt = on ? 1 : 0;
  return s;
}
// The default is relative to the layer: 50, 50 is its centre at any size.
constexpr KXParamRow sPoint(PF_ParamIndex index, A_long id, int nameStr, double xPct, double yPct)
{
  KXParamRow s = sRow(index, id, PF_Param_POINT, nameStr);
  s.dflt = xPct;
  s.dfltY = yPct;
  return s;
}
// The numbers are stored unchecked, so each row must itself keep the default and the slider range
// inside the valid range.
constexpr KXParamRow sFloat(PF_ParamIndex index, A_long id, int nameStr, double dflt, float validMin,
                             float validMax, float sliderMin, float sliderMax, A_short precision,
                             PF_ParamFlags flags = 0)
{
  KXParamRow s = sRow(index, id, PF_Param_FLOAT_SLIDER, nameStr);
  s.dflt = dflt;
  s.validMin = validMin;
  s.validMax = validMax;
  s.sliderMin = sliderMin;
  s.sliderMax = sliderMax;
  s.precision = precision;
  s.flags = flags;
  return s;
}
// Alpha comes first, as in PF_Pixel, so 255, 0, 0, 0 is opaque black.
constexpr KXParamRow sColor(PF_ParamIndex index, A_long id, int nameStr, A_u_char a, A_u_char r,
                             A_u_char g, A_u_char b)
{
  KXParamRow s = sRow(index, id, PF_Param_COLOR, nameStr);
  s.color = PF_Pixel{a, r, g, b};
  return s;
}
constexpr KXParamRow sAngle(PF_ParamIndex index, A_long id, int nameStr, double degrees)
{
  KXParamRow s = sRow(index, id, PF_Param_ANGLE, nameStr);
  s.dflt = degrees;
  return s;
}

// The declared parameters, in declaration order (index 1 to 105).
const KXParamRow kKXParamTable[] = {
    sGroup(1, kKXParamIdVersionGroup, kKXStrVersionBanner),
    sGroupEnd(2, kKXParamIdVersionGroupEnd),
    sButton(3, kKXParamIdInfo, kKXStrInfoLabel, kKXStrInfoButton),
    sButton(4, kKXParamIdLicense, kKXStrLicenseLabel, kKXStrLicenseButton),
    sPopup(5, kKXParamIdSilhouetteFrom, 19, 20, 4, kKXSilhouetteBuiltIn, 0),
    sGroup(6, kKXParamIdMatteGroup, 10),
    sRow(7, kKXParamIdMatteLayer, PF_Param_LAYER, 21),
    sCheckbox(8, kKXParamIdFitMatteToLayer, 22, false),
    sCheckbox(9, kKXParamIdSelfLayerRasterize, 23, false),
    sGroupEnd(10, kKXParamIdMatteGroupEnd),
    sGroup(11, kKXParamIdBuiltInShapesGroup, 11),
    sGroup(12, kKXParamIdRectAGroup, 12),
    sPoint(13, kKXParamIdRectAAnchor, 24, 50, 50),
    sFloat(14, kKXParamIdRectAWidth, 25, 500, 1, 4000, 20, 800, 0),
    sFloat(15, kKXParamIdRectAHeight, 26, 250, 1, 4000, 20, 800, 0),
    sFloat(16, kKXParamIdRectACornerRadiusPct, 27, 80, 1, 100, 1, 100, 1),
    sCheckbox(17, kKXParamIdRectAUseCornerRadiusPx, 28, false),
    sFloat(18, kKXParamIdRectACornerRadiusPx, 29, 50, 0, 4000, 0, 400, 1),
    sFloat(19, kKXParamIdRectASuperellipse, 30, 2, 2, 7, 2, 7, 2),
    sFloat(20, kKXParamIdRectARotation, 31, 0, -3600, 3600, -180, 180, 1),
    sGroupEnd(21, kKXParamIdRectAGroupEnd),
    sGroup(22, kKXParamIdRectBGroup, 32, kCollapsed),
    sCheckbox(23, kKXParamIdRectBEnable, 33, false),
    sPoint(24, kKXParamIdRectBAnchor, 34, 65, 50),
    sFloat(25, kKXParamIdRectBWidth, 35, 250, 1, 4000, 20, 800, 0),
    sFloat(26, kKXParamIdRectBHeight, 36, 250, 1, 4000, 20, 800, 0),
    sFloat(27, kKXParamIdRectBCornerRadiusPct, 37, 100, 1, 100, 1, 100, 1),
    sCheckbox(28, kKXParamIdRectBUseCornerRadiusPx, 38, false),
    sFloat(29, kKXParamIdRectBCornerRadiusPx, 39, 50, 0, 4000, 0, 400, 1),
    sFloat(30, kKXParamIdRectBSuperellipse, 40, 2, 2, 7, 2, 7, 2),
    sFloat(31, kKXParamIdRectBRotation, 41, 0, -3600, 3600, -180, 180, 1),
    sGroupEnd(32, kKXParamIdRectBGroupEnd),
    sGroup(33, kKXParamIdRectCGroup, 42, kCollapsed),
    sCheckbox(34, kKXParamIdRectCEnable, 43, false),
    sPoint(35, kKXParamIdRectCAnchor, 44, 35, 50),
    sFloat(36, kKXParamIdRectCWidth, 45, 250, 1, 4000, 20, 800, 0),
    sFloat(37, kKXParamIdRectCHeight, 46, 250, 1, 4000, 20, 800, 0),
    sFloat(38, kKXParamIdRectCCornerRadiusPct, 47, 100, 1, 100, 1, 100, 1),
    sCheckbox(39, kKXParamIdRectCUseCornerRadiusPx, 48, false),
    sFloat(40, kKXParamIdRectCCornerRadiusPx, 49, 50, 0, 4000, 0, 400, 1),
    sFloat(41, kKXParamIdRectCSuperellipse, 50, 2, 2, 7, 2, 7, 2),
    sFloat(42, kKXParamIdRectCRotation, 51, 0, -3600, 3600, -180, 180, 1),
    sGroupEnd(43, kKXParamIdRectCGroupEnd),
    sGroupEnd(44, kKXParamIdBuiltInShapesGroupEnd),
    sGroup(45, kKXParamIdBlobMergeGroup, 52, kCollapsed),
    sFloat(46, kKXParamIdMergeRate, 53, 30, 0, 500, 0, 200, 1),
    sGroupEnd(47, kKXParamIdBlobMergeGroupEnd),
    sGroup(48, kKXParamIdGlassOpticsGroup, 13),
    sFloat(49, kKXParamIdRefractionThickness, 54, 20, 1, 500, 1, 100, 1, PF_ParamFlag_SUPERVISE),
    sFloat(50, kKXParamIdIndexOfRefraction, 55, 1.4, 1, 12, 1, 8, 2),
    sFloat(51, kKXParamIdSpectralSplit, 58, 7, 0, 100, 0, 100, 2),
    sGroup(52, kKXParamIdAdvancedGroup, 14, kCollapsed),
    sFloat(53, kKXParamIdRefractionModel, 56, 0.2, 0.01f, 0.5f, 0.01f, 0.5f, 2),
    sFloat(54, kKXParamIdMagnification, 57, 1, -4, 4, -4, 4, 1),
    sGroupEnd(55, kKXParamIdAdvancedGroupEnd),
    sGroupEnd(56, kKXParamIdGlassOpticsGroupEnd),
    sGroup(57, kKXParamIdBlurGroup, 15, kCollapsed),
    sFloat(58, kKXParamIdBlurRadius, 61, 20, 0, 200, 0, 200, 1),
    sFloat(59, kKXParamIdPostBlurRadius, 64, 0, 0, 200, 0, 200, 1),
    sGroupEnd(60, kKXParamIdBlurGroupEnd),
    sGroup(61, kKXParamIdVisualEffectsGroup, 82),
    sCheckbox(62, kKXParamIdEnableVisualEffects, 83, true),
    sGroup(63, kKXParamIdFresnelGroup, 16, kCollapsed),
    sCheckbox(64, kKXParamIdEnableFresnel, 84, true),
    sFloat(65, kKXParamIdFresnelFactor, 66, 30, 0, 100, 0, 100, 2),
    sFloat(66, kKXParamIdFresnelRange, 65, 50, 0, 100, 0, 100, 2),
    sFloat(67, kKXParamIdFresnelHardness, 67, 20, 0, 100, 0, 100, 2),
    sGroupEnd(68, kKXParamIdFresnelGroupEnd),
    sGroup(69, kKXParamIdHighlightGroup, 17, kCollapsed),
    sCheckbox(70, kKXParamIdEnableHighlight, 85, true),
    sFloat(71, kKXParamIdHighlightIntensity, 70, 90, 0, 120, 0, 120, 2),
    sFloat(72, kKXParamIdHighlightAngle, 68, -45, -180, 180, -180, 180, 2),
    sFloat(73, kKXParamIdHighlightRange, 69, 30, 0, 100, 0, 100, 2),
    sFloat(74, kKXParamIdHighlightHardness, 71, 20, 0, 100, 0, 100, 2),
    sGroupEnd(75, kKXParamIdHighlightGroupEnd),
    sGroup(76, kKXParamIdTintGroup, 18, kCollapsed),
    sCheckbox(77, kKXParamIdEnableTint, 86, true),
    sFloat(78, kKXParamIdTintOpacity, 75, 0, 0, 100, 0, 100, 1),
    sColor(79, kKXParamIdTintColor, 74, 255, 255, 255, 255),
    sGroupEnd(80, kKXParamIdTintGroupEnd),
    sGroup(81, kKXParamIdShadowGroup, 76, kCollapsed),
    sCheckbox(82, kKXParamIdEnableShadow, 87, true),
    sFloat(83, kKXParamIdShadowFactor, 78, 15, 0, 100, 0, 100, 2),
    sColor(84, kKXParamIdShadowColor, 79, 255, 0, 0, 0),
    sFloat(85, kKXParamIdShadowOffsetX, 80, 0, -200, 200, -20, 20, 1),
    sFloat(86, kKXParamIdShadowOffsetY, 81, -10, -200, 200, -20, 20, 1),
    sGroupEnd(87, kKXParamIdShadowGroupEnd),
    sGroupEnd(88, kKXParamIdVisualEffectsGroupEnd),
    sGroup(89, kKXParamIdAqua27Group, 88, kCollapsed),
    sCheckbox(90, kKXParamIdEnableAqua27, 89, false),
    sCheckbox(91, kKXParamIdAquaInnerShadow1, 90, true),
    sCheckbox(92, kKXParamIdAquaInnerShadow2, 91, true),
    sCheckbox(93, kKXParamIdAquaInnerShadow3, 92, true),
    sCheckbox(94, kKXParamIdAquaDropShadow1, 93, true),
    sCheckbox(95, kKXParamIdAquaDropShadow2, 94, true),
    sCheckbox(96, kKXParamIdAquaDropShadow3, 95, true),
    sFloat(97, kKXParamIdAquaFactor, 96, 100, 0, 1000, 0, 1000, 1),
    sAngle(98, kKXParamIdAquaAngle, 97, 0),
    sFloat(99, kKXParamIdAquaWidth, 98, 100, 0, 1000, 0, 1000, 1),
    sAngle(100, kKXParamIdAquaHighlightAngleOffset, 99, 45),
    sGroupEnd(101, kKXParamIdAqua27GroupEnd),
    sGroup(102, kKXParamIdShapeListGroup, 100, kCollapsed),
    sRow(103, kKXParamIdBoundShapes, PF_Param_ARBITRARY_DATA, 101),
    sGroupEnd(104, kKXParamIdShapeListGroupEnd),
    sPopup(105, kKXParamIdRenderPath, 8, 9, 3, kKXRenderPathAuto, PF_ParamFlag_CANNOT_TIME_VARY),
};
// kKXParamCount also includes parameter 0, the input layer, which the host supplies and the table
// leaves out: 105 rows make 106. This catches a missing or extra row, but not two rows in the
// wrong order.
static_assert(sizeof(kKXParamTable) / sizeof(kKXParamTable[0]) == kKXParamCount - 1,
              "105 declared parameters");

// Converts to 16.16 fixed point, rounding to the nearest step: 45 degrees becomes 45 * 65536 =
// 2949120. The result has 32 bits, so the input must stay below 32768 in size.
PF_Fixed sToFixed(double value)
{
  return static_cast<PF_Fixed>(std::lround(value * 65536.0));
}

// Fills a zeroed definition from its table row. `arbDefault` is the Bind List default block.
void sFillDefinition(const KXParamRow& row, PF_ArbitraryH arbDefault, PF_ParamDef* def)
{
  def->uu.id = row.id;
  def->param_type = row.type;
  def->flags = row.flags;
  if (row.nameStr >= 0) {
    // The host takes names of at most 31 characters.
    std::strncpy(def->name, GetStringPtr(row.nameStr), PF_MAX_EFFECT_PARAM_NAME_LEN);
    // strncpy writes no terminator when the source reaches the limit; a name of 40 characters is
    // cut to 31 and ends here.
    def->name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
  }
  switch (row.type) {
    case PF_Param_LAYER:
      // The layer choice starts at none instead of the layer the effect is applied to.
      def->u.ld.dephault = PF_LayerDefault_NONE;
      break;
    case PF_Param_BUTTON:
      // Only the pointer goes into the definition, so the text must stay alive at least until
      // add_param returns.
      def->u.button_d.u.namesptr = GetStringPtr(row.textStr);
      break;
    case PF_Param_POPUP:
      def->u.pd.num_choices = row.numChoices;
      def->u.pd.dephault = static_cast<A_short>(row.dflt);
      // Items count from 1, so the zero left by the memset would select none; value is set
      // together with the default.
      def->u.pd.value = def->u.pd.dephault;
      def->u.pd.u.namesptr = GetStringPtr(row.textStr);
      break;
    case PF_Param_CHECKBOX:
      def->u.bd.dephault = static_cast<PF_Boolean>(row.dflt);
      def->u.bd.value = def->u.bd.dephault;
      def->u.bd.u.nameptr = "";
      break;
    case PF_Param_POINT:
      // Point defaults travel as fixed-point percentages: 65 across is stored as 65 * 65536 =
      // 4259840.
      def->u.td.x_dephault = sToFixed(row.dflt);
      def->u.td.y_dephault = sToFixed(row.dfltY);
      // Leaves the point free to be dragged beyond the layer's edges.
      def->u.td.restrict_bounds = 0;
      break;
    case PF_Param_FLOAT_SLIDER:
      def->u.fs_d.value = row.dflt;
      // value is a double but dephault is a float, so a default such as 1.4 differs slightly
      // between the two.
      def->u.fs_d.dephault = static_cast<PF_FpShort>(row.dflt);
      def->u.fs_d.valid_min = row.validMin;
      def->u.fs_d.valid_max = row.validMax;
      def->u.fs_d.slider_min = row.sliderMin;
      def->u.fs_d.slider_max = row.sliderMax;
      def->u.fs_d.precision = row.precision;
      def->u.fs_d.display_flags = PF_ValueDisplayFlag_NONE;
      def->u.fs_d.curve_tolerance = PF_DEFAULT_CURVE_TOLERANCE;
      break;
    case PF_Param_COLOR:
      def->u.cd.dephault = row.color;
      def->u.cd.value = row.color;
      break;
    case PF_Param_ANGLE:
      def->u.ad.dephault = sToFixed(row.dflt);
      def->u.ad.value = def->u.ad.dephault;
      break;
    case PF_Param_ARBITRARY_DATA:
      def->ui_width = kKXBindListPanelWidth;
      // The panel starts at its smallest height; KXUpdateParamsUI enlarges it once the stored list
      // needs more room.
      def->ui_height = kKXBindListPanelMinHeight;
      // The effect draws this control itself, and the host is told not to erase it first.
      def->ui_flags = PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL;
      // This field has 16 bits, so the row's id must fit in them or it would no longer match
      // uu.id.
      def->u.arb_d.id = static_cast<A_short>(row.id);
      // The handle itself is passed on, not a copy, so it must not be disposed of once the host
      // has accepted the definition.
      def->u.arb_d.dephault = arbDefault;
      break;
    default:  // group starts and ends carry nothing beyond name and flags
      break;
  }
}

// Parameter `index` of the host's array, when the host declared that many.
PF_ParamDef* sParam(const PF_InData* in_data, PF_ParamDef* params[], PF_ParamIndex index)
{
  // The count includes parameter 0, so with 106 parameters the last usable index is 105. The entry
  // can itself be null, which is why callers test the result.
  if (!in_data || !params || index < 0 || index >= in_data->num_params) return nullptr;
  return params[index];
}

}  // namespace

// Gives 36 units to each row and 22 to the panel as a whole, but no less than the minimum: 3 rows
// need 36 * 3 + 22 = 130. Rows beyond kKXShapeListMaxRows add nothing. The count is limited while
// still unsigned, so a huge stored value can neither turn negative in the cast nor overflow the
// product.
A_short kxBindListPanelHeight(A_u_long storedCount)
{
  const A_long rows = static_cast<A_long>(std::min<A_u_long>(storedCount, kKXShapeListMaxRows));
  return static_cast<A_short>(std::max<A_long>(kKXBindListPanelMinHeight, 36 * rows + 22));
}

// Rounds to a whole number, then limits it to 1 to 500: 12.5 gives 13, 0.3 rounds to 0 and is
// raised to 1, and 700 drops to 500. False means the value needs no change, and cleaned is then
// left untouched.
bool kxCleanRefractionThickness(PF_FpLong typed, PF_FpLong* cleaned)
{
  PF_FpLong r = std::round(typed);  // halves away from zero
  // These limits repeat the valid range of the thickness row in kKXParamTable; change both
  // together.
  r = std::min(r, 500.0);
  r = std::max(r, 1.0);
  // Differences up to a millionth count as clean. The negated test also returns false for NaN,
  // which passes through the rounding and both limits unchanged and fails every comparison.
  if (!(std::fabs(r - typed) > 1e-6)) return false;
  *cleaned = r;
  return true;
}

// Stops at the first error and returns it. Parameters added before that point stay with the host,
// and num_params is not set unless the whole table went through.
PF_Err KXParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[],
                     PF_LayerDef* /*output*/)
{
  if (!in_data || !out_data || !in_data->inter.add_param) return PF_Err_BAD_CALLBACK_PARAM;
  for (const KXParamRow& row : kKXParamTable) {
    PF_ArbitraryH arbDefault = nullptr;
    if (row.type == PF_Param_ARBITRARY_DATA) {
      // The default list needs a handle of its own before its row can be filled in; the other rows
      // keep a null one.
      const PF_Err err = kxShapeListAllocDefault(in_data, &arbDefault);
      if (err != PF_Err_NONE) return err;
    }
    PF_ParamDef def;
    std::memset(&def, 0, sizeof(def));
    sFillDefinition(row, arbDefault, &def);
    // Index -1 appends, so table order becomes the order of the host's array. A row inserted in
    // the middle shifts the index of every later parameter, and the index constants must follow.
    const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    if (err != PF_Err_NONE) {
      // A refused declaration leaves the default block with us.
      if (arbDefault) in_data->utils->host_dispose_handle(arbDefault);
      return err;
    }
  }
  if (!in_data->inter.register_ui) return PF_Err_BAD_CALLBACK_PARAM;
  PF_CustomUIInfo ui;
  std::memset(&ui, 0, sizeof(ui));
  // Asks for events from the effect's own controls, which the self-drawn list panel depends on for
  // drawing and clicks.
  ui.events = PF_CustomEFlag_EFFECT;
  const PF_Err err = in_data->inter.register_ui(in_data->effect_ref, &ui);
  // Set even when register_ui failed, because the parameters have been added by then.
  out_data->num_params = kKXParamCount;
  return err;
}

// Fits the list panel's height to the number of stored shapes. A parameter that is absent, of
// another type or without a value is no error; the panel simply keeps its height.
PF_Err KXUpdateParamsUI(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef* params[])
{
  const PF_ParamDef* bound = sParam(in_data, params, kKXParamBoundShapes);
  if (!bound || bound->param_type != PF_Param_ARBITRARY_DATA || !bound->u.arb_d.value) {
    return PF_Err_NONE;
  }
  A_u_long count = 0;
  {
    // The lock lasts only for this block: the count is copied out, and the lock's scope ends
    // before the host is asked to change the parameter.
    KXShapeListLock lock(in_data, bound->u.arb_d.value);
    if (!lock.data()) return PF_Err_NONE;
    count = lock.data()->count;
  }
  const A_short height = kxBindListPanelHeight(count);
  // Skips the host call when the height already fits, as when a shape is replaced and the count
  // stays the same.
  if (bound->ui_height == height) return PF_Err_NONE;

  // The new height goes into a copy that is passed to the host, so the definition in the params
  // array is not altered here.
  PF_ParamDef resized = *bound;
  resized.ui_height = height;
  KXSuiteScope<PF_ParamUtilsSuite3> paramUtils(in_data, kPFParamUtilsSuite,
                                                kPFParamUtilsSuiteVersion3);
  if (!paramUtils->PF_UpdateParamUI) return PF_Err_BAD_CALLBACK_PARAM;
  return paramUtils->PF_UpdateParamUI(in_data->effect_ref, kKXParamBoundShapes, &resized);
}

// Replaces an edited thickness with its cleaned value in the host's own array. A missing or
// differently typed parameter is passed over without an error.
PF_Err KXRefractionThicknessChanged(PF_InData* in_data, PF_OutData* /*out_data*/,
                                    PF_ParamDef* params[])
{
  PF_ParamDef* thickness = sParam(in_data, params, kKXParamRefractionThickness);
  if (!thickness || thickness->param_type != PF_Param_FLOAT_SLIDER) return PF_Err_NONE;
  PF_FpLong cleaned = 0;
  if (kxCleanRefractionThickness(thickness->u.fs_d.value, &cleaned)) {
    thickness->u.fs_d.value = cleaned;
    // Tells the host that the effect has changed the value; without the flag the new number would
    // not be taken up. It is left alone when the value was already clean.
    thickness->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  }
  return PF_Err_NONE;
}
