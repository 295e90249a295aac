// Drawing the Bind List panel with the host's DRAWBOT suites: a header band with the title and
// "+ Bind", then one row per bound layer with its enable box, two lines of text, the bind button
// and the remove button. The title and the row lines end before the buttons at their right: a
// long layer name is cut there, not drawn under them. Everything taken from the host (the drawing state, brushes, the font,
// the block's lock, name handles) is given back on every exit, a thrown suite error included.
#include <cstdio>
#include <cstring>

#include "KXPrismVeil_BindHitTest.h"
#include "KXPrismVeil_BindList.h"
#include "KXPrismVeil_BindPanel.h"
#include "KXPrismVeil_BindSelection.h"
#include "KXPrismVeil_LayerName.h"
#include "KXPrismVeil_ProcessState.h"
#include "KXPrismVeil_Utf8ToUtf16.h"
#include "host_aegp.h"

namespace {

const DRAWBOT_ColorRGBA kBackground = {0.16f, 0.16f, 0.18f, 1.0f};
const DRAWBOT_ColorRGBA kOddRow = {0.20f, 0.20f, 0.22f, 1.0f};
const DRAWBOT_ColorRGBA kSelectedRow = {0.24f, 0.42f, 0.70f, 1.0f};
const DRAWBOT_ColorRGBA kHeader = {0.12f, 0.12f, 0.14f, 1.0f};
const DRAWBOT_ColorRGBA kButton = {0.27f, 0.27f, 0.30f, 1.0f};
const DRAWBOT_ColorRGBA kText = {0.86f, 0.86f, 0.86f, 1.0f};
const DRAWBOT_ColorRGBA kDimText = {0.55f, 0.55f, 0.55f, 1.0f};
const DRAWBOT_ColorRGBA kBoxOn = {0.40f, 0.70f, 1.00f, 1.0f};
const DRAWBOT_ColorRGBA kRed = {0.86f, 0.34f, 0.34f, 1.0f};

const float kFontSize = 11.0f;
const size_t kNameUnits = 64;        // a layer name: at most 63 units
const size_t kSecondLineUnits = 96;  // "<index>. <name>": at most 95 units

// The surface's state, pushed for a scope; popped only when the push succeeded.
class KXDrawStateScope {
 public:
  KXDrawStateScope(const DRAWBOT_SurfaceSuite2* suite, DRAWBOT_SurfaceRef surface)
      : mSuite(suite), mSurface(surface)
  {
    mPushed = mSuite->PushStateStack && mSuite->PushStateStack(mSurface) == 0;
  }
  ~KXDrawStateScope()
  {
    if (mPushed && mSuite->PopStateStack) mSuite->PopStateStack(mSurface);
  }
  KXDrawStateScope(const KXDrawStateScope&) = delete;
  KXDrawStateScope& operator=(const KXDrawStateScope&) = delete;

 private:
  const DRAWBOT_SurfaceSuite2* mSuite;
  DRAWBOT_SurfaceRef mSurface;
  bool mPushed = false;
};

// A brush or font made by the supplier, released when the holder goes; null when making it failed.
class KXDrawObject {
 public:
  explicit KXDrawObject(const DRAWBOT_SupplierSuite1* suite) : mSuite(suite) {}
  ~KXDrawObject()
  {
    if (mRef && mSuite->ReleaseObject) mSuite->ReleaseObject(mRef);
  }
  KXDrawObject(const KXDrawObject&) = delete;
  KXDrawObject& operator=(const KXDrawObject&) = delete;

  DRAWBOT_ObjectRef* out() { return &mRef; }
  DRAWBOT_ObjectRef get() const { return mRef; }

