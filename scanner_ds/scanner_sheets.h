// The scanner behind the data source: DUNE9XIP connected to the scanner's
// HAL and locked, configured for a batch, and producing the feeder's sheets
// into two payloads made for the batch, in turn, each side as whole rows in
// the data source's order. A sheet's memory is tens of megabytes: made
// afresh for each sheet, its pages would be faulted in again in this
// process and in the HAL's, sheet after sheet. The sides' room is made, its
// pages in, when the batch is configured, and serves every sheet of it.
// A sheet is read in two steps: its pick, which leaves the sheet's last
// payload to be copied out, and that copy, which may run while the next
// sheet is picked into the other payload.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/memmgr/memmgr_interfaces.h"
#include "framework/twain/twain_defs.h"
#include "platform/com/com_ptr.h"
#include "platform/sync/kernel_objects.h"
#include "client/scan_options.h"
#include "client/side_memory.h"

namespace mainjob {
class HalConnection;
}

namespace twain::scannerds {

// One page side: `lines` rows of `row_bytes` (the pixels alone; colour as
// R,G,B; grey a byte a pixel; bilevel as the scanner's stream gives it,
// `white_is_zero` saying which way).
struct SideImage {
  bool back = false;
  bool white_is_zero = false;
  std::uint32_t width = 0;
  std::uint32_t lines = 0;
  std::uint32_t bits = 24;
  std::uint32_t row_bytes = 0;
  std::uint32_t resolution = 300;
  mainjob::SideBytes rows;
};

struct Sheet {
  // kStopped: the job that feeds from the scanner asked for no further
  // sheet before this one was picked.
  enum class End { kSheet, kNoPaper, kJam, kGone, kCoverOpen, kBusy, kFailed, kStopped };
  End end = End::kFailed;
  std::vector<SideImage> sides;  // front first
  std::string reason;
};

// The TWAIN condition a sheet's end reports.
TW_UINT16 ConditionOf(Sheet::End end);

// A sheet picked: its sides so far, and the payload whose blocks end it,
// still to be copied out; or the pick's end when no sheet came.
struct PickedSheet {
  Sheet ended;  // kSheet while the sheet is still to be copied out
  SideImage sides[2];
  platform::ComPtr<memmgr::IRasterBlocks> last;
};

class ScannerSheets {
 public:
  ScannerSheets();
  ~ScannerSheets();
  ScannerSheets(const ScannerSheets&) = delete;
  ScannerSheets& operator=(const ScannerSheets&) = delete;

  // Connects to the HAL named by the HAL_CLSID of the DUNE9X imaging device
  // whose FriendlyName is `unit` (empty: the first DUNE9X device) and locks
  // the scanner; the end and reason when it cannot.
  std::optional<Sheet> Open(const std::string& unit);
  void Close();
  bool open() const { return hal_ != nullptr; }
  // Whether the feeder holds paper, as the scanner's sensor says (a sheet a
  // continuous scan pulled in counts); nullopt when it cannot be read.
  std::optional<bool> PaperPresent() const;
  // Whether the scanner's description has a back side to scan.
  bool HasBackSide() const { return has_back_; }
  // Sets the scanner's current settings for `options` and configures the
  // pipeline source; the end and reason when refused.
  std::optional<Sheet> Configure(const mainjob::ScanOptions& options);
  // The next sheet of the feeder (sides without lines skipped).
  Sheet Next() { return CopyOut(Pick()); }
  // The next sheet picked into the payload after the last one's; what the
  // payloads are asked for is asked one thing at a time.
  PickedSheet Pick();
  // The sheet's sides, its last payload copied out. Safe while another
  // thread picks the next sheet.
  Sheet CopyOut(PickedSheet picked);
  // A side handed on: its room serves the sides of the sheets to come.
  // Safe while another thread reads the next sheet.
  void GiveBack(SideImage side);
  // A sheet picked and never copied out: its sides' room kept.
  void GiveBack(PickedSheet picked);

 private:
  struct Pipeline;
  // An empty row buffer, with a given-back side's room when there is one.
  mainjob::SideBytes TakeRows();
  // Every side buffer the batch's sheets take (those in hand and those read
  // ahead) made now, with room for a side and its pages in: a buffer first
  // written mid-batch costs its pages' faults on that sheet.
  void PrepareSpares();
  // The stop of the job that feeds from this scanner was asked.
  bool FeedStopAsked();

  std::unique_ptr<mainjob::HalConnection> hal_;
  std::string serial_;          // the scanner's USB serial number (empty: unknown)
  platform::Event feed_stop_;   // its feed stop, once a job made it
  std::unique_ptr<Pipeline> pipeline_;
  bool has_back_ = false;
  std::size_t side_bytes_ = 0;  // a side of the batch's frame
  std::mutex spare_mutex_;  // a sheet read ahead takes rows the source gives back
  std::vector<mainjob::SideBytes> spare_rows_;
};

}  // namespace twain::scannerds
