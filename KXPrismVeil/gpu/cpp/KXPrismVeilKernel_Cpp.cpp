// The C++ form of the kernel library: the one kernel source compiled for the CPU, and its registry
// rows in the index order of kOpenCLKernelNames.
#include "KXPrismVeilKernel.h"
#include "KXPrismVeilKernelLayout.h"

#include <cstring>

namespace {

// Kernels not in this form yet: a named row without an entry.
#define KX_ABSENT_ROW(name) {#name, -1, 0, 0, nullptr}

KXKernelRegistryRow sRows[kKXKernelCount] = {
  KX_ABSENT_ROW(kx_prism_veil_kernel),
  KX_ABSENT_ROW(kx_pixelf_blur_horizontal),
  KX_ABSENT_ROW(kx_pixelf_blur_vertical),
  KX_ABSENT_ROW(kx_prism_veil_post_source),
  KX_ABSENT_ROW(kx_post_blur_horizontal),
  KX_ABSENT_ROW(kx_post_blur_vertical),
  KX_ABSENT_ROW(kx_prism_veil_post_composite),
  KX_ABSENT_ROW(kx_pack_argb8_to_pixelf),
  KX_ABSENT_ROW(kx_pack_argb16_to_pixelf),
  KX_ABSENT_ROW(kx_pack_bgra128_to_pixelf),
  KX_ABSENT_ROW(kx_unpack_pixelf_to_bgra128),
  kxRow_kx_sdf_blur_3x3,
  KX_ABSENT_ROW(kx_sdf_coverage_from_matte),
  KX_ABSENT_ROW(kx_sdf_coverage_from_segments),
  KX_ABSENT_ROW(kx_sdf_jfa_init),
  KX_ABSENT_ROW(kx_sdf_jfa_step),
  KX_ABSENT_ROW(kx_sdf_assemble_signed),
  KX_ABSENT_ROW(kx_sdf_polygon_refine),
  KX_ABSENT_ROW(kx_sdf_compute_normals),
  KX_ABSENT_ROW(kx_sdf_normal_edge_lock_blend),
  kxRow_kx_sdf_copy_float,
  KX_ABSENT_ROW(kx_sdf_pack_to_pixelf),
};

// The index is the row's position; set once, before any caller can see the table.
const KXKernelRegistryRow* sIndexedRows()
{
  static const bool sIndexed = [] {
    for (int i = 0; i < kKXKernelCount; ++i) sRows[i].index = i;
    return true;
  }();
  (void)sIndexed;
  return sRows;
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
