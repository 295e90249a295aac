// The Metal-like device of platform/metal, on kernels of this test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "kx_metal.h"

namespace {

// Exercises a Metal-like device through its C-style calls, with three small CPU functions standing
// as kernels in a catalogue the tests install. The fixture sets the catalogue, clears faults and
// the dispatch log, then makes a device and queue. Tests compile a library, make pipelines, fill
// buffers, encode dispatches and commit, then read results, status, error, misuse count and log.
// Object counts are compared at the end of each test, so whatever a test makes it must release,
// except a library left in the fixture. Parameterised tests cover wrong bindings and calls on an
// ended encoder; the last tests inject faults.
const char* const kTestText = "// the test library's Metal text\n";

// The record the add kernel reads, 12 bytes long. The catalogue registers this size, which is why
// the binding cases below try 8 and 16 bytes as too short and too long.
struct AddValues {
  int32_t width, height;
  float add;
};

// out[i] = a[i] + b[i] + add
void sAddEntry(void* const* buffers, const void* values, unsigned x, unsigned y)
{
  const AddValues* v = static_cast<const AddValues*>(values);
  // Positions outside the record's own width and height write nothing, whatever grid was
  // dispatched.
  if (x >= static_cast<unsigned>(v->width) || y >= static_cast<unsigned>(v->height)) return;
  // Rows lie one after another without padding: with width 3, position (1, 1) is index 4, so a =
  // 5, b = 50 and add = 0.5 give 55.5.
  const size_t i = static_cast<size_t>(y) * v->width + x;
  const float* a = static_cast<const float*>(buffers[0]);
  const float* b = static_cast<const float*>(buffers[1]);
  static_cast<float*>(buffers[2])[i] = a[i] + b[i] + v->add;
}

// dst[i] = src of the cell to the left (0 at the left edge) times 2: sees a previous dispatch's writes.
void sShiftEntry(void* const* buffers, const void* values, unsigned x, unsigned y)
{
  // The record is two 32-bit integers, width then height, which is the 8 bytes registered in the
  // catalogue.
  const int32_t* v = static_cast<const int32_t*>(values);
  if (x >= static_cast<unsigned>(v[0]) || y >= static_cast<unsigned>(v[1])) return;
  const size_t i = static_cast<size_t>(y) * v[0] + x;
  const float* src = static_cast<const float*>(buffers[0]);
  // The test on x rather than on i matters at the start of later rows: at width 3, index 3 is x =
  // 0 and must give 0, not twice the last cell of the row above. In the first row it also prevents
  // a read at index -1.
  static_cast<float*>(buffers[1])[i] = x == 0 ? 0.0f : 2.0f * src[i - 1];
}

// counts[i] += 1 at every position: each must run exactly once.
void sCountEntry(void* const* buffers, const void* values, unsigned x, unsigned y)
{
  // Nothing checks the range here, so the grid dispatched must not exceed the width in the record
  // or the buffer's cells.
  const int32_t* v = static_cast<const int32_t*>(values);
  // The increment is atomic so that no count is lost if the same cell is hit from two threads at
  // once; a lost count could hide a position that ran twice.
  static_cast<std::atomic<int>*>(buffers[0])[static_cast<size_t>(y) * v[0] + x].fetch_add(1);
}

// The number after each name equals both the count of buffers the entry uses and the index at
// which the tests bind its value record: 3 for add, 2 for shift, 1 for count.
KXMtlKernelCatalog sCatalog()
{
  KXMtlKernelCatalog c;
  c.sourceText = kTestText;
  c.kernels = {{"kx_test_add", 3, sizeof(AddValues), sAddEntry},
               {"kx_test_shift", 2, 8, sShiftEntry},
               {"kx_test_count", 1, 8, sCountEntry}};
  return c;
}

// Every test starts from the test catalogue and no faults, and leaves nothing behind.
class MetalStandIn : public ::testing::Test {
 protected:
  // Faults left by another test are cleared before the device and queue are made, since a fault
  // can make either creation return null.
  void SetUp() override
  {
    kxMtlSetKernelCatalog(sCatalog());
    kxMtlResetFaults();
    kxMtlClearDispatchLog();
    device = kxMtlCreateSystemDefaultDevice();
    ASSERT_NE(device, nullptr);
    queue = kxMtlDeviceNewCommandQueue(device);
    ASSERT_NE(queue, nullptr);
    // Taken after the device and queue exist, so both belong to the baseline and only objects made
    // by the test body count as left over.
    liveBefore = kxMtlLiveObjectsTotal();
  }
  // The library goes before the comparison because it was made after the baseline; the queue and
  // device go after it because they are part of the baseline.
  void TearDown() override
  {
    kxMtlReleaseAs(library);
    EXPECT_EQ(kxMtlLiveObjectsTotal(), liveBefore) << "objects of the test still alive";
    kxMtlReleaseAs(queue);
    kxMtlReleaseAs(device);
    kxMtlResetFaults();
    kxMtlResetKernelCatalog();
  }

