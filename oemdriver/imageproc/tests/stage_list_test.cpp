// The stage table and the stage list: lookup, build failures, page start,
// chaining, parameter updates and output reuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/imageproc/imageproc_log.h"
#include "oemdriver/imageproc/simd_flags.h"
#include "oemdriver/imageproc/stage_alloc.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stage_list_log.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/imageproc/tests/stage_test_support.h"

namespace oemdriver::imageproc {
namespace {

using testing::Block;
using testing::Bytes;
using testing::OneStage;

// Checks the stage table against fixed numbers, then drives lists through Setup, BeginPage and
// Process, in that order. Some tests use the real table; others pass Setup a small table whose
// entry points write to the shared g_calls, which shows the order of calls and is cleared at the
// start of each such test. Failed allocations are forced for a limited scope to check the status
// and error pairs. The log tests install a sink through a global setter and take it out again
// before they compare the lines.
TEST(StageTable, RowsInTableOrderWithTheirParameterSizes) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {4, 4},    {5, 40},  {6, 40},  {12, 4},   {13, 8},    {14, 72},  {15, 4},  {16, 1064}, {17, 32},
      {18, 4},   {19, 28}, {20, 28}, {21, 28},  {22, 28},   {23, 16},  {26, 4},  {28, 1032}, {29, 1064},
      {30, 264}, {31, 28}, {32, 32}, {33, 8},   {35, 8},    {34, 16},  {0xFFFE, 4}, {0xFFFF, 0}};
  const auto table = ImageProcessStageTable();
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i].Id, expected[i].first) << i;
    EXPECT_EQ(table[i].ParamSize, expected[i].second) << i;
    // The end marker is left out, since it has no entry points to call.
    if (table[i].Id != kStageTableEnd) {
      EXPECT_NE(table[i].StageInit, nullptr);
      EXPECT_NE(table[i].StageBeginPage, nullptr);
      EXPECT_NE(table[i].StageProcess, nullptr);
    }
  }
}

// Ties the size constants of the parameter records to the table, so a record cannot change without
// its row. Ids 16, 17 and 29 share YccParams, but the row of 17 covers just kEncodeSize, 32 bytes
// against 1064.
TEST(StageTable, ParameterRecordsMatchTheTable) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> records = {
      {4, PixelParams::kSize},         {5, ColorToGrayParams::kSize},     {6, ColorToGrayParams::kSize},
      {12, PixelParams::kSize},        {13, LineartParams::kSize},        {14, HalftoneParams::kSize},
      {15, PixelParams::kSize},        {16, YccParams::kSize},            {17, YccParams::kEncodeSize},
      {18, PixelParams::kSize},        {19, ScaleParams::kSize},          {20, ScaleParams::kSize},
      {21, ScaleParams::kSize},        {22, CutImageParams::kSize},       {23, LineDifferenceParams::kSize},
      {26, PixelParams::kSize},        {28, SoftwareGammaParams::kSize},  {29, YccParams::kSize},
      {30, TansyGrayParams::kSize},    {31, TansyCisPackParams::kSize},   {32, QxCisPackParams::kSize},
      {33, MirrorParams::kSize},       {34, PaddingParams::kSize},        {35, MirrorParams::kSize},
      {0xFFFE, PixelParams::kSize}};
  for (const auto& [id, size] : records) {
    const auto* row = FindStageRow(ImageProcessStageTable(), id);
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ(row->ParamSize, size) << id;
  }
}

// A name does not mean that a stage can run: id 24 has a name but no row, so its lookup gives
// null.
TEST(StageTable, NamesIncludeIdsWithoutARow) {
  const std::vector<std::pair<std::uint32_t, std::string>> names = {
      {1, "Color 48 to Color 24"},      {2, "Color 48 to Gray 16"},     {3, "Color 48 to Gray 8"},
      {7, "Gray 16 to Color 48"},       {8, "Gray 16 to Color 24"},     {9, "Gray 16 to Gray 8"},
      {10, "Gray 8 to Color 48"},       {11, "Gray 8 to Color 24"},     {24, "WD538 Duplex to Face Down"},
      {25, "WD538 Duplex to Face Up"},  {27, "Q7 Shift bug"},           {19, "Bilinear Scale"},
      {28, "Software gamma"},           {0xFFFE, "No Processing"},      {35, "Vertical Mirror"}};
  for (const auto& [id, name] : names) {
    ASSERT_NE(StageName(id), nullptr) << id;
    EXPECT_EQ(StageName(id), name);
  }
  EXPECT_EQ(StageName(36), nullptr);
  EXPECT_EQ(FindStageRow(ImageProcessStageTable(), 24), nullptr);
  // The end marker is a row of the table, yet a lookup of its id gives null, so callers never get
  // a row without entry points.
  EXPECT_EQ(FindStageRow(ImageProcessStageTable(), 0xFFFF), nullptr);
}

