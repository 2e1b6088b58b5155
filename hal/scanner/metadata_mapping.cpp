// Writing the metadata mapping.
#include "hal/scanner/metadata_mapping.h"

#include <cstring>

namespace hal {
namespace {

// Lays out one metadata record in a shared buffer: header, UTF-16 text with its NUL, attached
// bytes. WriteMetadata takes the total from MetadataSize and compares it with the buffer's
// capacity before mapping, so a record is never begun that cannot fit.
constexpr memmgr::HRESULT kInsufficientBuffer = platform::HRESULT_FROM_WIN32(122);

void PutField(std::uint8_t* at, std::uint64_t value) {
  // Shifting byte by byte gives little-endian order whatever the host's order, and needs no
  // alignment of the target.
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint64_t MetadataSize(std::u16string_view xml, std::size_t data_bytes) {
  // The extra character is the NUL: 99 characters with 10 data bytes take 40 + 200 + 10 = 250
  // bytes.
  return kMetadataHeaderSize + (xml.size() + 1) * 2 + data_bytes;
}

memmgr::HRESULT WriteMetadata(memmgr::IVBuffer* buffer, std::u16string_view xml, std::span<const std::uint8_t> data) {
  const std::uint64_t xml_bytes = (xml.size() + 1) * 2;
  const std::uint64_t total = MetadataSize(xml, data.size());
  std::uint64_t capacity = 0;
  memmgr::HRESULT hr = buffer->GetSize(&capacity);
  if (hr != platform::S_OK) return hr;
  if (total > capacity) return kInsufficientBuffer;
  std::uint8_t* view = nullptr;
  hr = buffer->MapView(0, total, &view);
  if (hr != platform::S_OK || view == nullptr) return hr != platform::S_OK ? hr : platform::E_OUTOFMEMORY;
  PutField(view, kMetadataHeaderSize);
  PutField(view + 8, xml_bytes);
  // The data follows the NUL directly: with 99 characters the text takes 200 bytes and the data
  // starts at offset 240, even when there is none.
  PutField(view + 16, kMetadataHeaderSize + xml_bytes);
  PutField(view + 24, data.size());
  PutField(view + 32, kMetadataVersion);
  std::uint8_t* text = view + kMetadataHeaderSize;
  for (std::size_t i = 0; i < xml.size(); ++i) {
    text[2 * i] = static_cast<std::uint8_t>(xml[i]);
    text[2 * i + 1] = static_cast<std::uint8_t>(xml[i] >> 8);
  }
  text[2 * xml.size()] = 0;
  text[2 * xml.size() + 1] = 0;
  if (!data.empty()) std::memcpy(text + xml_bytes, data.data(), data.size());
  // An error here: the client shrank the mapping while it was written.
  return buffer->UnmapView(view);
}

}  // namespace hal
