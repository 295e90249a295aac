/*
 * Keeps the host's record of one applied effect's parameters and sends the effect its commands. A
 * command goes out through run() with copies of the parameters, and after a success the values
 * flagged as changed are copied back into the record. The serve methods are the way in for the
 * effect, to add, check out or restyle parameters. paramsSetup() builds the parameter list, so it
 * comes before work on the parameters it adds. Arbitrary values are handles that mostly the effect
 * itself copies and disposes, through ARBITRARY_CALLBACK. Layer pictures and checkouts each have a
 * mutex; the parameter list has none.
 */
#include "simhost/KXSimHost_Effect.h"

#include <algorithm>
#include <cstring>

// The host is given the address of mRef, a member, so the effect must stay at one address until
// the destructor detaches that same pointer.
KXSimEffect::KXSimEffect(KXSimHost& host) : mHost(host) {
  mRef = PF_ProgressInfo{KXSimHost::kRefMagic, &host, this, nullptr};
  mHost.attach(this, &mRef);
}

KXSimEffect::~KXSimEffect() {
  // Comes before detach() because giving a handle back can dispatch a command to this effect.
  releaseArbitraryHandles();
  mHost.detach(&mRef);
}

// ---- Commands ------------------------------------------------------------------------------

PF_Err KXSimEffect::run(PF_Cmd cmd, void* extra, PF_LayerDef* output) {
  // The effect gets copies; only values it flags as changed come back into the host's record.
  std::vector<PF_ParamDef> work(mParams.size());
  // work is sized once and not grown, so the pointers taken into it stay good for the whole
  // dispatch. The copies are shallow: an arbitrary parameter's copy carries the same handle as the
  // record.
  std::vector<PF_ParamDef*> pointers(mParams.size());
  for (size_t i = 0; i < mParams.size(); ++i) {
    work[i] = mParams[i]->current;
    // Cleared so that a flag found after the dispatch was set during this command.
    work[i].uu.change_flags = PF_ChangeFlag_NONE;
    pointers[i] = &work[i];
  }
  const PF_Err err =
      mHost.dispatch(cmd, this, pointers.empty() ? nullptr : pointers.data(), output, extra);
  // Cleared on failure too, so the list does not keep indices from an earlier command. After an
  // error, no flagged value is taken over.
  mLastChanged.clear();
  if (err != PF_Err_NONE) return err;
  std::vector<std::pair<PF_ParamIndex, PF_ArbitraryH>> replaced;
  // Both bounds matter because the list can grow during the dispatch. In PARAMS_SETUP work holds
  // just the layer; if the effect adds three parameters, mParams has four entries and the loop
  // still looks at index 0 alone.
  for (size_t i = 0; i < work.size() && i < mParams.size(); ++i) {
    PF_ParamDef& current = mParams[i]->current;
    if (!(work[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)) continue;
    if (work[i].param_type != current.param_type) continue;  // a type never changes
    // Remembered before the copy below overwrites it, since the old handle can need disposing.
    const PF_ArbitraryH before = current.param_type == PF_Param_ARBITRARY_DATA
                                     ? current.u.arb_d.value : nullptr;
    if (!kxSimCopyValue(current.param_type, work[i].u, &current.u)) continue;
    // The old handle is given back only if it was really replaced and is not the default, which
    // the parameter still needs. With default D, going from A to B disposes A, while going from D
    // to B disposes nothing.
    if (before && before != current.u.arb_d.value && before != current.u.arb_d.dephault) {
      replaced.push_back({static_cast<PF_ParamIndex>(i), before});
    }
    mLastChanged.push_back(static_cast<PF_ParamIndex>(i));
  }
  // Done after the loop, when the record already holds the new values, because each disposal runs
  // the effect's code again. The result of a disposal does not change what the command returns.
  for (const auto& r : replaced) arbDispose(r.second, r.first);
  return err;
}

// May be called again: handles of the previous list are released while their parameters still
// exist, since disposal reads the id and refcon from them.
PF_Err KXSimEffect::paramsSetup() {
  releaseArbitraryHandles();
  mParams.clear();
  mCustomUIRegistered = false;
  mCustomUI = PF_CustomUIInfo{};
  // Index 0: the layer the effect is applied to, declared by the host.
  std::unique_ptr<KXSimParam> input(new KXSimParam);
  std::memset(&input->declared, 0, sizeof(input->declared));
  input->declared.param_type = PF_Param_LAYER;
  input->current = input->declared;
  mParams.push_back(std::move(input));

  // serveAddParam() accepts parameters only while this flag is set, so it has to enclose exactly
  // the dispatch.
  mInParamsSetup = true;
  const PF_Err err = run(PF_Cmd_PARAMS_SETUP, nullptr, nullptr);
  mInParamsSetup = false;
  // What the effect claims, kept apart from the number of parameters it actually added so that the
  // two can be compared.
  mReportedNumParams = mHost.lastOut().num_params;

  // Runs even when the command failed, so parameters added before the error also get initial
  // values. Index 0 is the host's layer and is skipped.
  for (size_t i = 1; i < mParams.size(); ++i) {
    KXSimParam& param = *mParams[i];
    kxSimSetInitialValue(&param, mHost.config().layerWidth, mHost.config().layerHeight);
    // The value gets its own copy of the default, made by the effect. Later edits can then change
    // or dispose the value without touching the default. If the copy fails, the value stays as
    // kxSimSetInitialValue() left it.
    if (param.current.param_type == PF_Param_ARBITRARY_DATA && param.current.u.arb_d.dephault) {
      PF_ArbitraryH copy = nullptr;
      if (arbCopy(param.current.u.arb_d.dephault, &copy, static_cast<PF_ParamIndex>(i)) ==
          PF_Err_NONE) {
        param.current.u.arb_d.value = copy;
      }
    }
  }
  return err;
}

// The sequence commands carry neither extra data nor an output layer, but they go through run(),
// so parameter changes flagged during them are taken over.
PF_Err KXSimEffect::sequenceSetup() { return run(PF_Cmd_SEQUENCE_SETUP, nullptr, nullptr); }
PF_Err KXSimEffect::sequenceResetup() { return run(PF_Cmd_SEQUENCE_RESETUP, nullptr, nullptr); }
PF_Err KXSimEffect::sequenceFlatten() { return run(PF_Cmd_SEQUENCE_FLATTEN, nullptr, nullptr); }
PF_Err KXSimEffect::sequenceSetdown() { return run(PF_Cmd_SEQUENCE_SETDOWN, nullptr, nullptr); }

PF_Err KXSimEffect::userChangedParam(PF_ParamIndex index) {
  // Lives on the stack, so it is valid only until the command returns.
  PF_UserChangedParamExtra extra;
  extra.param_index = index;
  return run(PF_Cmd_USER_CHANGED_PARAM, &extra, nullptr);
}

PF_Err KXSimEffect::updateParamsUI() { return run(PF_Cmd_UPDATE_PARAMS_UI, nullptr, nullptr); }

PF_Err KXSimEffect::command(PF_Cmd cmd, void* extra, PF_LayerDef* output) {
  return run(cmd, extra, output);
}

// ---- Parameters ----------------------------------------------------------------------------

const KXSimParam& KXSimEffect::param(PF_ParamIndex index) const { return *mParams.at(index); }

// Searches the declared ids from index 1, because the layer at index 0 has a zeroed id and would
// otherwise match a search for 0. With duplicate ids the first parameter wins; -1 means none was
// found.
PF_ParamIndex KXSimEffect::indexOfId(A_long id) const {
  for (size_t i = 1; i < mParams.size(); ++i) {
    if (mParams[i]->declared.uu.id == id) return static_cast<PF_ParamIndex>(i);
  }
  return -1;
}

// The common check behind the accessors: null for an index out of range and for a parameter of
// another type. Callers turn that into false, zero or a null handle.
KXSimParam* KXSimEffect::typed(PF_ParamIndex index, PF_ParamType type) {
  if (!validIndex(index) || mParams[index]->current.param_type != type) return nullptr;
  return mParams[index].get();
}

const KXSimParam* KXSimEffect::typed(PF_ParamIndex index, PF_ParamType type) const {
  if (!validIndex(index) || mParams[index]->current.param_type != type) return nullptr;
  return mParams[index].get();
}

// A result of 0.0 can be the real value or mean that the index is not a float slider.
double KXSimEffect::floatValue(PF_ParamIndex index) const {
  const KXSimParam* p = typed(index, PF_Param_FLOAT_SLIDER);
  return p ? p->current.u.fs_d.value : 0.0;
}

bool KXSimEffect::setFloat(PF_ParamIndex index, double value) {
  return edit(index, PF_Param_FLOAT_SLIDER, [&](PF_ParamDefUnion& u) { u.fs_d.value = value; });
}

bool KXSimEffect::checkbox(PF_ParamIndex index) const {
  const KXSimParam* p = typed(index, PF_Param_CHECKBOX);
  return p && p->current.u.bd.value != 0;
}

bool KXSimEffect::setCheckbox(PF_ParamIndex index, bool on) {
  return edit(index, PF_Param_CHECKBOX, [&](PF_ParamDefUnion& u) { u.bd.value = on ? 1 : 0; });
}

A_long KXSimEffect::popup(PF_ParamIndex index) const {
  const KXSimParam* p = typed(index, PF_Param_POPUP);
  return p ? p->current.u.pd.value : 0;
}

bool KXSimEffect::setPopup(PF_ParamIndex index, A_long item) {
  return edit(index, PF_Param_POPUP, [&](PF_ParamDefUnion& u) { u.pd.value = item; });
}

PF_Fixed KXSimEffect::angle(PF_ParamIndex index) const {
  const KXSimParam* p = typed(index, PF_Param_ANGLE);
  return p ? p->current.u.ad.value : 0;
}

// The angle is in 16.16 fixed point: 90 degrees is 90 * 65536 = 5898240.
bool KXSimEffect::setAngle(PF_ParamIndex index, PF_Fixed degrees) {
  return edit(index, PF_Param_ANGLE, [&](PF_ParamDefUnion& u) { u.ad.value = degrees; });
}

bool KXSimEffect::setPoint(PF_ParamIndex index, PF_Fixed x, PF_Fixed y) {
  return edit(index, PF_Param_POINT, [&](PF_ParamDefUnion& u) {
    u.td.x_value = x;
    u.td.y_value = y;
  });
}

bool KXSimEffect::setColor(PF_ParamIndex index, PF_Pixel color) {
  return edit(index, PF_Param_COLOR, [&](PF_ParamDefUnion& u) { u.cd.value = color; });
}

bool KXSimEffect::setValue(PF_ParamIndex index, const PF_ParamDef& def) {
  // Arbitrary values are refused because copying the handle would leave two owners and lose the
  // old one. They go through setArbitraryBytes() or adoptArbitraryValue().
  if (!validIndex(index) || def.param_type == PF_Param_ARBITRARY_DATA) return false;
  KXSimParam* p = typed(index, def.param_type);
  return p && kxSimCopyValue(def.param_type, def.u, &p->current.u);
}

PF_ArbitraryH KXSimEffect::arbitraryValue(PF_ParamIndex index) const {
  const KXSimParam* p = typed(index, PF_Param_ARBITRARY_DATA);
  return p ? p->current.u.arb_d.value : nullptr;
}

std::vector<uint8_t> KXSimEffect::arbitraryBytes(PF_ParamIndex index) const {
  PF_ArbitraryH handle = arbitraryValue(index);
  return handle ? mHost.handles().bytes(handle) : std::vector<uint8_t>();
}

// Writes through the host's handle table without asking the effect, so the bytes must already have
// the layout the effect expects in its handle.
bool KXSimEffect::setArbitraryBytes(PF_ParamIndex index, const std::vector<uint8_t>& bytes) {
  KXSimParam* p = typed(index, PF_Param_ARBITRARY_DATA);
  if (!p) return false;
  PF_ArbitraryH& value = p->current.u.arb_d.value;
  // With no value yet, or one that is the default's own handle, a new handle is allocated; writing
  // in place would change the default as well. Otherwise the existing handle keeps its identity
  // and gets the new bytes.
  if (!value || value == p->current.u.arb_d.dephault) {
    value = mHost.handles().allocateWith(bytes);
    return true;
  }
  return mHost.handles().setBytes(value, bytes);
}

// On success the parameter owns the handle, and the caller must not dispose it. On false,
// ownership stays with the caller. A null handle is accepted and leaves the parameter without a
// value.
bool KXSimEffect::adoptArbitraryValue(PF_ParamIndex index, PF_ArbitraryH handle) {
  KXSimParam* p = typed(index, PF_Param_ARBITRARY_DATA);
  if (!p) return false;
  const PF_ArbitraryH before = p->current.u.arb_d.value;
  // Stored before the old handle is disposed, so the record does not point at a handle the effect
  // is giving back.
  p->current.u.arb_d.value = handle;
  if (before && before != handle && before != p->current.u.arb_d.dephault) {
    arbDispose(before, index);
  }
  return true;
}

// ---- Layers --------------------------------------------------------------------------------

bool KXSimEffect::setLayerPicture(PF_ParamIndex index, std::shared_ptr<const KXSimPicture> picture) {
  // Index 0 is accepted without a type check, so the input picture can be set even before
  // paramsSetup() has made the list.
  if (index != 0 && !typed(index, PF_Param_LAYER)) return false;
  // A picture must have four components per pixel: 10 by 5 needs 200 entries. The size_t cast
  // keeps the product from overflowing int. A rejected picture leaves the old one in place, while
  // a null one removes it.
  if (picture && (picture->empty() || !kxSimValidDepth(picture->bitDepth) ||
                  picture->argb.size() != size_t(picture->width) * picture->height * 4)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mLayerMutex);
  mLayerForms.erase(index);  // made from the old picture: never taken again
  if (picture) {
    mLayers[index] = std::move(picture);
  } else {
    mLayers.erase(index);
  }
  return true;
}

std::shared_ptr<const KXSimPicture> KXSimEffect::layerPicture(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mLayerMutex);
  auto it = mLayers.find(index);
  // The caller shares ownership, so the picture stays alive even if another thread replaces it
  // right after the lock is released.
  return it == mLayers.end() ? nullptr : it->second;
}

