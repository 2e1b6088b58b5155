// The wrapper's mapping of packed TWAIN statuses onto the button
// application's status codes.
#include <array>
#include <utility>

#include "buttonhw/wrapper/twain_wrap.h"

using namespace twain;

namespace {

// Conditions of TWRC_FAILURE; any other condition is a plain failure.
constexpr std::array<std::pair<TW_UINT16, _JLSTATUS>, 12> kFailureConditions{{
    {TWCC_LOWMEMORY, JLHARDWARE_STATUS_OUT_OF_MEMORY},
    {TWCC_NODS, JLHARDWARE_STATUS_OUT_OF_MEMORY},
    {TWCC_MAXCONNECTIONS, JLHARDWARE_STATUS_DRIVERBUSY},
    {TWCC_PAPERJAM, JLHARDWARE_STATUS_PAPERJAM},
    {TWCC_PAPERDOUBLEFEED, JLHARDWARE_STATUS_DOUBLE_FEED},
    {TWCC_CHECKDEVICEONLINE, JLHARDWARE_STATUS_NOTFOUND},
    {TWCC_INTERLOCK, JLHARDWARE_STATUS_LIDOPEN},
    {TWCC_NOMEDIA, JLHARDWARE_STATUS_ADF_EMPTY},
    {TWCC_DS_DOCSKEW, JLHARDWARE_STATUS_DOCSKEW},
    {TWCC_DS_SHIPLOCK, JLHARDWARE_STATUS_SHIPLOCK},
    {TWCC_DS_BLANKPAGE, JLHARDWARE_STATUS_BLANK_PAGE},
    {TWCC_SUCCESS, JLHARDWARE_STATUS_FAIL},
}};

}  // namespace

// Splits the packed status and lets the return code decide; the condition counts only for
// TWRC_FAILURE. The standard's paper jam, condition 20 with return code 1, arrives as 0x00140001
// and becomes JLHARDWARE_STATUS_PAPERJAM.
_JLSTATUS CTWAINwrap::MapTWAINStatus(TwStatus packed) {
  auto return_code = static_cast<TW_UINT16>(packed & 0xFFFF);
  auto condition = static_cast<TW_UINT16>(packed >> 16);
  switch (return_code) {
    case TWRC_SUCCESS:
    case TWRC_CHECKSTATUS:
    // Done folds into OK here, so a caller that must know the page has ended, as Read does, has to
    // test the packed status itself.
    case TWRC_XFERDONE: return JLHARDWARE_STATUS_OK;
    case TWRC_CANCEL: return JLHARDWARE_STATUS_USERCANCEL;
    case TWRC_FAILURE:
      for (const auto& [code, status] : kFailureConditions) {
        if (code == condition) return status;
      }
      return JLHARDWARE_STATUS_FAIL;
    // Return codes not named above count as failures, so a caller does not take an unexpected
    // answer for a delivered page.
    default: return JLHARDWARE_STATUS_FAIL;
  }
}
