// Every process of one machine root's road while a job runs (the job, the
// HAL service, the device host, ...): their CPU, page faults and peak memory, and
// when the job's first side became a whole file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mainjob::bench {

// The kernel's name of the device host, the scanner's stand-in: a real
// scanner spends no host CPU, so it is watched but is no part of the road.
inline constexpr const char* kStandInProgram = "dune9x-usbhost";

struct RoadProcess {
  pid_t pid = 0;
  std::string name;       // the kernel's short name of the program
  bool job = false;       // the job itself
  bool stand_in = false;  // the scanner's stand-in
  double peak_mib = 0;  // its VmHWM, the last seen
  double cpu_seconds = 0;
  double page_faults = 0;  // minor and major, over the same time as its CPU
  // The same from the first side's whole file on: the later sheets' share.
  double cpu_seconds_later = 0;
  double page_faults_later = 0;
};

struct RoadUsage {
  // What the road's processes (all but the stand-in) spent from the start of
  // the watch to its end (or the process's): the job's own to its last tick,
  // read while it is a zombie; each other's as last seen, at most 10 ms
  // before it ended.
  double cpu_seconds = 0;
  // Every process watched, the stand-in too.
  std::vector<RoadProcess> processes;
  // Seconds from the start of the watch to the first side's whole file; -1
  // when it never came.
  double first_file_seconds = -1;

  // A value (&RoadProcess::peak_mib, ...) summed over the road's processes,
  // or over those but the job whose name starts with `name_prefix` (the
  // stand-in's too); the job's own.
  double Sum(double RoadProcess::*value) const;
  double Sum(double RoadProcess::*value, const std::string& name_prefix) const;
  double Job(double RoadProcess::*value) const;
};

// Watches the processes whose environment names `root` as their machine
// (all but this one) from construction to Finish(), every 10 ms.
class RoadWatch {
 public:
  RoadWatch(std::filesystem::path root, std::filesystem::path first_file);
  ~RoadWatch();
  RoadWatch(const RoadWatch&) = delete;
  RoadWatch& operator=(const RoadWatch&) = delete;

  // The job's process, once started.
  void Job(pid_t pid);
  // Once the job has ended, before it is reaped (its CPU is read from its
  // zombie).
  RoadUsage Finish();

 private:
  struct Seen {
    bool road = false;
    bool decided = false;  // its environment read
    std::string name;
    std::uint64_t ticks_first = 0;  // CPU ticks when first seen (0 when it started during the watch)
    std::uint64_t ticks_last = 0;
    std::uint64_t faults_first = 0;  // as ticks_first
    std::uint64_t faults_last = 0;
    // When the first side's file was whole (0 when it started after).
    std::uint64_t ticks_at_first_file = 0;
    std::uint64_t faults_at_first_file = 0;
    double peak_mib = 0;
  };
  void Sample(bool first);
  void Run();

  const std::string root_entry_;  // "DUNE9X_ROOT=<root>"
  const std::filesystem::path first_file_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<pid_t> job_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::pair<pid_t, std::uint64_t>, Seen> seen_;  // by pid and start time
  double first_file_seconds_ = -1;
  std::thread thread_;
};

}  // namespace mainjob::bench
