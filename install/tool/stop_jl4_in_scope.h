// The button application's monitor service, stopped and disabled for the
// length of an uninstall and put back as it was found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace installer {

inline constexpr const char* kJumplinkMonitorService = "Jumplink 4.0 Monitor";

class CStopJL4InScope {
 public:
  explicit CStopJL4InScope(std::string service = kJumplinkMonitorService);
  // Restores the start type it found and starts the service again when it ran.
  ~CStopJL4InScope();
  CStopJL4InScope(const CStopJL4InScope&) = delete;
  CStopJL4InScope& operator=(const CStopJL4InScope&) = delete;

 private:
  std::string service_;
  std::optional<std::uint32_t> start_type_;  // none when the service is not installed
  bool was_running_ = false;
};

}  // namespace installer
