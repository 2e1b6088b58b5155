// The wire between the bridge library (a thin client) and the device host
// process: one request and one reply per bridge call, over a Unix stream
// socket in the machine root's run/ folder. Headers are packed little-endian
// u32 fields, read and written at fixed offsets.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace emulator::wire {

enum class Op : std::uint32_t {
  kEnumerate = 1,
  kConnect,
  kDisconnect,
  kIsAvailable,
  kGetData,     // arg0 command, arg1 length
  kSetData,     // arg0 command, payload data
  kMemoryRead,  // arg0 address, arg1 length
  kMemoryWrite, // arg0 address, payload data
  kTimeoutGet,
  kTimeoutSet,  // arg0 seconds
  kControl,     // payload command text
};

// Largest payload either side accepts; bigger is a broken peer.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

inline constexpr std::size_t kRequestHeaderSize = 20;
struct RequestHeader {
  Op op = Op::kEnumerate;
  std::int32_t handle = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::uint32_t payload_size = 0;
};

inline constexpr std::size_t kReplyHeaderSize = 16;
struct ReplyHeader {
  std::uint32_t ok = 0;
  std::uint32_t error = 0;  // errno of a failed call
  std::uint32_t value = 0;
  std::uint32_t payload_size = 0;
};

std::array<std::uint8_t, kRequestHeaderSize> encode(const RequestHeader& header);
RequestHeader decode_request(std::span<const std::uint8_t, kRequestHeaderSize> bytes);
std::array<std::uint8_t, kReplyHeaderSize> encode(const ReplyHeader& header);
ReplyHeader decode_reply(std::span<const std::uint8_t, kReplyHeaderSize> bytes);

// Whole-buffer socket I/O; false on EOF or error (errno set).
bool send_all(int fd, std::span<const std::uint8_t> bytes);
bool receive_all(int fd, std::span<std::uint8_t> bytes);

// The same with a deadline: a peer that neither takes nor gives the bytes
// by then fails the call with ETIMEDOUT.
using Deadline = std::chrono::steady_clock::time_point;
bool send_all(int fd, std::span<const std::uint8_t> bytes, Deadline deadline);
bool receive_all(int fd, std::span<std::uint8_t> bytes, Deadline deadline);

// Where the host of a machine root listens and locks.
std::filesystem::path socket_path(const std::filesystem::path& run_dir);
std::filesystem::path host_lock_path(const std::filesystem::path& run_dir);
std::filesystem::path start_lock_path(const std::filesystem::path& run_dir);

}  // namespace emulator::wire
