/*
 * Plays the Drawbot suites: drawing calls are recorded on a KXSimCanvas and, when built with
 * cairo, painted into an image as well. A suite function goes through sEnter, which finds the
 * current host and checks that the reference is one of its live canvases, and then calls the
 * canvas. Draw, supplier and surface references are all the canvas's own address. Brushes and
 * fonts live in the host's KXSimDrawbotState, which also counts pushed states and bad calls.
 * Canvas and state have a mutex each, and where both are held the canvas's is taken first.
 */
#include "simhost/KXSimHost_Drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_Memory.h"

#if defined(KX_SIMHOST_CAIRO)
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#endif

namespace {

const uint32_t kObjectMagic = 0x4B58444Fu;  // "KXDO"
const uint32_t kCanvasMagic = 0x4B584443u;  // "KXDC"
const A_Err kBad = PF_Err_BAD_CALLBACK_PARAM;

}  // namespace

// ---- Live objects --------------------------------------------------------------------------

long KXSimDrawbotState::brushesLive() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBrushes;
}

long KXSimDrawbotState::fontsLive() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFonts;
}

long KXSimDrawbotState::statesPushed() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPushed;
}

long KXSimDrawbotState::badCalls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBadCalls;
}

// Stores a heap copy whose address becomes the reference, owned by the state until release(). The
// font flag chooses the counter here and again at release, so it must not change in between.
DRAWBOT_ObjectRef KXSimDrawbotState::newObject(const KXSimDrawObject& object) {
  KXSimDrawObject* made = new KXSimDrawObject(object);
  made->magic = kObjectMagic;
  std::lock_guard<std::mutex> lock(mMutex);
  mObjects.insert(made);
  ++(made->font ? mFonts : mBrushes);
  return reinterpret_cast<DRAWBOT_ObjectRef>(made);
}

bool KXSimDrawbotState::release(DRAWBOT_ObjectRef ref, KXSimDrawObject* released) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Looks the address up among the live objects before following it, so an unknown or already
  // released reference ends as a bad call and not as a read of freed memory.
  auto it = mObjects.find(reinterpret_cast<KXSimDrawObject*>(ref));
  if (it == mObjects.end()) {
    ++mBadCalls;
    return false;
  }
  // The copy and the counter both read the object, so they have to come before the delete.
  if (released) *released = **it;
  --((*it)->font ? mFonts : mBrushes);
  delete *it;
  mObjects.erase(it);
  return true;
}

// Gives out a copy, so the caller can go on drawing with it after the lock is gone, even if the
// object is released meanwhile. An unknown reference is reported but not counted, which is left to
// the caller.
bool KXSimDrawbotState::object(DRAWBOT_ObjectRef ref, KXSimDrawObject* out) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mObjects.find(reinterpret_cast<KXSimDrawObject*>(ref));
  if (it == mObjects.end()) return false;
  *out = **it;
  return true;
}

void KXSimDrawbotState::countPush(long delta) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPushed += delta;
}

void KXSimDrawbotState::countBadCall() {
  std::lock_guard<std::mutex> lock(mMutex);
  ++mBadCalls;
}

void KXSimDrawbotState::addCanvas(const void* canvas) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCanvases.insert(canvas);
}

void KXSimDrawbotState::removeCanvas(const void* canvas) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCanvases.erase(canvas);
}

// Compares addresses without reading through them, which lets it be asked about a canvas that no
// longer exists.
bool KXSimDrawbotState::knownCanvas(const void* canvas) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCanvases.count(canvas) != 0;
}

// ---- Painting ------------------------------------------------------------------------------

#if defined(KX_SIMHOST_CAIRO)
struct KXSimCanvas::Painter {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;

