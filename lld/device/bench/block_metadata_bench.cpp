// The cost of one chunk's block metadata (hundreds per long page): the
// template filled with the current settings read anew (kept:0), the side's
// next chunk made from its last one's text as a device does (kept:1), and the
// template filled from kept settings, as for a side's first chunk (kept:2).
#include <benchmark/benchmark.h>

#include <string>

#include "common/xml/xml_parse.h"
#include "lld/device/block_metadata.h"
#include "lld/resources/xml_resources.h"
#include "lld/settings/current_settings.h"
#include "platform/text/utf.h"

namespace {

// The current settings of the stored description, as a device has them after opening.
std::u16string CurrentSettings() {
  std::optional<std::u16string> description = lld::LoadXmlResource(lld::AdapterResources(), lld::kSupportedSettingsResource);
  std::string utf8 = platform::utf16_to_utf8(description.value_or(u"")).value_or("");
  common::XmlError error;
  common::XmlDocPtr doc = common::ParseXml(utf8, common::XmlSource::Text, "", error);
  if (!doc) return u"";
  return platform::utf8_to_utf16(lld::DeriveCurrentSettings(doc.get()).value_or("")).value_or(u"");
}

// state.range(0): 0 reads the settings for every chunk, 1 keeps them and the
// last chunk's text, 2 keeps the settings only (each chunk of a new image).
void BM_BlockMetadataOfOneChunk(benchmark::State& state) {
  const std::u16string current = CurrentSettings();
  lld::BlockMetadataInput in;
  in.window.scan_parameter.XRes = in.window.scan_parameter.YRes = 300;
  in.window.scan_parameter.ScanMethod = 1;
  lld::SetWindowField(in.window, lld::kBytesPerLineOffset, 319);
  lld::SetWindowField(in.window, lld::kLinesToDeliverOffset, 3300);
  in.dwLines = 1643;
  in.job.dwFrontLines = 1643;
  in.strSourceID = "Feeder";
  std::string failure;
  lld::BlockMetadataCache kept;
  const platform::Bstr settings{current};
  for (auto _ : state) {
    if (state.range(0) == 2) ++in.job.dwImageNumber;
    std::optional<std::u16string> templateXml = lld::LoadXmlResource(lld::AdapterResources(), lld::kResultTemplateResource);
    platform::Bstr out;
    if (!templateXml || !(state.range(0) != 0
               ? lld::FillBlockMetadata(in, templateXml->c_str(), settings.get(), kept, out, failure)
               : lld::FillBlockMetadata(in, templateXml->c_str(), current.c_str(), out, failure))) {
      state.SkipWithError(("metadata failed: " + failure).c_str());
      return;
    }
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["current_settings_bytes"] = static_cast<double>(current.size() * 2);
}
BENCHMARK(BM_BlockMetadataOfOneChunk)->ArgName("kept")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
