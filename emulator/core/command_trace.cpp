// Recording and printing the command trace.
#include "emulator/core/command_trace.h"

#include <cstdio>

#include "emulator/core/byte_order.h"

namespace emulator {

// Keeps a bounded history of executed commands and prints each as one line. CommandTrace::add
// decodes the command block into a TraceRecord when it is recorded, so printing needs no raw
// bytes. format_trace_record later adds the command's name from the table here, where an unknown
// opcode shows as "?".
const char* opcode_name(std::uint8_t opcode) {
  switch (opcode) {
    case 0x00: return "TEST UNIT READY";
    case 0x03: return "REQUEST SENSE";
    case 0x08: return "MEDIA CHECK";
    case 0x12: return "INQUIRY";
    case 0x16: return "RESERVE UNIT";
    case 0x17: return "RELEASE UNIT";
    case 0x1B: return "SCAN";
    case 0x24: return "SET WINDOW";
    case 0x28: return "READ(10)";
    case 0x2A: return "SEND(10)";
    case 0x31: return "OBJECT POSITION";
    default: return "?";
  }
}

void CommandTrace::add(std::span<const std::uint8_t> cdb, std::uint32_t data_out, std::uint32_t data_in,
                       TraceRecord::Status status, const std::optional<Sense>& sense) {
  TraceRecord r;
  // A steady clock keeps the times in order even if the system clock is set back.
  r.time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  r.opcode = cdb[0];
  // The layout depends on the opcode: these two carry a data type, a qualifier and a three-byte
  // length that ends at byte 8, so the block must hold at least 9 bytes.
  if (cdb[0] == 0x28 || cdb[0] == 0x2A) {
    r.data_type = cdb[2];
    r.qualifier = get_be16(cdb, 4);
    r.cdb_length = get_be24(cdb, 6);
  } else if (cdb[0] == 0x24) {
    r.cdb_length = get_be24(cdb, 6);
  } else {
    r.cdb_length = cdb[4];
  }
  r.data_out = data_out;
  r.data_in = data_in;
  r.status = status;
  r.sense = sense;
  // The oldest record goes before the new one enters, so the size stays within the capacity.
  if (records_.size() == capacity_) records_.pop_front();
  records_.push_back(r);
}

std::string format_trace_record(const TraceRecord& r) {
  char line[256];
  // `n` is the length so far, and each part is appended there. Type and sense appear only when
  // present: key 6 with 0x2900 adds " sense=6/2900".
  int n = std::snprintf(line, sizeof line, "%llums 0x%02X %s", static_cast<unsigned long long>(r.time_ms), r.opcode,
                        opcode_name(r.opcode));
  if (r.data_type) n += std::snprintf(line + n, sizeof line - n, " type=0x%02X q=0x%04X", *r.data_type, r.qualifier);
  n += std::snprintf(line + n, sizeof line - n, " len=%u out=%u in=%u %s", r.cdb_length, r.data_out, r.data_in,
                     r.status == TraceRecord::Status::kGood    ? "good"
                     : r.status == TraceRecord::Status::kCheck ? "check"
                                                               : "end-of-page");
  if (r.sense) {
    n += std::snprintf(line + n, sizeof line - n, " sense=%X/%04X", r.sense->key, r.sense->asc_ascq);
    if (r.sense->end_of_page_size) std::snprintf(line + n, sizeof line - n, " eop=%u", *r.sense->end_of_page_size);
  }
  return line;
}

}  // namespace emulator
