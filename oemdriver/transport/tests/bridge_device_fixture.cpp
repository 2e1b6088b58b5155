// The emulated device and installed bridge of the transport and command tests.
#include "oemdriver/transport/tests/bridge_device_fixture.h"

#include <sstream>

#include "emulator/host/protocol.h"
#include "emulator/install/bridge_install.h"
#include "platform/testing/install_file.h"

namespace oem::testing {

// Serves an emulated device bus from a background thread and puts a bridge library where a
// transport loads it by name, so calls run the whole way to a device. SetUp builds bus, server and
// thread in that order, and TearDown takes them down in reverse. Control and State go straight to
// the bus object, past the bridge, so a test can inject a failure or check a result independently.
// CallLog copies what a transport's observer reports and renders it as short text lines.
std::filesystem::path BridgeDeviceTest::BridgeLibrary() const { return emulator::built_bridge_library(); }

void BridgeDeviceTest::SetUp() {
  bus_ = std::make_unique<emulator::Bus>(emulator::StateFolder::at(root().directory() / "emulator" / "devices"));
  AddDevices(*bus_);
  server_ = std::make_unique<emulator::DeviceServer>(*bus_, emulator::wire::socket_path(root().run_dir()),
                                                     std::chrono::milliseconds(0));
  // listen() finishes on the test's own thread, so a client connecting right after SetUp does not
  // depend on how soon the new thread is scheduled.
  server_->listen();
  server_thread_ = std::thread([this] { server_->run(); });
  const std::filesystem::path library = BridgeLibrary();
  if (!library.empty()) {
    // The host program beside the library, then the chosen library under the
    // bridge's Windows name.
    emulator::install_bridge(root());
    platform::testing::install_file(root(), library, "C:\\Windows\\System32\\NvUSBScan.dll");
  }
}

void BridgeDeviceTest::TearDown() {
  // The checks allow for a SetUp that stopped part way. stop() must precede join(), which waits
  // for run() to return.
  if (server_) server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
  server_.reset();
  bus_.reset();
}

std::string BridgeDeviceTest::Control(const std::string& command) { return bus_->control(command); }

std::string BridgeDeviceTest::State(const std::string& key, std::int32_t handle) {
  std::istringstream lines(Control("state " + std::to_string(handle)));
  for (std::string line; std::getline(lines, line);) {
    // The "=" is part of the match, so key "time" does not pick up the line "timeout=7".
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  ADD_FAILURE() << "no state key " << key;
  return {};
}

void CallLog::Attach(CNT96226& transport) {
  // The observer captures this, so the log must outlive the calls of the transport it is attached
  // to.
  transport.SetCallObserver([this](const BridgeCall& call) { calls_.push_back(call); });
}

std::vector<std::string> CallLog::Lines() const {
  std::vector<std::string> lines;
  for (const BridgeCall& call : calls_) {
    std::string line;
    switch (call.entry) {
      case BridgeEntry::kEnum: line = "enum"; break;
      case BridgeEntry::kConnect: line = "connect"; break;
      case BridgeEntry::kIsAvailable: line = "available"; break;
      case BridgeEntry::kGetData:
        line = "get " + std::to_string(call.command) + " " + std::to_string(call.length);
        break;
      case BridgeEntry::kSetData:
        line = "set " + std::to_string(call.command) + " " + std::to_string(call.length);
        break;
      case BridgeEntry::kMemoryRead: line = "mem " + std::to_string(call.length); break;
      case BridgeEntry::kTimeOutSet: line = "timeout " + std::to_string(call.length); break;
    }
    if (!call.ok) line += " failed";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace oem::testing
