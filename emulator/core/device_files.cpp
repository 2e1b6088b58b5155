// Reading and atomically writing a scanner's persistent files.
#include "emulator/core/device_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "emulator/core/byte_order.h"

namespace emulator {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNvmFile = "nvm.bin";
constexpr const char* kVendorFile = "vendor.bin";
constexpr std::uint8_t kVendorMagic[4] = {'D', '9', 'V', '1'};

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void write_file_atomically(const fs::path& path, const std::vector<std::uint8_t>& bytes, Durability durability) {
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + temp.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw std::system_error(error, std::generic_category(), "cannot write " + temp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = durability == Durability::kProcessEnd || ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), "cannot replace " + path.string());
  }
}

std::optional<NvmRecord> DeviceFiles::load_nvm() const {
  auto bytes = read_file(directory_ / kNvmFile);
  if (!bytes || bytes->size() != kNvmSize) return std::nullopt;
  NvmRecord record;
  std::memcpy(record.data(), bytes->data(), kNvmSize);
  return record;
}

void DeviceFiles::save_nvm(const NvmRecord& record) const {
  write_file_atomically(directory_ / kNvmFile, std::vector<std::uint8_t>(record.begin(), record.end()),
                        Durability::kProcessEnd);
}

// Vendor file: magic, LED number, entry count (u32 BE), then per entry type
// (u8), qualifier (u16 BE), size (u32 BE) and the bytes.
VendorRecord DeviceFiles::load_vendor() const {
  VendorRecord record;
  auto bytes = read_file(directory_ / kVendorFile);
  if (!bytes || bytes->size() < 9 || std::memcmp(bytes->data(), kVendorMagic, 4) != 0) return record;
  const std::span<const std::uint8_t> data(*bytes);
  VendorRecord loaded;
  loaded.led_number = data[4];
  const std::uint32_t count = get_be32(data, 5);
  std::size_t at = 9;
  for (std::uint32_t i = 0; i < count; ++i) {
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
    out.resize(at + 7);
    out[at] = key.first;
    put_be16(out, at + 1, key.second);
    put_be32(out, at + 3, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  write_file_atomically(directory_ / kVendorFile, out, Durability::kProcessEnd);
}

}  // namespace emulator
