// One sheet read ahead of the application. Once the application says that
// its next sheet's sides have where to go (the grant event), a thread of
// its own picks and reads that sheet into the batch's payload while the
// sheet in hand is handed over, so the next image asked for finds it
// ready. Never more than one sheet ahead, and no pick without the grant.
#pragma once

#include <mutex>
#include <optional>
#include <thread>

#include "platform/sync/kernel_objects.h"
#include "scanner_ds/scanner_sheets.h"

namespace twain::scannerds {

class SheetReadAhead {
 public:
  explicit SheetReadAhead(ScannerSheets& sheets);
  ~SheetReadAhead();
  SheetReadAhead(const SheetReadAhead&) = delete;
  SheetReadAhead& operator=(const SheetReadAhead&) = delete;

  // Waits for `grant` on a thread of its own, then reads the next sheet
  // (at once when the application granted it already). Nothing while an
  // earlier one has not been taken or dropped.
  void Begin(const platform::Event& grant);
  // Ends a wait the grant has not ended (the grant then stays with the
  // application); whether the grant was taken, its sheet read or being read.
  bool Hold();
  // The sheet the grant was taken for, once read (its end when the pick
  // failed); nullopt when none was granted. The next Begin may follow.
  std::optional<Sheet> Take();
  // Takes and gives back what was read: the batch ends or starts afresh.
  void Drop();
  // No read under way (one granted is waited for and kept for Take): the
  // scanner may be asked something else.
  void Settle();

 private:
  void Read(platform::Event grant);

  ScannerSheets& sheets_;
  platform::Event cancel_;
  std::mutex mutex_;
  bool granted_ = false;  // the reading thread took the grant
  std::optional<Sheet> sheet_;
  std::thread reader_;
};

}  // namespace twain::scannerds
