// Text and records reached through a scan description's Value token.
#include "buttonhw/records/scan_info_buffers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Checks both directions of a token: text read from a registered buffer and a record copied into
// one. Text builds the buffer contents, with the closing NUL left out on request.
std::vector<std::byte> Text(const std::string& text, bool nul = true) {
  std::vector<std::byte> bytes(text.size() + (nul ? 1 : 0));
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

TEST(ScanInfoBuffers, TextIsReadUpToItsNulWithinTheBuffer) {
  struct Case {
    const char* what;
    std::vector<std::byte> buffer;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"options", Text("AutoCrop=1 BDR=2"), "AutoCrop=1 BDR=2"},
      {"empty", Text(""), ""},
      {"no NUL", Text("AutoCrop=1", false), std::nullopt},
      {"at the limit", Text(std::string(kMaxValueText, 'a')), std::string(kMaxValueText, 'a')},
      {"past the limit", Text(std::string(kMaxValueText + 1, 'a')), std::nullopt},
  };
  for (const Case& c : cases) {
    // A writable copy, since the cases are const. Being declared before `registered`, it is
    // destroyed after it and outlives the registration.
    std::vector<std::byte> buffer = c.buffer;
    ScanInfoBuffer registered(buffer);
    EXPECT_NE(registered.token(), 0) << c.what;
    EXPECT_EQ(ReadValueText(registered.token()), c.text) << c.what;
  }
}

TEST(ScanInfoBuffers, RecordsNeedRoomAndALiveToken) {
  std::array<std::byte, 28> record{};
  record.fill(std::byte{7});
  std::array<std::byte, 28> room{};
  // One byte short of the record, the closest size that must be refused.
  std::array<std::byte, 27> small{};
  std::int32_t stale = 0;
  {
    ScanInfoBuffer fits(room);
    ScanInfoBuffer too_small(small);
    EXPECT_NE(fits.token(), too_small.token());
    EXPECT_TRUE(WriteValueRecord(fits.token(), record));
    EXPECT_EQ(room, record);
    EXPECT_FALSE(WriteValueRecord(too_small.token(), record));
    // Still all zero: a refused write does not copy the part that would fit.
    EXPECT_EQ(small, (std::array<std::byte, 27>{}));
    stale = fits.token();
  }
  // The array `room` still exists, so it is the ended registration that makes both calls fail.
  EXPECT_FALSE(WriteValueRecord(stale, record));
  EXPECT_EQ(ReadValueText(stale), std::nullopt);
  // 0 and negative numbers are never handed out as tokens.
  EXPECT_FALSE(WriteValueRecord(0, record));
  EXPECT_FALSE(WriteValueRecord(-5, record));
}

}  // namespace
