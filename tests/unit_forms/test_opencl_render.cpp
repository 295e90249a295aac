// The OpenCL render of the Windows form with its OpenCL calls scripted: which kernels run in
// which order for each path, what each failing stage leaves in the diagnostic and returns, that
// nothing stays allocated and the output is untouched on failure, the per-thread device record,
// outputs one pixel wide or high, and the read-back conversions.
#include <gtest/gtest.h>

#if defined(KX_PLATFORM_WINDOWS)

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KXPrismVeil_GpuDiagnostic.h"
#include "Windows/KXPrismVeil_GpuWorlds.h"
#include "KXPrismVeil_GpuReadBack.h"
#include "Windows/KXPrismVeil_OpenCLRender.h"
#include "test_host_in_process.h"
#include "test_opencl_device_offer.h"
#include "test_opencl_fakes.h"

namespace {

// A world over a vector of bytes, rows `rowbytes` apart.
struct TestWorld {
  // Owns the pixels that `world.data` points into. A copied TestWorld would still point at the
  // original's buffer, so tests pass `world` by address or copy just the PF_LayerDef while the
  // owner stays in scope.
  std::vector<uint8_t> bytes;
  PF_LayerDef world{};
  // `fill` covers the row gap as well as the pixels, so a comparison of the whole of `bytes` also
  // notices a write into the gap. With 2x2 pixels of 16 bytes and 16 extra bytes, a row takes 48
  // bytes and the buffer 96.
  TestWorld(int width, int height, int bytesPerPixel, uint8_t fill = 0, int extraRowBytes = 0)
  {
    world.width = width;
    world.height = height;
    world.rowbytes = width * bytesPerPixel + extraRowBytes;
    bytes.assign(static_cast<size_t>(world.rowbytes) * height, fill);
    world.data = bytes.data();
  }
};

// Runs `body` on a thread of its own, so the thread's device record starts empty and is released
// when the body ends.
void sOnRenderThread(const std::function<void()>& body)
{
  std::thread t(body);
  // Joining here makes the call synchronous, so bodies may capture locals by reference.
  // Thread-local destructors have also finished by the time it returns, which lets callers check
  // the live counts straight afterwards.
  t.join();
}

// Fixture for renders against the fake OpenCL. SetUp offers one device and an 8x6 frame without
// any blur, tests adjust the frame or script a fault, and TearDown checks that every path, failing
// ones included, released what it took.
class OpenCLRenderScripted : public ::testing::Test {
 protected:
  void SetUp() override
  {
    host = kxTestHostInProcess();
    // A fatal failure in the helper leaves SetUp at once, because without a device the `input`
    // record would not be filled for the tests.
    ASSERT_NO_FATAL_FAILURE(kxTestOfferOpenCLDevice(*host, &device, &input));
    in_data = kxTestInDataOf(*host);
    kxInitRenderFrame(&frame);
    frame.width = frame.layerWidth = 8;
    frame.height = frame.layerHeight = 6;
    // Both radii at zero select the shortest path, packing and then the main kernel. A test that
    // wants the frost or post-blur passes raises the matching radius itself.
    frame.frostRadiusPx = 0.0;
    frame.postBlurRadiusPx = 0.0;
    // A marker rather than an empty string, so that a test can tell a diagnostic nobody wrote from
    // one that was cleared.
    gKXLastOpenCLCompileError.set("untouched");
  }
  void TearDown() override
  {
    // Runs while the fixture's members still exist, so these counts cover what the renders
    // released by themselves and not what destroying the host might release.
    EXPECT_EQ(kxFakeOpenCL().memLive, 0);
    EXPECT_EQ(kxFakeOpenCL().kernelsLive, 0);
    EXPECT_EQ(kxFakeOpenCL().programsLive, 0);  // the thread's record went with its thread
    // Retains count against releases here, so zero means the record gave back each reference it
    // took on the host's context and queue.
    EXPECT_EQ(kxFakeOpenCL().contextBalance, 0);
    EXPECT_EQ(kxFakeOpenCL().queueBalance, 0);
    gKXLastOpenCLCompileError.clear();
  }
  // Renders on a fresh thread. The thread's device record is made first (its set-up proves every
  // kernel and empties the diagnostic), then `afterSetup` runs, then the render.
  PF_Err render(PF_LayerDef* output, KXGlassDepth depth = kKXGlassDepth8u,
                const std::function<void()>& afterSetup = nullptr)
  {
    // Starts at a value no test expects, so a body that never reached the render cannot pass for
    // PF_Err_NONE.
    PF_Err err = -1;
    sOnRenderThread([&] {
      PF_SmartRenderExtra extra{&input, nullptr};
      PF_Err made = PF_Err_NONE;
      // `made` is not checked: if the record cannot be made, the render below tries again and
      // returns the error itself, which the tests of unusable devices depend on.
      kxOpenCLThreadDeviceData(&in_data, input.device_index, &made);
      // Set again after the set-up, so whatever a test reads later was written by the render and
      // not by the making of the record.
      gKXLastOpenCLCompileError.set("untouched");
      // Faults go in at this point because the set-up creates every kernel. A kernel failure
      // scripted earlier would stop the record from being made and the stage under test would
      // never be reached.
      if (afterSetup) afterSetup();
      err = KXOpenCLRenderCPUWorld(&in_data, &extra, &clear.world, nullptr, nullptr, output, &frame, depth,
                                   kKXGlassDepth8u);
    });
    return err;
  }

