// One effect instance on the simulated host: its parameters (declared at PARAMS_SETUP, values
// readable and settable by index), its commands, the parameter checkouts it serves and the
// arbitrary-data callbacks. Destroy it before its host.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_Params.h"
#include "simhost/KXSimHost_Picture.h"

class KXSimEffect {
 public:
  explicit KXSimEffect(KXSimHost& host);
  // Gives back the arbitrary-data handles the host holds for this instance (through the
  // effect's DISPOSE callback).
  ~KXSimEffect();
  KXSimEffect(const KXSimEffect&) = delete;
  KXSimEffect& operator=(const KXSimEffect&) = delete;

  KXSimHost& host() { return mHost; }
  PF_ProgPtr effectRef() { return &mRef; }

  // ---- Commands ----
  // Declares the parameters (index 0 is the host's input layer), then gives every parameter
  // its default value; arbitrary data gets a COPY of its default through the effect.
  PF_Err paramsSetup();
  PF_Err sequenceSetup();
  PF_Err sequenceResetup();
  PF_Err sequenceFlatten();
  PF_Err sequenceSetdown();
  // With the parameter array; value changes the effect flags with PF_ChangeFlag_CHANGED_VALUE
  // are taken over afterwards (see lastChanged).
  PF_Err userChangedParam(PF_ParamIndex index);
  PF_Err updateParamsUI();
  // Any command number with a raw extra, with this instance's parameter array.
  PF_Err command(PF_Cmd cmd, void* extra = nullptr, PF_LayerDef* output = nullptr);
  // Indices whose values the last command changed.
  const std::vector<PF_ParamIndex>& lastChanged() const { return mLastChanged; }

  // ---- Parameters ----
  int numParams() const { return static_cast<int>(mParams.size()); }
  // What the effect's PARAMS_SETUP reported in out_data->num_params.
  A_long reportedNumParams() const { return mReportedNumParams; }
  const KXSimParam& param(PF_ParamIndex index) const;  // index must be valid
  bool validIndex(PF_ParamIndex index) const { return index >= 0 && index < numParams(); }
  PF_ParamIndex indexOfId(A_long id) const;  // -1 when no parameter has the id
  bool customUIRegistered() const { return mCustomUIRegistered; }
  const PF_CustomUIInfo& customUI() const { return mCustomUI; }

  // Values by index (false / 0 for a wrong index or type). Points are kept in full-resolution
  // layer pixels; a downsampled render sees them in render pixels.
  double floatValue(PF_ParamIndex index) const;
  bool setFloat(PF_ParamIndex index, double value);
  bool checkbox(PF_ParamIndex index) const;
  bool setCheckbox(PF_ParamIndex index, bool on);
  A_long popup(PF_ParamIndex index) const;
  bool setPopup(PF_ParamIndex index, A_long item);
  PF_Fixed angle(PF_ParamIndex index) const;
  bool setAngle(PF_ParamIndex index, PF_Fixed degrees);
  bool setPoint(PF_ParamIndex index, PF_Fixed x, PF_Fixed y);
  bool setColor(PF_ParamIndex index, PF_Pixel color);
  // Sets any value from a definition of the same type (value fields only).
  bool setValue(PF_ParamIndex index, const PF_ParamDef& def);
  // The arbitrary value's handle, and its bytes read and written by the host directly.
  PF_ArbitraryH arbitraryValue(PF_ParamIndex index) const;
  std::vector<uint8_t> arbitraryBytes(PF_ParamIndex index) const;
  bool setArbitraryBytes(PF_ParamIndex index, const std::vector<uint8_t>& bytes);
  // Replaces the arbitrary value with `handle` (the host takes it over; the old one is given
  // back through DISPOSE).
  bool adoptArbitraryValue(PF_ParamIndex index, PF_ArbitraryH handle);

  // ---- Layers ----
  // The full-resolution picture of a layer: index 0 is the layer the effect is applied to, any
  // other index must be a layer parameter (false otherwise). Null: no layer (for index 0 the
  // renders use a transparent layer of the configured size).
  bool setLayerPicture(PF_ParamIndex index, std::shared_ptr<const KXSimPicture> picture);
  std::shared_ptr<const KXSimPicture> layerPicture(PF_ParamIndex index) const;
  // The last render-resolution form the renders made of a layer's picture, with what it was made
  // from. A picture given to the host is fixed (a new one replaces it), so renders with the same
  // picture, downsampling and depth take the kept form instead of converting the layer again.
  struct KXSimLayerForm {
    std::shared_ptr<const KXSimPicture> source;  // held, so its address names no other picture
    PF_RationalScale x{1, 1};
    PF_RationalScale y{1, 1};
    int bitDepth = 0;
    std::shared_ptr<const KXSimPicture> picture;
  };
  KXSimLayerForm layerForm(PF_ParamIndex index) const;
  void keepLayerForm(PF_ParamIndex index, KXSimLayerForm form);

