/*
 * Composites a composition's layers in software and hands the frame out through AEGP handles. A
 * suite function finds the host's KXSimCompRenders, whose render() copies the options, runs the
 * compositor, then applies downsampling and the matte before it fills a world and digests the
 * picture. The compositor calls itself for layers whose source is a composition, passing one
 * cancel counter and a nesting depth down. Options and receipts are owned by maps under one mutex,
 * and a handle is the address of the object it names. Options must exist before a render, and a
 * receipt before its world or identity can be asked for.
 */
#include "simhost/KXSimHost_CompRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_ModelAegpCall.h"
#include "simhost/KXSimHost_ModelXform.h"

namespace {

const A_Err kOk = 0;
// Compositions nested deeper than this are taken as a composition nested in itself.
const int kMaxNesting = 32;

// A picture on the unit scale with its colours multiplied by alpha, for interpolation.
struct KXSimPremul {
  A_long width = 0;
  A_long height = 0;
  std::vector<float> argb;

  // Colours are multiplied by alpha before interpolation so that a transparent pixel's colour
  // cannot bleed into its neighbours. Halfway between opaque red and fully transparent green this
  // gives alpha 0.5 and red 0.5 with no green, which is still pure red once divided by alpha.
  explicit KXSimPremul(const KXSimPicture& p) : width(p.width), height(p.height), argb(p.argb.size()) {
    for (A_long y = 0; y < height; ++y) {
      for (A_long x = 0; x < width; ++x) {
        const PF_PixelFloat u = p.unit(x, y);
        float* o = &argb[(size_t(y) * width + x) * 4];
        o[0] = u.alpha;
        o[1] = u.red * u.alpha;
        o[2] = u.green * u.alpha;
        o[3] = u.blue * u.alpha;
      }
    }
  }

