// Init, the conversion of the selected document sources and the NVM time-outs.
#include "lld/settings/oem_settings.h"

#include "common/logging/func_trace.h"
#include "lld/settings/oem_settings_cache.h"
#include "lld/settings/settings_xml.h"

namespace lld {

// Connects a settings object with the process-wide ability and NVM caches and turns the current
// settings document into up to two scan windows with their tables. Init stores the versions and
// records first and then calls Reset. ConvertXmlToSettings picks the document sources that are
// set, puts the feeder first, runs ConvertXmlToSettingsForSource on each into local results and
// copies those to the object once all have succeeded. The NVM methods go straight to the shared
// cache, so a change shows in every settings object of the process.
CScannerSettings_TR_OEM::CScannerSettings_TR_OEM(ResourceModule resources) : CMRVScannerSettingsBase(resources) {}

CScannerSettings_TR_OEM::~CScannerSettings_TR_OEM() = default;

bool CScannerSettings_TR_OEM::Init(const OEM_ScannerAbilityEx& ability, const OEM_NVMData& nvm,
                                   const std::string& twainDsVersion, const std::string& driverVersion) {
  bool result = false;
  KES_TRACE_METHOD(trace, "Init");
  if (trace) {
    trace->SetReturnBool(&result, "TavriumInq.ScannerCapability = 0x%08X,  TavriumNVMData.BornDay = %d",
                         static_cast<unsigned>(ability.ScannerCapability), static_cast<int>(nvm.BornDay));
  }
  m_strTwainDsVersion = twainDsVersion;
  m_strDriverVersion = driverVersion;
  SetAbilityCache(ability);
  SetNvmCache(nvm);
  result = Reset();
  // After a failed Reset the new records stay in the caches, and the initialized mark keeps
  // whatever state it had before.
  if (result) {
    MarkSettingsCacheInitialized();
  } else {
    KES_LOG_ERROR("Init failed because Reset() failed");
  }
  return result;
}

void CScannerSettings_TR_OEM::StorePowerSavingTime(std::uint16_t minutes) {
  // Changes one field under the cache's lock. Reading the record and writing it back in two calls
  // could lose a change made to another field in between.
  UpdateNvmCache([minutes](OEM_NVMData& nvm) { nvm.PowerSavingTime = minutes; });
}

void CScannerSettings_TR_OEM::StorePowerOffTime(std::uint16_t minutes) {
  UpdateNvmCache([minutes](OEM_NVMData& nvm) { nvm.PowerOffTime = minutes; });
}

void CScannerSettings_TR_OEM::SetNVRAMBlock(const OEM_NVMData& nvm) { SetNvmCache(nvm); }
OEM_NVMData CScannerSettings_TR_OEM::GetNVRAMBlock() const { return GetNvmCache(); }
OEM_ScannerAbilityEx CScannerSettings_TR_OEM::GetAbilityBlock() const { return GetAbilityCache(); }
// Answers for the process, not for this object: true once the Init of any settings object has
// succeeded.
bool CScannerSettings_TR_OEM::IsInitialized() const { return IsSettingsCacheInitialized(); }
std::uint16_t CScannerSettings_TR_OEM::GetStoredPowerOffTime() const { return GetNvmCache().PowerOffTime; }

bool CScannerSettings_TR_OEM::ConvertXmlToSettings(const std::string& current) {
  bool result = false;
  KES_TRACE_METHOD(trace, "ConvertXmlToSettings");
  if (trace) trace->SetReturnBool(&result, "current bytes = %zu", current.size());
  common::XmlDocPtr doc = sx::Parse(current);
  if (!doc) {
    KES_LOG_ERROR("ConvertXmlToSettings failed to parse strCurrentSettings");
    return result;
  }
  std::vector<xmlNode*> sources = sx::Select(doc.get(), nullptr, "//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]");
  if (sources.empty()) {
    KES_LOG_ERROR("ConvertXmlToSettings cannot find current DocumentSource");
    return result;
  }
  // Only the conversion of a feeder sets this again. Without the reset, a document with just a
  // flatbed would keep the answer of an earlier document.
  m_bAutoFeedOff = false;
  bool secondConverted = false;
  if (sources.size() > 1) {
    std::optional<std::string> secondType = sx::Attr(sources[1], "Type");
    if (!secondType) {
      KES_LOG_ERROR("ConvertXmlToSettings cannot find DocumentSource type");
      // With two sources the feeder lands in slot 0, the slot that m_byActiveSource selects below
      // and that IsNotContinuous reads.
      return result;
    }
    // The feeder goes first.
    if (*secondType == "Feeder") std::swap(sources[0], sources[1]);
  }
  std::array<SourceResult, 2> converted;
  // There are two slots, so a third source that is set would be ignored.
  std::size_t count = std::min<std::size_t>(sources.size(), 2);
  for (std::size_t k = 0; k < count; ++k) {
    std::optional<std::string> id = sx::Attr(sources[k], "ID");
    std::optional<std::string> type = sx::Attr(sources[k], "Type");
    if (!id || !type) {
      KES_LOG_ERROR("ConvertXmlToSettings cannot find DocumentSource type");
      return result;
    }
    if (!ConvertXmlToSettingsForSource(doc.get(), sources[k], *type == "Flatbed", converted[k])) return result;
    converted[k].tables.sourceId = *id;
  }
  secondConverted = count > 1;
  // All or nothing: only now does the object take the results.
  m_byActiveSource = 0;
  for (std::size_t k = 0; k < count; ++k) {
    m_Windows[k] = converted[k].window;
    m_Tables[k] = converted[k].tables;
  }
  // With a single source, slot 1 keeps what an earlier conversion left there, so this flag and not
  // the slot's content tells whether a second source counts. It is also false when auto feed is
  // off and m_bTwoSourceKinds is set, although slot 1 was filled.
  m_bSecondSourceConverted = secondConverted && !(m_bAutoFeedOff && m_bTwoSourceKinds);
  result = true;
  return result;
}

}  // namespace lld