// With no stages, Process hands back the caller's own pointer, not a copy, so the output lives
// only as long as the input buffer.
TEST(StageList, WithoutStagesTheOutputIsTheInput) {
  ImageProcessStageList list;
  ASSERT_TRUE(list.Setup(0, nullptr));
  ASSERT_TRUE(list.BeginPage());
  const Bytes input = {1, 2, 3};
  const std::uint8_t* out = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(list.Process(input.data(), 3, &out, &size));
  EXPECT_EQ(out, input.data());
  EXPECT_EQ(size, 3u);
}

// A test table whose entry points record what ran.
struct Calls {
  std::vector<std::string> log;
};
// Global because the entry points are plain functions that receive nothing but the stage. Tests
// that use the recording table clear it first, or they would see the calls of an earlier test.
Calls g_calls;

// The first parameter byte is a tag for the log; a nonzero second byte makes the init fail with
// that byte as status and 77 as error. The call is logged before the failure, so a failed init
// appears too.
void RecInit(ImageProcessStage& s) {
  g_calls.log.push_back("init" + std::to_string(s.Params[0]));
  if (s.Params[1] != 0) s.Fail(s.Params[1], 77);
}
void RecBegin(ImageProcessStage& s) { g_calls.log.push_back("begin" + std::to_string(s.Params[0])); }
// Adds the tag to every byte, modulo 256, so the output shows which stages ran. OutputSize has to
// be set here, because the buffer from EnsureOutput is larger than the data.
void RecProcess(ImageProcessStage& s) {
  if (!EnsureOutput(s, s.InputSize)) return;
  for (std::uint32_t i = 0; i < s.InputSize; ++i) s.Output[i] = static_cast<std::uint8_t>(s.Input[i] + s.Params[0]);
  s.OutputSize = s.InputSize;
}
void RecExit(ImageProcessStage& s) { g_calls.log.push_back("exit" + std::to_string(s.Params[0])); }

