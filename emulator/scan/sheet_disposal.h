// Letting go of sheets that have left the paper path, on a thread of its own.
// A sheet from page files owns copies of them in the tray's folder, removed as
// it leaves; the file system takes tens of milliseconds to free the blocks of
// a colour page's file, and a command that ejects the sheet (RELEASE UNIT, the
// next SCAN) would keep the host waiting that long between sheets, where a
// real scanner answers at once. A host that ends first loses nothing: the
// tray's index stopped naming the sheet when it was picked, and the next host
// removes the page files no sheet of the tray owns.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace emulator {

class SheetDisposal {
 public:
  SheetDisposal() = default;
  // Lets go of everything handed over, then ends its thread.
  ~SheetDisposal();
  SheetDisposal(const SheetDisposal&) = delete;
  SheetDisposal& operator=(const SheetDisposal&) = delete;

  // `held` (a scan session, a sheet) is destroyed on the disposal's thread,
  // started with the first one handed over.
  void dispose(std::shared_ptr<void> held);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<void>> queue_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace emulator
