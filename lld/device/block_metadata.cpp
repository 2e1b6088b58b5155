// Block metadata of the chunks handed out by Read.
#include "lld/device/block_metadata.h"

#include "lld/device/oem_device.h"

namespace lld {

// Describes one chunk as XML for the caller: it loads the result template, gathers the window, job
// counters and device ids into one input, and has FillBlockMetadata fill the template. The output
// is set to null first, so a later failure leaves null there. On success the caller owns the
// string.
bool CMRVTavriumOEMLLD::GenerateMetaData(const WindowDescription& window, std::uint32_t dwLines, bool bEndOfImage,
                                         platform::BSTR* pstrMetaData, const std::string& strSourceID) {
  bool result = false;
  std::string resultText;
  KES_TRACE_METHOD(trace, "GenerateMetaData");
  if (trace) {
    trace->SetReturnBool(&result, "dwLines = %d, bEndOfImage = %d, pstrMetaData = 0x%X", static_cast<int>(dwLines),
                         bEndOfImage ? 1 : 0,
                         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pstrMetaData)));
    trace->AddOutputParams("*pstrMetaData = \r\n%s", &resultText, common::kTraceString, nullptr);
  }
  if (pstrMetaData == nullptr) return result;
  *pstrMetaData = nullptr;

  platform::Bstr templateXml;
  if (!GetXMLfromResources(m_Resources, templateXml.put(), kResultTemplateResource)) {
    KES_LOG_ERROR("GenerateMetaData failed because GetXMLfromResources() failed");
    return result;
  }
  // Used in place and not freed here.
  platform::BSTR current = m_pSettings->GetCurrent();
  if (current == nullptr) {
    KES_LOG_ERROR("GenerateMetaData failed because GetCurrent() failed");
    return result;
  }

  BlockMetadataInput in;
  in.window = window;
  in.dwLines = dwLines;
  in.bEndOfImage = bEndOfImage;
  in.strSourceID = strSourceID;
  in.job = m_job;
  in.ability = m_pSettings->GetAbilityBlock();
  in.dwVendorId = m_dwVendorId;
  in.dwProductId = m_dwProductId;
  platform::Bstr metadata;
  std::string failure;
  // The cache member lasts between calls, so a side's later chunks can reuse settings already
  // read.
  if (!FillBlockMetadata(in, templateXml.get(), current, m_MetadataSettings, metadata, failure)) {
    KES_LOG_ERROR("GenerateMetaData failed because %s", failure.c_str());
    return result;
  }
  // Must come before release(), which leaves metadata empty. The conversion is done only when
  // tracing.
  if (trace) resultText = metadata.to_utf8().value_or("");
  *pstrMetaData = metadata.release();
  result = true;
  return result;
}

}  // namespace lld
