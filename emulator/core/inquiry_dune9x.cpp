// The canonical DUNE9X INQUIRY record, as data. Only the bytes the host reads
// are set; every other byte is 0. Values agree with the scanner description:
// feeder only, duplex, 100-600 dpi, 24/8/1 bit, 8.5 x 14 in.
#include <cstring>
#include <initializer_list>

#include "emulator/core/inquiry_profile.h"

namespace emulator {

namespace {

struct Field {
  std::size_t offset;
  std::initializer_list<std::uint8_t> bytes;
};

// clang-format off
const Field kDune9xFields[] = {
  {0,   {0x06}},                    // scanner device
  {2,   {0x02, 0x02}},              // SCSI-2 reply format
  {4,   {160}},                     // additional length: 165 bytes in all
  {8,   {'K','E','S','T','R','E','L','N'}},
  {16,  {'D','U','N','E','9','X',' ',' ',' ',' ',' ',' ',' ',' ',' ',' '}},
  {32,  {'1','.','0','0'}},         // firmware revision
  {38,  {6}},                       // maximum resolution 600 dpi
  {39,  {0x00}},                    // resolutions in steps of 100
  {50,  {0x46}},                    // unchanged window may be skipped, gamma caching, buttons
  {54,  {1, 1, 2, 8, 8, 8}},        // pixel boundaries: colour, gray, gray4, line art, halftone, pattern
  {60,  {0x40}},                    // bit-depth flags valid
  {61,  {0x90}},                    // 1 and 8 bits per channel
  {62,  {0x44}},                    // ADF and duplex; no flatbed
  {63,  {5}},                       // halftone patterns
  {65,  {1, 2, 3, 4, 5}},
  {77,  {0x01, 0xC2, 0x01, 0xC2}},  // minimum width and length 450/300 in
  {85,  {0x0A, 0x20}},              // maximum ADF width 2592/300 in = sensor width
  {87,  {0x10, 0x68}},              // maximum length 4200/300 in (14 in)
  {89,  {0x03, 0xE8}},              // base unit 1000
  {91,  {0x80}},                    // 256 one-byte gamma entries
  {92,  {1}},                       // one button, one numbered setting entry
  {149, {0x05}},                    // power-off timer supported
  {150, {1}},                       // line unit factor
};
// clang-format on

InquiryRecord build() {
  InquiryRecord record{};
  for (const Field& field : kDune9xFields) {
    std::size_t at = field.offset;
    for (std::uint8_t byte : field.bytes) record.at(at++) = byte;
  }
  return record;
}

}  // namespace

const InquiryRecord& dune9x_inquiry() {
  static const InquiryRecord record = build();
  return record;
}

}  // namespace emulator
