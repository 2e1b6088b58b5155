// What a scan job is, decided once at its start from the window the model
// derived: its flags, the transfer and buffer sizes, the batch limits and
// which pipes join its threads (and how large they are).
#pragma once

#include <cstdint>

namespace oem {

// The fields of a scan window that size a job.
struct JobWindow {
  std::uint16_t PixelNum = 0;
  std::uint16_t LineNum = 0;
  std::uint16_t HiWordLineNum = 0;
  std::uint16_t YRes = 0;
  std::uint8_t BitPerPixel = 0;
  std::uint8_t ScanMode = 0;
  std::uint8_t ScanMethod = 0;
  std::uint8_t byPagesThisJob = 0;
  std::uint8_t EnableBatchScan = 0;
  std::uint32_t ExtScanParam = 0;
  std::uint32_t ExtScanParam2 = 0;
};

// What the model and the device say about the job.
struct JobModelInfo {
  std::uint32_t duplex_type = 0;      // the model's duplex transfer mode
  bool eop_mark = false;              // the scanner marks the page end inside a block
  std::uint32_t line_alignment = 1;   // M
  std::uint32_t inquiry_alignment = 1;  // A: INQUIRY byte 150
  std::uint32_t rear_offset = 0;      // the duplex line offset
  bool rear_offset_in_lines = true;
  std::uint32_t base_transfer = 0x200000;  // T
  bool no_both_sides_transfer = false;    // feature bit 45
  bool plain_duplex_unit = false;         // feature bit 50
};

struct JobFlags {
  bool ContinuousScan = false;
  bool ContinueOnMultifeed = false;
  bool ContinueOnSkew = false;
  bool OpenLength = false;
  bool JpegMode = false;
  bool EopMarkMode = false;
  bool TwoSides = false;
  bool DemuxSides = false;
  bool TransferBothSides = false;
  bool RearOnly = false;
};

JobFlags ComputeJobFlags(const JobWindow& io, const JobWindow& app, const JobModelInfo& model);

// The batch-scan record's three values that limit the pipes.
struct BatchScanLimitsInput {
  std::uint32_t dwReferencePageCount = 0;
  std::uint32_t dwMaximumCachePage = 0;
  std::uint32_t dwMaximumCacheSize = 0;
};

struct BatchLimits {
  std::uint32_t memory_divider = 2;
  std::int64_t disk_mode_hard_limit = 0x8000000;
  std::uint32_t page_range_low = 2;
  std::uint32_t cache_pages = 4;
  std::int64_t disable_threshold = 0x8000000 - 0x100000;
  std::uint32_t maximum_cache_page = 0;  // 0: no page limit on the front IO pipe
};

BatchLimits ComputeBatchLimits(const BatchScanLimitsInput& input, bool two_sides);

inline constexpr std::int64_t kLargestPipe = 150000000000LL;

// The pipes of a job by role.
enum PipeRole : int {
  kFrontIoPipe,
  kRearIoPipe,
  kFrontDemuxPipe,
  kRearDemuxPipe,
  kFrontReadPipe,
  kRearReadPipe,
  kPipeRoleCount,
};

// The names the engine logs the pipes by.
const char* PipeRoleName(PipeRole role);

struct PipeSize {
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  bool present = false;
};

struct JobSizes {
  std::uint32_t line_bytes = 0;      // L
  std::uint32_t duplex_offset = 0;   // D, in bytes
  std::uint32_t line_unit = 0;       // U
  std::uint32_t transfer_size = 0;
  std::uint32_t buffer_unit = 0;     // B
  std::int64_t page_data_size = 0;
  std::int64_t page_size = 0;        // Q, for the rear estimate
  std::int64_t front_io_minimum = 0; // F
  std::int64_t rear_estimate = 0;    // R
  std::uint32_t pipe_set = 0;        // S
  PipeSize pipes[kPipeRoleCount];

  std::int64_t TransferBufferSize() const { return std::int64_t{16} * buffer_unit; }
  // The transfer buffer's areas.
  std::int64_t FrontIoArea() const { return 0; }
  std::int64_t RearIoArea() const { return std::int64_t{4} * buffer_unit; }
  std::int64_t ImageArea() const { return std::int64_t{8} * buffer_unit; }
};

// `stages`: either side has an image-process list (the stage thread runs).
JobSizes ComputeJobSizes(const JobWindow& io, const JobWindow& app, const JobFlags& flags, const JobModelInfo& model,
                         const BatchLimits& batch, bool stages);

// S = stages + 2 demux + 4 two sides + 8 both sides; one-sided jobs keep
// only the stage bit, since demultiplexing and both-sides transfer need two.
std::uint32_t PipeSetFor(bool stages, const JobFlags& flags);

}  // namespace oem
