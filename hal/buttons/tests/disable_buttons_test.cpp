// The DisableButtons mask over every kind of poll, and where it is read.
#include "hal/buttons/disable_buttons.h"

#include <gtest/gtest.h>

#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

// One row: ApplyDisableButtons is given mask and seen, and its result must match expected in all
// three flags.
struct MaskCase {
  std::uint32_t mask;
  PollSeen seen;
  PollSeen expected;
};

// Each flag adds its own word, so two texts are equal exactly when all three flags are, and a
// failed comparison prints words. A poll with nothing set gives an empty text.
std::string Describe(const PollSeen& seen) {
  return std::string(seen.pressed ? "pressed " : "") + (seen.longPress ? "long " : "") +
         (seen.inserted ? "inserted" : "");
}

// The initializers are positional: pressed, longPress, inserted.
constexpr PollSeen kShort{true, false, false};
constexpr PollSeen kLong{true, true, false};
constexpr PollSeen kInsert{false, false, true};
constexpr PollSeen kLongInsert{true, true, true};
constexpr PollSeen kShortInsert{true, false, true};
constexpr PollSeen kNothing{false, false, false};

// Bit 0x1 drops a press of either length and 0x4 drops the paper. The high bits act only on a long
// press: 0x10000 clears pressed but keeps longPress, and 0x40000 clears inserted. So 0x50000 turns
// kLongInsert into longPress alone, yet leaves kInsert as it was.
TEST(DisableButtons, MaskTable) {
  const MaskCase cases[] = {
      {0, kShort, kShort},
      {0, kLongInsert, kLongInsert},
      {0x1, kShort, kNothing},
      {0x1, kLong, kNothing},
      // An ignored press stays ignored when paper came in the same cycle.
      {0x1, kLongInsert, kInsert},
      {0x1, kInsert, kInsert},
      {0x4, kInsert, kNothing},
      {0x4, kShortInsert, kShort},
      {0x4, kLongInsert, kLong},
      {0x10000, kShort, kShort},
      // Only the long press's own press is ignored: with paper it still signals.
      {0x10000, kLong, {false, true, false}},
      {0x10000, kLongInsert, {false, true, true}},
      {0x40000, kLongInsert, kLong},
      {0x40000, kShortInsert, kShortInsert},
      {0x50000, kLong, {false, true, false}},
      {0x50000, kLongInsert, {false, true, false}},
      {0x50000, kInsert, kInsert},
      {0x5, kLongInsert, kNothing},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask << " on " << Describe(c.seen));
    const PollSeen got = ApplyDisableButtons(c.mask, c.seen);
    EXPECT_EQ(Describe(got), Describe(c.expected));
  }
}

class DisableButtonsRegistry : public platform::testing::MachineRootTest {
 protected:
  // The view flag picks the 32-bit or 64-bit side of the registry, so the same path can hold two
  // separate masks.
  void Write(platform::RegSam view, std::uint32_t mask) {
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create("Software\\Kestrelon\\DUNE9X", platform::kKeyAllAccess | view, key),
              platform::kErrorSuccess);
    ASSERT_EQ(key.set_dword("DisableButtons", mask), platform::kErrorSuccess);
  }
};

// The order matters: the 64-bit value is written while the 32-bit one is still absent, so the
// second 0 shows that there is no fallback to the other view.
TEST_F(DisableButtonsRegistry, IsReadInThe32BitViewOnly) {
  EXPECT_EQ(GetDisableButtons("DUNE9X"), 0u);
  Write(platform::kKeyWow64_64Key, 0x1);
  EXPECT_EQ(GetDisableButtons("DUNE9X"), 0u);
  Write(platform::kKeyWow64_32Key, 0x40004);
  EXPECT_EQ(GetDisableButtons("DUNE9X"), 0x40004u);
  // The name selects the key, so the mask stored for DUNE9X does not reach another device.
  EXPECT_EQ(GetDisableButtons("OTHER"), 0u);

  // A value of another type counts as none.
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .open("Software\\Kestrelon\\DUNE9X", platform::kKeyAllAccess | platform::kKeyWow64_32Key, key),
            platform::kErrorSuccess);
  // This replaces the number 0x40004 under the same name, so the 0 expected next is neither the
  // old mask nor the text read as 1.
  ASSERT_EQ(key.set_string("DisableButtons", "1"), platform::kErrorSuccess);
  EXPECT_EQ(GetDisableButtons("DUNE9X"), 0u);
}

}  // namespace
}  // namespace hal
