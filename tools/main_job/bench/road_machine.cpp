// Setting up a row's machine and running its jobs.
#include "tools/main_job/bench/road_machine.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/process/process.h"
#include "platform/service/service_control.h"
#include "tools/system_programs/machine_setup.h"

namespace mainjob::bench {

namespace {

// Prepares a temporary machine for one road and runs scan jobs on it as child processes. For the
// installed road the constructor sets up the machine, starts the emulator client, installs the
// package with the scanner detached, attaches it and runs a first job; other roads need only the
// client. Both kinds of job go through Watched, which logs their output and measures them with a
// RoadWatch. Set-up and control failures are kept in problem_, a job's own failure in its JobRun.
constexpr const char* kHalService = "DUNE9XHK_0000_0";
constexpr std::uint32_t kStopMs = 20000;

// Keeps the last 2000 bytes: a log of 5000 bytes is returned from byte 3000 on. A file that can't
// be opened gives an empty string.
std::string Tail(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Runs a program to its end, its output into `log`: empty, or why it failed.
std::string RunToEnd(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.program = arguments[0];
  options.arguments = arguments;
  options.stdout_fd = out;
  options.stderr_fd = out;
  platform::SpawnResult run = platform::Process::spawn(options);
  ::close(out);
  if (!run.process) return arguments[0] + ": " + run.detail;
  if (run.process->wait(platform::kInfinite) != platform::WaitResult::Signaled || run.process->exit_code() != 0) {
    return arguments[0] + " ended " + std::to_string(run.process->exit_code()) + ":\n" + Tail(log);
  }
  return {};
}

}  // namespace

// Standard exceptions are turned into problem_, so callers must check problem() before running
// jobs. The object then counts as constructed and its destructor still runs.
RoadMachine::RoadMachine(std::string road) : road_(std::move(road)) {
  try {
    if (road_ == "installed") system_programs::SetUpMachine(machine_.root());
    bus_ = std::make_unique<emulator::HostClient>(machine_.root().run_dir(), emulator::default_host_program());
    if (road_ != "installed") return;
    // The scanner is taken off before the package goes on, so that attaching it afterwards is what
    // sets off the device's installation.
    if (!Control("detach 1")) return;
    problem_ = RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"}, directory() / "install.txt");
    // The chain stops at the first failure; Control has by then stored the reason in problem_.
    if (!problem_.empty() || !Control("attach 1") || !Control("paper 1 1")) return;
    // The first job waits for the device's installation, which no row measures.
    const JobRun first = Run(directory() / "installed");
    if (!first.ok) problem_ = first.problem;
  } catch (const std::exception& error) {
    problem_ = error.what();
  }
}

// The service is stopped in the destructor's body, before the members, and with them the machine
// root it runs on, are destroyed. The wait is bounded by kStopMs, 20 seconds.
RoadMachine::~RoadMachine() {
  if (road_ != "installed") return;
  platform::ServiceStatus status;
  platform::stop_service_and_wait(kHalService, kStopMs, status);
}

bool RoadMachine::Control(const std::string& command) {
  std::string reply;
  return Control(command, reply);
}

bool RoadMachine::Control(const std::string& command, std::string& reply) {
  // bus_ is still null when set-up threw before creating it; the command then fails like a refused
  // one.
  if (bus_ && bus_->control(command, reply).ok) return true;
  // Only the first problem is kept, since later failures often follow from it.
  if (problem_.empty()) problem_ = command + ": " + reply;
  return false;
}

JobRun RoadMachine::Run(const std::filesystem::path& output) {
  const std::filesystem::path timings = output.string() + ".timings";
  JobRun job = Watched({DUNE9X_SCAN_PATH, "--road", road_, "--source", "duplex", "--output", output.string(),
                        "--timings", timings.string()},
                       output, output.string() + ".txt");
  if (!job.ok) return job;
  std::ifstream in(timings);
  std::string layer;
  // Times for a repeated layer add up: lines with 0.5 and 0.25 give 0.75. Reading ends at the
  // first pair that isn't a word and a number.
  for (double seconds = 0; in >> layer >> seconds;) job.layers[layer] += seconds;
  return job;
}

JobRun RoadMachine::RunButtonApp(const std::filesystem::path& output) {
  return Watched({DUNE9X_BUTTON_APP_PATH, output.string(), "--colour", "--dpi", "300"}, output,
                 output.string() + ".txt");
}

JobRun RoadMachine::Watched(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                            const std::filesystem::path& log) {
  JobRun job;
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.program = arguments[0];
  options.arguments = arguments;
  options.stdout_fd = out;
  options.stderr_fd = out;
  // The watch starts before the job does, so processes already running get their starting counts
  // and whatever the job starts is counted from zero.
  RoadWatch watch(directory(), output / "page-001-front.png");
  const auto start = std::chrono::steady_clock::now();
  platform::SpawnResult run = platform::Process::spawn(options);
  ::close(out);
  if (!run.process) {
    job.problem = arguments[0] + " did not start: " + run.detail;
    return job;
  }
  const auto pid = static_cast<pid_t>(run.process->pid());
  watch.Job(pid);
  // Ended but not reaped: its CPU is still to be read.
  siginfo_t info{};
  // A signal may interrupt the wait, so it is repeated on EINTR.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  job.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Finish has to come before the process object's wait below, which may reap the job and take its
  // /proc entry away.
  job.usage = watch.Finish();
  const bool ended = run.process->wait(platform::kInfinite) == platform::WaitResult::Signaled;
  if (!ended || run.process->exit_code() != 0) {
    job.problem = arguments[0] + " ended " + std::to_string(run.process->exit_code()) + ":\n" + Tail(log);
    return job;
  }
  job.ok = true;
  return job;
}

}  // namespace mainjob::bench