  // Declared first, so it is built before the host and destroyed after it. OpenCL calls made while
  // the host is torn down would still reach the fake.
  KXFakeOpenCLScope fake;
  std::unique_ptr<KXSimHost> host;
  long device = -1;
  PF_InData in_data{};
  PF_SmartRenderInput input{};
  KXGlassRenderFrame frame;
  TestWorld clear{8, 6, 4, 200};
  // Filled with 77 where the clear world holds 200, so an output that must stay untouched can be
  // told from one that received the clear pixels.
  TestWorld output{8, 6, 4, 77};
};

// ---- Kernel order per path ---------------------------------------------------------------------

struct PathRow {
  // Becomes the end of the test's name, so it must be unique within the table and hold just
  // letters, digits or underscores.
  const char* name;
  double frostRadiusPx;
  double postBlurRadiusPx;
  // Decides together with the post radius whether the post path runs: a radius of 3 takes it in
  // view 1 and is ignored in view 0.
  int debugView;
  // The full expected sequence. It is compared as a whole vector, so an extra, missing or
  // reordered kernel fails the row.
  std::vector<std::string> kernels;
};

class OpenCLRenderPaths : public OpenCLRenderScripted, public ::testing::WithParamInterface<PathRow> {};

TEST_P(OpenCLRenderPaths, EnqueuesItsKernelsInOrder)
{
  frame.frostRadiusPx = GetParam().frostRadiusPx;
  frame.postBlurRadiusPx = GetParam().postBlurRadiusPx;
  frame.debugView = GetParam().debugView;
  EXPECT_EQ(render(&output.world), PF_Err_NONE);
  EXPECT_EQ(kxFakeOpenCL().enqueued, GetParam().kernels);
  // A successful render must not write to the diagnostic, not even to clear it.
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenCLRenderPaths,
    ::testing::Values(
        PathRow{"Main", 0.0, 0.0, 1, {"kx_pack_argb8_to_pixelf", "kx_prism_veil_kernel"}},
        PathRow{"FrostPrePass", 5.0, 0.0, 1,
                {"kx_pack_argb8_to_pixelf", "kx_pixelf_blur_horizontal", "kx_pixelf_blur_vertical",
                 "kx_prism_veil_kernel"}},
        // Exactly at the threshold: no pre-pass, the frosted slot is the clear buffer once more.
        PathRow{"FrostAtThreshold", 0.01, 0.0, 1, {"kx_pack_argb8_to_pixelf", "kx_prism_veil_kernel"}},
        PathRow{"PostPath", 0.0, 3.0, 1,
                {"kx_pack_argb8_to_pixelf", "kx_prism_veil_post_source", "kx_post_blur_horizontal",
                 "kx_post_blur_vertical", "kx_prism_veil_post_composite"}},
        PathRow{"PostBlurInAnotherView", 0.0, 3.0, 0, {"kx_pack_argb8_to_pixelf", "kx_prism_veil_kernel"}}),
    [](const ::testing::TestParamInfo<PathRow>& info) { return std::string(info.param.name); });

TEST_F(OpenCLRenderScripted, FloatWorldsAreNotPacked)
{
  TestWorld clear32(8, 6, 16);
  TestWorld output32(8, 6, 16);
  // Copies the description, not the pixels: `clear.world` now points into `clear32`. That is sound
  // because `render` joins its thread before this test's locals go away.
  clear.world = clear32.world;
  EXPECT_EQ(render(&output32.world, kKXGlassDepth32f), PF_Err_NONE);
  EXPECT_EQ(kxFakeOpenCL().enqueued, std::vector<std::string>{"kx_prism_veil_kernel"});
}

TEST_F(OpenCLRenderScripted, SixteenBitWorldsUseTheirPackKernel)
{
  // Eight bytes per pixel, four channels of 16 bits. The depth given to `render` must match this
  // size, since it selects the pack kernel.
  TestWorld clear16(8, 6, 8);
  TestWorld output16(8, 6, 8);
  clear.world = clear16.world;
  EXPECT_EQ(render(&output16.world, kKXGlassDepth16u), PF_Err_NONE);
  EXPECT_EQ(kxFakeOpenCL().enqueued, (std::vector<std::string>{"kx_pack_argb16_to_pixelf", "kx_prism_veil_kernel"}));
}

// ---- Failing stages ---------------------------------------------------------------------------

struct StageRow {
  const char* name;
  // Key into the fake's fault table: either a bare call name such as "finish", or "enqueue:" and a
  // kernel name to fail that one kernel and let the others run.
  const char* failCall;
  // The OpenCL status the faked call returns. The rows pin how it is mapped: -5 and -6 give 4 (out
  // of memory), -30 and -59 give 516 (bad parameter), and -36 and -9999 give 512.
  cl_int status;
  double frostRadiusPx;
  // The stage rows set no debug view, so those with a radius of 3 reach the post kernels through
  // the view that `kxInitRenderFrame` chooses.
  double postBlurRadiusPx;
  PF_Err expected;
  const char* diagnostic;  // null: left as it was
};

class OpenCLRenderStages : public OpenCLRenderScripted, public ::testing::WithParamInterface<StageRow> {};

TEST_P(OpenCLRenderStages, FailLeaveTheirTextAndTheOutputUntouched)
{
  const StageRow& row = GetParam();
  frame.frostRadiusPx = row.frostRadiusPx;
  frame.postBlurRadiusPx = row.postBlurRadiusPx;
  // A bare call name is hit at the first place the render uses it. That is why the "setKernelArg"
  // row names argument 0 of the pack kernel and the "createBuffer" row names the raw world buffer.
  EXPECT_EQ(render(&output.world, kKXGlassDepth8u, [&] { kxFakeOpenCL().fail[row.failCall] = row.status; }),
            row.expected);
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), row.diagnostic ? row.diagnostic : "untouched");
  // Holds even when "finish" fails after the read was enqueued, so the output world may be written
  // only once the queue has finished successfully.
  EXPECT_EQ(output.bytes, std::vector<uint8_t>(output.bytes.size(), 77));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, OpenCLRenderStages,
    ::testing::Values(
        StageRow{"RetainClearForFrost", "retainMemObject", -5, 0, 0, 4, "retain clear buffer for Frost: OpenCL error -5"},
        StageRow{"FrostHorizontal", "enqueue:kx_pixelf_blur_horizontal", -36, 5, 0, 512,
                 "enqueue Frost blur horizontal: OpenCL error -36"},
        StageRow{"FrostVertical", "enqueue:kx_pixelf_blur_vertical", -30, 5, 0, 516,
                 "enqueue Frost blur vertical: OpenCL error -30"},
        StageRow{"PostSource", "enqueue:kx_prism_veil_post_source", -6, 0, 3, 4,
                 "enqueue post-blur source: OpenCL error -6"},
        StageRow{"PostHorizontal", "enqueue:kx_post_blur_horizontal", -5, 0, 3, 4,
                 "enqueue post-blur horizontal: OpenCL error -5"},
        StageRow{"PostVertical", "enqueue:kx_post_blur_vertical", -59, 0, 3, 516,
                 "enqueue post-blur vertical: OpenCL error -59"},
        StageRow{"PostComposite", "enqueue:kx_prism_veil_post_composite", -9999, 0, 3, 512,
                 "enqueue post-blur composite: OpenCL error -9999"},
        StageRow{"MainComposite", "enqueue:kx_prism_veil_kernel", -5, 0, 0, 4, "enqueue main composite: OpenCL error -5"},
        StageRow{"ReadOutput", "enqueueReadBuffer", -30, 0, 0, 516, "read output buffer: OpenCL error -30"},
        StageRow{"FinishReadback", "finish", -6, 0, 0, 4, "finish output readback: OpenCL error -6"},
        StageRow{"PackEnqueue", "enqueue:kx_pack_argb8_to_pixelf", -5, 0, 0, 4,
                 "enqueue kx_pack_argb8_to_pixelf: OpenCL error -5"},
        StageRow{"Arguments", "setKernelArg", -59, 0, 0, 516,
                 "set argument 0 of kx_pack_argb8_to_pixelf: OpenCL error -59"},
        StageRow{"Buffers", "createBuffer", -6, 0, 0, 4, "create raw world buffer: OpenCL error -6"}),
    [](const ::testing::TestParamInfo<StageRow>& info) { return std::string(info.param.name); });

