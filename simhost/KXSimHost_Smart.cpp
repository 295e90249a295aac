/*
 * Runs one frame of an effect through the two smart commands and records what the effect asks for
 * on the way. preRender() sends the first command and keeps its answer. render() builds an output
 * world from that answer and sends the second, and drop() frees the effect's data. While a command
 * runs, the effect calls back into the free functions here, which find the frame through
 * kxSimSmartFor() and pass the work to Impl. The layers granted at pre-render stay in a map that
 * the pixel checkouts of the second command read. The phase set around each dispatch decides which
 * callbacks are accepted.
 */
#include "simhost/KXSimHost_Smart.h"

#include <cstring>
#include <map>
#include <mutex>

#include "simhost/KXSimHost_Host.h"

namespace {

// Largest cache-identity key the host takes in one call.
constexpr A_u_long kKXSimMaxMixInBytes = A_u_long(1) << 20;

// An empty inner rectangle lies inside anything, even an empty outer one, while a non-empty inner
// never lies inside an empty outer. Shared edges count as inside: (0, 0, 10, 10) fits in itself,
// but a right edge of 11 does not.
bool kxSimInside(const PF_LRect& inner, const PF_LRect& outer) {
  return kxSimRectEmpty(inner) || (!kxSimRectEmpty(outer) && inner.left >= outer.left &&
                                   inner.top >= outer.top && inner.right <= outer.right &&
                                   inner.bottom <= outer.bottom);
}

}  // namespace

// All the state of one frame. It derives from the render session so that the reference an effect
// passes to a callback can be cast back to it. The input, output and extra records are members
// because the extra records point at them and render() uses renIn long after preRender() filled
// it.
struct KXSimSmartRender::Impl : public KXSimRenderSession {
  Impl(KXSimEffect& effect, const PF_LRect& requestRect, const KXSimRenderOptions& options)
      : KXSimRenderSession(effect, options), request(requestRect) {}

