// Binding the scan exports by name.
#include "tools/main_job/oem_scan_binding.h"

#include <string_view>
#include <type_traits>

namespace mainjob {

// Tries every name even after a failure, so on false some entries are set and others null.
// `missing` may be null and is left alone on success.
bool OemScanBinding::Bind(const platform::Library& library, std::string* missing) {
  bool ok = true;
  auto bind = [&](auto& entry, std::string_view name) {
    // The signature looked up comes from the member itself: reference and pointer are stripped, so
    // a `NoArgument` entry asks for `std::int32_t()`.
    entry = library.function<std::remove_pointer_t<std::remove_reference_t<decltype(entry)>>>(name);
    // `ok` is still true only at the first failure, so later ones don't replace the name.
    if (entry == nullptr && ok) {
      ok = false;
      if (missing != nullptr) *missing = name;
    }
  };
  bind(GetLastStatusCode, "GetLastStatusCode");
  bind(GetScannerStatus, "GetScannerStatus");
  bind(InitializeDriver, "InitializeDriver");
  bind(InitializeScanner, "InitializeScanner");
  bind(TerminateDriver, "TerminateDriver");
  bind(SetScanParameter, "SetScanParameter");
  bind(StartScanJob, "StartScanJob");
  bind(EndScanJob, "EndScanJob");
  bind(StartScan, "StartScan");
  bind(StopScan, "StopScan");
  bind(DoCancel, "DoCancel");
  bind(GetADFStatus, "GetADFStatus");
  bind(ReadScanEx, "ReadScanEx");
  bind(GetEOPStatus, "GetEOPStatus");
  return ok;
}

}  // namespace mainjob