  Painter(const PF_Rect& frame) {
    // The font caches painting fills go back when the program ends, after every canvas.
    static const bool sReleaseAtExit = std::atexit(&KXSimCanvas::releaseFontCaches) == 0;
    (void)sReleaseAtExit;
    // A frame whose edges are the wrong way round gives an empty surface instead of a negative
    // size.
    const int width = std::max<A_long>(0, frame.right - frame.left);
    const int height = std::max<A_long>(0, frame.bottom - frame.top);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cr = cairo_create(surface);
    // Drawing calls use the frame's coordinates, so with frame.left = 100 a rectangle at x = 100
    // lands in column 0 of the image.
    cairo_translate(cr, -frame.left, -frame.top);
    // Text as the host's user interface draws it: a sans face, grey-scale smoothing.
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
  }
  ~Painter() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void push() { cairo_save(cr); }
  void pop() { cairo_restore(cr); }
  void rect(const DRAWBOT_ColorRGBA& c, const DRAWBOT_RectF32& r) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_rectangle(cr, r.left, r.top, r.width, r.height);
    cairo_fill(cr);
  }
  void text(const DRAWBOT_ColorRGBA& c, float size, const std::string& utf8, const DRAWBOT_PointF32& at,
            DRAWBOT_TextTruncation truncation, float width) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    // The size has to be set before cut() runs, because the text is measured with the context's
    // current font.
    cairo_set_font_size(cr, size);
    const std::string shown = truncation == kDRAWBOT_TextTruncation_None ? utf8 : cut(utf8, truncation, width);
    if (shown.empty()) return;
    cairo_move_to(cr, at.x, at.y);
    cairo_show_text(cr, shown.c_str());
  }
  double advance(const std::string& utf8) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, utf8.c_str(), &extents);
    // Takes the larger of the pen's advance and the right edge of the ink, so a last glyph that
    // leans past its advance still counts as too wide.
    return std::max(extents.x_advance, extents.x_bearing + extents.width);
  }
  // The longest start of the text (whole characters) that fits the width, with the ellipsis.
  std::string cut(const std::string& utf8, DRAWBOT_TextTruncation truncation, float width) {
    if (advance(utf8) <= width) return utf8;
    // These three bytes are the single character U+2026 in UTF-8. Other truncation modes that
    // reach this point cut the text without a mark.
    const std::string ellipsis = truncation == kDRAWBOT_TextTruncation_EndEllipsis ? "\xE2\x80\xA6" : "";
    size_t keep = utf8.size();
    while (keep > 0) {
      // Steps back over continuation bytes (binary 10xxxxxx) to the start of a character, so no
      // character is split. An é stored as C3 A9 loses both bytes in one turn of the outer loop.
      do {
        --keep;
      } while (keep > 0 && (static_cast<unsigned char>(utf8[keep]) & 0xC0) == 0x80);
      // The last candidate, at keep = 0, is the ellipsis alone. If even that is too wide the
      // function returns an empty string, and text() then paints nothing.
      const std::string candidate = utf8.substr(0, keep) + ellipsis;
      if (advance(candidate) <= width) return candidate;
    }
    return std::string();
  }
  KXSimPicture picture() {
    // Cairo may hold back drawing, so the surface must be flushed before its memory is read
    // directly.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    // The stride is in bytes and may be more than width * 4, so rows are found through it and not
    // from the width.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    KXSimPicture out = kxSimMakePicture(width, height, 8);
    for (int y = 0; y < height && data; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < width; ++x) {
        const uint32_t p = row[x];  // premultiplied, alpha in the high byte
        const float a = static_cast<float>(p >> 24);
        // Undoes the multiplication by alpha: a stored 64 at alpha 128 gives 64 * 255 / 128 =
        // 127.5, rounded to 128. The limit of 255 catches stored values above their alpha, and at
        // alpha 0 there is no colour to recover, so black is used.
        auto straight = [a](uint32_t v) { return a > 0 ? std::min(255.0f, std::round(v * 255.0f / a)) : 0.0f; };
        out.setRaw(x, y, PF_PixelFloat{a, straight((p >> 16) & 0xFF), straight((p >> 8) & 0xFF),
                                       straight(p & 0xFF)});
      }
    }
    return out;
  }
};
#else
// Offers what the canvas calls on a painter, so the canvas needs no conditional code. Calls are
// still recorded in this build, but picture() comes back empty.
struct KXSimCanvas::Painter {
  explicit Painter(const PF_Rect&) {}
  void push() {}
  void pop() {}
  void rect(const DRAWBOT_ColorRGBA&, const DRAWBOT_RectF32&) {}
  void text(const DRAWBOT_ColorRGBA&, float, const std::string&, const DRAWBOT_PointF32&, DRAWBOT_TextTruncation,
            float) {}
  KXSimPicture picture() { return KXSimPicture(); }
};
#endif

