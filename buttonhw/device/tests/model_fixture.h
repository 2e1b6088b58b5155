// A machine with imaging devices as their installation leaves them (a node
// with its hardware ids, a driver key with the device values) and the
// scanner object over the test data source, waiting without time passing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buttonhw/module/dune9x_scanner.h"
#include "buttonhw/wrapper/tests/wrap_fixture.h"
#include "platform/com/com_ptr.h"

namespace buttonhw_testing {

inline constexpr const char* kModelName = "Kestrelon Duneskipper 9X";
inline constexpr const char* kHardwareId = "DUNE9X_DRIVER_PNP_ID";

struct SeededUnit {
  std::string friendly_name = kModelName;  // empty: no FriendlyName value
  std::string hardware_id = kHardwareId;   // empty: no hardware ids
  bool started = true;
  bool ds_path = true;  // TWAIN_DS_PATH, INPROC_CLSID and HAL_CLSID written
  std::int64_t uninstalled = -1;  // the Uninstalled DWORD; -1: none
};

class ModelTest : public WrapTest {
 protected:

  // Seeds unit `index` ("ROOT\IMAGE\000<index>", driver key "{class}\000<index>").
  void Seed(int index, const SeededUnit& unit);
  static std::string DriverKey(int index);
  // Removes every seeded unit and the profiles folder (one case of a table).
  void ClearUnits();
  // A new scanner object whose retries only count their waits.
  platform::ComPtr<CDUNE9X_Scanner> NewScanner();
  // The friendly name the object answers, in UTF-8; "(null)" for null.
  static std::string FriendlyName(CDUNE9X_Scanner& scanner);

  std::vector<std::uint32_t> waits_;
};

}  // namespace buttonhw_testing
