// The device monitor's passes over the machine, as its trace log tells them.
#pragma once

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/machine/machine_root.h"

namespace mainjob::testing {

// The monitor's passes begun and ended so far.
inline std::pair<std::size_t, std::size_t> MonitorSweeps(const platform::MachineRoot& root) {
  std::ifstream in(root.drive_c() / "Log" / "DUNE9XMonitor.log");
  std::pair<std::size_t, std::size_t> sweeps{0, 0};
  for (std::string line; std::getline(in, line);) {
    if (line.find("EnumerateDevices START") != std::string::npos) ++sweeps.first;
    if (line.find("EnumerateDevices END") != std::string::npos) ++sweeps.second;
  }
  return sweeps;
}

// Waits until a pass begun after `begun` passes began has ended and none is
// under way: a pass that installs a node holds its notice and only then
// writes its own state back. False once `limit` has gone by.
inline bool WaitForTheMonitorsPass(const platform::MachineRoot& root, std::size_t begun,
                                   std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto [started, ended] = MonitorSweeps(root);
    if (ended > begun && started == ended) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The log's next line.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace mainjob::testing
