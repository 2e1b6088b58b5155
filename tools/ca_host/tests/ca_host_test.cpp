// The custom-action host run as a program: options, the call, its report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testing/temp_machine_root.h"
#include "tools/ca_host/ca_host_options.h"

namespace {

struct HostRun {
  int exit_code = -1;
  std::string output;
};

HostRun run(const std::string& arguments) {
  HostRun result;
  std::string command = std::string(CA_HOST_PROGRAM) + " " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class CaHostTest : public platform::testing::MachineRootTest {};

TEST_F(CaHostTest, RunsAnEntryPointAndReportsWhatChanged) {
  HostRun initialize = run(std::string(TEST_ACTIONS) + " Initialize --property SEL_INSTALL1=1");
  EXPECT_EQ(initialize.exit_code, 0);
  EXPECT_EQ(initialize.output, "result 0\nproperty SEL_INSTALL1=0\nproperty SEL_INSTALL2=1\n");

  HostRun deferred = run("--phase deferred --property CustomActionData=DUNE9X --message-answer 0 " +
                     std::string(TEST_ACTIONS) + " EchoData");
  EXPECT_EQ(deferred.exit_code, 0);
  EXPECT_EQ(deferred.output, "result 0\nmode RebootAtEnd\nmessage 0x0B000000|2|DUNE9X\n");
}

TEST_F(CaHostTest, Failures) {
  EXPECT_EQ(run(std::string(TEST_ACTIONS) + " NoSuchAction").exit_code, 4);
  EXPECT_EQ(run("/nonexistent/lib.so Initialize").exit_code, 3);
  EXPECT_EQ(run("C:\\Windows\\none.dll Initialize").exit_code, 3);
  EXPECT_EQ(run("--phase later lib Initialize").exit_code, 2);
  EXPECT_EQ(run("lib").exit_code, 2);
}

TEST(CaHostOptionsTest, PropertiesAndBits) {
  std::string complaint;
  auto options = ca_host::parse_options({"--property", "A=1", "--property", "A=2=3", "--bits", "64", "l", "E"},
                                        complaint);
  ASSERT_TRUE(options) << complaint;
  EXPECT_EQ(options->properties.at("A"), "2=3");
  EXPECT_EQ(options->bitness, platform::Bitness::X64);
  EXPECT_FALSE(ca_host::parse_options({"--property", "=1", "l", "E"}, complaint));
  EXPECT_FALSE(ca_host::parse_options({"--bits", "16", "l", "E"}, complaint));
}

}  // namespace
