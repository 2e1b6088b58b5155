// The version section written by DUNE9X_FILE_VERSION and read back from files.
#include "platform/files/file_version.h"
#include "platform/modules/module_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

DUNE9X_FILE_VERSION("3, 1, 4, 15");

namespace platform {
namespace {

// This program's own file (found through the loader, which also holds under
// a user-mode emulator, where /proc/self/exe names the emulator).
std::filesystem::path own_file() {
  static const int kHere = 0;
  return host_file_containing(&kHere).value_or("/proc/self/exe");
}

std::vector<std::uint8_t> own_image() {
  std::ifstream in(own_file(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileVersion, StampedProgramReadsItsOwnVersion) {
  EXPECT_EQ(read_file_version(own_file()), "3, 1, 4, 15");
}

TEST(FileVersion, FilesWithoutVersionGiveNothing) {
  EXPECT_EQ(read_file_version("/nonexistent/file"), std::nullopt);
  EXPECT_EQ(read_file_version("/"), std::nullopt);
  std::filesystem::path text = std::filesystem::temp_directory_path() / "dune9x_file_version_text";
  std::ofstream(text) << "not an ELF file";
  EXPECT_EQ(read_file_version(text), std::nullopt);
  std::filesystem::remove(text);
}

TEST(FileVersion, DamagedImagesAreRefusedNotOverread) {
  std::vector<std::uint8_t> image = own_image();
  ASSERT_GT(image.size(), 64u);
  // Cut at several points: the header, inside the section table, just short of the end.
  for (std::size_t size : {std::size_t{0}, std::size_t{4}, std::size_t{63}, image.size() / 2, image.size() - 1}) {
    std::vector<std::uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    std::optional<std::string> version = parse_file_version(cut);
    EXPECT_TRUE(!version || *version == "3, 1, 4, 15") << size;
  }
  std::vector<std::uint8_t> big_endian = image;
  big_endian[5] = 2;  // EI_DATA
  EXPECT_EQ(parse_file_version(big_endian), std::nullopt);
  std::vector<std::uint8_t> wild_table = image;
  // Section header offset far past the end.
  std::uint64_t far = 0xFFFFFFFFFFFF0000ull;
  std::memcpy(wild_table.data() + (image[4] == 2 ? 0x28 : 0x20), &far, image[4] == 2 ? 8 : 4);
  EXPECT_EQ(parse_file_version(wild_table), std::nullopt);
}

}  // namespace
}  // namespace platform
