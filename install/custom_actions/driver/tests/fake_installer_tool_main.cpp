// A stand-in for the installer tool: appends its argument vector (one line,
// arguments separated by '|') to "runs.txt" in its working folder and ends
// with the code "exit-codes.txt" there gives for the INF's model ("A 12"),
// 0 when none; "hang" instead of a code makes it wait to be ended, "stop"
// stops it as a debugger would.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/process.h"

int main(int argc, char** argv) {
  {
    std::ofstream runs("runs.txt", std::ios::app);
    for (int i = 0; i < argc; ++i) runs << (i > 0 ? "|" : "") << argv[i];
    runs << "\n";
  }
  const std::string inf = argc > 2 ? argv[argc - 1] : "";
  std::string model = inf.substr(inf.find_last_of('\\') + 1);
  model = model.substr(0, model.find('.'));
  std::ifstream codes("exit-codes.txt");
  for (std::string line; std::getline(codes, line);) {
    std::istringstream fields(line);
    std::string name, code;
    fields >> name >> code;
    if (name != model) continue;
    if (code == "stop") {
      std::ofstream("hung.pid") << ::getpid();
      ::raise(SIGSTOP);
      return 0;
    }
    if (code == "hang") {
      std::ofstream("hung.pid") << ::getpid();
      for (;;) ::pause();
    }
    platform::exit_process(static_cast<std::uint32_t>(std::stoul(code, nullptr, 0)));
  }
  return 0;
}
