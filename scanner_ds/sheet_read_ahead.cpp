// The read-ahead's thread and the source's side of the hand-over.
#include "scanner_ds/sheet_read_ahead.h"

#include <array>
#include <new>

namespace twain::scannerds {

SheetReadAhead::SheetReadAhead(ScannerSheets& sheets) : sheets_(sheets) {
  if (platform::Created<platform::Event> made = platform::Event::create(platform::EventReset::kManual, false);
      made.ok()) {
    cancel_ = std::move(made.object);
  }
}

SheetReadAhead::~SheetReadAhead() { Drop(); }

void SheetReadAhead::Begin(const platform::Event& grant) {
  if (!grant.valid() || !cancel_.valid() || reader_.joinable()) return;
  cancel_.reset();
  auto read = std::make_unique<Read>();
  read->grant = grant;
  Read* reading = read.get();
  {
    std::lock_guard lock(mutex_);
    read_ = std::move(read);
  }
  reader_ = std::thread([this, reading] { Run(reading); });
}

void SheetReadAhead::Run(Read* read) {
  for (;;) {
    // The cancel comes first: with both set the grant is not taken, and the
    // application that gave it can take it back.
    const std::array<const platform::WaitHandle*, 2> handles{&cancel_, &read->grant};
    if (platform::wait_for_multiple_objects(handles, false, platform::kWaitForever) != platform::kWaitObject0 + 1) {
      std::lock_guard lock(mutex_);
      read->picked = true;
      changed_.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      read->granted = true;
    }
    PickedSheet picked;
    try {
      picked = sheets_.Pick();
    } catch (const std::bad_alloc&) {
      picked.ended = {Sheet::End::kFailed, {}, "no memory for a sheet"};
    }
    std::unique_lock lock(mutex_);
    read->picked = true;
    if (picked.ended.end == Sheet::End::kSheet && read->chain != nullptr) {
      // Asked for already, the next granted: the taker copies it out.
      read->uncopied = std::move(picked);
      read = read->chain;
      changed_.notify_all();
      continue;
    }
    changed_.notify_all();
    lock.unlock();
    Sheet sheet = sheets_.CopyOut(std::move(picked));
    lock.lock();
    read->sheet = std::move(sheet);
    return;
  }
}

bool SheetReadAhead::Hold() {
  {
    std::lock_guard lock(mutex_);
    if (!reader_.joinable()) return read_ && read_->granted;
    if (read_->granted) return true;
  }
  // Still waiting, or taking the grant just now: a read that began is
  // waited for whole, since its sheet may have left the tray.
  cancel_.set();
  reader_.join();
  std::lock_guard lock(mutex_);
  return read_->granted;
}

void SheetReadAhead::Settle() {
  Hold();
  if (reader_.joinable()) reader_.join();
}

std::optional<Sheet> SheetReadAhead::Take(const platform::Event* next) {
  std::unique_ptr<Read> read;
  if (next != nullptr && next->valid() && Hold()) {
    std::unique_lock lock(mutex_);
    if (!read_->picked && reader_.joinable()) {
      chained_ = std::make_unique<Read>();
      chained_->grant = *next;
      read_->chain = chained_.get();
    }
    changed_.wait(lock, [&] { return read_->picked; });
    if (read_->uncopied) {
      // The thread reads the next sheet now.
      read = std::move(read_);
      read_ = std::move(chained_);
    } else {
      read_->chain = nullptr;
      chained_.reset();
    }
  }
  if (read) return sheets_.CopyOut(std::move(*read->uncopied));
  Settle();
  std::lock_guard lock(mutex_);
  read = std::move(read_);
  if (!read || !read->granted) return std::nullopt;
  return std::move(read->sheet);
}

void SheetReadAhead::Drop() {
  if (std::optional<Sheet> sheet = Take()) {
    for (SideImage& side : sheet->sides) sheets_.GiveBack(std::move(side));
  }
}

}  // namespace twain::scannerds
