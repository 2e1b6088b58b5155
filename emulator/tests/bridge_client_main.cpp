// A process that loads the bridge library and runs bridge exchanges on
// command: one command line in on stdin, one reply line out on stdout. The
// cross-process tests drive two of these at once.
//   connect | available | media | button | read-pad | write-pad N | scan | release
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "emulator/core/byte_order.h"
#include "emulator/probe/exchanges.h"
#include "emulator/probe/loaded_bridge.h"
#include "emulator/tests/scan_test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: emulator_bridge_client BRIDGE_LIBRARY\n");
    return 2;
  }
  emulator::LoadedBridge bridge(argv[1]);
  if (!bridge.complete()) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], bridge.error().c_str());
    return 1;
  }
  const auto& api = bridge.api();
  emulator::Exchanger io(api, 1);
  const auto nvm_read = emulator::read10_cdb(0x69, 0x0A0D, 128);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string reply = "bad command";
    if (verb == "connect") {
      reply = api.ConnectToDevice(1) != 0 ? "ok" : "fail";
    } else if (verb == "available") {
      reply = std::to_string(api.ConnectIsAvailable(1));
    } else if (verb == "media") {
      const auto r = io.do_io(std::vector<std::uint8_t>{0x08, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {}, 2);
      reply = r.ok ? "paper " + std::to_string(r.data[0] & 1) : "fail";
    } else if (verb == "button") {
      const auto r = io.do_io(emulator::read10_cdb(0xA1, 0x0A0D, 16), {}, 16);
      char text[32];
      std::snprintf(text, sizeof text, "press 0x%02X", r.ok ? r.data[0] : 0xFF);
      reply = r.ok ? text : "fail";
    } else if (verb == "read-pad") {
      const auto r = io.do_io(nvm_read, {}, 128);
      reply = r.ok ? "pad " + std::to_string(emulator::get_be32(r.data, 0)) : "fail";
    } else if (verb == "write-pad") {
      std::uint32_t value = 0;
      words >> value;
      auto r = io.do_io(nvm_read, {}, 128);
      if (r.ok) {
        emulator::put_be32(r.data, 0, value);
        r = io.do_io(emulator::send10_cdb(0x85, 0, 128), r.data, 0);
      }
      reply = r.ok ? "ok" : "fail";
    } else if (verb == "scan") {
      // A duplex window and SCAN: the top sheet is picked into the path.
      namespace t = emulator::testing;
      const bool ok = io.do_io(t::set_window_cdb(), t::scan_window(300, 0x10), 0).ok && io.do_io(t::scan_cdb(), {}, 0).ok;
      reply = ok ? "ok" : "fail";
    } else if (verb == "release") {
      reply = io.do_io(emulator::testing::release_cdb(), {}, 0).ok ? "ok" : "fail";
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