// Returns a default form when none is kept. The lock is not held between this call and
// keepLayerForm(), so a form can be made without blocking other threads.
KXSimEffect::KXSimLayerForm KXSimEffect::layerForm(PF_ParamIndex index) const {
  std::lock_guard<std::mutex> lock(mLayerMutex);
  auto it = mLayerForms.find(index);
  return it == mLayerForms.end() ? KXSimLayerForm() : it->second;
}

void KXSimEffect::keepLayerForm(PF_ParamIndex index, KXSimLayerForm form) {
  std::lock_guard<std::mutex> lock(mLayerMutex);
  // The check and the store share one lock, so setLayerPicture() cannot slip a new picture in
  // between them.
  auto it = mLayers.find(index);
  // A form of a picture replaced meanwhile (by another thread) is not kept.
  if (it != mLayers.end() && it->second == form.source) mLayerForms[index] = std::move(form);
}

// ---- ARBITRARY_CALLBACK --------------------------------------------------------------------

PF_ParamIndex KXSimEffect::firstArbitraryIndex() const {
  for (size_t i = 1; i < mParams.size(); ++i) {
    if (mParams[i]->declared.param_type == PF_Param_ARBITRARY_DATA) {
      return static_cast<PF_ParamIndex>(i);
    }
  }
  return -1;
}

