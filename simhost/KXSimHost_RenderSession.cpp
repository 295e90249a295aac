/*
 * Holds the state of one render and makes its pixels on demand. The constructor registers the
 * session's own reference with the host, and kxSimSessionOf leads from that reference back to the
 * session. renderPicture converts a layer once, makeLayerWorld copies a rectangle of it into a new
 * world, and attachLayerParam lends such a world to a parameter definition until
 * releaseLayerParam. One mutex guards the phase, the pictures, the lent worlds and the background.
 */
#include "simhost/KXSimHost_RenderSession.h"

#include <algorithm>

#include "simhost/KXSimHost_Params.h"

namespace {

// Accepts factors above 0 and up to 1: 1/2 and 1/1 pass, 3/2 and 0/1 do not. num is known to be
// positive before the cast to unsigned.
bool kxSimValidFactor(PF_RationalScale f) {
  return f.num >= 1 && f.den >= 1 && A_u_long(f.num) <= f.den;
}

}  // namespace

bool kxSimRectEmpty(const PF_LRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// (0, 0, 10, 10) and (5, 5, 20, 20) give (5, 5, 10, 10). Against (20, 0, 30, 10) the left edge
// would be 20 and the right 10, so the result becomes (0, 0, 0, 0).
PF_LRect kxSimIntersectRect(const PF_LRect& a, const PF_LRect& b) {
  const PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
  return kxSimRectEmpty(r) ? PF_LRect{0, 0, 0, 0} : r;
}

KXSimRenderSession* kxSimSessionOf(KXSimHost& host, PF_ProgPtr ref) {
  KXSimEffect* effect = nullptr;
  // ref is read for its session only after the host has resolved it.
  if (!host.resolveRef(ref, &effect) || !effect) return nullptr;
  return ref->session;
}

KXSimRenderSession::KXSimRenderSession(KXSimEffect& effect, const KXSimRenderOptions& options)
    : mEffect(effect), mOptions(options) {
  // The reference points back at this object and the host is given its address, so the session
  // must stay where it was built.
  mRef = PF_ProgressInfo{KXSimHost::kRefMagic, &effect.host(), &effect, this};
  mValid = kxSimValidDepth(options.bitDepth) &&
           (options.matteBitDepth == 0 || kxSimValidDepth(options.matteBitDepth)) &&
           kxSimValidFactor(options.downsampleX) && kxSimValidFactor(options.downsampleY) &&
           (options.backgroundFormat == 0 || kxSimDepthOfPixelFormat(options.backgroundFormat));
  const std::shared_ptr<const KXSimPicture> input = effect.layerPicture(0);
  mLayerWidth = input ? input->width : effect.host().config().layerWidth;
  mLayerHeight = input ? input->height : effect.host().config().layerHeight;
  // Done for invalid options as well, so the destructor can detach without a test.
  effect.host().attach(&effect, &mRef);
}

KXSimRenderSession::~KXSimRenderSession() { mEffect.host().detach(&mRef); }

KXSimRenderPhase KXSimRenderSession::phase() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPhase;
}

void KXSimRenderSession::setPhase(KXSimRenderPhase phase) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPhase = phase;
}

KXSimCommandContext KXSimRenderSession::context(A_long outputOriginX, A_long outputOriginY) const {
  KXSimCommandContext c;
  c.ref = const_cast<PF_ProgressInfo*>(&mRef);
  c.layerWidth = mLayerWidth;
  c.layerHeight = mLayerHeight;
  c.downsampleX = mOptions.downsampleX;
  c.downsampleY = mOptions.downsampleY;
  c.outputOriginX = outputOriginX;
  c.outputOriginY = outputOriginY;
  c.extentHint = PF_LRect{0, 0, kxSimScaledSize(mLayerWidth, mOptions.downsampleX),
                          kxSimScaledSize(mLayerHeight, mOptions.downsampleY)};
  return c;
}

