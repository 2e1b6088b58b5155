// The process's BSTR allocator and the Bstr owner.
#include "platform/text/bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/text/utf.h"

namespace platform {

namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);
constexpr std::size_t kTerminatorBytes = sizeof(char16_t);
// The byte length must fit the 32-bit prefix with room for prefix and NUL.
constexpr std::uint32_t kMaxByteLength = 0xFFFFFFFFu - kPrefixBytes - kTerminatorBytes - 1;

// Works only on a pointer that `allocate` returned: null or a pointer into the middle of a text
// would give a wrong block start.
char* block_of(BSTR text) { return reinterpret_cast<char*>(text) - kPrefixBytes; }

// Allocates prefix + `byte_length` bytes + NUL code unit; copies `source` or zero-fills.
BSTR allocate(const void* source, std::uint32_t byte_length) noexcept {
  if (byte_length > kMaxByteLength) return nullptr;
  // An odd length gets one more byte so that a whole aligned NUL code unit follows the text. Three
  // bytes need 4 + 3 + 2 + 1 = 10, and the last memset clears the 3 bytes after the text.
  const std::size_t size = kPrefixBytes + byte_length + kTerminatorBytes + (byte_length & 1u);
  char* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &byte_length, kPrefixBytes);
  char* text = block + kPrefixBytes;
  if (source != nullptr) {
    std::memcpy(text, source, byte_length);
  } else {
    std::memset(text, 0, byte_length);
  }
  std::memset(text + byte_length, 0, size - kPrefixBytes - byte_length);
  return reinterpret_cast<BSTR>(text);
}

std::size_t length_of(const char16_t* text) {
  std::size_t length = 0;
  while (text[length] != u'\0') ++length;
  return length;
}

}  // namespace

BSTR SysAllocString(const char16_t* text) noexcept {
  if (text == nullptr) return nullptr;
  const std::size_t length = length_of(text);
  // Tested before the cast and the doubling, either of which could drop high bits and pass a small
  // length to `allocate`.
  if (length > kMaxByteLength / 2) return nullptr;
  return allocate(text, static_cast<std::uint32_t>(length * 2));
}

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) noexcept {
  // Compares with half the limit because 0x80000000 * 2 wraps to 0 in 32 bits and would yield an
  // empty string instead of a failure.
  if (length > kMaxByteLength / 2) return nullptr;
  return allocate(text, length * 2);
}

BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length) noexcept { return allocate(bytes, length); }

bool SysReAllocString(BSTR* target, const char16_t* text) noexcept {
  if (target == nullptr) return false;
  // The copy comes before the free: `text` may point into the old string, and a failed copy must
  // leave *target as it was.
  BSTR copy = SysAllocString(text);
  // A null `text` is no failure; it sets *target to null.
  if (copy == nullptr && text != nullptr) return false;
  SysFreeString(*target);
  *target = copy;
  return true;
}

bool SysReAllocStringLen(BSTR* target, const char16_t* text, std::uint32_t length) noexcept {
  if (target == nullptr) return false;
  BSTR copy = SysAllocStringLen(text, length);
  // Here a null `text` asks for zero-filled units, so a null copy can only mean failure.
  if (copy == nullptr) return false;
  SysFreeString(*target);
  *target = copy;
  return true;
}

void SysFreeString(BSTR text) noexcept {
  if (text != nullptr) std::free(block_of(text));
}

std::uint32_t SysStringByteLen(BSTR text) noexcept {
  if (text == nullptr) return 0;
  std::uint32_t byte_length;
  std::memcpy(&byte_length, block_of(text), kPrefixBytes);
  return byte_length;
}

std::uint32_t SysStringLen(BSTR text) noexcept { return SysStringByteLen(text) / 2; }

Bstr::Bstr(std::u16string_view text) {
  // Checked at full width, before the cast to 32 bits could shorten the size.
  if (text.size() > kMaxByteLength / 2) throw std::bad_alloc();
  text_ = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
  if (text_ == nullptr) throw std::bad_alloc();
}

Bstr::Bstr(const Bstr& other) {
  if (other.text_ == nullptr) return;
  // Copies by bytes, not code units, so an odd last byte survives.
  text_ = SysAllocStringByteLen(reinterpret_cast<const char*>(other.text_), other.byte_length());
  if (text_ == nullptr) throw std::bad_alloc();
}

Bstr& Bstr::operator=(const Bstr& other) {
  if (this != &other) {
    // If this copy throws, the current string is still untouched. After `release` the temporary
    // holds null and frees nothing.
    Bstr copy(other);
    reset(copy.release());
  }
  return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

std::optional<Bstr> Bstr::from_utf8(std::string_view utf8) {
  std::optional<std::u16string> text = utf8_to_utf16(utf8);
  if (!text) return std::nullopt;
  return Bstr(*text);
}

Bstr Bstr::attach(BSTR owned) noexcept {
  Bstr result;
  result.text_ = owned;
  return result;
}

BSTR Bstr::release() noexcept {
  BSTR text = text_;
  text_ = nullptr;
  return text;
}

void Bstr::reset(BSTR owned) noexcept {
  // Without this test, resetting to the string already held would free it and keep a dangling
  // pointer.
  if (owned == text_) return;
  SysFreeString(text_);
  text_ = owned;
}

BSTR* Bstr::put() noexcept {
  // Frees first because the callee overwrites the slot without looking at it; if it writes
  // nothing, the slot stays null.
  reset();
  return &text_;
}

std::optional<std::string> Bstr::to_utf8() const { return utf16_to_utf8(view()); }

}  // namespace platform