  // The callbacks' work, each with the record mutex free.
  PF_Err checkoutLayer(PF_ParamIndex index, A_long id, const PF_RenderRequest* req,
                       PF_CheckoutResult* result);
  PF_Err mixIn(A_u_long size, const void* buf);
  PF_Err checkoutPixels(A_long id, PF_EffectWorld** pixels, KXSimPixelCheckout* rec);
  PF_Err checkinPixels(A_long id);
  PF_Err checkoutOutput(PF_EffectWorld** output);
  void drop();
  // Some callers hold recordMutex here, so nothing called from this may lock it: the mutex is not
  // recursive.
  PF_Err misuse() {
    host().countRenderMisuse();
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  struct Checked {  // a layer checked out at pre-render
    PF_ParamIndex index;
    // The rectangle promised to the effect at pre-render; checkoutPixels() builds the layer world
    // from it, so that the pixels match the promise.
    PF_LRect rect;
  };
  struct Out {  // layer pixels checked out at smart render
    // Position in rend.pixelCheckouts, not a pointer, because that vector may move its elements as
    // it grows.
    size_t record;
    std::unique_ptr<KXSimWorld> world;
  };

  PF_LRect request;
  mutable std::mutex recordMutex;  // the records and maps below
  KXSimPreRenderRecord pre;
  KXSimSmartRenderRecord rend;
  // Entries are never removed, so an id can have its pixels checked out again once they were
  // checked in.
  std::map<A_long, Checked> checked;
  std::map<A_long, Out> pixelsOut;

  PF_PreRenderInput preIn{};
  PF_PreRenderOutput preOut{};
  PF_PreRenderCallbacks preCb{};
  PF_PreRenderExtra preExtra{};
  PF_SmartRenderInput renIn{};
  PF_SmartRenderCallbacks renCb{};
  PF_SmartRenderExtra renExtra{};

  void* data = nullptr;
  PF_DeletePreRenderDataFunc deleter = nullptr;
  // Tells whether the deleter is still owed. The two fields above keep their old values after
  // drop(), so this flag and not a null test guards against a second call.
  bool holding = false;
  // Kept after render() returns, for outputWorld() and output() to read.
  std::unique_ptr<KXSimWorld> output;
};

namespace {

// The smart render a callback's reference belongs to, when that render is in `phase`; a call
// from anywhere else is a misuse. *err takes the fault table's answer for the call.
KXSimSmartRender::Impl* kxSimSmartFor(PF_ProgPtr ref, const char* call, KXSimRenderPhase phase,
                                      PF_Err* err) {
  KXSimHost* host = KXSimHost::current();
  if (!host) {
    *err = PF_Err_INVALID_CALLBACK;
    return nullptr;
  }
  // Logged before the reference is checked, so misused calls show in the log as well.
  host->logCall(call);
  auto* smart = dynamic_cast<KXSimSmartRender::Impl*>(kxSimSessionOf(*host, ref));
  // The cast also gives null for a session of another kind. The phase test is what refuses, for
  // example, checkout_layer while the smart render command runs.
  if (!smart || smart->phase() != phase) {
    host->countRenderMisuse();
    *err = PF_Err_BAD_CALLBACK_PARAM;
    return nullptr;
  }
  *err = host->faults().check(call);
  // With an injected fault the frame is returned together with a non-zero *err. Callers must test
  // both: a null return means no frame to record in, a set error means the work must not be done
  // as usual.
  return smart;
}

PF_Err kxSimCheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkoutId,
                          const PF_RenderRequest* req, A_long whatTime, A_long timeStep,
                          A_u_long timeScale, PF_CheckoutResult* result) {
  PF_Err err;
  KXSimSmartRender::Impl* s =
      kxSimSmartFor(ref, "checkout_layer", KXSimRenderPhase::kPreRender, &err);
  if (!s) return err;
  // Filled before the work is tried, so that a failed call is recorded with its arguments. The
  // three time values are only recorded and do not change the answer.
  KXSimLayerCheckout rec;
  rec.index = index;
  rec.checkoutId = checkoutId;
  if (req) rec.request = *req;
  rec.whatTime = whatTime;
  rec.timeStep = timeStep;
  rec.timeScale = timeScale;
  if (!err) err = s->checkoutLayer(index, checkoutId, req, result);
  // Read only on success: after a failure the pointer may be null or its target unwritten.
  if (!err) rec.result = *result;
  rec.err = err;
  // Locked only now because checkoutLayer() takes the same mutex itself.
  std::lock_guard<std::mutex> lock(s->recordMutex);
  s->pre.checkouts.push_back(rec);
  return err;
}

PF_Err kxSimGuidMixIn(PF_ProgPtr ref, A_u_long size, const void* buf) {
  PF_Err err;
  KXSimSmartRender::Impl* s = kxSimSmartFor(ref, "GuidMixInPtr", KXSimRenderPhase::kPreRender, &err);
  // A call failed by a fault leaves no entry in mixIns, unlike a failed layer checkout, which is
  // recorded.
  if (!s || err) return err;
  return s->mixIn(size, buf);
}

PF_Err kxSimCheckoutLayerPixels(PF_ProgPtr ref, A_long checkoutId, PF_EffectWorld** pixels) {
  PF_Err err;
  KXSimSmartRender::Impl* s =
      kxSimSmartFor(ref, "checkout_layer_pixels", KXSimRenderPhase::kSmartRender, &err);
  if (!s) return err;
  KXSimPixelCheckout rec;
  rec.checkoutId = checkoutId;
  if (!err) err = s->checkoutPixels(checkoutId, pixels, &rec);
  // Only failures are recorded here. checkoutPixels() records a success itself, since it needs the
  // record's position for the check-in.
  if (err) {
    rec.err = err;
    std::lock_guard<std::mutex> lock(s->recordMutex);
    s->rend.pixelCheckouts.push_back(rec);
  }
  return err;
}

PF_Err kxSimCheckinLayerPixels(PF_ProgPtr ref, A_long checkoutId) {
  PF_Err err;
  KXSimSmartRender::Impl* s =
      kxSimSmartFor(ref, "checkin_layer_pixels", KXSimRenderPhase::kSmartRender, &err);
  if (!s) return err;
  {
    // The id is noted before the release is tried, so failed check-ins are listed too. The block
    // ends the lock before checkinPixels() takes it again.
    std::lock_guard<std::mutex> lock(s->recordMutex);
    s->rend.checkins.push_back(checkoutId);
  }
  // An injected failure is reported, but the pixels are given back all the same.
  const PF_Err released = s->checkinPixels(checkoutId);
  // The injected error wins over the one from the release.
  return err ? err : released;
}

PF_Err kxSimCheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  PF_Err err;
  KXSimSmartRender::Impl* s =
      kxSimSmartFor(ref, "checkout_output", KXSimRenderPhase::kSmartRender, &err);
  if (!s || err) return err;
  return s->checkoutOutput(output);
}

