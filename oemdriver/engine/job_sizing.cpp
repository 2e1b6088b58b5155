// Job flags, sizes, batch limits and pipe sets (see job_sizing.h).
#include "oemdriver/engine/job_sizing.h"

#include <algorithm>
#include <numeric>

namespace oem {

namespace {

// Turns the windows, the model's data and the batch settings into the plan of a job: flags, batch
// limits, the set of pipes and their sizes. The functions keep no state, but they build on each
// other: ComputeJobSizes needs the flags and the batch limits, and gets the pipe set from
// PipeSetFor. Sizes are worked out in 64 bits, and some are cut to 32 at the end.
bool Bit(std::uint32_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }
bool IsDuplexMethod(std::uint8_t method) { return method == 4 || method == 13; }
// An operand below 1 counts as 1, so an unset alignment cannot make the result 0, which is later
// divided by.
std::int64_t Lcm(std::int64_t a, std::int64_t b) { return std::lcm(std::max<std::int64_t>(a, 1), std::max<std::int64_t>(b, 1)); }
std::int64_t Lines(const JobWindow& w) { return std::int64_t{w.HiWordLineNum} * 65536 + w.LineNum; }
std::int64_t LineBytes(const JobWindow& w) { return std::int64_t{w.BitPerPixel} * w.PixelNum / 8; }

}  // namespace

JobFlags ComputeJobFlags(const JobWindow& io, const JobWindow& app, const JobModelInfo& model) {
  JobFlags flags;
  flags.ContinuousScan = Bit(io.ExtScanParam, 13);
  flags.ContinueOnMultifeed = Bit(io.ExtScanParam, 10);
  flags.ContinueOnSkew = Bit(io.ExtScanParam2, 27);
  flags.OpenLength = io.LineNum == 0xFFFF && io.HiWordLineNum == 0xFFFF;
  flags.JpegMode = io.ScanMode >= 7 && io.ScanMode <= 11;
  flags.EopMarkMode = model.eop_mark;
  if (model.duplex_type == 2) flags.EopMarkMode = true;
  if (model.duplex_type == 3) flags.EopMarkMode = false;
  if (IsDuplexMethod(io.ScanMethod)) {
    flags.TwoSides = model.duplex_type <= 3;
    flags.DemuxSides = model.duplex_type >= 1 && model.duplex_type <= 3;
    flags.TransferBothSides = (flags.ContinuousScan || Bit(io.ExtScanParam, 11)) && !model.no_both_sides_transfer;
  }
  flags.RearOnly = (io.ScanMethod == 4 && app.ScanMethod == 5) || (io.ScanMethod == 13 && app.ScanMethod == 12);
  return flags;
}

BatchLimits ComputeBatchLimits(const BatchScanLimitsInput& input, bool two_sides) {
  BatchLimits limits;
  limits.memory_divider = two_sides ? 4 : 2;
  // A size outside 1 to 0x20000000 is replaced by 0x8000000 rather than clamped, and that default
  // is not halved for two sides.
  if (input.dwMaximumCacheSize >= 1 && input.dwMaximumCacheSize <= 0x20000000) {
    limits.disk_mode_hard_limit = two_sides ? input.dwMaximumCacheSize / 2 : input.dwMaximumCacheSize;
  } else {
    limits.disk_mode_hard_limit = 0x8000000;
  }
  limits.cache_pages =
      input.dwReferencePageCount >= 4 && input.dwReferencePageCount <= 32 ? input.dwReferencePageCount : 4;
  // Kept 0x100000 below the hard limit where there is room for that: 0x8000000 gives 0x7F00000.
  limits.disable_threshold = limits.disk_mode_hard_limit > 0x100000 ? limits.disk_mode_hard_limit - 0x100000
                                                                      : limits.disk_mode_hard_limit;
  limits.maximum_cache_page = input.dwMaximumCachePage;
  return limits;
}

const char* PipeRoleName(PipeRole role) {
  switch (role) {
    case kFrontIoPipe: return "Front IO pipe";
    case kRearIoPipe: return "Rear IO pipe";
    case kFrontDemuxPipe: return "Front DeDuplex output pipe";
    case kRearDemuxPipe: return "Rear DeDuplex output pipe";
    case kFrontReadPipe: return "Front Read pipe";
    case kRearReadPipe: return "Rear Read pipe";
    default: return "?";
  }
}

// The number is a sum of bits: 1 for stages, 2 for the demultiplexer, 4 for two sides, 8 for
// passing both sides on. All four make 15; a one-sided job is only ever 0 or 1.
std::uint32_t PipeSetFor(bool stages, const JobFlags& flags) {
  if (!flags.TwoSides) return stages ? 1 : 0;
  return (stages ? 1u : 0u) + (flags.DemuxSides ? 2u : 0u) + 4u + (flags.TransferBothSides ? 8u : 0u);
}

JobSizes ComputeJobSizes(const JobWindow& io, const JobWindow& app, const JobFlags& flags, const JobModelInfo& model,
                         const BatchLimits& batch, bool stages) {
  JobSizes sizes;
  const std::int64_t L = std::max<std::int64_t>(LineBytes(io), 1);
  const std::int64_t A = std::max<std::uint32_t>(model.inquiry_alignment, 1);
  const std::int64_t M = std::max<std::uint32_t>(model.line_alignment, 1);
  std::int64_t D = 0;
  if (flags.DemuxSides) D = model.rear_offset_in_lines ? std::int64_t{model.rear_offset} * L : model.rear_offset;
  std::int64_t U;
  if (io.ScanMode == 6) {
    U = Lcm(Lcm(M, 2), A) * L;
  } else if (flags.JpegMode) {
    U = 1;
  } else {
    U = Lcm(M, A) * L;
  }
  // With D 300, U 200, L 100 and A 1 the unit is 1200: twice the 600 that both D and U divide.
  if (flags.DemuxSides && (model.duplex_type == 1 || model.duplex_type == 2)) U = Lcm(2 * Lcm(D, U), L * A);

  const std::int64_t T = model.base_transfer;
  // Rounded down to whole units but never below one: a base of 65536 with a unit of 1200 gives
  // 64800.
  std::int64_t transfer = T < U ? U : T / U * U;
  if (flags.DemuxSides && model.duplex_type == 3) {
    std::int64_t unit = model.plain_duplex_unit ? std::max<std::int64_t>(2 * D, 1) : Lcm(2 * D, L * A);
    transfer = T > unit ? T / unit * unit : unit;
  }
  // At least 1, because transfer is, so the division by B below cannot be by 0.
  const std::int64_t B = std::max({T, transfer, flags.DemuxSides ? 2 * D : std::int64_t{0}});

  std::int64_t page_data;
  if (flags.OpenLength) {
    page_data = 0x400000;
  } else if (flags.ContinuousScan) {
    page_data = L * io.YRes * 14;
  } else {
    page_data = L * Lines(io);
  }
  const std::int64_t Q = flags.OpenLength || flags.ContinuousScan ? page_data : LineBytes(app) * Lines(app);

  std::int64_t F = page_data + page_data / B * 36 + 668;
  std::int64_t R = Q + Q / 2;
  // Replaces both sizes before front_max is worked out, so that the maximum starts from the capped
  // values.
  if (page_data > kLargestPipe) F = R = kLargestPipe;

  std::int64_t front_max;
  if (app.EnableBatchScan != 0 && !flags.OpenLength) {
    std::int64_t pages = std::int64_t{batch.cache_pages} * (flags.DemuxSides ? 2 : 1);
    // Room for several pages, up to the batch threshold but never less than F: an F of 1000000, 4
    // cache pages and both sides in one stream ask for 8000000.
    front_max = std::max(std::min(F * pages, batch.disable_threshold), F);
  } else {
    front_max = std::max(F, R);
  }

  sizes.line_bytes = static_cast<std::uint32_t>(L);
  sizes.duplex_offset = static_cast<std::uint32_t>(D);
  sizes.line_unit = static_cast<std::uint32_t>(U);
  sizes.transfer_size = static_cast<std::uint32_t>(transfer);
  sizes.buffer_unit = static_cast<std::uint32_t>(B);
  sizes.page_data_size = page_data;
  sizes.page_size = Q;
  sizes.front_io_minimum = F;
  sizes.rear_estimate = R;
  const std::uint32_t S = PipeSetFor(stages, flags);
  sizes.pipe_set = S;

  // 432 and 720 are 12 and 20 times 36, the same 36 bytes per block that F allows for.
  const PipeSize between{12 * B + 432, 20 * B + 720, true};
  sizes.pipes[kFrontIoPipe] = {F, front_max, true};
  // The low three bits choose the pipes. The comparisons with the full S then tell whether bit 8
  // is unset, in which case the last rear pipe gets the rear estimate alone.
  switch (S & 7u) {
    case 0:
      break;
    case 1:
      sizes.pipes[kFrontReadPipe] = between;
      break;
    case 4:
      sizes.pipes[kRearIoPipe] = S == 4 ? PipeSize{R, R, true} : PipeSize{F, front_max, true};
      break;
    case 5:
      sizes.pipes[kRearIoPipe] = {F, front_max, true};
      sizes.pipes[kFrontReadPipe] = between;
      sizes.pipes[kRearReadPipe] = S == 5 ? PipeSize{R, R, true} : between;
      break;
    case 6:
      sizes.pipes[kFrontReadPipe] = between;
      sizes.pipes[kRearReadPipe] = S == 6 ? PipeSize{R, R, true} : between;
      break;
    case 7:
      sizes.pipes[kFrontDemuxPipe] = between;
      sizes.pipes[kRearDemuxPipe] = between;
      sizes.pipes[kFrontReadPipe] = between;
      sizes.pipes[kRearReadPipe] = S == 7 ? PipeSize{R, R, true} : PipeSize{12 * B + 432, front_max, true};
      break;
    default:
      break;
  }
  return sizes;
}

}  // namespace oem
