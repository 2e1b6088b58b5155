// The metadata record is taken only whole and inside its buffer.
#include "modules/inproc_hal/meta_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace inproc_hal {
namespace {

// Writes the header as given, with kind 2, but puts the text at 40 whatever the header claims. The
// 0xAB fill keeps a missing NUL from being found by luck. The header is copied unchecked, so size
// must be at least 40; the 39-byte case is built without this helper.
std::vector<std::uint8_t> Record(std::uint64_t xml_offset, std::uint64_t xml_bytes, std::uint64_t data_offset,
                                 std::uint64_t data_bytes, std::size_t size, const std::u16string& xml = u"<Operation/>") {
  std::vector<std::uint8_t> buffer(size, 0xAB);
  const std::uint64_t fields[5] = {xml_offset, xml_bytes, data_offset, data_bytes, 2};
  std::memcpy(buffer.data(), fields, sizeof fields);
  const std::size_t text_bytes = (xml.size() + 1) * 2;
  if (40 + text_bytes <= size) std::memcpy(buffer.data() + 40, xml.c_str(), text_bytes);
  return buffer;
}

TEST(MetaRecord, TakenOnlyWhenWholeAndInside) {
  // 13 * 2 = 26 bytes, so the text fills 40 to 65 and data may start at 66.
  const std::uint64_t xml = (12 + 1) * 2;  // "<Operation/>" with its NUL
  // Data at 196 + 4 ends exactly at 200, while 198 + 4 = 202 is outside. ~0ull - 1 is even, so it
  // passes the odd-length rule, and 40 added to it wraps to 38: a plain sum would look as if it
  // fitted. As a data offset it wraps to 2 in the same way.
  const struct {
    const char* what;
    std::vector<std::uint8_t> buffer;
    bool taken;
  } cases[] = {
      {"good, no data", Record(40, xml, 0, 0, 200), true},
      {"good, data after the text", Record(40, xml, 40 + xml, 4, 200), true},
      {"data up to the last byte", Record(40, xml, 196, 4, 200), true},
      {"blank header", std::vector<std::uint8_t>(200, 0), false},
      {"short buffer", std::vector<std::uint8_t>(39, 0), false},
      {"header size not 40", Record(48, xml, 0, 0, 200), false},
      {"odd text length", Record(40, xml - 1, 0, 0, 200), false},
      {"text past the end", Record(40, 1000, 0, 0, 200), false},
      {"text length wraps", Record(40, ~0ull - 1, 0, 0, 200), false},
      {"text without its NUL", Record(40, xml - 2, 0, 0, 200), false},
      {"data past the end", Record(40, xml, 198, 4, 200), false},
      {"data offset wraps", Record(40, xml, ~0ull - 1, 4, 200), false},
      {"data over the header", Record(40, xml, 0, 4, 200), false},
      {"data over the text", Record(40, xml, 42, 4, 200), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<MetaRecord> record = ReadMetaRecord(c.buffer);
    EXPECT_EQ(record.has_value(), c.taken);
    if (record) {
      EXPECT_EQ(record->xml, u"<Operation/>");
    }
  }
}

TEST(MetaRecord, AClearedHeaderHoldsNoRecord) {
  std::vector<std::uint8_t> buffer = Record(40, 26, 66, 4, 200);
  // Shown to be valid first, so that the refusal below can come only from the clearing.
  ASSERT_TRUE(ReadMetaRecord(buffer));
  ClearMetaHeader(buffer);
  EXPECT_FALSE(ReadMetaRecord(buffer));
}

}  // namespace
}  // namespace inproc_hal
