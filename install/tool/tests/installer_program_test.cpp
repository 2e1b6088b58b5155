// The tool as a program in a machine root: its exit codes reach the caller
// whole, its log is written, and an INF path with blanks is one argument.
#include <gtest/gtest.h>

#include "install/tool/exit_codes.h"
#include "install/tool/tests/installer_fixture.h"
#include "platform/testing/install_file.h"
#include "platform/testing/run_program.h"

namespace installer {
namespace {

constexpr const char* kTool = "C:\\Temp\\Install\\MRVDrvInstallX.exe";

class InstallerProgram : public testing::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    platform::testing::install_file(root(), INSTALLER_TOOL_PROGRAM, kTool);
    WriteText("C:\\Temp\\Install\\Model Files\\DUNE9X.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Strings]\r\nHAL_MODEL=DUNE9X\r\n");
  }
  int Run(const std::vector<std::string>& arguments) { return static_cast<int>(platform::testing::run_program(kTool, arguments)); }
};

TEST_F(InstallerProgram, ExitCodesReachTheCallerWhole) {
  const std::string inf = "C:\\Temp\\Install\\Model Files\\DUNE9X.inf";
  struct Case {
    std::vector<std::string> arguments;
    int code;
  };
  const Case cases[] = {
      {{}, kExitNotEnoughParameters},
      {{"-I"}, kExitNotEnoughParameters},
      {{"-I", inf, "extra"}, kExitTooManyParameters},
      // An unquoted path split by a caller's shell arrives as more arguments.
      {{"-I", "C:\\Temp\\Install\\Model", "Files\\DUNE9X.inf"}, kExitTooManyParameters},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.arguments), c.code) << c.arguments.size();
  const std::string log = Log("DifXActions.log");
  EXPECT_NE(log.find("DIFx Command Utility"), std::string::npos);
  EXPECT_NE(log.find("Result: Too many parameters"), std::string::npos);
  EXPECT_NE(log.find("Error: 0xFFFFFFFE\\n\\tUsage: C:\\Temp\\Install\\MRVDrvInstallX.exe [-i|-I|-u|-U] [<full path to inf>]"),
            std::string::npos);
}

}  // namespace
}  // namespace installer
