// The floor a road is held to: the same sides encoded by the project's PNG
// encoder on every core the job may use at once, a thread a core, each
// encoding whole sides.
#pragma once

#include <filesystem>

namespace mainjob::bench {

// The cores this process (and a job it starts) may run on: its CPU
// affinity, within its cgroup's CPU quota.
unsigned UsableCores();

struct EncodeFloor {
  int sides = 0;
  unsigned threads = 0;
  double wall_seconds = 0;
  double cpu_seconds = 0;  // summed over the threads
  double png_mib = 0;      // the files written, summed
};

// Reads the PNG sides in `sides` (not timed) and writes each again into
// `scratch` through the project's encoder, on UsableCores() threads;
// `sides` == 0 when a side could not be read or written.
EncodeFloor MeasureEncodeFloor(const std::filesystem::path& sides, const std::filesystem::path& scratch);

}  // namespace mainjob::bench
