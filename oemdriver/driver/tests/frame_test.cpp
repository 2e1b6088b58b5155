// The export frame against a scripted device: lines, the missing device, the
// feature skip, the lock, and the status pair from each kind of thrown value.
#include <new>
#include <stdexcept>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/driver/tests/driver_test_support.h"

namespace oem::testing {
namespace {

// Starts each test from a reset driver with no device; a test that needs one installs the scripted
// device itself.
class ExportFrame : public DriverTest {};

TEST_F(ExportFrame, NoCurrentDeviceFailsWithNotFound) {
  bool ran = false;
  // The body would return true and set the flag if it ran, so both the 0 and the untouched flag
  // show that the frame stopped before it.
  EXPECT_EQ(RunDeviceOperation("LampOn", {}, [&](CurrentDevice&) { return ran = true; }), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(Driver().Status(), (StatusPair{129, 2019}));
}

TEST_F(ExportFrame, MissingFeatureSkipsWithoutTraffic) {
  EnableLog();
  // Opened by hand, as this test does not call InitializeDriver.
  OpenDebugLog();
  ScriptedIo& io = InstallScriptedDevice();
  FrameOptions options;
  options.feature = feature::kSendDateTime;  // not a feature of this model
  options.skip_line = "Current scanner can not receieve SendDateTime. Skip this command.";
  bool ran = false;
  // A skipped command counts as success: the result is 1 although the body never ran and nothing
  // was exchanged.
  EXPECT_EQ(RunDeviceOperation("SendDateTime", options, [&](CurrentDevice&) { return ran = true; }), 1);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(io.exchanges.empty());
  EXPECT_FALSE(io.LockHeld());
  CloseDebugLog();
  const std::string log = LogText();
  EXPECT_NE(log.find("=> SendDateTime"), std::string::npos);
  EXPECT_NE(log.find("Current scanner can not receieve SendDateTime. Skip this command."), std::string::npos);
  EXPECT_NE(log.find("<= SendDateTime ret = 1"), std::string::npos);
}

TEST_F(ExportFrame, CommandsRunUnderTheLockWhichIsGivenBack) {
  ScriptedIo& io = InstallScriptedDevice();
  bool held = false;
  EXPECT_EQ(RunDeviceOperation("Op", {}, [&](CurrentDevice& d) {
              // Recorded inside the body, because the lock is already given back when the
              // operation returns.
              held = d.io.LockHeld();
              return true;
            }),
            1);
  EXPECT_TRUE(held);
  EXPECT_FALSE(io.LockHeld());
}

TEST_F(ExportFrame, ThrownValuesSetTheStatusPair) {
  struct Case {
    const char* what;
    // Holds lambdas of different types in one table. Those that only throw need an explicit bool
    // return type, while the others get it from their return statement.
    std::function<bool(CurrentDevice&)> commands;
    StatusPair expected;
  };
  const Case cases[] = {
      {"int 0 with the object's code",
       [](CurrentDevice& d) {
         d.io.SetErrorCode(3004);
         // The thrown 0 carries no code of its own, so the frame takes 3004 from the device
         // object. IoFailure brings its code along, and the two standard exceptions end in the
         // fixed codes 2006 and 2999.
         throw 0;
         return true;
       },
       {5, 3004}},
      {"bool false from a failing command",
       [](CurrentDevice& d) {
         d.io.SetErrorCode(3350);
         Check(false);
         return true;
       },
       {103, 3350}},
      {"false returned", [](CurrentDevice& d) {
         d.io.SetErrorCode(2015);
         return false;
       },
       {105, 2015}},
      {"IoFailure", [](CurrentDevice&) -> bool { throw IoFailure{2023}; }, {250, 2023}},
      {"allocation failure", [](CurrentDevice&) -> bool { throw std::bad_alloc(); }, {152, 2006}},
      {"anything else without a code", [](CurrentDevice&) -> bool { throw std::runtime_error("x"); }, {123, 2999}},
  };
  for (const Case& c : cases) {
    // A new device for each case, so an error code set by one case cannot show up in the next.
    ScriptedIo& io = InstallScriptedDevice();
    Driver().SetStatus({});
    EXPECT_EQ(RunDeviceOperation("Op", {}, c.commands), 0) << c.what;
    EXPECT_EQ(Driver().Status(), c.expected) << c.what;
    EXPECT_FALSE(io.LockHeld()) << c.what;
  }
}

TEST_F(ExportFrame, LaterSuccessLeavesTheFailureAndLaterFailureReplacesIt) {
  InstallScriptedDevice();
  auto fail_with = [](ErrorCode code) {
    // Captures the code by value, since the returned lambda outlives the call that made it.
    return [code](CurrentDevice& d) {
      d.io.SetErrorCode(code);
      return false;
    };
  };
  EXPECT_EQ(RunDeviceOperation("Op", {}, fail_with(2014)), 0);
  EXPECT_EQ(RunDeviceOperation("Op", {}, [](CurrentDevice&) { return true; }), 1);
  // The pair is still that of 2014, although a successful operation ran in between. Only the next
  // failure, 2015, replaces it.
  EXPECT_EQ(Driver().Status(), (StatusPair{104, 2014}));
  EXPECT_EQ(RunDeviceOperation("Op", {}, fail_with(2015)), 0);
  EXPECT_EQ(Driver().Status(), (StatusPair{105, 2015}));
}

TEST_F(ExportFrame, BusyLockFailsWithDriverBusy) {
  ScriptedIo& io = InstallScriptedDevice();
  IoTimings timings;
  // Keeps the test short: the frame waits this long for the lock before it gives up.
  timings.lock_wait_ms = 50;
  io.SetTimings(timings);
  // Another holder of the device's lock.
  auto other = platform::Event::open(LockNameForHandle(1));
  ASSERT_TRUE(other.ok());
  // Takes the lock without waiting, which works only while nobody holds it; the set at the end of
  // the test gives it back.
  ASSERT_EQ(other.object.wait(0), platform::kWaitObject0);
  bool ran = false;
  EXPECT_EQ(RunDeviceOperation("Op", {}, [&](CurrentDevice&) { return ran = true; }), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(Driver().Status(), (StatusPair{150, 2000}));
  other.object.set();
}

}  // namespace
}  // namespace oem::testing
