// The kernel library as every back end sees it: the OpenCL text builds on PoCL with all 22
// kernels, the parameter block has the same layout for the OpenCL compiler as for C++, and the
// C++ form's registry and dispatcher keep their contract.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "KXPrismVeilKernelLayout.h"
#include "KXPrismVeilKernelTexts.h"
#include "kx_gpu_test_backend.h"
#include "kx_kernel_registry.h"

namespace {

// A path that cannot be opened gives an empty string rather than an error of its own.
std::string sReadFile(const char* path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(KernelLibrary, OpenCLTextBuildsOnPoclAndCreatesAll22Kernels)
{
  const KXSharedOpenCLProgram& program = kxSharedOpenCLProgram();
  // Fatal, so a failed build reports its own error instead of a misleading kernel count.
  ASSERT_TRUE(program.ok) << program.error;
  EXPECT_EQ(program.kernelsCreated, kKXKernelCount);
}

TEST(KernelLibrary, OpenCLTextBuildsOnPoclWithoutWarnings)
{
  const KXSharedOpenCLProgram& program = kxSharedOpenCLProgram();
  ASSERT_TRUE(program.ok) << program.error;
  // Matches the lower-case word anywhere in the log, whatever the compiler wrote around it, and
  // prints the whole log on failure.
  EXPECT_EQ(program.buildLog.find("warning"), std::string::npos) << program.buildLog;
}

TEST(KernelLibrary, EmbeddedTextsAreSelfContained)
{
  const std::string cl = kKXPrismVeilKernel_OpenCLString;
  const std::string metal = kKXPrismVeilKernel_MetalString;
  EXPECT_EQ(cl.find("#include"), std::string::npos);
  // Position 0 means the Metal text must begin with this include; the next search starts at 1 to
  // step over it, so a second include of any kind fails.
  EXPECT_EQ(metal.find("#include <metal_stdlib>"), 0u);
  EXPECT_EQ(metal.find("#include", 1), std::string::npos);
  for (const char* name : kOpenCLKernelNames) {
    // The parenthesis straight after the name forces a whole-name match, so a longer kernel name
    // sharing the prefix cannot stand in for a lost one.
    EXPECT_NE(cl.find(std::string("__kernel void ") + name + "("), std::string::npos) << name;
    EXPECT_NE(metal.find(std::string("kernel void ") + name + "("), std::string::npos) << name;
  }
  // single precision only
  EXPECT_EQ(cl.find("double"), std::string::npos);
  // A plain substring search: the word fails the test even inside a comment or an identifier.
  EXPECT_EQ(metal.find("double"), std::string::npos);
}

TEST(KernelLibrary, MetalValueRecordsFollowTheBuffers)
{
  const std::string metal = kKXPrismVeilKernel_MetalString;
  // kernel 0: five buffers, the {width, height} record at index 5
  EXPECT_NE(metal.find("constant kx_prism_veil_kernelValues & kx_values [[buffer(5)]]"), std::string::npos);
  // Two buffers take indices 0 and 1, so the record sits at 2, the buffer count kKernelShapes
  // gives for this kernel.
  EXPECT_NE(metal.find("constant kx_sdf_coverage_from_matteValues & kx_values [[buffer(2)]]"), std::string::npos);
}

TEST(KernelLibrary, ParameterBlockLayoutMatchesTheOpenCLCompiler)
{
  std::string log;
  void* program = kxBuildOpenCLProgram(sReadFile(KX_TEST_LAYOUT_PROBE), &log);
  ASSERT_NE(program, nullptr) << log;
  struct Field {
    const char* name;
    int offset;
  };
  std::vector<Field> fields;
#define KX_COLLECT(field, offset) fields.push_back(Field{#field, offset});
  // Each list entry becomes a name and its expected offset. The probe's results are matched by
  // position, so it must report fields in this same order, parameter block first and shape second.
  KX_KERNEL_PARAMS_FIELDS(KX_COLLECT)
  const size_t paramFields = fields.size();
  KX_KERNEL_SHAPE_FIELDS(KX_COLLECT)
#undef KX_COLLECT
  std::vector<int> seen;
  // One result per field offset, then seven structure sizes.
  ASSERT_TRUE(kxRunOpenCLProbe(program, "kx_layout_probe", &seen, fields.size() + 7));
  kxReleaseOpenCLProgram(program);
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(seen[i], fields[i].offset) << (i < paramFields ? "KXMetalParams." : "KXMetalShape.") << fields[i].name;
  }
  const size_t n = fields.size();
  // Sizes are checked besides offsets because padding after the last field changes no offset, yet
  // would shift every later element of an array.
  EXPECT_EQ(seen[n], static_cast<int>(sizeof(KXMetalParams)));
  EXPECT_EQ(seen[n + 1], static_cast<int>(sizeof(KXMetalShape)));
  EXPECT_EQ(seen[n + 2], static_cast<int>(sizeof(PixelF)));
  EXPECT_EQ(seen[n + 3], static_cast<int>(sizeof(KXPixel8)));
  EXPECT_EQ(seen[n + 4], static_cast<int>(sizeof(KXPixel16)));
  EXPECT_EQ(seen[n + 5], static_cast<int>(sizeof(KXPixelBGRA128)));
  EXPECT_EQ(seen[n + 6], static_cast<int>(sizeof(KXAqua27Layer)));
}

// Buffers and value-record bytes of every kernel, from the kernel list.
struct KXKernelShape {
  const char* name;
  int buffers;
  // In bytes, four per word passed to run: the segment coverage kernel takes five words, hence 20,
  // and the polygon refinement seven, hence 28.
  size_t valuesSize;
};

// Kept in kernel index order, since the registry test compares entry i with row i. An entry
// missing at the end still compiles, leaving a null name that fails the comparison.
const KXKernelShape kKernelShapes[kKXKernelCount] = {
    {"kx_prism_veil_kernel", 5, 8},          {"kx_pixelf_blur_horizontal", 2, 12},
    {"kx_pixelf_blur_vertical", 2, 12},      {"kx_prism_veil_post_source", 6, 8},
    {"kx_post_blur_horizontal", 4, 12},      {"kx_post_blur_vertical", 4, 12},
    {"kx_prism_veil_post_composite", 7, 8},  {"kx_pack_argb8_to_pixelf", 2, 12},
    {"kx_pack_argb16_to_pixelf", 2, 12},     {"kx_pack_bgra128_to_pixelf", 2, 12},
    {"kx_unpack_pixelf_to_bgra128", 2, 12},  {"kx_sdf_blur_3x3", 2, 8},
    {"kx_sdf_coverage_from_matte", 2, 44},   {"kx_sdf_coverage_from_segments", 2, 20},
    {"kx_sdf_jfa_init", 4, 8},               {"kx_sdf_jfa_step", 2, 12},
    {"kx_sdf_assemble_signed", 5, 8},        {"kx_sdf_polygon_refine", 2, 28},
    {"kx_sdf_compute_normals", 5, 12},       {"kx_sdf_normal_edge_lock_blend", 5, 8},
    {"kx_sdf_copy_float", 2, 8},             {"kx_sdf_pack_to_pixelf", 4, 8},
};

TEST(KernelRegistry, RowsInIndexOrderWithTheListedArguments)
{
  int count = 0;
  const KXKernelRegistryRow* rows = kxKernelRegistryRows(&count);
  // Fatal because the loop below indexes fixed-size tables up to count.
  ASSERT_EQ(count, kKXKernelCount);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(kKernelShapes[i].name);
    EXPECT_STREQ(rows[i].name, kOpenCLKernelNames[i]);
    EXPECT_STREQ(rows[i].name, kKernelShapes[i].name);
    EXPECT_EQ(rows[i].index, i);
    EXPECT_EQ(rows[i].bufferCount, kKernelShapes[i].buffers);
    EXPECT_EQ(rows[i].valuesSize, kKernelShapes[i].valuesSize);
    EXPECT_NE(rows[i].entry, nullptr);
    // Compares addresses: the lookup must return the table's own row, not an equal copy.
    EXPECT_EQ(kxKernelRegistryFind(kOpenCLKernelNames[i]), &rows[i]);
  }
  EXPECT_EQ(kxKernelRegistryFind("kx_no_such_kernel"), nullptr);
  EXPECT_EQ(kxKernelRegistryFind(nullptr), nullptr);
}