  // Returns a library the caller must release, or null when compiling fails. An error handed back
  // through the pointer belongs to the caller too; the source string and options are released here
  // in either case.
  KXMtlLibrary* compile(const char* text = kTestText, KXMtlError** error = nullptr)
  {
    KXMtlString* source = kxMtlStringCreateWithUTF8(text);
    KXMtlCompileOptions* options = kxMtlCompileOptionsCreate();
    kxMtlCompileOptionsSetLanguageVersion(options, 0x30000);
    KXMtlLibrary* lib = kxMtlDeviceNewLibraryWithSource(device, source, options, error);
    kxMtlReleaseAs(options);
    kxMtlReleaseAs(source);
    return lib;
  }

  // Compiles the library on first use and keeps it in the fixture, so several pipelines of one
  // test share it. Returns null when the function is not found; otherwise the caller releases the
  // pipeline.
  KXMtlComputePipeline* pipeline(const char* name)
  {
    if (!library) library = compile();
    KXMtlString* n = kxMtlStringCreateWithUTF8(name);
    KXMtlFunction* f = kxMtlLibraryNewFunction(library, n);
    kxMtlReleaseAs(n);
    if (!f) return nullptr;
    KXMtlError* error = nullptr;
    KXMtlComputePipeline* p = kxMtlDeviceNewComputePipeline(device, f, &error);
    kxMtlReleaseAs(f);
    // Stays null unless making the pipeline reported an error; released here because the caller
    // gets only the pipeline.
    kxMtlReleaseAs(error);
    return p;
  }

  // Makes a buffer of exactly the vector's bytes, so {1, 2} gives 8. The vector must not be empty,
  // as the device returns no buffer for length 0. The caller releases the result.
  KXMtlBuffer* floats(const std::vector<float>& v)
  {
    KXMtlBuffer* b = kxMtlDeviceNewBuffer(device, v.size() * sizeof(float), kKXMtlResourceDefault);
    std::memcpy(kxMtlBufferContents(b), v.data(), v.size() * sizeof(float));
    return b;
  }

  const float* contents(KXMtlBuffer* b) { return static_cast<const float*>(kxMtlBufferContents(b)); }

