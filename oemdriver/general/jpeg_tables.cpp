// The JPEG tables and their example values.
#include "oemdriver/general/jpeg_tables.h"

#include <algorithm>
#include <numeric>

namespace oem {

namespace {

// clang-format off
constexpr std::array<std::uint8_t, 64> kLuminanceQuantisation{
    16, 11, 10, 16, 24, 40, 51, 61,    12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56,    14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77,  24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Listed row by row, as the luminance table is, not in the zigzag order of a JPEG quantisation
// segment.
constexpr std::array<std::uint8_t, 64> kChrominanceQuantisation{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry i is the number of codes that are i + 1 bits long: none of one bit, one of two bits, five
// of three. The sum, 12, is the number of values that go with it.
constexpr std::array<std::uint8_t, 16> kDcLuminanceCounts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> kDcChrominanceCounts{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Serves both DC tables, whose counts each add up to 12; only the code lengths differ.
constexpr std::array<std::uint8_t, 12> kDcValues{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The counts add up to 162, the length of the value table below; 0x7d is the 125 codes of 16 bits.
constexpr std::array<std::uint8_t, 16> kAcLuminanceCounts{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// Order matters: values are listed by rising code length, and a code follows from its position.
// The high four bits are the run of zeros and the low four the size of the coefficient after it;
// 0x00 ends a block and 0xf0 stands for sixteen zeros.
constexpr std::array<std::uint8_t, 162> kAcLuminanceValues{
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
// Also adds up to 162, with 119 codes of 16 bits.
constexpr std::array<std::uint8_t, 16> kAcChrominanceCounts{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
// The same kind of symbols in another order. End of block, 0x00, comes first and so gets a two-bit
// code, where the luminance table gives it four bits.
constexpr std::array<std::uint8_t, 162> kAcChrominanceValues{
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
// clang-format on

// A table of the set by tag, and the counts that size it (value tables).
struct TableRef {
  // A view into the set passed to Find, valid only while that set lives; writing through it
  // changes the set.
  std::span<std::uint8_t> storage;
  // Null for tables of fixed length; a value table points at the counts in the same set.
  const std::array<std::uint8_t, 16>* counts;
};

// Takes a mutable set so that Store can write through the result; Read passes a copy of its own.
std::optional<TableRef> Find(JpegTableSet& t, std::uint16_t tag) {
  switch (tag) {
    case jpeg_tag::kLuminanceQuantisation: return TableRef{t.luminance_quantisation, nullptr};
    case jpeg_tag::kChrominanceQuantisation: return TableRef{t.chrominance_quantisation, nullptr};
    case jpeg_tag::kAcLuminanceCounts: return TableRef{t.ac_luminance_counts, nullptr};
    case jpeg_tag::kAcLuminanceValues: return TableRef{t.ac_luminance_values, &t.ac_luminance_counts};
    case jpeg_tag::kDcLuminanceCounts: return TableRef{t.dc_luminance_counts, nullptr};
    case jpeg_tag::kDcLuminanceValues: return TableRef{t.dc_luminance_values, &t.dc_luminance_counts};
    case jpeg_tag::kAcChrominanceCounts: return TableRef{t.ac_chrominance_counts, nullptr};
    case jpeg_tag::kAcChrominanceValues: return TableRef{t.ac_chrominance_values, &t.ac_chrominance_counts};
    case jpeg_tag::kDcChrominanceCounts: return TableRef{t.dc_chrominance_counts, nullptr};
    case jpeg_tag::kDcChrominanceValues: return TableRef{t.dc_chrominance_values, &t.dc_chrominance_counts};
    default: return std::nullopt;
  }
}

// A value table's length is the sum of its counts, which a caller sets: it
// never reaches past the table's storage.
std::size_t Length(const TableRef& table) {
  if (table.counts == nullptr) return table.storage.size();
  // Summed as unsigned because sixteen counts of 255 make 4080, far more than a byte holds.
  const unsigned sum = std::accumulate(table.counts->begin(), table.counts->end(), 0u);
  // Counts adding up to 200 still give 162 for an AC value table and 12 for a DC one.
  return std::min<std::size_t>(sum, table.storage.size());
}

}  // namespace

const JpegTableSet& DefaultJpegTables() {
  // Filled by position, so the order must match the members of JpegTableSet. Tables of equal size
  // would change places without a compile error.
  static const JpegTableSet tables{kLuminanceQuantisation, kChrominanceQuantisation, kAcLuminanceCounts,
                                   kAcLuminanceValues,     kDcLuminanceCounts,       kDcValues,
                                   kAcChrominanceCounts,   kAcChrominanceValues,     kDcChrominanceCounts,
                                   kDcValues};
  return tables;
}

// Starts from the defaults, so the tables can be read before a caller has stored one.
JpegTables::JpegTables() : tables_(DefaultJpegTables()) {}

std::optional<std::size_t> JpegTables::Store(std::uint16_t tag, std::span<const std::uint8_t> bytes) {
  // Held through the copy as well, since the table found is a view into tables_.
  std::lock_guard lock(mutex_);
  const std::optional<TableRef> table = Find(tables_, tag);
  if (!table) return std::nullopt;
  // The counts held at this moment set the limit, so new counts have to be stored before their
  // values. With counts adding up to 5, sending 12 values stores 5. A short input replaces only
  // the front of the table.
  const std::size_t n = std::min(bytes.size(), Length(*table));
  std::copy_n(bytes.begin(), n, table->storage.begin());
  return n;
}

std::optional<std::vector<std::uint8_t>> JpegTables::Read(std::uint16_t tag) const {
  // Works on a copy, so the counts and values used come from one moment and the vector is built
  // without the lock.
  JpegTableSet tables = Snapshot();
  const std::optional<TableRef> table = Find(tables, tag);
  if (!table) return std::nullopt;
  return std::vector<std::uint8_t>(table->storage.begin(), table->storage.begin() + Length(*table));
}

// Copies the whole set under the lock, so no table is seen half written. Counts and values arrive
// in separate Store calls, though, and a snapshot between the two pairs new counts with old
// values.
JpegTableSet JpegTables::Snapshot() const {
  std::lock_guard lock(mutex_);
  return tables_;
}

}  // namespace oem
