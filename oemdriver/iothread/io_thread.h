// IOThread: the one thread of a scan job that talks to the scanner. It sends
// the job's set-up, then per scan reserves the unit, scans, reads the image
// blocks into the transfer buffer and posts them as packets, interprets end
// of page, multifeed, skew and cancel, releases the unit and ends with the
// job's last release-unit packet.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "oemdriver/command/io_object.h"
#include "oemdriver/iothread/packet_sink.h"
#include "oemdriver/model/inquiry_data.h"
#include "oemdriver/model/scan_parameter.h"
#include "oemdriver/model/scanner.h"

namespace oem {

// What the IO thread reads of its job; the engine fills it when it starts
// the thread and keeps everything it points to alive until the thread ends.
struct IoThreadJob {
  IoObject* io = nullptr;
  CScanner* model = nullptr;
  ScanParameter io_window{};   // derived by the model
  ScanParameter app_window{};  // as the application set it
  InquiryData inquiry;
  std::uint8_t adf_status = 0;  // the feeder status the job started with

  // Settings frozen for the job.
  GammaTables gamma{};
  bool gamma_changed = false;
  std::array<std::uint16_t, 4> tune_lines{};
  std::array<std::uint16_t, 4> tune_direction{};
  std::uint16_t strip_color = 0;
  // The 2D convolution filter's coefficient bytes, when it is enabled.
  std::optional<std::array<std::uint8_t, 12>> convolution;

  // The engine's flags and sizes.
  bool continuous = false;
  // The scanner marks a page's end inside a longer block.
  bool eop_mark = false;
  bool continue_on_multifeed = false;
  bool continue_on_skew = false;
  bool open_length = false;
  bool jpeg = false;
  std::uint32_t duplex_type = 0;
  std::uint32_t transfer_size = 0;
  std::int64_t page_data_size = 0;
  std::uint8_t* front_area = nullptr;
  std::uint8_t* rear_area = nullptr;
  std::uint32_t area_size = 0;  // bytes of each area
  PacketSink* front_pipe = nullptr;
  PacketSink* rear_pipe = nullptr;  // two IO streams only

  // EngineLock guards the cancel request and the end-of-page decision.
  std::mutex* engine_lock = nullptr;
  // Read and written under the engine lock.
  std::function<bool()> cancel_requested;
  std::function<void(bool)> set_cancel_request;
  // Appends a skew angle; false when the buffer is full (the angle is dropped).
  std::function<bool(std::uint16_t)> add_skew_angle;
  // Hands the model's current stage lists to the job's lists after gamma.
  std::function<void()> refresh_stage_lists;
  // The background raster was built with the current tables.
  std::function<void()> clear_gamma_changed;
};

void IOThread(IoThreadJob& job);

// StartScanJob and every reconnection: the next job sends window and gamma.
void ForgetLastWindowSent();

}  // namespace oem
