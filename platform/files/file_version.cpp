// Reads the version section of an ELF file (32- or 64-bit, little-endian).
#include "platform/files/file_version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace platform {
namespace {

// A file larger than this is no module of ours.
constexpr std::uintmax_t kMaxImageBytes = 256u * 1024 * 1024;
// A text of exactly 256 characters passes; one more before the NUL makes the whole text invalid
// instead of cutting it.
constexpr std::size_t kMaxVersionChars = 256;

// Copies a header out of the image, because an offset taken from a file need not be aligned for T.
// The size is compared with what is left after `offset`, since adding the two could wrap: with 100
// bytes and offset 60, a 64-byte header fails against the 40 left.
template <typename T>
bool read_at(std::span<const std::uint8_t> image, std::uint64_t offset, T& out) {
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, image.data() + offset, sizeof(T));
  return true;
}

// The bytes [offset, offset + size) of the image, or an empty span when they
// don't lie inside it.
std::span<const std::uint8_t> slice(std::span<const std::uint8_t> image, std::uint64_t offset, std::uint64_t size) {
  // Offset and size both come from the file, so they are compared by subtraction here too; their
  // sum could wrap round and seem to fit.
  if (offset > image.size() || image.size() - offset < size) return {};
  return image.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

// One body serves both ELF classes, whose headers have the same field names but different widths.
// It walks the section table, finds the wanted section by name and returns its text; the first
// section of that name decides.
template <typename Ehdr, typename Shdr>
std::optional<std::string> find_version(std::span<const std::uint8_t> image) {
  Ehdr header;
  if (!read_at(image, 0, header)) return std::nullopt;
  // The table is stepped through in units of Shdr, so another entry size would misread it, and the
  // name table's index must lie within the table.
  if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) {
    return std::nullopt;
  }
  auto section = [&](std::uint32_t index, Shdr& out) {
    // Reckoned in 64 bits for both classes, with read_at checking the result. In a 64-bit file
    // with the table at 1000, section 3 is at 1000 + 3 * 64 = 1192.
    return read_at(image, header.e_shoff + static_cast<std::uint64_t>(index) * sizeof(Shdr), out);
  };
  Shdr names_header;
  if (!section(header.e_shstrndx, names_header)) return std::nullopt;
  std::span<const std::uint8_t> names = slice(image, names_header.sh_offset, names_header.sh_size);
  const std::string_view wanted = kFileVersionSection;
  for (std::uint32_t i = 0; i < header.e_shnum; ++i) {
    Shdr entry;
    if (!section(i, entry)) return std::nullopt;
    // Also covers a name table outside the image: its slice is empty, so no entry gets past this
    // line.
    if (entry.sh_name >= names.size()) continue;
    const char* name = reinterpret_cast<const char*>(names.data()) + entry.sh_name;
    // The last name may lack its NUL, so the search for one stops at the end of the table.
    std::size_t room = names.size() - entry.sh_name;
    if (std::string_view(name, strnlen(name, room)) != wanted) continue;
    // Such a section takes up no bytes in the file, so its offset says nothing about contents.
    if (entry.sh_type == SHT_NOBITS) return std::nullopt;
    std::span<const std::uint8_t> bytes = slice(image, entry.sh_offset, entry.sh_size);
    std::string text;
    // "1, 0, 0, 1" and its NUL give ten characters. Bytes from 0x80 up are kept as they are, with
    // no check of their encoding. A section outside the image gives no bytes and ends as an empty
    // text.
    for (std::uint8_t byte : bytes) {
      if (byte == 0) break;
      if (byte < 0x20 || byte == 0x7F || text.size() == kMaxVersionChars) return std::nullopt;
      text.push_back(static_cast<char>(byte));
    }
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_file_version(std::span<const std::uint8_t> image) {
  // The length check comes first, so that the magic, class and data bytes can be read.
  if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  // The headers are copied straight into structs without swapping bytes, so only little-endian
  // files can be read.
  if (image[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  switch (image[EI_CLASS]) {
    case ELFCLASS64:
      return find_version<Elf64_Ehdr, Elf64_Shdr>(image);
    case ELFCLASS32:
      return find_version<Elf32_Ehdr, Elf32_Shdr>(image);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> read_file_version(const std::filesystem::path& host_file) {
  // Mapped, not read: only the headers and the version section are touched,
  // where reading would copy the whole module (debug information and all)
  // into fresh pages each time an adapter opens.
  const int fd = ::open(host_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  void* mapped = MAP_FAILED;
  std::size_t size = 0;
  // mmap refuses a length of zero, so empty files are sorted out here. Whatever fails these tests
  // leaves `mapped` at MAP_FAILED and takes the same exit as a failed mapping.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
      static_cast<std::uintmax_t>(status.st_size) <= kMaxImageBytes) {
    size = static_cast<std::size_t>(status.st_size);
    // The mapping outlives the descriptor, which can be closed right after.
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (mapped == MAP_FAILED) return std::nullopt;
  // The result owns its characters, so the mapping can go before it is returned.
  std::optional<std::string> version = parse_file_version({static_cast<const std::uint8_t*>(mapped), size});
  ::munmap(mapped, size);
  return version;
}

}  // namespace platform
