/*
 * Runs a plug-in's entry point as a host would and keeps the books on what it leaves behind.
 * Construction registers the suites, loads or attaches the plug-in and calls its data entry.
 * Commands, global or of an instance, all end in dispatchWithOut, which builds the input record,
 * makes this host current on the thread, calls the plug-in, checks for leftovers and stores the
 * outcome under mLastMutex. Callbacks find their way back through current and resolveRef. The
 * counters method then gathers the totals of the host's parts, which balanced and describeCounters
 * read.
 */
#include "simhost/KXSimHost_Host.h"

#include <cstring>
#include <exception>
#include <sstream>

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Panel.h"
#include "simhost/KXSimHost_StandardSuites.h"
#include "simhost/KXSimHost_WorldSuite.h"

namespace {

thread_local KXSimHost* tCurrent = nullptr;    // the host whose command runs on this thread
std::atomic<KXSimHost*> sActive{nullptr};      // a host running a command on some thread
std::atomic<KXSimHost*> sLastCreated{nullptr};

// Makes `host` current on this thread (and active) for a scope.
class KXSimCurrentScope {
 public:
  // Both earlier values are kept so that scopes can nest: when a command is issued from inside
  // another, the outer host is current again once the inner one returns.
  explicit KXSimCurrentScope(KXSimHost* host) : mPrevious(tCurrent), mPreviousActive(sActive) {
    tCurrent = host;
    sActive = host;
  }
  ~KXSimCurrentScope() {
    tCurrent = mPrevious;
    sActive = mPreviousActive;
  }

 private:
  KXSimHost* mPrevious;
  KXSimHost* mPreviousActive;
};

}  // namespace

KXSimHost::KXSimHost(const std::string& pluginPath, const KXSimHostConfig& config)
    : mConfig(config), mHandles(mFaults), mSuites(mFaults) {
  // Must come before the data entry call, which may already ask for suites. If loading fails, the
  // data entry is not called and mDataEntryResult stays PF_Err_NONE, so that value alone does not
  // prove success.
  setUp();
  if (mPlugin.load(pluginPath, mConfig.privateImage)) callDataEntry();
}

KXSimHost::KXSimHost(PF_PluginDataEntryFunc dataEntry, PF_EffectMainFunc effectMain,
                     const KXSimHostConfig& config)
    : mConfig(config), mHandles(mFaults), mSuites(mFaults) {
  setUp();
  if (mPlugin.attach(dataEntry, effectMain)) callDataEntry();
}

void KXSimHost::setUp() {
  // The plug-in receives the address of this member as its effect reference for global commands,
  // so the host must stay at one address; copying is deleted.
  mGlobalRef = PF_ProgressInfo{kRefMagic, this, nullptr, nullptr};
  sLastCreated = this;
  kxSimAddStandardSuites(mSuites);
  kxSimAddWorldSuite(mSuites);
  kxSimAddAegpSuites(mSuites);
  kxSimAddPanelSuites(mSuites);
  kxSimAddGpuDeviceSuite(mSuites);
  kxSimAddPathSuites(mSuites);
  kxSimAddCompRenderSuites(mSuites);
}

void KXSimHost::callDataEntry() {
  // Lets callbacks made during the data entry call find this host through current().
  KXSimCurrentScope scope(this);
  mDataEntryResult = mPlugin.callDataEntry(kxSimBasicSuite(), "KXSimHost", "1.0");
}

// Members are destroyed in reverse order, mPlugin before mGpuDevices, so the device table's own
// destructor would come too late to give back the Metal objects. That is why it is done explicitly
// in this body.
KXSimHost::~KXSimHost() {
  // As a host before it unloads a plug-in it set up: the plug-in gives back what it keeps for
  // the whole process. A test's own effect in this process is not unloaded, so it gets none.
  bool setUp = false;
  {
    // The flag is copied out in its own block because the setdown command takes mLastMutex again
    // at its end; holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(mLastMutex);
    setUp = mGlobalSetUp;
  }
  if (setUp && mPlugin.fromImage()) command(PF_Cmd_GLOBAL_SETDOWN);
  // The Metal devices are objects of the plug-in's image: given back before it is unloaded.
  mGpuDevices.releaseMetalDevices();
  // Clears the pointer only if it still names this host, so a host created later stays registered.
  KXSimHost* self = this;
  sLastCreated.compare_exchange_strong(self, nullptr);
  // A failed exchange overwrites `self` with the value it found, so it has to be set again before
  // the second exchange.
  self = this;
  sActive.compare_exchange_strong(self, nullptr);
}

