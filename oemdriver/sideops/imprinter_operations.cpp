// SetImprinterParameter and GetImprinterStatus. The settings go to a
// transport with an imprinter at the start of a job; the USB transport has
// none, so they are kept and never sent.
#include <new>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/sideops/imprinter_settings.h"
#include "oemdriver/sideops/sideops_api.h"

namespace oem::api {

int SetImprinterParameter(const std::uint8_t* record, const std::uint8_t* text1, const std::uint8_t* data_b,
                          const std::uint8_t* text3) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> SetImprinterParameter");
    DriverState& state = Driver();
    state.side.SetImprinter({});
    int result = 1;
    std::optional<ImprinterSettings> settings;
    if (record != nullptr) settings = BuildImprinterSettings(ReadImprinterRecord(record, text1, data_b, text3));
    if (!settings) {
      state.SetStatusFromCode(kErrorParameterCheck);
      result = 0;
    } else if (settings->flags[kImprinterDateTimeCheck] != 0 &&
               !DateTimeEntriesFit(*settings, state.general.endorser_settings.Copy())) {
      DebugPrint(kLogLevelCalls, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
      state.SetStatusFromCode(kErrorParameterCheck);
      result = 0;
    } else {
      state.side.SetImprinter(std::move(*settings));
    }
    DebugPrint(kLogLevelCalls, "<= SetImprinterParameter ret = %d", result);
    return result;
  });
}

int GetImprinterStatus(std::uint8_t* status) {
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> GetImprinterStatus");
    int result = 1;
    if (status == nullptr) {
      Driver().SetStatusFromCode(kErrorParameterCheck);
      result = 0;
    } else {
      // Only an endorser unit answers; the USB transport reports none.
      *status = 0;
      DebugPrint(kLogLevelCalls, "Imprinter status return status = %x", *status);
    }
    DebugPrint(kLogLevelCalls, "<= GetImprinterStatus ret = %d", result);
    return result;
  });
}

}  // namespace oem::api