TEST_F(OpenCLRenderScripted, MissingPostKernelStopsBeforeAnyGlassKernel)
{
  frame.postBlurRadiusPx = 3.0;
  EXPECT_EQ(render(&output.world, kKXGlassDepth8u,
                   [] {
                     // The vertical blur comes third of the four post kernels. If kernels were
                     // fetched one by one as they are enqueued, the source and horizontal passes
                     // would already have run.
                     kxFakeOpenCL().failKernel = "kx_post_blur_vertical";
                     kxFakeOpenCL().failKernelStatus = -46;
                   }),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), "OpenCL kernel unavailable: kx_post_blur_vertical (error -46)");
  // Packing has already happened by then, but the post kernels must all be in hand before the
  // first of them is enqueued.
  EXPECT_EQ(kxFakeOpenCL().enqueued, std::vector<std::string>{"kx_pack_argb8_to_pixelf"});
}

TEST_F(OpenCLRenderScripted, KernelNullWithStatusZeroIs512)
{
  EXPECT_EQ(render(&output.world, kKXGlassDepth8u,
                   [] {
                     kxFakeOpenCL().failKernel = "kx_prism_veil_kernel";
                     // Status 0 means success in OpenCL, yet no kernel came back. The render has
                     // to test the handle too, as mapping the status alone would report the
                     // failure as PF_Err_NONE.
                     kxFakeOpenCL().failKernelStatus = 0;
                   }),
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), "OpenCL kernel unavailable: kx_prism_veil_kernel (error 0)");
}