// The fallbacks serve callbacks arriving on a thread that runs no command, such as a worker thread
// of the plug-in. Null when no host is registered at all.
KXSimHost* KXSimHost::current() {
  if (tCurrent) return tCurrent;
  if (KXSimHost* active = sActive.load()) return active;
  return sLastCreated.load();
}

void KXSimHost::setBackgroundFrame(const PF_LayerDef* frame, PF_PixelFormat format) {
  std::lock_guard<std::mutex> lock(mLastMutex);
  // Only the pointer is kept: the frame must stay alive until it is replaced or no longer asked
  // for.
  mBackgroundFrame = frame;
  mBackgroundFormat = format;
}

const PF_LayerDef* KXSimHost::backgroundFrame(PF_PixelFormat* format) const {
  std::lock_guard<std::mutex> lock(mLastMutex);
  // Without a frame the format is reported as invalid, whatever format was passed to
  // setBackgroundFrame.
  if (format) *format = mBackgroundFrame ? mBackgroundFormat : PF_PixelFormat_INVALID;
  return mBackgroundFrame;
}

PF_Err KXSimHost::globalSetup() { return command(PF_Cmd_GLOBAL_SETUP); }
PF_Err KXSimHost::globalSetdown() { return command(PF_Cmd_GLOBAL_SETDOWN); }
PF_Err KXSimHost::about() { return command(PF_Cmd_ABOUT); }

PF_Err KXSimHost::command(PF_Cmd cmd, void* extra) {
  return dispatch(cmd, nullptr, nullptr, nullptr, extra);
}

PF_InData KXSimHost::makeInData(KXSimEffect* effect, PF_ProgPtr ref,
                                const KXSimCommandContext* context) const {
  PF_InData in;
  // Fields not set below, such as the output origin when there is no context, read as zero.
  std::memset(&in, 0, sizeof(in));
  in.inter = kxSimInteractCallbacks();
  in.utils = kxSimUtilCallbacks();
  in.effect_ref = ref;
  in.quality = PF_Quality_HI;
  in.version.major = 13;
  in.version.minor = 28;
  in.serial_num = 1;
  in.appl_id = mConfig.applId;
  in.num_params = effect ? effect->numParams() : 0;
  in.current_time = mConfig.currentTime;
  in.time_step = mConfig.timeStep;
  in.local_time_step = mConfig.timeStep;
  in.total_time = mConfig.totalTime;
  in.time_scale = mConfig.timeScale;
  in.field = PF_Field_FRAME;
  in.width = mConfig.layerWidth;
  in.height = mConfig.layerHeight;
  in.extent_hint = PF_LRect{0, 0, mConfig.layerWidth, mConfig.layerHeight};
  in.downsample_x = PF_RationalScale{1, 1};
  in.downsample_y = PF_RationalScale{1, 1};
  in.pixel_aspect_ratio = PF_RationalScale{1, 1};
  in.pica_basicP = kxSimBasicSuite();
  if (context) {
    // Each dimension is replaced on its own: a context of 960 by 0 over the configured 1920 by
    // 1080 gives 960 by 1080.
    if (context->layerWidth > 0) in.width = context->layerWidth;
    if (context->layerHeight > 0) in.height = context->layerHeight;
    // Rebuilt because the size may just have changed; otherwise the hint would still describe the
    // configured layer.
    in.extent_hint = PF_LRect{0, 0, in.width, in.height};
    const PF_LRect& hint = context->extentHint;
    // The hint needs a positive width and height to count. {100, 50, 400, 300} replaces the
    // whole-layer rectangle, while {100, 50, 100, 300} is ignored.
    if (hint.right > hint.left && hint.bottom > hint.top) in.extent_hint = hint;
    in.downsample_x = context->downsampleX;
    in.downsample_y = context->downsampleY;
    in.output_origin_x = context->outputOriginX;
    in.output_origin_y = context->outputOriginY;
  }
  return in;
}

PF_Err KXSimHost::dispatch(PF_Cmd cmd, KXSimEffect* effect, PF_ParamDef** params,
                           PF_LayerDef* output, void* extra, const KXSimCommandContext* context) {
  return dispatchWithOut(cmd, effect, params, output, extra, context, nullptr);
}

