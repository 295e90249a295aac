// The simulated host: loads one plug-in, serves its callbacks and suites, runs its commands
// and records what it does. Effect instances (KXSimEffect) live on a host and must be
// destroyed before it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostsdk.h"
#include "simhost/KXSimHost_CompRender.h"
#include "simhost/KXSimHost_Drawing.h"
#include "simhost/KXSimHost_Faults.h"
#include "simhost/KXSimHost_GpuDevices.h"
#include "simhost/KXSimHost_Handles.h"
#include "simhost/KXSimHost_Memory.h"
#include "simhost/KXSimHost_Model.h"
#include "simhost/KXSimHost_ModelAegp.h"
#include "simhost/KXSimHost_Paths.h"
#include "simhost/KXSimHost_Plugin.h"
#include "simhost/KXSimHost_Script.h"
#include "simhost/KXSimHost_Suites.h"
#include "simhost/KXSimHost_Worlds.h"

class KXSimEffect;
class KXSimRenderSession;

// What identifies an effect instance (or the host itself, for global commands) in every
// callback: the effect reference the effect receives is a pointer to one of these.
struct PF_ProgressInfo {
  uint32_t magic;
  class KXSimHost* host;
  KXSimEffect* effect;  // null for the host's global commands
  KXSimRenderSession* session;  // the render this reference belongs to, or null
};

// What a command's in_data says beyond the host's defaults (render commands).
struct KXSimCommandContext {
  PF_ProgPtr ref = nullptr;  // the effect reference (null: the instance's own)
  A_long layerWidth = 0;     // the layer's full-resolution size (0: the configured size)
  A_long layerHeight = 0;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  A_long outputOriginX = 0;
  A_long outputOriginY = 0;
  PF_LRect extentHint{0, 0, 0, 0};  // empty: the whole layer
};

struct KXSimHostConfig {
  A_long applId = PF_APPL_ID_FXTC;  // or PF_APPL_ID_PRMR
  bool privateImage = true;         // each host loads its own copy: fresh process-wide state
  A_long layerWidth = 1920;
  A_long layerHeight = 1080;
  A_long currentTime = 0;
  A_long timeStep = 1;
  A_long totalTime = 300;
  A_u_long timeScale = 30;
  bool scriptingAvailable = true;
  PF_Err abortStatus = PF_Err_NONE;  // what the abort callback answers
};

struct KXSimUpdateParamUICall {
  PF_ParamIndex index = 0;
  A_short uiWidth = 0;
  A_short uiHeight = 0;
  PF_ParamUIFlags uiFlags = 0;
};

struct KXSimReportInfo {
  AEGP_PluginID pluginId = 0;
  std::string text;
};

// Everything the host saw the effect ask for, in order.
struct KXSimCaptures {
  std::vector<KXSimUpdateParamUICall> updateParamUI;
  std::vector<KXSimReportInfo> reportInfo;
  std::vector<PF_PixelFormat> backgroundFormats;
  std::vector<std::string> aegpRegistrations;  // plug-in names given to RegisterWithAEGP
  std::vector<std::string> scripts;            // texts given to ExecuteScript
  std::vector<std::string> calls;              // every callback and suite call, by name
};

