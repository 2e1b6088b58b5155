// A colour page through the BMP writer (each line through its stream's tone
// table, copied into a memory stream) against a memcpy of the page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "modules/progress_view/bmp_page.h"

namespace {

using namespace progress_view;

// A memory stream whose room is kept from page to page: a new page empties it.
class MemoryStream final : public PageStream {
 public:
  // Writes over what is at the position and lengthens the stream only past its end: 54 bytes
  // written at the start of a 1000-byte stream leave its size at 1000.
  void Write(std::span<const std::uint8_t> bytes) override {
    // Grows to twice what is needed, so a page written line by line resizes only a few times.
    if (room_.size() < at_ + bytes.size()) room_.resize(2 * (at_ + bytes.size()));
    std::memcpy(room_.data() + at_, bytes.data(), bytes.size());
    at_ += bytes.size();
    size_ = std::max(size_, at_);
  }
  void SeekToStart() override { at_ = 0; }
  void SeekToEnd() override { at_ = size_; }
  // Resets the position and size but keeps the memory, so later pages of the same size need no
  // allocation.
  void Empty() { at_ = size_ = 0; }

 private:
  std::vector<std::uint8_t> room_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
};

class SinkCallback final : public PageCallback {
 public:
  void SetPageDimensions(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, std::int32_t) override {}
  // Hands out the same two streams for every page, emptied first, so one page's bytes do not pile
  // up behind the last one's.
  PageStreams GetPageStreams() override {
    front_->Empty();
    back_->Empty();
    return {front_, back_};
  }
  std::shared_ptr<MemoryStream> front_ = std::make_shared<MemoryStream>();
  std::shared_ptr<MemoryStream> back_ = std::make_shared<MemoryStream>();
  void SendProgress(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
};

// A letter page at 300 dpi, 24-bit, one line short of a multiple of 4 bytes.
constexpr int kWidth = 2551;
constexpr int kLines = 3300;

// Passes the whole page as a single block and ends it in each round. The writer, its streams and
// the tone settings are made before the loop and stay out of the timing.
void BM_PageThroughWriter(benchmark::State& state) {
  BlockFields f;
  f.pixelFormat = kFormatRGB;
  f.alignment = 1;
  f.width = kWidth;
  f.bitsPerPixel = 24;
  // Lines come unpadded at 2551 * 3 = 7653 bytes, whereas a BMP row is padded to a multiple of 4,
  // here 7656.
  f.bytesPerLine = kWidth * 3;
  f.numberOfLines = kLines;
  f.xResolution = f.yResolution = 300;
  f.boundaryLevel = 3;
  // Names the same source, image source and stream as the configuration below, by which the page
  // is to find its tone record.
  f.resultXml =
      "<Result><EstimateLength>3300</EstimateLength><Address><DocumentSource>Feeder</DocumentSource>"
      "<ImageSource>Front1</ImageSource><Stream>Color1</Stream></Address></Result>";
  std::vector<std::uint8_t> page(static_cast<std::size_t>(f.bytesPerLine) * kLines, 0x40);
  SinkCallback callback;
  ImageQualityConfiguration quality;
  quality.ReadImageQualityConfiguration(
      "<S><Item Name='DocumentSource' ID='Feeder'><Item Name='ImageSource' ID='Front1'>"
      "<Item Name='Stream' ID='Color1' Type='Color'><Format><Pixels><Enum><Value IsCurrent='true'>RGB</Value>"
      "</Enum></Pixels></Format><ImageQuality><Brightness><Range><Value>140</Value></Range></Brightness>"
      "<Gamma/></ImageQuality></Item></Item></Item></S>");
  // Without a record the run would not measure the tone table, so it ends with an error and gives
  // no figure.
  if (quality.GetConfig(f.resultXml) == nullptr) {
    state.SkipWithError("no tone record for the page");
    return;
  }
  BmpPageWriter writer(&callback, quality);
  for (auto _ : state) {
    writer.WriteImageItem(f, page);
    writer.EndPage();
  }
  // Counts the source bytes, 7653 * 3300 = 25254900 a page, as the memcpy run does, so the two
  // rates can be compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PageThroughWriter)->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state) {
  std::vector<std::uint8_t> from(static_cast<std::size_t>(kWidth) * 3 * kLines, 0x40);
  std::vector<std::uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    // Nothing reads the copy, so without this the compiler could drop the memcpy.
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

}  // namespace
