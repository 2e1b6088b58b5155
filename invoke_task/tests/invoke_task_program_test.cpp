// DUNE9XInvokeTask as a program in a machine with imaging devices: what the
// recording stand-in installed as rundll32 records (its arguments and
// working folder, tab-separated), and the cases that start nothing; the
// exit code is always 0.
#include <sys/inotify.h>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "invoke_task/imaging_device_lookup.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/process/process.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"
#include <fstream>

namespace invoke_task {
namespace {

using namespace platform;

constexpr const char* kScannerPath = "\\\\?\\usb#vid_e7a2&pid_04DD#A1B2C3#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
// The same device path as above with the USB class id instead of the imaging one; once the id is
// replaced, the two differ only in letter case.
constexpr const char* kUsbPath = "\\\\?\\USB#VID_E7A2&PID_04DD#A1B2C3#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
constexpr const char* kSystemFolder = "C:\\Windows\\System32";


class InvokeTaskProgram : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override {
    program_ = platform::testing::install_file(root(), INVOKE_TASK_PROGRAM,
                                               "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XInvokeTask.exe");
    platform::testing::install_file(root(), SYSTEM_SHIM_PROGRAM, std::string(kSystemFolder) + "\\rundll32.exe");
    // The folder has to exist before wait_for_starts can put its watch on it.
    std::filesystem::create_directories(record_path().parent_path());
  }

  // Node ROOT\IMAGE\<instance> with driver key {class}\<instance>.
  void seed(const std::string& instance, const std::optional<std::string>& symbolic_name, RegType symbolic_type = kRegSz,
            bool present = true, bool enabled = true, const std::optional<std::string>& instance_id_value = {}) {
    SeededNode seeded;
    seeded.interface_path = "\\\\?\\ROOT#IMAGE#" + instance + "#" + std::string(kImagingClassGuid);
    // The lookup joins this to kClassKeyRoot to find the driver's values, so the key created below
    // must use the same path.
    seeded.driver_key = std::string(kImagingClassGuid) + "\\" + instance;
    seeded.hardware_ids = {"DUNE9X_DRIVER_PNP_ID"};
    seeded.setup_class = std::string(kImagingClassGuid);
    seeded.present = present;
    seeded.enabled = enabled;
    ASSERT_EQ(seed_device_node(root(), seeded), kErrorSuccess);
    RegistryKey key;
    ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                  .create(std::string(kClassKeyRoot) + seeded.driver_key, kKeyAllAccess, key),
              kErrorSuccess);
    if (symbolic_name) {
      // Widens char by char, which is right for ASCII names only.
      std::u16string wide(symbolic_name->begin(), symbolic_name->end());
      std::vector<std::uint8_t> data;
      for (char16_t c : wide) {
        // Registry text is UTF-16 with the low byte first: 'A' becomes 41 00.
        data.push_back(static_cast<std::uint8_t>(c));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
      }
      data.insert(data.end(), {0, 0});
      // A REG_MULTI_SZ list ends with a second zero after that of its last string.
      if (symbolic_type == kRegMultiSz) data.insert(data.end(), {0, 0});
      ASSERT_EQ(key.set_value("SymbolicName", symbolic_type, data), kErrorSuccess);
    }
    // Written even when there is no SymbolicName, so such a device is passed over for the missing
    // name and not for a missing id.
    key.set_string("DeviceInstanceID", instance_id_value.value_or("ROOT\\IMAGE\\" + instance));
  }

  std::uint32_t run(std::vector<std::string> arguments) {
    SpawnOptions options;
    options.program = program_;
    // Stands in the place of argv[0], which the program drops before joining the rest.
    arguments.insert(arguments.begin(), "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XInvokeTask.exe");
    options.arguments = arguments;
    SpawnResult spawned = Process::spawn(options);
    EXPECT_TRUE(spawned.process) << spawned.detail;
    // Differs from the expected 0, so a failed spawn also fails the caller's check of the exit
    // code.
    if (!spawned.process) return 0xFFFFFFFF;
    EXPECT_EQ(spawned.process->wait(60000), WaitResult::Signaled);
    return spawned.process->exit_code();
  }

  std::filesystem::path record_path() const { return root().directory() / "records" / "rundll32.exe.log"; }

  std::vector<std::string> read_starts() const {
    std::vector<std::string> starts;
    // A log that doesn't exist yet simply gives no lines.
    std::ifstream file(record_path());
    for (std::string line; std::getline(file, line);) starts.push_back(line);
    return starts;
  }

