#include "rendered_on.h"

std::string kxpvRenderedOn(const KXGpuRenderTrace& before, const KXGpuRenderTrace& after, bool deviceOffered)
{
  const std::string cpu = "rendered on the CPU without a GPU attempt";
  if (after.records == before.records) return cpu + "\n";  // no GPU step was recorded
  const std::string path = after.path;
  if (after.attempted && after.result == PF_Err_NONE) return "rendered on the GPU (" + path + ")\n";
  // The macOS form looks for the machine's Metal device itself, at render; on a machine that
  // offers none, its step ends there and no GPU ran.
  if (!deviceOffered && path == "Metal") return cpu + ": no GPU device offered\n";
  // After a failed attempt, the back end's text; without an attempt, what kept the GPU from being
  // tried (a device lease that stopped), when the plug-in names it.
  const std::string why = after.diagnostic[0] ? std::string(": ") + after.diagnostic : std::string();
  if (after.attempted) {
    return "rendered on the CPU after a failed GPU attempt (" + path + ", error " + std::to_string(after.result) +
           ")" + why + "\n";
  }
  if (why.empty() && path == "auto-no-device") return cpu + ": no GPU device offered (route " + path + ")\n";
  return cpu + " (route " + path + ")" + why + "\n";
}