 private:
  const DRAWBOT_SupplierSuite1* mSuite;
  DRAWBOT_ObjectRef mRef = nullptr;
};

struct KXDrawTools {
  const DRAWBOT_SurfaceSuite2* surfaceSuite;
  DRAWBOT_SurfaceRef surface;
  DRAWBOT_FontRef font;
};

void sPaint(const KXDrawTools& tools, const DRAWBOT_ColorRGBA& color, float left, float top,
            float width, float height)
{
  if (!tools.surfaceSuite->PaintRect) return;
  const DRAWBOT_RectF32 rect = {left, top, width, height};
  tools.surfaceSuite->PaintRect(tools.surface, &color, &rect);
}

// A text with its baseline's left end at (x, y). With a room (>= 0) the host cuts what runs
// beyond it and ends the text with an ellipsis; a negative room draws the text whole (labels
// inside their buttons).
void sDrawUtf16(const KXDrawTools& tools, DRAWBOT_BrushRef brush, const DRAWBOT_UTF16Char* text,
                float x, float y, float room = -1.0f)
{
  if (!brush || !tools.font || !tools.surfaceSuite->DrawString) return;
  const DRAWBOT_PointF32 origin = {x, y};
  tools.surfaceSuite->DrawString(tools.surface, brush, tools.font, text, &origin, kDRAWBOT_TextAlignment_Left,
                                 room >= 0.0f ? kDRAWBOT_TextTruncation_EndEllipsis : kDRAWBOT_TextTruncation_None,
                                 room >= 0.0f ? room : 0.0f);
}

// `capacity` UTF-16 units, the terminator included.
template <size_t capacity>
void sDrawText(const KXDrawTools& tools, DRAWBOT_BrushRef brush, const char* utf8, float x, float y,
               float room = -1.0f)
{
  DRAWBOT_UTF16Char text[capacity];
  kxUtf8ToUtf16(utf8, text, capacity);
  sDrawUtf16(tools, brush, text, x, y, room);
}

// What the host says about a row's layer.
struct KXRowLayer {
  bool found = false;
  A_long index = 0;  // 1-based; 0 when the index query failed
  DRAWBOT_UTF16Char name[kNameUnits] = {0};
};

// Looks up every bound row's layer in the effect's composition.
void sLookUpLayers(KXSuiteHandler& suites, PF_ProgPtr effect_ref, const KXShapeListData& block,
                   A_long count, KXRowLayer* rows)
{
  const KXEffectCompLayers found = kxEffectCompLayers(suites, effect_ref);
  const AEGP_LayerSuite9* layers = found.layers;
  if (!found.comp || !layers->AEGP_GetLayerFromLayerID) return;
  for (A_long i = 0; i < count; ++i) {
    const AEGP_LayerIDVal id = block.rows[i].layerId;
    AEGP_LayerH layer = nullptr;
    if (id == 0 || layers->AEGP_GetLayerFromLayerID(found.comp, id, &layer) != 0) continue;
    rows[i].found = true;
    A_long index = -1;
    if (layers->AEGP_GetLayerIndex && layers->AEGP_GetLayerIndex(layer, &index) == 0) {
      rows[i].index = index + 1;
    }
    kxLayerNameUtf16(layers, found.memory, g_kxAegpPluginId, layer, rows[i].name, kNameUnits);
  }
}

// The second line of a found row: "<index>. " and the layer name, cut at 95 units.
void sSecondLine(const KXRowLayer& layer, DRAWBOT_UTF16Char* out)
{
  char prefix[24];
  std::snprintf(prefix, sizeof(prefix), "%ld. ", static_cast<long>(layer.index));
  size_t n = kxUtf8ToUtf16(prefix, out, 24);
  for (size_t i = 0; layer.name[i] && n + 1 < kSecondLineUnits && i < kNameUnits; ++i) {
    out[n++] = layer.name[i];
  }
  out[n] = 0;
}

void sDrawRow(const KXDrawTools& tools, const PF_Rect& frame, A_long i, const KXShapeListEntry& entry,
              const KXRowLayer& layer, bool selected, DRAWBOT_BrushRef text, DRAWBOT_BrushRef dim,
              DRAWBOT_BrushRef red)
{
  const float L = static_cast<float>(frame.left);
  const float R = static_cast<float>(frame.right);
  const float W = static_cast<float>(frame.right - frame.left);
  const float t = static_cast<float>(frame.top + kKXBindPanelHeaderHeight + kKXBindPanelRowHeight * i);
  const float m = t + kKXBindPanelRowHeight / 2;
  const float room = kxBindPanelRowTextRoom(frame);
  const DRAWBOT_ColorRGBA& band = selected ? kSelectedRow : (i % 2 == 0 ? kBackground : kOddRow);
  sPaint(tools, band, L, t, W, kKXBindPanelRowHeight);
  sPaint(tools, entry.enabled ? kBoxOn : kButton, L + 8, m - 7, 14, 14);

  if (tools.font && text && dim) {
    char line[96];
    const long number = static_cast<long>(i) + 1;
    const unsigned long id = entry.layerId;
    if (entry.layerId == 0) {
      std::snprintf(line, sizeof(line), "#%ld  unbound", number);
    } else if (entry.broken) {
      std::snprintf(line, sizeof(line), "#%ld  layer #%lu  [broken]", number, id);
    } else {
      std::snprintf(line, sizeof(line), "#%ld  layer #%lu", number, id);
    }
    sDrawText<96>(tools, entry.broken ? red : text, line, L + 30, t + 14, room);
    if (entry.layerId == 0) {
      sDrawText<96>(tools, dim, "(click Bind to attach a Shape Layer)", L + 30, t + 28, room);
    } else if (!layer.found) {
      sDrawText<96>(tools, red, "(layer not in comp)", L + 30, t + 28, room);
    } else {
      DRAWBOT_UTF16Char second[kSecondLineUnits];
      sSecondLine(layer, second);
      sDrawUtf16(tools, dim, second, L + 30, t + 28, room);
    }
  }
  sPaint(tools, kButton, R - 90, m - 9, 56, 18);
  sDrawText<16>(tools, text, entry.layerId == 0 ? "Bind" : "Re-bind", R - 84, m + 4);
  sPaint(tools, kButton, R - 30, m - 9, 22, 18);
  sDrawText<4>(tools, red, "x", R - 22, m + 5);
}

}  // namespace