// Tells a caller whether picture() can hold pixels in this build, since an empty picture alone
// would not say why.
bool KXSimCanvas::paints() {
#if defined(KX_SIMHOST_CAIRO)
  return true;
#else
  return false;
#endif
}

void KXSimCanvas::releaseFontCaches() {
#if defined(KX_SIMHOST_CAIRO)
  // Cairo's font caches hold fontconfig objects, so they must be dropped before FcFini shuts
  // fontconfig down. No cairo object may be in use at this point.
  cairo_debug_reset_static_data();
  FcFini();
#endif
}

// ---- Canvas --------------------------------------------------------------------------------

KXSimCanvas::KXSimCanvas(KXSimHost& host, const PF_Rect& frame)
    : mHost(host), mFrame(frame), mMagic(kCanvasMagic), mPainter(new Painter(frame)) {
  // Registered once the painter and the other members are built, so a reference starts to resolve
  // when the canvas is complete. The destructor works in the opposite order and unregisters before
  // it deletes the painter.
  mHost.drawbot().addCanvas(this);
}

KXSimCanvas::~KXSimCanvas() {
  mHost.drawbot().removeCanvas(this);
  // States a command left pushed stay counted on the host: the canvas going does not undo them.
  delete mPainter;
}

DRAWBOT_DrawRef KXSimCanvas::drawRef() { return reinterpret_cast<DRAWBOT_DrawRef>(this); }

KXSimCanvas* KXSimCanvas::fromRef(const void* ref) {
  KXSimHost* host = KXSimHost::current();
  // The registry is asked first, as reading mMagic through a stale pointer would touch freed
  // memory. A canvas belonging to a host other than the current one is unknown here and gives
  // null.
  if (!host || !ref || !host->drawbot().knownCanvas(ref)) return nullptr;
  KXSimCanvas* canvas = static_cast<KXSimCanvas*>(const_cast<void*>(ref));
  return canvas->mMagic == kCanvasMagic ? canvas : nullptr;
}

std::vector<KXSimDrawCall> KXSimCanvas::calls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCalls;
}

void KXSimCanvas::clearCalls() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCalls.clear();
}

int KXSimCanvas::depth() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDepth;
}

KXSimPicture KXSimCanvas::picture() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPainter->picture();
}

// Locks for itself, for use by suite functions outside the canvas. Methods that already hold the
// mutex append to mCalls directly, because calling this from them would deadlock.
void KXSimCanvas::record(const KXSimDrawCall& call) {
  std::lock_guard<std::mutex> lock(mMutex);
  mCalls.push_back(call);
}

// Recording, depth, host count and painter move together under one lock, so the depth matches the
// number of states saved in cairo.
A_Err KXSimCanvas::push() {
  std::lock_guard<std::mutex> lock(mMutex);
  KXSimDrawCall call;
  call.kind = KXSimDrawCall::kPushState;
  mCalls.push_back(call);
  ++mDepth;
  mHost.drawbot().countPush(1);
  mPainter->push();
  return 0;
}

A_Err KXSimCanvas::pop() {
  std::lock_guard<std::mutex> lock(mMutex);
  KXSimDrawCall call;
  call.kind = KXSimDrawCall::kPopState;
  mCalls.push_back(call);
  // The pop is already recorded by now, so an unmatched one shows up in calls(). It must not reach
  // the painter, because a cairo_restore without its save puts the context into an error state in
  // which later drawing is ignored.
  if (mDepth == 0) {
    mHost.drawbot().countBadCall();
    return kBad;
  }
  --mDepth;
  mHost.drawbot().countPush(-1);
  mPainter->pop();
  return 0;
}

// Records and paints under the same lock, so the recorded order is the order in which shapes cover
// one another.
A_Err KXSimCanvas::paintRect(const DRAWBOT_ColorRGBA& color, const DRAWBOT_RectF32& rect) {
  std::lock_guard<std::mutex> lock(mMutex);
  KXSimDrawCall call;
  call.kind = KXSimDrawCall::kPaintRect;
  call.color = color;
  call.rect = rect;
  mCalls.push_back(call);
  mPainter->rect(color, rect);
  return 0;
}