// The smart render's callbacks, for fault injection.
KX_SIM_DECLARE_CALLS("checkout_layer", "GuidMixInPtr", "checkout_layer_pixels", "checkin_layer_pixels",
                     "checkout_output");

}  // namespace

// ---- The callbacks' work -----------------------------------------------------------------------

PF_Err KXSimSmartRender::Impl::checkoutLayer(PF_ParamIndex index, A_long id,
                                             const PF_RenderRequest* req,
                                             PF_CheckoutResult* result) {
  if (!req || !result) return misuse();
  // Index 0 is accepted whatever its parameter type; any other index must name a layer parameter.
  // The validity test comes first so that param() is not asked for a bad index.
  if (!effect().validIndex(index) || effect().param(index).current.param_type != PF_Param_LAYER) {
    if (index != 0) return misuse();
  }
  const PF_LRect extent = layerExtent(index);
  std::lock_guard<std::mutex> lock(recordMutex);
  // Tested before the result is cleared, so a repeated id changes neither the caller's result nor
  // the first checkout's rectangle.
  if (checked.count(id)) return misuse();  // an id names one checkout
  std::memset(result, 0, sizeof(*result));
  // A request of (10, 10, 50, 50) on an extent of (0, 0, 40, 30) gives (10, 10, 40, 30).
  result->result_rect = kxSimIntersectRect(req->rect, extent);
  result->max_result_rect = extent;
  result->par = PF_RationalScale{1, 1};
  // Right and bottom stand for width and height, which relies on the extent starting at (0, 0).
  result->ref_width = extent.right;
  result->ref_height = extent.bottom;
  checked[id] = Checked{index, result->result_rect};
  return PF_Err_NONE;
}

PF_Err KXSimSmartRender::Impl::mixIn(A_u_long size, const void* buf) {
  // A null buffer is fine with size 0 and records an empty entry. A size of exactly the maximum is
  // still accepted.
  if ((size && !buf) || size > kKXSimMaxMixInBytes) return misuse();
  const uint8_t* bytes = static_cast<const uint8_t*>(buf);
  std::lock_guard<std::mutex> lock(recordMutex);
  // Copied, since the buffer belongs to the caller and the record outlives the call.
  pre.mixIns.emplace_back(bytes, bytes + size);
  return PF_Err_NONE;
}

