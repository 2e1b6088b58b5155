// The scanner's sheets through DUNE9XIP: the batch's payloads read a sheet
// at a time in turn, their blocks sorted into the sides they describe.
#include "scanner_ds/scanner_sheets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <new>

#include "framework/memmgr/memmgr_interfaces.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "platform/com/class_registry.h"
#include "platform/devices/device_tree.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"
#include "client/adapter_scan.h"
#include "client/hal_client.h"
#include "client/lamp_warm_up.h"
#include "client/scan_payloads.h"
#include "client/symbolic_name.h"
#include "client/xml_text.h"
#include "oemdriver/iothread/feed_stop.h"
#include "platform/sync/kernel_objects.h"

namespace twain::scannerds {

namespace {

using platform::ComPtr;
using platform::HRESULT;
using platform::S_OK;

constexpr const char* kImagingClass = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr std::int32_t kFormatBGR = 1;
constexpr std::int32_t kWhiteIsZero = 1;
constexpr int kCoverOpen = 4;
// Side buffers kept for the sheets to come: a duplex sheet's two, and two
// more for the sheet read ahead while the one in hand is handed over.
constexpr std::size_t kSpareSides = 4;

// The HAL class id of the DUNE9X imaging device called `unit` (any, the
// first that names one, when `unit` is empty), and the USB serial number
// its symbolic name carries (empty when none).
struct ScannerUnit {
  std::string hal_clsid;
  std::string serial;
};
std::optional<ScannerUnit> FindScannerUnit(const std::string& unit) {
  platform::RegistryKey devices;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(std::string(platform::kClassKeyRoot) + kImagingClass, platform::kKeyRead, devices) !=
      platform::kErrorSuccess) {
    return std::nullopt;
  }
  std::string name;
  for (std::uint32_t i = 0; devices.enum_key(i, name) == platform::kErrorSuccess; ++i) {
    platform::RegistryKey device;
    std::string model, hal_clsid;
    if (devices.open(name, platform::kKeyRead, device) != platform::kErrorSuccess) continue;
    if (device.get_string("HAL_MODEL", model) != platform::kErrorSuccess || model != "DUNE9X") continue;
    std::string friendly;
    if (!unit.empty() && (device.get_string("FriendlyName", friendly) != platform::kErrorSuccess ||
                          !platform::iequals(friendly, unit))) {
      continue;
    }
    if (device.get_string("HAL_CLSID", hal_clsid) == platform::kErrorSuccess && !hal_clsid.empty()) {
      std::string symbolic;
      device.get_string("SymbolicName", symbolic);
      return ScannerUnit{hal_clsid, mainjob::SerialOfSymbolicName(symbolic).value_or("")};
    }
  }
  return std::nullopt;
}

Sheet Ended(Sheet::End end, std::string reason) { return {end, {}, std::move(reason)}; }

Sheet::End EndOf(const mainjob::Failure& failure) {
  if (failure.busy) return Sheet::End::kBusy;
  switch (failure.exit_code) {
    case mainjob::kExitEmptyFeeder: return Sheet::End::kNoPaper;
    case mainjob::kExitJam: return Sheet::End::kJam;
    case mainjob::kExitGone: return Sheet::End::kGone;
    default: return Sheet::End::kFailed;
  }
}

struct BlockShape {
  std::int32_t side = 0, bytes_per_line = 0, lines = 0, lines_per_side = 0, side_order = 0, width = 0, bits = 0,
               format = 0, boundary = 0, resolution = 0, gender = 0;
};

bool ReadShape(memmgr::IRasterBlockDescriptor* d, BlockShape& s) {
  using D = memmgr::IRasterBlockDescriptor;
  const std::pair<HRESULT (D::*)(std::int32_t*) noexcept, std::int32_t*> fields[] = {
      {&D::get_Side, &s.side},           {&D::get_BytesPerLine, &s.bytes_per_line},
      {&D::get_NumberOfLines, &s.lines}, {&D::get_LinesPerSide, &s.lines_per_side},
      {&D::get_SideOrder, &s.side_order}, {&D::get_Width, &s.width},
      {&D::get_BitsPerPixel, &s.bits},   {&D::get_PixelFormat, &s.format},
      {&D::get_BoundaryLevel, &s.boundary}, {&D::get_XResolution, &s.resolution},
      {&D::get_PixelGender, &s.gender},
  };
  for (const auto& [get, into] : fields) {
    if ((d->*get)(into) != S_OK) return false;
  }
  return s.bytes_per_line > 0 && s.width > 0 && s.bits > 0 &&
         (std::int64_t{s.width} * s.bits + 7) / 8 <= s.bytes_per_line;
}

// Appends `lines` rows of `data` to `side`, the pixels of each alone.
void AppendRows(SideImage& side, const BlockShape& shape, const std::uint8_t* data, std::size_t lines) {
  const std::uint32_t row = static_cast<std::uint32_t>((std::int64_t{shape.width} * shape.bits + 7) / 8);
  if (side.lines == 0) {
    side.width = static_cast<std::uint32_t>(shape.width);
    side.bits = static_cast<std::uint32_t>(shape.bits);
    side.row_bytes = row;
    side.white_is_zero = shape.gender == kWhiteIsZero;
    if (shape.resolution > 0) side.resolution = static_cast<std::uint32_t>(shape.resolution);
  }
  if (side.row_bytes != row) return;  // a block of another shape belongs to no side
  for (std::size_t y = 0; y < lines; ++y) {
    const std::uint8_t* in = data + y * static_cast<std::size_t>(shape.bytes_per_line);
    const std::size_t at = side.rows.size();
    side.rows.append(in, row);
    if (shape.bits == 24 && shape.format == kFormatBGR) {
      for (std::size_t x = at; x + 2 < side.rows.size(); x += 3) std::swap(side.rows[x], side.rows[x + 2]);
    }
    ++side.lines;
  }
}

// Lines block `shape` gives a side, of `filled` bytes (each side's when it
// holds both).
std::size_t LinesOf(const BlockShape& shape, std::uint64_t filled) {
  const std::size_t bpl = static_cast<std::size_t>(shape.bytes_per_line);
  if (shape.side == 2) return std::min<std::size_t>(std::max(shape.lines_per_side, 0), filled / bpl / 2);
  if (shape.side == 0 || shape.side == 1) return std::min<std::size_t>(std::max(shape.lines, 0), filled / bpl);
  return 0;
}

// Visits the blocks of `payload` that hold bytes, up to the one that ends the
// page, each with its shape and bytes; *page_ended when one did. Why a block
// could not be read, when one could not.
template <typename Visit>
std::optional<std::string> EachBlock(memmgr::IRasterBlocks* payload, bool* page_ended, Visit visit) {
  *page_ended = false;
  auto descriptor = ComPtr<memmgr::IRasterBlocks>(payload).query<memmgr::IRasterBlockDescriptor>();
  std::uint32_t count = 0;
  if (!descriptor || payload->GetBlockCount(&count) != S_OK) return "an unreadable payload";
  for (std::uint32_t block = 0; block < count && !*page_ended; ++block) {
    std::uint64_t filled = 0;
    BlockShape shape;
    if (payload->SelectBlock(block) != S_OK || payload->GetFilled(&filled) != S_OK) break;
    if (filled == 0) continue;
    if (!ReadShape(descriptor.get(), shape)) return "a block of the sheet has no shape";
    std::uint8_t* view = nullptr;
    if (payload->MapView(0, filled, &view) != S_OK || view == nullptr) return "a block of the sheet cannot be read";
    visit(shape, view, filled);
    payload->UnmapView(view);
    *page_ended = shape.boundary > 2;
  }
  return std::nullopt;
}

// The rows of a payload's blocks appended to the sides they describe.
std::optional<std::string> CopyBlocks(memmgr::IRasterBlocks* payload, SideImage (&sides)[2], bool* page_ended) {
  return EachBlock(payload, page_ended, [&](const BlockShape& shape, const std::uint8_t* view, std::uint64_t filled) {
    const std::size_t lines = LinesOf(shape, filled);
    if (shape.side == 2) {
      // Both sides in one block: the first side's lines, then the other's.
      const int first = shape.side_order != 0 ? 1 : 0;
      AppendRows(sides[first], shape, view, lines);
      AppendRows(sides[1 - first], shape, view + lines * static_cast<std::size_t>(shape.bytes_per_line), lines);
    } else if (shape.side == 0 || shape.side == 1) {
      AppendRows(sides[shape.side], shape, view, lines);
    }
  });
}

}  // namespace