// Each block is two bytes long, the tag and the status. The end row stops the search for an id
// that is not in the table.
constexpr ImageProcessStageRow kRecordingTable[] = {
    {100, 2, RecInit, RecBegin, RecProcess, RecExit},
    {kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};

// The second block carries status 9, so setup stops there and the third stage is never
// initialised. The stage whose init failed still gets its exit call, so an exit function has to
// cope with a half-finished init.
TEST(StageList, FailingInitStopsSetupAndOnlyInitialisedStagesExit) {
  g_calls.log.clear();
  const std::uint8_t a[2] = {1, 0}, b[2] = {2, 9}, c[2] = {3, 0};
  const ImageProcessEntry entries[3] = {{100, a}, {100, b}, {100, c}};
  {
    // The list lives in an inner scope so that it is destroyed, and its exit calls are logged,
    // before the log is compared.
    ImageProcessStageList list;
    EXPECT_FALSE(list.Setup(3, entries, kRecordingTable));
    EXPECT_EQ(list.Status(), 9u);
    EXPECT_EQ(list.Error(), 77u);
    const std::uint8_t* out = nullptr;
    // Starts at 1 so that the zero checked below must have been written by Process.
    std::uint32_t size = 1;
    const std::uint8_t in = 0;
    EXPECT_FALSE(list.Process(&in, 1, &out, &size));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
  }
  EXPECT_EQ(g_calls.log, (std::vector<std::string>{"init1", "init2", "exit1", "exit2"}));
}

// The first entry is valid, yet its init does not run: all ids are looked up before the first
// stage is initialised. Nothing has to be undone when an id is unknown.
TEST(StageList, UnknownStageFailsBeforeAnyInit) {
  g_calls.log.clear();
  const std::uint8_t a[2] = {1, 0};
  const ImageProcessEntry entries[2] = {{100, a}, {24, a}};
  {
    ImageProcessStageList list;
    EXPECT_FALSE(list.Setup(2, entries, kRecordingTable));
    EXPECT_EQ(list.Status(), 151u);
    EXPECT_EQ(list.Error(), 2005u);
  }
  EXPECT_TRUE(g_calls.log.empty());

  // The same id fails in the real table with the same codes, although StageName knows it.
  ImageProcessStageList real;
  const ImageProcessEntry stage24[1] = {{24, a}};
  EXPECT_FALSE(real.Setup(1, stage24));
  EXPECT_EQ(real.Status(), 151u);
  EXPECT_EQ(real.Error(), 2005u);
}

TEST(StageList, ChainsStagesAndCallsBeginPageInOrder) {
  g_calls.log.clear();
  const std::uint8_t a[2] = {1, 0}, b[2] = {10, 0};
  const ImageProcessEntry entries[2] = {{100, a}, {100, b}};
  ImageProcessStageList list;
  ASSERT_TRUE(list.Setup(2, entries, kRecordingTable));
  ASSERT_TRUE(list.BeginPage());
  const Bytes input = {0, 5};
  const std::uint8_t* out = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(list.Process(input.data(), 2, &out, &size));
  // Each stage reads the output of the one before: 0 + 1 + 10 = 11 and 5 + 1 + 10 = 16.
  EXPECT_EQ(Bytes(out, out + size), (Bytes{11, 16}));
  std::uint32_t first_size = 0;
  const std::uint8_t* first = nullptr;
  // The output of an earlier stage can still be read after the whole chain has run: {0, 5} plus 1.
  ASSERT_TRUE(list.GetStageOutput(0, &first_size, &first));
  EXPECT_EQ(Bytes(first, first + first_size), (Bytes{1, 6}));
  // Two stages have indexes 0 and 1, so 2 is refused and the pointer is set to null.
  EXPECT_FALSE(list.GetStageOutput(2, &first_size, &first));
  EXPECT_EQ(first, nullptr);
  // The list is still alive, so no exit calls are in the log; after a successful setup they come
  // with its destruction.
  EXPECT_EQ(g_calls.log, (std::vector<std::string>{"init1", "init10", "begin1", "begin10"}));
}

TEST(StageList, UpdateParametersReplacesMatchingBlocksOnly) {
  PixelParams pixel{4};
  SoftwareGammaParams gamma{1, 4, {}};
  for (auto& t : gamma.Tables) t = testing::Identity();
  Bytes gamma_block = Block(gamma), pixel_block = Block(pixel);
  const ImageProcessEntry entries[2] = {{kStageSoftwareGamma, gamma_block.data()}, {kStageNoProcessing, pixel_block.data()}};
  ImageProcessStageList list;
  ASSERT_TRUE(list.Setup(2, entries));
  ASSERT_TRUE(list.BeginPage());
  gamma.Tables[1].fill(7);
  Bytes updated = Block(gamma);
  // Entries are matched by position and id together. Both ids are in the list, but each at the
  // other's place, so neither block is taken.
  const ImageProcessEntry wrong_order[2] = {{kStageNoProcessing, updated.data()}, {kStageSoftwareGamma, updated.data()}};
  // The result is true although no block was replaced, so a caller cannot tell from it whether an
  // update took effect.
  EXPECT_TRUE(list.UpdateParameters(2, wrong_order));  // ids differ: nothing copied
  const Bytes input = {1, 2, 3, 4};
  const std::uint8_t* out = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(list.Process(input.data(), 4, &out, &size));
  EXPECT_EQ(Bytes(out, out + size), input);
  // An update may name fewer stages than the list holds. It applies to the next packet, with no
  // new BeginPage in between.
  const ImageProcessEntry update[1] = {{kStageSoftwareGamma, updated.data()}};
  EXPECT_TRUE(list.UpdateParameters(1, update));
  ASSERT_TRUE(list.Process(input.data(), 4, &out, &size));
  EXPECT_EQ(Bytes(out, out + size), (Bytes{7, 7, 7, 7}));
}

// A request for n bytes allocates n + 32, so 100 gives 132. Smaller or equal requests keep the
// buffer and its address.
TEST(EnsureOutput, KeepsTheBufferWhenTheSizeFitsAndAlignsIt) {
  ImageProcessStage stage;
  ASSERT_TRUE(EnsureOutput(stage, 100));
  EXPECT_EQ(stage.OutputCapacity, 132u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(stage.Output) % 16, 0u);
  std::uint8_t* first = stage.Output;
  ASSERT_TRUE(EnsureOutput(stage, 100));
  ASSERT_TRUE(EnsureOutput(stage, 50));
  EXPECT_EQ(stage.Output, first);
  // 101 bytes would fit into the 132 allocated, yet the buffer grows to 133: the 32 spare bytes
  // are kept on top of every requested size. Pointers into the old buffer must not be used after
  // such a call.
  ASSERT_TRUE(EnsureOutput(stage, 101));
  EXPECT_EQ(stage.OutputCapacity, 133u);
}

TEST(EnsureOutput, OutOfMemoryGives152And2006) {
  ImageProcessStage stage;
  // The argument is the number of allocations that still succeed, so 0 makes the first one fail.
  ScopedAllocationFailure fail(0);
  EXPECT_FALSE(EnsureOutput(stage, 10));
  EXPECT_EQ(stage.Status, 152u);
  EXPECT_EQ(stage.Error, 2006u);
}

// The second packet overwrites the output of the first, so a caller has to use or copy it before
// the next Process. The two inputs are separate buffers, so equal pointers also show that the
// stage delivers a buffer of its own.
TEST(StageList, OutputBuffersAreReusedAcrossPackets) {
  OneStage stage(kStageNoProcessing, Block(PixelParams{4}));
  ASSERT_TRUE(stage.ok());
  ASSERT_TRUE(stage.list().BeginPage());
  const Bytes big(64, 1), small(16, 2);
  const std::uint8_t* out1 = nullptr;
  const std::uint8_t* out2 = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(stage.list().Process(big.data(), 64, &out1, &size));
  ASSERT_TRUE(stage.list().Process(small.data(), 16, &out2, &size));
  EXPECT_EQ(out1, out2);
}

// Status of a failing init for each stage whose state allocation is
// reported as 123; the others report 152/2006.
TEST(StageList, OutOfMemoryInSensorAndYccInitGives123) {
  YccParams ycc;
  ycc.Pixel = 4;
  ycc.fYCCRPart = 0.299;
  ycc.fYCCGPart = 0.587;
  ycc.fYCCBPart = 0.114;
  TansyCisPackParams tansy{300, 1, 0, 100, 0};
  QxCisPackParams qx{};
  qx.dwPixelsPerSection = 8;
  qx.dwBytesPerPixel = 1;
  qx.dwPixels = 32;
  qx.blNotReorderSection = 1;
  const std::vector<std::pair<std::uint32_t, Bytes>> cases = {
      {kStageQ7YccToColor24, Block(ycc)},
      {kStageTansyYcc422ToC24, Block(ycc)},
      {kStageTansyCisPack, Block(tansy)},
      {kStageQx7200RgbCisPack, Block(qx)},
  };
  for (const auto& [id, block] : cases) {
    int sensor_failures = 0;
    // Lets one more allocation succeed on each round. Rounds 0 to 2 fail in the list's own three
    // arrays; from round 3 on a failure comes from the stage's init.
    for (long successes = 0; successes < 5; ++successes) {
      ImageProcessStageList list;
      const ImageProcessEntry entry{id, block.data()};
      // The list's own arrays come first; a failure there is 152.
      bool ok;
      {
        // The forced failure ends with this block, so Setup alone runs under it and the checks
        // below do not.
        ScopedAllocationFailure fail(successes);
        ok = list.Setup(1, &entry);
      }
      // Setup succeeds once the allowance covers all its allocations; how many that takes differs
      // between stages.
      if (ok) continue;
      if (successes >= 3) {
        ++sensor_failures;
        EXPECT_EQ(list.Status(), 123u) << id;
        EXPECT_EQ(list.Error(), 0u) << id;
      } else {
        EXPECT_EQ(list.Status(), 152u) << id;
        EXPECT_EQ(list.Error(), 2006u) << id;
      }
    }
    // Makes sure that at least one round failed inside the stage's init, as the 123 check would
    // otherwise never have run.
    EXPECT_GT(sensor_failures, 0) << id;
  }
}

// The fourth allocation is the first one made by the stage itself. Error diffusion reports it with
// the general pair 152 and 2006, not with 123.
TEST(StageList, OutOfMemoryInOtherInitsGives152) {
  ImageProcessStageList list;
  const Bytes block = Block(PixelParams{16});
  const ImageProcessEntry entry{kStageGray8ToErrorDiffusion, block.data()};
  {
    ScopedAllocationFailure fail(3);  // after the list's three arrays
    EXPECT_FALSE(list.Setup(1, &entry));
  }
  EXPECT_EQ(list.Status(), 152u);
  EXPECT_EQ(list.Error(), 2006u);
}

// Id 35 has a row and a name, so the refusal does not come from the lookup, but the codes are
// those of an unknown id.
TEST(StageList, VerticalMirrorIsRefusedRatherThanDeliveringEmptyPages) {
  OneStage stage(kStageVerticalMirror, Block(MirrorParams{10, 3}));
  EXPECT_FALSE(stage.ok());
  EXPECT_EQ(stage.list().Status(), 151u);
  EXPECT_EQ(stage.list().Error(), 2005u);
}

// A list built without an argument takes the processor's flags; flags given to the constructor are
// used as they are, even if the processor has more. The tests of the processor variants depend on
// this to force a path.
TEST(StageList, SimdFlagsAreProbedOrInjected) {
  ImageProcessStageList probed;
  ASSERT_TRUE(probed.Setup(0, nullptr));
  EXPECT_EQ(probed.SimdFlags(), ReadSimdFlags());
#if defined(__x86_64__)
  EXPECT_NE(ReadSimdFlags() & kSimdSse2, 0u);
#endif
  ImageProcessStageList injected(kSimdSse);
  ASSERT_TRUE(injected.Setup(0, nullptr));
  EXPECT_EQ(injected.SimdFlags(), kSimdSse);
}

// Copies each line into a string, so the text stays valid after Write returns. Levels above 2 are
// declined.
class RecordingSink : public ImageProcLogSink {
 public:
  bool Wants(std::uint32_t level) const override { return level <= 2; }
  void Write(std::uint32_t, const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(StageLog, SoftwareGammaLogsLineGeometryThroughTheSink) {
  RecordingSink sink;
  SetImageProcLogSink(&sink);
  SoftwareGammaParams gamma{3, 4, {}};
  OneStage stage(kStageSoftwareGamma, Block(gamma));
  ASSERT_TRUE(stage.ok());
  // Four pixels of three channels make 12 bytes a line, so 24 bytes are two lines.
  stage.RunPage(Bytes(24, 0), 12);
  // The sink is a local object, so the global pointer is cleared before it goes out of scope.
  SetImageProcLogSink(nullptr);
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"BytesPerLine = 12", "Lines = 2"}));
}

}  // namespace
}  // namespace oemdriver::imageproc