PF_Err KXSimSmartRender::Impl::checkoutPixels(A_long id, PF_EffectWorld** pixels,
                                              KXSimPixelCheckout* rec) {
  if (!pixels) return misuse();
  Checked what;
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    auto it = checked.find(id);
    // Refuses an id that pre-render never checked out, and one whose pixels are out at the moment.
    if (it == checked.end() || pixelsOut.count(id)) return misuse();
    what = it->second;
  }
  // The entry was copied above so that the world is built without holding the mutex.
  std::unique_ptr<KXSimWorld> world = makeLayerWorld(what.index, what.rect);
  *pixels = world ? world->world() : nullptr;
  // No world is still a successful checkout: it takes an entry in pixelsOut and counts as
  // outstanding, so the effect has to check it in like any other.
  rec->hasWorld = world != nullptr;
  if (world) {
    rec->rect = what.rect;
    rec->format = world->format();
  }
  std::lock_guard<std::mutex> lock(recordMutex);
  rend.pixelCheckouts.push_back(*rec);
  // The record was pushed just before, so its position is the size less one: the third checkout
  // gets 2.
  pixelsOut[id] = Out{rend.pixelCheckouts.size() - 1, std::move(world)};
  host().countLayerPixels(+1);
  return PF_Err_NONE;
}

PF_Err KXSimSmartRender::Impl::checkinPixels(A_long id) {
  // Declared outside the locked block so that the world is freed after the mutex is released. The
  // pointer the effect got is dead once this returns.
  std::unique_ptr<KXSimWorld> gone;
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    auto it = pixelsOut.find(id);
    if (it == pixelsOut.end()) return misuse();
    rend.pixelCheckouts[it->second.record].checkedIn = true;
    gone = std::move(it->second.world);
    pixelsOut.erase(it);
  }
  host().countLayerPixels(-1);
  return PF_Err_NONE;
}

PF_Err KXSimSmartRender::Impl::checkoutOutput(PF_EffectWorld** out) {
  if (!out) return misuse();
  // The output world exists by now, because render() creates it before it enters the phase this
  // callback needs. Repeated calls give the same world and are each counted.
  std::lock_guard<std::mutex> lock(recordMutex);
  *out = output->world();
  ++rend.outputCheckouts;
  return PF_Err_NONE;
}

void KXSimSmartRender::Impl::drop() {
  if (!holding) return;
  // Cleared before the deleter runs, so a further drop(), from the destructor for example, does
  // nothing.
  holding = false;
  // Compared first, so that another pointer put there through renderInput() is left alone.
  if (renIn.pre_render_data == data) renIn.pre_render_data = nullptr;  // never hand freed data
  deleter(data);
  ++pre.deleterCalls;
  host().countPreRenderDelete();
  host().countPreRenderData(-1);
}

// ---- The host's side ---------------------------------------------------------------------------

KXSimSmartRender::KXSimSmartRender(KXSimEffect& effect, const PF_LRect& request,
                                   const KXSimRenderOptions& options)
    : m(new Impl(effect, request, options)) {}

KXSimSmartRender::~KXSimSmartRender() { m->drop(); }

