// Job flags, sizes and pipe sets from a window and a model: a table of cases.
#include "oemdriver/engine/job_sizing.h"

#include <gtest/gtest.h>

namespace oem {
namespace {

JobWindow Window(std::uint8_t method, std::uint8_t mode, std::uint32_t ext = 0) {
  JobWindow w;
  w.ScanMethod = method;
  w.ScanMode = mode;
  w.BitPerPixel = 24;
  w.PixelNum = 2592;  // 7776 bytes a line
  w.LineNum = 3300;
  w.YRes = 300;
  w.ExtScanParam = ext;
  w.EnableBatchScan = 1;
  return w;
}

TEST(JobSizing, FlagsAndPipeSetFollowMethodDuplexTypeAndBits) {
  struct Case {
    std::uint8_t method, app_method;
    std::uint32_t duplex_type, ext;
    bool stages;
    std::uint32_t set;
    bool rear_only;
  } cases[] = {
      {1, 1, 0, 0, false, 0, false},
      {1, 1, 0, 0, true, 1, false},
      {4, 4, 0, 0, false, 4, false},
      {4, 4, 0, 0, true, 5, false},
      {4, 4, 1, 0, false, 6, false},
      {4, 4, 2, 0, true, 7, false},
      {4, 4, 0, 1u << 11, false, 12, false},
      {4, 4, 0, 1u << 11, true, 13, false},
      {13, 4, 3, 1u << 11, false, 14, false},
      {4, 4, 3, 1u << 13, true, 15, false},
      {4, 5, 0, 0, true, 5, true},
      {4, 4, 4, 0, true, 1, false},  // duplex type 4 scans one stream
      {1, 1, 1, 1u << 11, true, 1, false},  // one side: neither demux nor both-sides
  };
  for (const Case& c : cases) {
    JobModelInfo model;
    model.duplex_type = c.duplex_type;
    model.rear_offset = 10;
    JobWindow io = Window(c.method, 3, c.ext);
    JobWindow app = Window(c.app_method, 3, c.ext);
    JobFlags flags = ComputeJobFlags(io, app, model);
    EXPECT_EQ(PipeSetFor(c.stages, flags), c.set) << int(c.method) << "/" << c.duplex_type << "/" << c.ext;
    EXPECT_EQ(flags.RearOnly, c.rear_only);
    JobSizes sizes = ComputeJobSizes(io, app, flags, model, ComputeBatchLimits({}, flags.TwoSides), c.stages);
    EXPECT_EQ(sizes.pipe_set, c.set);
    // Every set has its front IO pipe and as many further pipes as its row.
    int count = 0;
    for (const PipeSize& p : sizes.pipes) count += p.present ? 1 : 0;
    const int expected[] = {1, 2, 0, 0, 2, 4, 3, 5, 0, 0, 0, 0, 2, 4, 3, 5};
    EXPECT_EQ(count, expected[c.set]) << "set " << c.set;
  }
}

TEST(JobSizing, LineUnitTransferAndBufferSizes) {
  struct Case {
    std::uint8_t method, mode;
    std::uint32_t duplex_type, alignment, inquiry, base;
    std::uint32_t unit, transfer, buffer_unit;
  } cases[] = {
      // Colour 7776 bytes a line, base 2 MiB: whole lines below the base.
      {1, 3, 0, 1, 1, 0x200000, 7776, 0x200000 / 7776 * 7776, 0x200000},
      // Alignment 4 and INQUIRY 6: lcm 12 lines.
      {1, 3, 0, 4, 6, 0x200000, 12 * 7776, 0x200000 / (12 * 7776) * (12 * 7776), 0x200000},
      // YCC: an even number of lines.
      {1, 6, 0, 1, 3, 0x200000, 6 * 7776, 0x200000 / (6 * 7776) * (6 * 7776), 0x200000},
      // JPEG: bytes.
      {1, 7, 0, 4, 6, 0x200000, 1, 0x200000, 0x200000},
      // A base below one unit: one unit, which sizes the buffer.
      {1, 3, 0, 1, 1, 1000, 7776, 7776, 7776},
      // An INQUIRY alignment of 0 counts as 1.
      {1, 3, 0, 1, 0, 0x200000, 7776, 0x200000 / 7776 * 7776, 0x200000},
  };
  for (const Case& c : cases) {
    JobModelInfo model;
    model.duplex_type = c.duplex_type;
    model.line_alignment = c.alignment;
    model.inquiry_alignment = c.inquiry;
    model.base_transfer = c.base;
    JobWindow io = Window(c.method, c.mode);
    JobFlags flags = ComputeJobFlags(io, io, model);
    JobSizes sizes = ComputeJobSizes(io, io, flags, model, BatchLimits{}, false);
    EXPECT_EQ(sizes.line_unit, c.unit) << int(c.mode);
    EXPECT_EQ(sizes.transfer_size, c.transfer) << int(c.mode);
    EXPECT_EQ(sizes.buffer_unit, c.buffer_unit) << int(c.mode);
    EXPECT_EQ(sizes.TransferBufferSize(), 16LL * c.buffer_unit);
    EXPECT_EQ(sizes.RearIoArea(), 4LL * c.buffer_unit);
    EXPECT_EQ(sizes.ImageArea(), 8LL * c.buffer_unit);
  }
}

TEST(JobSizing, PipeSizesOfAPage) {
  JobModelInfo model;
  JobWindow io = Window(4, 3);
  io.EnableBatchScan = 0;
  JobFlags flags = ComputeJobFlags(io, io, model);
  JobSizes sizes = ComputeJobSizes(io, io, flags, model, BatchLimits{}, true);
  const std::int64_t page = 7776LL * 3300;
  const std::int64_t B = 0x200000;
  EXPECT_EQ(sizes.page_data_size, page);
  EXPECT_EQ(sizes.front_io_minimum, page + page / B * 36 + 668);
  EXPECT_EQ(sizes.rear_estimate, page + page / 2);
  EXPECT_EQ(sizes.pipes[kFrontIoPipe].maximum, page + page / 2);  // the larger of F and R
  EXPECT_EQ(sizes.pipes[kFrontReadPipe].minimum, 12 * B + 432);
  EXPECT_EQ(sizes.pipes[kFrontReadPipe].maximum, 20 * B + 720);
  EXPECT_EQ(sizes.pipes[kRearReadPipe].minimum, page + page / 2);  // set 5: the rear page
  // Open length and continuous pages.
  JobWindow open = io;
  open.LineNum = open.HiWordLineNum = 0xFFFF;
  EXPECT_EQ(ComputeJobSizes(open, open, ComputeJobFlags(open, open, model), model, BatchLimits{}, false).page_data_size,
            0x400000);
  JobWindow continuous = Window(1, 3, 1u << 13);
  EXPECT_EQ(ComputeJobSizes(continuous, continuous, ComputeJobFlags(continuous, continuous, model), model,
                            BatchLimits{}, false)
                .page_data_size,
            7776LL * 300 * 14);
  // Batch scanning caches pages up to the threshold.
  BatchLimits batch = ComputeBatchLimits({8, 0, 0x4000000}, false);
  EXPECT_EQ(batch.cache_pages, 8u);
  EXPECT_EQ(batch.disable_threshold, 0x4000000 - 0x100000);
  JobWindow batch_window = Window(1, 3);
  JobSizes batched = ComputeJobSizes(batch_window, batch_window, ComputeJobFlags(batch_window, batch_window, model),
                                     model, batch, false);
  EXPECT_EQ(batched.pipes[kFrontIoPipe].maximum, std::max(batched.front_io_minimum, batch.disable_threshold));
}

TEST(JobSizing, BatchLimitsOutsideTheirRangesFallBack) {
  BatchLimits two = ComputeBatchLimits({40, 3, 0x30000000}, true);
  EXPECT_EQ(two.memory_divider, 4u);
  EXPECT_EQ(two.disk_mode_hard_limit, 0x8000000);
  EXPECT_EQ(two.cache_pages, 4u);
  EXPECT_EQ(two.maximum_cache_page, 3u);
  BatchLimits halved = ComputeBatchLimits({4, 0, 0x1000000}, true);
  EXPECT_EQ(halved.disk_mode_hard_limit, 0x800000);
  BatchLimits small = ComputeBatchLimits({4, 0, 0x80000}, false);
  EXPECT_EQ(small.disable_threshold, 0x80000);
}

}  // namespace
}  // namespace oem