namespace oemdriver::imageproc {
namespace {

// The names and fields come from the list entries alone; no stage is set up. Id 77 has no name, so
// it is logged as a question mark with no fields. The end entry adds no line, although the count
// of 5 includes it.
TEST(StageLog, AListIsLoggedByStageNameAndRecordFields) {
  RecordingSink sink;
  SetImageProcLogSink(&sink);
  ScaleParams scale{2550, 3300, 850, 1100, 1, 3, 1, 0};
  // The record starts with blColor and blDelayCutTop, and Pixel is third, while the log prints
  // Pixel first. The expected lines follow the log's order, not the record's.
  CutImageParams cut{1, 0, 2592, 4, 38, 12, 0, 0};
  // These weights are exact in binary, so the three printed decimals involve no rounding.
  ColorToGrayParams gray{850, 0.25, 0.5, 0.125, 2};
  // The entries hold bare pointers, so the blocks are kept in named variables that outlive the log
  // call.
  const std::vector<std::uint8_t> scale_block = Block(scale), cut_block = Block(cut), gray_block = Block(gray);
  const std::uint32_t unknown_params = 7;
  const ImageProcessEntry list[] = {{kStageBilinearScale, scale_block.data()},
                                    {kStageCutImage, cut_block.data()},
                                    {kStageColor24ToGray8, gray_block.data()},
                                    {77, &unknown_params},
                                    {kStageTableEnd, nullptr}};
  LogImageProcessStages(1, 5, list);
  SetImageProcLogSink(nullptr);
  const std::vector<std::string> expected{
      "ImageProcess Stage 0 : Bilinear Scale", "-> dwSrcWidth : 2550", "-> dwSrcLength : 3300",
      "-> dwDestWidth : 850", "-> dwDestLength : 1100", "-> dwYRateFraction : 1/3", "-> blColor : 1",
      "-> blYByRate : 0",
      "ImageProcess Stage 1 : Cut Image", "-> Pixel : 2592", "-> blColor : 1", "-> blDelayCutTop : 0",
      "-> dwCutLeft : 4", "-> dwCutRight : 38", "-> dwCutTop : 12", "-> dwCutTail : 0",
      "ImageProcess Stage 2 : Color 24 to Gray 8", "-> Pixel : 850", "-> CofficientR : 0.250",
      "-> CofficientG : 0.500", "-> CofficientB : 0.125", "-> ColorFilter : 2",
      "ImageProcess Stage 3 : ?"};
  EXPECT_EQ(sink.lines, expected);
}

}  // namespace
}  // namespace oemdriver::imageproc
