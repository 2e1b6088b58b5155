// Room for large buffers: every byte asked for is there, room of a large
// page or more starts on one, and a size that cannot be rounded up to whole
// large pages is refused.
#include "platform/memory/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

TEST(LargePages, EveryByteAskedForIsWritableAndLargeRoomStartsOnALargePage) {
  constexpr std::size_t kLarge = platform::kLargePageBytes;
  for (const std::size_t count : {std::size_t{1}, std::size_t{4096}, kLarge - 1, kLarge, kLarge + 1, 3 * kLarge + 17}) {
    SCOPED_TRACE(count);
    platform::LargeBytes room = platform::allocate_large(count);
    ASSERT_NE(room, nullptr);
    std::memset(room.get(), 0xA5, count);
    EXPECT_EQ(room[count - 1], 0xA5);
    if (count >= kLarge) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room.get()) % kLarge, 0u);
    }
  }
}

// Rounding it up to whole large pages would wrap around to a small size.
TEST(LargePages, ASizeThatCannotBeRoundedUpIsRefused) {
  EXPECT_THROW(platform::allocate_large(SIZE_MAX), std::bad_alloc);
  EXPECT_THROW(platform::allocate_large(SIZE_MAX - platform::kLargePageBytes + 2), std::bad_alloc);
}

}  // namespace
