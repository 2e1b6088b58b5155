// Test helpers of the engine: a scripted IO thread that posts packets as a
// scanner's pages would arrive, a fake device, and small stages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "oemdriver/engine/job_device.h"
#include "oemdriver/engine/packet_header.h"
#include "oemdriver/imageproc/image_process_stage_list.h"

namespace oem::test {

// One scanned sheet side's bytes: distinct for every (sheet, side, offset).
std::vector<std::uint8_t> SideBytes(std::uint32_t sheet, bool rear, std::size_t size);

// A packet to post; rear bytes go to the rear IO pipe when it exists.
struct ScriptPacket {
  PacketHeader header;
  std::vector<std::uint8_t> front;
  std::vector<std::uint8_t> rear;
};

// Image packets of one page (`packet` bytes each, the last with end of
// page), its end-of-page packet and its release unit.
void AddPage(std::vector<ScriptPacket>& script, const std::vector<std::uint8_t>& front,
             const std::vector<std::uint8_t>& rear, std::size_t packet, std::uint8_t adf_after, bool last,
             PacketHeader release = {});

struct ScriptedIoThread {
  std::vector<ScriptPacket> script;
  // Once cancelled, the thread posts a (159, 2010) packet, an end of page
  // and the last release unit, as the IO thread does.
  bool honour_cancel = true;
  // Keeps posting image packets of this size after the script (a scanner
  // that never stops), until cancelled or the pipe fails.
  std::size_t endless_packet = 0;
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};

  IoThreadEntry Entry();
};

// The device side of a job, all in memory.
class FakeJobDevice : public JobDevice {
 public:
  JobWindow window;
  JobModelInfo model;
  std::uint8_t adf_status = 1;
  std::uint32_t multifeed_mode = 0;
  bool lamp_ready = true;
  // Builds each side's stage list (none by default).
  std::function<void(JobDescription&)> describe;
  ScriptedIoThread* io = nullptr;
  int begun = 0;
  int ended = 0;
  int media_checks = 0;

  bool BeginJob(StatusPair&) override {
    ++begun;
    return true;
  }
  void EndJob() override { ++ended; }
  JobWindow StoredWindow() override { return window; }
  bool MediaCheck(std::uint8_t& status, StatusPair&) override {
    ++media_checks;
    status = adf_status;
    return true;
  }
  bool EnsureLampReady(StatusPair& failure) override {
    if (!lamp_ready) failure = {164, 2009};
    return lamp_ready;
  }
  bool DescribeJob(JobDescription& job, StatusPair&) override;
  std::uint32_t DuplexMultiFeedMode() override { return multifeed_mode; }
  IoThreadEntry IoThread() override { return io->Entry(); }
};

// Stage ids of the test table: 200 inverts every byte, 201 drops the last
// `drop` bytes of each packet, 202 fails.
std::span<const oemdriver::imageproc::ImageProcessStageRow> TestStageTable();
std::unique_ptr<oemdriver::imageproc::ImageProcessStageList> TestList(std::uint32_t stage_id, std::uint32_t drop = 0);

}  // namespace oem::test
