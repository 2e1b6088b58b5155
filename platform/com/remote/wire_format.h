// The byte form of values that cross a local-server connection: little-endian
// integers, GUIDs, BSTRs that keep null apart from empty, and the VARIANT
// subset of the HAL interface. The reader checks every length against what is
// left of the frame, so a truncated or lying frame is refused, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/text/bstr.h"

namespace platform::remote {

// A BSTR's length field for a null BSTR (an empty one has 0).
inline constexpr std::int32_t kNullBstrLength = -1;

class WireWriter {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value) { put_le(value, 2); }
  void u32(std::uint32_t value) { put_le(value, 4); }
  void i32(std::int32_t value) { put_le(static_cast<std::uint32_t>(value), 4); }
  void u64(std::uint64_t value) { put_le(value, 8); }
  void i64(std::int64_t value) { put_le(static_cast<std::uint64_t>(value), 8); }
  void guid(const GUID& value);
  void raw(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  // i32 length in code units (kNullBstrLength for null), then the code units.
  void bstr(BSTR value);
  // u16 type, then I4/UI4: 4 bytes, I8: 8, ARRAY|UI1: u32 count, u16
  // features, the bytes. False (nothing written) for a type outside the
  // subset or a byte array that fails its checks.
  bool variant(const VARIANT& value);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  void put_le(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

  // Each returns false, and leaves the reader failed, when the frame has too
  // few bytes left or the value is malformed; later reads then fail too.
  bool u8(std::uint8_t& out);
  bool u16(std::uint16_t& out);
  bool u32(std::uint32_t& out);
  bool i32(std::int32_t& out);
  bool u64(std::uint64_t& out);
  bool i64(std::int64_t& out);
  bool guid(GUID& out);
  // A null BSTR stays null; an allocation failure also fails the read.
  bool bstr(Bstr& out);
  // Into a VT_EMPTY variant; the variant owns what it got (clear it).
  bool variant(VARIANT& out);

  bool failed() const { return failed_; }
  std::size_t remaining() const { return data_.size() - offset_; }
  // True when every byte was read and nothing failed.
  bool at_end() const { return !failed_ && offset_ == data_.size(); }

 private:
  bool take(std::size_t count, const std::uint8_t** out);
  bool fail() {
    failed_ = true;
    return false;
  }
  std::span<const std::uint8_t> data_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace platform::remote