struct KXSimCounters {
  long handlesOutstanding = 0;  // live handles that no parameter of a live instance holds
  long handlesHeld = 0;         // default and current values of arbitrary-data parameters
  long locksOutstanding = 0;
  long checkoutsOutstanding = 0;
  long suitesOutstanding = 0;
  long handleBadCalls = 0;
  long badCheckins = 0;
  long suiteBadReleases = 0;
  long commandsLeavingSuites = 0;  // commands that returned with a suite still acquired
  long escapedExceptions = 0;      // exceptions that left EffectMain
  // Renders.
  long layerPixelsOutstanding = 0;      // layer pixels checked out and not checked in
  long commandsLeavingLayerPixels = 0;  // render commands that returned with pixels still out
  long preRenderDataOutstanding = 0;    // pre-render data handed over, deleter not yet called
  long preRenderDeletes = 0;            // deleter calls by the host, all renders
  long worldsOutstanding = 0;           // worlds made through PF World Suite, not disposed
  long worldBadDisposals = 0;           // disposals of worlds the suite never made
  long renderMisuses = 0;  // render callbacks used wrongly: unknown or repeated ids, calls
                           // outside their command, check-ins of what was not out, pre-render
                           // data left on failure, a result outside the maximum result
  // Project suites.
  long streamRefsOutstanding = 0;    // stream references handed out, not disposed
  long streamValuesOutstanding = 0;  // stream values handed out, not disposed
  long aegpBadCalls = 0;             // disposals of what was not out, null outputs
  // Custom controls and scripts.
  long memHandlesOutstanding = 0;  // AEGP memory handles handed out, not freed
  long memLocksOutstanding = 0;
  long memBadCalls = 0;
  long brushesLive = 0;            // DRAWBOT brushes made, not released
  long fontsLive = 0;
  long statesPushed = 0;           // DRAWBOT state pushes not popped
  long drawBadCalls = 0;           // unknown references, pops without a push, double releases
  // GPU devices.
  long gpuDevicesHeld = 0;             // devices whose exclusive access is held
  long gpuDeviceBlocksOutstanding = 0; // device memory handed out, not freed
  long gpuDeviceMisuses = 0;           // access taken twice or given back unheld, a command
                                       // returning with access held, unknown memory freed
  // Paths.
  long pathsOutstanding = 0;         // effect paths checked out, not checked in
  long textOutlinesOutstanding = 0;  // text outline objects handed out, not disposed
  long quietErrorScopesOpen = 0;     // quiet-error scopes started, not ended
  long pathBadCalls = 0;             // check-ins or disposals of what was not out, unknown paths
  // Frame renders of project items.
  long renderOptionsOutstanding = 0;  // render options made, not disposed
  long frameReceiptsOutstanding = 0;  // rendered frames checked out, not checked in
  long compRenderBadCalls = 0;        // unknown or already given back options, receipts, worlds
};

class KXSimHost {
 public:
  static constexpr uint32_t kRefMagic = 0x4B585346u;  // "KXSF"

  explicit KXSimHost(const std::string& pluginPath, const KXSimHostConfig& config = {});
  // A host whose plug-in is already in this process (a test's own scripted effect).
  KXSimHost(PF_PluginDataEntryFunc dataEntry, PF_EffectMainFunc effectMain,
            const KXSimHostConfig& config = {});
  ~KXSimHost();
  KXSimHost(const KXSimHost&) = delete;
  KXSimHost& operator=(const KXSimHost&) = delete;

  // ---- Loading and registration ----
  bool loaded() const { return mPlugin.loaded(); }
  const std::string& loadError() const { return mPlugin.error(); }
  const std::vector<KXSimRegistration>& registrations() const { return mPlugin.registrations(); }
  void* pluginSymbol(const char* name) const { return mPlugin.symbol(name); }
  PF_Err dataEntryResult() const { return mDataEntryResult; }

  // ---- Set-up; may change between commands ----
  KXSimHostConfig& config() { return mConfig; }
  KXSimFaults& faults() { return mFaults; }
  KXSimHandles& handles() { return mHandles; }
  KXSimSuites& suites() { return mSuites; }
  KXSimWorlds& worlds() { return mWorlds; }
  // The project the effect's project suites read (compositions, layers, cameras, shape
  // contents, the layer each instance is applied to) and what those suites handed out.
  KXSimModel& model() { return mModel; }
  KXSimAegpState& aegp() { return mAegp; }
  // AEGP memory handles, the DRAWBOT objects of custom controls, and the script engine.
  KXSimMemHandles& memory() { return mMemory; }
  KXSimDrawbotState& drawbot() { return mDrawbot; }
  KXSimScriptEngine& script() { return mScript; }
  // The GPU devices PF GPU Device Suite 1 describes (none unless a test adds them).
  KXSimGpuDevices& gpuDevices() { return mGpuDevices; }
  // The paths, text outlines and quiet-error scopes the path and utility suites handed out.
  KXSimPathState& paths() { return mPaths; }
  // The pictures of footage items and the frame renders AEGP Render Suite 8 hands out.
  KXSimCompRenders& compRenders() { return mCompRenders; }
  void failAegpRegistration(A_Err code) { mFaults.failCall("AEGP_RegisterWithAEGP", code); }
  // The frame GetBackgroundFrame hands out (null: none).
  void setBackgroundFrame(const PF_LayerDef* frame, PF_PixelFormat format);

  // ---- Global commands (no effect instance) ----
  PF_Err globalSetup();  // records my_version, out_flags, out_flags2
  PF_Err globalSetdown();
  PF_Err about();
  PF_Err command(PF_Cmd cmd, void* extra = nullptr);  // any command number, raw extra

  // What the last global setup reported.
  A_u_long versionWord() const;
  PF_OutFlags outFlags() const;
  PF_OutFlags2 outFlags2() const;

  // ---- The last command, global or of an instance ----
  PF_OutData lastOut() const;
  std::string returnMessage() const;
  PF_Err lastResult() const;
  PF_Cmd lastCommand() const;
  // Every command starts from a copy of this output record (zeros unless set).
  void setOutDataTemplate(const PF_OutData& out) { mOutTemplate = out; }