TW_UINT16 ConditionOf(Sheet::End end) {
  switch (end) {
    case Sheet::End::kSheet: return TWCC_SUCCESS;
    case Sheet::End::kNoPaper: return TWCC_NOMEDIA;
    case Sheet::End::kJam: return TWCC_PAPERJAM;
    case Sheet::End::kGone: return TWCC_CHECKDEVICEONLINE;
    case Sheet::End::kCoverOpen: return TWCC_INTERLOCK;
    case Sheet::End::kBusy: return TWCC_MAXCONNECTIONS;
    case Sheet::End::kFailed: return TWCC_OPERATIONERROR;
    case Sheet::End::kStopped: return TWCC_OPERATIONERROR;
  }
  return TWCC_BUMMER;
}

struct ScannerSheets::Pipeline {
  ComPtr<inproc_hal::IMRVModule> source;
  ComPtr<memmgr::IActivityStatus> activity;
  // The sheets' payloads in turn: a sheet is copied out of one while the
  // next is picked into the other. The second is made while the first
  // sheet is picked; none made leaves the first to serve every sheet.
  ComPtr<memmgr::IRasterBlocks> payloads[2];
  std::future<mainjob::ScanPayload> second;
  std::size_t turn = 0;  // the payload the next sheet is picked into

  // The second payload, once made (waited for while it is made).
  void TakeSecond() {
    if (!second.valid()) return;
    if (mainjob::ScanPayload made = second.get(); made.hr == S_OK) payloads[1] = std::move(made.blocks);
  }
};