A_Err KXSimCanvas::drawString(const KXSimDrawObject& brush, const KXSimDrawObject& font,
                              const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32& origin,
                              DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation,
                              float truncationWidth) {
  KXSimDrawCall call;
  call.kind = KXSimDrawCall::kDrawString;
  call.color = brush.color;
  call.fontSize = font.size;
  // The text must not be null and must end with a zero unit. It is converted before the lock is
  // taken, as this touches nothing shared; the UTF-8 form is what gets painted and both forms are
  // kept in the record.
  for (const DRAWBOT_UTF16Char* p = text; *p; ++p) call.text.push_back(static_cast<char16_t>(*p));
  call.utf8 = kxSimUtf8(call.text);
  call.origin = origin;
  call.alignment = alignment;
  call.truncation = truncation;
  call.truncationWidth = truncationWidth;
  std::lock_guard<std::mutex> lock(mMutex);
  mCalls.push_back(call);
  mPainter->text(brush.color, font.size, call.utf8, origin, truncation, truncationWidth);
  return 0;
}

// ---- Suites --------------------------------------------------------------------------------

namespace {

// Enters a DRAWBOT call on a reference that must be a canvas.
KXSimCanvas* sEnter(const char* call, const void* ref, A_Err* err) {
  // The host is entered before the reference is checked, so a call on a bad reference is still
  // logged and an injected error takes precedence over kBad. Whenever null is returned, *err holds
  // the reason.
  KXSimHost* host = kxSimEnterCall(call, err);
  if (!host) return nullptr;
  KXSimCanvas* canvas = KXSimCanvas::fromRef(ref);
  if (!canvas) {
    host->drawbot().countBadCall();
    *err = kBad;
  }
  return canvas;
}

A_Err sGetSupplier(DRAWBOT_DrawRef ref, DRAWBOT_SupplierRef* out) {
  A_Err err = 0;
  if (out) *out = nullptr;
  KXSimCanvas* canvas = sEnter("GetSupplier", ref, &err);
  // A null canvas means that sEnter has set err; otherwise the out pointer was missing, which
  // gives kBad without adding to the bad call count.
  if (!canvas || !out) return canvas ? kBad : err;
  *out = reinterpret_cast<DRAWBOT_SupplierRef>(canvas);
  return 0;
}

A_Err sGetSurface(DRAWBOT_DrawRef ref, DRAWBOT_SurfaceRef* out) {
  A_Err err = 0;
  if (out) *out = nullptr;
  KXSimCanvas* canvas = sEnter("GetSurface", ref, &err);
  if (!canvas || !out) return canvas ? kBad : err;
  *out = reinterpret_cast<DRAWBOT_SurfaceRef>(canvas);
  return 0;
}

A_Err sNewObject(const char* call, DRAWBOT_SupplierRef supplier, const KXSimDrawObject& object,
                 DRAWBOT_ObjectRef* out) {
  A_Err err = 0;
  if (out) *out = nullptr;
  KXSimCanvas* canvas = sEnter(call, supplier, &err);
  if (!canvas || !out) return canvas ? kBad : err;
  KXSimDrawObject made = object;
  // Remembers the maker so that the release, which carries nothing but the object, can be recorded
  // on the right canvas.
  made.canvas = canvas;
  *out = canvas->host().drawbot().newObject(made);
  KXSimDrawCall record;
  record.kind = object.font ? KXSimDrawCall::kNewFont : KXSimDrawCall::kNewBrush;
  record.color = object.color;
  record.fontSize = object.size;
  canvas->record(record);
  return 0;
}

A_Err sNewBrush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* out) {
  // Has to come before the object is built, since that reads *color. A call refused here does not
  // reach sEnter and so is not logged.
  if (!color) return kBad;
  return sNewObject("NewBrush", supplier, KXSimDrawObject{0, false, *color, 0, nullptr}, out);
}

