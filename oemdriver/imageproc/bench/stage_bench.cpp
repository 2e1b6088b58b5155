// Throughput of every image stage on one transfer block of a full-width
// DUNE9X line (2592 pixels, 8 bits a channel), with a plain memcpy of the
// same bytes as the baseline, and of the model's standard front list.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stage_table.h"

namespace oemdriver::imageproc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Times image stages by feeding the same synthetic block through a stage list again and again. A
// case pairs a stage id with its serialised parameters; RunList sets the list up and begins the
// page once, then times only the processing. Input sizes derive from the constants here, so they
// must match the widths written in the parameter blocks. The memcpy cases use the same colour and
// gray sizes and give the rate to compare with.
constexpr std::uint32_t kPixels = 2592;
constexpr std::uint32_t kColourLine = kPixels * 3;
constexpr std::uint32_t kTransferSize = 2u << 20;               // the model's base transfer size
// 2097152 / 7776 rounds down to 269 lines, so a block never ends inside a line.
constexpr std::uint32_t kBlockLines = kTransferSize / kColourLine;  // whole lines of one transfer
constexpr std::uint32_t kPageLines = 3300;                      // 11 inches at 300 dpi

// A ramp along each 7776-byte line, 0 to 250, plus 0 to 15 of noise; sums above 255 wrap round.
// The fixed seed gives every run the same data, so results can be compared.
Bytes Image(std::size_t size) {
  Bytes b(size);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    b[i] = static_cast<std::uint8_t>((i % 7776) / 31 + (state >> 28));
  }
  return b;
}

template <class Params>
Bytes Block(const Params& p) {
  // Zeroed first, so bytes that Write leaves alone have a known value.
  Bytes b(Params::kSize, 0);
  p.Write(b.data());
  return b;
}

GammaTable Curve() {
  GammaTable t{};
  // Falls from 255 at input 0 to 128 at input 255.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(255 - i / 2);
  return t;
}

struct StageCase {
  std::uint32_t id;
  Bytes block;
};

