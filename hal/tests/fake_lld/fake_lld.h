// A scriptable stand-in for the LLD adapter: a shared library exporting
// Control and Read that tests install as "DUNE9XK.dll". Each call answers
// from a script (per LLD code for Control, in call order for Read), checks
// the code's argument contract as the adapter does, and is recorded. A test
// reaches the script through FakeLldInstance() of the same loaded module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hal::testing {

// One answer of Control. The last step scripted for a code repeats.
struct ControlStep {
  bool ok = true;
  std::int32_t error_code = 0;
  std::string description = "Success";
  // Replaces the error XML built from code and description.
  std::optional<std::string> error_xml;
  bool no_error_xml = false;
  // Written to the output string when the caller gives one.
  std::optional<std::string> out_string;
  // Copied into the output buffer, up to its capacity.
  std::vector<std::uint8_t> out_buffer;
  // The size reported back (default: the bytes copied).
  std::optional<std::uint32_t> out_size;
};

// One answer of Read, in call order; unscripted reads fail with 0x8007.
struct ReadStep {
  bool ok = true;
  std::uint32_t bytes = 0;  // written, up to the room given
  std::optional<std::uint32_t> reported;  // the count claimed (default: bytes written)
  std::uint32_t boundary = 1;
  std::string xml;  // result XML (error XML on failure); empty: none handed back
  std::uint8_t seed = 0;  // byte i of the chunk is seed + i
};

struct CallRecord {
  bool is_read = false;
  std::uint64_t handle = 0;
  std::uint32_t code = 0;  // 0 for Read
  bool has_in_string = false;
  std::string in_string;
  bool has_out_string = false;
  std::vector<std::uint8_t> in_buffer;
  std::uint32_t in_size = 0;
  bool has_out_buffer = false;
  bool has_out_size = false;
  std::uint32_t out_capacity = 0;  // *size as it came in
  bool ok = false;
  std::int32_t error_code = 0;
};

inline constexpr std::uint32_t kFakeReadCode = 0;  // names Read in BlockNext and WaitForCalls

class FakeLldScript {
 public:
  // Forgets the script, the calls and any block; handles count from 0x1001 again.
  virtual void Reset() = 0;
  virtual void ScriptControl(std::uint32_t code, const ControlStep& step) = 0;
  virtual void ScriptRead(const ReadStep& step) = 0;
  virtual std::vector<CallRecord> Calls() = 0;
  // The next call of `code` waits inside the adapter until Release.
  virtual void BlockNext(std::uint32_t code) = 0;
  // Waits until a blocked call is inside; false after `timeout_ms`.
  virtual bool WaitBlocked(std::uint32_t timeout_ms) = 0;
  virtual void Release() = 0;
  // Waits until `count` calls of `code` were made; false after `timeout_ms`.
  virtual bool WaitForCalls(std::uint32_t code, std::size_t count, std::uint32_t timeout_ms) = 0;
  // Calls that were inside the adapter at the same time on one handle.
  virtual std::size_t OverlappingCalls() = 0;
  // From the next call of `code` on, answers with `steps` (the last repeats),
  // whatever was scripted before: a poll's answers changed while it runs.
  virtual void RescriptControl(std::uint32_t code, const std::vector<ControlStep>& steps) = 0;

 protected:
  ~FakeLldScript() = default;
};

using FakeLldInstanceFunction = FakeLldScript*();

}  // namespace hal::testing