  // Bilinear at pixel coordinates (pixel (i, j) has its centre at (i, j)); transparent outside.
  void sample(double px, double py, double out[4]) const {
    out[0] = out[1] = out[2] = out[3] = 0.0;
    const double fx = std::floor(px);
    const double fy = std::floor(py);
    // Written as a negated test so that NaN coordinates are turned away too. Positions down to -1
    // are let in because they still touch the first column or row: px = -0.25 gives fx = -1 and tx
    // = 0.75, so column 0 counts for 0.75 and the layer's edge fades out.
    if (!(fx >= -1.0 && fy >= -1.0 && fx < width && fy < height)) return;
    const long x0 = static_cast<long>(fx);
    const long y0 = static_cast<long>(fy);
    const double tx = px - fx;
    const double ty = py - fy;
    // Bit 0 of k picks the right-hand column and bit 1 the lower row, so k = 2 is the lower left
    // neighbour with weight (1 - tx) * ty.
    for (int k = 0; k < 4; ++k) {
      const long x = x0 + (k & 1);
      const long y = y0 + (k >> 1);
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      const double w = ((k & 1) ? tx : 1.0 - tx) * ((k >> 1) ? ty : 1.0 - ty);
      // A neighbour of no weight is left out altogether, because zero times an infinite sample
      // would turn the sum into NaN.
      if (w == 0.0) continue;
      const float* s = &argb[(size_t(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) out[c] += w * s[c];
    }
  }
};

// The inverse of the layer's plane map (x, y, 1) · H = (X, Y, W), H from the rows and columns
// 0, 1 and 3 of the 4x4 matrix. False when it is singular.
bool sInversePlaneMap(const A_Matrix4& m, double inv[3][3]) {
  // Points of the layer's plane have z = 0, so row 2 of the matrix contributes nothing, and column
  // 2 would yield just the depth, which compositing does not use.
  const double h[3][3] = {{m.mat[0][0], m.mat[0][1], m.mat[0][3]},
                          {m.mat[1][0], m.mat[1][1], m.mat[1][3]},
                          {m.mat[3][0], m.mat[3][1], m.mat[3][3]}};
  const double det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                     h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                     h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
  // A layer scaled to zero along an axis has determinant 0 and covers no area. The finite test
  // also stops NaN or infinite matrix entries, which the size comparison alone would let through.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The inverse is the transposed cofactor matrix over the determinant, hence c choosing rows
      // of h and r choosing columns. Taking the indices cyclically supplies the cofactor signs: r
      // = 0, c = 1 gives h[2][1] * h[0][2] - h[2][2] * h[0][1], already negated.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (h[r1][c1] * h[r2][c2] - h[r1][c2] * h[r2][c1]) / det;
    }
  }
  return true;
}

// Declared ahead because sLayerSource and sRender call each other for nested compositions.
A_Err sRender(const KXSimModel& model, const KXSimCompRenders& renders, AEGP_ItemID compId, double seconds,
              AEGP_RenderSuiteCheckForCancel cancel, void* refcon, int* checks, int depth, KXSimPicture* out);

// What a layer shows at a composition time, as a unit picture; false when it shows nothing.
A_Err sLayerSource(const KXSimModel& model, const KXSimCompRenders& renders, const KXSimLayer& layer,
                   double compSeconds, AEGP_RenderSuiteCheckForCancel cancel, void* refcon, int* checks, int depth,
                   KXSimPicture* out, bool* shows) {
  *shows = false;
  if (layer.adjustment || layer.source == 0) return kOk;
  if (layer.kind == KXSimLayerKind::kShape || layer.kind == KXSimLayerKind::kText ||
      layer.kind == KXSimLayerKind::kCamera) {
    return kOk;
  }
  if (model.comp(layer.source)) {
    // Two clocks are involved: layerTime turns the composition's time into the layer's, and with
    // remapping the curve's value at that layer time becomes the time rendered in the source.
    double sourceSeconds = layer.layerTime(compSeconds);
    if (layer.timeRemapping) sourceSeconds = layer.timeRemap.at(sourceSeconds, 0);
    // An error or a cancel inside the nested composition is passed up and ends the outer render as
    // well, rather than leaving a gap in the picture.
    const A_Err err = sRender(model, renders, layer.source, sourceSeconds, cancel, refcon, checks, depth + 1, out);
    *shows = err == kOk;
    return err;
  }
  const KXSimItem* item = model.item(layer.source);
  // A source that names no item adds nothing to the frame and is no error, so the layers around it
  // still render.
  if (!item) return kOk;
  // A picture set for the item wins over the item's own size. Without one, the item's width and
  // height give an opaque white picture, and an item with no size shows nothing.
  std::shared_ptr<const KXSimPicture> picture = renders.itemPicture(layer.source);
  if (picture) {
    *out = *picture;
  } else if (item->width > 0 && item->height > 0) {
    *out = kxSimMakePicture(item->width, item->height, 32, PF_PixelFloat{1, 1, 1, 1});
  } else {
    return kOk;
  }
  *shows = !out->empty();
  return kOk;
}

// Normal blending of a straight-alpha source over the straight-alpha pixel.
void sOver(float* dst, const double premul[4], double opacity) {
  // Opacity scales alpha and colour alike. Half-transparent red over opaque blue gives a = 0.5 and
  // outA = 1, then red 0.5 and blue (0 + 1 * 1 * 0.5) / 1 = 0.5.
  const double a = premul[0] * opacity;
  // With alphas between 0 and 1, anything that passes here makes outA greater than zero, which the
  // division below depends on. The negated form drops NaN as well.
  if (!(a > 0.0)) return;
  const double da = dst[0];
  const double outA = a + da * (1.0 - a);
  for (int c = 1; c < 4; ++c) {
    const double src = premul[c] * opacity;
    dst[c] = static_cast<float>((src + dst[c] * da * (1.0 - a)) / outA);
  }
  dst[0] = static_cast<float>(outA);
}

// Clears the frame to the composition's size and blends its layers into it in place. The outermost
// composition has depth 0, so a chain may reach depth 32, and depth 33 is refused; without that
// limit a composition containing itself would recurse until the stack ran out.
A_Err sRender(const KXSimModel& model, const KXSimCompRenders& renders, AEGP_ItemID compId, double seconds,
              AEGP_RenderSuiteCheckForCancel cancel, void* refcon, int* checks, int depth, KXSimPicture* out) {
  const KXSimComp* comp = model.comp(compId);
  if (!comp || depth > kMaxNesting) return kKXSimAegpErr;
  const A_long w = std::max<A_long>(comp->item.width, 0);
  const A_long h = std::max<A_long>(comp->item.height, 0);
  *out = kxSimMakePicture(w, h, 32);
  // The layer list runs from top to bottom, so it is walked backwards: what is painted later
  // covers what came before.
  for (auto it = comp->layers.rbegin(); it != comp->layers.rend(); ++it) {
    const KXSimLayer& layer = *it;
    // The callback is asked before the layer's visibility is tested, so hidden layers count as
    // checks too. The counter goes up before the call, which includes the call that stops the
    // render, and an error from the callback is taken as a request to stop.
    if (cancel) {
      A_Boolean stop = 0;
      ++*checks;
      if (cancel(refcon, &stop) != kOk || stop) return PF_Interrupt_CANCEL;
    }
    if (!kxSimLayerShowsAt(layer, seconds)) continue;
    KXSimPicture source;
    bool shows = false;
    const A_Err err = sLayerSource(model, renders, layer, seconds, cancel, refcon, checks, depth, &source, &shows);
    if (err != kOk) return err;
    A_Matrix4 m;
    double inv[3][3];
    // The order matters: the matrix is computed just for a layer that shows something, and
    // inverted just when it exists. A layer that fails any of the three is skipped and the render
    // goes on.
    if (!shows || !kxSimLayerToWorld(*comp, layer, seconds, &m) || !sInversePlaneMap(m, inv)) continue;
    // Opacity is animated in layer time and given in percent. It is held to 0 to 1, so a value of
    // 150 acts as 1 and cannot push alpha past opaque.
    const double opacity = std::min(std::max(layer.opacity.at(layer.layerTime(seconds), 0) / 100.0, 0.0), 1.0);
    const KXSimPremul premul(source);
    for (A_long y = 0; y < h; ++y) {
      for (A_long x = 0; x < w; ++x) {
        // Composition and layer coordinates put pixel centres at half positions, whereas sample()
        // puts them at whole ones, hence + 0.5 here and - 0.5 below. Under an identity transform
        // pixel 3 goes to 3.5 and back to 3.0, which reads source pixel 3 exactly, with no blur.
        const double X = x + 0.5, Y = y + 0.5;
        // Going backwards from each output pixel to the layer leaves no holes, whatever the
        // transform. W is the homogeneous divisor, which varies across the frame under
        // perspective; where it is nearly zero the pixel has no finite point on the layer and is
        // left as it was.
        const double W = X * inv[0][2] + Y * inv[1][2] + inv[2][2];
        if (!(std::fabs(W) > 1e-12)) continue;
        const double lx = (X * inv[0][0] + Y * inv[1][0] + inv[2][0]) / W;
        const double ly = (X * inv[0][1] + Y * inv[1][1] + inv[2][1]) / W;
        double s[4];
        premul.sample(lx - 0.5, ly - 0.5, s);
        sOver(&out->argb[(size_t(y) * w + x) * 4], s, opacity);
      }
    }
  }
  return kOk;
}

// A digest of the rendered pixels and their size, in 16 bytes (two FNV-1a runs).
void sDigest(const KXSimPicture& p, uint8_t out[16]) {
  // Both runs multiply by the same FNV prime, written once in decimal and once in hexadecimal. The
  // different seeds and the extra addend in b keep the second half from merely repeating the
  // first.
  uint64_t a = 1469598103934665603ull, b = 0x9e3779b97f4a7c15ull;
  auto mix = [&](const void* data, size_t n) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
      a = (a ^ bytes[i]) * 1099511628211ull;
      b = (b ^ bytes[i]) * 0x100000001b3ull + 0x5bd1e995ull;
    }
  };
  // The size goes in first so that pictures with the same bytes in another shape differ: a blank 2
  // by 8 and a blank 4 by 4 hold equally many zeros.
  const A_long size[2] = {p.width, p.height};
  mix(size, sizeof(size));
  if (!p.argb.empty()) mix(p.argb.data(), p.argb.size() * sizeof(float));
  std::memcpy(out, &a, 8);
  std::memcpy(out + 8, &b, 8);
}

