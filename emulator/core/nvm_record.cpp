// The NVM record's factory image and serial field.
#include "emulator/core/nvm_record.h"

#include <algorithm>
#include <cstring>

#include "emulator/core/byte_order.h"

namespace emulator {

NvmRecord default_nvm(std::string_view serial) {
  NvmRecord record{};
  // Born 2015-02-25; first scan 0/0/0 until the first pick.
  put_be16(record, nvm_offset::kBornMonth, 2);
  put_be16(record, nvm_offset::kBornMonth + 2, 25);
  put_be16(record, nvm_offset::kBornMonth + 4, 2015);
  put_be16(record, nvm_offset::kVerticalMagnification, 1000);
  put_be16(record, nvm_offset::kHorizontalMagnification, 1000);
  record[nvm_offset::kCcdType] = 1;
  set_nvm_serial(record, serial);
  put_be16(record, nvm_offset::kPowerSavingTime, 15);
  record[nvm_offset::kButtonNumber] = 1;
  return record;
}

std::string nvm_serial(const NvmRecord& record) {
  const auto* begin = record.data() + nvm_offset::kSerial;
  const auto* end = std::find(begin, begin + nvm_offset::kSerialSize, 0);
  return std::string(begin, end);
}

void set_nvm_serial(NvmRecord& record, std::string_view serial) {
  std::fill_n(record.begin() + nvm_offset::kSerial, nvm_offset::kSerialSize, 0);
  // The last byte stays NUL, so the field is always terminated.
  const std::size_t size = std::min(serial.size(), nvm_offset::kSerialSize - 1);
  std::memcpy(record.data() + nvm_offset::kSerial, serial.data(), size);
}

}  // namespace emulator
