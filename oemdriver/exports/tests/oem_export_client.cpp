// A second process for the library's tests: loads the installed library by
// name and runs one export per line read from stdin, answering one line each:
// the verb, the export's result and the last error code ("status" answers
// the status byte in place of a result). The scan verbs hold a job of this
// process: "window METHOD" (colour, letter, 300 dpi), "job", "scan", "read"
// (at most 100 lines; the result is the bytes delivered), "stop", "endjob",
// "adf". "list" enumerates the attached scanners; its result is their count.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "oemdriver/exports/oem_binding.h"
#include "oemdriver/exports/tests/scan_exports.h"

using oem::testing::LetterColour300;

int main() {
  platform::ModuleError error;
  std::optional<platform::Library> library = platform::Library::load("dune9x.dll", &error);
  oem::OemLibraryBinding oem;
  oem::testing::ScanExports scan;
  std::string missing;
  if (!library || !oem.Bind(*library, &missing) || !scan.Bind(*library)) {
    std::printf("unusable %s%s\n", error.detail.c_str(), missing.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<std::uint8_t> chunk(std::size_t{oem::testing::kLetterColour300Line} * 100);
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
    if (verb == "list") {
      OEM_DeviceRecord* records = nullptr;
      std::uint32_t count = 0;
      oem.GetDeviceList(&records, &count, 0);
      oem.DestroyDeviceList(records);
      result = static_cast<int>(count);
    }
    if (verb == "nvm") {
      OEM_NVMData record{};
      result = oem.ReadNVMData(&record);
    }
    if (verb == "status") {
      std::uint8_t ignored[3] = {};
      std::uint8_t status = 0;
      oem.GetScannerStatus(&ignored[0], &ignored[1], &ignored[2], &status);
      result = status;
    }
    if (verb == "window") {
      const OEM_ScanParameter w = LetterColour300(static_cast<std::uint8_t>(std::stoi(argument.empty() ? "1" : argument)));
      result = scan.SetScanParameter(&w);
    }
    if (verb == "job") result = scan.StartScanJob();
    if (verb == "scan") result = scan.StartScan();
    if (verb == "read") {
      OEM_ReadScanExRequest request{chunk.data(), static_cast<std::uint32_t>(chunk.size()), 0, 0};
      scan.ReadScanEx(&request);
      result = static_cast<int>(request.dwBytes);
    }
    if (verb == "stop") result = scan.StopScan();
    if (verb == "endjob") result = scan.EndScanJob();
    if (verb == "adf") {
      std::uint8_t status = 0;
      result = scan.GetADFStatus(&status);
    }
    std::int32_t code = 0;
    std::uint8_t ignored[3] = {};
    oem.GetScannerStatusEx(&ignored[0], &ignored[1], &ignored[2], &code);
    std::printf("%s %d %d\n", verb.c_str(), result, code);
    std::fflush(stdout);
  }
  return 0;
}
