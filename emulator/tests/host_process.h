// The device host process a machine root's bridge calls reach.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace emulator::testing {

// The pid of the host listening in `run_dir` (from the peer credentials of a
// connection to its socket), 0 when none answers.
pid_t host_pid(const std::filesystem::path& run_dir);

}  // namespace emulator::testing
