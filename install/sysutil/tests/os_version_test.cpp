// Version tests read the machine's profile, whatever the host runs.
#include <gtest/gtest.h>

#include "install/sysutil/os_version_tests.h"
#include "platform/machine/machine_db.h"
#include "platform/process/system_info.h"
#include "platform/testing/temp_machine_root.h"

namespace sysutil {
namespace {

// Checks the version predicates against a profile written into the test's own machine root, so one
// run covers several Windows versions. Each case overwrites the profile of the case before and
// then asks all four predicates.
class OsVersionTests : public platform::testing::MachineRootTest {};

TEST_F(OsVersionTests, EachProfileAnswersItsOwnTest) {
  struct Case {
    std::uint32_t major, minor;
    bool is_64bit, w2000, xp, vista;
  };
  // 5.2 answers no to all three names, as the XP test takes 5.1 alone. The Vista test has no upper
  // end, so 10.0 passes too.
  const Case cases[] = {
      {5, 0, false, true, false, false}, {5, 1, false, false, true, false}, {5, 2, true, false, false, false},
      {6, 0, false, false, false, true}, {6, 1, true, false, false, true},  {10, 0, true, false, false, true},
  };
  platform::MachineDb db(root());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    platform::set_os_version(db, platform::OsVersion{c.major, c.minor, 1, "", c.is_64bit});
    EXPECT_EQ(Is64BitWindows(), c.is_64bit);
    EXPECT_EQ(IsWindows2000(), c.w2000);
    EXPECT_EQ(IsWindowsXP(), c.xp);
    EXPECT_EQ(IsVistaOrLater(), c.vista);
  }
}

}  // namespace
}  // namespace sysutil