ScannerSheets::ScannerSheets() = default;
ScannerSheets::~ScannerSheets() { Close(); }

std::optional<Sheet> ScannerSheets::Open(const std::string& unit) {
  Close();
  const std::optional<ScannerUnit> found = FindScannerUnit(unit);
  if (!found) {
    return Ended(Sheet::End::kGone, unit.empty() ? "no DUNE9X scanner names its HAL" : "no DUNE9X scanner is called " + unit);
  }
  auto hal = std::make_unique<mainjob::HalConnection>();
  if (std::optional<mainjob::Failure> refused = hal->Open(found->hal_clsid)) {
    return Ended(EndOf(*refused), refused->reason);
  }
  serial_ = found->serial;
  std::string settings;
  if (const HRESULT hr = mainjob::CurrentSettings(hal->get(), &settings); platform::FAILED(hr)) {
    const mainjob::Failure failure = mainjob::HalFailure("the scanner's settings cannot be read", hr);
    return Ended(EndOf(failure), failure.reason);
  }
  // A feeder with a duplex type (single pass) scans the back side too.
  const std::string duplex = mainjob::XmlText(settings, "//DocumentSources//DuplexType").value_or("");
  has_back_ = !duplex.empty() && duplex != "None";
  hal_ = std::move(hal);
  return std::nullopt;
}

bool ScannerSheets::FeedStopAsked() {
  if (serial_.empty()) return false;
  if (!feed_stop_.valid()) {
    platform::Created<platform::Event> opened = platform::Event::open(oem::FeedStopEventName(serial_));
    if (!opened.ok()) return false;
    feed_stop_ = std::move(opened.object);
  }
  return feed_stop_.is_signalled();
}

void ScannerSheets::Close() {
  pipeline_.reset();
  hal_.reset();
  std::lock_guard lock(spare_mutex_);
  spare_rows_.clear();
}

std::optional<bool> ScannerSheets::PaperPresent() const {
  if (!hal_) return std::nullopt;
  return mainjob::HalPaperPresent(hal_->get());
}

void ScannerSheets::GiveBack(PickedSheet picked) {
  for (SideImage& side : picked.sides) GiveBack(std::move(side));
}

void ScannerSheets::GiveBack(SideImage side) {
  std::lock_guard lock(spare_mutex_);
  if (side.rows.capacity() == 0 || spare_rows_.size() >= kSpareSides) return;
  side.rows.clear();
  spare_rows_.push_back(std::move(side.rows));
}

mainjob::SideBytes ScannerSheets::TakeRows() {
  mainjob::SideBytes rows;
  {
    std::lock_guard lock(spare_mutex_);
    if (!spare_rows_.empty()) {
      rows = std::move(spare_rows_.back());
      spare_rows_.pop_back();
    }
  }
  // Room made at once, not by doubling and copying as the side grows.
  try {
    rows.reserve(side_bytes_);
  } catch (const std::bad_alloc&) {
  }
  return rows;
}

