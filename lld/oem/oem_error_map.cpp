// The three tables of the OEM error mapping.
#include "lld/oem/oem_error_map.h"

#include <array>
#include <utility>

namespace lld {

std::int32_t MapStatusToOEMError(std::uint8_t status) {
  switch (status) {
    case 0: return 0;
    case 3: case 129: return 2019;
    case 4: case 5: return 2024;
    case 7: return 2020;
    case 10: case 179: return 2008;
    case 103: return 2013;
    case 104: return 2014;
    case 105: return 2015;
    case 116: case 117: case 118: case 119: case 120: return 2005;
    case 127: return 2006;
    case 150: return 2000;
    case 159: return 2010;
    case 162: return 2001;
    case 164: return 2009;
    case 178: return 2007;
    case 187: return 3101;
    case 253: return 2033;
    case 254: return -2002;
    default: return kOemErrorUnknown;
  }
}

LLDError MapOEMErrorToLLDError(std::int32_t oemError) {
  // A jam the scanner reports with its location (3300 + location) is still a jam for the user; the range is
  // the one the library itself reports as a jam status.
  if (oemError > 3300 && oemError < 3400) return LLD_ERR_PAPER_JAM;
  switch (oemError) {
    case 0: return LLD_OK;
    // 2000 is the library's "Driver Busy": another process held the scanner past the library's wait. The
    // scanner is there, so it is in use, not unreachable.
    case 2000: return LLD_ERR_IN_USE;
    case 2001: case 2002: case 2003: case 2004: case 2019: case 2023: return LLD_ERR_CONNECT;
    case 2005: return LLD_ERR_WRONG_PARAMETER;
    case 2006: return LLD_ERR_NO_MEMORY;
    // The flatbed's and the feeder's own lamp failures are lamp failures too.
    case 2007: case 3005: case 3006: return LLD_ERR_LAMP;
    case 2008: return LLD_ERR_LOCKED;
    // The library answers a lamp still warming up with -2000 in place of 2009.
    case 2009: case -2000: return LLD_ERR_LAMP_WARMING_UP;
    case 2010: return LLD_ERR_CANCELED;
    case 2011: case 2012: return LLD_ERR_DRAM;
    case 2013: case 2029: case 3205: case 3206: case 3207: return LLD_ERR_PAPER_JAM;
    case 2014: case 2026: case 2028: case 2030: return LLD_ERR_COVER_OPEN;
    case 2015: return LLD_ERR_NO_PAPER;
    case 2020: case 3201: case 3202: case 3203: case 3204: case -2002: return LLD_ERR_CALIBRATION;
    case 2022: return LLD_ERR_LONG_DOCUMENT;
    case 2024: return LLD_ERR_WRITE_NVM;
    case 2027: case 3101: return LLD_ERR_MULTIFEED;
    case 2033: return LLD_ERR_SKEW;
    default: return LLD_ERR_GENERIC;
  }
}

const char* GetOEMErrorText(LLDError error) {
  static constexpr std::array<std::pair<LLDError, const char*>, 17> kTexts{{
      {LLD_OK, "No Error"},
      {LLD_ERR_PAPER_JAM, "An item is jammed in the scanner."},
      {LLD_ERR_COVER_OPEN, "The ADF cover is open."},
      {LLD_ERR_NO_PAPER,
       "No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to continue "
       "scanning."},
      {LLD_ERR_MULTIFEED, "Multiple pages were fed through the ADF at one time."},
      {LLD_ERR_WRONG_PARAMETER, "The wrong parameter has been passed to the called function."},
      {LLD_ERR_NO_MEMORY, "The LLD cannot allocate enough memory to complete the operation."},
      {LLD_ERR_CANCELED, "The scan has been canceled by the user or by an application command."},
      {LLD_ERR_WRITE_NVM, "Write NVM operation failed."},
      {LLD_ERR_DRAM, "A Read/Write operation to DRAM failed."},
      {LLD_ERR_LAMP, "The scanner lamp cannot be turned on."},
      {LLD_ERR_LOCKED, "The scanner is locked."},
      {LLD_ERR_LONG_DOCUMENT, "An error occured while scanning a long document."},
      {LLD_ERR_SKEW, "The item has been fed through at too great of an angle."},
      {LLD_ERR_CALIBRATION, "Calibration error."},
      {LLD_ERR_CONNECT, "Cannot connect to the scanner."},
      {LLD_ERR_LAMP_WARMING_UP, "The scanner lamp is warming up."},
  }};
  for (const auto& [number, text] : kTexts) {
    if (number == error) return text;
  }
  return "Unknown Error";
}

}  // namespace lld
