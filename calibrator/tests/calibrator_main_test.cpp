// The program's arguments, language and exit codes as a parent sees them.
#include <gtest/gtest.h>

#include "calibrator/calibrator_language.h"
#include "calibrator/calibrator_main.h"
#include "calibrator/start_failure.h"
#include "calibrator/tests/tool_process.h"
#include "settings_ui/tests/qt_page_test.h"

namespace calibrator {
namespace {

// The locale's language is used when its letter is among the driver's letters, and English stands
// in otherwise: de_DE with "EF" lacks G and gives en, with "EFG" it gives de. Portuguese goes by
// B, not P, and fr_CA shows that the region does not matter.
TEST(CalibratorLanguage, LocaleAndDriverLetters) {
  struct Case {
    const char* locale;
    const char* letters;
    const char* expected;
  };
  const Case cases[] = {
      {"de_DE", "EF", "en"}, {"de_DE", "EFG", "de"}, {"de_DE", "", "de"}, {"de_DE", "E", "en"},
      {"ja_JP", "E", "en"},  {"ja_JP", "", "ja"},    {"pt_BR", "B", "pt"}, {"fr_CA", "BREFIGS", "fr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.letters);
    EXPECT_EQ(PickCalibratorLanguage(QString::fromLatin1(c.locale), QString::fromLatin1(c.letters)),
              QString::fromLatin1(c.expected));
  }
}

TEST(CalibratorArguments, OnlyATrailingExactCleanCleans) {
  struct Case {
    QStringList arguments;
    bool clean;
  };
  // Neither presence nor position is enough alone: the fourth row has the word too early, and the
  // fifth has it in the right place but not last.
  const Case cases[] = {
      {{"tool", "name", "Clean"}, true},
      {{"tool", "name", "clean"}, false},
      {{"tool", "name"}, false},
      {{"tool", "Clean", "name"}, false},
      {{"tool", "name", "Clean", "extra"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(CleanRequested(c.arguments), c.clean);
  }
}

// The base fixture supplies root(), the folder under which the tool's log is looked up.
class CalibratorProcess : public settings_ui::testing::QtPageTest {
 protected:
  // Returns the exit code; errors may be null when a test does not look at stderr.
  int Run(const QStringList& arguments, QString* errors) {
    return testing::RunCalibratorProgram(QStringLiteral(CALIBRATOR_PROGRAM), arguments, errors);
  }
};

// The exit codes as a parent reads them, and the reasons in the tool's log.
TEST_F(CalibratorProcess, ExitCodes) {
  testing::EnableToolLog(root());
  // A parent sees only the low eight bits of an exit status, so -1 would read as 255 and -2 as
  // 254.
  EXPECT_EQ(Run({}, nullptr), 255);
  EXPECT_NE(testing::ToolLog(root()).find("MRVScannerCalibrator: There is no arguments."), std::string::npos)
      << testing::ToolLog(root());
  // A start that fails says why (in a box, and the same on stderr).
  QString errors;
  EXPECT_EQ(Run({QStringLiteral("usb#no-such-scanner")}, &errors), 254);
  EXPECT_TRUE(errors.contains(StartFailureText(StartFailure::ScannerNotFound))) << errors.toStdString();
  EXPECT_TRUE(errors.contains(QStringLiteral("Scanner could not be found in the registry"))) << errors.toStdString();
  const std::string log = testing::ToolLog(root());
  // 80004005 is the generic E_FAIL, so the actual cause has to come from the CHALWrapper line
  // checked next.
  EXPECT_NE(log.find("MRVScannerCalibrator: lldWrap.Initialize FAILED hr=80004005. Symbolic name 'usb#no-such-scanner' "
                     "probably is wrong."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CHALWrapper: Cannot find the scanner in registry"), std::string::npos) << log;
  // The lookup fails before cleaning matters, so the code stays 254.
  EXPECT_EQ(Run({QStringLiteral("usb#no-such-scanner"), QStringLiteral("Clean")}, nullptr), 254);
}

}  // namespace
}  // namespace calibrator
