// The file-version stand-in: where a Windows program reads a file's version
// resource, a module built by the package carries its FileVersion text in an
// ELF section of its own, which any program can read back from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// Stamps the module being built with its version text ("1, 0, 0, 1"). Use it
// once per shared library or program, at namespace scope in one source file.
#define DUNE9X_FILE_VERSION(text)                                                          \
  extern "C" __attribute__((used, section(".dune9x_version"))) const char dune9x_file_version[] = text

namespace platform {

// The name of the section DUNE9X_FILE_VERSION fills.
inline constexpr const char* kFileVersionSection = ".dune9x_version";

// The version text of an ELF image held in memory: the section's text up to
// its first NUL. Nullopt for anything that is no well-formed ELF file, has no
// such section, or whose text is empty or holds control characters.
std::optional<std::string> parse_file_version(std::span<const std::uint8_t> image);

// The same for a file on the host; nullopt when it can't be read.
std::optional<std::string> read_file_version(const std::filesystem::path& host_file);

}  // namespace platform