  // ---- ARBITRARY_CALLBACK ----
  // An extra record for the selector, filled with the parameter's id and refcon; index -1
  // means the first arbitrary-data parameter.
  PF_ArbParamsExtra arbExtra(PF_FunctionSelector selector, PF_ParamIndex index = -1) const;
  PF_Err arbitrary(PF_ArbParamsExtra& extra);
  // The helpers below fill such a record for one selector and send it; `index` as above.
  PF_Err arbNew(PF_ArbitraryH* out, PF_ParamIndex index = -1);
  PF_Err arbDispose(PF_ArbitraryH handle, PF_ParamIndex index = -1);
  PF_Err arbCopy(PF_ArbitraryH src, PF_ArbitraryH* dst, PF_ParamIndex index = -1);
  PF_Err arbFlatSize(PF_ArbitraryH handle, A_u_long* size, PF_ParamIndex index = -1);
  PF_Err arbFlatten(PF_ArbitraryH handle, void* buffer, A_u_long bufferSize,
                    PF_ParamIndex index = -1);
  PF_Err arbUnflatten(const void* data, A_u_long size, PF_ArbitraryH* out,
                      PF_ParamIndex index = -1);
  PF_Err arbInterp(PF_ArbitraryH left, PF_ArbitraryH right, PF_FpLong t, PF_ArbitraryH* out,
                   PF_ParamIndex index = -1);
  PF_Err arbCompare(PF_ArbitraryH a, PF_ArbitraryH b, PF_ArbCompareResult* result,
                    PF_ParamIndex index = -1);
  PF_Err arbPrintSize(PF_ArbitraryH handle, A_u_long* size, PF_ParamIndex index = -1);
  PF_Err arbPrint(PF_ArbitraryH handle, char* buffer, A_u_long bufferSize,
                  PF_ArbPrintFlags flags = PF_ArbPrint_NONE, PF_ParamIndex index = -1);
  PF_Err arbScan(const char* text, A_u_long length, PF_ArbitraryH* out, PF_ParamIndex index = -1);
  // FLAT_SIZE then FLATTEN of a handle: the stored form.
  PF_Err arbFlattenToBytes(PF_ArbitraryH handle, std::vector<uint8_t>* out,
                           PF_ParamIndex index = -1);

  // ---- Served to the effect through the callbacks ----
  PF_Err serveCheckout(PF_ParamIndex index, PF_ParamDef* def);
  PF_Err serveCheckin(PF_ParamDef* def);
  PF_Err serveAddParam(PF_ParamIndex index, const PF_ParamDef* def);
  PF_Err serveRegisterUI(const PF_CustomUIInfo* info);
  PF_Err serveUpdateParamUI(PF_ParamIndex index, const PF_ParamDef* def);
  long checkoutsOutstanding() const;
  // Live handles this instance's parameters hold (defaults and values of arbitrary data).
  long heldHandles() const;

 private:
  PF_Err run(PF_Cmd cmd, void* extra, PF_LayerDef* output);
  void releaseArbitraryHandles();
  PF_ParamIndex firstArbitraryIndex() const;
  KXSimParam* typed(PF_ParamIndex index, PF_ParamType type);
  const KXSimParam* typed(PF_ParamIndex index, PF_ParamType type) const;
  // Applies `change` to the value of a parameter of the type; false for a wrong index or type.
  template <class F>
  bool edit(PF_ParamIndex index, PF_ParamType type, F&& change) {
    KXSimParam* p = typed(index, type);
    if (p) change(p->current.u);
    return p != nullptr;
  }

  KXSimHost& mHost;
  PF_ProgressInfo mRef;
  std::vector<std::unique_ptr<KXSimParam>> mParams;  // stable addresses: defs point at texts
  A_long mReportedNumParams = 0;
  bool mInParamsSetup = false;
  bool mCustomUIRegistered = false;
  PF_CustomUIInfo mCustomUI{};
  std::vector<PF_ParamIndex> mLastChanged;
  mutable std::mutex mCheckoutMutex;
  std::multiset<const PF_ParamDef*> mCheckouts;
  mutable std::mutex mLayerMutex;
  std::map<PF_ParamIndex, std::shared_ptr<const KXSimPicture>> mLayers;
  std::map<PF_ParamIndex, KXSimLayerForm> mLayerForms;
};
