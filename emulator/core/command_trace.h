// The decoded trace of every command a device executed: time, opcode, data
// type, lengths, status and sense, for tests and for debugging a scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/core/sense.h"

namespace emulator {

struct TraceRecord {
  std::uint64_t time_ms = 0;  // since the device was created
  std::uint8_t opcode = 0;
  std::optional<std::uint8_t> data_type;  // READ(10) and SEND(10)
  std::uint16_t qualifier = 0;
  std::uint32_t cdb_length = 0;  // transfer or allocation length the block names
  std::uint32_t data_out = 0;
  std::uint32_t data_in = 0;
  enum class Status : std::uint8_t { kGood, kCheck, kEndOfPage } status = Status::kGood;
  std::optional<Sense> sense;
};

// One line: "12ms READ(10) type=0x00 q=0x0A0D len=2091744 out=0 in=2091744 good".
std::string format_trace_record(const TraceRecord& record);
const char* opcode_name(std::uint8_t opcode);

class CommandTrace {
 public:
  // Keeps the last `capacity` records: a long session must not grow forever.
  explicit CommandTrace(std::size_t capacity = 4096) : capacity_(capacity) {}

  void add(std::span<const std::uint8_t> cdb, std::uint32_t data_out, std::uint32_t data_in, TraceRecord::Status status,
           const std::optional<Sense>& sense);
  const std::deque<TraceRecord>& records() const { return records_; }
  void clear() { records_.clear(); }

 private:
  std::size_t capacity_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::deque<TraceRecord> records_;
};

}  // namespace emulator
