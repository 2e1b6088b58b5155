// The device object's configuration read: the ability and NVM records, the
// power time-outs kept within the model's limits, and the settings' records.
#include <algorithm>
#include <cstring>

#include "lld/device/oem_device.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/settings/oem_settings_cache.h"

namespace lld {

namespace {

constexpr std::size_t kCapabilityOffset = 133;
// HasPowerOffTimer compares against the whole mask, 0xA00, so a capability word with just one of
// the two bits set counts as no timer.
constexpr std::uint32_t kPowerOffTimerBits = 0x200 | 0x800;
constexpr std::size_t kFirmwareOffset = 32;
constexpr std::size_t kFirmwareChars = 8;
constexpr std::size_t kSerialOffset = 46;
constexpr std::size_t kSerialChars = 24;

// Bytes up to the first zero, at most `limit`.
std::string RecordText(const std::uint8_t* bytes, std::size_t limit) {
  // A text that fills its field has no closing zero; the limit then ends it, so an 8-character
  // firmware revision is read in full and no byte after it.
  std::size_t length = 0;
  while (length < limit && bytes[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

bool HasPowerOffTimer(const OEM_ScannerAbilityEx& ability) {
  std::uint32_t word = 0;
  // Offset 133 is not a multiple of four, so the word is copied out instead of being read through
  // a pointer cast.
  std::memcpy(&word, ability.bytes + kCapabilityOffset, sizeof word);
  return (word & kPowerOffTimerBits) == kPowerOffTimerBits;
}

// Sets a field of the result only where the stored value has to change; GetScannerCfg sends the
// fields that are 0 or more. In limitFlags, 2 turns the sleep limits on and 1 the off limits.
PowerTimeoutCorrection CorrectPowerTimeouts(std::uint16_t storedSleep, std::uint16_t storedOff,
                                            const PowerTimeoutLimits& limits, std::uint32_t limitFlags,
                                            bool offTimerSupported, bool powerOffDisabled) {
  PowerTimeoutCorrection out;
  std::uint16_t sleep = storedSleep;
  if ((limitFlags & 2) != 0) {
    // The minimum is applied last, so it wins should the two limits ever contradict each other.
    if (sleep > limits.sleepMaximum) sleep = limits.sleepMaximum;
    if (sleep < limits.sleepMinimum) sleep = limits.sleepMinimum;
    if (sleep != storedSleep) out.sleep = sleep;
  }
  if (!offTimerSupported) return out;
  // Tested before the off limits' flag: a disabled power-off becomes 0 even when no limits apply,
  // and the minimum below can't raise it again.
  if (powerOffDisabled) {
    if (storedOff != 0) out.off = 0;
    return out;
  }
  if ((limitFlags & 1) == 0) return out;
  // With limits 5 to 60, a stored 0 becomes 5 and 90 becomes 60. If the corrected sleep time-out
  // is 15, the 5 is then raised to 15.
  std::uint16_t target = storedOff > limits.offMaximum ? limits.offMaximum : std::max(storedOff, limits.offMinimum);
  // The scanner can't switch off before it has gone to sleep.
  if (target != 0 && (limitFlags & 2) != 0) target = std::max(target, sleep);
  if (target != storedOff) out.off = target;
  return out;
}

// Without exclusive access the cached records are used and nothing is sent; with it, both records
// are read and the time-outs corrected before the settings see them.
LLDError CMRVTavriumOEMLLD::GetScannerCfg(bool bExclusive) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "GetScannerCfg");
  if (trace) trace->SetReturnInt(&result, nullptr);
  OEM_ScannerAbilityEx ability{};
  OEM_NVMData nvm{};
  if (!bExclusive) {
    ability = GetAbilityCache();
    nvm = GetNvmCache();
  } else {
    if (!g_TavriumOEMScanner.ReadAbility(ability)) {
      KES_LOG_ERROR("GetScannerCfg failed because g_TavriumOEMScanner.Inquiry faild");
      result = g_TavriumOEMScanner.GetLastLLDError();
      return result;
    }
    OnFirmwareRevision(RecordText(ability.bytes + kFirmwareOffset, kFirmwareChars));
    if (!g_TavriumOEMScanner.ReadNVM(nvm)) {
      // A failed NVM read is fatal only while the settings have no earlier record to fall back on.
      if (!m_pSettings->IsInitialized()) {
        KES_LOG_ERROR("GetScannerCfg failed because g_TavriumOEMScanner.ReadNVRAM faild");
        result = g_TavriumOEMScanner.GetLastLLDError();
        return result;
      }
      nvm = GetNvmCache();
    }
    const std::uint32_t flags = GetPowerTimeoutLimits();
    // The off time-out rules follow the record just read, so the first open
    // of a process enforces them as every later one does.
    const PowerTimeoutCorrection fix = CorrectPowerTimeouts(nvm.PowerSavingTime, nvm.PowerOffTime, GetPowerLimits(),
                                                            flags, IsPowerOffTimerSupported(ability),
                                                            IsPowerOffDisabled());
    // A time-out the scanner refuses stays as the scanner has it.
    if (fix.sleep >= 0 && g_TavriumOEMScanner.SendPowerSavingTime(static_cast<std::uint16_t>(fix.sleep))) {
      nvm.PowerSavingTime = static_cast<std::uint16_t>(fix.sleep);
    }
    // 0 is a real correction here, meaning power-off disabled, so the test must stay >= 0.
    if (fix.off >= 0 && g_TavriumOEMScanner.SendPowerOffTime(static_cast<std::uint16_t>(fix.off))) {
      nvm.PowerOffTime = static_cast<std::uint16_t>(fix.off);
    }
  }
  m_pSettings->SetCanUpdateFirmware(CanUpdateFirmware());
  if (!m_pSettings->Init(ability, nvm, m_strTwainDsVersion, m_strDriverVersion)) {
    KES_LOG_ERROR("GetScannerCfg failed because m_pSettings->Init() failed");
    result = LLD_ERR_UNEXPECTED;
    return result;
  }
  // Taken only after Init succeeded, so a failed call leaves the earlier texts for BuildInfoText.
  m_strUnit = RecordText(nvm.bytes + kSerialOffset, kSerialChars);
  m_strFirmwareVersion = RecordText(ability.bytes + kFirmwareOffset, kFirmwareChars);
  return result;
}

}  // namespace lld
