// Reading and atomically writing a scanner's persistent files.
#include "emulator/core/device_files.h"

#include <cstring>
#include <span>

#include "emulator/core/byte_order.h"

namespace emulator {

namespace {

// Loads and saves two records through the state folder, each as one whole file. The NVM record is
// stored as raw bytes, so its exact length is the only check; the vendor record is a list of
// entries that loading walks with bounds checks. Loading and saving spell out the vendor layout
// separately, so a change to one must be made in the other.
constexpr const char* kNvmFile = "nvm.bin";
constexpr const char* kVendorFile = "vendor.bin";
constexpr std::uint8_t kVendorMagic[4] = {'D', '9', 'V', '1'};

}  // namespace

std::optional<NvmRecord> DeviceFiles::load_nvm() const {
  auto bytes = folder_.read(kNvmFile);
  if (!bytes || bytes->size() != kNvmSize) return std::nullopt;
  NvmRecord record;
  std::memcpy(record.data(), bytes->data(), kNvmSize);
  return record;
}

void DeviceFiles::save_nvm(const NvmRecord& record) const {
  folder_.write_atomically(kNvmFile, record, Durability::kProcessEnd);
}

// Vendor file: magic, LED number, entry count (u32 BE), then per entry type
// (u8), qualifier (u16 BE), size (u32 BE) and the bytes.
VendorRecord DeviceFiles::load_vendor() const {
  VendorRecord record;
  auto bytes = folder_.read(kVendorFile);
  if (!bytes || bytes->size() < 9 || std::memcmp(bytes->data(), kVendorMagic, 4) != 0) return record;
  const std::span<const std::uint8_t> data(*bytes);
  // Entries collect in a second record, so damage found halfway returns plain defaults, not a
  // partial list.
  VendorRecord loaded;
  loaded.led_number = data[4];
  const std::uint32_t count = get_be32(data, 5);
  std::size_t at = 9;
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes data.size(), so the subtraction cannot wrap; a count too large for the
    // file ends here.
    if (data.size() - at < 7) return record;  // damaged: keep the defaults
    const std::uint8_t type = data[at];
    const std::uint16_t qualifier = get_be16(data, at + 1);
    const std::uint32_t size = get_be32(data, at + 3);
    at += 7;
    if (data.size() - at < size) return record;
    loaded.registers[{type, qualifier}].assign(data.begin() + at, data.begin() + at + size);
    at += size;
  }
  return loaded;
}

void DeviceFiles::save_vendor(const VendorRecord& record) const {
  std::vector<std::uint8_t> out(kVendorMagic, kVendorMagic + 4);
  out.push_back(record.led_number);
  out.resize(9);
  put_be32(out, 5, static_cast<std::uint32_t>(record.registers.size()));
  for (const auto& [key, value] : record.registers) {
    const std::size_t at = out.size();
    // Makes room for the 7-byte entry header; a single entry with a 2-byte value gives a file of 9
    // + 7 + 2 = 18 bytes.
    out.resize(at + 7);
    out[at] = key.first;
    put_be16(out, at + 1, key.second);
    put_be32(out, at + 3, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  folder_.write_atomically(kVendorFile, out, Durability::kProcessEnd);
}

}  // namespace emulator
