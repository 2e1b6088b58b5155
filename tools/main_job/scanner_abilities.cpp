// The scanner's abilities and NVM record as the main job prints them.
#include "tools/main_job/scanner_abilities.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Copies up to the first NUL or the full width. A fixed-width field filled to its end has no
// terminator, so printing it directly with %s could run on into the next field.
std::string text(const char* field, std::size_t width) { return std::string(field, strnlen(field, width)); }

// The result stays 0 if the library leaves the code unwritten.
std::int32_t last_error(const oem::OemLibraryBinding& oem) {
  std::int32_t code = 0;
  oem.GetLastStatusCode(nullptr, &code, nullptr, nullptr);
  return code;
}

}  // namespace

// Also returns false when the abilities or the NVM record cannot be read. Both exits call
// TerminateDriver, even after a failed initialisation.
bool show_scanner_abilities(const oem::OemLibraryBinding& oem) {
  if (oem.InitializeDriver() == 0 || oem.InitializeScanner() == 0) {
    // The error is fetched before TerminateDriver, so that call cannot change what is reported.
    std::fprintf(stderr, "dune9x-scan: the scanner does not initialise (error %d)\n", last_error(oem));
    oem.TerminateDriver();
    return false;
  }
  OEM_ScannerAbilityEx ability{};
  OEM_NVMData nvm{};
  // Both reads must succeed before anything is printed. If the first fails, the NVM read is
  // skipped and the error is looked up straight after the failed call.
  const bool ok = oem.GetScannerAbilityEx(&ability) != 0 && oem.ReadNVMData(&nvm) != 0;
  if (ok) {
    std::printf("Scanner: %s %s, firmware %s, interface %s\n", text(ability.VendorText, 8).c_str(),
                text(ability.ProductText, 20).c_str(), text(ability.Revision, 4).c_str(),
                text(ability.InterfaceText1, 8).c_str());
    std::printf("  resolutions: %u %u %u %u dpi, base unit %u\n", ability.Resolutions[0], ability.Resolutions[1],
                ability.Resolutions[2], ability.Resolutions[3], ability.BaseUnit);
    std::printf("  feeder: width %u, length %u, minimum %u x %u\n", ability.AdfWidth, ability.AdfLength,
                ability.MinimumWidth, ability.MinimumLength);
    std::printf("  capabilities: %08X %08X %04X %04X %08X %08X %08X\n", ability.ScannerCapability,
                ability.ScannerCapability2, ability.ScannerCapability3, ability.ScannerCapability4,
                ability.ScannerCapability5, ability.ScannerCapability6, ability.ScannerCapability7);
    std::printf("  halftone patterns: %u, buttons: %u\n", ability.ListCount, ability.ButtonCount);
    // The page count is the sum of the single and duplex counters.
    std::printf("  serial %s, born %u-%02u-%02u, pages %u, roller %u, power-off %u min\n",
                text(nvm.SN, sizeof nvm.SN).c_str(), nvm.BornYear, nvm.BornMonth, nvm.BornDay,
                nvm.ADFSingleModeScanCount + nvm.ADFDuplexModeScanCount, nvm.RollerCount, nvm.PowerOffTime);
  } else {
    std::fprintf(stderr, "dune9x-scan: the scanner's abilities cannot be read (error %d)\n", last_error(oem));
  }
  oem.TerminateDriver();
  return ok;
}
