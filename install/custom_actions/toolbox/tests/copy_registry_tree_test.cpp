// A registry tree copied whole: types, nested keys, long names, existing values.
#include "install/custom_actions/toolbox/copy_registry_tree.h"

#include "platform/testing/temp_machine_root.h"

namespace custom_actions {
namespace {

using platform::RegistryKey;

class CopyRegistryTreeTest : public platform::testing::MachineRootTest {};

// The source holds several value types, an overlong name and a nested key. The destination starts
// with one value that clashes and one the source lacks, so the copy has to merge into it and not
// replace it.
TEST_F(CopyRegistryTreeTest, EveryValueAndKeyArrives) {
  RegistryKey users = RegistryKey::predefined(platform::RootKey::CurrentUser);
  RegistryKey source;
  ASSERT_EQ(users.create("Software\\Kestrelon\\Jumplink 4.0", platform::kKeyAllAccess, source), 0u);
  const std::vector<std::string> profiles = {"Scan to PDF", "Scan to Mail"};
  ASSERT_EQ(source.set_multi_string("Profiles", profiles), 0u);
  // Zeros at the start and the end would be lost if the data were handled as a string.
  const std::vector<std::uint8_t> blob = {0, 1, 2, 0xFF, 0};
  ASSERT_EQ(source.set_value("Layout", platform::kRegBinary, blob), 0u);
  ASSERT_EQ(source.set_dword("Count", 2), 0u);
  // Registry names are often read into a buffer of about 256 characters. At 300 this one needs
  // more room, and "Last" shows that the copy doesn't stop at it.
  const std::string long_name(300, 'L');
  ASSERT_EQ(source.set_string(long_name, "long"), 0u);
  ASSERT_EQ(source.set_string("Last", "after the long one"), 0u);
  RegistryKey deep;
  // Creates the keys between as well, so the copy must go down three levels to reach "Action".
  ASSERT_EQ(source.create("EventProfiles\\DUNE9X\\Button1", platform::kKeyAllAccess, deep), 0u);
  ASSERT_EQ(deep.set_string("Action", "Scan", platform::kRegExpandSz), 0u);

  RegistryKey destination;
  ASSERT_EQ(users.create("Software\\Kestrelon Upgrade\\Jumplink", platform::kKeyAllAccess, destination), 0u);
  // The source has Count = 2, so 9 must be overwritten, while "Kept" exists only here and must
  // survive.
  ASSERT_EQ(destination.set_dword("Count", 9), 0u);
  ASSERT_EQ(destination.set_string("Kept", "mine"), 0u);

  // The destination comes first; swapping the arguments would copy the wrong way.
  CopyRegistryTree(destination, source);

  std::vector<std::string> copied_profiles;
  ASSERT_EQ(destination.get_multi_string("Profiles", copied_profiles), 0u);
  EXPECT_EQ(copied_profiles, profiles);
  platform::RegistryValue layout;
  ASSERT_EQ(destination.query_value("Layout", layout), 0u);
  EXPECT_EQ(layout.type, platform::kRegBinary);
  EXPECT_EQ(layout.data, blob);
  std::uint32_t count = 0;
  ASSERT_EQ(destination.get_dword("Count", count), 0u);
  EXPECT_EQ(count, 2u);
  std::string text;
  EXPECT_EQ(destination.get_string("Kept", text), 0u);
  EXPECT_EQ(destination.get_string(long_name, text), 0u);
  EXPECT_EQ(destination.get_string("Last", text), 0u);
  EXPECT_EQ(text, "after the long one");
  RegistryKey copied_deep;
  ASSERT_EQ(destination.open("EventProfiles\\DUNE9X\\Button1", platform::kKeyRead, copied_deep), 0u);
  // The type is checked along with the text, since an expandable string copied as a plain one
  // would still read "Scan".
  platform::RegType type = 0;
  ASSERT_EQ(copied_deep.get_string("Action", text, &type), 0u);
  EXPECT_EQ(text, "Scan");
  EXPECT_EQ(type, platform::kRegExpandSz);
}

}  // namespace
}  // namespace custom_actions