  // Waits until rundll32 has recorded `count` starts.
  std::vector<std::string> wait_for_starts(std::size_t count) {
    // Non-blocking, so that the draining loop below ends when no events are left.
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ::inotify_add_watch(watch.get(), record_path().parent_path().c_str(), IN_MODIFY | IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // Read after the watch is in place: a start recorded between this read and the poll leaves
      // an event behind and wakes it.
      std::vector<std::string> starts = read_starts();
      // At the deadline whatever is there is returned, so callers check the size themselves.
      if (starts.size() >= count || std::chrono::steady_clock::now() >= deadline) return starts;
      pollfd ready{watch.get(), POLLIN, 0};
      // The 200 ms limit makes the loop read the log again and look at the deadline even when no
      // event arrives.
      if (::poll(&ready, 1, 200) > 0) {
        char drain[4096];
        // Events left unread would keep the poll ready and turn the wait into a busy loop.
        while (::read(watch.get(), drain, sizeof drain) > 0) {
        }
      }
    }
  }

  static std::string expected(const std::string& task, const std::string& id) {
    return "fdprint,InvokeTask\t" + task + "\t" + id + "\tcwd=" + kSystemFolder;
  }

  std::filesystem::path program_;
};

TEST_F(InvokeTaskProgram, StartsTheDeviceTaskForTheMatchingImagingDevice) {
  // Differs from the wanted device only in its serial part and is seeded first, so simply taking
  // the first imaging device would give the wrong id.
  seed("0000", std::string("\\\\?\\usb#vid_e7a2&pid_04DD#OTHER#") + std::string(kImagingClassGuid));
  seed("0001", kScannerPath);
  const struct {
    std::vector<std::string> arguments;
  } cases[] = {
      {{"Print", kUsbPath}},
      {{"Print", "\\\\?\\usb#vid_e7a2&pid_04dd#a1b2c3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}},  // lower case
      {{"Print", std::string("\"") + kUsbPath + "\""}},                                            // quoted
      {{"{0A1B2C3D-1111-2222-3333-444455556666}", kScannerPath}},  // the imaging form itself
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.arguments), 0u);
    // Each case adds one line to the same log, so case n waits for n lines and its own is the
    // last.
    std::vector<std::string> starts = wait_for_starts(++count);
    ASSERT_EQ(starts.size(), count) << c.arguments[1];
    EXPECT_EQ(starts.back(), expected(c.arguments[0], "ROOT\\IMAGE\\0001")) << c.arguments[1];
  }
}

TEST_F(InvokeTaskProgram, StartsNothingWhenTheLineOrTheDeviceIsWrong) {
  seed("0000", kScannerPath, kRegExpandSz);                  // another type never matches
  seed("0001", kScannerPath, kRegMultiSz);
  seed("0002", kScannerPath, kRegSz, true, false);           // disabled: not listed as present
  seed("0003", kScannerPath, kRegSz, false, true);           // absent
  seed("0004", std::nullopt);
  // The id of 250 units still fits the value buffer of 260, but with the 60 units of the fixed
  // part the line comes to 310 and is refused.
  seed("0005", std::string("\\\\?\\usb#vid_e7a2&pid_04DD#B#") + std::string(kImagingClassGuid), kRegSz, true, true,
        std::string(250, 'X'));                               // a line too long for its buffer
  // Some of these fail while the line is split: "Print" has no blank, and "Print" with an empty
  // argument has nothing after it. Two blanks leave a path that begins with a blank and so equals
  // no SymbolicName.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"Print"},
      {"Print", ""},
      {"Print", "", kUsbPath},                 // two blanks
      {"Print", "\"\""},
      {"Pr\"int", kUsbPath},                   // a task with a quote
      {"Print\" \"extra", kUsbPath},           // a task that would add an argument
      {"Print", "\\\\?\\usb#vid_e7a2&pid_04DD#NOPE#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"},
      {"Print", "\\\\?\\usb#vid_e7a2&pid_04DD#B#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"},
      {std::string(300, 'T'), kUsbPath},
      {"Print", std::string(100000, 'x')},
  };
  for (const auto& arguments : cases) EXPECT_EQ(run(arguments), 0u) << arguments.size();

  // A device that matches, last: its start is the only one recorded.
  seed("0006", kScannerPath);
  EXPECT_EQ(run({"Print", kUsbPath}), 0u);
  std::vector<std::string> starts = wait_for_starts(1);
  // The log also covers the runs above, so a start recorded by one of them would raise the size or
  // take the first place.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], expected("Print", "ROOT\\IMAGE\\0006"));
}

TEST_F(InvokeTaskProgram, NoDeviceTreeAndNoRundll32StillEndWithZero) {
  // No device has been seeded yet, so the lookup has nothing to match.
  EXPECT_EQ(run({"Print", kUsbPath}), 0u);
  seed("0000", kScannerPath);
  std::filesystem::remove(root().drive_c() / "Windows" / "System32" / "rundll32.exe");
  EXPECT_EQ(run({"Print", kUsbPath}), 0u);
  // Called directly on the same root, the lookup still finds the device, so what the run above
  // lacked was rundll32 and not a match.
  EXPECT_EQ(FindImagingDeviceInstanceId(root(), kUsbPath), "ROOT\\IMAGE\\0000");
}

}  // namespace
}  // namespace invoke_task