  // One add of a {1, 2} and b {3, 4} into out {-1, -1}: its encoder open with the pipeline, a at 0,
  // b at 1 when bindSecond and out at 2 bound; each test sets the value record and dispatches.
  struct AddCommand {
    KXMtlComputePipeline* add;
    KXMtlBuffer* a;
    KXMtlBuffer* b;
    KXMtlBuffer* out;
    KXMtlCommandBuffer* cb;
    KXMtlComputeEncoder* enc;
  };
  // Every object in the returned record is owned by the test, which hands all of them back through
  // release(). The pipeline is made first, compiling the library if needed.
  AddCommand beginAdd(bool bindSecond)
  {
    AddCommand c;
    c.add = pipeline("kx_test_add");
    c.a = floats({1, 2});
    c.b = floats({3, 4});
    // The value -1 marks cells no kernel has written: with add = 0 a run leaves 4 and 6 here.
    c.out = floats({-1, -1});
    c.cb = kxMtlQueueNewCommandBuffer(queue);
    c.enc = kxMtlCommandBufferNewComputeEncoder(c.cb);
    kxMtlEncoderSetPipeline(c.enc, c.add);
    kxMtlEncoderSetBuffer(c.enc, c.a, 0, 0);
    // Without this call index 1 stays empty between two bound neighbours, the gap one of the
    // binding cases needs.
    if (bindSecond) kxMtlEncoderSetBuffer(c.enc, c.b, 0, 1);
    kxMtlEncoderSetBuffer(c.enc, c.out, 0, 2);
    return c;
  }
  // Gives back one reference to each object of the command. Leaving one out would fail the
  // live-object comparison in TearDown.
  static void release(const AddCommand& c)
  {
    for (KXMtlObject* o : {reinterpret_cast<KXMtlObject*>(c.enc), reinterpret_cast<KXMtlObject*>(c.cb),
                           reinterpret_cast<KXMtlObject*>(c.a), reinterpret_cast<KXMtlObject*>(c.b),
                           reinterpret_cast<KXMtlObject*>(c.out), reinterpret_cast<KXMtlObject*>(c.add)}) {
      kxMtlRelease(o);
    }
  }

  KXMtlDevice* device = nullptr;
  KXMtlCommandQueue* queue = nullptr;
  // Null until pipeline() or a test fills it. A test that assigns it leaves the release to
  // TearDown and must not release it as well.
  KXMtlLibrary* library = nullptr;
  long liveBefore = 0;
};

// The live count is of objects, not references: the second creation adds a reference to the same
// device, so the count is 1 both before and after that reference is given back.
TEST_F(MetalStandIn, TheDefaultDeviceIsOneObjectCountedByReference)
{
  KXMtlDevice* again = kxMtlCreateSystemDefaultDevice();
  EXPECT_EQ(again, device);
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlDevice), 1);
  kxMtlReleaseAs(again);
  EXPECT_EQ(kxMtlLiveObjects(kKXMtlDevice), 1);
}

TEST_F(MetalStandIn, ALibraryCompilesOnlyTheKnownTextAndRecordsItsLanguageVersion)
{
  KXMtlError* error = nullptr;
  // This text looks like a kernel but differs from the catalogue's source text, and that alone
  // must make the compile fail with an error.
  EXPECT_EQ(compile("kernel void other() {}", &error), nullptr);
  ASSERT_NE(error, nullptr);
  ASSERT_NE(kxMtlErrorLocalizedDescription(error), nullptr);
  EXPECT_NE(std::string(kxMtlStringUTF8(kxMtlErrorLocalizedDescription(error))).find("Metal text"), std::string::npos);
  kxMtlReleaseAs(error);

  library = compile();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(kxMtlLibraryLanguageVersion(library), 0x30000u);
}

TEST_F(MetalStandIn, FunctionsAreFoundByNameInTheCatalogue)
{
  library = compile();
  KXMtlString* name = kxMtlStringCreateWithUTF8("kx_test_shift");
  KXMtlFunction* f = kxMtlLibraryNewFunction(library, name);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(kxMtlFunctionName(f), "kx_test_shift");
  kxMtlReleaseAs(f);
  kxMtlReleaseAs(name);
  KXMtlString* missing = kxMtlStringCreateWithUTF8("kx_not_there");
  // A failed lookup yields no object, so only the name string needs releasing.
  EXPECT_EQ(kxMtlLibraryNewFunction(library, missing), nullptr);
  kxMtlReleaseAs(missing);
}

