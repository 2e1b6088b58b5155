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
  granted_ = false;
  sheet_.reset();
  reader_ = std::thread([this, grant] { Read(grant); });
}

void SheetReadAhead::Read(platform::Event grant) {
  // The cancel comes first: with both set the grant is not taken, and the
  // application that gave it can take it back.
  const std::array<const platform::WaitHandle*, 2> handles{&cancel_, &grant};
  if (platform::wait_for_multiple_objects(handles, false, platform::kWaitForever) != platform::kWaitObject0 + 1) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    granted_ = true;
  }
  Sheet sheet;
  try {
    sheet = sheets_.Next();
  } catch (const std::bad_alloc&) {
    sheet = {Sheet::End::kFailed, {}, "no memory for a sheet"};
  }
  std::lock_guard lock(mutex_);
  sheet_ = std::move(sheet);
}

bool SheetReadAhead::Hold() {
  {
    std::lock_guard lock(mutex_);
    if (granted_ || !reader_.joinable()) return granted_;
  }
  // Still waiting, or taking the grant just now: a read that began is
  // waited for whole, since its sheet may have left the tray.
  cancel_.set();
  reader_.join();
  std::lock_guard lock(mutex_);
  return granted_;
}

void SheetReadAhead::Settle() {
  Hold();
  if (reader_.joinable()) reader_.join();
}

std::optional<Sheet> SheetReadAhead::Take() {
  Settle();
  std::lock_guard lock(mutex_);
  std::optional<Sheet> sheet = std::move(sheet_);
  sheet_.reset();
  if (!granted_) sheet.reset();
  granted_ = false;
  return sheet;
}

void SheetReadAhead::Drop() {
  if (std::optional<Sheet> sheet = Take()) {
    for (SideImage& side : sheet->sides) sheets_.GiveBack(std::move(side));
  }
}

}  // namespace twain::scannerds