namespace {
// One counter per cell of a 37 x 23 grid, row by row; position (36, 22) lands on the last, 22 * 37
// + 36 = 850. Atomic because worker threads may increment them concurrently.
std::atomic<int> sVisits[37 * 23];
void sCountVisit(void* const*, const void*, unsigned x, unsigned y) { sVisits[y * 37 + x].fetch_add(1); }
}  // namespace

TEST(KernelRegistry, DispatchRunsEveryPositionOnceForAnyThreadCount)
{
  // No buffers and no value record, which lets the dispatches below pass null for both.
  const KXKernelRegistryRow row = {"kx_count", 0, 0, 0, sCountVisit};
  // 23 rows do not divide evenly by 2, 3 or 8, and 40 threads outnumber both the rows and the
  // columns.
  for (unsigned threads : {0u, 1u, 2u, 3u, 8u, 40u}) {
    for (auto& v : sVisits) v = 0;
    kxKernelDispatch(&row, nullptr, nullptr, 37, 23, threads);
    // A skipped position reads 0 and one run twice reads 2, so both kinds of splitting mistake
    // show.
    for (int i = 0; i < 37 * 23; ++i) ASSERT_EQ(sVisits[i].load(), 1) << "threads " << threads << " cell " << i;
  }
  kxKernelDispatch(&row, nullptr, nullptr, 0, 5, 4);  // an empty grid runs nothing
  // A null row must be tolerated as well; these last two calls pass simply by returning.
  kxKernelDispatch(nullptr, nullptr, nullptr, 5, 5, 4);
}
