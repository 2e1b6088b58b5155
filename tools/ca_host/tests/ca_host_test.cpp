// The custom-action host run as a program: options, the call, its report;
// and the package's own custom-action library run through it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files/path_mapping.h"
#include "platform/installer/installer_database.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/ca_host/ca_host_options.h"

namespace {

// The exit code stays -1 when the program could not be started or did not end by a normal exit,
// which no expected code in these tests equals.
struct HostRun {
  int exit_code = -1;
  std::string output;
};

// The command goes through the shell, which splits `arguments` into words. Standard error is
// dropped, so `output` holds only what the host prints as its report, and a failure is told by its
// exit code.
HostRun run(const std::string& arguments) {
  HostRun result;
  std::string command = std::string(CA_HOST_PROGRAM) + " " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  // A line longer than the buffer arrives in several pieces, which are joined by appending.
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
  // Waits for the program to end and returns its wait status, from which the exit code must still
  // be extracted.
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class CaHostTest : public platform::testing::MachineRootTest {};

TEST_F(CaHostTest, RunsAnEntryPointAndReportsWhatChanged) {
  HostRun initialize = run(std::string(TEST_ACTIONS) + " Initialize --property SEL_INSTALL1=1");
  EXPECT_EQ(initialize.exit_code, 0);
  // SEL_INSTALL1 is listed because its value went from 1 to 0, SEL_INSTALL2 because it was not
  // among the given properties.
  EXPECT_EQ(initialize.output, "result 0\nproperty SEL_INSTALL1=0\nproperty SEL_INSTALL2=1\n");

  HostRun deferred = run("--phase deferred --property CustomActionData=DUNE9X --message-answer 0 " +
                     std::string(TEST_ACTIONS) + " EchoData");
  EXPECT_EQ(deferred.exit_code, 0);
  // CustomActionData is missing here because the call left it as given; its value shows up as the
  // message's second field.
  EXPECT_EQ(deferred.output, "result 0\nmode RebootAtEnd\nmessage 0x0B000000|2|DUNE9X\n");
}

TEST_F(CaHostTest, Failures) {
  EXPECT_EQ(run(std::string(TEST_ACTIONS) + " NoSuchAction").exit_code, 4);
  // A leading "/" sends the name to dlopen, the Windows path below goes to the platform's module
  // loader; both failures end in code 3.
  EXPECT_EQ(run("/nonexistent/lib.so Initialize").exit_code, 3);
  EXPECT_EQ(run("C:\\Windows\\none.dll Initialize").exit_code, 3);
  // The options are parsed before a library is loaded, so a bad phase gives 2 although "lib" names
  // no library either. The next case fails for its missing entry point.
  EXPECT_EQ(run("--phase later lib Initialize").exit_code, 2);
  EXPECT_EQ(run("lib").exit_code, 2);
}

// A file that cannot be opened gives an empty vector, so comparing it with the expected bytes
// fails.
std::vector<std::uint8_t> HostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// PrepareInstallation of the custom-action library fills the temporary
// install folder from the database: a row of several read chunks arrives
// byte for byte, a listed row the database lacks leaves no file and is
// logged with the fetch's result.
TEST_F(CaHostTest, PrepareInstallationOfTheActionsLibraryExtractsRowsWhole) {
  std::filesystem::create_directories(root().drive_c() / "Log");
  const std::filesystem::path database = root().directory() / "product.db";
  platform::create_installer_database(database);
  // 196625 bytes: three full blocks of 65536 and a short one of 17, so the uneven end is covered
  // too.
  std::vector<std::uint8_t> big(3 * 65536 + 17);
  // 131 * 65536 is a multiple of 256, so the first term alone would repeat in each block. Adding
  // the block's index makes them differ (byte 0 is 0, byte 65536 is 1), and a swapped or repeated
  // block shows.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131 + i / 65536);
  platform::add_binary_row(database, "big.bin", big);
  const std::string lines = "big.bin=38\\Kestrelon\\DUNE9X\\big.bin\nmissing.bin=38\\Kestrelon\\DUNE9X\\missing.bin\n";
  // Both sections list the same rows, so the expected files do not depend on which one is used.
  const std::string ini = "[Win64]\n" + lines + "[Win32]\n" + lines;
  platform::add_binary_row(database, "BinaryTablePaths", std::vector<std::uint8_t>(ini.begin(), ini.end()));

  const HostRun prepare = run("--database " + database.string() + " --property ShortName=DUNE9X --property DRVCFG=0x7 " +
                              MRV_ACTIONS_LIBRARY + " PrepareInstallation");
  EXPECT_EQ(prepare.exit_code, 0);
  // Only the first line is compared, leaving room for other lines in the report.
  EXPECT_TRUE(prepare.output.starts_with("result 0\n")) << prepare.output;
  const std::string temp = "C:\\ProgramData\\MRVDrvInstall\\";
  EXPECT_EQ(HostFile(platform::map_windows_path(temp + "big.bin").value()), big);
  EXPECT_TRUE(std::filesystem::exists(platform::map_windows_path(temp + "BinaryTablePaths.ini").value()));
  EXPECT_FALSE(std::filesystem::exists(platform::map_windows_path(temp + "missing.bin").value()));
  std::ifstream log(platform::map_windows_path("C:\\Log\\CustomActions.log").value());
  const std::string text{std::istreambuf_iterator<char>(log), {}};
  EXPECT_NE(text.find("'missing.bin' not extracted: 00000103"), std::string::npos) << text;  // ERROR_NO_MORE_ITEMS
}

TEST(CaHostOptionsTest, PropertiesAndBits) {
  std::string complaint;
  // Covers two rules at once: the later A wins, and its value is cut at the first '=' only. "l"
  // and "E" merely fill the two required positions, as parsing loads nothing.
  auto options = ca_host::parse_options({"--property", "A=1", "--property", "A=2=3", "--bits", "64", "l", "E"},
                                        complaint);
  ASSERT_TRUE(options) << complaint;
  EXPECT_EQ(options->properties.at("A"), "2=3");
  EXPECT_EQ(options->bitness, platform::Bitness::X64);
  EXPECT_FALSE(ca_host::parse_options({"--property", "=1", "l", "E"}, complaint));
  EXPECT_FALSE(ca_host::parse_options({"--bits", "16", "l", "E"}, complaint));
}

}  // namespace