// A negative index stands for the first arbitrary parameter: with a layer, a slider and an
// arbitrary parameter, -1 becomes 2. If there is none, id and refcon stay zero and the command is
// still sent.
PF_ArbParamsExtra KXSimEffect::arbExtra(PF_FunctionSelector selector, PF_ParamIndex index) const {
  PF_ArbParamsExtra extra;
  std::memset(&extra, 0, sizeof(extra));
  extra.which_function = selector;
  const PF_ParamIndex i = index < 0 ? firstArbitraryIndex() : index;
  if (validIndex(i)) {
    extra.id = mParams[i]->declared.uu.id;
    extra.refconPV = mParams[i]->declared.u.arb_d.refconPV;
  }
  return extra;
}

// Dispatches directly instead of through run(), so no parameters are passed, none are copied back,
// and mLastChanged is left alone. That is why run() can dispose handles while it is still
// finishing a command.
PF_Err KXSimEffect::arbitrary(PF_ArbParamsExtra& extra) {
  // Each selector's record starts with the parameter's refcon.
  extra.u.new_func_params.refconPV = extra.refconPV;
  return mHost.dispatch(PF_Cmd_ARBITRARY_CALLBACK, this, nullptr, nullptr, &extra);
}

// As in the other calls that make a handle, the effect writes it through the out pointer, and the
// caller then has to dispose it or hand it to a parameter.
PF_Err KXSimEffect::arbNew(PF_ArbitraryH* out, PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_NEW_FUNC, index);
  e.u.new_func_params.arbPH = out;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbDispose(PF_ArbitraryH handle, PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_DISPOSE_FUNC, index);
  e.u.dispose_func_params.arbH = handle;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbCopy(PF_ArbitraryH src, PF_ArbitraryH* dst, PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_COPY_FUNC, index);
  e.u.copy_func_params.src_arbH = src;
  e.u.copy_func_params.dst_arbPH = dst;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbFlatSize(PF_ArbitraryH handle, A_u_long* size, PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_FLAT_SIZE_FUNC, index);
  e.u.flat_size_func_params.arbH = handle;
  e.u.flat_size_func_params.flat_data_sizePLu = size;
  return arbitrary(e);
}

