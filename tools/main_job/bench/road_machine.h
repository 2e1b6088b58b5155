// The machine a benchmark row scans on, set up for its road: a new machine
// root with the emulated scanner; for the installed road the package put on
// it by its installer and the scanner attached, so that the device's
// installation starts its HAL service, and one job run to have waited that out.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/host/host_client.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/bench/road_watch.h"

namespace mainjob::bench {

struct JobRun {
  bool ok = false;
  std::map<std::string, double> layers;  // the job's --timings lines
  RoadUsage usage;
  double wall_seconds = 0;  // from its start to its end
  std::string problem;      // why it failed, with the end of its output
};

class RoadMachine {
 public:
  explicit RoadMachine(std::string road);
  ~RoadMachine();
  RoadMachine(const RoadMachine&) = delete;
  RoadMachine& operator=(const RoadMachine&) = delete;

  // Empty when the machine is ready, else why not.
  const std::string& problem() const { return problem_; }
  const std::filesystem::path& directory() const { return machine_.directory(); }
  // A control command to the emulated scanner ("paper 1 3", "refill 1 DIR").
  bool Control(const std::string& command);
  // The same, with the scanner's reply in `reply` ("trace 1").
  bool Control(const std::string& command, std::string& reply);
  // A duplex job along the road into a new folder `output`.
  JobRun Run(const std::filesystem::path& output);
  // A batch of the button application (colour, duplex) into a new folder
  // `output`, on the installed road; it has no layer times.
  JobRun RunButtonApp(const std::filesystem::path& output);

 private:
  // Runs `arguments` to its end, watching the road, its output in `log`.
  JobRun Watched(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                 const std::filesystem::path& log);

  const std::string road_;
  platform::testing::TempMachineRoot machine_;
  std::unique_ptr<emulator::HostClient> bus_;
  std::string problem_;
};

}  // namespace mainjob::bench