// Takes back what the host handed out under `h`; a handle it does not hold is a bad call.
template <class Map, class H>
A_Err sTakeBack(Map& handedOut, H h, long* badCalls) {
  // Erasing the entry also destroys the object, since the map owns it. A second give-back of the
  // same handle erases nothing and falls through to the bad call count. The caller holds the
  // mutex.
  if (handedOut.erase(h) != 0) return kOk;
  ++*badCalls;
  return kKXSimAegpErr;
}

// What the host handed out under `h`, or null (a bad call).
template <class Map, class H>
typename Map::mapped_type::pointer sFind(Map& handedOut, H h, long* badCalls) {
  // The handle is compared as a key and not followed, so a stale one is recognised without
  // touching freed memory.
  auto it = handedOut.find(h);
  if (it != handedOut.end()) return it->second.get();
  ++*badCalls;
  return nullptr;
}

// Types other than 8 and 16 bits, AEGP_WorldType_NONE among them, are treated as 32 bits.
int sDepthOf(AEGP_WorldType type) {
  return type == AEGP_WorldType_8 ? 8 : type == AEGP_WorldType_16 ? 16 : 32;
}

}  // namespace

A_Err kxSimRenderComposition(const KXSimModel& model, const KXSimCompRenders& renders, AEGP_ItemID comp,
                             double seconds, AEGP_RenderSuiteCheckForCancel cancel, void* refcon, int* checks,
                             KXSimPicture* out) {
  // Stands in when the caller wants no count, so that the recursion can increment through the
  // pointer without testing it.
  int local = 0;
  return sRender(model, renders, comp, seconds, cancel, refcon, checks ? checks : &local, 0, out);
}

