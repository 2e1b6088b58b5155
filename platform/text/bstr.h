// BSTR: the length-prefixed UTF-16 string that crosses module and COM
// boundaries. A BSTR points at its first code unit; the 4 bytes before it hold
// the length in bytes and a NUL code unit follows the text. A null BSTR reads
// as length 0 like an empty one, yet stays a different value. Every BSTR of a
// process comes from this one allocator in the platform library, so one module
// may free what another allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using BSTR = char16_t*;

// A copy of a NUL-terminated string; null for a null input or when memory runs out.
BSTR SysAllocString(const char16_t* text) noexcept;
// `length` code units copied from `text` (which may hold NULs), or zero-filled
// when `text` is null; null when memory runs out or the length is too large.
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) noexcept;
// `length` bytes copied from `bytes` (zero-filled when null), followed by a NUL
// code unit; the byte length may be odd.
BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length) noexcept;
// Replaces *target with a copy of `text`; false (and *target unchanged) when
// the copy can't be made. `text` may lie inside *target.
bool SysReAllocString(BSTR* target, const char16_t* text) noexcept;
bool SysReAllocStringLen(BSTR* target, const char16_t* text, std::uint32_t length) noexcept;
// Frees a BSTR; null is fine.
void SysFreeString(BSTR text) noexcept;
// Length in code units (byte length / 2) and in bytes; 0 for null.
std::uint32_t SysStringLen(BSTR text) noexcept;
std::uint32_t SysStringByteLen(BSTR text) noexcept;

// The single owner of one BSTR. Default-constructed it holds null; copies
// allocate (a null copy stays null); allocation failure throws std::bad_alloc.
class Bstr {
 public:
  Bstr() noexcept = default;
  explicit Bstr(std::u16string_view text);
  ~Bstr() { SysFreeString(text_); }

  Bstr(const Bstr& other);
  Bstr& operator=(const Bstr& other);
  Bstr(Bstr&& other) noexcept : text_(other.release()) {}
  Bstr& operator=(Bstr&& other) noexcept;

  // UTF-8 text as a BSTR; nullopt for malformed UTF-8.
  static std::optional<Bstr> from_utf8(std::string_view utf8);
  // Takes ownership of a BSTR allocated by SysAlloc*.
  static Bstr attach(BSTR owned) noexcept;

  BSTR get() const noexcept { return text_; }
  // Gives up ownership; the caller frees the result.
  BSTR release() noexcept;
  // Frees the current string and takes `owned`.
  void reset(BSTR owned = nullptr) noexcept;
  // Frees the current string and returns the slot for an out-parameter.
  BSTR* put() noexcept;

  bool is_null() const noexcept { return text_ == nullptr; }
  std::uint32_t length() const noexcept { return SysStringLen(text_); }
  std::uint32_t byte_length() const noexcept { return SysStringByteLen(text_); }
  // The whole text, embedded NULs included; empty for null.
  std::u16string_view view() const noexcept { return {text_ == nullptr ? u"" : text_, length()}; }
  // UTF-8 of the text ("" for null); nullopt for unpaired surrogates.
  std::optional<std::string> to_utf8() const;

 private:
  BSTR text_ = nullptr;
};

}  // namespace platform
