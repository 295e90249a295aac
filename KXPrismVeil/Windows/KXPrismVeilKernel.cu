// CUDA form of the kernel library: the one kernel source compiled by nvcc into a fat binary with
// extern "C" entries of the kernels' own names.
#include "KXPrismVeilKernel.h"
#include "KXPrismVeilKernelLayout.h"

// The kernel entries in the index order of kOpenCLKernelNames, for hosts that launch by index.
extern "C" const void* kxCudaKernelEntry(int index)
{
  static const void* const sEntries[kKXKernelCount] = {
    (const void*)kx_prism_veil_kernel, (const void*)kx_pixelf_blur_horizontal, (const void*)kx_pixelf_blur_vertical,
    (const void*)kx_prism_veil_post_source, (const void*)kx_post_blur_horizontal, (const void*)kx_post_blur_vertical,
    (const void*)kx_prism_veil_post_composite, (const void*)kx_pack_argb8_to_pixelf,
    (const void*)kx_pack_argb16_to_pixelf, (const void*)kx_pack_bgra128_to_pixelf,
    (const void*)kx_unpack_pixelf_to_bgra128, (const void*)kx_sdf_blur_3x3, (const void*)kx_sdf_coverage_from_matte,
    (const void*)kx_sdf_coverage_from_segments, (const void*)kx_sdf_jfa_init, (const void*)kx_sdf_jfa_step,
    (const void*)kx_sdf_assemble_signed, (const void*)kx_sdf_polygon_refine, (const void*)kx_sdf_compute_normals,
    (const void*)kx_sdf_normal_edge_lock_blend, (const void*)kx_sdf_copy_float, (const void*)kx_sdf_pack_to_pixelf};
  return index >= 0 && index < kKXKernelCount ? sEntries[index] : nullptr;
}
