// The scanner's TWAIN data source: it scans the emulated scanner through
// DUNE9XIP over the scanner's HAL. Capability exchanges, layouts, custom
// data and tone responses are the shared data source engine, loaded with
// the capabilities the scanner's description gives; the
// source itself opens the scanner, takes the negotiated values to the
// scanner's settings when enabled, announces each sheet once it is in hand
// and transfers its sides in blocks of whole rows. A sheet after the first
// is fed when the application asks for its first image, or earlier, read
// ahead while the sheet before is handed over, once the application said
// the sheet has where its sides go (see client/next_sheet_grant.h). Whether
// the feeder holds paper (CAP_FEEDERLOADED, and whether images are pending
// after a sheet) is the scanner's paper sensor.
#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "framework/twain/source/source_engine.h"
#include "platform/sync/kernel_objects.h"
#include "scanner_ds/scanner_sheets.h"
#include "scanner_ds/sheet_read_ahead.h"

namespace twain::scannerds {

class ScannerSource {
 public:
  ScannerSource();
  TW_UINT16 Entry(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

 private:
  TW_UINT16 Fail(TW_UINT16 condition) { return engine_.Fail(condition); }
  TW_UINT16 Open(TW_MEMREF data);
  TW_UINT16 Close(TW_MEMREF data);
  // MSG_ENABLEDS: the first sheet scanned; *announce when it is in hand.
  TW_UINT16 Enable(TW_MEMREF data, bool& announce);
  TW_UINT16 ImageInfo(TW_IMAGEINFO& info);
  TW_UINT16 Transfer(TW_IMAGEMEMXFER& block);
  TW_UINT16 ExtendedInfo(TW_MEMREF data) const;
  TW_UINT16 EndTransfer(TW_UINT16 msg, TW_PENDINGXFERS& pending);
  // Feeds the sheet an ended transfer left due (the one read ahead when
  // there is one); the feeder's end is TWCC_NOMEDIA.
  TW_UINT16 FeedDueSheet();
  // The answer for a sheet that did not come, said on standard error (an
  // empty feeder only when `empty_said`, at the batch's first sheet).
  TW_UINT16 NoSheet(const Sheet& sheet, bool empty_said = false);
  // The sheet in hand is taken: the next is read ahead once granted.
  void ReadAhead();
  // The scan the application negotiated: the engine's current values.
  mainjob::ScanOptions Negotiated() const;
  std::map<TW_UINT16, source::Capability> Description() const;
  // CAP_FEEDERLOADED as the scanner's paper sensor says now.
  void RefreshFeederLoaded();
  // The sides in hand dropped, their room kept for the sheets to come.
  void DropSides();
  void DropFrontSide();
  void TakeSides(Sheet& sheet);

  std::mutex mutex_;
  source::SourceEngine engine_;
  TW_IDENTITY self_{};
  ScannerSheets scanner_;
  std::deque<SideImage> sides_;  // of the sheet in hand, the one transferred first
  TW_UINT32 delivered_ = 0;      // rows of the front side so far
  TW_UINT32 sheet_ = 0;          // sheets of this batch so far
  bool sheet_due_ = false;       // the next sheet is fed at the next image asked for
  platform::Event grant_;        // the application's, for the batch (may be invalid)
  // Last: its thread ends before what it reads with goes.
  SheetReadAhead ahead_{scanner_};
};

}  // namespace twain::scannerds
