// Device descriptors as the walk reads them.
#include "hal/usb_serial/usb_descriptors.h"

#include <gtest/gtest.h>

#include <vector>

namespace hal {
namespace {

// Feeds hand-written bytes to the two parsers, one good form first and then variants that are
// short, mislabelled or empty. The device test edits one buffer in place, so its steps depend on
// their order.
TEST(ParseDeviceDescriptor, NeedsEighteenBytesOfTypeOne) {
  std::vector<std::uint8_t> bytes = {18, 1, 0, 2, 0, 0, 0, 64, 0xA2, 0xE7, 0xDD, 0x04, 0, 1, 1, 2, 3, 1};
  std::optional<DeviceDescriptorIds> ids = ParseDeviceDescriptor(bytes);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->vendor_id, 0xE7A2);
  EXPECT_EQ(ids->product_id, 0x04DD);
  EXPECT_EQ(ids->serial_index, 3);
  // The length byte still says 18 here; only the received size is short.
  EXPECT_FALSE(ParseDeviceDescriptor(std::span(bytes).first(17)));
  bytes[0] = 17;
  EXPECT_FALSE(ParseDeviceDescriptor(bytes));
  // Restores the length so that the type alone is wrong.
  bytes[0] = 18;
  bytes[1] = 2;
  EXPECT_FALSE(ParseDeviceDescriptor(bytes));
  EXPECT_FALSE(ParseDeviceDescriptor({}));
}

TEST(FirstLanguageId, NeedsOneWholeLanguage) {
  EXPECT_EQ(FirstLanguageId(std::vector<std::uint8_t>{4, 3, 0x09, 0x04}), 0x0409);
  EXPECT_EQ(FirstLanguageId(std::vector<std::uint8_t>{6, 3, 0x07, 0x04, 0x09, 0x04}), 0x0407);
  // A well-formed header with no language behind it.
  EXPECT_FALSE(FirstLanguageId(std::vector<std::uint8_t>{2, 3}));
  EXPECT_FALSE(FirstLanguageId(std::vector<std::uint8_t>{4, 3, 0x09}));
  EXPECT_FALSE(FirstLanguageId(std::vector<std::uint8_t>{}));
}

}  // namespace
}  // namespace hal