// With bitDepth 8 and matteBitDepth 16 the input is 8 bits deep and the other layers 16; with
// matteBitDepth 0 all are 8.
int KXSimRenderSession::depthOf(PF_ParamIndex index) const {
  return index != 0 && mOptions.matteBitDepth ? mOptions.matteBitDepth : mOptions.bitDepth;
}

namespace {

// Compares the terms, not the ratio: 1/2 and 2/4 count as different, which only costs another
// conversion.
bool kxSimSameFactor(PF_RationalScale a, PF_RationalScale b) { return a.num == b.num && a.den == b.den; }

bool kxSimFullSize(PF_RationalScale f) { return A_u_long(f.num) == f.den; }

}  // namespace

// Looks in the session's map, then takes the full picture if it already fits, then the form the
// effect kept from an earlier conversion, and converts only when none of these will do.
std::shared_ptr<const KXSimPicture> KXSimRenderSession::renderPicture(PF_ParamIndex index) {
  auto it = mRenderPictures.find(index);
  if (it != mRenderPictures.end()) return it->second;
  const PF_RationalScale x = mOptions.downsampleX;
  const PF_RationalScale y = mOptions.downsampleY;
  const int depth = depthOf(index);
  std::shared_ptr<const KXSimPicture> full = mEffect.layerPicture(index);
  std::shared_ptr<const KXSimPicture> atRender;
  if (full && kxSimFullSize(x) && kxSimFullSize(y) && full->bitDepth == depth) {
    atRender = full;  // already what the render needs: handed out as it is, never copied
  } else if (full) {
    const KXSimEffect::KXSimLayerForm kept = mEffect.layerForm(index);
    // The source is compared by pointer, so a form made from another picture object is not reused.
    if (kept.source == full && kxSimSameFactor(kept.x, x) && kxSimSameFactor(kept.y, y) && kept.bitDepth == depth) {
      atRender = kept.picture;
    } else {
      // Downsampling comes first, so the depth conversion has fewer pixels to go through.
      atRender = std::make_shared<const KXSimPicture>(kxSimConvertPicture(kxSimDownsamplePicture(*full, x, y), depth));
      mEffect.keepLayerForm(index, KXSimEffect::KXSimLayerForm{full, x, y, depth, atRender});
    }
  } else if (index == 0 && mLayerWidth > 0 && mLayerHeight > 0) {
    // No layer set: a transparent layer of the configured size.
    atRender = std::make_shared<const KXSimPicture>(
        kxSimMakePicture(kxSimScaledSize(mLayerWidth, x), kxSimScaledSize(mLayerHeight, y), depth));
  }
  // A null picture is stored too, so the answer for a layer that is not set also holds for the
  // whole session.
  mRenderPictures.emplace(index, atRender);
  return atRender;
}

PF_LRect KXSimRenderSession::layerExtent(PF_ParamIndex index) {
  // The size the layer renders at needs no pixels: a host's pre-render tells extents without
  // rendering the layer, so the picture is converted only when its pixels are checked out.
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mRenderPictures.find(index);
  if (it != mRenderPictures.end()) {
    const KXSimPicture* p = it->second.get();
    return !p || p->empty() ? PF_LRect{0, 0, 0, 0} : PF_LRect{0, 0, p->width, p->height};
  }
  std::shared_ptr<const KXSimPicture> full = mEffect.layerPicture(index);
  // Without a picture only index 0 has a size, the one found at construction; other layers end up
  // with the empty rectangle.
  const A_long width = full ? full->width : (index == 0 ? mLayerWidth : 0);
  const A_long height = full ? full->height : (index == 0 ? mLayerHeight : 0);
  if (width <= 0 || height <= 0) return PF_LRect{0, 0, 0, 0};
  return PF_LRect{0, 0, kxSimScaledSize(width, mOptions.downsampleX), kxSimScaledSize(height, mOptions.downsampleY)};
}

