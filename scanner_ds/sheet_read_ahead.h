// One sheet read ahead of the application. Once the application says that
// its next sheet's sides have where to go (the grant event), a thread of
// its own picks that sheet into a payload of the batch and copies it out
// while the sheet in hand is handed over, so the next image asked for finds
// it ready. When the application asks for the sheet while it is still
// picked and has granted the one after, the thread leaves the copy to it
// and picks on into the other payload at once: the scanner waits for no
// copy. Never more than one sheet ahead, and no pick without the grant.
#pragma once

#include <condition_variable>
#include <memory>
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
  // failed); nullopt when none was granted. With `next`, the application
  // is done with the sheet before: a sheet still being picked is followed
  // by the pick of the next on `next`, as soon as it ends, and is copied
  // out here.
  std::optional<Sheet> Take(const platform::Event* next = nullptr);
  // Takes and gives back what was read: the batch ends or starts afresh.
  void Drop();
  // No read under way (one granted is waited for and kept for Take): the
  // scanner may be asked something else.
  void Settle();

 private:
  // One sheet's read, the reading thread's and the taker's.
  struct Read {
    platform::Event grant;
    bool granted = false;  // the reading thread took the grant
    bool picked = false;   // no more asked of the scanner for it
    Read* chain = nullptr;  // the next sheet's read, the thread's once this pick ends
    std::optional<PickedSheet> uncopied;  // the sheet left to the taker to copy out
    std::optional<Sheet> sheet;
  };
  void Run(Read* read);

  ScannerSheets& sheets_;
  platform::Event cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Read> read_;
  std::unique_ptr<Read> chained_;
  std::thread reader_;
};

}  // namespace twain::scannerds
