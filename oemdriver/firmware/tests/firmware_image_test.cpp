// Firmware images: chunk sizes and addresses, the padding of the last chunk,
// and the files refused before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "oemdriver/firmware/firmware_image.h"

namespace oem::testing {
namespace {

// Checks how an image is cut into chunks, and which files Load turns down. The first test builds
// images from memory and compares each chunk's address, length and bytes, using one offset that
// runs on across chunks, so a gap or overlap shows as a wrong byte. The second lays out files in a
// temporary folder and compares the error Load reports for each path.
TEST(FirmwareImage, ChunksAndAddresses) {
  struct Case {
    std::size_t size;
    std::vector<std::pair<std::uint32_t, std::size_t>> chunks;  // address, length
  };
  const Case cases[] = {
      {150000, {{0x4000, 65536}, {0x14000, 65536}, {0x24000, 20480}}},
      {1, {{0x4000, 4096}}},
      {4096, {{0x4000, 4096}}},
      {65536, {{0x4000, 65536}}},
      {65537, {{0x4000, 65536}, {0x14000, 4096}}},
      {131072, {{0x4000, 65536}, {0x14000, 65536}}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    const FirmwareImage image = FirmwareImage::FromBytes(bytes);
    ASSERT_TRUE(image.usable()) << c.size;
    const auto chunks = image.Chunks();
    ASSERT_EQ(chunks.size(), c.chunks.size()) << c.size;
    std::size_t at = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].address, c.chunks[i].first) << c.size << " chunk " << i;
      ASSERT_EQ(chunks[i].data.size(), c.chunks[i].second) << c.size << " chunk " << i;
      for (std::size_t k = 0; k < chunks[i].data.size(); ++k, ++at) {
        // Past the end of the input the chunk holds only the fill up to the next 4 KiB: a 1-byte
        // image expects 4095 zeros.
        const std::uint8_t expected = at < bytes.size() ? bytes[at] : 0;  // padding is zero
        ASSERT_EQ(chunks[i].data[k], expected) << c.size << " byte " << at;
      }
    }
  }
}

TEST(FirmwareImage, UnusableFilesAreRefusedUnread) {
  // The process id keeps test runs that overlap from sharing, and removing, one folder.
  const auto dir = std::filesystem::temp_directory_path() / ("fwimage-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "empty.bin").close();
  { std::ofstream(dir / "huge.bin").close(); }
  // resize_file sets the length without the test writing the contents. One byte over the limit
  // must fail, while largest.bin, exactly at the limit, must load.
  std::filesystem::resize_file(dir / "huge.bin", kMaxFirmwareImageSize + 1);
  { std::ofstream(dir / "largest.bin").close(); }
  std::filesystem::resize_file(dir / "largest.bin", kMaxFirmwareImageSize);
  struct Case {
    std::filesystem::path path;
    FirmwareImageError error;
  };
  // The folder itself stands for a path that exists but cannot be read as a file; it shares its
  // error with the missing one.
  const Case cases[] = {
      {dir / "missing.bin", FirmwareImageError::kUnreadable},
      {dir, FirmwareImageError::kUnreadable},
      {dir / "empty.bin", FirmwareImageError::kEmpty},
      {dir / "huge.bin", FirmwareImageError::kTooLarge},
      {dir / "largest.bin", FirmwareImageError::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(FirmwareImage::Load(c.path).error(), c.error) << c.path;
  // Reached after a mismatch too, since EXPECT_EQ lets the test go on.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace oem::testing
