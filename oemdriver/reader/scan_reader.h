// The reader of a scan job: takes packets from the read pipes on the
// caller's thread, copies image bytes into the caller's buffers, follows the
// page structure, and carries failures and messages into the status and
// message pairs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "oemdriver/exports/oem_read_api.h"
#include "oemdriver/engine/packet_header.h"
#include "oemdriver/engine/page_reader.h"
#include "oemdriver/reader/page_filler.h"
#include "oemdriver/reader/read_pipe_view.h"
#include "oemdriver/status/status_codes.h"

namespace oem {

// What the reader reads of the job (set by the engine when a job starts).
struct ReaderJob {
  bool continuous = false;
  bool two_sides = false;
  bool transfer_both_sides = false;
  bool rear_only = false;
  // The caller's window.
  std::uint8_t scan_mode = 0;
  std::uint8_t bit_per_pixel = 0;
  std::uint8_t scan_method = 0;
  std::uint16_t pixel_num = 0;
  std::uint32_t duplex_multifeed_mode = 0;
  // Model feature 13: a continuous page end goes straight to the next page.
  bool continuous_skips_stage = false;
};

// The payload of a compressed page's information packet.
struct JpegPageInfo {
  std::uint32_t value_a = 0;
  std::uint32_t result_length = 0;
  std::uint32_t value_c = 0;
  std::array<std::uint8_t, 128> tables{};
};

class ScanReader : public PageReader {
 public:
  // Bytes of one line of the caller's window (0 for windows narrower than a byte).
  std::uint32_t CallerLineBytes() const { return std::uint32_t{job_.bit_per_pixel} * job_.pixel_num / 8; }

  void ConfigureJob(const ReaderJob& job) {
    job_ = job;
    dump_page_ = 0;
  }
  const ReaderJob& Job() const { return job_; }

  // Page state for a continuous stream, a front page and a rear page, on the
  // job's read pipes.
  void ResetForContinuous(DataPipe* front, DataPipe* rear, std::uint8_t adf_status) override;
  void StartFrontPage(DataPipe* front, DataPipe* rear, std::uint8_t adf_status) override;
  void StartRearPage(DataPipe* rear, std::uint8_t adf_status) override;
  void EndRearPage() override { rear_page_pending_ = false; }
  // The same on any pipe views (tests).
  void ResetForContinuousOn(ReadPipeView* front, ReadPipeView* rear, std::uint8_t adf_status);
  void StartFrontPageOn(ReadPipeView* front, ReadPipeView* rear, std::uint8_t adf_status);
  void StartRearPageOn(ReadPipeView* rear, std::uint8_t adf_status);
  void SetRearPagePending(bool pending) { rear_page_pending_ = pending; }
  bool RearPagePending() const { return rear_page_pending_; }

  // The exports' body: 1 or 0. The record's size is checked by the caller.
  // `written`, when given, follows how many leading bytes of the record's
  // buffer the call has written so far (the rest it leaves as they were).
  int ReadScanEx2(OEM_IOStatus2& record, std::uint32_t* written = nullptr);
  // Drops what is left of the current packet (EndPage, EndJob).
  void WithdrawBuffer() override;

  bool EOPReached() const { return eop_reached_; }
  void AddRearPageBytes(std::uint64_t bytes) override { rear_page_bytes_ += bytes; }
  std::uint64_t RearPageBytes() const { return rear_page_bytes_; }
  void SetPadding(const PaddingColour& front, const PaddingColour& rear) {
    front_padding_ = front;
    rear_padding_ = rear;
  }
  const PaddingColour& FrontPadding() const { return front_padding_; }
  const PaddingColour& RearPadding() const { return rear_padding_; }
  const JpegPageInfo& JpegInfo() const { return jpeg_info_; }
  // A release-unit packet the reader met where a page's data should have
  // been; EndPage takes it instead of waiting for one.
  std::optional<PacketHeader> TakeConsumedRelease() override;
  void NotePageEnd(const PacketHeader& header) override { frame_filled_ = frame_filled_ || header.frame_filled != 0; }
  // The current sheet's end-of-page packet, read by either, said the scan's
  // whole length was read: the sheet went on past the frame. Its rear page
  // keeps the front page's answer.
  bool FrameFilled() const { return frame_filled_; }

 private:
  enum class Forward { kNone, kMessage, kStatus };
  bool NextPacket();
  bool PageModePacket();
  bool ContinuousPacket();
  bool ReadHeader(PacketHeader& header);
  bool ReadPayload(std::uint32_t size, void* destination);
  void TakeMessage(const PacketHeader& header);
  bool RearServedApart() const { return job_.two_sides && !job_.transfer_both_sides; }
  bool PipeFailed();

  ReadPipeView* View(DataPipe* pipe, std::optional<PipeView<DataPipe>>& slot);

  ReaderJob job_;
  std::optional<PipeView<DataPipe>> front_view_;
  std::optional<PipeView<DataPipe>> rear_view_;
  ReadPipeView* read_pipe_ = nullptr;
  ReadPipeView* read_pipe_rear_ = nullptr;
  int read_state_ = 0;
  std::uint64_t packet_bytes_left_ = 0;
  std::uint32_t previous_type_ = kPacketEndOfPage;
  std::uint32_t current_type_ = kPacketEndOfPage;
  std::uint8_t last_adf_status_ = 0;
  std::uint8_t start_adf_status_ = 0;
  bool eop_reached_ = false;
  bool frame_filled_ = false;
  bool rear_page_pending_ = false;
  std::uint64_t rear_page_bytes_ = 0;
  Forward forward_ = Forward::kNone;
  std::uint64_t forward_position_ = 0;
  int forward_raised_ = 0;
  MessagePair pending_message_;
  PaddingColour front_padding_ = kDefaultPadding;
  PaddingColour rear_padding_ = kDefaultPadding;
  JpegPageInfo jpeg_info_;
  std::optional<PacketHeader> consumed_release_;
  bool stream_ended_ = false;
  bool rear_page_active_ = false;
  // The page the raw dumps of the calls go to.
  std::uint32_t dump_page_ = 0;
};

// The read state of this process's scan job (one job at a time).
ScanReader& JobReader();

}  // namespace oem