// ---- KXSimCompRenders ------------------------------------------------------------------------

KXSimCompRenders::~KXSimCompRenders() = default;

void KXSimCompRenders::setItemPicture(AEGP_ItemID item, std::shared_ptr<const KXSimPicture> picture) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (picture) {
    mPictures[item] = std::move(picture);
  } else {
    mPictures.erase(item);
  }
}

// Hands back shared ownership, so a picture being composited stays alive even if setItemPicture
// replaces or removes it meanwhile.
std::shared_ptr<const KXSimPicture> KXSimCompRenders::itemPicture(AEGP_ItemID item) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mPictures.find(item);
  return it == mPictures.end() ? nullptr : it->second;
}

long KXSimCompRenders::optionsOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mOptions.size());
}

long KXSimCompRenders::receiptsOutstanding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mReceipts.size());
}

long KXSimCompRenders::badCalls() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBadCalls;
}

std::vector<KXSimCompRenderCall> KXSimCompRenders::renders() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRenders;
}

void KXSimCompRenders::clearRenders() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRenders.clear();
}

AEGP_RenderOptionsH KXSimCompRenders::newOptions(AEGP_ItemID item) {
  std::unique_ptr<Options> options(new Options);
  options->item = item;
  // The handle is taken before the pointer is moved into the map. The object itself stays where it
  // is as the map grows, so the handle remains valid until disposeOptions.
  AEGP_RenderOptionsH h = reinterpret_cast<AEGP_RenderOptionsH>(options.get());
  std::lock_guard<std::mutex> lock(mMutex);
  mOptions[h] = std::move(options);
  return h;
}

KXSimCompRenders::Options* KXSimCompRenders::options(AEGP_RenderOptionsH h) {
  std::lock_guard<std::mutex> lock(mMutex);
  return sFind(mOptions, h, &mBadCalls);
}

A_Err KXSimCompRenders::disposeOptions(AEGP_RenderOptionsH h) {
  std::lock_guard<std::mutex> lock(mMutex);
  return sTakeBack(mOptions, h, &mBadCalls);
}