// The buffer belongs to the caller and needs at least the size that arbFlatSize() reports for the
// same handle.
PF_Err KXSimEffect::arbFlatten(PF_ArbitraryH handle, void* buffer, A_u_long bufferSize,
                               PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_FLATTEN_FUNC, index);
  e.u.flatten_func_params.arbH = handle;
  e.u.flatten_func_params.buf_sizeLu = bufferSize;
  e.u.flatten_func_params.flat_dataPV = buffer;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbUnflatten(const void* data, A_u_long size, PF_ArbitraryH* out,
                                 PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_UNFLATTEN_FUNC, index);
  e.u.unflatten_func_params.buf_sizeLu = size;
  e.u.unflatten_func_params.flat_dataPV = data;
  e.u.unflatten_func_params.arbPH = out;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbInterp(PF_ArbitraryH left, PF_ArbitraryH right, PF_FpLong t,
                              PF_ArbitraryH* out, PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_INTERP_FUNC, index);
  e.u.interp_func_params.left_arbH = left;
  e.u.interp_func_params.right_arbH = right;
  e.u.interp_func_params.tF = t;
  e.u.interp_func_params.interpPH = out;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbCompare(PF_ArbitraryH a, PF_ArbitraryH b, PF_ArbCompareResult* result,
                               PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_COMPARE_FUNC, index);
  e.u.compare_func_params.a_arbH = a;
  e.u.compare_func_params.b_arbH = b;
  e.u.compare_func_params.compareP = result;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbPrintSize(PF_ArbitraryH handle, A_u_long* size, PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_PRINT_SIZE_FUNC, index);
  e.u.print_size_func_params.arbH = handle;
  e.u.print_size_func_params.print_sizePLu = size;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbPrint(PF_ArbitraryH handle, char* buffer, A_u_long bufferSize,
                             PF_ArbPrintFlags flags, PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_PRINT_FUNC, index);
  e.u.print_func_params.print_flags = flags;
  e.u.print_func_params.arbH = handle;
  e.u.print_func_params.print_sizeLu = bufferSize;
  e.u.print_func_params.print_bufferPC = buffer;
  return arbitrary(e);
}

