// A child process watched from the GUI thread's own event loop: its process
// descriptor turns readable when it ends, so nothing blocks and the wait can
// be left at any moment (the page that asked for it may be deleted meanwhile).
#include "settings_ui/device_page/run_program.h"

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/process/pidfd.h"
#include "platform/process/process.h"
#include "platform/process/unique_fd.h"

namespace settings_ui {
namespace {

// Without process descriptors the loop looks at the child this often.
constexpr int kCheckIntervalMs = 50;

}  // namespace

std::uint32_t RunProgramAndWait(const std::filesystem::path& program, const std::filesystem::path& workingFolder,
                                const std::vector<std::string>& arguments, int timeoutSeconds,
                                const QObject* owner, bool* started) {
  platform::SpawnOptions options;
  options.program = program;
  options.arguments.push_back(program.filename().string());
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.working_directory = workingFolder;
  platform::SpawnResult spawned = platform::Process::spawn(options);
  if (started != nullptr) *started = spawned.process.has_value();
  if (!spawned.process) return spawned.error;
  platform::Process& child = *spawned.process;

  QEventLoop loop;
  bool timedOut = false;
  // The handle is not reaped before the wait is over, so the pid stays this child's.
  const platform::UniqueFd ended(platform::open_pidfd(static_cast<pid_t>(child.pid())));
  std::unique_ptr<QSocketNotifier> endNotifier;
  QTimer check;
  if (ended.valid()) {
    endNotifier = std::make_unique<QSocketNotifier>(ended.get(), QSocketNotifier::Read);
    QObject::connect(endNotifier.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  } else {
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (child.wait(0) != platform::WaitResult::Timeout) loop.quit();
    });
    check.start(kCheckIntervalMs);
  }
  QTimer limit;
  limit.setSingleShot(true);
  if (timeoutSeconds >= 0) {
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
      timedOut = true;
      loop.quit();
    });
    limit.start(static_cast<int>(std::min<long long>(timeoutSeconds * 1000LL, std::numeric_limits<int>::max())));
  }
  bool ownerGone = false;
  if (owner != nullptr) {
    QObject::connect(owner, &QObject::destroyed, &loop, [&] {
      ownerGone = true;
      loop.quit();
    });
  }
  if (child.wait(0) == platform::WaitResult::Timeout) loop.exec();

  if (child.wait(0) != platform::WaitResult::Timeout) return child.exit_code();
  if (ownerGone) return kStillRunning;
  if (timedOut) return static_cast<std::uint32_t>(platform::WaitResult::Timeout);
  return child.exit_code();
}

}  // namespace settings_ui