std::unique_ptr<KXSimWorld> KXSimRenderSession::makeLayerWorld(PF_ParamIndex index,
                                                               const PF_LRect& rect) {
  if (kxSimRectEmpty(rect)) return nullptr;
  std::lock_guard<std::mutex> lock(mMutex);
  const std::shared_ptr<const KXSimPicture> p = renderPicture(index);
  if (!p || p->empty()) return nullptr;
  // The world takes its size from the rect: (10, 20, 110, 70) gives 100 by 50 pixels with the
  // origin at (10, 20).
  std::unique_ptr<KXSimWorld> world(new KXSimWorld(host().worlds(), rect.right - rect.left,
                                                   rect.bottom - rect.top, depthOf(index), false));
  if (!world->fill(*p, rect)) world->fillBytes(KXSimWorld::kFreshByte);  // never a frame's leftovers
  world->setOrigin(rect.left, rect.top);
  return world;
}

void KXSimRenderSession::valueToRenderPixels(PF_ParamDef* def) const {
  kxSimPointToRenderPixels(def, mOptions.downsampleX, mOptions.downsampleY);
}

void KXSimRenderSession::attachLayerParam(PF_ParamIndex index, PF_ParamDef* def) {
  if (!def) return;
  // Both calls lock mMutex themselves and std::mutex is not recursive, so the lock here is taken
  // only afterwards.
  std::unique_ptr<KXSimWorld> world = makeLayerWorld(index, layerExtent(index));
  if (!world) return;  // no layer chosen: the definition keeps no pixels
  const A_long dephault = def->u.ld.dephault;
  def->u.ld = *world->world();
  def->u.ld.dephault = dephault;
  std::lock_guard<std::mutex> lock(mMutex);
  // The key is the definition's address, so the check-in must pass the same one. Attaching again
  // to that address frees the earlier world.
  mParamWorlds[def] = std::move(world);
}

void KXSimRenderSession::releaseLayerParam(const PF_ParamDef* def) {
  // Declared before the lock and so destroyed after it: the world is freed once mMutex is
  // released.
  std::unique_ptr<KXSimWorld> gone;
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mParamWorlds.find(def);
  if (it == mParamWorlds.end()) return;
  gone = std::move(it->second);
  mParamWorlds.erase(it);
}

// Has to come before the first backgroundFrame call, which builds the frame with the rectangle it
// finds; later calls return that same world.
void KXSimRenderSession::setBackgroundRect(const PF_LRect& rect) {
  std::lock_guard<std::mutex> lock(mMutex);
  mBackgroundRect = rect;
}

const PF_LayerDef* KXSimRenderSession::backgroundFrame(PF_PixelFormat* format) {
  if (!mOptions.background) return nullptr;
  std::lock_guard<std::mutex> lock(mMutex);
  const PF_PixelFormat held = mOptions.backgroundFormat
                                  ? mOptions.backgroundFormat
                                  : kxSimPixelFormatOfDepth(mOptions.bitDepth);
  if (!mBackground) {
    // Declared outside the if because background may point at it until the world is filled.
    KXSimPicture scaled;
    const KXSimPicture* background = mOptions.background.get();
    if (!kxSimFullSize(mOptions.downsampleX) || !kxSimFullSize(mOptions.downsampleY)) {
      scaled = kxSimDownsamplePicture(*background, mOptions.downsampleX, mOptions.downsampleY);
      background = &scaled;
    }
    const KXSimPicture& full = *background;
    PF_LRect rect = mBackgroundRect;
    // With no rectangle set, the frame covers the whole background at render resolution.
    if (kxSimRectEmpty(rect)) rect = PF_LRect{0, 0, full.width, full.height};
    mBackground.reset(new KXSimWorld(host().worlds(), rect.right - rect.left,
                                     rect.bottom - rect.top, kxSimDepthOfPixelFormat(held), false));
    if (!mBackground->fill(full, rect)) mBackground->fillBytes(KXSimWorld::kFreshByte);
    mBackground->setOrigin(rect.left, rect.top);
  }
  if (format) *format = held;
  // The session owns this world, so the pointer holds until the session is destroyed.
  return mBackground->world();
}
