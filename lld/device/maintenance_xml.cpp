// Maintenance documents, written as the HAL and the calibration tool read them.
#include "lld/device/maintenance_xml.h"

namespace lld {

namespace {

// Builds three small XML texts by string concatenation and keeps no state between calls. The
// status text looks up its fixed wording by calibration code, then adds elements that depend on
// that code; the start text and the button text are put together from their arguments alone.
// Strings supplied by the caller pass through Escaped before Element wraps them, while literals
// and numbers go in directly, so Element must be given content that is already fit for XML.
struct StatusTexts {
  const char* status;
  const char* text;
};

StatusTexts TextsOf(std::uint32_t code) {
  // The position in the table is the status code, so the rows must stay in the order of the kCal
  // constants: row 6 belongs to kCalCompleteWithError.
  static const StatusTexts kTexts[] = {
      {"Not Calibrated", "Not Calibrated"},
      {"Calibrated", "Calibrated"},
      {"Calibration Started", "Initializing calibration ..."},
      {"Waiting For Calibration Target", "Waiting for calibration target ..."},
      {"Calibration In Progress", "Waiting for scanner calibration to complete ..."},
      {"Calibration Complete", "Calibration completed successfully"},
      {"Calibration Complete With Error",
       "An error occurred during the calibration.\nPlease run the calibration again."},
      {"Calibration Canceled", "Calibration Canceled"},
  };
  // The bound follows the table's size: 7 is the last code found, and 8 or more gets the undefined
  // texts.
  if (code < sizeof kTexts / sizeof kTexts[0]) return kTexts[code];
  return {"Undefined", "Undefined Calibration Status"};
}

// Element content: only markup characters are escaped, so the fixed texts
// keep their apostrophes as written.
std::string Escaped(const std::string& text) {
  // One pass over the input, so an ampersand added here is not escaped again. Quotes stay as they
  // are, which suits element content but not an attribute value.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Element(const char* name, const std::string& content, const char* end = "\n") {
  return std::string("<") + name + ">" + content + "</" + name + ">" + end;
}

}  // namespace

std::string BuildCalibrationStatusXml(const CalibrationReport& report) {
  const StatusTexts texts = TextsOf(report.code);
  // The code is written as received, even one that has only the undefined texts.
  std::string xml = "<MRVMaintenanceStatus Code=\"" + std::to_string(report.code) + "\">\n";
  xml += Element("Status", texts.status);
  if (report.code == kCalCompleteWithError) {
    xml += Element("ErrorCode", std::to_string(report.error));
    xml += Element("ErrorDescription", Escaped(report.errorDescription));
  }
  // Progress left in the report is ignored for other codes; the number is written without a range
  // check.
  if (report.code == kCalInProgress) xml += Element("Progress", std::to_string(report.progress));
  xml += Element("StatusText", texts.text);
  if (report.code == kCalCompleteWithError && report.errorAdvice) {
    xml += Element("ErrMessageText",
                   "An error occurred during the calibration.\n\n"
                   "Disconnect the USB cable, open the scanner, remove the page and then close the scanner.\n"
                   "Reconnect the USB cable and then run the calibration utility again.\n"
                   "Click on OK before continuing.\n");
  }
  return xml + "</MRVMaintenanceStatus>";
}

std::string BuildCalibrationStartXml(bool cancelAbility, const std::string& scannerName, const std::string& prompt) {
  std::string xml = "<MRVMaintenanceStatus Code=\"2\">";
  xml += Element("CancelAbility", cancelAbility ? "On" : "Off");
  xml += Element("ScannerName", Escaped(scannerName));
  xml += Element("OperationText", "Scanner Calibration");
  // An empty prompt selects the built-in text, which holds no markup characters and so needs no
  // escaping.
  xml += Element("MaintenanceText", !prompt.empty() ? Escaped(prompt)
                                                    : "The scanner needs to be calibrated.\n"
                                                      "The calibration process has started automatically.\n"
                                                      "Calibration is finished when the status light is blue.");
  xml += Element("StatusText", "Waiting for scanner initialization to complete ...");
  return xml + "</MRVMaintenanceStatus>";
}

std::string BuildButtonsXml(int button, bool longPress, int function) {
  std::string xml = "<Buttons>\r\n";
  if (button == -1) {
    // Without a button, longPress is ignored. A function of 3 gives one Event element with
    // Function 3 and no content.
    if (function != -1) xml += "<Event Function=\"" + std::to_string(function) + "\"/>\r\n";
  } else {
    const std::string id = std::to_string(button);
    xml += "<Button ID=\"" + id + "\">\r\n";
    xml += "<Event Function=\"" + std::to_string(function) + "\">" + (longPress ? "Long" : "Short") + "</Event>\r\n";
    // Of the three closing brackets the first ends the path's Item condition; the other two, with
    // the angle bracket, end the CDATA section.
    xml += "<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button" + id + "\"]]]></XPath>\r\n";
    xml += "</Button>";
  }
  return xml + "</Buttons>";
}

}  // namespace lld
