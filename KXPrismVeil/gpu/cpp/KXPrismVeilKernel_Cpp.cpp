// The C++ form of the kernel library: the one kernel source compiled for the CPU, and its registry
// rows in the index order of kOpenCLKernelNames.
#include "KXPrismVeilKernel.h"
#include "KXPrismVeilKernelLayout.h"

#include <cstring>

namespace {

struct KXKernelRows {
  KXKernelRegistryRow rows[kKXKernelCount];
};

// Built on first use, so a caller in another file's static initialiser already finds every row;
// a row's index is its position.
const KXKernelRegistryRow* sIndexedRows()
{
  static const KXKernelRows sRows = [] {
    KXKernelRows r = {{
        kxRow_kx_prism_veil_kernel,
        kxRow_kx_pixelf_blur_horizontal,
        kxRow_kx_pixelf_blur_vertical,
        kxRow_kx_prism_veil_post_source,
        kxRow_kx_post_blur_horizontal,
        kxRow_kx_post_blur_vertical,
        kxRow_kx_prism_veil_post_composite,
        kxRow_kx_pack_argb8_to_pixelf,
        kxRow_kx_pack_argb16_to_pixelf,
        kxRow_kx_pack_bgra128_to_pixelf,
        kxRow_kx_unpack_pixelf_to_bgra128,
        kxRow_kx_sdf_blur_3x3,
        kxRow_kx_sdf_coverage_from_matte,
        kxRow_kx_sdf_coverage_from_segments,
        kxRow_kx_sdf_jfa_init,
        kxRow_kx_sdf_jfa_step,
        kxRow_kx_sdf_assemble_signed,
        kxRow_kx_sdf_polygon_refine,
        kxRow_kx_sdf_compute_normals,
        kxRow_kx_sdf_normal_edge_lock_blend,
        kxRow_kx_sdf_copy_float,
        kxRow_kx_sdf_pack_to_pixelf,
    }};
    for (int i = 0; i < kKXKernelCount; ++i) r.rows[i].index = i;
    return r;
  }();
  return sRows.rows;
}

}  // namespace

const KXKernelRegistryRow* kxKernelRegistryRows(int* count)
{
  if (count) *count = kKXKernelCount;
  return sIndexedRows();
}

const KXKernelRegistryRow* kxKernelRegistryFind(const char* name)
{
  if (!name) return nullptr;
  const KXKernelRegistryRow* rows = sIndexedRows();
  for (int i = 0; i < kKXKernelCount; ++i) {
    if (std::strcmp(rows[i].name, name) == 0) return &rows[i];
  }
  return nullptr;
}