PF_Err KXSimSmartRender::preRender() {
  Impl& s = *m;
  // Allows one pre-render per frame. With invalid options `ran` stays false, and render() then
  // refuses as well.
  if (s.pre.ran || !s.valid()) return PF_Err_BAD_CALLBACK_PARAM;
  const KXSimRenderOptions& o = s.options();
  s.preIn = PF_PreRenderInput{};
  s.preIn.output_request.rect = s.request;
  s.preIn.output_request.field = o.field;
  s.preIn.output_request.channel_mask = o.channelMask;
  s.preIn.output_request.preserve_rgb_of_zero_alpha = o.preserveRgbOfZeroAlpha;
  s.preIn.bitdepth = static_cast<A_short>(o.bitDepth);
  s.preIn.gpu_data = o.gpuData;
  s.preIn.what_gpu = o.whatGpu;
  s.preIn.device_index = o.deviceIndex;
  s.preOut = PF_PreRenderOutput{};
  s.preCb = PF_PreRenderCallbacks{kxSimCheckoutLayer, kxSimGuidMixIn};
  s.preExtra = PF_PreRenderExtra{&s.preIn, &s.preOut, &s.preCb};
  const KXSimCommandContext context = s.context(0, 0);
  {
    std::lock_guard<std::mutex> lock(s.recordMutex);
    s.pre.ran = true;
    s.pre.context = context;
    // Copied before the dispatch, so the record keeps the request as sent even if the effect
    // writes to its input.
    s.pre.input = s.preIn;
  }

  PF_OutData out{};
  // The lock must be free by here, as the callbacks take it during the dispatch. Outside these two
  // phase changes a callback counts as misuse.
  s.setPhase(KXSimRenderPhase::kPreRender);
  const PF_Err err = s.host().dispatchWithOut(PF_Cmd_SMART_PRE_RENDER, &s.effect(), nullptr,
                                               nullptr, &s.preExtra, &context, &out);
  s.setPhase(KXSimRenderPhase::kIdle);

  std::lock_guard<std::mutex> lock(s.recordMutex);
  s.pre.err = err;
  s.pre.output = s.preOut;
  // The length is bounded by the array, because the effect may fill it without a terminator.
  s.pre.returnMessage.assign(out.return_msg, strnlen(out.return_msg, sizeof(out.return_msg)));
  s.pre.outFlags = out.out_flags;
  if (s.preOut.pre_render_data) {
    if (!s.preOut.delete_pre_render_data_func) {
      s.host().countRenderMisuse();  // data the host could never free
    } else {
      // Taken over even when the command failed, so that the drop() at the end can free it.
      s.data = s.preOut.pre_render_data;
      s.deleter = s.preOut.delete_pre_render_data_func;
      s.holding = true;
      s.host().countPreRenderData(+1);
      if (err) {
        s.host().countRenderMisuse();  // a failed pre-render hands nothing over
      } else {
        s.pre.dataHandedOver = true;
      }
    }
  }
  if (!err && !kxSimInside(s.preOut.result_rect, s.preOut.max_result_rect)) {
    s.host().countRenderMisuse();  // the result must lie inside the maximum result
  }
  // Prepared here rather than in render(), so that changes made through renderInput() between the
  // two commands reach the effect.
  s.renIn = PF_SmartRenderInput{};
  s.renIn.output_request = s.preIn.output_request;
  s.renIn.bitdepth = s.preIn.bitdepth;
  s.renIn.pre_render_data = s.holding ? s.data : nullptr;
  s.renIn.gpu_data = o.gpuData;
  s.renIn.what_gpu = o.whatGpu;
  s.renIn.device_index = o.deviceIndex;
  // Comes after renIn is filled, so that drop() also clears the pointer stored there.
  if (err) s.drop();
  return err;
}