// The mutex must not be held across the compositing: itemPicture locks it again for footage, and a
// std::mutex locked twice by one thread deadlocks. It is therefore taken briefly for the options
// lookup and again at the end to file the result.
A_Err KXSimCompRenders::render(KXSimHost& host, AEGP_RenderOptionsH h, AEGP_RenderSuiteCheckForCancel cancel,
                               void* refcon, AEGP_FrameReceiptH* receiptOut) {
  // An unknown handle counts as a bad call and returns before anything is added to the list of
  // renders.
  const Options* found = options(h);
  if (!found) return kKXSimAegpErr;
  const Options o = *found;  // the options stay the caller's while the host renders
  KXSimCompRenderCall call;
  // Copies the options into the base part of the record, leaving the result fields at their
  // defaults, which is what a failed render reports.
  static_cast<KXSimItemRenderOptions&>(call) = o;

  KXSimPicture picture;
  double seconds = 0;
  // Options can be made for any item of the model, but just a composition can be rendered; another
  // item fails here, as does a time that kxSimSeconds cannot convert.
  A_Err err = kxSimSeconds(&o.time, &seconds) && host.model().comp(o.item) ? kOk : kKXSimAegpErr;
  if (err == kOk) {
    err = kxSimRenderComposition(host.model(), *this, o.item, seconds, cancel, refcon, &call.cancelChecks, &picture);
  }
  // The composition is rendered at full size first and reduced afterwards. Factors 2 and 0 become
  // scales 1/2 and 1/1, since anything below 1 is raised to 1.
  if (err == kOk && (o.downsampleX > 1 || o.downsampleY > 1)) {
    picture = kxSimDownsamplePicture(picture, PF_RationalScale{1, A_u_long(std::max<A_short>(o.downsampleX, 1))},
                                     PF_RationalScale{1, A_u_long(std::max<A_short>(o.downsampleY, 1))});
  }
  // The compositor yields straight alpha, so the other matte modes get their colours multiplied
  // here: alpha 0.5 with red 1 becomes red 0.5. This comes before the fill and the digest, so both
  // see the multiplied colours.
  if (err == kOk && o.matteMode != AEGP_MatteMode_STRAIGHT) {
    for (size_t i = 0; i < picture.argb.size(); i += 4) {
      for (int c = 1; c < 4; ++c) picture.argb[i + c] *= picture.argb[i];
    }
  }
  std::unique_ptr<Receipt> receipt;
  if (err == kOk) {
    receipt.reset(new Receipt);
    receipt->type = o.worldType == AEGP_WorldType_8 || o.worldType == AEGP_WorldType_16 ? o.worldType
                                                                                         : AEGP_WorldType_32;
    if (!picture.empty()) {
      receipt->world.reset(new KXSimWorld(host.worlds(), picture.width, picture.height, sDepthOf(receipt->type)));
      receipt->world->fill(picture);  // converted to the world's depth as it is written
    } else {
      // A frame of no pixels: the world is there, empty.
      receipt->world.reset(new KXSimWorld(host.worlds(), 0, 0, sDepthOf(receipt->type)));
    }
    // The digest is taken from the picture and not from the converted world, so the same frame
    // asked for at 8 and at 16 bits has the same identity, while a matte mode that changes the
    // colours changes it.
    sDigest(picture, receipt->guid);
    const PF_EffectWorld* w = receipt->world->world();
    call.width = w->width;
    call.height = w->height;
    call.worldBytes = static_cast<size_t>(w->rowbytes) * static_cast<size_t>(w->height);
  }
  // Failed and cancelled renders are recorded too, with their error. A receipt is filed, and its
  // handle written out, just when everything before has succeeded.
  std::lock_guard<std::mutex> lock(mMutex);
  call.err = err;
  mRenders.push_back(call);
  if (err != kOk) return err;
  AEGP_FrameReceiptH handle = reinterpret_cast<AEGP_FrameReceiptH>(receipt.get());
  mReceipts[handle] = std::move(receipt);
  *receiptOut = handle;
  return kOk;
}

// Takes an untyped pointer because frame receipts and worlds share it: a world handle is its
// receipt's address. It does not lock, since its callers already hold the mutex.
KXSimCompRenders::Receipt* KXSimCompRenders::receiptOf(const void* h) {
  return sFind(mReceipts, reinterpret_cast<AEGP_FrameReceiptH>(const_cast<void*>(h)), &mBadCalls);
}

A_Err KXSimCompRenders::checkin(AEGP_FrameReceiptH h) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Frees the receipt together with its world, so world handles obtained from it become unknown at
  // the same moment.
  return sTakeBack(mReceipts, h, &mBadCalls);
}

A_Err KXSimCompRenders::receiptWorld(AEGP_FrameReceiptH h, AEGP_WorldH* world) {
  std::lock_guard<std::mutex> lock(mMutex);
  Receipt* r = receiptOf(h);
  if (!r) return kKXSimAegpErr;
  // The world is named by its receipt.
  *world = r->world ? reinterpret_cast<AEGP_WorldH>(r) : nullptr;
  return kOk;
}

