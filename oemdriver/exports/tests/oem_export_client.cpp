// A second process for the library's tests: loads the installed library by
// name and runs one export per line read from stdin, answering one line each.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "oemdriver/exports/oem_binding.h"

int main() {
  platform::ModuleError error;
  std::optional<platform::Library> library = platform::Library::load("dune9x.dll", &error);
  oem::OemLibraryBinding oem;
  std::string missing;
  if (!library || !oem.Bind(*library, &missing)) {
    std::printf("unusable %s%s\n", error.detail.c_str(), missing.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb;
    std::string argument;
    words >> verb >> argument;
    int result = -1;
    if (verb == "init") result = oem.InitializeDriver();
    if (verb == "scanner") result = oem.InitializeScanner();
    if (verb == "select") result = oem.SelectDevice(argument.c_str());
    if (verb == "terminate") result = oem.TerminateDriver();
    if (verb == "nvm") {
      OEM_NVMData record{};
      result = oem.ReadNVMData(&record);
    }
    std::int32_t code = 0;
    std::uint8_t ignored[3] = {};
    oem.GetScannerStatusEx(&ignored[0], &ignored[1], &ignored[2], &code);
    std::printf("%s %d %d\n", verb.c_str(), result, code);
    std::fflush(stdout);
  }
  return 0;
}
