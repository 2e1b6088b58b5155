// Windows-shaped private-profile functions: buffer contracts and last error.
#include "platform/files/private_profile.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/ini_file.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace platform {

namespace {

IniFile ini_for(const char* file_name) { return IniFile(file_name != nullptr ? file_name : "win.ini"); }

// `size` must be at least 1, or size - 1 would wrap; callers refuse 0 first. With size 4 the four
// bytes of "abé" are cut to "ab", because only three bytes fit and the third would be half of "é".
std::uint32_t copy_value(std::string_view value, char* buffer, std::uint32_t size) {
  const std::size_t n = utf8_prefix(value, size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

// A NUL-separated list ending in a second NUL. A list that does not fit is cut
// inside its last item, padded with NULs and counted as size - 2.
std::uint32_t copy_list(const std::vector<std::string>& items, char* buffer, std::uint32_t size) {
  // One byte holds only a single NUL, and size - 2 below would wrap.
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::size_t pos = 0;
  for (const std::string& item : items) {
    // An item needs its own NUL and must leave room for the list's last one, hence + 2. With size
    // 8, "ab" and "cd" both fit: pos goes 0, 3, 6, the final NUL lands at 6 and the result is 6.
    if (item.size() + 2 <= size - pos) {
      std::memcpy(buffer + pos, item.data(), item.size());
      pos += item.size();
      buffer[pos++] = '\0';
      continue;
    }
    std::size_t n = 0;
    // Only one byte may be left after the items that fitted; then nothing of this item is copied
    // and the memset writes the closing NUL. With size 6, "ab" and "cde" give "ab", NUL, "c", NUL,
    // NUL and the result 4.
    if (size - pos >= 2) {
      n = utf8_prefix(item, size - pos - 2);
      std::memcpy(buffer + pos, item.data(), n);
    }
    std::memset(buffer + pos + n, 0, size - pos - n);
    return size - 2;
  }
  // Each fitted item left at least one byte, so `pos` is inside the buffer. An empty list still
  // gets two NULs, and size is at least 2 here.
  buffer[pos] = '\0';
  if (pos == 0) buffer[1] = '\0';
  return static_cast<std::uint32_t>(pos);
}

// Runs a profile call; exceptions become a last error and `failed`.
template <typename Result, typename Call>
Result guarded(Result failed, Call&& call) noexcept {
  // The public functions are noexcept, so an exception that got past this point would end the
  // program.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    set_last_error(kErrorNotEnoughMemory);
  } catch (...) {
    set_last_error(kErrorPathNotFound);
  }
  return failed;
}

}  // namespace

std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value, char* buffer,
                                      std::uint32_t size, const char* file_name) noexcept {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (buffer == nullptr || size == 0) {
      set_last_error(kErrorInvalidParameter);
      return 0;
    }
    Win32Error error = kErrorSuccess;
    IniDocument document = ini_for(file_name).load(&error);
    // Set on success too, which clears an older error. The lookup goes on whatever the load
    // reported, so a caller can get the default together with an error.
    set_last_error(error);
    // The section is tested before the key, so two nulls ask for the section names;
    // GetPrivateProfileSectionNames depends on this order.
    if (section == nullptr) return copy_list(document.section_names(), buffer, size);
    if (key == nullptr) return copy_list(document.key_names(section), buffer, size);
    if (std::optional<std::string> value = document.value(section, key)) {
      return copy_value(strip_profile_quotes(*value), buffer, size);
    }
    // Only spaces at the end are trimmed, not tabs, and quotes in a default stay, unlike those of
    // a stored value.
    std::string_view fallback = default_value != nullptr ? default_value : "";
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    return copy_value(fallback, buffer, size);
  });
}

std::uint32_t GetPrivateProfileInt(const char* section, const char* key, std::int32_t default_value,
                                   const char* file_name) noexcept {
  // A negative default comes back as its unsigned pattern: -1 is returned as 4294967295.
  return guarded<std::uint32_t>(static_cast<std::uint32_t>(default_value), [&]() -> std::uint32_t {
    if (section == nullptr || key == nullptr) {
      set_last_error(kErrorInvalidParameter);
      return static_cast<std::uint32_t>(default_value);
    }
    Win32Error error = kErrorSuccess;
    IniDocument document = ini_for(file_name).load(&error);
    set_last_error(error);
    return profile_int_value(document.value(section, key), default_value);
  });
}

std::uint32_t GetPrivateProfileSection(const char* section, char* buffer, std::uint32_t size,
                                       const char* file_name) noexcept {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    if (buffer == nullptr || size == 0 || section == nullptr) {
      set_last_error(kErrorInvalidParameter);
      return 0;
    }
    Win32Error error = kErrorSuccess;
    IniDocument document = ini_for(file_name).load(&error);
    set_last_error(error);
    return copy_list(document.section_lines(section), buffer, size);
  });
}

std::uint32_t GetPrivateProfileSectionNames(char* buffer, std::uint32_t size, const char* file_name) noexcept {
  return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, file_name);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file_name) noexcept {
  return guarded<bool>(false, [&]() -> bool {
    if (section == nullptr) {
      // All three null is the documented "flush the cache" call; nothing is cached here.
      const bool flush = key == nullptr && value == nullptr;
      set_last_error(flush ? kErrorSuccess : kErrorInvalidParameter);
      return flush;
    }
    IniFile file = ini_for(file_name);
    // A null key is tested first, so it deletes the whole section even when a value is given.
    Win32Error error = key == nullptr     ? file.delete_section(section)
                       : value == nullptr ? file.delete_key(section, key)
                                          : file.write_string(section, key, value);
    set_last_error(error);
    return error == kErrorSuccess;
  });
}

}  // namespace platform