A_Err KXSimCompRenders::receiptGuid(KXSimHost& host, AEGP_FrameReceiptH h, AEGP_MemHandle* guid) {
  std::lock_guard<std::mutex> lock(mMutex);
  Receipt* r = receiptOf(h);
  if (!r) return kKXSimAegpErr;
  std::vector<uint8_t> bytes(r->guid, r->guid + 16);
  // Applies the size set by reportGuidSize: 20 gives the 16 digest bytes followed by four filler
  // bytes, and 8 gives the first half of the digest.
  if (mGuidSize >= 0) bytes.resize(static_cast<size_t>(mGuidSize), 0x5A);
  *guid = host.memory().allocate(bytes.data(), bytes.size());
  return kOk;
}

A_Err KXSimCompRenders::worldType(AEGP_WorldH h, AEGP_WorldType* type) {
  std::lock_guard<std::mutex> lock(mMutex);
  Receipt* r = receiptOf(h);
  if (!r || !r->world) return kKXSimAegpErr;
  *type = mWorldType != AEGP_WorldType_NONE ? mWorldType : r->type;
  return kOk;
}

// Copies the world's description and not its pixels, so the result points into the receipt's world
// and must not be used after checkin.
A_Err KXSimCompRenders::fillOutWorld(AEGP_WorldH h, PF_EffectWorld* world) {
  std::lock_guard<std::mutex> lock(mMutex);
  Receipt* r = receiptOf(h);
  if (!r || !r->world) return kKXSimAegpErr;
  *world = *r->world->world();
  // The reported row bytes change the caller's copy alone; the receipt's world keeps its real
  // layout.
  if (mRowBytes != 0) world->rowbytes = mRowBytes;
  return kOk;
}