TEST_F(MetalStandIn, StringsAreMadeOnlyFromValidUtf8)
{
  EXPECT_EQ(kxMtlStringCreateWithUTF8(nullptr), nullptr);
  // Byte C3 opens a two-byte sequence, and the bracket after it is not a continuation byte, so the
  // text is invalid.
  EXPECT_EQ(kxMtlStringCreateWithUTF8("bad \xC3("), nullptr);
  // C3 BC is one two-byte character. The second escape ends at the n because n is no hex digit; a
  // letter from a to f there would be taken into the escape.
  KXMtlString* s = kxMtlStringCreateWithUTF8("gr\xC3\xBCn");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(kxMtlStringUTF8(s), "gr\xC3\xBCn");
  kxMtlReleaseAs(s);
}

TEST_F(MetalStandIn, BuffersHaveTheirExactLengthZeroFilledInSharedStorage)
{
  // An odd length shows that the reported length is not rounded up to some alignment.
  KXMtlBuffer* b = kxMtlDeviceNewBuffer(device, 13, kKXMtlResourceDefault);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(kxMtlBufferLength(b), 13u);
  EXPECT_EQ(kxMtlBufferDevice(b), device);
  EXPECT_EQ(kxMtlBufferStorageMode(b), kKXMtlStorageShared);
  const unsigned char* p = static_cast<const unsigned char*>(kxMtlBufferContents(b));
  for (int i = 0; i < 13; ++i) EXPECT_EQ(p[i], 0);
  kxMtlReleaseAs(b);
  EXPECT_EQ(kxMtlDeviceNewBuffer(device, 0, kKXMtlResourceDefault), nullptr);
}

// One encoder carries two dispatches on a 3 by 2 grid, the second reading what the first wrote, so
// the results prove both the order and the moment at which the value record is copied.
TEST_F(MetalStandIn, DispatchesRunInOrderAndSetBytesCopiesAtTheCall)
{
  KXMtlComputePipeline* add = pipeline("kx_test_add");
  KXMtlComputePipeline* shift = pipeline("kx_test_shift");
  KXMtlBuffer* a = floats({1, 2, 3, 4, 5, 6});
  KXMtlBuffer* b = floats({10, 20, 30, 40, 50, 60});
  KXMtlBuffer* sum = floats(std::vector<float>(6, 0.0f));
  KXMtlBuffer* shifted = floats(std::vector<float>(6, -1.0f));

  KXMtlCommandBuffer* cb = kxMtlQueueNewCommandBuffer(queue);
  KXMtlComputeEncoder* enc = kxMtlCommandBufferNewComputeEncoder(cb);
  kxMtlEncoderSetPipeline(enc, add);
  kxMtlEncoderSetBuffer(enc, a, 0, 0);
  kxMtlEncoderSetBuffer(enc, b, 0, 1);
  kxMtlEncoderSetBuffer(enc, sum, 0, 2);
  AddValues v = {3, 2, 0.5f};
  kxMtlEncoderSetBytes(enc, &v, sizeof(v), 3);
  // Were the record read at the commit instead, the first sum would be 1 + 10 + 1000 = 1011 rather
  // than 11.5.
  v.add = 1000.0f;  // after the call: not seen
  kxMtlEncoderDispatchThreads(enc, {3, 2, 1}, {3, 2, 1});
  kxMtlEncoderSetPipeline(enc, shift);
  // The sum buffer, output of the add at index 2, becomes the input at index 0. Index 2 then takes
  // the shift's own value record in its place.
  kxMtlEncoderSetBuffer(enc, sum, 0, 0);
  kxMtlEncoderSetBuffer(enc, shifted, 0, 1);
  const int32_t dim[2] = {3, 2};
  kxMtlEncoderSetBytes(enc, dim, sizeof(dim), 2);
  kxMtlEncoderDispatchThreads(enc, {3, 2, 1}, {1, 1, 1});
  kxMtlEncoderEndEncoding(enc);
  EXPECT_EQ(contents(sum)[0], 0.0f) << "nothing runs before the commit";
  kxMtlCommandBufferCommit(cb);
  kxMtlCommandBufferWaitUntilCompleted(cb);
  EXPECT_EQ(kxMtlCommandBufferStatus(cb), kKXMtlStatusCompleted);
  EXPECT_EQ(kxMtlCommandBufferError(cb), nullptr);

  const std::vector<float> expectedSum = {11.5f, 22.5f, 33.5f, 44.5f, 55.5f, 66.5f};
  EXPECT_EQ(std::vector<float>(contents(sum), contents(sum) + 6), expectedSum);
  // Twice the left neighbour in the sums: 2 * 11.5 = 23 and 2 * 22.5 = 45, with 0 at the start of
  // each row. Had the shift run before the add, it would have read zeros and given only zeros.
  const std::vector<float> expectedShift = {0.0f, 23.0f, 45.0f, 0.0f, 89.0f, 111.0f};
  EXPECT_EQ(std::vector<float>(contents(shifted), contents(shifted) + 6), expectedShift);

  const std::vector<KXMtlDispatchRecord> log = kxMtlDispatchLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kernel, "kx_test_add");
  EXPECT_EQ(log[0].grid.width, 3u);
  EXPECT_EQ(log[0].grid.height, 2u);
  EXPECT_EQ(log[0].threadgroup.width, 3u);
  EXPECT_EQ(log[0].valuesSize, sizeof(AddValues));
  EXPECT_TRUE(log[0].ran);
  EXPECT_EQ(log[1].kernel, "kx_test_shift");
  EXPECT_TRUE(log[1].ran);

  for (KXMtlObject* o : {reinterpret_cast<KXMtlObject*>(enc), reinterpret_cast<KXMtlObject*>(cb),
                         reinterpret_cast<KXMtlObject*>(a), reinterpret_cast<KXMtlObject*>(b),
                         reinterpret_cast<KXMtlObject*>(sum), reinterpret_cast<KXMtlObject*>(shifted),
                         reinterpret_cast<KXMtlObject*>(add), reinterpret_cast<KXMtlObject*>(shift)}) {
    kxMtlRelease(o);
  }
}

