// The host's drawing for custom controls (DRAWBOT Draw, Supplier and Surface suites): a canvas
// that records every call in order (state pushes and pops, filled rectangles with their colours,
// texts with their UTF-16 units and baseline origin, brushes and fonts made and released) and,
// where the build has cairo, paints them into an RGBA picture with a real font. The host counts
// live brushes, fonts and pushed states over all canvases, so a test can assert that a command
// gave back everything it took. Thread-safe.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost_Picture.h"
#include "simhost/KXSimHost_Suites.h"

class KXSimHost;

struct KXSimDrawCall {
  enum Kind { kPushState, kPopState, kPaintRect, kDrawString, kNewBrush, kNewFont, kRelease };
  Kind kind = kPaintRect;
  DRAWBOT_ColorRGBA color{0, 0, 0, 0};  // rectangles, brushes, and the brush of a text
  DRAWBOT_RectF32 rect{0, 0, 0, 0};     // rectangles
  std::u16string text;                  // texts: the units as drawn
  std::string utf8;                     // texts: the same as UTF-8
  DRAWBOT_PointF32 origin{0, 0};        // texts: the baseline's left end
  float fontSize = 0;                   // texts and fonts
  DRAWBOT_TextAlignment alignment = kDRAWBOT_TextAlignment_Left;
  DRAWBOT_TextTruncation truncation = kDRAWBOT_TextTruncation_None;
  float truncationWidth = 0;            // texts: the width a truncated text is cut to
};

// A brush or font the supplier made.
struct KXSimDrawObject {
  uint32_t magic;
  bool font;
  DRAWBOT_ColorRGBA color;  // brushes
  float size;               // fonts
  const void* canvas;       // the canvas whose supplier made it
};

// What the DRAWBOT suites hand out, for every canvas of the host.
class KXSimDrawbotState {
 public:
  long brushesLive() const;
  long fontsLive() const;
  long statesPushed() const;  // pushes not yet popped, all canvases
  long badCalls() const;      // unknown references, pops without a push, double releases

  // Used by the canvas and the suites.
  DRAWBOT_ObjectRef newObject(const KXSimDrawObject& object);
  bool release(DRAWBOT_ObjectRef ref, KXSimDrawObject* released);
  bool object(DRAWBOT_ObjectRef ref, KXSimDrawObject* out) const;
  void countPush(long delta);
  void countBadCall();
  void addCanvas(const void* canvas);
  void removeCanvas(const void* canvas);
  bool knownCanvas(const void* canvas) const;

 private:
  mutable std::mutex mMutex;
  std::set<KXSimDrawObject*> mObjects;
  std::set<const void*> mCanvases;
  long mBrushes = 0;
  long mFonts = 0;
  long mPushed = 0;
  long mBadCalls = 0;
};

// One drawing surface the size of a control's frame: frame pixel (L + x, T + y) is picture
// pixel (x, y). Its draw, supplier and surface references are all this canvas.
class KXSimCanvas {
 public:
  KXSimCanvas(KXSimHost& host, const PF_Rect& frame);
  ~KXSimCanvas();
  KXSimCanvas(const KXSimCanvas&) = delete;
  KXSimCanvas& operator=(const KXSimCanvas&) = delete;

  DRAWBOT_DrawRef drawRef();
  const PF_Rect& frame() const { return mFrame; }
  std::vector<KXSimDrawCall> calls() const;
  void clearCalls();
  int depth() const;  // pushes not yet popped on this canvas

  // Whether this build paints (cairo was found); without it only the calls are recorded.
  static bool paints();
  // Gives back the font caches painting filled (the font library's configuration and faces),
  // so that a program that painted leaves nothing behind at exit. Only when no canvas lives.
  static void releaseFontCaches();
  // What was painted, as an 8-bit picture (transparent where nothing was painted, and all
  // transparent without cairo).
  KXSimPicture picture() const;

  // ---- What the suites do ----
  A_Err push();
  A_Err pop();
  A_Err paintRect(const DRAWBOT_ColorRGBA& color, const DRAWBOT_RectF32& rect);
  // With a truncation other than none, what runs beyond `truncationWidth` pixels from the origin
  // is not painted: whole characters are left off the end (for EndEllipsis, to make room for an
  // ellipsis), and nothing is painted when not even that fits.
  A_Err drawString(const KXSimDrawObject& brush, const KXSimDrawObject& font, const DRAWBOT_UTF16Char* text,
                   const DRAWBOT_PointF32& origin, DRAWBOT_TextAlignment alignment,
                   DRAWBOT_TextTruncation truncation, float truncationWidth);
  void record(const KXSimDrawCall& call);
  KXSimHost& host() { return mHost; }

  static KXSimCanvas* fromRef(const void* ref);  // null unless ref is a live canvas of the current host

 private:
  struct Painter;
  KXSimHost& mHost;
  PF_Rect mFrame;
  uint32_t mMagic;
  mutable std::mutex mMutex;
  std::vector<KXSimDrawCall> mCalls;
  int mDepth = 0;
  Painter* mPainter = nullptr;
};

// Serves DRAWBOT Draw Suite 1, Supplier Suite 1 and Surface Suite 2.
void kxSimAddDrawbotSuites(KXSimSuites& suites);