// ---- The suites ------------------------------------------------------------------------------
namespace {

// A call on the host's renders: answer(renders, host).
template <class F, class... Out>
A_Err sRenderCall(const char* call, F&& answer, Out*... outs) {
  return kxSimAegpCall(call, [&](KXSimHost& host) { return answer(host.compRenders(), host); }, outs...);
}

// Calls on render options: answer(options).
template <class F>
A_Err sOptionsCall(const char* call, AEGP_RenderOptionsH h, F&& answer) {
  return sRenderCall(call, [&](KXSimCompRenders& r, KXSimHost&) {
    KXSimCompRenders::Options* o = r.options(h);
    // The cast gives both returns of the lambda the same type, which its deduced return type
    // requires.
    if (!o) return A_Err(kKXSimAegpErr);
    answer(*o);
    return kOk;
  });
}

A_Err sNewFromItem(AEGP_PluginID, AEGP_ItemH itemH, AEGP_RenderOptionsH* optionsPH) {
  // Cleared before anything can fail, so the caller finds a null handle after an error. The other
  // functions here that hand out handles do the same.
  if (optionsPH) *optionsPH = nullptr;
  return sRenderCall("AEGP_NewFromItem", [&](KXSimCompRenders& r, KXSimHost& host) {
    AEGP_ItemID id = 0;
    if (!host.aegp().itemOf(itemH, &id) || !host.model().item(id)) return A_Err(kKXSimAegpErr);
    *optionsPH = r.newOptions(id);
    return kOk;
  }, optionsPH);
}

A_Err sDisposeOptions(AEGP_RenderOptionsH h) {
  return kxSimAegpGiveBackCall("AEGP_Dispose",
                               [&](KXSimHost& host) { return host.compRenders().disposeOptions(h); });
}

// The setters store what they are given without judging it. A time that cannot be converted to
// seconds is accepted here and fails the render instead.
A_Err sSetTime(AEGP_RenderOptionsH h, A_Time time) {
  return sOptionsCall("AEGP_SetTime", h, [&](KXSimCompRenders::Options& o) { o.time = time; });
}

A_Err sSetWorldType(AEGP_RenderOptionsH h, AEGP_WorldType type) {
  return sOptionsCall("AEGP_SetWorldType", h, [&](KXSimCompRenders::Options& o) { o.worldType = type; });
}

A_Err sSetDownsampleFactor(AEGP_RenderOptionsH h, A_short x, A_short y) {
  return sOptionsCall("AEGP_SetDownsampleFactor", h, [&](KXSimCompRenders::Options& o) {
    o.downsampleX = x;
    o.downsampleY = y;
  });
}

A_Err sSetMatteMode(AEGP_RenderOptionsH h, AEGP_MatteMode mode) {
  return sOptionsCall("AEGP_SetMatteMode", h, [&](KXSimCompRenders::Options& o) { o.matteMode = mode; });
}

// The tables are filled by position, so the functions must stay in the order of the suite
// structure's members.
const AEGP_RenderOptionsSuite4 sRenderOptions4 = {sNewFromItem, sDisposeOptions, sSetTime,
                                                  sSetWorldType, sSetDownsampleFactor, sSetMatteMode};

A_Err sRenderAndCheckoutFrame(AEGP_RenderOptionsH h, AEGP_RenderSuiteCheckForCancel cancel, void* refcon,
                              AEGP_FrameReceiptH* receiptPH) {
  if (receiptPH) *receiptPH = nullptr;
  return sRenderCall("AEGP_RenderAndCheckoutFrame", [&](KXSimCompRenders& r, KXSimHost& host) {
    return r.render(host, h, cancel, refcon, receiptPH);
  }, receiptPH);
}

A_Err sCheckinFrame(AEGP_FrameReceiptH h) {
  return kxSimAegpGiveBackCall("AEGP_CheckinFrame", [&](KXSimHost& host) { return host.compRenders().checkin(h); });
}

A_Err sGetReceiptWorld(AEGP_FrameReceiptH h, AEGP_WorldH* worldPH) {
  if (worldPH) *worldPH = nullptr;
  return sRenderCall("AEGP_GetReceiptWorld",
                     [&](KXSimCompRenders& r, KXSimHost&) { return r.receiptWorld(h, worldPH); }, worldPH);
}

A_Err sGetReceiptGuid(AEGP_FrameReceiptH h, AEGP_MemHandle* guidMH) {
  if (guidMH) *guidMH = nullptr;
  return sRenderCall("AEGP_GetReceiptGuid",
                     [&](KXSimCompRenders& r, KXSimHost& host) { return r.receiptGuid(host, h, guidMH); }, guidMH);
}

const AEGP_RenderSuite8 sRender8 = {sRenderAndCheckoutFrame, sCheckinFrame, sGetReceiptWorld, sGetReceiptGuid};

A_Err sGetType(AEGP_WorldH h, AEGP_WorldType* typeP) {
  return sRenderCall("AEGP_GetType", [&](KXSimCompRenders& r, KXSimHost&) { return r.worldType(h, typeP); }, typeP);
}

A_Err sFillOutPFEffectWorld(AEGP_WorldH h, PF_EffectWorld* world) {
  return sRenderCall("AEGP_FillOutPFEffectWorld",
                     [&](KXSimCompRenders& r, KXSimHost&) { return r.fillOutWorld(h, world); }, world);
}

const AEGP_WorldSuite3 sWorld3 = {sGetType, sFillOutPFEffectWorld};

// The calls these suites serve, and the abort callback (which answers an injected code, so a
// test can cancel at a chosen call), for fault injection.
KX_SIM_DECLARE_CALLS("AEGP_NewFromItem", "AEGP_Dispose", "AEGP_SetTime", "AEGP_SetWorldType",
                     "AEGP_SetDownsampleFactor", "AEGP_SetMatteMode", "AEGP_RenderAndCheckoutFrame",
                     "AEGP_CheckinFrame", "AEGP_GetReceiptWorld", "AEGP_GetReceiptGuid", "AEGP_GetType",
                     "AEGP_FillOutPFEffectWorld", "abort");

}  // namespace

// Registers the addresses of tables with static storage, which last as long as the program and
// hold no state of any one host.
void kxSimAddCompRenderSuites(KXSimSuites& suites) {
  suites.add(kAEGPRenderOptionsSuite, kAEGPRenderOptionsSuiteVersion4, &sRenderOptions4);
  suites.add(kAEGPRenderSuite, kAEGPRenderSuiteVersion8, &sRender8);
  suites.add(kAEGPWorldSuite, kAEGPWorldSuiteVersion3, &sWorld3);
}