TEST_F(MetalStandIn, ALargeGridRunsEveryPositionExactlyOnceOverSeveralThreads)
{
  KXMtlComputePipeline* count = pipeline("kx_test_count");
  // Neither side is a multiple of the 32 by 16 threadgroup: 301 = 9 * 32 + 13 and 257 = 16 * 16 +
  // 1. The groups at the right and bottom edges are therefore partial, where positions are easily
  // skipped or run twice.
  const int W = 301, H = 257;
  // The counting relies on new buffers being zero-filled; nothing else sets the cells to 0.
  KXMtlBuffer* counts = kxMtlDeviceNewBuffer(device, sizeof(std::atomic<int>) * W * H, 0);
  KXMtlCommandBuffer* cb = kxMtlQueueNewCommandBuffer(queue);
  KXMtlComputeEncoder* enc = kxMtlCommandBufferNewComputeEncoder(cb);
  kxMtlEncoderSetPipeline(enc, count);
  kxMtlEncoderSetBuffer(enc, counts, 0, 0);
  const int32_t dim[2] = {W, H};
  kxMtlEncoderSetBytes(enc, dim, sizeof(dim), 1);
  kxMtlEncoderDispatchThreads(enc, {W, H, 1}, {32, 16, 1});
  // The second identical dispatch makes 2 the expected count in every cell.
  kxMtlEncoderDispatchThreads(enc, {W, H, 1}, {32, 16, 1});
  kxMtlEncoderEndEncoding(enc);
  kxMtlCommandBufferCommit(cb);
  // There is no wait before this check, so the test also requires that the work has finished when
  // the commit returns.
  EXPECT_EQ(kxMtlCommandBufferStatus(cb), kKXMtlStatusCompleted);
  const int* c = static_cast<const int*>(kxMtlBufferContents(counts));
  // Wrong cells are added up and checked once, so a failure prints one number instead of up to
  // 77357 messages.
  int wrong = 0;
  for (int i = 0; i < W * H; ++i) wrong += c[i] != 2;
  EXPECT_EQ(wrong, 0);
  kxMtlReleaseAs(enc);
  kxMtlReleaseAs(cb);
  kxMtlReleaseAs(counts);
  kxMtlReleaseAs(count);
}