PF_Err KXSimHost::dispatchWithOut(PF_Cmd cmd, KXSimEffect* effect, PF_ParamDef** params,
                                  PF_LayerDef* output, void* extra,
                                  const KXSimCommandContext* context, PF_OutData* outOut) {
  // Returns before anything is recorded, so lastResult and lastCommand still describe the command
  // before this one.
  if (!mPlugin.effectMain()) return PF_Err_INVALID_CALLBACK;
  PF_ProgPtr ref = effect ? effect->effectRef() : globalRef();
  // A reference in the context wins over the instance's own, so callbacks can tell which render
  // they belong to.
  if (context && context->ref) ref = context->ref;
  PF_InData in = makeInData(effect, ref, context);
  PF_OutData out;
  {
    // Held only for the copy. The plug-in must run without this mutex, since backgroundFrame and
    // commands on other threads take it too.
    std::lock_guard<std::mutex> lock(mLastMutex);
    out = mOutTemplate;
  }
  KXSimCurrentScope scope(this);
  // The count before the call is the baseline, so suites this thread already held are not blamed
  // on this command. Going from 2 to 3 counts one offending command, and so does going from 2 to
  // 1; staying at 2 counts none.
  const long suitesBefore = mSuites.outstandingOnThisThread();
  PF_Err err = PF_Err_NONE;
  try {
    // The entry point gets `in` and `out` from this stack frame, so the plug-in must not keep
    // their addresses after it returns.
    err = mPlugin.effectMain()(cmd, &in, &out, params, output, extra);
  } catch (...) {
    ++mEscapedExceptions;  // no exception may leave the entry point
    err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (mSuites.outstandingOnThisThread() != suitesBefore) ++mCommandsLeavingSuites;
  // Runs after an escaped exception too, so device access left held by this thread is taken back
  // before the next command. The text pointer is valid only during this call.
  mGpuDevices.checkCommandEnd(std::to_string(cmd).c_str());
  // Taken from the local record, because another thread's command may replace mLastOut at any
  // moment.
  if (outOut) *outOut = out;
  // Held to the end so that record, result and command number always belong to the same command.
  // With several threads, the last one to get here is the one remembered.
  std::lock_guard<std::mutex> lock(mLastMutex);
  mLastOut = out;
  mLastResult = err;
  mLastCommand = cmd;
  if (cmd == PF_Cmd_GLOBAL_SETUP) {
    // The version and flags are stored even when setup fails; only the set-up mark depends on
    // success.
    mVersionWord = out.my_version;
    mOutFlags = out.out_flags;
    mOutFlags2 = out.out_flags2;
    if (err == PF_Err_NONE) mGlobalSetUp = true;
  }
  // Cleared whatever the result, so the destructor does not repeat a setdown that failed.
  if (cmd == PF_Cmd_GLOBAL_SETDOWN) mGlobalSetUp = false;
  return err;
}

PF_OutData KXSimHost::lastOut() const {
  std::lock_guard<std::mutex> lock(mLastMutex);
  return mLastOut;
}

std::string KXSimHost::returnMessage() const {
  std::lock_guard<std::mutex> lock(mLastMutex);
  const char* msg = mLastOut.return_msg;
  // The length is bounded by the array size, so a message that fills the buffer without a
  // terminator is not read past its end.
  return std::string(msg, strnlen(msg, sizeof(mLastOut.return_msg)));
}

PF_Err KXSimHost::lastResult() const {
  std::lock_guard<std::mutex> lock(mLastMutex);
  return mLastResult;
}

PF_Cmd KXSimHost::lastCommand() const {
  std::lock_guard<std::mutex> lock(mLastMutex);
  return mLastCommand;
}

A_u_long KXSimHost::versionWord() const {
  std::lock_guard<std::mutex> lock(mLastMutex);
  return mVersionWord;
}

PF_OutFlags KXSimHost::outFlags() const {
  std::lock_guard<std::mutex> lock(mLastMutex);
  return mOutFlags;
}

PF_OutFlags2 KXSimHost::outFlags2() const {
  std::lock_guard<std::mutex> lock(mLastMutex);
  return mOutFlags2;
}

// The reference is only compared and looked up, never dereferenced, so a stale or made-up pointer
// can be passed in. True with a null effect means the host's own global reference; callers have to
// handle that case.
bool KXSimHost::resolveRef(PF_ProgPtr ref, KXSimEffect** effect) {
  *effect = nullptr;
  if (ref == &mGlobalRef) return true;
  std::lock_guard<std::mutex> lock(mRefMutex);
  auto it = mEffects.find(ref);
  if (it == mEffects.end()) return false;
  *effect = it->second;
  return true;
}

void KXSimHost::attach(KXSimEffect* effect, PF_ProgPtr ref) {
  std::lock_guard<std::mutex> lock(mRefMutex);
  // The table does not own the instance. It must be detached before it is destroyed, because
  // counters() calls through this pointer. Attaching a known reference again replaces its entry.
  mEffects[ref] = effect;
}

void KXSimHost::detach(PF_ProgPtr ref) {
  std::lock_guard<std::mutex> lock(mRefMutex);
  mEffects.erase(ref);
}

void KXSimHost::logCall(const char* name) {
  std::lock_guard<std::mutex> lock(mCaptureMutex);
  mCaptures.calls.push_back(name ? name : "");
}

KXSimCaptures KXSimHost::captures() const {
  std::lock_guard<std::mutex> lock(mCaptureMutex);
  return mCaptures;
}

void KXSimHost::clearCaptures() {
  std::lock_guard<std::mutex> lock(mCaptureMutex);
  mCaptures = KXSimCaptures();
}

// Not a single snapshot: the parts are read one after another, so the figures fit together only
// while no command is running.
KXSimCounters KXSimHost::counters() const {
  KXSimCounters c;
  {
    std::lock_guard<std::mutex> lock(mRefMutex);
    // heldHandles runs with mRefMutex held and so must not call attach, detach or resolveRef for
    // another reference, which would lock it again.
    for (const auto& entry : mEffects) c.handlesHeld += entry.second->heldHandles();
  }
  // Needs the sum from the loop above: with 5 live handles of which parameters hold 3, the effect
  // still owes 2.
  c.handlesOutstanding = mHandles.outstanding() - c.handlesHeld;
  c.locksOutstanding = mHandles.locksOutstanding();
  c.checkoutsOutstanding = mCheckouts;
  c.suitesOutstanding = mSuites.outstanding();
  c.handleBadCalls = mHandles.badCalls();
  c.badCheckins = mBadCheckins;
  c.suiteBadReleases = mSuites.badReleases();
  c.commandsLeavingSuites = mCommandsLeavingSuites;
  c.escapedExceptions = mEscapedExceptions;
  c.layerPixelsOutstanding = mLayerPixels;
  c.commandsLeavingLayerPixels = mCommandsLeavingLayerPixels;
  c.preRenderDataOutstanding = mPreRenderData;
  c.preRenderDeletes = mPreRenderDeletes;
  c.worldsOutstanding = mWorlds.suiteWorldsOutstanding();
  c.worldBadDisposals = mWorlds.badDisposals();
  c.renderMisuses = mRenderMisuses;
  c.streamRefsOutstanding = mAegp.streamsOutstanding();
  c.streamValuesOutstanding = mAegp.valuesOutstanding();
  c.aegpBadCalls = mAegp.badCalls();
  c.memHandlesOutstanding = mMemory.outstanding();
  c.memLocksOutstanding = mMemory.locksOutstanding();
  c.memBadCalls = mMemory.badCalls();
  c.brushesLive = mDrawbot.brushesLive();
  c.fontsLive = mDrawbot.fontsLive();
  c.statesPushed = mDrawbot.statesPushed();
  c.drawBadCalls = mDrawbot.badCalls();
  c.gpuDevicesHeld = mGpuDevices.held();
  c.gpuDeviceBlocksOutstanding = mGpuDevices.liveBlocks();
  c.gpuDeviceMisuses = mGpuDevices.misuses();
  c.pathsOutstanding = mPaths.pathsOutstanding();
  c.textOutlinesOutstanding = mPaths.textOutlinesOutstanding();
  c.quietErrorScopesOpen = mPaths.quietScopesOpen();
  c.pathBadCalls = mPaths.badCalls();
  c.renderOptionsOutstanding = mCompRenders.optionsOutstanding();
  c.frameReceiptsOutstanding = mCompRenders.receiptsOutstanding();
  c.compRenderBadCalls = mCompRenders.badCalls();
  return c;
}

// Tests every counter except handlesHeld and preRenderDeletes, which are normal when nonzero. A
// negative total fails as well, for instance one check-in too many. Bad check-ins and escaped
// exceptions are never reset, so a single one keeps this false for the host's lifetime. A new
// counter has to be added here by hand.
bool KXSimHost::balanced() const {
  const KXSimCounters c = counters();
  return c.handlesOutstanding == 0 && c.locksOutstanding == 0 && c.checkoutsOutstanding == 0 &&
         c.suitesOutstanding == 0 && c.handleBadCalls == 0 && c.badCheckins == 0 &&
         c.suiteBadReleases == 0 && c.commandsLeavingSuites == 0 && c.escapedExceptions == 0 &&
         c.layerPixelsOutstanding == 0 && c.commandsLeavingLayerPixels == 0 &&
         c.preRenderDataOutstanding == 0 && c.worldsOutstanding == 0 &&
         c.worldBadDisposals == 0 && c.renderMisuses == 0 && c.streamRefsOutstanding == 0 &&
         c.streamValuesOutstanding == 0 && c.aegpBadCalls == 0 && c.memHandlesOutstanding == 0 &&
         c.memLocksOutstanding == 0 && c.memBadCalls == 0 && c.brushesLive == 0 && c.fontsLive == 0 &&
         c.statesPushed == 0 && c.drawBadCalls == 0 && c.gpuDevicesHeld == 0 &&
         c.gpuDeviceBlocksOutstanding == 0 && c.gpuDeviceMisuses == 0 && c.pathsOutstanding == 0 &&
         c.textOutlinesOutstanding == 0 && c.quietErrorScopesOpen == 0 && c.pathBadCalls == 0 &&
         c.renderOptionsOutstanding == 0 && c.frameReceiptsOutstanding == 0 && c.compRenderBadCalls == 0;
}

std::string KXSimHost::describeCounters() const {
  // Takes its own reading, so after a failed balanced() the text may differ if commands are still
  // running. It also prints the two figures balanced() leaves out.
  const KXSimCounters c = counters();
  std::ostringstream s;
  s << "handles=" << c.handlesOutstanding << " held=" << c.handlesHeld << " locks=" << c.locksOutstanding
    << " checkouts=" << c.checkoutsOutstanding << " suites=" << c.suitesOutstanding
    << " badHandleCalls=" << c.handleBadCalls << " badCheckins=" << c.badCheckins
    << " badReleases=" << c.suiteBadReleases
    << " commandsLeavingSuites=" << c.commandsLeavingSuites
    << " escapedExceptions=" << c.escapedExceptions
    << " layerPixels=" << c.layerPixelsOutstanding
    << " commandsLeavingLayerPixels=" << c.commandsLeavingLayerPixels
    << " preRenderData=" << c.preRenderDataOutstanding
    << " preRenderDeletes=" << c.preRenderDeletes << " worlds=" << c.worldsOutstanding
    << " worldBadDisposals=" << c.worldBadDisposals << " renderMisuses=" << c.renderMisuses
    << " streamRefs=" << c.streamRefsOutstanding << " streamValues=" << c.streamValuesOutstanding
    << " aegpBadCalls=" << c.aegpBadCalls << " memHandles=" << c.memHandlesOutstanding
    << " memLocks=" << c.memLocksOutstanding << " memBadCalls=" << c.memBadCalls
    << " brushes=" << c.brushesLive << " fonts=" << c.fontsLive << " statesPushed=" << c.statesPushed
    << " drawBadCalls=" << c.drawBadCalls << " gpuDevicesHeld=" << c.gpuDevicesHeld
    << " gpuDeviceBlocks=" << c.gpuDeviceBlocksOutstanding << " gpuDeviceMisuses=" << c.gpuDeviceMisuses
    << " paths=" << c.pathsOutstanding << " textOutlines=" << c.textOutlinesOutstanding
    << " quietErrors=" << c.quietErrorScopesOpen << " pathBadCalls=" << c.pathBadCalls
    << " renderOptions=" << c.renderOptionsOutstanding << " frameReceipts=" << c.frameReceiptsOutstanding
    << " compRenderBadCalls=" << c.compRenderBadCalls;
  return s.str();
}
