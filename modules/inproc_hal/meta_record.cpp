/*
 * Decodes a metadata record from raw bytes and blanks its header. ReadMetaRecord checks the
 * header's offsets and counts before it copies the XML, but the attached data stays a view, so the
 * buffer must outlive the record and stay unchanged. A blanked header is refused because its first
 * field is then 0 instead of 40.
 */
#include "modules/inproc_hal/meta_record.h"

#include <algorithm>
#include <cstring>

namespace inproc_hal {

namespace {

std::uint64_t Field(std::span<const std::uint8_t> buffer, std::size_t index) {
  std::uint64_t value = 0;
  // Starts at the highest byte, so the value is read as little-endian on any host.
  for (int i = 7; i >= 0; --i) value = value << 8 | buffer[index * 8 + static_cast<std::size_t>(i)];
  return value;
}

// [offset, offset + count) inside a buffer of `size` bytes, without overflow.
bool Inside(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  // With size 100, offset 90 and count 20, only 10 bytes remain, so the range is refused.
  return offset <= size && count <= size - offset;
}

}  // namespace

std::optional<MetaRecord> ReadMetaRecord(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < kMetaHeaderSize) return std::nullopt;
  const std::uint64_t xml_offset = Field(buffer, 0);
  const std::uint64_t xml_bytes = Field(buffer, 1);
  const std::uint64_t data_offset = Field(buffer, 2);
  const std::uint64_t data_bytes = Field(buffer, 3);
  if (xml_offset != kMetaHeaderSize) return std::nullopt;
  if (xml_bytes < 2 || xml_bytes % 2 != 0 || !Inside(xml_offset, xml_bytes, buffer.size())) return std::nullopt;
  // The data may not overlap the XML, though a gap is allowed; with no data bytes the offset is
  // ignored.
  if (data_bytes != 0 && (data_offset < xml_offset + xml_bytes || !Inside(data_offset, data_bytes, buffer.size())))
    return std::nullopt;
  const std::size_t chars = static_cast<std::size_t>(xml_bytes / 2);
  MetaRecord record;
  record.xml.resize(chars);
  std::memcpy(record.xml.data(), buffer.data() + xml_offset, static_cast<std::size_t>(xml_bytes));
  if (record.xml.back() != u'\0') return std::nullopt;
  record.xml.pop_back();
  if (record.xml.find(u'\0') != std::u16string::npos) return std::nullopt;
  if (data_bytes != 0) record.data = buffer.subspan(static_cast<std::size_t>(data_offset), static_cast<std::size_t>(data_bytes));
  record.kind = Field(buffer, 4);
  return record;
}

void ClearMetaHeader(std::span<std::uint8_t> buffer) {
  std::fill_n(buffer.begin(), std::min<std::size_t>(buffer.size(), kMetaHeaderSize), std::uint8_t{0});
}

}  // namespace inproc_hal