PF_Err KXSimEffect::arbScan(const char* text, A_u_long length, PF_ArbitraryH* out,
                            PF_ParamIndex index) {
  PF_ArbParamsExtra e = arbExtra(PF_Arbitrary_SCAN_FUNC, index);
  e.u.scan_func_params.bufPC = text;
  e.u.scan_func_params.bytes_to_scanLu = length;
  e.u.scan_func_params.arbPH = out;
  return arbitrary(e);
}

// Asks for the size first, then flattens into a buffer of exactly that size. The result has the
// reported length, whatever number of bytes the effect wrote.
PF_Err KXSimEffect::arbFlattenToBytes(PF_ArbitraryH handle, std::vector<uint8_t>* out,
                                      PF_ParamIndex index) {
  out->clear();
  A_u_long size = 0;
  if (PF_Err err = arbFlatSize(handle, &size, index)) return err;
  // A local buffer, moved to the caller only after success, so a failed flatten leaves the output
  // empty rather than half written.
  std::vector<uint8_t> buffer(size);
  if (PF_Err err = arbFlatten(handle, buffer.data(), size, index)) return err;
  *out = std::move(buffer);
  return PF_Err_NONE;
}

// ---- Served to the effect ------------------------------------------------------------------

PF_Err KXSimEffect::serveCheckout(PF_ParamIndex index, PF_ParamDef* def) {
  if (!def || !validIndex(index)) return PF_Err_BAD_CALLBACK_PARAM;
  *def = mParams[index]->current;
  // Flags left in the record must not look like changes to the effect. An arbitrary handle in the
  // copy is still the parameter's own, not a duplicate.
  def->uu.change_flags = PF_ChangeFlag_NONE;
  std::lock_guard<std::mutex> lock(mCheckoutMutex);
  // The address of the caller's def identifies the checkout, so the effect has to check in that
  // same struct, not a copy of it.
  mCheckouts.insert(def);
  mHost.countCheckout(+1);
  return PF_Err_NONE;
}