// ---- strict bindings ----------------------------------------------------------------------------

struct BindingCase {
  // Becomes part of the test's name, so it must be unique within the suite and hold only letters,
  // digits and underscores.
  const char* name;
  bool bindSecond;      // buffer at index 1
  // Ignored when valuesAsBuffer is set; otherwise at most 32, the size of the array the test
  // copies from.
  size_t valuesSize;    // bytes set at index 3
  bool valuesAsBuffer;  // a buffer instead of bytes at index 3
  unsigned groupWidth;  // threadgroup width (height 1)
};

class MetalStandInBindings : public MetalStandIn, public ::testing::WithParamInterface<BindingCase> {};

// Each case breaks one rule only, so the misuse count must rise by exactly one. The refused
// dispatch must fail the whole command buffer and leave the output at -1.
TEST_P(MetalStandInBindings, ADispatchWithWrongBindingsFailsTheCommandBufferAndRunsNothing)
{
  const BindingCase& c = GetParam();
  // SetUp does not reset this counter, so the test compares against its value at the start.
  const long misuses = kxMtlMisuses();
  const AddCommand add = beginAdd(c.bindSecond);
  KXMtlComputeEncoder* enc = add.enc;
  KXMtlCommandBuffer* cb = add.cb;
  // Larger than the record, so the case that sets 16 bytes still reads inside the array; the bytes
  // after the first 12 are zero.
  unsigned char bytes[32] = {};
  const AddValues v = {2, 1, 0.0f};
  std::memcpy(bytes, &v, sizeof(v));
  if (c.valuesAsBuffer) {
    kxMtlEncoderSetBuffer(enc, add.a, 0, 3);
  } else {
    kxMtlEncoderSetBytes(enc, bytes, c.valuesSize, 3);
  }
  kxMtlEncoderDispatchThreads(enc, {2, 1, 1}, {c.groupWidth, 1, 1});
  kxMtlEncoderEndEncoding(enc);
  // Capturing starts just before the commit because the bindings are checked, and the refusal
  // printed, there and not at the dispatch call.
  testing::internal::CaptureStderr();
  kxMtlCommandBufferCommit(cb);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kxMtlCommandBufferStatus(cb), kKXMtlStatusError);
  ASSERT_NE(kxMtlCommandBufferError(cb), nullptr);
  EXPECT_NE(printed.find("kx_test_add refused"), std::string::npos) << printed;
  EXPECT_EQ(kxMtlMisuses(), misuses + 1);
  EXPECT_EQ(contents(add.out)[0], -1.0f);
  // A refused dispatch is still logged, with ran false, so the log's length alone does not tell
  // that a kernel ran.
  ASSERT_EQ(kxMtlDispatchLog().size(), 1u);
  EXPECT_FALSE(kxMtlDispatchLog()[0].ran);
  release(add);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetalStandInBindings,
    ::testing::Values(BindingCase{"BufferMissingInTheMiddle", false, sizeof(AddValues), false, 1},
                      BindingCase{"ValueRecordTooShort", true, 8, false, 1},
                      BindingCase{"ValueRecordTooLong", true, 16, false, 1},
                      BindingCase{"ValueRecordAsABuffer", true, 0, true, 1},
                      BindingCase{"ThreadgroupBeyondThePipeline", true, sizeof(AddValues), false, 4096}),
    [](const ::testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

// ---- an encoder after its end ----------------------------------------------------------------------

struct EndedCase {
  const char* name;
  // The misuse itself. One signature serves all cases, and each function ignores the arguments it
  // does not need.
  void (*use)(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline, KXMtlBuffer* buffer);
  bool afterCommit;  // the misuse comes after the command buffer was committed
};

class MetalStandInEnded : public MetalStandIn, public ::testing::WithParamInterface<EndedCase> {};

// Encodes one correct add, ends the encoder, then makes one more call on it. Before the commit
// that call spoils the command buffer; after the commit it is only reported and counted.
TEST_P(MetalStandInEnded, AnEncoderTakesNoCallOnceItsEncodingHasEnded)
{
  const EndedCase& c = GetParam();
  const long misuses = kxMtlMisuses();
  const AddCommand add = beginAdd(true);
  KXMtlComputeEncoder* enc = add.enc;
  KXMtlCommandBuffer* cb = add.cb;
  const AddValues v = {2, 1, 0.0f};
  kxMtlEncoderSetBytes(enc, &v, sizeof(v), 3);
  kxMtlEncoderDispatchThreads(enc, {2, 1, 1}, {2, 1, 1});
  kxMtlEncoderEndEncoding(enc);
  EXPECT_EQ(kxMtlMisuses(), misuses) << "one end is no misuse";
  if (c.afterCommit) kxMtlCommandBufferCommit(cb);
  testing::internal::CaptureStderr();
  c.use(enc, add.add, add.a);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("on an encoder whose encoding has ended"), std::string::npos) << printed;
  EXPECT_EQ(kxMtlMisuses(), misuses + 1);
  if (c.afterCommit) {
    EXPECT_EQ(kxMtlCommandBufferStatus(cb), kKXMtlStatusCompleted) << "what ran has run";
    // The first cell is 1 + 3 + 0 = 4, the result of the correct dispatch, which the late call
    // must not undo.
    EXPECT_EQ(contents(add.out)[0], 4.0f);
  } else {
    kxMtlCommandBufferCommit(cb);
    EXPECT_EQ(kxMtlCommandBufferStatus(cb), kKXMtlStatusError);
    EXPECT_NE(kxMtlCommandBufferError(cb), nullptr);
    EXPECT_EQ(contents(add.out)[0], -1.0f) << "a command buffer with a misuse runs nothing";
  }
  // The one record is the correct dispatch, logged even where the misuse kept it from running. The
  // late dispatch cases would make it two if the ended encoder still accepted work.
  ASSERT_EQ(kxMtlDispatchLog().size(), 1u) << "nothing is recorded after the end";
  release(add);
}

