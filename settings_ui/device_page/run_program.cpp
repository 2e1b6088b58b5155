// A child process waited for on a helper thread; the GUI thread runs a
// local event loop until the helper says the wait is over.
#include "settings_ui/device_page/run_program.h"

#include <QEventLoop>
#include <QMetaObject>

#include <thread>

#include "platform/process/process.h"

namespace settings_ui {

std::uint32_t RunProgramAndWait(const std::filesystem::path& program, const std::filesystem::path& workingFolder,
                                const std::vector<std::string>& arguments, int timeoutSeconds) {
  platform::SpawnOptions options;
  options.program = program;
  options.arguments.push_back(program.filename().string());
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.working_directory = workingFolder;
  platform::SpawnResult started = platform::Process::spawn(options);
  if (!started.process) return started.error;
  platform::Process& child = *started.process;

  const std::uint32_t timeoutMs =
      timeoutSeconds < 0 ? platform::kInfinite : static_cast<std::uint32_t>(timeoutSeconds) * 1000u;
  QEventLoop loop;
  platform::WaitResult result = platform::WaitResult::Failed;
  std::thread waiter([&] {
    result = child.wait(timeoutMs);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  waiter.join();
  if (result == platform::WaitResult::Timeout) return static_cast<std::uint32_t>(platform::WaitResult::Timeout);
  return child.exit_code();
}

}  // namespace settings_ui