void ScannerSheets::PrepareSpares() {
  // Called with no sheet in hand or read ahead: every buffer is a spare.
  std::lock_guard lock(spare_mutex_);
  try {
    while (spare_rows_.size() < kSpareSides) spare_rows_.emplace_back();
    for (mainjob::SideBytes& rows : spare_rows_) {
      rows.reserve(side_bytes_);
      rows.MapIn();
    }
  } catch (const std::bad_alloc&) {
    // Short of memory: the sheets make what they can when they need it.
  }
}

std::optional<Sheet> ScannerSheets::Configure(const mainjob::ScanOptions& options) {
  if (!hal_) return Ended(Sheet::End::kGone, "the scanner is not open");
  // The last batch's payloads serve this one when they have the blocks it
  // needs.
  const std::uint32_t blocks = mainjob::SheetBlocks(options);
  ComPtr<memmgr::IRasterBlocks> kept[2];
  if (pipeline_) {
    pipeline_->TakeSecond();
    for (std::size_t i = 0; i < 2; ++i) {
      std::uint32_t count = 0;
      ComPtr<memmgr::IRasterBlocks>& payload = pipeline_->payloads[i];
      if (payload && payload->GetBlockCount(&count) == S_OK && count == blocks) kept[i] = std::move(payload);
    }
  }
  pipeline_.reset();
  side_bytes_ = mainjob::ExpectedSideBytes(options);
  mainjob::Failure failure;
  const std::optional<std::string> settings = mainjob::OptionSettings(hal_->get(), options, &failure);
  if (!settings) return Ended(EndOf(failure), failure.reason);
  const std::optional<platform::Bstr> text = platform::Bstr::from_utf8(*settings);
  auto pipeline = std::make_unique<Pipeline>();
  pipeline->source = ComPtr<hal::IMRVHAL>(hal_->get()).template query<inproc_hal::IMRVModule>();
  if (!pipeline->source || !text) return Ended(Sheet::End::kFailed, "the in-process HAL module is no pipeline source");
  HRESULT hr = platform::create_instance(memmgr::CLSID_ActivityStatus, platform::CLSCTX_ALL, pipeline->activity);
  if (hr != S_OK) return Ended(Sheet::End::kFailed, mainjob::HalFailure("no activity status", hr).reason);
  hr = pipeline->source->Configure(0, nullptr, nullptr, pipeline->activity.get(), text->get());
  if (hr != S_OK) {
    const mainjob::Failure refused = mainjob::HalFailure("the scanner refused the scan settings", hr);
    return Ended(EndOf(refused), refused.reason);
  }
  if (!kept[0]) std::swap(kept[0], kept[1]);
  if (kept[0]) {
    pipeline->payloads[0] = std::move(kept[0]);
  } else {
    mainjob::ScanPayload made = mainjob::MakeScanPayload(blocks);
    if (made.hr != S_OK) return Ended(Sheet::End::kFailed, mainjob::HalFailure("no memory for a sheet", made.hr).reason);
    pipeline->payloads[0] = std::move(made.blocks);
  }
  if (kept[1]) {
    pipeline->payloads[1] = std::move(kept[1]);
  } else {
    // Its pages mapped in while the first sheet is picked, not before.
    pipeline->second = std::async(std::launch::async, [blocks] { return mainjob::MakeScanPayload(blocks); });
  }
  pipeline_ = std::move(pipeline);
  PrepareSpares();
  return std::nullopt;
}

