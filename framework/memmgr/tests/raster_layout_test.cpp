// The block header as another process may leave it, and the results of a
// read's document that belong to one block.
#include "framework/memmgr/raster_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "framework/memmgr/block_results.h"

namespace memmgr {
namespace {

using platform::HRESULT_FROM_WIN32;

// Tests three things: that a header read back from a shared mapping is judged before its geometry
// is used, that layout plans refuse sizes no mapping can hold, and that block_results cuts Result
// elements out of a document by position. The header cases run from a table in which each entry
// spoils a sound header or the stated mapping size and names the HRESULT it expects. kForeign
// stands for bytes that are not a header of this kind and version, kDamaged for a header whose
// check value or geometry does not hold.
constexpr HRESULT kForeign = HRESULT_FROM_WIN32(platform::kErrorBadFormat);
constexpr HRESULT kDamaged = HRESULT_FROM_WIN32(platform::kErrorInvalidData);

// Leaves the check value as it was, unlike rewrite, so a field changed this way no longer agrees
// with it.
void put_u32(std::vector<std::byte>& header, std::size_t at, std::uint32_t value) {
  std::memcpy(header.data() + at, &value, sizeof value);
}
// Rewrites the header for another geometry with a good check value, as a
// writer that means harm (or a newer one) could.
void rewrite(std::vector<std::byte>& header, const RasterGeometry& g) { write_layout_header(header, g); }

TEST(RasterLayout, HeadersAreCheckedBeforeAnythingIsBelieved) {
  const RasterGeometry good = plan_layout(65536, 8).value();
  struct Case {
    const char* what;
    // Takes the header and the mapping size by reference, since a case may spoil either one.
    std::function<void(std::vector<std::byte>&, std::uint64_t&)> spoil;
    HRESULT expected;
  };
  const Case cases[] = {
      {"sound", [](auto&, auto&) {}, platform::S_OK},
      {"zero bytes (a fresh mapping of someone else)", [](auto& h, auto&) { std::fill(h.begin(), h.end(), std::byte{0}); },
       kForeign},
      {"text instead of a header", [](auto& h, auto&) { std::memcpy(h.data(), "<Operation>", 11); }, kForeign},
      {"another version", [](auto& h, auto&) { put_u32(h, 8, 2); }, kForeign},
      {"mapping smaller than a header", [](auto&, auto& size) { size = 40; }, kForeign},
      {"block size flipped", [](auto& h, auto&) { h[16] ^= std::byte{0x01}; }, kDamaged},
      {"check value flipped", [](auto& h, auto&) { h[63] ^= std::byte{0x80}; }, kDamaged},
      {"more blocks than the mapping holds",
       [](auto& h, auto&) { rewrite(h, plan_layout(65536, 4096).value()); }, kDamaged},
      {"mapping cut short", [&](auto&, auto& size) { size = good.layout_bytes - 1; }, kDamaged},
      {"data offset moved into the records",
       [](auto& h, auto&) {
         // Rewriting the whole header keeps the check value good, so only a comparison of the
         // offsets can refuse this case.
         RasterGeometry g = plan_layout(65536, 8).value();
         g.data_offset = 256;
         rewrite(h, g);
       },
       kDamaged},
      {"layout size wrapped around",
       [](auto& h, auto&) {
         RasterGeometry g = plan_layout(65536, 8).value();
         // 2^63 bytes times 8 blocks is 2^66, which is 0 in 64 bits, so an unchecked product would
         // seem to fit the small layout size set next.
         g.block_size = 0x8000000000000000ull;
         g.layout_bytes = 4096;
         rewrite(h, g);
       },
       kDamaged},
      {"zero blocks",
       [](auto& h, auto&) {
         RasterGeometry g = plan_layout(65536, 8).value();
         // Offsets and layout size stay those of eight blocks and still fit the mapping, so the
         // count itself has to be refused.
         g.block_count = 0;
         rewrite(h, g);
       },
       kDamaged},
      {"record size changed", [](auto& h, auto&) { put_u32(h, 28, 256); }, kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Header and size are built anew for each case, so no damage carries over to the next.
    std::vector<std::byte> header(RasterGeometry::kHeaderBytes);
    write_layout_header(header, good);
    std::uint64_t mapping_size = good.layout_bytes;
    c.spoil(header, mapping_size);
    RasterGeometry read;
    EXPECT_EQ(read_layout_header(header, mapping_size, read), c.expected);
    if (c.expected == platform::S_OK) {
      EXPECT_EQ(read.block_count, 8u);
      EXPECT_EQ(read.data_offset % RasterGeometry::kDataAlignment, 0u);
      EXPECT_GE(read.data_offset, read.records_offset + 8 * RasterGeometry::kRecordBytes);
    }
  }
  RasterGeometry read;
  // The buffer is shorter than a header although the mapping size claims 1 MiB, so the buffer's
  // own length must be checked too.
  std::vector<std::byte> short_header(20);
  EXPECT_EQ(read_layout_header(short_header, 1 << 20, read), kForeign);
}

TEST(RasterLayout, PlansRefuseWhatCannotBeMapped) {
  EXPECT_FALSE(plan_layout(0, 4));
  EXPECT_FALSE(plan_layout(4096, 0));
  // One block of the largest layout size leaves no room for a second; the next plan's product does
  // not even fit 64 bits.
  EXPECT_FALSE(plan_layout(kMaxLayoutBytes, 2));
  EXPECT_FALSE(plan_layout(0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu));
  std::optional<RasterGeometry> one = plan_layout(1, 1);
  ASSERT_TRUE(one);
  // Header and single record fit below the first aligned offset, and the last block is not padded:
  // one byte of data adds exactly one byte.
  EXPECT_EQ(one->layout_bytes, RasterGeometry::kDataAlignment + 1);
}

TEST(BlockResults, TakesTheResultsOfOneBlockByPosition) {
  const std::string operation =
      "<Operation><Result><ErrorCode>0</ErrorCode><Image>1</Image></Result>"
      "<Result><Image>2</Image></Result><!-- a note --><Other/>"
      "<Result><Image>3</Image></Result></Operation>";
  // The arguments are the first position and a count. Only Result elements are counted, so the
  // comment and Other do not shift the third Result from position 2.
  EXPECT_EQ(block_results(operation, 0, 1).value(),
            "<Operation><Result><ErrorCode>0</ErrorCode><Image>1</Image></Result></Operation>");
  EXPECT_EQ(block_results(operation, 1, 2).value(),
            "<Operation><Result><Image>2</Image></Result><Result><Image>3</Image></Result></Operation>");
  EXPECT_EQ(block_results(operation, 2, 5).value(), "<Operation><Result><Image>3</Image></Result></Operation>");
  EXPECT_EQ(block_results(operation, 0, 0).value(), "<Operation></Operation>");
  // The sum of start and count would wrap in 32 bits; a start past the end has to give an empty
  // Operation, not an error.
  EXPECT_EQ(block_results(operation, 0xFFFFFFFFu, 0xFFFFFFFFu).value(), "<Operation></Operation>");
  EXPECT_FALSE(block_results("<Result/>", 0, 1));
  EXPECT_FALSE(block_results("<Operation><Result>", 0, 1));
  EXPECT_FALSE(block_results("", 0, 1));
  // No entity from outside is fetched or expanded into the result.
  EXPECT_EQ(block_results("<!DOCTYPE Operation [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<Operation><Result>&x;</Result></Operation>",
                          0, 1)
                .value()
                .find("root:"),
            std::string::npos);
}

}  // namespace
}  // namespace memmgr