PF_Err KXSimEffect::serveCheckin(PF_ParamDef* def) {
  std::lock_guard<std::mutex> lock(mCheckoutMutex);
  // Only the address is looked up; the contents of def are not read, so a null or stale pointer
  // ends in the error branch.
  auto it = mCheckouts.find(def);
  if (!def || it == mCheckouts.end()) {
    mHost.countBadCheckin();  // never checked out, or checked in twice
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  mCheckouts.erase(it);
  mHost.countCheckout(-1);
  return PF_Err_NONE;
}

PF_Err KXSimEffect::serveAddParam(PF_ParamIndex index, const PF_ParamDef* def) {
  if (!mInParamsSetup || !def) return PF_Err_BAD_CALLBACK_PARAM;
  // Parameters can only be appended. With the layer and two parameters present, -1 and 3 are
  // accepted, while 2 or 4 is refused.
  if (index != -1 && index != numParams()) return PF_Err_INVALID_INDEX;
  std::unique_ptr<KXSimParam> param(new KXSimParam);
  kxSimTakeDeclaredParam(*def, param.get());
  mParams.push_back(std::move(param));
  return PF_Err_NONE;
}

// A later registration replaces the earlier one, and paramsSetup() clears it before the effect is
// asked again.
PF_Err KXSimEffect::serveRegisterUI(const PF_CustomUIInfo* info) {
  if (!info) return PF_Err_BAD_CALLBACK_PARAM;
  mCustomUI = *info;
  mCustomUIRegistered = true;
  return PF_Err_NONE;
}

PF_Err KXSimEffect::serveUpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def) {
  if (!def || !validIndex(index) || index == 0) return PF_Err_BAD_CALLBACK_PARAM;
  PF_ParamDef& current = mParams[index]->current;
  if (def->param_type != current.param_type) return PF_Err_BAD_CALLBACK_PARAM;
  // Recorded only once all checks have passed, so the captures hold no refused requests.
  KXSimUpdateParamUICall call;
  call.index = index;
  call.uiWidth = def->ui_width;
  call.uiHeight = def->ui_height;
  call.uiFlags = def->ui_flags;
  mHost.capture([&](KXSimCaptures& c) { c.updateParamUI.push_back(call); });
  // Only how the parameter is shown changes, never its value.
  current.ui_width = def->ui_width;
  current.ui_height = def->ui_height;
  current.ui_flags = def->ui_flags;
  return PF_Err_NONE;
}

long KXSimEffect::checkoutsOutstanding() const {
  std::lock_guard<std::mutex> lock(mCheckoutMutex);
  return static_cast<long>(mCheckouts.size());
}

// Counts distinct live handles: a value that shares its default's handle counts once. Two
// arbitrary parameters, one sharing and one with its own value, give 3.
long KXSimEffect::heldHandles() const {
  std::vector<PF_Handle> held;
  for (const auto& p : mParams) {
    if (p->current.param_type != PF_Param_ARBITRARY_DATA) continue;
    for (PF_Handle h : {p->current.u.arb_d.dephault, p->current.u.arb_d.value}) {
      if (h && mHost.handles().valid(h) && std::find(held.begin(), held.end(), h) == held.end()) {
        held.push_back(h);
      }
    }
  }
  return static_cast<long>(held.size());
}

void KXSimEffect::releaseArbitraryHandles() {
  for (size_t i = 0; i < mParams.size(); ++i) {
    PF_ParamDef& current = mParams[i]->current;
    if (current.param_type != PF_Param_ARBITRARY_DATA) continue;
    PF_ArbitraryH handles[2] = {current.u.arb_d.value, current.u.arb_d.dephault};
    // The fields are cleared before anything is disposed, so the record holds no dangling handle
    // while the effect's code runs.
    current.u.arb_d.value = nullptr;
    current.u.arb_d.dephault = nullptr;
    mParams[i]->declared.u.arb_d.dephault = nullptr;
    if (handles[1] == handles[0]) handles[1] = nullptr;  // one handle is given back once
    for (PF_ArbitraryH handle : handles) {
      // Skips handles already given back, for instance through another parameter that held the
      // same one.
      if (!handle || !mHost.handles().valid(handle)) continue;
      // Without a loaded effect there is nobody to answer the dispose callback, so the host frees
      // the handle itself.
      if (!mHost.loaded()) {
        mHost.handles().dispose(handle);
        continue;
      }
      arbDispose(handle, static_cast<PF_ParamIndex>(i));
    }
  }
}
