// The device lookup over seeded imaging devices: matches, bounded retries,
// further units with their profiles, and names that would lead elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "buttonhw/device/profile_seed.h"
#include "buttonhw/device/tests/model_fixture.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"

namespace buttonhw_testing {
namespace {

using platform::E_FAIL;
using platform::S_OK;

// Shared helpers for the lookup tests. Files are reached through the fixture's own root, so the
// Windows paths in the tests land in its tree and not in real folders.
class DeviceLookup : public ModelTest {
 protected:
  // Writes `text` as the Windows file `path`.
  void WriteFile(const std::string& path, const std::string& text) {
    // The path is mapped with an explicit root, and the parent folders are made first because the
    // stream would not create them.
    const std::filesystem::path host = platform::map_windows_path(path, root()).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << text;
  }
  // nullopt means that the file can't be opened, which lets a test tell a missing profile from an
  // empty one.
  std::optional<std::string> ReadFile(const std::string& path) {
    const std::filesystem::path host = platform::map_windows_path(path, root()).value();
    std::ifstream in(host);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  _JLSTATUS Command(CDUNE9X_Scanner& scanner, _JLSCANCOMMAND cmd, std::int32_t value = 0) {
    _JLSCANINFO info = default_scan_info();
    info.Value = value;
    // Starts as a failure, so an OK result proves that the command wrote its status.
    _JLSTATUS status = JLHARDWARE_STATUS_FAIL;
    EXPECT_EQ(scanner.ScanCommand(cmd, &info, &status), S_OK);
    return status;
  }
};

// Each case changes one property of a unit that otherwise matches, so a wrong result points to the
// check for that property.
TEST_F(DeviceLookup, IsInstalledFindsOnlyAStartedNodeOfTheModelUnderItsName) {
  struct Case {
    const char* name;
    SeededUnit unit;
    // `status` is the expected installed flag, and `waits` counts the pauses between attempts, one
    // fewer than the attempts.
    std::int32_t status;
    std::size_t waits;
  };
  SeededUnit plain;
  SeededUnit other_id;
  other_id.hardware_id = "USB\\VID_1234&PID_5678";
  SeededUnit lower_id;
  // Differs from the model's id in case and carries extra text at its end, so it passes only if
  // the search ignores case and accepts a substring.
  lower_id.hardware_id = "root\\dune9x_driver_pnp_id&rev_2";
  SeededUnit stopped;
  stopped.started = false;
  SeededUnit no_name;
  no_name.friendly_name.clear();
  SeededUnit other_name;
  other_name.friendly_name = "Kestrelon Duneskipper 9X #2";
  SeededUnit no_ids;
  no_ids.hardware_id.clear();
  SeededUnit no_values;
  // Removes only the data source path. The name still matches, so the unit is found and the
  // retries fall on the second read.
  no_values.ds_path = false;
  const Case cases[] = {
      {"match", plain, 1, 0},
      {"another model", other_id, 0, 0},
      {"the id inside a longer one, any case", lower_id, 1, 0},
      {"node not started", stopped, 0, 0},
      {"friendly name missing: six attempts", no_name, 0, 5},
      {"another unit's name", other_name, 0, 0},
      {"no hardware ids", no_ids, 0, 0},
      {"a match without its values: six attempts, still installed", no_values, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearUnits();
    Seed(0, c.unit);
    auto scanner = NewScanner();
    // Emptied after the scanner is made, so that only pauses of the lookup below are counted.
    waits_.clear();
    // Neither valid answer is -1, so a lookup that left the status unwritten would show.
    std::int32_t status = -1;
    EXPECT_EQ(scanner->IsInstalled(&status), S_OK);
    EXPECT_EQ(status, c.status);
    // Compares the lengths of the pauses as well as their number: five entries of 500 for a value
    // that never appears.
    EXPECT_EQ(waits_, std::vector<std::uint32_t>(c.waits, 500));
    // The path is expected only where the unit matched and its value was seeded; in the other
    // cases it has to be empty.
    EXPECT_EQ(scanner->DsPath(), c.status == 1 && c.unit.ds_path ? kSourcePath : "");
  }
}

// A FriendlyName that can't be taken as a short string has to behave like a missing one: the reads
// are repeated up to the limit, and the empty name then fails the comparison.
TEST_F(DeviceLookup, DeviceValuesOfTheWrongShapeCountAsMissing) {
  struct Case {
    const char* name;
    // Runs on the already seeded key and overwrites its good value, so the rest of the unit stays
    // valid.
    std::function<void(platform::RegistryKey&)> spoil;
  } cases[] = {
      {"FriendlyName as a DWORD", [](platform::RegistryKey& key) { key.set_dword("FriendlyName", 1); }},
      {"FriendlyName of 260 characters",
       [](platform::RegistryKey& key) { key.set_string("FriendlyName", std::string(260, 'K')); }},
      {"FriendlyName as a multi-string",
       [](platform::RegistryKey& key) {
         const std::string names[] = {kModelName};
         key.set_multi_string("FriendlyName", names);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearUnits();
    Seed(0, {});
    // Opened with full access because the case writes through this handle, while the lookup opens
    // the key for reading only.
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .open(DriverKeyPath(DriverKey(0)), platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    c.spoil(key);
    auto scanner = NewScanner();
    waits_.clear();
    std::int32_t status = -1;
    EXPECT_EQ(scanner->IsInstalled(&status), S_OK);
    EXPECT_EQ(status, 0);
    // Five pauses show that the bad value was tried again until the attempts ran out, not accepted
    // and then found to differ.
    EXPECT_EQ(waits_.size(), 5u);
  }
  // A data-source path of 259 characters is still read; one of 260 is not.
  for (std::size_t length : {259u, 260u}) {
    ClearUnits();
    Seed(0, {});
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .open(DriverKeyPath(DriverKey(0)), platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    // The prefix "C:\" takes three characters, so the filler is three shorter than the wanted
    // length: 256 letters for 259.
    const std::string path = "C:\\" + std::string(length - 3, 'd');
    key.set_string("TWAIN_DS_PATH", path);
    auto scanner = NewScanner();
    std::int32_t status = -1;
    EXPECT_EQ(scanner->IsInstalled(&status), S_OK);
    // Installed at both lengths, since an unreadable path does not undo a match; only DsPath shows
    // the difference.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(scanner->DsPath(), length == 259 ? path : "") << length;
  }
}

TEST_F(DeviceLookup, WithoutADeviceListTheLookupFails) {
  auto scanner = NewScanner();
  // Stands for a device tree that can't be listed, which is not the same as a machine without
  // devices: that would give S_OK and status 0.
  scanner->SetDeviceLister([] { return std::nullopt; });
  std::int32_t status = -1;
  EXPECT_EQ(scanner->IsInstalled(&status), E_FAIL);
  // The status is set to 0 even on failure, so a caller that looks only at it sees no device.
  EXPECT_EQ(status, 0);
  // The null pointer has to be accepted on the failing path as well.
  EXPECT_EQ(scanner->IsInstalled(nullptr), E_FAIL);
}

// Follows two units through listing, seeding and selection by number, on one scanner object, so
// state left by one command could disturb the next.
TEST_F(DeviceLookup, TwoUnitsAreListedAndTheFurtherOneGetsTheModelsProfile) {
  Seed(0, {});
  SeededUnit second;
  second.friendly_name = "Kestrelon Duneskipper 9X #2";
  second.started = false;  // installed earlier, not attached now
  second.uninstalled = 0;
  Seed(1, second);
  const std::string model_profile = *ProfilePath(kModelName);
  const std::string unit_profile = *ProfilePath(second.friendly_name);
  // The copy source has to exist before the command runs, because seeding takes place while the
  // list is built.
  WriteFile(model_profile, "model profile");

  auto scanner = NewScanner();
  EXPECT_EQ(Command(*scanner, JLSCAN_PUT_LIST_IN_FRIENDLY_NAME), JLHARDWARE_STATUS_OK);
  // The detached second unit is listed all the same, and the names are joined in the order in
  // which the units were seeded.
  EXPECT_EQ(FriendlyName(*scanner), "Kestrelon Duneskipper 9X:Kestrelon Duneskipper 9X #2");
  // Equal text shows that the unit's file came from the model's profile and was not merely
  // created.
  EXPECT_EQ(ReadFile(unit_profile), "model profile");

  // An existing profile is never overwritten.
  WriteFile(unit_profile, "the unit's own");
  EXPECT_EQ(Command(*scanner, JLSCAN_PUT_LIST_IN_FRIENDLY_NAME), JLHARDWARE_STATUS_OK);
  EXPECT_EQ(ReadFile(unit_profile), "the unit's own");

  // The joined list is what the application shows; the lookup still finds
  // the unit the object serves.
  std::int32_t status = 0;
  EXPECT_EQ(scanner->IsInstalled(&status), S_OK);
  EXPECT_EQ(status, 1);

  // Unit 2 is not attached: the lookup finds nothing; unit 0 again by number 0.
  EXPECT_EQ(Command(*scanner, JLSCAN_SET_FRIENDLY_NUMBER, 2), JLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(*scanner), "Kestrelon Duneskipper 9X #2");
  // Selecting the detached unit has to clear the path that the previous lookup stored; otherwise a
  // scan could go to the wrong scanner.
  EXPECT_EQ(scanner->DsPath(), "");
  EXPECT_EQ(Command(*scanner, JLSCAN_SET_FRIENDLY_NUMBER, 0), JLHARDWARE_STATUS_OK);
  EXPECT_EQ(FriendlyName(*scanner), kModelName);
  // Going back to number 0 runs the lookup again and brings the path back without a new object.
  EXPECT_EQ(scanner->DsPath(), kSourcePath);
}

// The unit's name holds a '#', which is what makes the listing try to seed a profile at all.
TEST_F(DeviceLookup, AProfileIsSeededOnlyForAnInstalledUnitWithoutOne) {
  struct Case {
    const char* name;
    // Here -1 means that no `Uninstalled` value is written, as the second case says.
    std::int64_t uninstalled;
    bool model_profile;
    bool copied;
  } cases[] = {
      {"Uninstalled 0", 0, true, true},
      {"no Uninstalled value counts as 0", -1, true, true},
      {"Uninstalled 1", 1, true, false},
      {"no model profile to copy", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one unit name, so each needs a start without a profile left by the case
    // before it.
    ClearUnits();
    SeededUnit unit;
    unit.friendly_name = "Kestrelon Duneskipper 9X #3";
    unit.uninstalled = c.uninstalled;
    Seed(0, unit);
    if (c.model_profile) WriteFile(*ProfilePath(kModelName), "model");
    auto scanner = NewScanner();
    EXPECT_EQ(Command(*scanner, JLSCAN_PUT_LIST_IN_FRIENDLY_NAME), JLHARDWARE_STATUS_OK);
    // The unit is listed whether or not a profile was copied; seeding does not decide what the
    // application shows.
    EXPECT_EQ(FriendlyName(*scanner), unit.friendly_name);
    EXPECT_EQ(ReadFile(*ProfilePath(unit.friendly_name)).has_value(), c.copied);
  }
}

// Each name contains '#', so the listing does try to seed it and ProfilePath has to turn it down.
TEST_F(DeviceLookup, NamesThatWouldLeadOutOfTheProfilesFolderSeedNothing) {
  const char* names[] = {
      "..\\..\\Windows\\System32\\evil #2",
      "x #2\\..\\..\\..\\escape",
      "C:\\Windows\\a #2",
      "a/b #2",
      "#2..",
      "bad\x01name #2",
      "wild*card #2",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Checked directly first, so a failure here tells a wrong name check from a wrong copy.
    EXPECT_FALSE(ProfilePath(name).has_value());
    ClearUnits();
    SeededUnit unit;
    unit.friendly_name = name;
    Seed(0, unit);
    // With a model profile in place, a refused copy can be due only to the unit's name and not to
    // a missing source.
    WriteFile(*ProfilePath(kModelName), "model");
    // Counts the entries of the whole drive after the model profile is written, so a file created
    // anywhere on it would show, not only one in the profiles folder.
    const auto before = std::distance(std::filesystem::recursive_directory_iterator(root().drive_c()),
                                      std::filesystem::recursive_directory_iterator());
    auto scanner = NewScanner();
    EXPECT_EQ(Command(*scanner, JLSCAN_PUT_LIST_IN_FRIENDLY_NAME), JLHARDWARE_STATUS_OK);
    // Still listed: the name is the application's to show.
    EXPECT_EQ(FriendlyName(*scanner), name);
    const auto after = std::distance(std::filesystem::recursive_directory_iterator(root().drive_c()),
                                     std::filesystem::recursive_directory_iterator());
    EXPECT_EQ(after, before);
  }
  // An ordinary unit name still has to give a path; value_or keeps the test from throwing if it
  // does not.
  EXPECT_EQ(ProfilePath("Kestrelon Duneskipper 9X #2").value_or("").substr(0, 3), "C:\\");
}

// One nameless unit must not spoil the list or hold it up without end.
TEST_F(DeviceLookup, AUnitWithoutANameIsLeftOutAfterBoundedAttempts) {
  Seed(0, {});
  SeededUnit nameless;
  nameless.friendly_name.clear();
  Seed(1, nameless);
  auto scanner = NewScanner();
  waits_.clear();
  EXPECT_EQ(Command(*scanner, JLSCAN_PUT_LIST_IN_FRIENDLY_NAME), JLHARDWARE_STATUS_OK);
  // The good unit's name stands alone, with no separator left for the unit that was skipped.
  EXPECT_EQ(FriendlyName(*scanner), kModelName);
  // The five pauses all belong to the nameless unit, as the first one is read at its first
  // attempt.
  EXPECT_EQ(waits_, std::vector<std::uint32_t>(5, 500));
}

}  // namespace
}  // namespace buttonhw_testing
