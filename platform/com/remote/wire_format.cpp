// Writing and checked reading of the values on a local-server connection.
#include "platform/com/remote/wire_format.h"

#include <cstring>

namespace platform::remote {

namespace {

// A byte-array variant whose array pointer is null travels as this count.
constexpr std::uint32_t kNoArray = 0xFFFFFFFF;

// Builds the value from the highest byte down: 34 12 with size 2 gives 0x12, then 0x1234. Shifting
// single bytes keeps the result independent of the host's byte order and of the alignment of
// `bytes`.
std::uint64_t get_le(const std::uint8_t* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

// The three integer fields go out little-endian and Data4 as it stands, 4 + 2 + 2 + 8 = 16 bytes;
// WireReader::guid must read them in the same order.
void WireWriter::guid(const GUID& value) {
  u32(value.Data1);
  u16(value.Data2);
  u16(value.Data3);
  raw(value.Data4);
}

void WireWriter::bstr(BSTR value) {
  if (value == nullptr) {
    i32(kNullBstrLength);
    return;
  }
  // The length comes from the BSTR itself, not from a terminator, so embedded zero units survive.
  // "Hi" travels as 02 00 00 00 48 00 69 00.
  std::uint32_t length = SysStringLen(value);
  u32(length);
  for (std::uint32_t i = 0; i < length; ++i) u16(static_cast<std::uint16_t>(value[i]));
}

bool WireWriter::variant(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
      u16(VT_EMPTY);
      return true;
    case VT_I4:
    case VT_UI4:
      u16(value.vt);
      // VT_I4 shares this path because the union holds the same 32 bits: -2 goes out as 0xFFFFFFFE
      // and the type written before it restores the sign.
      u32(value.ulVal);
      return true;
    case VT_I8:
      u16(VT_I8);
      i64(value.llVal);
      return true;
    case VT_ARRAY | VT_UI1: {
      if (value.parray == nullptr) {
        u16(value.vt);
        u32(kNoArray);
        // Zero features keep the layout equal to that of a real array; the reader takes count and
        // features before it looks for kNoArray.
        u16(0);
        return true;
      }
      // Must come before the first write, or a refused array would leave half a value in bytes_.
      if (check_byte_array(value) != ByteArrayFault::kNone) return false;
      std::span<const std::uint8_t> data = byte_array_bytes(value);
      u16(value.vt);
      u32(static_cast<std::uint32_t>(data.size()));
      // Only the fixed-size flag crosses; the other feature bits describe the sender's own
      // allocation.
      u16(value.parray->fFeatures & FADF_FIXEDSIZE);
      raw(data);
      return true;
    }
    default:
      return false;
  }
}

// All the reads end here. Comparing with remaining() instead of adding to offset_ cannot overflow,
// and offset_ never passes the end, so remaining() cannot wrap. A refused read consumes nothing
// but sets failed_, which blocks every later one.
bool WireReader::take(std::size_t count, const std::uint8_t** out) {
  if (failed_ || count > remaining()) return fail();
  *out = data_.data() + offset_;
  offset_ += count;
  return true;
}

bool WireReader::u8(std::uint8_t& out) {
  const std::uint8_t* p = nullptr;
  if (!take(1, &p)) return false;
  out = *p;
  return true;
}

bool WireReader::u16(std::uint16_t& out) {
  const std::uint8_t* p = nullptr;
  if (!take(2, &p)) return false;
  out = static_cast<std::uint16_t>(get_le(p, 2));
  return true;
}

bool WireReader::u32(std::uint32_t& out) {
  const std::uint8_t* p = nullptr;
  if (!take(4, &p)) return false;
  out = static_cast<std::uint32_t>(get_le(p, 4));
  return true;
}

bool WireReader::i32(std::int32_t& out) {
  std::uint32_t value = 0;
  if (!u32(value)) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

bool WireReader::u64(std::uint64_t& out) {
  const std::uint8_t* p = nullptr;
  if (!take(8, &p)) return false;
  out = get_le(p, 8);
  return true;
}

bool WireReader::i64(std::int64_t& out) {
  std::uint64_t value = 0;
  if (!u64(value)) return false;
  out = static_cast<std::int64_t>(value);
  return true;
}

bool WireReader::guid(GUID& out) {
  const std::uint8_t* p = nullptr;
  // A frame that ends midway leaves the earlier fields of `out` already overwritten, so use it
  // only after true.
  if (!u32(out.Data1) || !u16(out.Data2) || !u16(out.Data3) || !take(8, &p)) return false;
  std::memcpy(out.Data4.data(), p, 8);
  return true;
}

bool WireReader::bstr(Bstr& out) {
  std::int32_t length = 0;
  if (!i32(length)) return false;
  if (length == kNullBstrLength) {
    out.reset();
    return true;
  }
  // Checked before allocating, so a false length costs no memory. The product is taken in 64 bits:
  // length 5 needs 10 bytes and fails with 9 left. Negative lengths other than kNullBstrLength are
  // refused too.
  if (length < 0 || static_cast<std::uint64_t>(length) * 2 > remaining()) return fail();
  const std::uint8_t* p = nullptr;
  take(static_cast<std::size_t>(length) * 2, &p);
  // Length 0 still allocates, which keeps an empty string apart from null.
  BSTR text = SysAllocStringLen(nullptr, static_cast<std::uint32_t>(length));
  if (text == nullptr) return fail();
  for (std::int32_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(get_le(p + 2 * i, 2));
  out.reset(text);
  return true;
}

bool WireReader::variant(VARIANT& out) {
  // VariantInit releases nothing, so a value the variant already owns must be cleared by the
  // caller first.
  VariantInit(&out);
  std::uint16_t vt = 0;
  if (!u16(vt)) return false;
  switch (vt) {
    case VT_EMPTY:
      return true;
    case VT_I4:
    case VT_UI4:
      if (!u32(out.ulVal)) return false;
      // The type is set only after the payload was read; a short frame leaves the variant VT_EMPTY
      // and harmless to clear.
      out.vt = vt;
      return true;
    case VT_I8:
      if (!i64(out.llVal)) return false;
      out.vt = VT_I8;
      return true;
    case VT_ARRAY | VT_UI1: {
      std::uint32_t count = 0;
      std::uint16_t features = 0;
      if (!u32(count) || !u16(features)) return false;
      if (count == kNoArray) {
        out.vt = vt;
        out.parray = nullptr;
        return true;
      }
      const std::uint8_t* p = nullptr;
      // The bytes must be present before make_byte_array allocates room for them, so the frame's
      // size bounds the allocation.
      if (count > remaining() || !take(count, &p)) return fail();
      if (FAILED(make_byte_array(&out, count, features & FADF_FIXEDSIZE))) return fail();
      if (count != 0) std::memcpy(out.parray->pvData, p, count);
      return true;
    }
    default:
      return fail();
  }
}

}  // namespace platform::remote
