// Reset, the supported and current documents, SetCurrent's commit and the
// getters of the settings model.
#include "lld/settings/scanner_settings_base.h"

#include <cstring>

#include "common/logging/func_trace.h"
#include "lld/settings/current_settings.h"
#include "lld/settings/disable_buttons.h"
#include "lld/settings/settings_validation.h"
#include "lld/settings/settings_xml.h"
#include "platform/text/utf.h"

namespace lld {
namespace {

// Builds each new state of the settings beside the old one and swaps it in only when it is
// complete. Reset starts from the stored resource, UpdateCurrent and SetCurrentText from a copy of
// m_Supported, so Reset has to succeed once before those two have a tree to copy. SetCurrentText
// first lets SettingsValidation mark the client's choices in its copy. All three end in Commit,
// which derives the current text, has the model's class convert it and then replaces tree and text
// together.
constexpr const char* kDocumentSources = "//Item[@Name=\"DocumentSource\"]";

// 1 for a feeder, 2 for a flatbed or transparency unit, 0 otherwise.
int SourceClass(const std::string& type) {
  if (type == "ADF") return 1;
  if (type == "Flatbed" || type == "Transparency") return 2;
  return 0;
}

}  // namespace

// Loads nothing: Reset calls pure virtual methods of the model's class, which cannot be reached
// while this base is still being constructed.
CMRVScannerSettingsBase::CMRVScannerSettingsBase(ResourceModule resources) : m_Resources(resources) {}

CMRVScannerSettingsBase::~CMRVScannerSettingsBase() = default;

// Deleting an element frees its whole subtree, so a list from one query could hold freed nodes;
// the search starts afresh after each deletion.
void RemoveModuleNodes(xmlDoc* doc) {
  // One at a time: a marked element may hold another.
  while (xmlNode* node = sx::SelectFirst(doc, nullptr, "/.//*[@ModuleID]")) sx::Delete(node);
}

bool CMRVScannerSettingsBase::PrepareSupported(xmlDoc* doc, const std::string& text) {
  // A machine that disables one of two document sources keeps the other alone.
  std::uint32_t flags = GetDisableButtonsFlags(m_strModelCode);
  // With a single source nothing is dropped, whatever the flags, so the document keeps at least
  // one.
  if (flags != 0 && sx::Select(doc, nullptr, kDocumentSources).size() > 1) {
    xmlNode* dropped = nullptr;
    // Bit 0x8000 drops the ADF; any other nonzero flags drop the flatbed or, where there is none,
    // the tray.
    if (flags & 0x8000) {
      dropped = sx::SelectFirst(doc, nullptr, "//Item[@Name=\"DocumentSource\"][@Type=\"ADF\"]");
    } else {
      dropped = sx::SelectFirst(doc, nullptr, "//Item[@Name=\"DocumentSource\"][@Type=\"Flatbed\"]");
      if (dropped == nullptr) dropped = sx::SelectFirst(doc, nullptr, "//Item[@Name=\"DocumentSource\"][@Type=\"Tray\"]");
    }
    if (dropped != nullptr) {
      sx::Delete(dropped);
      // With one source left the multi-source mode no longer applies, so SingleSource becomes both
      // the current and the default mode.
      if (xmlNode* multi = sx::SelectFirst(doc, nullptr, "//DocumentSourceModes//Value[.=\"FixedMultiSource\"]")) {
        sx::Delete(multi);
      }
      for (xmlNode* single : sx::Select(doc, nullptr, "//DocumentSourceModes//Value[.=\"SingleSource\"]")) {
        sx::SetAttr(single, "IsCurrent", "true");
        sx::SetAttr(single, "IsDefault", "true");
      }
    }
  }
  // Selected again because the deletion above may have freed a node of an earlier list.
  std::vector<xmlNode*> sources = sx::Select(doc, nullptr, kDocumentSources);
  std::optional<std::string> firstType = sources.empty() ? std::nullopt : sx::Attr(sources[0], "Type");
  if (!firstType) {
    KES_LOG_ERROR("Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text.c_str());
    return false;
  }
  int classes = SourceClass(*firstType);
  if (sources.size() > 1) classes += SourceClass(sx::Attr(sources[1], "Type").value_or(""));
  // The sum is 3 only for one source of each class: ADF and Flatbed give 1 + 2 = 3, while Flatbed
  // and Transparency give 4 and a lone Flatbed 2.
  m_bTwoSourceKinds = classes == 3;
  if (!ApplyNvData(doc)) {
    KES_LOG_ERROR("Reset failed because ApplyNvData() failed");
    return false;
  }
  return true;
}

bool CMRVScannerSettingsBase::Reset() {
  bool result = false;
  KES_TRACE_METHOD(trace, "Reset");
  if (trace) trace->SetReturnBool(&result, "this = %p", static_cast<void*>(this));
  std::optional<std::u16string> wide = LoadXmlResource(m_Resources, kSupportedSettingsResource);
  if (!wide) {
    KES_LOG_ERROR("Reset failed because CMRVBaseLLD::GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
    return result;
  }
  std::string text = platform::utf16_to_utf8(*wide).value_or("");
  common::XmlDocPtr doc = sx::Parse(text);
  if (!doc) {
    KES_LOG_ERROR("Reset failed because cannot parse IDR_XML_SUPPORTED_SETTINGS - %s", text.c_str());
    return result;
  }
  // PrepareSupported sets the flag before its last step that can fail, and Commit can fail after
  // it, so both failure paths put the old value back.
  bool twoKinds = m_bTwoSourceKinds;
  if (!PrepareSupported(doc.get(), text)) {
    m_bTwoSourceKinds = twoKinds;
    return result;
  }
  if (!Commit(std::move(doc))) {
    m_bTwoSourceKinds = twoKinds;
    KES_LOG_ERROR("Reset failed because UpdateCurrent() failed");
    return result;
  }
  result = true;
  return result;
}

platform::BSTR CMRVScannerSettingsBase::GetSupported() {
  KES_TRACE_METHOD(trace, "GetSupported");
  if (!IsReady()) return nullptr;
  std::optional<std::string> text = sx::Serialize(m_Supported.get());
  if (!text) return nullptr;
  std::optional<platform::Bstr> copy = platform::Bstr::from_utf8(*text);
  // release() hands the string to the caller, who must free it, unlike the pointer from
  // GetCurrent, which stays this object's.
  return copy ? copy->release() : nullptr;
}

bool CMRVScannerSettingsBase::Commit(common::XmlDocPtr supported) {
  std::optional<std::string> current = DeriveCurrentSettings(supported.get());
  if (!current) return false;
  // Made before the conversion, because ConvertXmlToSettings stores its results when it succeeds.
  // Nothing after it may fail, or the tables would no longer match the tree and text.
  std::optional<platform::Bstr> currentBstr = platform::Bstr::from_utf8(*current);
  if (!currentBstr) return false;
  // Makes SupportedForConversion return the new tree, so limits are read from it and not from the
  // one being replaced.
  m_pConverting = supported.get();
  bool converted = ConvertXmlToSettings(*current);
  // Cleared before the result is checked: on failure the tree is freed on return and the pointer
  // would dangle.
  m_pConverting = nullptr;
  if (!converted) {
    KES_LOG_ERROR("UpdateCurrent failed because ConvertXmlToSettings failed");
    return false;
  }
  m_Supported = std::move(supported);
  m_strCurrentText = std::move(*current);
  // Replaces the string GetCurrent hands out, so a pointer obtained from it must not be kept
  // across a commit.
  m_strCurrent = std::move(*currentBstr);
  return true;
}

bool CMRVScannerSettingsBase::UpdateCurrent() {
  bool result = false;
  KES_TRACE_METHOD(trace, "UpdateCurrent");
  if (trace) trace->SetReturnBool(&result, "this = %p", static_cast<void*>(this));
  if (!IsReady() || !m_Supported) return result;
  // Commit consumes its argument even when it fails, so it gets a copy and m_Supported survives.
  common::XmlDocPtr copy = sx::Copy(m_Supported.get());
  result = copy && Commit(std::move(copy));
  return result;
}

LLDError CMRVScannerSettingsBase::SetCurrent(platform::BSTR xml) {
  // The length comes from the BSTR itself, not from a search for a terminator; a null pointer
  // becomes an empty view.
  std::u16string_view wide = xml ? std::u16string_view(xml, platform::SysStringLen(xml)) : std::u16string_view();
  std::optional<std::string> text = platform::utf16_to_utf8(wide);
  if (!text) {
    KES_LOG_ERROR("SetCurrent cannot parse strSettings");
    return LLD_ERR_INVALID_XML;
  }
  return SetCurrentText(*text);
}

LLDError CMRVScannerSettingsBase::SetCurrentText(std::string_view xml) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "SetCurrent");
  if (trace) trace->SetReturnInt(&result, "xml bytes = %zu", xml.size());
  common::XmlDocPtr working = sx::Copy(m_Supported.get());
  if (!working) {
    KES_LOG_ERROR("SetCurrent cannot parse strXML");
    return result = LLD_ERR_UNEXPECTED;
  }
  // Removed from the copy alone, so a refused client document leaves them in m_Supported.
  RemoveModuleNodes(working.get());
  // Checked before parsing, so an oversized text costs no tree: 4194304 bytes are still parsed,
  // 4194305 give the same error as malformed XML.
  common::XmlDocPtr client = xml.size() <= kMaxSettingsDocumentBytes ? sx::Parse(xml) : nullptr;
  if (!client) {
    KES_LOG_ERROR("SetCurrent cannot parse strSettings");
    return result = LLD_ERR_INVALID_XML;
  }
  SettingsLog log(LogBlock(), "SetCurrent");
  SettingsValidation validation(log, working.get(), client.get(), m_Supported.get(), UsesWordGamma());
  result = validation.Run();
  // An adjusted document is committed like an accepted one, and its code is kept in result for the
  // client.
  if (result != LLD_OK && result != LLD_ERR_VALUE_ADJUSTED) return result;
  // Success frees the old tree that validation holds as its `before`; afterwards only Timeouts(),
  // which reads stored values, may be called on it.
  if (!Commit(std::move(working))) {
    KES_LOG_ERROR("SetCurrent failed because UpdateCurrent() failed");
    return result = LLD_ERR_UNEXPECTED;
  }
  // Stored once the settings are the device's own.
  if (validation.Timeouts().sleep) StorePowerSavingTime(*validation.Timeouts().sleep);
  if (validation.Timeouts().off) StorePowerOffTime(*validation.Timeouts().off);
  return result;
}

void CMRVScannerSettingsBase::GetGammaTable(std::uint8_t** red, std::uint8_t** green, std::uint8_t** blue,
                                            std::uint16_t* size, bool front) {
  KES_TRACE_METHOD(trace, "GetGammaTable");
  // The callers get pointers into these arrays, not copies, so the tables must not be used after
  // this object is gone.
  std::array<GammaTable, 3>& tables = front ? m_Tables[m_byActiveSource].front : m_Tables[m_byActiveSource].back;
  if (red) *red = tables[0].data();
  if (green) *green = tables[1].data();
  if (blue) *blue = tables[2].data();
  if (size) *size = UsesWordGamma() ? 512 : 256;
}

void CMRVScannerSettingsBase::GetMartix(std::uint16_t matrix[kMatrixEntries]) const {
  // The bound in the parameter is not enforced by the language; the caller must provide room for a
  // whole ColorMatrix.
  if (matrix != nullptr) std::memcpy(matrix, m_Tables[m_byActiveSource].matrix.data(), sizeof(ColorMatrix));
}

std::string CMRVScannerSettingsBase::GetSourceID() const { return m_Tables[m_byActiveSource].sourceId; }

bool CMRVScannerSettingsBase::ParseGamma(std::string_view text, GammaTable& table) {
  if (ParseGammaText(text, table, UsesWordGamma())) return true;
  // The length only selects the message here; ParseGammaText has already decided the outcome.
  KES_LOG_ERROR(text.size() < kMinGammaTextLength ? "ParseGamma failed because of wrong string length"
                                                  : "ParseGamma failed because of bad value");
  return false;
}

bool CMRVScannerSettingsBase::ParseMatrix(std::string_view text, ColorMatrix& matrix) {
  if (ParseMatrixText(text, matrix)) return true;
  KES_LOG_ERROR(text.size() < kMinMatrixTextLength ? "ParseMatrix failed because of wrong string length"
                                                   : "ParseMatrix failed because of bad value");
  return false;
}

}  // namespace lld
