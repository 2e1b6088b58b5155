// The OEM library's scan exports as a front end binds them by name: the
// scan window, the job and page calls, the reads and the status queries.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "oemdriver/exports/oem_read_api.h"
#include "platform/modules/module_loader.h"

namespace mainjob {

inline constexpr std::size_t kScanWindowSize = 69;
using ScanWindow = std::array<std::uint8_t, kScanWindowSize>;

struct OemScanBinding {
  using NoArgument = std::int32_t (*)();
  std::int32_t (*GetLastStatusCode)(void*, std::int32_t*, void*, void*) = nullptr;
  std::int32_t (*GetScannerStatus)(std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*) = nullptr;
  NoArgument InitializeDriver = nullptr;
  NoArgument InitializeScanner = nullptr;
  NoArgument TerminateDriver = nullptr;
  std::int32_t (*SetScanParameter)(const void*) = nullptr;
  NoArgument StartScanJob = nullptr;
  NoArgument EndScanJob = nullptr;
  NoArgument StartScan = nullptr;
  NoArgument StopScan = nullptr;
  NoArgument DoCancel = nullptr;
  std::int32_t (*GetADFStatus)(std::uint8_t*) = nullptr;
  ReadScanEx_t ReadScanEx = nullptr;
  GetEOPStatus_t GetEOPStatus = nullptr;

  // True when every entry point was found; `missing` names the first that was not.
  bool Bind(const platform::Library& library, std::string* missing);
};

}  // namespace mainjob
