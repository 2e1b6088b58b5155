// Buffers named by a scan description's `Value`. The field is 32 bits wide,
// too narrow for an address on this machine, so a caller that passes text or
// asks for a record registers its buffer here and puts the token it gets
// into `Value`. Reads and writes through a token are bounded by the buffer
// that was registered, so a stale or made-up token reads and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The longest text read through a token.
inline constexpr std::size_t kMaxValueText = 64 * 1024;

// One registered buffer, unregistered when the object goes.
class ScanInfoBuffer {
 public:
  explicit ScanInfoBuffer(std::span<std::byte> buffer);
  ~ScanInfoBuffer();
  ScanInfoBuffer(const ScanInfoBuffer&) = delete;
  ScanInfoBuffer& operator=(const ScanInfoBuffer&) = delete;

  // The value to put into `Value`: never 0 (0 means "no buffer").
  std::int32_t token() const { return token_; }

 private:
  std::int32_t token_;
};

// The text in the token's buffer up to its NUL; nullopt for an unknown
// token, a buffer without a NUL, or text longer than kMaxValueText.
std::optional<std::string> ReadValueText(std::int32_t token);

// Copies the record into the token's buffer; false (nothing written) for an
// unknown token or a buffer smaller than the record.
bool WriteValueRecord(std::int32_t token, std::span<const std::byte> record);
