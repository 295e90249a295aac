// One render on the simulated host: the effect reference that render's commands carry, what
// the host renders at (depth, downsampling, GPU facts), the effect's layers at render
// resolution, the worlds handed out for them, and the Premiere background frame. The smart
// protocol and the classic render both run through one; its callbacks find it by the effect
// reference, so several renders of one instance can run at once on different threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "host_smart.h"
#include "hostsdk.h"
#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_Picture.h"
#include "simhost/KXSimHost_Worlds.h"

struct KXSimRenderOptions {
  int bitDepth = 8;  // 8, 16 or 32 (the classic render: 8 or 16)
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  // The request record of the smart protocol, beside its rectangle.
  PF_Field field = PF_Field_FRAME;
  PF_ChannelMask channelMask = PF_ChannelMask_ARGB;
  PF_Boolean preserveRgbOfZeroAlpha = 0;
  // GPU facts the host passes at pre-render and smart render.
  const void* gpuData = nullptr;
  PF_GPU_Framework whatGpu = PF_GPU_Framework_NONE;
  A_u_long deviceIndex = 0;
  // Depth of the worlds of layer parameters other than the input (0: bitDepth).
  int matteBitDepth = 0;
  // The Premiere background frame (full resolution; null: the host has none). GetBackgroundFrame
  // hands it at render resolution over the same rectangle as the input world, in the layer's
  // format unless backgroundFormat names another (8, 16 or 32-bit ARGB).
  std::shared_ptr<const KXSimPicture> background;
  PF_PixelFormat backgroundFormat = 0;
  // Classic render: origin of the output world (and in_data's output origin).
  A_long outputOriginX = 0;
  A_long outputOriginY = 0;
};

enum class KXSimRenderPhase { kIdle, kPreRender, kSmartRender, kClassicRender };

class KXSimRenderSession {
 public:
  KXSimRenderSession(KXSimEffect& effect, const KXSimRenderOptions& options);
  virtual ~KXSimRenderSession();
  KXSimRenderSession(const KXSimRenderSession&) = delete;
  KXSimRenderSession& operator=(const KXSimRenderSession&) = delete;

  KXSimEffect& effect() { return mEffect; }
  KXSimHost& host() { return mEffect.host(); }
  PF_ProgPtr ref() { return &mRef; }
  const KXSimRenderOptions& options() const { return mOptions; }
  // False when the options cannot be rendered (depth, downsample factors); nothing runs then.
  bool valid() const { return mValid; }

  KXSimRenderPhase phase() const;
  void setPhase(KXSimRenderPhase phase);

  // What the render commands' in_data says: this reference, the layer's full-resolution size,
  // the downsample factors and the given output origin.
  KXSimCommandContext context(A_long outputOriginX, A_long outputOriginY) const;

  // The input layer's full-resolution size.
  A_long layerWidth() const { return mLayerWidth; }
  A_long layerHeight() const { return mLayerHeight; }
  // A layer parameter's extent at render resolution, (0, 0, w, h); empty when no layer is set.
  PF_LRect layerExtent(PF_ParamIndex index);
  // Depth of the worlds of a layer parameter.
  int depthOf(PF_ParamIndex index) const;
  // A world of the layer under `rect` (render pixels), origin at the rect's left and top; null
  // for an empty rect or a layer that is not set.
  std::unique_ptr<KXSimWorld> makeLayerWorld(PF_ParamIndex index, const PF_LRect& rect);

  // A parameter value checked out during this render or handed in the classic render's array:
  // points in render pixels (the instance keeps them at full resolution); others unchanged.
  void valueToRenderPixels(PF_ParamDef* def) const;
  // checkout_param of a layer parameter during a render: the whole layer at render resolution
  // goes into def->u.ld until the check-in.
  void attachLayerParam(PF_ParamIndex index, PF_ParamDef* def);
  void releaseLayerParam(const PF_ParamDef* def);

  // The background frame of this render (null when the options give none), and its format.
  const PF_LayerDef* backgroundFrame(PF_PixelFormat* format);
  // The rectangle the background frame covers (the input world's).
  void setBackgroundRect(const PF_LRect& rect);

 private:
  // A layer at render resolution and its depth (null: no layer), made once per session.
  std::shared_ptr<const KXSimPicture> renderPicture(PF_ParamIndex index);  // with mMutex held

  KXSimEffect& mEffect;
  KXSimRenderOptions mOptions;
  bool mValid = false;
  PF_ProgressInfo mRef;
  A_long mLayerWidth = 0;
  A_long mLayerHeight = 0;
  mutable std::mutex mMutex;
  KXSimRenderPhase mPhase = KXSimRenderPhase::kIdle;
  std::map<PF_ParamIndex, std::shared_ptr<const KXSimPicture>> mRenderPictures;
  std::map<const PF_ParamDef*, std::unique_ptr<KXSimWorld>> mParamWorlds;
  PF_LRect mBackgroundRect{0, 0, 0, 0};
  std::unique_ptr<KXSimWorld> mBackground;
};

// The session a reference names (null for an instance's own reference or a reference the host
// never gave out).
KXSimRenderSession* kxSimSessionOf(KXSimHost& host, PF_ProgPtr ref);
// Empty rectangles as (0, 0, 0, 0); the overlap of two rectangles.
bool kxSimRectEmpty(const PF_LRect& r);
PF_LRect kxSimIntersectRect(const PF_LRect& a, const PF_LRect& b);