// ---- Outputs one pixel wide or high are declined -----------------------------------------------

TEST_F(OpenCLRenderScripted, OnePixelOutputsAreDeclinedUntouched)
{
  for (int axis = 0; axis < 2; ++axis) {
    // Tries 1x6 first and then 8x1, so each dimension is refused on its own. The clear world stays
    // 8x6, which leaves the output size as the reason.
    frame.width = axis == 0 ? 1 : 8;
    frame.height = axis == 0 ? 6 : 1;
    TestWorld thin(frame.width, frame.height, 4, 77);
    EXPECT_EQ(render(&thin.world), PF_Err_INTERNAL_STRUCT_DAMAGED) << axis;
    EXPECT_EQ(thin.bytes, std::vector<uint8_t>(thin.bytes.size(), 77)) << axis;
    // the render's log line says why beside the bare error
    EXPECT_STREQ(KXGetLastOpenCLCompileError(), axis == 0 ? "OpenCL render declined: output 1x6 is one pixel wide or high"
                                                          : "OpenCL render declined: output 8x1 is one pixel wide or high");
  }
  // Checked after both renders: the refusal comes before even the pack kernel is enqueued.
  EXPECT_TRUE(kxFakeOpenCL().enqueued.empty());
}

// ---- Entry and the per-thread device record -------------------------------------------------------

