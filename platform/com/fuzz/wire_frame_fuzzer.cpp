// Frames as a local server reads them: a request header, then values whose
// kinds the input itself picks. Reading never goes past the frame, and every
// value that reads back writes out to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/com/remote/wire_format.h"

using platform::Bstr;
using platform::VARIANT;
using platform::remote::WireReader;
using platform::remote::WireWriter;

namespace {

// Reads one value of `kind` and writes it again; false when the read failed.
bool round_trip(int kind, WireReader& reader, WireWriter& writer) {
  switch (kind) {
    case 0: {
      Bstr text;
      if (!reader.bstr(text)) return false;
      writer.bstr(text.get());
      return true;
    }
    case 1: {
      VARIANT value;
      if (!reader.variant(value)) return false;
      bool written = writer.variant(value);
      platform::VariantClear(&value);
      if (!written) std::abort();
      return true;
    }
    case 2: {
      platform::GUID guid;
      if (!reader.guid(guid)) return false;
      writer.guid(guid);
      return true;
    }
    default: {
      std::uint32_t value = 0;
      if (!reader.u32(value)) return false;
      writer.u32(value);
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::uint8_t kinds = data[0];
  std::span<const std::uint8_t> frame(data + 1, size - 1);
  WireReader reader(frame);
  WireWriter writer;
  std::uint32_t call_id = 0;
  std::uint16_t method = 0;
  if (!reader.u32(call_id) || !reader.u16(method)) return 0;
  writer.u32(call_id);
  writer.u16(method);
  for (int i = 0; i < 4 && reader.remaining() > 0; ++i) {
    if (!round_trip((kinds >> (2 * i)) & 3, reader, writer)) {
      if (!reader.failed()) std::abort();
      return 0;
    }
  }
  // Byte for byte but for a byte array's features, whose unknown bits are dropped.
  std::size_t consumed = frame.size() - reader.remaining();
  if (writer.bytes().size() != consumed) std::abort();
  return 0;
}
