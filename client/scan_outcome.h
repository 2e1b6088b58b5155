// How a scan ended: the front end's exit code, its one-line reason and the
// page sides it kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/exit_codes.h"

namespace mainjob {

struct Failure {
  int exit_code = kExitFailure;
  std::string reason;
  bool hal_not_answering = false;  // a HAL call outlived its bound
  bool busy = false;               // another program holds the scanner
  bool scanner_gone = false;       // the scanner was unplugged or does not answer
};

struct ScanOutcome {
  int exit_code = 0;
  std::string reason;  // one line; empty on success
  int pages = 0;       // page sides written
  bool hal_not_answering = false;
  bool scanner_gone = false;
  // The pages whose sheets left the tray and were not written, lowest first.
  std::vector<std::uint32_t> lost_pages;
};

}  // namespace mainjob