PickedSheet ScannerSheets::Pick() {
  PickedSheet picked;
  if (!pipeline_) {
    picked.ended = Ended(Sheet::End::kFailed, "the scanner is not configured");
    return picked;
  }
  // A sheet may take several payloads: its blocks are gathered until the
  // one that ends the page, all in the sheet's own payload, so that the
  // sheet before may still be copied out of the other.
  SideImage (&sides)[2] = picked.sides;
  sides[1].back = true;
  for (SideImage& side : sides) side.rows = TakeRows();
  Pipeline& pipeline = *pipeline_;
  if (pipeline.turn == 1) pipeline.TakeSecond();
  if (!pipeline.payloads[pipeline.turn]) pipeline.turn = 0;
  const ComPtr<memmgr::IRasterBlocks>& payload = pipeline.payloads[pipeline.turn];
  // With one payload only, each sheet is copied out before the next pick.
  const bool copy_later = pipeline.payloads[0] && pipeline.payloads[1];
  pipeline.turn = 1 - pipeline.turn;
  const auto ended = [&](Sheet::End end, std::string reason) {
    GiveBack(std::move(picked));
    PickedSheet none;
    none.ended = Ended(end, std::move(reason));
    return none;
  };
  // The lamp holds the first pick off while it warms up: waited out as the
  // front end waits, said as a window of this source would say it, and
  // ended at once by the stop of the job that feeds from the scanner.
  mainjob::LampWarmUp lamp(
      [](const std::string& line) { std::fprintf(stderr, "DUNE9X data source: %s\n", line.c_str()); },
      [this] { return FeedStopAsked(); });
  for (;;) {
    HRESULT hr = payload->Prepare();
    if (hr != S_OK) return ended(Sheet::End::kFailed, mainjob::HalFailure("no memory for a sheet", hr).reason);
    hr = pipeline.source->Produce(payload.get());
    if (hr != S_OK) {
      const std::optional<mainjob::AdapterAnswer> answer = mainjob::BlockError(payload.get());
      if (answer && (answer->code == mainjob::kEmptySide || answer->code == mainjob::kEmptySideJobEnded)) continue;
      if (answer && answer->code == mainjob::kLampWarmingUp && sides[0].lines == 0 && sides[1].lines == 0) {
        switch (lamp.Wait()) {
          case mainjob::LampWarmUp::Next::kReadAgain: continue;
          case mainjob::LampWarmUp::Next::kStopped:
            return ended(Sheet::End::kStopped, "stopped while the scanner's lamp warmed up: no sheet was fed");
          case mainjob::LampWarmUp::Next::kGaveUp:
            return ended(Sheet::End::kFailed, mainjob::LampWarmUp::GaveUpReason());
        }
      }
      if (answer && answer->code == mainjob::kNoPaper) return ended(Sheet::End::kNoPaper, "the feeder is empty");
      // The feed stop of the job that feeds kept the sheet in the tray.
      if (answer && answer->code == mainjob::kCancelled && FeedStopAsked()) {
        return ended(Sheet::End::kStopped, "stopped before the sheet was fed");
      }
      if (answer && answer->code == kCoverOpen) return ended(Sheet::End::kCoverOpen, "the feeder cover is open");
      const mainjob::Failure failure =
          answer ? mainjob::ClassifyAdapterFailure(*answer) : mainjob::HalFailure("the scanner's HAL failed", hr);
      return ended(EndOf(failure), failure.reason);
    }
    // Every block looked at now, so that the copy out cannot fail once the
    // next sheet may be picked.
    bool page_ended = false;
    bool lines = sides[0].lines > 0 || sides[1].lines > 0;
    std::optional<std::string> unreadable =
        EachBlock(payload.get(), &page_ended, [&](const BlockShape& shape, const std::uint8_t*, std::uint64_t filled) {
          lines = lines || LinesOf(shape, filled) > 0;
        });
    if (unreadable) return ended(Sheet::End::kFailed, *unreadable);
    if (page_ended && !lines) {
      // A page with no lines on either side: the next one is the sheet.
      for (SideImage& side : sides) {
        mainjob::SideBytes rows = std::move(side.rows);
        side = SideImage{};
        side.rows = std::move(rows);
      }
      sides[1].back = true;
      continue;
    }
    if (page_ended && copy_later) {
      picked.ended = Sheet{Sheet::End::kSheet, {}, {}};
      picked.last = payload;
      return picked;
    }
    unreadable = CopyBlocks(payload.get(), sides, &page_ended);
    if (unreadable) return ended(Sheet::End::kFailed, *unreadable);
    if (page_ended) {
      picked.ended = Sheet{Sheet::End::kSheet, {}, {}};
      return picked;
    }
  }
}

Sheet ScannerSheets::CopyOut(PickedSheet picked) {
  if (picked.ended.end != Sheet::End::kSheet) {
    Sheet end = std::move(picked.ended);
    GiveBack(std::move(picked));
    return end;
  }
  if (picked.last) {
    bool page_ended = false;
    std::optional<std::string> unreadable;
    try {
      unreadable = CopyBlocks(picked.last.get(), picked.sides, &page_ended);
    } catch (const std::bad_alloc&) {
      unreadable = "no memory for a sheet";
    }
    if (unreadable) {
      GiveBack(std::move(picked));
      return Ended(Sheet::End::kFailed, *unreadable);
    }
  }
  Sheet sheet{Sheet::End::kSheet, {}, {}};
  for (SideImage& side : picked.sides) {
    if (side.lines > 0) {
      sheet.sides.push_back(std::move(side));
    } else {
      GiveBack(std::move(side));
    }
  }
  return sheet;
}

}  // namespace twain::scannerds
