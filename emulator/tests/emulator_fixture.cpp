// The in-process emulator fixture.
#include "emulator/tests/emulator_fixture.h"

#include <sstream>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/core/byte_order.h"
#include "emulator/core/scan_window.h"
#include "emulator/host/bus_registry.h"
#include "emulator/host/protocol.h"
#include "emulator/install/bridge_install.h"

namespace emulator::testing {

// Hosts the emulated device in the test process and gives tests text access to it. SetUp adds the
// devices and opens the listening socket before the server thread starts, so the bridge's connect
// call finds a peer. control() sends a command string through the bridge, and state() picks one
// value out of the listing it returns. colour_window() builds window data independently of the
// fixture.
void EmulatorTest::SetUp() {
  bus_ = std::make_unique<Bus>(devices_folder(root()));
  add_devices(*bus_);
  server_ = std::make_unique<DeviceServer>(*bus_, wire::socket_path(root().run_dir()), std::chrono::milliseconds(0));
  server_->listen();
  server_thread_ = std::thread([this] { server_->run(); });
  bridge_ = std::make_unique<LoadedBridge>(built_bridge_library());
  ASSERT_TRUE(bridge_->complete()) << bridge_->error();
  if (!bus_->devices().empty() && bus_->devices().front().attached) {
    ASSERT_EQ(api().ConnectToDevice(1), 1);
  }
}

void EmulatorTest::TearDown() {
  // gtest runs TearDown even after a fatal failure in SetUp, so the server may be null and the
  // thread not started. The bus goes last because the server was built on a reference to it.
  if (server_) server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
  server_.reset();  // waits for the bridge's connections to close
  bus_.reset();
}

std::string EmulatorTest::control(const std::string& command) {
  auto fn = reinterpret_cast<NvEmu_Control_t>(bridge_->symbol("NvEmu_Control"));
  EXPECT_NE(fn, nullptr);
  if (fn == nullptr) return {};
  std::vector<char> reply(8192);
  const int ok = fn(command.c_str(), reply.data(), static_cast<std::uint32_t>(reply.size()));
  EXPECT_EQ(ok, 1) << command << ": " << reply.data();
  return reply.data();
}

std::string EmulatorTest::state(const std::string& key, std::int32_t handle) {
  std::istringstream lines(control("state " + std::to_string(handle)));
  for (std::string line; std::getline(lines, line);) {
    // Including the '=' keeps the key window from matching window_bytes_per_line=7776.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  ADD_FAILURE() << "no state key " << key;
  return {};
}

std::vector<std::uint8_t> colour_window(std::uint16_t dpi, std::uint32_t lines) {
  std::vector<std::uint8_t> data(kWindowDataSize, 0);
  put_be16(data, 6, kWindowDescriptorSize);
  std::span<std::uint8_t> d(data.data() + kWindowHeaderSize, kWindowDescriptorSize);
  put_be16(d, 2, dpi);
  put_be16(d, 4, dpi);
  put_be32(d, 14, kSensorPixels * 4);            // whole width, 1/1200 in
  put_be32(d, 18, 14 * 1200);                    // 14 in
  d[25] = 5;                                      // colour
  d[26] = 8;
  d[29] = 0x03;
  d[42] = 0xE0;                                   // ADF, colour
  // Multiplying before dividing keeps resolutions below 300 from becoming 0. At 300 dpi the tests
  // expect 7776, which is 2592 pixels of 3 bytes; bits 16 to 23 go to byte 59.
  const std::uint32_t bytes_per_line = kSensorPixels * dpi / 300 * 3;
  put_be16(d, 45, bytes_per_line & 0xFFFF);
  d[59] = static_cast<std::uint8_t>(bytes_per_line >> 16);
  put_be16(d, 47, lines & 0xFFFF);
  d[60] = static_cast<std::uint8_t>(lines >> 16);
  d[61] = 30;
  return data;
}

}  // namespace emulator::testing
