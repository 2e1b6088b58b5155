// A chunk's result read as the HAL reads each one: the text loaded into a
// store kept from chunk to chunk and its fields asked by absolute path.
#include <benchmark/benchmark.h>

#include <string>

#include "common/xml/msxml6_store_stl.h"

namespace {

// Times one full pass over a chunk result: parse the text, then look up eight text fields and
// sixteen numbers by absolute path. The store and the output string live outside the timed loop,
// so each pass after the first reuses them, and LoadXML replaces the previous document. A failed
// load or a missing text field ends the run with an error, so that no time is reported for work
// that was not done.
const char kResult[] =
    "<Result><ErrorCode>0</ErrorCode><EstimateLength>3300</EstimateLength>"
    "<Address><Page>1</Page><Image>1</Image><Side>Front</Side><LineOffset>0</LineOffset>"
    "<NumberOfLines>137</NumberOfLines><ScanMode>Duplex</ScanMode><OverScan>Off</OverScan>"
    "<USB_VID>1234</USB_VID><USB_PID>5678</USB_PID><DocumentSource>ADF</DocumentSource>"
    "<ImageSource>Front</ImageSource><Stream>Color</Stream><ImageFromTheStream>1</ImageFromTheStream>"
    "<LinesPerSide>0</LinesPerSide><SideOrder>0</SideOrder></Address>"
    "<Format><Pixels>RGB</Pixels><Interleave>Pixel</Interleave><Alignment>1</Alignment>"
    "<Compression>None</Compression><LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder>"
    "<PixelGender>BlackIsZero</PixelGender><BitOrder>MSBFirst</BitOrder><BitsPerPixel>24</BitsPerPixel>"
    "<BytesPerLine>7650</BytesPerLine></Format>"
    "<ImageDimensions><Left>0</Left><Top>0</Top><Width>2550</Width><Length>0</Length></ImageDimensions>"
    "<Resolutions><X>300</X><Y>300</Y></Resolutions></Result>";

// Each of these must exist in kResult, or the run stops.
const char* const kTextPaths[] = {
    "/Result/Format/Compression", "/Result/Format/Pixels",      "/Result/Format/Interleave",
    "/Result/Format/LineOrder",   "/Result/Format/PixelOrder",  "/Result/Format/PixelGender",
    "/Result/Format/BitOrder",    "/Result/Address/Side",
};
// LinesPerSide is listed twice and is therefore looked up twice in each pass.
const char* const kNumberPaths[] = {
    "/Result/Address/LinesPerSide",    "/Result/Address/SideOrder",   "/Result/Format/Alignment",
    "/Result/Format/BytesPerLine",     "/Result/Address/Page",        "/Result/Address/Image",
    "/Result/ImageDimensions/Left",    "/Result/ImageDimensions/Top", "/Result/ImageDimensions/Width",
    "/Result/ImageDimensions/Length",  "/Result/Resolutions/X",       "/Result/Resolutions/Y",
    "/Result/Format/BitsPerPixel",     "/Result/Address/NumberOfLines", "/Result/Address/LinesPerSide",
    "/Result/Address/ImageFromTheStream",
};

void BM_ChunkResultRead(benchmark::State& state) {
  common::MSXML6StoreSTL store;
  std::string text;
  for (auto _ : state) {
    // Parsing is inside the timed part on purpose of the measure: the figure is load plus queries,
    // not queries alone.
    if (!store.LoadXML(kResult) || !store.GoToRoot()) {
      state.SkipWithError("the result did not load");
      return;
    }
    for (const char* path : kTextPaths) {
      if (!store.GetText(path, text)) {
        state.SkipWithError("a field is missing");
        return;
      }
    }
    int sum = 0;
    // A missing number adds -1 to the sum instead of stopping the run, so a mistyped path here
    // would go unnoticed.
    for (const char* path : kNumberPaths) sum += store.GetTextInt(path, -1);
    // Keeps the compiler from dropping the sum, which nothing else reads.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChunkResultRead)->Unit(benchmark::kMicrosecond);

}  // namespace
