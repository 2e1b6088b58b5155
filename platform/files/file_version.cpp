// Reads the version section of an ELF file (32- or 64-bit, little-endian).
#include "platform/files/file_version.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// A file larger than this is no module of ours.
constexpr std::uintmax_t kMaxImageBytes = 256u * 1024 * 1024;
constexpr std::size_t kMaxVersionChars = 256;

template <typename T>
bool read_at(std::span<const std::uint8_t> image, std::uint64_t offset, T& out) {
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, image.data() + offset, sizeof(T));
  return true;
}

// The bytes [offset, offset + size) of the image, or an empty span when they
// don't lie inside it.
std::span<const std::uint8_t> slice(std::span<const std::uint8_t> image, std::uint64_t offset, std::uint64_t size) {
  if (offset > image.size() || image.size() - offset < size) return {};
  return image.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

template <typename Ehdr, typename Shdr>
std::optional<std::string> find_version(std::span<const std::uint8_t> image) {
  Ehdr header;
  if (!read_at(image, 0, header)) return std::nullopt;
  if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) {
    return std::nullopt;
  }
  auto section = [&](std::uint32_t index, Shdr& out) {
    return read_at(image, header.e_shoff + static_cast<std::uint64_t>(index) * sizeof(Shdr), out);
  };
  Shdr names_header;
  if (!section(header.e_shstrndx, names_header)) return std::nullopt;
  std::span<const std::uint8_t> names = slice(image, names_header.sh_offset, names_header.sh_size);
  const std::string_view wanted = kFileVersionSection;
  for (std::uint32_t i = 0; i < header.e_shnum; ++i) {
    Shdr entry;
    if (!section(i, entry)) return std::nullopt;
    if (entry.sh_name >= names.size()) continue;
    const char* name = reinterpret_cast<const char*>(names.data()) + entry.sh_name;
    std::size_t room = names.size() - entry.sh_name;
    if (std::string_view(name, strnlen(name, room)) != wanted) continue;
    if (entry.sh_type == SHT_NOBITS) return std::nullopt;
    std::span<const std::uint8_t> bytes = slice(image, entry.sh_offset, entry.sh_size);
    std::string text;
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
  if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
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
  std::error_code error;
  if (!std::filesystem::is_regular_file(host_file, error)) return std::nullopt;
  std::uintmax_t size = std::filesystem::file_size(host_file, error);
  if (error || size > kMaxImageBytes) return std::nullopt;
  std::ifstream in(host_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()))) {
    return std::nullopt;
  }
  return parse_file_version(image);
}

}  // namespace platform
