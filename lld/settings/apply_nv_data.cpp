// The scanner's own values (NVM counters and dates, serial number, versions,
// power limits) into the hardware settings of a supported document.
#include <cstring>

#include "common/logging/func_trace.h"
#include "common/util/format.h"
#include "lld/device/power_limits.h"
#include "lld/settings/decimal_value.h"
#include "lld/settings/oem_settings.h"
#include "lld/settings/oem_settings_cache.h"
#include "lld/settings/settings_xml.h"

namespace lld {
namespace {

// Copies the cached NVM record, ability bytes and power limits, with the object's own identity
// fields, into each HardwareSettings element of a document. The caches are read once before the
// loop, so all such elements get the same values. Time-outs and counters fill only what the
// document already has, while missing identity elements are added. A failed write can end the work
// midway, and the edits made until then stay in the document.
constexpr std::size_t kRevisionOffset = 32;
constexpr std::size_t kRevisionBytes = 8;

// Bytes of a device record up to the first zero, one character each; bytes
// that XML text cannot hold become '?'.
std::string DeviceText(const void* bytes, std::size_t size) {
  std::string text;
  const auto* p = static_cast<const unsigned char*>(bytes);
  // The size bound ends a field that fills its whole array and has no closing zero.
  for (std::size_t i = 0; i < size && p[i] != 0; ++i) text.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?');
  return text;
}

std::string Decimal(unsigned long long value) {
  std::string text;
  return common::FormatStringC(text, "%llu", value);
}

bool HoldsNumber(const xmlNode* element) {
  std::optional<MicroValue> value = ParseDecimalMicros(sx::Text(element));
  // A number with a fraction leaves a remainder and is refused, as is text that does not parse.
  return value && value->micros % kMicrosPerUnit == 0;
}

// The time-out's limits and the minutes the scanner has.
void ApplyTimeout(xmlNode* settings, const char* name, std::uint16_t minimum, std::uint16_t maximum,
                  std::uint16_t defaults, std::uint16_t minutes) {
  xmlNode* value = sx::SelectFirst(settings->doc, settings, std::string(name) + "/Range/Value");
  // A document may leave out either time-out; the missing one is skipped and not created.
  if (value == nullptr) return;
  sx::SetAttr(value, "Minimum", Decimal(minimum));
  sx::SetAttr(value, "Maximum", Decimal(maximum));
  sx::SetAttr(value, "Default", Decimal(defaults));
  sx::SetText(value, Decimal(minutes));
}

}  // namespace

bool CScannerSettings_TR_OEM::ApplyNvData(xmlDoc* supported) {
  // The trace keeps the address of this variable, so it is declared before the trace and every
  // exit returns it.
  bool result = false;
  KES_TRACE_METHOD(trace, "ApplyNvData");
  if (trace) trace->SetReturnBool(&result, "supported = %p", static_cast<void*>(supported));
  const OEM_NVMData nvm = GetNvmCache();
  const OEM_ScannerAbilityEx ability = GetAbilityCache();
  const PowerTimeoutLimits limits = GetPowerLimits();
  // Cleared first so that a document without the element does not keep the text of an earlier
  // call.
  m_strDefaultFirmwareVersion.clear();
  for (xmlNode* settings : sx::Select(supported, nullptr, "//HardwareSettings")) {
    ApplyTimeout(settings, "SleepTimeout", limits.sleepMinimum, limits.sleepMaximum, limits.sleepDefault,
                 std::uint16_t{nvm.PowerSavingTime});
    ApplyTimeout(settings, "OffTimeout", limits.offMinimum, limits.offMaximum, limits.offDefault,
                 std::uint16_t{nvm.PowerOffTime});

    // Copied by value: the record's fields are not aligned.
    using Count = unsigned long long;
    // Both ADF counts are widened before they are added, so the sum cannot wrap in a narrower
    // type.
    const std::pair<const char*, Count> counters[] = {
        {"PadScanCount", Count{nvm.PadScanCount}},
        {"RollerScanCount", Count{nvm.RollerCount}},
        {"ADFCount", Count{nvm.ADFSingleModeScanCount} + Count{nvm.ADFDuplexModeScanCount}},
        {"ADFSimplexCount", Count{nvm.ADFSingleModeScanCount}},
        {"ADFDuplexCount", Count{nvm.ADFDuplexModeScanCount}},
        {"ADFMultifeedCount", Count{nvm.MultifeedCount}},
        {"ADFJamCount", Count{nvm.JamCount}},
        {"FlatbedScanCount", Count{nvm.FlatbedScanCount}},
    };
    for (const auto& [name, count] : counters) {
      xmlNode* element = sx::Child(settings, name);
      // The document decides which counters it shows: an absent one, or one whose present text is
      // no whole number, stays as it is.
      if (element == nullptr || !HoldsNumber(element)) continue;
      if (!sx::SetText(element, Decimal(count))) {
        KES_LOG_ERROR("ApplyNvData failed to set %s = %llu", name, count);
        // Only a failed flatbed count is tolerated; any other counter ends the call with false.
        if (std::strcmp(name, "FlatbedScanCount") != 0) return result;
      }
    }

    std::string manufactured, firstScan;
    // Zero padding keeps the width fixed: year 2009, month 3, day 7 becomes "2009 03 07".
    common::FormatStringC(manufactured, "%4.4d %2.2d %2.2d", nvm.BornYear, nvm.BornMonth, nvm.BornDay);
    common::FormatStringC(firstScan, "%4.4d %2.2d %2.2d", nvm.FirstScanYear, nvm.FirstScanMonth, nvm.FirstScanDay);
    // The firmware version is read from bytes 32 to 39 of the ability record, and the serial
    // number from at most the whole SN array.
    const std::pair<const char*, std::string> identity[] = {
        {"ProductName", m_strProductName},
        {"VendorName", m_strVendorName},
        {"VendorID", Decimal(m_dwVendorId)},
        {"ModelID", Decimal(m_dwProductId)},
        {"ScannerModel", m_strModelCode},
        {"SerialNumber", DeviceText(nvm.SN, sizeof nvm.SN)},
        {"FirmwareVersion", DeviceText(ability.bytes + kRevisionOffset, kRevisionBytes)},
        {"DriverVersion", m_strDriverVersion},
        {"TWAINDSVersion", m_strTwainDsVersion},
        {"DateOfManufacture", manufactured},
        {"DateOfFirstScan", firstScan},
    };
    for (const auto& [name, text] : identity) {
      xmlNode* element = sx::Child(settings, name);
      if (element == nullptr) element = sx::AddChild(settings, name);
      if (element == nullptr || !sx::SetText(element, text)) {
        KES_LOG_ERROR("ApplyNvData failed to set %s = %s", name, text.c_str());
        return result;
      }
    }
    // With several HardwareSettings elements, the last one that has this child decides the stored
    // version.
    if (xmlNode* defaults = sx::Child(settings, "DefaultFirmwareVersion")) m_strDefaultFirmwareVersion = sx::Text(defaults);
    if (xmlNode* update = sx::Child(settings, "CanUpdateFirmware")) sx::SetText(update, m_bCanUpdateFirmware ? "1" : "0");
  }
  // Reached also when the document has no HardwareSettings element, so true does not prove that
  // something was written.
  result = true;
  return result;
}

}  // namespace lld
