/*
 * Runs one classic render from options to result. A session supplies the input layer's world and
 * the command context, the parameter array is filled from the instance's current values, and the
 * command is sent between two phase changes. The worlds and the array live only as long as the
 * call, so the result takes a picture of the output world.
 */
#include "simhost/KXSimHost_Render.h"

#include <cstring>
#include <vector>

KXSimClassicResult kxSimRenderClassic(KXSimEffect& effect, const KXSimRenderOptions& options) {
  KXSimClassicResult r;
  KXSimRenderSession session(effect, options);
  if (!session.valid() || options.bitDepth == 32) {
    r.err = PF_Err_BAD_CALLBACK_PARAM;
    return r;
  }
  const PF_LRect extent = session.layerExtent(0);
  std::unique_ptr<KXSimWorld> input = session.makeLayerWorld(0, extent);
  KXSimWorld output(effect.host().worlds(), extent.right, extent.bottom, options.bitDepth);
  output.setOrigin(options.outputOriginX, options.outputOriginY);
  output.world()->world_flags |= PF_WorldFlag_WRITEABLE;
  session.setBackgroundRect(extent);

  // The parameter array: the instance's current values (points in render pixels), the input
  // layer's world at index 0.
  const int count = effect.numParams();
  // One element even without parameters, because params[0] is written below to carry the input
  // layer.
  std::vector<PF_ParamDef> params(count > 0 ? count : 1);
  std::vector<PF_ParamDef*> pointers(params.size());
  for (int i = 0; i < count; ++i) {
    params[i] = effect.param(i).current;
    params[i].uu.change_flags = PF_ChangeFlag_NONE;
    session.valueToRenderPixels(&params[i]);
  }
  if (count <= 0) {
    std::memset(&params[0], 0, sizeof(params[0]));
    params[0].param_type = PF_Param_LAYER;
  }
  if (input) {
    // Assigning the world replaces the whole layer definition, so the parameter's dephault is set
    // aside and put back.
    const A_long dephault = params[0].u.ld.dephault;
    params[0].u.ld = *input->world();
    params[0].u.ld.dephault = dephault;
  }
  // Taken once params has its final size, since growing the vector would leave these pointers
  // dangling.
  for (size_t i = 0; i < params.size(); ++i) pointers[i] = &params[i];

  r.context = session.context(options.outputOriginX, options.outputOriginY);
  r.ran = true;
  PF_OutData out{};
  session.setPhase(KXSimRenderPhase::kClassicRender);
  r.err = effect.host().dispatchWithOut(PF_Cmd_RENDER, &effect, pointers.data(), output.world(),
                                        nullptr, &r.context, &out);
  session.setPhase(KXSimRenderPhase::kIdle);
  r.output = output.picture();
  // The bounded length also covers a message that fills return_msg without a terminator.
  r.returnMessage.assign(out.return_msg, strnlen(out.return_msg, sizeof(out.return_msg)));
  r.outFlags = out.out_flags;
  return r;
}