TEST_F(OpenCLRenderScripted, EntryNeedsAnOpenCLInputRecord)
{
  // These calls run on the test's own thread, which outlives TearDown. A device record made before
  // the arguments were checked would still be live there and fail the program count.
  PF_SmartRenderExtra noInput{nullptr, nullptr};
  EXPECT_EQ(KXOpenCLRenderCPUWorld(&in_data, &noInput, &clear.world, nullptr, nullptr, &output.world, &frame,
                                   kKXGlassDepth8u, kKXGlassDepth8u),
            PF_Err_BAD_CALLBACK_PARAM);
  input.what_gpu = PF_GPU_Framework_CUDA;
  PF_SmartRenderExtra cuda{&input, nullptr};
  EXPECT_EQ(KXOpenCLRenderCPUWorld(&in_data, &cuda, &clear.world, nullptr, nullptr, &output.world, &frame,
                                   kKXGlassDepth8u, kKXGlassDepth8u),
            PF_Err_BAD_CALLBACK_PARAM);
  // Put back to OpenCL so that the null `in_data` is the one thing left to refuse.
  input.what_gpu = PF_GPU_Framework_OPENCL;
  PF_SmartRenderExtra ok{&input, nullptr};
  EXPECT_EQ(KXOpenCLRenderCPUWorld(nullptr, &ok, &clear.world, nullptr, nullptr, &output.world, &frame,
                                   kKXGlassDepth8u, kKXGlassDepth8u),
            PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(OpenCLRenderScripted, RecordThatCannotBeMadeForAnUnusableDeviceGives512)
{
  host->gpuDevices().device(static_cast<A_u_long>(device)).compatible = false;
  EXPECT_EQ(render(&output.world), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // The device is turned down before any program is created, so an unusable device costs no kernel
  // build.
  EXPECT_EQ(kxFakeOpenCL().programsCreated, 0);
  EXPECT_EQ(KXGetLastOpenCLCompileError(),
            "OpenCL device " + std::to_string(device) +
                " is not usable: not compatible, not OpenCL, or without its device, context or queue");
}

TEST_F(OpenCLRenderScripted, RecordWhoseDeviceQueryFailsNamesTheDeviceAndTheError)
{
  host->faults().failCall("GetDeviceInfo", 7);
  // The host's own error code comes back unchanged, unlike an OpenCL status, which is mapped to a
  // PF_Err first.
  EXPECT_EQ(render(&output.world), 7);
  EXPECT_EQ(KXGetLastOpenCLCompileError(),
            "OpenCL device " + std::to_string(device) + ": device information failed (error 7)");
  EXPECT_EQ(kxFakeOpenCL().programsCreated, 0);
}

TEST_F(OpenCLRenderScripted, RecordThatFailsToBuildGivesItsStatus)
{
  kxFakeOpenCL().buildStatus = -11;
  kxFakeOpenCL().buildLog = "no";
  PF_Err err = -1;
  // Calls the entry directly instead of through `render`, so the record is made inside the render
  // call, as in a thread's first frame. Each call uses a new thread and so starts without a
  // record.
  auto renderOnce = [&] {
    sOnRenderThread([&] {
      PF_SmartRenderExtra extra{&input, nullptr};
      err = KXOpenCLRenderCPUWorld(&in_data, &extra, &clear.world, nullptr, nullptr, &output.world, &frame,
                                   kKXGlassDepth8u, kKXGlassDepth8u);
    });
  };
  renderOnce();
  EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  // When the build fails, the diagnostic is the build log itself, with no prefix or status number.
  EXPECT_STREQ(KXGetLastOpenCLCompileError(), "no");
  kxFakeOpenCL().buildStatus = 0;
  // The build now succeeds and retaining the context fails instead. Status -6 must come out as out
  // of memory, and TearDown checks that the half-made record left nothing behind.
  kxFakeOpenCL().fail["retainContext"] = -6;
  renderOnce();
  EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
}

TEST_F(OpenCLRenderScripted, RecordIsKeptPerThreadAndRebuiltForAnotherDevice)
{
  std::string why;
  const long second = host->gpuDevices().addOpenCLDevice(true, &why);
  ASSERT_GE(second, 0) << why;
  sOnRenderThread([&] {
    PF_SmartRenderExtra extra{&input, nullptr};
    // -1 means that this thread holds no record yet.
    EXPECT_EQ(kxOpenCLThreadDeviceIndex(), -1);
    EXPECT_EQ(KXOpenCLRenderCPUWorld(&in_data, &extra, &clear.world, nullptr, nullptr, &output.world, &frame,
                                     kKXGlassDepth8u, kKXGlassDepth8u),
              PF_Err_NONE);
    EXPECT_EQ(KXOpenCLRenderCPUWorld(&in_data, &extra, &clear.world, nullptr, nullptr, &output.world, &frame,
                                     kKXGlassDepth8u, kKXGlassDepth8u),
              PF_Err_NONE);
    // Two renders on one device share a single build, so the second one reused the thread's
    // record.
    EXPECT_EQ(kxFakeOpenCL().programsCreated, 1);
    // `extra` points at `input`, so the next render sees the new device without a new `extra`.
    input.device_index = static_cast<A_u_long>(second);
    EXPECT_EQ(KXOpenCLRenderCPUWorld(&in_data, &extra, &clear.world, nullptr, nullptr, &output.world, &frame,
                                     kKXGlassDepth8u, kKXGlassDepth8u),
              PF_Err_NONE);
    EXPECT_EQ(kxFakeOpenCL().programsCreated, 2);
    EXPECT_EQ(kxOpenCLThreadDeviceIndex(), second);
    EXPECT_EQ(kxFakeOpenCL().programsLive, 1);  // the first device's record went when replaced
  });
  // Leaving the thread releases the second device's record as well.
  EXPECT_EQ(kxFakeOpenCL().programsLive, 0);
}

// ---- Read-back conversions ---------------------------------------------------------------------

struct ReadBackRow {
  const char* name;
  float value;
  KXGlassDepth depth;
  // Eight-bit values are cut off, not rounded: 0.999 * 255 = 254.745 gives 254, and 0.5 * 255 =
  // 127.5 gives 127. Sixteen-bit values scale by 32768 and are limited at 65535 rather than at
  // 1.0, so 1.5 gives 49152. NaN gives 0 at both depths.
  unsigned expected;
};

class OpenCLReadBack : public ::testing::TestWithParam<ReadBackRow> {};

TEST_P(OpenCLReadBack, StoresAsTheCpuComposite)
{
  const ReadBackRow& row = GetParam();
  // The first pixel carries the tested value in all four channels. The second has alpha 1 and
  // zeros, and shows that the output advances by one whole pixel.
  const PixelF in[2] = {{row.value, row.value, row.value, row.value}, {1.0f, 0.0f, 0.0f, 0.0f}};
  if (row.depth == kKXGlassDepth16u) {
    TestWorld out(2, 1, 8);
    ASSERT_EQ(kxReadBackPixelFToWorld(in, &out.world, 2, 1, row.depth), PF_Err_NONE);
    const PF_Pixel16* p = reinterpret_cast<const PF_Pixel16*>(out.bytes.data());
    EXPECT_EQ(p[0].alpha, row.expected);
    EXPECT_EQ(p[0].blue, row.expected);
    EXPECT_EQ(p[1].alpha, 32768);
  } else {
    TestWorld out(2, 1, 4);
    ASSERT_EQ(kxReadBackPixelFToWorld(in, &out.world, 2, 1, row.depth), PF_Err_NONE);
    EXPECT_EQ(out.bytes[0], row.expected);
    EXPECT_EQ(out.bytes[3], row.expected);
    // Byte 4 is the second pixel's alpha, as channels are stored alpha first and blue last.
    EXPECT_EQ(out.bytes[4], 255);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, OpenCLReadBack,
    ::testing::Values(ReadBackRow{"Eight_0_999", 0.999f, kKXGlassDepth8u, 254},
                      ReadBackRow{"Eight_1", 1.0f, kKXGlassDepth8u, 255},
                      ReadBackRow{"Eight_Half", 0.5f, kKXGlassDepth8u, 127},
                      ReadBackRow{"Eight_Above1", 3.0f, kKXGlassDepth8u, 255},
                      ReadBackRow{"Eight_Negative", -0.5f, kKXGlassDepth8u, 0},
                      ReadBackRow{"Eight_NaN", std::numeric_limits<float>::quiet_NaN(), kKXGlassDepth8u, 0},
                      ReadBackRow{"Sixteen_1", 1.0f, kKXGlassDepth16u, 32768},
                      ReadBackRow{"Sixteen_Half", 0.5f, kKXGlassDepth16u, 16384},
                      ReadBackRow{"Sixteen_NaN", std::numeric_limits<float>::quiet_NaN(), kKXGlassDepth16u, 0},
                      ReadBackRow{"Sixteen_Above1", 1.5f, kKXGlassDepth16u, 49152},
                      ReadBackRow{"Sixteen_Infinity", std::numeric_limits<float>::infinity(), kKXGlassDepth16u, 65535}),
    [](const ::testing::TestParamInfo<ReadBackRow>& info) { return std::string(info.param.name); });

TEST(OpenCLReadBackWorld, FloatRowsAreCopiedAcrossARowGap)
{
  const PixelF in[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  // Rows start 48 bytes apart but hold 32 bytes of pixels, while the source has no gap. Using one
  // stride for both sides would misplace the second row.
  TestWorld out(2, 2, 16, 0, 16);
  ASSERT_EQ(kxReadBackPixelFToWorld(in, &out.world, 2, 2, kKXGlassDepth32f), PF_Err_NONE);
  const PixelF* second = reinterpret_cast<const PixelF*>(out.bytes.data() + out.world.rowbytes);
  // The last pixel of the second row is `in[3]`, whose blue is 16.
  EXPECT_EQ(second[1].blue, 16.0f);
}

TEST(OpenCLReadBackWorld, MissingOrTooSmallWorldsAreRefused)
{
  const PixelF in[4] = {};
  // One pixel wide where two are asked for. Worlds that are too small give
  // PF_Err_INTERNAL_STRUCT_DAMAGED, while a missing world or missing pixels give
  // PF_Err_BAD_CALLBACK_PARAM.
  TestWorld small(1, 2, 4);
  EXPECT_EQ(kxReadBackPixelFToWorld(in, &small.world, 2, 2, kKXGlassDepth8u), PF_Err_INTERNAL_STRUCT_DAMAGED);
  TestWorld narrowRows(2, 2, 4);
  // One byte short of the 8 that two 4-byte pixels need, so the width alone is not enough for a
  // world to be accepted.
  narrowRows.world.rowbytes = 7;
  EXPECT_EQ(kxReadBackPixelFToWorld(in, &narrowRows.world, 2, 2, kKXGlassDepth8u), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(kxReadBackPixelFToWorld(in, nullptr, 2, 2, kKXGlassDepth8u), PF_Err_BAD_CALLBACK_PARAM);
  TestWorld noPixels(2, 2, 4);
  noPixels.world.data = nullptr;
  EXPECT_EQ(kxReadBackPixelFToWorld(in, &noPixels.world, 2, 2, kKXGlassDepth8u), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(OpenCLWorldCopies, ConvertEachDepth)
{
  TestWorld eight(2, 1, 4, 0, 4);
  eight.bytes[0] = 255;
  eight.bytes[1] = 51;
  std::vector<PixelF> packed;
  ASSERT_EQ(kxCopyWorldToPackedF32(&eight.world, 2, 1, kKXGlassDepth8u, &packed), PF_Err_NONE);
  ASSERT_EQ(packed.size(), 2u);
  // Compared exactly, so the expected value is worked out as a product with the reciprocal.
  // Dividing by 255 could differ in the last bit.
  EXPECT_EQ(packed[0].alpha, 255 * (1.0f / 255.0f));
  EXPECT_EQ(packed[0].red, 51 * (1.0f / 255.0f));
  std::vector<uint8_t> raw;
  ASSERT_EQ(kxCopyWorldToRaw(&eight.world, 2, 1, kKXGlassDepth8u, &raw), PF_Err_NONE);
  EXPECT_EQ(raw.size(), 8u);  // the row gap is not copied
  EXPECT_EQ(raw[1], 51);
  // The region must lie inside the world.
  EXPECT_EQ(kxCopyWorldToRaw(&eight.world, 3, 1, kKXGlassDepth8u, &raw), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // Two rows asked of a world one row high, the vertical counterpart of the width check above.
  EXPECT_EQ(kxCopyWorldToPackedF32(&eight.world, 2, 2, kKXGlassDepth8u, &packed), PF_Err_INTERNAL_STRUCT_DAMAGED);
  // The region fits here, so the depth value alone causes the refusal, and it counts as a bad
  // parameter rather than a damaged world.
  EXPECT_EQ(kxCopyWorldToRaw(&eight.world, 2, 1, static_cast<KXGlassDepth>(4), &raw), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace

#endif
