// Fuzzes the device with what a host (or a broken one) can send it: vendor
// transfers in any order and of any shape, and control command lines. The
// device must answer or refuse, never crash or stall.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "emulator/core/bus.h"

namespace {

// A scratch folder for the device's files, removed when the fuzzer ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dune9x-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& state_directory() {
  static const ScratchFolder folder;
  return folder.path();
}

}  // namespace

// Input: a sequence of records: one selector byte, a length byte, then that
// many bytes of payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emulator::Bus bus(emulator::StateFolder::at(state_directory()));
  bus.add_device(emulator::DeviceConfig{});
  const emulator::ClientId client = 1;
  bus.connect(client, 1);
  std::span<const std::uint8_t> input(data, size);
  std::vector<std::uint8_t> out;
  while (input.size() >= 2) {
    const std::uint8_t selector = input[0];
    const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
    const auto payload = input.subspan(2, length);
    input = input.subspan(2 + length);
    switch (selector % 6) {
      case 0:
        bus.set_data(client, 1, 0, payload);
        break;
      case 1:
        out.assign(length + 1, 0);
        bus.get_data(client, 1, static_cast<std::uint8_t>(selector >> 3), out);
        break;
      case 2:
        out.assign(length + 1, 0);
        bus.memory_read(client, 1, 0x00100000u * (selector >> 3), out);
        break;
      case 3:
        try {
          const std::string line(payload.begin(), payload.end());
          // Hangs would stall the fuzzer; everything else is fair game.
          if (line.find("hang") == std::string::npos && line.find("wait") == std::string::npos) bus.control(line);
        } catch (const std::exception&) {
        }
        break;
      case 4:
        bus.detach(1);
        bus.attach(1);
        bus.connect(client, 1);
        break;
      default:
        bus.timeout_set(1, selector);
        break;
    }
  }
  return 0;
}
