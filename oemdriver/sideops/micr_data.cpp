// The MICR data of the last page: filled only by a transport with a MICR
// reader, so zero with USB.
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/sideops/sideops_api.h"

namespace oem::api {

int GetMicrData(std::uint32_t* record_no, std::uint32_t* font_type, std::uint8_t* data) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> GetMicrData");
    int result = 1;
    if (record_no == nullptr || font_type == nullptr || data == nullptr) {
      Driver().SetStatusFromCode(kErrorParameterCheck);
      result = 0;
    } else {
      const MicrData micr = Driver().side.Micr();
      std::memcpy(record_no, micr.header.data(), 4);
      std::memcpy(font_type, micr.header.data() + 4, 4);
      std::memcpy(data, micr.data.data(), kMicrDataSize);
      DebugPrint(kLogLevelCalls, "GetMicrData : T_MICR_DATA->RecordNo = %d", *record_no);
      DebugPrint(kLogLevelCalls, "GetMicrData : T_MICR_DATA->FontType = %d", *font_type);
    }
    DebugPrint(kLogLevelCalls, "<= GetMicrData ret = %d", result);
    return result;
  });
}

}  // namespace oem::api
