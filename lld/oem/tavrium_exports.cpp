// Binding the OEM library's exports by name, in the order the table lists them.
#include "lld/oem/tavrium_exports.h"

#include <type_traits>

namespace lld {
namespace {

// Calls visit(slot, name, required) for each entry in binding order.
template <typename Exports, typename Visit>
void ForEachExport(Exports& x, Visit&& visit) {
  // The required exports come before the optional ones, so a library that lacks a required one is
  // refused before an optional one is looked up. The order also decides which name
  // BindTavriumExports reports as the first missing. A new export needs its line here as well as
  // its member in the table, or it stays null.
  visit(x.SelectDevice, "SelectDevice", true);
  visit(x.InitializeDriver, "InitializeDriver", true);
  visit(x.InitializeScanner, "InitializeScanner", true);
  visit(x.TerminateDriver, "TerminateDriver", true);
  visit(x.StartScan, "StartScan", true);
  visit(x.ReadScan, "ReadScan", true);
  visit(x.StopScan, "StopScan", true);
  visit(x.SetScanParameter, "SetScanParameter", true);
  visit(x.SetGammaTable, "SetGammaTable", true);
  visit(x.GetScannerStatus, "GetScannerStatus", true);
  visit(x.GetScannerAbilityEx, "GetScannerAbilityEx", true);
  visit(x.SetPowerSaveTime, "SetPowerSaveTime", true);
  visit(x.InitialButton, "InitialButton", true);
  visit(x.ResetPushButton, "ResetPushButton", true);
  visit(x.ReadPushButton, "ReadPushButton", true);
  visit(x.ResetScanner, "ResetScanner", true);
  visit(x.ReadNVMData, "ReadNVMData", true);
  visit(x.WriteNVMData, "WriteNVMData", true);
  visit(x.SetNVRAMValue, "SetNVRAMValue", false);
  visit(x.ReadScanEx, "ReadScanEx", false);
  visit(x.GetADFStatus, "GetADFStatus", false);
  visit(x.GetBackgroundRaster, "GetBackgroundRaster", false);
  visit(x.DoCancel, "DoCancel", false);
  visit(x.TuneScanLength, "TuneScanLength", false);
  visit(x.GetScannerStatusEx, "GetScannerStatusEx", false);
  visit(x.LampOn, "LampOn", false);
  visit(x.LampOff, "LampOff", false);
  visit(x.IsCalibrationDataFileExist, "IsCalibrationDataFileExist", false);
  visit(x.DoCalibrationData, "DoCalibrationData", false);
  visit(x.ResetCalibrationData, "ResetCalibrationData", false);
  visit(x.SetPowerSavingTime, "SetPowerSavingTime", false);
  visit(x.SendPowerOffTime, "SendPowerOffTime", false);
  visit(x.DownLoadFirmware, "DownLoadFirmware", false);
  visit(x.InitializeScanProfileList, "InitializeScanProfileList", false);
  visit(x.ReadScanProfileListInfo, "ReadScanProfileListInfo", false);
  visit(x.ReadScanProfileList, "ReadScanProfileList", false);
  visit(x.WriteScanProfileList, "WriteScanProfileList", false);
  visit(x.ReadNetworkValue, "ReadNetworkValue", false);
  visit(x.WriteNetworkValue, "WriteNetworkValue", false);
  visit(x.GetPageEndStatus, "GetPageEndStatus", false);
}

// The slot's own type picks the branch at compile time: bare addresses are stored as they come,
// function slots get a cast to their pointer type. The cast checks nothing, so the declared type
// has to match the export's real signature.
template <typename Slot>
void Assign(Slot& slot, void* address) {
  if constexpr (std::is_same_v<Slot, void*>) {
    slot = address;
  } else {
    slot = reinterpret_cast<Slot>(address);
  }
}

}  // namespace

bool BindTavriumExports(const platform::Library& library, TavriumExports& exports, std::string* firstMissing) {
  // Binding fills a local table, so the caller's table is replaced in one assignment at the end
  // and is not seen half filled.
  TavriumExports bound;
  bool ok = true;
  ForEachExport(bound, [&](auto& slot, const char* name, bool required) {
    // The walk over the entries has no early exit. After a failure the remaining visits do
    // nothing, which keeps firstMissing at the first name.
    if (!ok) return;
    void* address = platform::get_proc_address(library.handle(), name);
    if (address == nullptr && required) {
      ok = false;
      if (firstMissing != nullptr) *firstMissing = name;
      return;
    }
    // For an optional export the address may be null here, and the slot then stays null for the
    // callers to test.
    Assign(slot, address);
  });
  exports = ok ? bound : TavriumExports{};
  return ok;
}

// The same walk serves a const table, because the table's type is a template parameter. A cleared
// table counts 0.
std::size_t CountBoundExports(const TavriumExports& exports) {
  std::size_t count = 0;
  ForEachExport(exports, [&](const auto& slot, const char*, bool) { count += slot != nullptr ? 1 : 0; });
  return count;
}

}  // namespace lld