// Runs a list over one block per iteration.
void RunList(benchmark::State& state, const std::vector<StageCase>& stages, std::uint64_t input_bytes) {
  std::vector<ImageProcessEntry> entries;
  // The entries hold bare pointers into the blocks of stages, which therefore has to outlive the
  // list's use of them. The caller's vector lives until RunList returns.
  for (const auto& s : stages) entries.push_back({s.id, s.block.data()});
  ImageProcessStageList list;
  // Setup comes before BeginPage, and both stay outside the timed loop. A failure is reported as a
  // skipped benchmark, not as a misleading rate.
  if (!list.Setup(static_cast<std::uint32_t>(entries.size()), entries.data()) || !list.BeginPage()) {
    state.SkipWithError("setup failed");
    return;
  }
  const Bytes input = Image(input_bytes);
  // All iterations carry on the one page begun above, so state that a stage keeps between packets
  // carries over.
  for (auto _ : state) {
    const std::uint8_t* out = nullptr;
    std::uint32_t size = 0;
    if (!list.Process(input.data(), static_cast<std::uint32_t>(input.size()), &out, &size)) {
      state.SkipWithError("process failed");
      return;
    }
    // Together these keep the compiler from dropping work whose result is never read.
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  // The rate counts input bytes, so a stage that shrinks or enlarges its data is still measured by
  // what it consumes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes));
}

void BM_MemcpyColourBlock(benchmark::State& state) {
  const Bytes input = Image(std::uint64_t{kColourLine} * kBlockLines);
  Bytes output(input.size());
  for (auto _ : state) {
    std::memcpy(output.data(), input.data(), input.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_MemcpyColourBlock);

// One byte per pixel: 2592 x 269 = 697248 bytes, a third of the colour block.
void BM_MemcpyGrayBlock(benchmark::State& state) {
  const Bytes input = Image(std::uint64_t{kPixels} * kBlockLines);
  Bytes output(input.size());
  for (auto _ : state) {
    std::memcpy(output.data(), input.data(), input.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_MemcpyGrayBlock);

const std::uint64_t kColourBlock = std::uint64_t{kColourLine} * kBlockLines;
const std::uint64_t kGrayBlock = std::uint64_t{kPixels} * kBlockLines;
// Clearing the lowest bit turns 269 lines into 268, for the stages that are given an even number
// of lines.
const std::uint64_t kEvenColourBlock = std::uint64_t{kColourLine} * (kBlockLines & ~1u);

// The source is always the full 2592 x 3300 page at 300 dpi, so the target size sets the
// resolution: 1728 x 2200 is two thirds, or 200 dpi. A caller with narrower input must change
// dwSrcWidth afterwards.
ScaleParams ScaleTo(std::uint32_t dest_width, std::uint32_t dest_length, bool colour) {
  ScaleParams p;
  p.dwSrcWidth = kPixels;
  p.dwSrcLength = kPageLines;
  p.dwDestWidth = dest_width;
  p.dwDestLength = dest_length;
  p.blColor = colour ? 1 : 0;
  return p;
}

YccParams YccParts() {
  // The three weights add up to 1.
  YccParams p;
  p.Pixel = kPixels;
  p.fYCCRPart = 0.299;
  p.fYCCGPart = 0.587;
  p.fYCCBPart = 0.114;
  return p;
}

SoftwareGammaParams Gamma(std::uint32_t channels) {
  SoftwareGammaParams p{channels, kPixels, {}};
  // Fills every table, also when only one channel is used.
  for (auto& t : p.Tables) t = Curve();
  return p;
}

// Takes 96 pixels off each side, leaving 2592 - 192 = 2400 per line.
CutImageParams CutColour() {
  CutImageParams p;
  p.blColor = 1;
  p.Pixel = kPixels;
  p.dwCutLeft = 96;
  p.dwCutRight = 96;
  p.dwCutTop = 0;
  p.dwCutTail = 0xFFFFFFFF;
  return p;
}

// The stage list comes last as variable arguments because the preprocessor splits it at commas
// that only braces enclose; the outer braces in the body join it again. The parameter blocks are
// built on each call of the benchmark function, before its timed loop.
#define STAGE_BENCH(name, bytes, ...)                                    \
  void BM_##name(benchmark::State& state) { RunList(state, {__VA_ARGS__}, bytes); } \
  BENCHMARK(BM_##name)

STAGE_BENCH(Stage04_Color24ToColor48, kColourBlock, {kStageColor24ToColor48, Block(PixelParams{kPixels})});
STAGE_BENCH(Stage05_Color24ToGray16, kColourBlock,
            {kStageColor24ToGray16, Block(ColorToGrayParams{kPixels, 0.212671, 0.71516, 0.072169, 0})});
STAGE_BENCH(Stage06_Color24ToGray8, kColourBlock,
            {kStageColor24ToGray8, Block(ColorToGrayParams{kPixels, 0.212671, 0.71516, 0.072169, 0})});
STAGE_BENCH(Stage12_Gray8ToGray16, kGrayBlock, {kStageGray8ToGray16, Block(PixelParams{kPixels})});
STAGE_BENCH(Stage13_Lineart, kGrayBlock, {kStageGray8ToLineart, Block(LineartParams{kPixels, 128})});
STAGE_BENCH(Stage14_Halftone, kGrayBlock, {kStageGray8ToHalftone, Block(HalftoneParams{kPixels, 0, 0, {}})});
STAGE_BENCH(Stage15_ErrorDiffusion, kGrayBlock, {kStageGray8ToErrorDiffusion, Block(PixelParams{kPixels})});
// Input is half the size of the colour data, 1.5 bytes per pixel: 7776 x 268 / 2 = 1041984 bytes.
STAGE_BENCH(Stage16_Q7YccToColor24, kEvenColourBlock / 2, {kStageQ7YccToColor24, Block(YccParts())});
STAGE_BENCH(Stage17_Color24ToQ7Ycc, kEvenColourBlock, {kStageColor24ToQ7Ycc, Block(YccParts())});
STAGE_BENCH(Stage18_ColorPack, kColourBlock, {kStageZl417ColorPack, Block(PixelParams{kPixels})});
STAGE_BENCH(Stage19_BilinearTo200Dpi, kColourBlock, {kStageBilinearScale, Block(ScaleTo(1728, 2200, true))});
STAGE_BENCH(Stage19_BilinearGrayTo150Dpi, kGrayBlock, {kStageBilinearScale, Block(ScaleTo(1296, 1650, false))});
STAGE_BENCH(Stage20_NearestTo200Dpi, kColourBlock, {kStageNearestScale, Block(ScaleTo(1728, 2200, true))});
STAGE_BENCH(Stage21_HqScaleUpTo400Dpi, kColourBlock, {kStageHighQualityScaleUp, Block(ScaleTo(3456, 4400, true))});
STAGE_BENCH(Stage22_CutImage, kColourBlock, {kStageCutImage, Block(CutColour())});
STAGE_BENCH(Stage23_LineDifference, kColourBlock, {kStageLineDifference, Block(LineDifferenceParams{kPixels, {0, 2, 4}})});
STAGE_BENCH(Stage26_ColorUnpack, kColourBlock, {kStageBackgroundColorUnpack, Block(PixelParams{kPixels})});
STAGE_BENCH(Stage28_SoftwareGammaColour, kColourBlock, {kStageSoftwareGamma, Block(Gamma(3))});
STAGE_BENCH(Stage28_SoftwareGammaGray, kGrayBlock, {kStageSoftwareGamma, Block(Gamma(1))});
// Four bytes per pixel over 269 / 2 = 134 rows, or 1389312 bytes.
STAGE_BENCH(Stage29_TansyYccToC24, std::uint64_t{kPixels} * 4 * (kBlockLines / 2),
            {kStageTansyYcc422ToC24, Block(YccParts())});
STAGE_BENCH(Stage30_TansyYccToGray, std::uint64_t{kPixels} * 4 * (kBlockLines / 2),
            {kStageTansyYcc422ToTrueGray, Block(TansyGrayParams{kPixels, 1, Curve()})});
// This case is 2580 pixels wide, not 2592, and the input size has to use the same width as the
// parameters.
STAGE_BENCH(Stage31_TansyCisPack, std::uint64_t{2580} * 3 * kBlockLines,
            {kStageTansyCisPack, Block(TansyCisPackParams{300, 3, 0, 2580, 0})});
// A lambda fills the fields by name: four sections of 648 pixels, in their natural order.
STAGE_BENCH(Stage32_QxCisPack, kColourBlock, {kStageQx7200RgbCisPack, [] {
              QxCisPackParams p{};
              p.dwPixelsPerSection = kPixels / 4;
              p.dwBytesPerPixel = 3;
              p.dwPixels = kPixels;
              p.bSectionOrder = {0, 1, 2, 3};
              return Block(p);
            }()});
STAGE_BENCH(Stage33_HorizontalMirrorColour, kColourBlock, {kStageHorizontalMirror, Block(MirrorParams{kPixels, 3})});
STAGE_BENCH(Stage33_HorizontalMirrorGray, kGrayBlock, {kStageHorizontalMirror, Block(MirrorParams{kPixels, 1})});
// The line length is given in bytes here, 7776, where the neighbouring cases pass pixels.
STAGE_BENCH(Stage34_Padding, kColourBlock, {kStageLeftRightPadding, Block(PaddingParams{kColourLine, 12, 12, 0xFF})});
STAGE_BENCH(StageFFFE_NoProcessing, kColourBlock, {kStageNoProcessing, Block(PixelParams{kPixels})});

// The model's standard front list for a bilevel request at 200 dpi: gamma,
// cut, bilinear to 200 dpi, colour to gray, error diffusion.
void BM_StandardFrontList(benchmark::State& state) {
  const CutImageParams cut = CutColour();
  // 2592 - 96 - 96 = 2400 pixels remain after the cut, and two thirds of that is 1600.
  const std::uint32_t kept = kPixels - cut.dwCutLeft - cut.dwCutRight;
  ScaleParams scale = ScaleTo(kept * 2 / 3, 2200, true);
  // ScaleTo assumes the full 2592 pixels, but the scaler runs after the cut and receives lines of
  // 2400.
  scale.dwSrcWidth = kept;
  // Each width must equal what the stage before it puts out: 2592 into gamma and cut, 2400 into
  // the scaler, 1600 into gray and error diffusion. Changing the cut or the scale means changing
  // the later widths too, which is why they are computed from kept.
  RunList(state,
          {{kStageSoftwareGamma, Block(Gamma(3))},
           {kStageCutImage, Block(cut)},
           {kStageBilinearScale, Block(scale)},
           {kStageColor24ToGray8, Block(ColorToGrayParams{kept * 2 / 3, 1, 0, 0, 0})},
           {kStageGray8ToErrorDiffusion, Block(PixelParams{kept * 2 / 3})}},
          kColourBlock);
}
BENCHMARK(BM_StandardFrontList);

}  // namespace
}  // namespace oemdriver::imageproc
