// The device object's maintenance controls that run on the caller's thread:
// counter reset, named controls, the paper sensor and the buttons.
#include <cstring>

#include "lld/device/maintenance_xml.h"
#include "lld/device/device_text.h"
#include "lld/device/oem_device.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/settings/oem_settings_cache.h"
#include "lld/settings/settings_xml.h"
#include "platform/text/utf.h"

namespace lld {

namespace {

// Offsets are bytes from the start of the NVM record, and each counter takes four. Some, such as
// 73, are not multiples of four, so counters are written with memcpy.
struct CounterField {
  const char* name;
  std::size_t offset;
};

// The usage counters a client may reset, by their element in the information text.
constexpr CounterField kCounters[] = {
    {"PadScanCount", 0},     {"ADFSimplexCount", 4},    {"ADFDuplexCount", 8}, {"FlatbedScanCount", 12},
    {"RollerScanCount", 73}, {"ADFMultifeedCount", 77}, {"ADFJamCount", 81},
};

// A null string and one that isn't valid UTF-16 both come out empty, which SelectElement treats as
// no match.
std::string Utf8(platform::BSTR text) {
  if (text == nullptr) return {};
  return platform::utf16_to_utf8(std::u16string_view(text, platform::SysStringLen(text))).value_or("");
}

// The element an XPath of the client selects; null for none or a bad path.
xmlNode* SelectElement(xmlDoc* doc, platform::BSTR xpath) {
  const std::string path = Utf8(xpath);
  if (path.empty()) return nullptr;
  return sx::SelectFirst(doc, nullptr, path);
}

// The wrapper's reason for a call that failed: never 0, since it did fail.
LLDError LastFailure() {
  const LLDError error = g_TavriumOEMScanner.GetLastLLDError();
  return error != LLD_OK ? error : LLD_ERR_GENERIC;
}

// The caller must have checked that four bytes are there; copying them puts no alignment demand on
// the client's buffer.
std::uint32_t ReadValue(const void* buffer) {
  std::uint32_t value = 0;
  std::memcpy(&value, buffer, 4);
  return value;
}

}  // namespace

// Reloads only when the wrapper asks for it and m_bRearrivalNotice is set. PollSensor and
// PollButtons call it just before they use the scanner, so a poll is what picks up a pending
// reload.
void CMRVTavriumOEMLLD::ReloadIfNeeded() {
  if (g_TavriumOEMScanner.IsReloadNeeded() && m_bRearrivalNotice) {
    g_TavriumOEMScanner.ReloadLLD(m_strDevicePath, m_strOemLibraryName, m_dwVendorId, m_dwProductId, m_bRearGamma);
  }
}

// The client names a counter by an XPath into the information text. The selected element's name is
// looked up in kCounters, four bytes at its offset are cleared in a copy of the record, and the
// whole record is written back.
LLDError CMRVTavriumOEMLLD::ResetScannerCounter(const void* pvBufIn, std::size_t stSizeIn, platform::BSTR strCounter) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "ResetScannerCounter");
  if (trace) {
    trace->SetReturnInt(&result, "pIn = 0x%p, stSizeIn = 0x%X, strCounter = %s", pvBufIn,
                        static_cast<unsigned>(stSizeIn), Utf8(strCounter).c_str());
  }
  if (m_ulStatus != kStatusLocked) {
    KES_LOG_ERROR("ResetScannerCounter failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  // The size is checked before the value is read.
  if (pvBufIn == nullptr || stSizeIn < 4) {
    KES_LOG_ERROR("ResetScannerCounter failed because stSizeIn = %d", static_cast<int>(stSizeIn));
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  const std::uint32_t value = ReadValue(pvBufIn);
  // 0 is the only value accepted: a counter can be reset but not set to a number.
  if (value != 0) {
    KES_LOG_ERROR("ResetScannerCounter failed because *pIn = %d", static_cast<int>(value));
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  platform::Bstr info;
  // As the scanner is locked here, this tries to read the record from the scanner and, if that
  // works, refreshes the cache too.
  result = GetScannerInfoString(info.put());
  if (result != LLD_OK) {
    KES_LOG_ERROR("ResetScannerCounter failed because GetScannerInfoString failed");
    return result;
  }
  common::XmlDocPtr doc = sx::Parse(info.to_utf8().value_or(""));
  if (doc == nullptr) {
    KES_LOG_ERROR("ResetScannerCounter failed because ParseXML failed");
    result = LLD_ERR_UNEXPECTED;
    return result;
  }
  xmlNode* node = SelectElement(doc.get(), strCounter);
  if (node == nullptr) {
    KES_LOG_ERROR("ResetScannerCounter failed because SetContext failed - %s", Utf8(strCounter).c_str());
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  // The element's name decides, not the path, so different XPaths to the same element work alike.
  // A path to another element, such as ProductName, selects a node but fails the lookup.
  const std::string name = sx::Name(node);
  const CounterField* counter = nullptr;
  for (const CounterField& field : kCounters) {
    if (name == field.name) counter = &field;
  }
  if (counter == nullptr) {
    KES_LOG_ERROR("ResetScannerCounter failed because of unsupported counter - %s", name.c_str());
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  OEM_NVMData nvm = m_pSettings->GetNVRAMBlock();
  // For ADFJamCount this clears bytes 81 to 84; the rest of the record goes back as it was.
  std::memcpy(nvm.bytes + counter->offset, &value, 4);
  if (!g_TavriumOEMScanner.WriteNVMRecord(nvm)) {
    result = LastFailure();
    KES_LOG_ERROR("ResetScannerCounter failed because SendNVRAM failed");
    return result;
  }
  // Stored only after the scanner took the record, so a failed write leaves the settings with the
  // old counter.
  m_pSettings->SetNVRAMBlock(nvm);
  return result;
}

// The client selects an element of the supported-settings text by XPath. Its Name attribute must
// be "Control", and its Type picks the action, so a control that text doesn't list can't be run.
LLDError CMRVTavriumOEMLLD::ExecControl(const void* pvBufIn, std::size_t stSizeIn, platform::BSTR strControl) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "ExecControl");
  if (trace) {
    trace->SetReturnInt(&result, "pIn = 0x%p, stSizeIn = 0x%X, strControl = %s", pvBufIn,
                        static_cast<unsigned>(stSizeIn), Utf8(strControl).c_str());
  }
  if (m_ulStatus != kStatusLocked) {
    KES_LOG_ERROR("ExecControl failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  // The four input bytes are required for every control, though only "Lamp" uses their value.
  if (pvBufIn == nullptr || stSizeIn < 4) {
    KES_LOG_ERROR("ExecControl failed because stSizeIn = %d", static_cast<int>(stSizeIn));
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  // Attaching makes this object the string's owner, so each return below frees it.
  platform::Bstr supported = platform::Bstr::attach(m_pSettings->GetSupported());
  if (supported.is_null()) {
    KES_LOG_ERROR("ExecControl failed because GetSupported failed");
    result = LLD_ERR_UNEXPECTED;
    return result;
  }
  common::XmlDocPtr doc = sx::Parse(supported.to_utf8().value_or(""));
  if (doc == nullptr) {
    KES_LOG_ERROR("ExecControl failed because ParseXML failed");
    result = LLD_ERR_UNEXPECTED;
    return result;
  }
  xmlNode* node = SelectElement(doc.get(), strControl);
  if (node == nullptr) {
    KES_LOG_ERROR("ExecControl failed because SetContext failed - %s", Utf8(strControl).c_str());
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  const std::optional<std::string> name = sx::Attr(node, "Name");
  if (!name) {
    KES_LOG_ERROR("ExecControl failed because GetAttribute Name");
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  if (*name != "Control") {
    KES_LOG_ERROR("ExecControl failed because of unsupported function - %s", name->c_str());
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  const std::optional<std::string> type = sx::Attr(node, "Type");
  if (!type) {
    KES_LOG_ERROR("ExecControl failed because GetAttribute \"Type\" failed");
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  if (*type == "Load") {
    // MediaCheck needs somewhere to put its status, but the value is not looked at: "Load"
    // succeeds when the call does.
    std::uint8_t status = 0;
    // The engine's mutex is taken here and the lock handed over to MediaCheck as a temporary, so
    // this method holds nothing afterwards.
    if (!g_TavriumOEMScanner.MediaCheck(std::unique_lock<std::recursive_mutex>(g_TavriumOEMScanner.EngineLock()),
                                        status)) {
      result = LastFailure();
      KES_LOG_ERROR("ExecControl failed because MediaCheck failed with %d", result);
    }
  } else if (*type == "Lamp") {
    // Any nonzero input is passed on as true, 0 as false.
    if (!g_TavriumOEMScanner.LampControl(ReadValue(pvBufIn) != 0)) {
      result = LastFailure();
      KES_LOG_ERROR("ExecControl failed because LampControl() failed");
    }
  } else {
    KES_LOG_ERROR("ExecControl failed because of unsupported control");
    result = LLD_ERR_INVALID_XML_VALUE;
  }
  return result;
}

// Checks in the supported-settings text that strSensor selects a pollable media sensor belonging
// to a feeder, and only then asks the scanner whether paper is present. The answer is 1 or 0 in
// the first four bytes of pvBufOut.
LLDError CMRVTavriumOEMLLD::PollSensor(void* pvBufOut, std::size_t* pstOutBuffSize, platform::BSTR strSensor) {
  LLDError result = LLD_OK;
  // Declared ahead of the trace, which keeps its address: locals are destroyed in reverse order,
  // so the value is still there when the trace ends.
  std::uint32_t state = 0;
  KES_TRACE_METHOD(trace, "PollSensor");
  if (trace) {
    trace->SetReturnInt(&result, "pulState = 0x%p, strSensor = %s", pvBufOut, Utf8(strSensor).c_str());
    trace->AddOutputParams("*pulState = %d", &state, common::kTraceUInt32, nullptr);
  }
  if (pvBufOut == nullptr || pstOutBuffSize == nullptr || *pstOutBuffSize < 4) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  // Writes 0 before the remaining checks, so after any later failure the buffer reads as no paper.
  std::memcpy(pvBufOut, &state, 4);
  // Every status from kStatusLocked upward will do, whereas ExecControl accepts kStatusLocked
  // alone.
  if (m_ulStatus < kStatusLocked) {
    KES_LOG_ERROR("PollSensor failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  platform::Bstr supported = platform::Bstr::attach(m_pSettings->GetSupported());
  if (supported.is_null()) {
    KES_LOG_ERROR("PollSensor failed because GetSupported failed");
    result = LLD_ERR_UNEXPECTED;
    return result;
  }
  common::XmlDocPtr doc = sx::Parse(supported.to_utf8().value_or(""));
  // A text that can't be parsed gives a null sensor too, so it ends in the same error as a bad
  // path.
  xmlNode* sensor = doc != nullptr ? SelectElement(doc.get(), strSensor) : nullptr;
  if (sensor == nullptr || !sx::AttrIs(sensor, "Usage", "Poll") || !sx::AttrIs(sensor, "Type", "Media")) {
    KES_LOG_ERROR("PollSensor failed because of unrecognized sensor type or bad XPath");
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  // Sensor item, its list, the Sensors element, then the document source.
  xmlNode* source = sensor;
  // Climbs exactly three parents. The root element's parent is the document node, not an element,
  // so a sensor nested less deeply ends as null and is refused below.
  for (int level = 0; level < 3 && source != nullptr; ++level) {
    source = source->parent != nullptr && source->parent->type == XML_ELEMENT_NODE ? source->parent : nullptr;
  }
  // Both spellings of a feeder are accepted; a sensor under any other source is refused before the
  // scanner is touched.
  if (source == nullptr || !(sx::AttrIs(source, "Type", "ADF") || sx::AttrIs(source, "Type", "Feeder"))) {
    KES_LOG_ERROR("PollSensor failed because of unsupported document source");
    result = LLD_ERR_INVALID_XML_VALUE;
    return result;
  }
  ReloadIfNeeded();
  bool present = false;
  if (!g_TavriumOEMScanner.PollPaperPresent(present)) {
    result = LastFailure();
    KES_LOG_ERROR("PollSensor failed because MediaCheck failed with %d", result);
    return result;
  }
  // Sets the local as well as the buffer, since the trace reports the local.
  state = present ? 1 : 0;
  std::memcpy(pvBufOut, &state, 4);
  return result;
}

// Works from kStatusOpen upward, so unlike the other controls here it needs no lock by the caller.
// The answer is an XML text built from the button, the kind of press and the function.
LLDError CMRVTavriumOEMLLD::PollButtons(platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "PollButtons");
  if (trace) trace->SetReturnInt(&result, "pstrOut = 0x%p", static_cast<void*>(pstrOut));
  if (pstrOut == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  *pstrOut = nullptr;
  if (m_ulStatus < kStatusOpen) {
    KES_LOG_ERROR("PollButtons failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  ReloadIfNeeded();
  // These starting values reach BuildButtonsXml unchanged wherever a successful poll doesn't fill
  // them in.
  int button = -1;
  bool longPress = false;
  int function = -1;
  if (!g_TavriumOEMScanner.PollButtons(button, longPress, function)) {
    // Taken from LastFailure, so a failed poll can't come back as LLD_OK with a null text.
    result = LastFailure();
    KES_LOG_ERROR("PollButtons failed because g_TavriumOEMScanner.PollButtons failed with %d", result);
    return result;
  }
  result = TextToBstr(BuildButtonsXml(button, longPress, function), pstrOut);
  return result;
}

}  // namespace lld
