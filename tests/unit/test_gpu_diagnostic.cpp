// The GPU diagnostic texts: bounded copies, formatting that fails, per-thread snapshots; and the
// rules that turn OpenCL and CUDA statuses into host error codes.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuStatus.h"

namespace {

// Drives a diagnostic state through its writers and readers and compares the texts that come back,
// then maps raw OpenCL and CUDA status numbers to host error codes. The state takes its size in
// bytes and a tag type; eight bytes make truncation visible with short strings. A write reaches a
// text shared by all threads and also the writer's own last text, while get gives each thread a
// buffer of its own. The three global instances outlive the test that fills them, so it empties
// them at its end.
struct SmallTag {};
struct OtherSmallTag {};
typedef kx_gpu_diagnostic::State<8, SmallTag> KXSmallDiagnostic;

TEST(GpuDiagnostic, StartsEmpty)
{
  KXSmallDiagnostic d;
  EXPECT_STREQ(d.get(), "");
}

struct TruncationRow {
  const char* text;
  const char* stored;
};

class GpuDiagnosticTruncation : public ::testing::TestWithParam<TruncationRow> {};

// Eight bytes hold seven characters and the terminator, so "abcdefgh" must come back as "abcdefg"
// through both set and setf.
TEST_P(GpuDiagnosticTruncation, KeepsAtMostNMinusOneCharacters)
{
  KXSmallDiagnostic d;
  d.set(GetParam().text);
  EXPECT_STREQ(d.get(), GetParam().stored);
  // Emptied between the two writers; otherwise the second check could pass on the text that set
  // left behind.
  d.clear();
  d.setf("%s", GetParam().text);
  EXPECT_STREQ(d.get(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Lengths, GpuDiagnosticTruncation,
                         ::testing::Values(TruncationRow{"", ""}, TruncationRow{"abc", "abc"},
                                           TruncationRow{"abcdefg", "abcdefg"},   // N - 1
                                           TruncationRow{"abcdefgh", "abcdefg"},  // N
                                           TruncationRow{"abcdefghijklmnop", "abcdefg"}),
                         [](const ::testing::TestParamInfo<TruncationRow>& info) {
                           // The test name comes from the input's length, so the rows need
                           // distinct lengths (0, 3, 7, 8 and 16 here): GoogleTest rejects
                           // duplicate names.
                           return "Length" + std::to_string(std::string(info.param.text).size());
                         });

TEST(GpuDiagnostic, NullTextOrFormatEmptiesIt)
{
  KXSmallDiagnostic d;
  d.set("old");
  d.set(nullptr);
  EXPECT_STREQ(d.get(), "");
  d.set("old");
  const char* noFormat = nullptr;
  d.setf(noFormat);
  EXPECT_STREQ(d.get(), "");
}

TEST(GpuDiagnostic, FormattingThatFailsLeavesAnEmptyTextNotAPartialOne)
{
  kx_gpu_diagnostic::State<64, SmallTag> d;
  d.set("old");
  // A wide character the C locale cannot encode: the formatting itself reports an error.
  const wchar_t unencodable[] = {static_cast<wchar_t>(0x4E2D), 0};
  // The prefix "before " can be formatted before the conversion fails; neither it nor the earlier
  // "old" may remain. The whole text would fit in 64 bytes, so truncation plays no part.
  d.setf("before %ls after", unencodable);
  EXPECT_STREQ(d.get(), "");
}

TEST(GpuDiagnostic, FormatsItsArguments)
{
  kx_gpu_diagnostic::State<64, SmallTag> d;
  // The cast matches %lld; a plain int passed through the variable arguments would not.
  d.setf("%s: OpenCL error %lld", "read output buffer", static_cast<long long>(-5));
  EXPECT_STREQ(d.get(), "read output buffer: OpenCL error -5");
}

TEST(GpuDiagnostic, EachThreadReadsItsOwnCopy)
{
  KXSmallDiagnostic d;
  d.set("first");
  // Kept across the other thread's write: this buffer changes when this thread calls get again,
  // not when another thread calls set.
  const char* mine = d.get();
  std::string theirs;
  const char* theirPointer = nullptr;
  std::thread other([&] {
    theirPointer = d.get();
    // Copied while the thread still runs, so that after the join its text is read from this string
    // and not through the pointer.
    theirs = theirPointer;
    d.set("second");
  });
  other.join();
  EXPECT_NE(mine, theirPointer);
  EXPECT_EQ(theirs, "first");
  EXPECT_STREQ(mine, "first");  // the write on the other thread does not reach this copy
  EXPECT_STREQ(d.get(), "second");
  EXPECT_EQ(d.get(), mine);  // the same thread's buffer, refreshed by the later read
}

// Beside the text of the whole process, each thread's own last text: what a render on that thread
// failed with, whatever another thread wrote since.
TEST(GpuDiagnostic, EachThreadKeepsItsOwnLastText)
{
  kx_gpu_diagnostic::State<64, SmallTag> d;
  d.setf("mine %d", 1);
  std::string theirs, freshThread;
  std::thread other([&] {
    d.set("theirs");
    theirs = d.ownText();
  });
  other.join();
  // Starts after both writes, so an empty result shows that ownText does not fall back to the
  // shared text.
  std::thread fresh([&] { freshThread = d.ownText(); });
  fresh.join();
  EXPECT_STREQ(d.get(), "theirs") << "the last writer of any thread";
  EXPECT_STREQ(d.ownText(), "mine 1");
  EXPECT_EQ(theirs, "theirs");
  EXPECT_EQ(freshThread, "") << "a thread that wrote nothing";
  d.clearOwnText();
  EXPECT_STREQ(d.ownText(), "");
  EXPECT_STREQ(d.get(), "theirs") << "emptying a thread's own leaves the shared text";
  // The own text is already empty here; without a new write the check after clear would pass
  // whatever clear did.
  d.set("again");
  d.clear();
  EXPECT_STREQ(d.ownText(), "") << "emptying the text empties the writer's own too";
  d.set("again");
  d.setf(nullptr);
  EXPECT_STREQ(d.ownText(), "") << "so does a null format";
}

TEST(GpuDiagnostic, InstancesOfOneSizeKeepTheirOwnSnapshots)
{
  KXSmallDiagnostic a;
  kx_gpu_diagnostic::State<8, OtherSmallTag> b;
  a.set("aaa");
  b.set("bbb");
  // Both pointers are taken before either text is compared: if the two tags shared one buffer,
  // fromA would read "bbb".
  const char* fromA = a.get();
  const char* fromB = b.get();
  EXPECT_STREQ(fromA, "aaa");
  EXPECT_STREQ(fromB, "bbb");
}

TEST(GpuDiagnostic, TheThreeInstancesAndTheirGetters)
{
  gKXLastMetalCompileError.set("metal");
  gKXLastOpenCLCompileError.set("opencl");
  gKXLastCudaError.set("cuda");
  EXPECT_STREQ(KXGetLastMetalCompileError(), "metal");
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), "opencl");
  EXPECT_STREQ(KXGetLastCudaError(), "cuda");
  // 5000 characters exceed every capacity, so the stored length is the capacity less the
  // terminator: 4095 here, 2047 for the other two.
  gKXLastOpenCLCompileError.set(std::string(5000, 'x').c_str());
  EXPECT_EQ(std::string(KXGetLastOpenCLCompileError()).size(), 4095u);
  gKXLastMetalCompileError.set(std::string(5000, 'x').c_str());
  EXPECT_EQ(std::string(KXGetLastMetalCompileError()).size(), 2047u);
  gKXLastCudaError.set(std::string(5000, 'x').c_str());
  EXPECT_EQ(std::string(KXGetLastCudaError()).size(), 2047u);
  gKXLastMetalCompileError.clear();
  gKXLastOpenCLCompileError.clear();
  gKXLastCudaError.clear();
}

// ---- Status rules -----------------------------------------------------------------------------

struct StatusRow {
  const char* name;
  // The same number goes through both mappings, which disagree on purpose: 2 gives 512 as an
  // OpenCL status and 4 as a CUDA one, and -5 gives 4 and 512.
  int32_t status;
  PF_Err openCL;
  PF_Err cuda;
};

class GpuStatusMapping : public ::testing::TestWithParam<StatusRow> {};

TEST_P(GpuStatusMapping, ToHostErrorCodes)
{
  EXPECT_EQ(kxOpenCLStatusToPFErr(GetParam().status), GetParam().openCL);
  EXPECT_EQ(kxCudaStatusToPFErr(GetParam().status), GetParam().cuda);
}

INSTANTIATE_TEST_SUITE_P(Statuses, GpuStatusMapping,
                         ::testing::Values(StatusRow{"Success", 0, 0, 0},
                                           StatusRow{"OutOfResources", -5, 4, 512},
                                           StatusRow{"OutOfHostMemory", -6, 4, 512},
                                           StatusRow{"InvalidValue", -30, 516, 512},
                                           StatusRow{"InvalidOperation", -59, 516, 512},
                                           StatusRow{"BuildFailure", -11, 512, 512},
                                           StatusRow{"InvalidProgram", -44, 512, 512},
                                           StatusRow{"DeviceNotFound", -1, 512, 512},
                                           StatusRow{"CudaMemoryAllocation", 2, 512, 4},
                                           StatusRow{"CudaNoDevice", 35, 512, 512},
                                           StatusRow{"CudaInvalidValue", 1, 512, 512}),
                         [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

}  // namespace