  // ---- Observation ----
  KXSimCaptures captures() const;
  void clearCaptures();
  KXSimCounters counters() const;
  // No handle, lock, checkout or suite outstanding, and no unbalanced or unknown call.
  bool balanced() const;
  std::string describeCounters() const;

  // ---- Used by simhost's own pieces ----
  PF_Err dispatch(PF_Cmd cmd, KXSimEffect* effect, PF_ParamDef** params, PF_LayerDef* output,
                  void* extra, const KXSimCommandContext* context = nullptr);
  // Like dispatch, and hands back this command's own output record (renders on several
  // threads each need their own).
  PF_Err dispatchWithOut(PF_Cmd cmd, KXSimEffect* effect, PF_ParamDef** params,
                         PF_LayerDef* output, void* extra, const KXSimCommandContext* context,
                         PF_OutData* outOut);
  // The host whose command runs on this thread; else the one running a command anywhere; else
  // the most recently created host.
  static KXSimHost* current();
  PF_ProgPtr globalRef() { return &mGlobalRef; }
  // The instance an effect reference names; false for a reference the host never gave out.
  bool resolveRef(PF_ProgPtr ref, KXSimEffect** effect);
  void attach(KXSimEffect* effect, PF_ProgPtr ref);
  void detach(PF_ProgPtr ref);
  void logCall(const char* name);
  template <class F>
  void capture(F&& record) {
    std::lock_guard<std::mutex> lock(mCaptureMutex);
    record(mCaptures);
  }
  void countCheckout(long delta) { mCheckouts += delta; }
  void countBadCheckin() { ++mBadCheckins; }
  void countLayerPixels(long delta) { mLayerPixels += delta; }
  void countCommandLeavingLayerPixels() { ++mCommandsLeavingLayerPixels; }
  void countPreRenderData(long delta) { mPreRenderData += delta; }
  void countPreRenderDelete() { ++mPreRenderDeletes; }
  void countRenderMisuse() { ++mRenderMisuses; }
  AEGP_PluginID nextAegpPluginId() { return mNextAegpId++; }
  const PF_LayerDef* backgroundFrame(PF_PixelFormat* format) const;

 private:
  void setUp();
  void callDataEntry();
  PF_InData makeInData(KXSimEffect* effect, PF_ProgPtr ref,
                       const KXSimCommandContext* context) const;

  KXSimHostConfig mConfig;
  KXSimFaults mFaults;
  KXSimHandles mHandles;
  KXSimSuites mSuites;
  KXSimWorlds mWorlds;
  KXSimCompRenders mCompRenders;  // its receipts hold worlds of mWorlds
  KXSimModel mModel;
  KXSimAegpState mAegp;
  KXSimMemHandles mMemory;
  KXSimDrawbotState mDrawbot;
  KXSimScriptEngine mScript;
  KXSimGpuDevices mGpuDevices;
  KXSimPathState mPaths;
  KXSimPlugin mPlugin;
  PF_Err mDataEntryResult = PF_Err_NONE;
  PF_ProgressInfo mGlobalRef;

  mutable std::mutex mRefMutex;
  std::map<PF_ProgPtr, KXSimEffect*> mEffects;

  mutable std::mutex mCaptureMutex;
  KXSimCaptures mCaptures;

  std::atomic<long> mCheckouts{0};
  std::atomic<long> mBadCheckins{0};
  std::atomic<long> mCommandsLeavingSuites{0};
  std::atomic<long> mEscapedExceptions{0};
  std::atomic<long> mLayerPixels{0};
  std::atomic<long> mCommandsLeavingLayerPixels{0};
  std::atomic<long> mPreRenderData{0};
  std::atomic<long> mPreRenderDeletes{0};
  std::atomic<long> mRenderMisuses{0};
  std::atomic<AEGP_PluginID> mNextAegpId{7};

  mutable std::mutex mLastMutex;  // guards the records below
  A_u_long mVersionWord = 0;
  PF_OutFlags mOutFlags = 0;
  PF_OutFlags2 mOutFlags2 = 0;
  PF_OutData mOutTemplate{};
  PF_OutData mLastOut{};
  PF_Err mLastResult = PF_Err_NONE;
  PF_Cmd mLastCommand = -1;
  bool mGlobalSetUp = false;  // a global setup succeeded and no setdown followed
  const PF_LayerDef* mBackgroundFrame = nullptr;
  PF_PixelFormat mBackgroundFormat = PF_PixelFormat_INVALID;
};
