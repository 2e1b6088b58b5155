// The maintenance documents, text for text.
#include <gtest/gtest.h>

#include "lld/device/maintenance_xml.h"

namespace lld {
namespace {

// Compares the built status, start and button documents with complete expected strings, so a
// changed line break, element order or escape fails as surely as a wrong value. The status cases
// run through the codes 0 to 8 and show which optional elements appear with which code. The start
// and button tests pick arguments that switch between alternative forms, such as a given text or a
// stock one, and a button or none. The builders are called directly, with no device or library
// behind them.
TEST(MaintenanceXml, StatusDocuments) {
  struct Case {
    CalibrationReport report;
    const char* xml;
  };
  // Progress is written for code 4 alone: code 5 carries 100 in its report and its document has no
  // such element. The two reports with code 6 differ in their last member: true adds the
  // ErrMessageText block, false leaves it out. The second one also shows that the error code is
  // printed in decimal, 0x8000 as 32768, and that markup characters in the description are
  // escaped. Code 8 is past the known states and gets the undefined texts.
  const Case cases[] = {
      {{0, 0, 0, "", true},
       "<MRVMaintenanceStatus Code=\"0\">\n<Status>Not Calibrated</Status>\n"
       "<StatusText>Not Calibrated</StatusText>\n</MRVMaintenanceStatus>"},
      {{1, 0, 0, "", true},
       "<MRVMaintenanceStatus Code=\"1\">\n<Status>Calibrated</Status>\n"
       "<StatusText>Calibrated</StatusText>\n</MRVMaintenanceStatus>"},
      {{2, 0, 0, "", true},
       "<MRVMaintenanceStatus Code=\"2\">\n<Status>Calibration Started</Status>\n"
       "<StatusText>Initializing calibration ...</StatusText>\n</MRVMaintenanceStatus>"},
      {{3, 0, 0, "", true},
       "<MRVMaintenanceStatus Code=\"3\">\n<Status>Waiting For Calibration Target</Status>\n"
       "<StatusText>Waiting for calibration target ...</StatusText>\n</MRVMaintenanceStatus>"},
      {{4, 50, 0, "", true},
       "<MRVMaintenanceStatus Code=\"4\">\n<Status>Calibration In Progress</Status>\n<Progress>50</Progress>\n"
       "<StatusText>Waiting for scanner calibration to complete ...</StatusText>\n</MRVMaintenanceStatus>"},
      {{5, 100, 0, "", true},
       "<MRVMaintenanceStatus Code=\"5\">\n<Status>Calibration Complete</Status>\n"
       "<StatusText>Calibration completed successfully</StatusText>\n</MRVMaintenanceStatus>"},
      {{6, 0, 76, "Calibration error.", true},
       "<MRVMaintenanceStatus Code=\"6\">\n<Status>Calibration Complete With Error</Status>\n"
       "<ErrorCode>76</ErrorCode>\n<ErrorDescription>Calibration error.</ErrorDescription>\n"
       "<StatusText>An error occurred during the calibration.\nPlease run the calibration again.</StatusText>\n"
       "<ErrMessageText>An error occurred during the calibration.\n\n"
       "Disconnect the USB cable, open the scanner, remove the page and then close the scanner.\n"
       "Reconnect the USB cable and then run the calibration utility again.\n"
       "Click on OK before continuing.\n</ErrMessageText>\n</MRVMaintenanceStatus>"},
      {{6, 0, 0x8000, "A <b> & c", false},
       "<MRVMaintenanceStatus Code=\"6\">\n<Status>Calibration Complete With Error</Status>\n"
       "<ErrorCode>32768</ErrorCode>\n<ErrorDescription>A &lt;b&gt; &amp; c</ErrorDescription>\n"
       "<StatusText>An error occurred during the calibration.\nPlease run the calibration again.</StatusText>\n"
       "</MRVMaintenanceStatus>"},
      {{7, 0, 0, "", true},
       "<MRVMaintenanceStatus Code=\"7\">\n<Status>Calibration Canceled</Status>\n"
       "<StatusText>Calibration Canceled</StatusText>\n</MRVMaintenanceStatus>"},
      {{8, 0, 0, "", true},
       "<MRVMaintenanceStatus Code=\"8\">\n<Status>Undefined</Status>\n"
       "<StatusText>Undefined Calibration Status</StatusText>\n</MRVMaintenanceStatus>"},
  };
  for (const Case& c : cases) {
    // Code 6 occurs twice, so for that code the trace does not name the case; the expected
    // document in the failure output does.
    SCOPED_TRACE(c.report.code);
    EXPECT_EQ(BuildCalibrationStatusXml(c.report), c.xml);
  }
}

// Unlike the status documents, the root tag is followed by CancelAbility with no line break
// between them. The first call passes its own maintenance text, whose apostrophe and blank line
// come through unchanged.
TEST(MaintenanceXml, StartDocuments) {
  EXPECT_EQ(BuildCalibrationStartXml(true, "Kestrelon Duneskipper 9X",
                                     "To maintain the scanner's quality it needs to be calibrated periodically.\n\n"
                                     "Please insert the calibration page in the scanner as shown in the image."),
            "<MRVMaintenanceStatus Code=\"2\"><CancelAbility>On</CancelAbility>\n"
            "<ScannerName>Kestrelon Duneskipper 9X</ScannerName>\n"
            "<OperationText>Scanner Calibration</OperationText>\n"
            "<MaintenanceText>To maintain the scanner's quality it needs to be calibrated periodically.\n\n"
            "Please insert the calibration page in the scanner as shown in the image.</MaintenanceText>\n"
            "<StatusText>Waiting for scanner initialization to complete ...</StatusText>\n"
            "</MRVMaintenanceStatus>");
  // With false and an empty text the document says Off and carries the stock maintenance text
  // instead of an empty element. The ampersand in the scanner name is escaped.
  EXPECT_EQ(BuildCalibrationStartXml(false, "A&B", ""),
            "<MRVMaintenanceStatus Code=\"2\"><CancelAbility>Off</CancelAbility>\n"
            "<ScannerName>A&amp;B</ScannerName>\n"
            "<OperationText>Scanner Calibration</OperationText>\n"
            "<MaintenanceText>The scanner needs to be calibrated.\nThe calibration process has started "
            "automatically.\nCalibration is finished when the status light is blue.</MaintenanceText>\n"
            "<StatusText>Waiting for scanner initialization to complete ...</StatusText>\n"
            "</MRVMaintenanceStatus>");
}

// Without a button, given as -1, the event stands directly under the root and has no Short or Long
// text.
TEST(MaintenanceXml, ButtonDocuments) {
  EXPECT_EQ(BuildButtonsXml(-1, false, 3), "<Buttons>\r\n<Event Function=\"3\"/>\r\n</Buttons>");
  // A function of -1 drops the event as well, which leaves a root element holding just a line
  // break.
  EXPECT_EQ(BuildButtonsXml(-1, false, -1), "<Buttons>\r\n</Buttons>");
  // The path repeats the button number in its ID and sits in CDATA, so its quotes and brackets
  // need no escaping. No line break separates the closing Button and Buttons tags.
  EXPECT_EQ(BuildButtonsXml(2, false, 5),
            "<Buttons>\r\n<Button ID=\"2\">\r\n<Event Function=\"5\">Short</Event>\r\n"
            "<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button2\"]]]></XPath>\r\n</Button></Buttons>");
  // Zero is a real button and a real function here; treating it like -1 would lose both elements.
  // The flag set to true turns Short into Long.
  EXPECT_EQ(BuildButtonsXml(0, true, 0),
            "<Buttons>\r\n<Button ID=\"0\">\r\n<Event Function=\"0\">Long</Event>\r\n"
            "<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button0\"]]]></XPath>\r\n</Button></Buttons>");
}

}  // namespace
}  // namespace lld
