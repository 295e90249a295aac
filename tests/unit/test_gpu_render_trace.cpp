// The record of a thread's GPU step that tools read back: what each render recorded, the
// diagnostic kept unless the GPU rendered the frame, bounded texts, and threads that never see each
// other's records.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "KXPrismVeil_GpuTrace.h"

namespace {

// Records renders and reads them back on the same thread, checking what is kept, dropped or cut.
// The helper expects the copy to succeed and returns a snapshot by value, so an earlier trace can
// be compared with a later one. The record count starts at zero on a new thread and grows with
// each render, so tests that may share a thread compare it with a value read beforehand.
KXGpuRenderTrace sRead()
{
  KXGpuRenderTrace t;
  EXPECT_EQ(kxCopyGpuRenderTrace(&t), 0);
  return t;
}

struct TraceRow {
  const char* name;
  const char* path;
  bool attempted;
  PF_Err result;
  const char* diagnostic;
  // What is read can differ from what was passed: without an attempt a result of 512 reads as 0
  // while the diagnostic stays, and an attempt with result 0 drops "a stale text".
  int attemptedRead;
  int resultRead;
  const char* diagnosticRead;
};

class GpuRenderTraceRecords : public ::testing::TestWithParam<TraceRow> {};

TEST_P(GpuRenderTraceRecords, TheLastRenderIsWhatAToolReads)
{
  const TraceRow& row = GetParam();
  const unsigned long before = sRead().records;
  // Fills every field first, so one that the second call failed to overwrite would show the old
  // route, 512 or the old failure.
  kxRecordGpuRender("an earlier route", true, 512, "an earlier failure");
  kxRecordGpuRender(row.path, row.attempted, row.result, row.diagnostic);
  const KXGpuRenderTrace t = sRead();
  EXPECT_EQ(t.records, before + 2);
  // EXPECT_STREQ tells null from "", and a null path is read back as "".
  EXPECT_STREQ(t.path, row.path ? row.path : "");
  EXPECT_EQ(t.attempted, row.attemptedRead);
  EXPECT_EQ(t.result, row.resultRead);
  EXPECT_STREQ(t.diagnostic, row.diagnosticRead);
}

INSTANTIATE_TEST_SUITE_P(
    Renders, GpuRenderTraceRecords,
    ::testing::Values(
        TraceRow{"GpuRendered", "Metal", true, 0, "a stale text", 1, 0, ""},
        TraceRow{"GpuFailed", "opencl-current-device", true, 512, "stage: status -5", 1, 512, "stage: status -5"},
        TraceRow{"GpuFailedWithoutText", "cuda-current", true, 4, nullptr, 1, 4, ""},
        TraceRow{"NoAttempt", "auto-no-device", false, 512, nullptr, 0, 0, ""},
        TraceRow{"NoAttemptWithWhatStoppedIt", "cuda-current", false, 512,
                 "GPU device lease: lease-acquire (error 4, CUDA device 0)", 0, 0,
                 "GPU device lease: lease-acquire (error 4, CUDA device 0)"},
        TraceRow{"NoPath", nullptr, false, 0, nullptr, 0, 0, ""}),
    [](const ::testing::TestParamInfo<TraceRow>& info) { return std::string(info.param.name); });

TEST(GpuRenderTrace, LongTextsKeepTheirStart)
{
  const std::string path(100, 'p');
  const std::string diagnostic(2000, 'd');
  // The failing result matters: with 0 the diagnostic would be dropped and there would be no cut
  // to check.
  kxRecordGpuRender(path.c_str(), true, 512, diagnostic.c_str());
  const KXGpuRenderTrace t = sRead();
  // The limits follow the struct's own arrays, less the terminator. An array larger than its text
  // would make the expectation the whole string and leave truncation untested.
  EXPECT_EQ(std::string(t.path), path.substr(0, sizeof(t.path) - 1));
  EXPECT_EQ(std::string(t.diagnostic), diagnostic.substr(0, sizeof(t.diagnostic) - 1));
}

TEST(GpuRenderTrace, EachThreadReadsOnlyItsOwnRenders)
{
  kxRecordGpuRender("Metal", true, 0, nullptr);
  const KXGpuRenderTrace mine = sRead();
  KXGpuRenderTrace fresh = {};
  KXGpuRenderTrace afterOwn = {};
  std::thread other([&] {
    fresh = sRead();
    kxRecordGpuRender("cuda-current", true, 512, "other thread");
    afterOwn = sRead();
  });
  other.join();
  EXPECT_EQ(fresh.records, 0u);
  EXPECT_STREQ(fresh.path, "");
  EXPECT_EQ(afterOwn.records, 1u);
  const KXGpuRenderTrace still = sRead();
  EXPECT_EQ(still.records, mine.records);
  EXPECT_STREQ(still.path, "Metal");
  EXPECT_STREQ(still.diagnostic, "");
}

TEST(GpuRenderTrace, NullTraceIsRefused)
{
  EXPECT_EQ(kxCopyGpuRenderTrace(nullptr), -1);
}

}  // namespace
