// What the page engine asks of the reader of scanned data: the page state it
// sets at each page start and the bytes it drops at each page end. The
// library's reader implements it; SimplePageReader serves jobs read straight
// from the pipes (tests).
#pragma once

#include <cstdint>
#include <optional>

#include "oemdriver/engine/packet_header.h"
#include "oemdriver/pipes/data_pipe.h"

namespace oem {

class ScanJob;

class PageReader {
 public:
  virtual ~PageReader() = default;
  // A job has started (its flags and windows are known).
  virtual void BeginJob(const ScanJob&) {}
  virtual void ResetForContinuous(DataPipe* front, DataPipe* rear, std::uint8_t adf_status) = 0;
  virtual void StartFrontPage(DataPipe* front, DataPipe* rear, std::uint8_t adf_status) = 0;
  virtual void StartRearPage(DataPipe* rear, std::uint8_t adf_status) = 0;
  // The rear page has ended, or the job has: no rear page is pending any more.
  virtual void EndRearPage() {}
  // Drops what the caller left of the current packet; on a rear page the
  // whole rest of the rear page.
  virtual void WithdrawBuffer() = 0;
  // Page-mode duplex: rear bytes announced by front packets the page end skipped.
  virtual void AddRearPageBytes(std::uint64_t bytes) = 0;
  // A release-unit packet the reader took where page data should have been.
  virtual std::optional<PacketHeader> TakeConsumedRelease() = 0;
  // The page's end-of-page packet, when the page end took it rather than
  // the reader.
  virtual void NotePageEnd(const PacketHeader&) {}
};

// A reader whose caller takes whole packets itself and reports here what it
// left: the bytes of the current packet and, on a page-mode duplex sheet,
// the rear bytes still to read.
class SimplePageReader : public PageReader {
 public:
  std::uint32_t PacketBytesLeft = 0;
  std::uint64_t RearPageBytes = 0;

  void ResetForContinuous(DataPipe* front, DataPipe* rear, std::uint8_t) override { Use(front, rear, false); }
  void StartFrontPage(DataPipe* front, DataPipe* rear, std::uint8_t) override {
    Use(front, rear, false);
    RearPageBytes = 0;
  }
  void StartRearPage(DataPipe* rear, std::uint8_t) override { Use(nullptr, rear, true); }
  void WithdrawBuffer() override;
  void AddRearPageBytes(std::uint64_t bytes) override { RearPageBytes += bytes; }
  std::optional<PacketHeader> TakeConsumedRelease() override { return std::nullopt; }

 private:
  void Use(DataPipe* front, DataPipe* rear, bool rear_page) {
    front_ = front;
    rear_ = rear;
    rear_page_ = rear_page;
    PacketBytesLeft = 0;
  }
  DataPipe* front_ = nullptr;
  DataPipe* rear_ = nullptr;
  bool rear_page_ = false;
};

}  // namespace oem