A_Err sNewDefaultFont(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* out) {
  return sNewObject("NewDefaultFont", supplier, KXSimDrawObject{0, true, {0, 0, 0, 0}, size, nullptr}, out);
}

A_Err sGetDefaultFontSize(DRAWBOT_SupplierRef supplier, float* size) {
  A_Err err = 0;
  KXSimCanvas* canvas = sEnter("GetDefaultFontSize", supplier, &err);
  if (!canvas || !size) return canvas ? kBad : err;
  *size = 11.0f;
  return 0;
}

// A release is recorded on the canvas whose supplier made the object, while that canvas lives.
A_Err sReleaseObject(DRAWBOT_ObjectRef object) {
  A_Err err = 0;
  // An object reference is no canvas, so this enters the host directly instead of going through
  // sEnter.
  KXSimHost* host = kxSimEnterCall("ReleaseObject", &err);
  if (!host) return err;
  KXSimDrawObject released{};
  // release() counts the bad call itself, so it is not counted again here.
  if (!host->drawbot().release(object, &released)) return kBad;
  // An object may outlive its canvas, so the stored pointer is looked up before use. If the canvas
  // has gone, the object is still released and the call succeeds, but no canvas records it.
  if (KXSimCanvas* canvas = KXSimCanvas::fromRef(released.canvas)) {
    KXSimDrawCall record;
    record.kind = KXSimDrawCall::kRelease;
    record.color = released.color;
    record.fontSize = released.font ? released.size : 0;
    canvas->record(record);
  }
  return 0;
}

A_Err sPushStateStack(DRAWBOT_SurfaceRef surface) {
  A_Err err = 0;
  KXSimCanvas* canvas = sEnter("PushStateStack", surface, &err);
  return canvas ? canvas->push() : err;
}

A_Err sPopStateStack(DRAWBOT_SurfaceRef surface) {
  A_Err err = 0;
  KXSimCanvas* canvas = sEnter("PopStateStack", surface, &err);
  return canvas ? canvas->pop() : err;
}

A_Err sPaintRect(DRAWBOT_SurfaceRef surface, const DRAWBOT_ColorRGBA* color, const DRAWBOT_RectF32* rect) {
  A_Err err = 0;
  KXSimCanvas* canvas = sEnter("PaintRect", surface, &err);
  if (!canvas) return err;
  if (!color || !rect) return kBad;
  return canvas->paintRect(*color, *rect);
}

A_Err sDrawString(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                  const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                  DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation, float truncationWidth) {
  A_Err err = 0;
  KXSimCanvas* canvas = sEnter("DrawString", surface, &err);
  if (!canvas) return err;
  KXSimDrawObject b{}, f{};
  // The font flags catch a brush and a font passed in each other's place. Whatever is wrong with
  // the arguments, the call counts as one bad call and nothing is recorded or painted.
  if (!text || !origin || !canvas->host().drawbot().object(brush, &b) ||
      !canvas->host().drawbot().object(font, &f) || b.font || !f.font) {
    canvas->host().drawbot().countBadCall();
    return kBad;
  }
  return canvas->drawString(b, f, text, *origin, alignment, truncation, truncationWidth);
}

// Filled by position, so the functions must follow the order of the members in each suite
// structure.
const DRAWBOT_DrawbotSuite1 sDraw1 = {sGetSupplier, sGetSurface};
const DRAWBOT_SupplierSuite1 sSupplier1 = {sNewBrush, sNewDefaultFont, sGetDefaultFontSize, sReleaseObject};
const DRAWBOT_SurfaceSuite2 sSurface2 = {sPushStateStack, sPopStateStack, sPaintRect, sDrawString};

// The drawing calls these suites serve, for fault injection.
KX_SIM_DECLARE_CALLS("DrawString", "GetDefaultFontSize", "GetSupplier", "GetSurface", "NewBrush",
                     "NewDefaultFont", "PaintRect", "PopStateStack", "PushStateStack", "ReleaseObject");

}  // namespace

void kxSimAddDrawbotSuites(KXSimSuites& suites) {
  suites.add(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuiteVersion1, &sDraw1);
  suites.add(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuiteVersion1, &sSupplier1);
  suites.add(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuiteVersion2, &sSurface2);
}