void sEndAgain(KXMtlComputeEncoder* e, KXMtlComputePipeline*, KXMtlBuffer*)
{
  kxMtlEncoderEndEncoding(e);
}
// Like the other helpers here, it passes arguments that were valid while the encoder was open, so
// the timing is the only thing wrong.
void sSetPipeline(KXMtlComputeEncoder* e, KXMtlComputePipeline* p, KXMtlBuffer*)
{
  kxMtlEncoderSetPipeline(e, p);
}
void sSetBuffer(KXMtlComputeEncoder* e, KXMtlComputePipeline*, KXMtlBuffer* b)
{
  kxMtlEncoderSetBuffer(e, b, 0, 0);
}
void sSetBytes(KXMtlComputeEncoder* e, KXMtlComputePipeline*, KXMtlBuffer*)
{
  const AddValues v = {2, 1, 0.0f};
  kxMtlEncoderSetBytes(e, &v, sizeof(v), 3);
}
void sDispatch(KXMtlComputeEncoder* e, KXMtlComputePipeline*, KXMtlBuffer*)
{
  kxMtlEncoderDispatchThreads(e, {2, 1, 1}, {2, 1, 1});
}

INSTANTIATE_TEST_SUITE_P(Cases, MetalStandInEnded,
                         ::testing::Values(EndedCase{"SecondEnd", sEndAgain, false},
                                           EndedCase{"SecondEndAfterTheCommit", sEndAgain, true},
                                           EndedCase{"SetPipeline", sSetPipeline, false},
                                           EndedCase{"SetBuffer", sSetBuffer, false},
                                           EndedCase{"SetBytes", sSetBytes, false},
                                           EndedCase{"Dispatch", sDispatch, false},
                                           EndedCase{"DispatchAfterTheCommit", sDispatch, true}),
                         [](const ::testing::TestParamInfo<EndedCase>& info) { return std::string(info.param.name); });

// ---- injected faults ----------------------------------------------------------------------------

