// Imaging devices seeded into the test's machine and scanner objects on them.
#include "buttonhw/device/tests/model_fixture.h"

#include <cstdio>
#include <filesystem>

#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/machine/machine_db.h"
#include "platform/registry/registry_key.h"
#include "platform/text/utf.h"

namespace buttonhw_testing {

// Builds the device and registry state of numbered imaging units in the test's machine, and hands
// out scanner objects with their waits recorded. Seed writes a device node and the class key that
// DriverKey names, so both carry the same index. ClearUnits takes the nodes and the class key away
// again, so one test can run several cases from an empty machine.
std::string ModelTest::DriverKey(int index) {
  char key[64];
  std::snprintf(key, sizeof key, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\%04d", index);
  return key;
}

void ModelTest::Seed(int index, const SeededUnit& unit) {
  char path[96];
  // The index is padded to four digits as in DriverKey: 3 gives root#image#0003 here and \0003 in
  // the driver key.
  std::snprintf(path, sizeof path, "\\\\?\\root#image#%04d#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", index);
  platform::SeededNode node;
  node.interface_path = path;
  node.driver_key = DriverKey(index);
  if (!unit.hardware_id.empty()) node.hardware_ids = {unit.hardware_id, "ROOT\\IMAGE"};
  node.enabled = unit.started;
  // A failed ASSERT returns from Seed alone, which is why Seed must be void; the calling test runs
  // on unless it checks for a fatal failure.
  ASSERT_EQ(platform::seed_device_node(root(), node), platform::kErrorSuccess);
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(std::string(platform::kClassKeyRoot) + DriverKey(index), platform::kKeyAllAccess, key),
            platform::kErrorSuccess);
  if (!unit.friendly_name.empty()) key.set_string("FriendlyName", unit.friendly_name);
  if (unit.ds_path) {
    key.set_string("TWAIN_DS_PATH", kSourcePath);
    key.set_string("INPROC_CLSID", "{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");
    // Eleven zeros and the index fill the last group of twelve digits, so only an index from 0 to
    // 9 gives a well-formed id.
    key.set_string("HAL_CLSID", "{00000000-0000-0000-0000-00000000000" + std::to_string(index) + "}");
  }
  // The 64-bit field leaves the full DWORD range for real values: 0 is written as a value, and a
  // negative number writes none.
  if (unit.uninstalled >= 0) key.set_dword("Uninstalled", static_cast<std::uint32_t>(unit.uninstalled));
}

void ModelTest::ClearUnits() {
  platform::MachineDb db(root());
  for (const char* table : {"device_nodes", "device_node_details"}) {
    auto exists = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    exists.bind(1, table);
    // A DELETE on a missing table would fail, hence the lookup first. A table name can't be a
    // bound parameter, so it is joined from the literals above.
    if (exists.step()) db.exec(std::string("DELETE FROM ") + table);
  }
  platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
      .delete_tree(std::string(platform::kClassKeyRoot) + "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
  std::filesystem::remove_all(root().drive_c() / "Program Files");
}

platform::ComPtr<CDUNE9X_Scanner> ModelTest::NewScanner() {
  auto scanner = platform::make_com_object<CDUNE9X_Scanner>();
  // The sleeper captures this, so the scanner must not wait after the fixture is gone.
  scanner->SetSleeper([this](std::uint32_t ms) { waits_.push_back(ms); });
  return scanner;
}

std::string ModelTest::FriendlyName(CDUNE9X_Scanner& scanner) {
  platform::BSTR name = nullptr;
  if (scanner.get_FriendlyName(&name) != platform::S_OK) return "(failed)";
  // Taking ownership here frees the string on each of the returns below.
  platform::Bstr owned = platform::Bstr::attach(name);
  if (owned.get() == nullptr) return "(null)";
  return platform::utf16_to_utf8(std::u16string_view(owned.get(), platform::SysStringLen(owned.get()))).value_or("?");
}

}  // namespace buttonhw_testing