void kxBindPanelDraw(PF_InData* in_data, PF_ParamDef* bound, PF_EventExtra* event)
{
  KXSuiteHandler suites(in_data);
  const DRAWBOT_DrawbotSuite1* draw =
      suites.acquire<DRAWBOT_DrawbotSuite1>(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion1);
  const DRAWBOT_SupplierSuite1* supplierSuite =
      suites.acquire<DRAWBOT_SupplierSuite1>(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuiteVersion1);
  const DRAWBOT_SurfaceSuite2* surfaceSuite =
      suites.acquire<DRAWBOT_SurfaceSuite2>(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion2);

  DRAWBOT_DrawRef drawRef = nullptr;
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef surface = nullptr;
  const bool ready =
      event->contextH && event->cbs.get_drawing_reference &&
      event->cbs.get_drawing_reference(event->contextH, &drawRef) == 0 && drawRef &&
      draw->GetSupplier && draw->GetSupplier(drawRef, &supplier) == 0 && supplier &&
      draw->GetSurface && draw->GetSurface(drawRef, &surface) == 0 && surface;
  if (ready) {
    const PF_Rect& frame = event->effect_win.current_frame;
    const float L = static_cast<float>(frame.left), T = static_cast<float>(frame.top);
    const float R = static_cast<float>(frame.right);
    const float W = static_cast<float>(frame.right - frame.left);
    const float H = static_cast<float>(frame.bottom - frame.top);

    // Declared in this order so that they go back in the reverse one: brushes and font, the
    // block's lock, the drawing state.
    KXDrawStateScope state(surfaceSuite, surface);
    KXDrawTools tools = {surfaceSuite, surface, nullptr};
    sPaint(tools, kBackground, L, T, W, H);
    sPaint(tools, kHeader, L, T, W, kKXBindPanelHeaderHeight);

    KXShapeListLock lock(in_data, bound->param_type == PF_Param_ARBITRARY_DATA ? bound->u.arb_d.value : nullptr);
    const KXShapeListData* block = lock.data();
    // A stored count above 32 is read as 32: the block holds no more rows.
    const A_long count = block ? static_cast<A_long>(kxShapeListRowsInUse(*block)) : 0;
    const A_long selected = kxShapeListGetUISelection(in_data->effect_ref, block ? block->selected : 0, count);
    KXRowLayer layers[kKXShapeListMaxRows];
    if (block && count > 0) sLookUpLayers(suites, in_data->effect_ref, *block, count, layers);

    KXDrawObject text(supplierSuite), dim(supplierSuite), red(supplierSuite), font(supplierSuite);
    if (supplierSuite->NewBrush) {
      supplierSuite->NewBrush(supplier, &kText, text.out());
      supplierSuite->NewBrush(supplier, &kDimText, dim.out());
      supplierSuite->NewBrush(supplier, &kRed, red.out());
    }
    if (supplierSuite->NewDefaultFont) supplierSuite->NewDefaultFont(supplier, kFontSize, font.out());
    tools.font = font.get();

    char title[64];
    std::snprintf(title, sizeof(title), "Bind List  (%ld / %d)", static_cast<long>(count),
                  static_cast<int>(kKXShapeListMaxRows));
    sDrawText<64>(tools, text.get(), title, L + 8, T + 15, kxBindPanelTitleRoom(frame));

    const bool canAdd = count < static_cast<A_long>(kKXShapeListMaxRows);
    sPaint(tools, canAdd ? kButton : kBackground, R - 78, T + 2, 70, 18);
    sDrawText<16>(tools, canAdd ? text.get() : dim.get(), "+ Bind", R - 68, T + 15);

    const A_long drawn = kxBindPanelVisibleRows(frame, count);
    for (A_long i = 0; i < drawn; ++i) {
      sDrawRow(tools, frame, i, block->rows[i], layers[i], i == selected, text.get(), dim.get(), red.get());
    }
  }
  event->evt_out_flags |= PF_EO_HANDLED_EVENT;
}
