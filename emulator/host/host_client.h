// The client side of the device host: connections from a process to the host
// of its machine root, which is started on demand. Used by the bridge library
// and the control tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "emulator/core/bridge_port.h"
#include "emulator/host/protocol.h"

namespace emulator {

// Connects to the host listening in `run_dir`, starting `host_program` first
// when none answers. Returns a connected socket; throws std::runtime_error,
// also when the host does not take the connection by `deadline`.
int connect_to_host(const std::filesystem::path& run_dir, const std::filesystem::path& host_program,
                    wire::Deadline deadline);

// Slack on top of a device's time-out before a call of a host that does not
// answer is given up: the host's own time-out answer comes first.
inline constexpr std::chrono::seconds kCallMargin{1};
// A control command (a folder of page images to check, a wait for a hung
// call) may take longer than a device call, but not for ever.
inline constexpr std::chrono::seconds kControlLimit{300};

// The host program to start: beside the module holding this code, else the
// one of the build tree.
std::filesystem::path default_host_program();

class HostClient {
 public:
  HostClient(std::filesystem::path run_dir, std::filesystem::path host_program);
  ~HostClient();
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  // One call: the request and its payload out, the reply and its payload in.
  // A host that cannot be reached gives EIO; one that does not answer within
  // the device's time-out (as this process last set or read it) ETIMEDOUT.
  CallResult call(const wire::RequestHeader& request, std::span<const std::uint8_t> payload,
                  std::vector<std::uint8_t>* reply_payload = nullptr, std::uint32_t* value = nullptr);

  // A call without payload whose reply payload goes straight into `into`
  // (image blocks need no copy on the way); a reply longer than `into` fails
  // with EIO. `received` is the reply's payload size.
  CallResult call_into(const wire::RequestHeader& request, std::span<std::uint8_t> into, std::size_t& received);

  // A control command; its reply text (or the host's complaint) in `reply`.
  CallResult control(const std::string& command, std::string& reply);

  const std::filesystem::path& run_dir() const { return run_dir_; }

  // Drops every connection without using it (a forked child must not share
  // its parent's sockets).
  void forget_connections();

 private:
  // The reply payload goes into `into` where given, else into `reply_payload`.
  CallResult exchange(const wire::RequestHeader& request, std::span<const std::uint8_t> payload,
                      std::vector<std::uint8_t>* reply_payload, std::span<std::uint8_t>* into, std::size_t* received,
                      std::uint32_t* value);
  int take_connection(wire::Deadline deadline);
  void give_back(int fd);
  wire::Deadline deadline_for(const wire::RequestHeader& request);
  void note_timeout(std::int32_t handle, std::uint32_t seconds);

  std::filesystem::path run_dir_;
  std::filesystem::path host_program_;
  std::mutex mutex_;
  std::vector<int> idle_;  // connections not in use; each call takes one
  std::map<std::int32_t, std::uint32_t> timeouts_;  // device time-out (s) by handle
};

}  // namespace emulator
