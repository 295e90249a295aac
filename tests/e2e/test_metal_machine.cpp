// The end-to-end tests compare frames byte for byte between the forms and between the smart and
// the classic render, which holds for CPU frames. They run on a simulated Mac without a Metal
// device, set before any plug-in is loaded; the Metal renders through the host have their own
// tests (test_metal_render_host.cpp), which hand the machine its device back.
#include <cstdlib>

namespace {
const int sMachineWithoutMetal = setenv("KX_METAL_DEVICE", "none", 0);
}  // namespace