TEST_F(MetalStandIn, InjectedFaultsTakeEffectAndResetClearsThem)
{
  KXMtlStandInFaults f;
  // These three faults can be set together because each affects a different call. The fixture's
  // device and queue were made earlier and stay alive, so the calls on them fail through the fault
  // alone.
  f.noDevice = true;
  f.noQueue = true;
  f.noCommandBuffer = true;
  kxMtlSetFaults(f);
  EXPECT_EQ(kxMtlCreateSystemDefaultDevice(), nullptr);
  EXPECT_EQ(kxMtlDeviceNewCommandQueue(device), nullptr);
  EXPECT_EQ(kxMtlQueueNewCommandBuffer(queue), nullptr);

  // Starting from a fresh record drops the earlier faults; with noCommandBuffer still set, the
  // next command buffer would be null.
  f = KXMtlStandInFaults();
  f.noEncoder = true;
  kxMtlSetFaults(f);
  KXMtlCommandBuffer* cb = kxMtlQueueNewCommandBuffer(queue);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(kxMtlCommandBufferNewComputeEncoder(cb), nullptr);
  kxMtlReleaseAs(cb);

  f = KXMtlStandInFaults();
  f.commandBufferError = true;
  kxMtlSetFaults(f);
  cb = kxMtlQueueNewCommandBuffer(queue);
  // The command buffer is empty, so the error status can come only from the fault.
  kxMtlCommandBufferCommit(cb);
  EXPECT_EQ(kxMtlCommandBufferStatus(cb), kKXMtlStatusError);
  kxMtlReleaseAs(cb);

  f = KXMtlStandInFaults();
  // Two creations succeed and the third returns null.
  f.buffersBeforeFailure = 2;
  kxMtlSetFaults(f);
  KXMtlBuffer* b1 = kxMtlDeviceNewBuffer(device, 4, 0);
  KXMtlBuffer* b2 = kxMtlDeviceNewBuffer(device, 4, 0);
  EXPECT_NE(b1, nullptr);
  EXPECT_NE(b2, nullptr);
  EXPECT_EQ(kxMtlDeviceNewBuffer(device, 4, 0), nullptr);
  kxMtlReleaseAs(b1);
  kxMtlReleaseAs(b2);

  kxMtlResetFaults();
  KXMtlDevice* d = kxMtlCreateSystemDefaultDevice();
  EXPECT_EQ(d, device);
  kxMtlReleaseAs(d);
}

TEST_F(MetalStandIn, InjectedCompileErrorsAndMissingFunctions)
{
  KXMtlStandInFaults f;
  f.compileError = 1;
  kxMtlSetFaults(f);
  KXMtlError* error = nullptr;
  EXPECT_EQ(compile(kTestText, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(kxMtlErrorLocalizedDescription(error), nullptr);
  kxMtlReleaseAs(error);

  // Both settings must return an error object, but the first carries a description and the second
  // has none, so a caller must check the description for null before reading it.
  f.compileError = 2;
  kxMtlSetFaults(f);
  // Cleared so that the pointer released above cannot satisfy the next assertion.
  error = nullptr;
  EXPECT_EQ(compile(kTestText, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(kxMtlErrorLocalizedDescription(error), nullptr);
  kxMtlReleaseAs(error);

  // The compile fault must go first: library is still null, so pipeline() compiles it now. The
  // hidden function then fails at its lookup, while the add is found in the same library.
  f = KXMtlStandInFaults();
  f.missingFunctions = {"kx_test_shift"};
  f.threadExecutionWidth = 8;
  f.maxTotalThreadsPerThreadgroup = 64;
  kxMtlSetFaults(f);
  EXPECT_EQ(pipeline("kx_test_shift"), nullptr);
  KXMtlComputePipeline* add = pipeline("kx_test_add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(kxMtlPipelineThreadExecutionWidth(add), 8u);
  EXPECT_EQ(kxMtlPipelineMaxTotalThreadsPerThreadgroup(add), 64u);
  kxMtlReleaseAs(add);
}

}  // namespace
