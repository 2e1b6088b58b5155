// Error XML and the module's error texts.
#include "lld/plugin/error_xml.h"

#include <array>
#include <utility>

#include "common/util/format.h"
#include "common/xml/xml_text.h"
#include "lld/device/base_lld.h"

namespace lld {

// Gives an error number its words and wraps both in a small XML document. The fixed table is tried
// first; a number outside it falls to the device, and without a device to a stock phrase. LLD_OK
// is not in the table either, so a success described without a device carries the unknown-code
// phrase, and readers must go by the number.
const char* ModuleErrorText(LLDError error) {
  static constexpr std::array<std::pair<LLDError, const char*>, 15> kTexts{{
      {LLD_ERR_PAPER_JAM, "An item is jammed in the scanner."},
      {LLD_ERR_ADF_CABLE, "The ADF cable is not securely plugged into the base of the scanner."},
      {LLD_ERR_CONNECT, "Cannot connect to the scanner."},
      {LLD_ERR_TIMEOUT, "The scanner did not respond within a specified time period."},
      {LLD_ERR_UNEXPECTED, "The LLD has stopped responding or an unexpected error has occurred."},
      {LLD_ERR_INVALID_HANDLE, "An invalid device handle has been passed to the LLD."},
      {LLD_ERR_INVALID_XML, "An invalid XML string has been passed to the LLD."},
      {LLD_ERR_INVALID_PARAMETER, "An LLD function has received an invalid parameter."},
      {LLD_ERR_INVALID_XML_VALUE, "An XML string has an invalid value."},
      {LLD_ERR_WRONG_SEQUENCE, "Wrong command sequence"},
      {LLD_ERR_IN_USE, "The scanner is in use by another application."},
      {LLD_ERR_OUT_OF_MEMORY, "The LLD cannot allocate enough memory to complete the operation."},
      {LLD_ERR_NOT_IMPLEMENTED, "The requested function is not implemented in the LLD."},
      {LLD_ERR_LAMP_WARMING_UP, "The scanner lamp is warming up."},
      {LLD_ERR_VALUE_ADJUSTED,
       "The LLD accepted the settings but at least one value was adjusted to an allowed value."},
  }};
  for (const auto& [number, text] : kTexts) {
    if (number == error) return text;
  }
  return nullptr;
}

std::string BuildErrorXml(CMRVBaseLLD* device, LLDError error) {
  std::string description;
  if (const char* text = ModuleErrorText(error)) {
    // The table wins even when a device is given, so the device is not asked about these numbers.
    description = text;
  } else if (device != nullptr) {
    description = device->GetLastErrorString(error);
  } else {
    description = "Unknown Error Code";
  }
  std::string xml;
  common::FormatStringC(xml, "<Result><ErrorCode>%d</ErrorCode><Description>", static_cast<int>(error));
  // The description is appended outside the format call, so a percent sign in a device's text
  // stays plain text.
  return xml + common::EscapeXmlText(description) + "</Description></Result>";
}

}  // namespace lld
