// A child for the process tests. It records its argument vector and working
// folder (one per line) in the file SYSUTIL_CHILD_RECORD names, then:
//   exit CODE  ends with the full 32-bit CODE;
//   hang       holds a lock on <record>.lock and waits forever.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process/process.h"

int main(int argc, char** argv) {
  const char* record = std::getenv("SYSUTIL_CHILD_RECORD");
  if (record == nullptr) return 2;
  {
    std::ofstream out(record);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out << "cwd=" << std::filesystem::current_path().string() << "\n";
  }
  for (int i = 0; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "exit") platform::exit_process(static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 0)));
  }
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "hang") {
      const int lock = ::open((std::string(record) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 3;
      std::ofstream(std::string(record) + ".pid") << ::getpid();
      for (;;) ::pause();
    }
  }
  return 0;
}