PF_Err KXSimSmartRender::render(PF_Cmd cmd) {
  Impl& s = *m;
  // `ran` is set only when the command is really sent, so a frame with an empty result can be
  // asked again and returns the same 0.
  if (!s.pre.ran || s.rend.ran) return PF_Err_BAD_CALLBACK_PARAM;
  if (s.pre.err) {
    s.drop();
    return s.pre.err;
  }
  const PF_LRect result = s.preOut.result_rect;
  if (kxSimRectEmpty(result)) {  // nothing to render: the host drops the frame
    s.drop();
    return PF_Err_NONE;
  }
  // A result of (10, 20, 110, 70) gives a world of 100 by 50 with its origin at (10, 20).
  s.output.reset(new KXSimWorld(s.host().worlds(), result.right - result.left,
                                result.bottom - result.top, s.options().bitDepth));
  s.output->setOrigin(result.left, result.top);
  s.output->world()->world_flags |= PF_WorldFlag_WRITEABLE;
  // The background takes the rectangle of the checked-out input layer (index 0), or the result
  // when there is none. The map runs in ascending id order, so of several such checkouts the
  // highest id wins.
  PF_LRect inputRect = result;
  for (const auto& c : s.checked) {
    if (c.second.index == 0) inputRect = c.second.rect;
  }
  s.setBackgroundRect(inputRect);
  s.renCb = PF_SmartRenderCallbacks{kxSimCheckoutLayerPixels, kxSimCheckinLayerPixels,
                                    kxSimCheckoutOutput};
  s.renExtra = PF_SmartRenderExtra{&s.renIn, &s.renCb};
  const KXSimCommandContext context = s.context(result.left, result.top);
  {
    std::lock_guard<std::mutex> lock(s.recordMutex);
    s.rend.ran = true;
    s.rend.command = cmd;
    s.rend.context = context;
    s.rend.outputRect = result;
  }

  PF_OutData out{};
  s.setPhase(KXSimRenderPhase::kSmartRender);
  const PF_Err err =
      s.host().dispatchWithOut(cmd, &s.effect(), nullptr, nullptr, &s.renExtra, &context, &out);
  s.setPhase(KXSimRenderPhase::kIdle);

  std::map<A_long, Impl::Out> left;
  {
    std::lock_guard<std::mutex> lock(s.recordMutex);
    // Emptying the map under the lock moves the worlds into a local, which keeps them alive until
    // this function returns, after the deleter has run.
    left.swap(s.pixelsOut);
    s.rend.err = err;
    s.rend.leftCheckedOut = static_cast<int>(left.size());
    s.rend.returnMessage.assign(out.return_msg, strnlen(out.return_msg, sizeof(out.return_msg)));
    s.rend.outFlags = out.out_flags;
  }
  if (!left.empty()) {  // the host takes back what the command kept, and remembers it
    s.host().countCommandLeavingLayerPixels();
    // Balances the +1 of each checkout in one step: two ids left out give -2. The count above goes
    // up by one however many were left.
    s.host().countLayerPixels(-static_cast<long>(left.size()));
  }
  // Done whatever the command returned.
  s.drop();
  return err;
}

void KXSimSmartRender::dropPreRenderData() { m->drop(); }
bool KXSimSmartRender::holdsPreRenderData() const { return m->holding; }
const KXSimPreRenderRecord& KXSimSmartRender::preRecord() const { return m->pre; }
const KXSimSmartRenderRecord& KXSimSmartRender::renderRecord() const { return m->rend; }
PF_SmartRenderInput& KXSimSmartRender::renderInput() { return m->renIn; }
const PF_EffectWorld* KXSimSmartRender::outputWorld() const {
  return m->output ? m->output->world() : nullptr;
}
KXSimPicture KXSimSmartRender::output() const {
  return m->output ? m->output->picture() : KXSimPicture();
}

const KXSimLayerCheckout* KXSimPreRenderRecord::checkout(A_long checkoutId) const {
  for (const KXSimLayerCheckout& c : checkouts) {
    // Failed calls are skipped, so a refused repeat of an id does not hide the good one. The
    // pointer aims into the vector and lasts only while the record is unchanged.
    if (c.checkoutId == checkoutId && c.err == PF_Err_NONE) return &c;
  }
  return nullptr;
}

KXSimSmartResult kxSimRenderSmart(KXSimEffect& effect, const PF_LRect& request,
                                  const KXSimRenderOptions& options) {
  KXSimSmartRender frame(effect, request, options);
  KXSimSmartResult r;
  r.err = frame.preRender();
  if (r.err == PF_Err_NONE) r.err = frame.render();
  // Comes before the records are copied, so that deleterCalls in the copy is final.
  frame.dropPreRenderData();
  r.pre = frame.preRecord();
  r.render = frame.renderRecord();
  r.output = frame.output();
  return r;
}

PF_LRect kxSimLayerRequest(KXSimEffect& effect, const KXSimRenderOptions& options) {
  // Uses the size of the picture set for layer 0, or the layer size in the host's configuration
  // when none is set. Each side is then scaled by its own downsample factor.
  const std::shared_ptr<const KXSimPicture> input = effect.layerPicture(0);
  const A_long w = input ? input->width : effect.host().config().layerWidth;
  const A_long h = input ? input->height : effect.host().config().layerHeight;
  return PF_LRect{0, 0, kxSimScaledSize(w, options.downsampleX),
                  kxSimScaledSize(h, options.downsampleY)};
}
