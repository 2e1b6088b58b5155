// The scanner's data source: its own triplets, the rest to the shared engine.
#include "scanner_ds/scanner_source.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/next_sheet_grant.h"

namespace twain::scannerds {

namespace {

void CopyName(TW_STR32& target, const char* text) {
  std::memset(target, 0, sizeof(TW_STR32));
  std::strncpy(target, text, sizeof(TW_STR32) - 1);
}

using source::OneValue;

// A pending count of -1: more images, how many not known.
constexpr TW_UINT16 kUnknownCount = 0xFFFF;

}  // namespace

ScannerSource::ScannerSource() {
  self_.Version = {1, 0, TWLG_ENGLISH_USA, TWCY_USA, {}};
  CopyName(self_.Version.Info, "1.0 DUNE9X");
  self_.ProtocolMajor = 2;
  self_.ProtocolMinor = 2;
  self_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
  CopyName(self_.Manufacturer, "Kestrelon");
  CopyName(self_.ProductFamily, "Duneskipper");
  CopyName(self_.ProductName, "DUNE9X");
  engine_.Reset(self_, Description());
}

std::map<TW_UINT16, source::Capability> ScannerSource::Description() const {
  // What the scanner offers: its sheet feeder (always on), colour, grey and
  // bilevel pages, uncompressed, both sides when it has a back side; with
  // the settings every source of the package answers.
  source::Capability paper_sources;
  paper_sources.con_type = TWON_ENUMERATION;
  paper_sources.item_type = TWTY_STR255;
  paper_sources.strings = {"Feeder", "Flatbed"};
  return {
      {CAP_INDICATORS, OneValue(TWTY_BOOL, 1)},
      {ICAP_XFERMECH, OneValue(TWTY_UINT16, TWSX_NATIVE, {TWSX_NATIVE, TWSX_MEMORY})},
      {CAP_AUTOMATICSENSEMEDIUM, OneValue(TWTY_BOOL, 0)},
      {ICAP_UNITS, source::Enumeration(TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}, 0)},
      {ICAP_MINIMUMWIDTH, OneValue(TWTY_FIX32, 1)},  // one inch
      {CAP_DS_PAPERSOURCE, paper_sources},
      {CAP_XFERCOUNT, OneValue(TWTY_INT16, 0xFFFF)},
      {CAP_DUPLEXENABLED,
       OneValue(TWTY_BOOL, 0, scanner_.HasBackSide() ? std::vector<TW_UINT32>{0, 1} : std::vector<TW_UINT32>{0})},
      {CAP_FEEDERENABLED, OneValue(TWTY_BOOL, 1, {1})},
      {CAP_FEEDERLOADED, OneValue(TWTY_BOOL, 1)},  // read from the sensor at each ask
      {CAP_AUTOFEED, OneValue(TWTY_BOOL, 1)},
      {ICAP_PIXELTYPE, OneValue(TWTY_UINT16, TWPT_RGB, {TWPT_BW, TWPT_GRAY, TWPT_RGB})},
      {ICAP_COMPRESSION, OneValue(TWTY_UINT16, TWCP_NONE, {TWCP_NONE})},
      {ICAP_XRESOLUTION, OneValue(TWTY_FIX32, 300)},
      {ICAP_BRIGHTNESS, OneValue(TWTY_FIX32, 0)},
      {ICAP_CONTRAST, OneValue(TWTY_FIX32, 0)},
      {ICAP_BITDEPTHREDUCTION, OneValue(TWTY_UINT16, TWBR_THRESHOLD)},
      {ICAP_PHYSICALWIDTH, OneValue(TWTY_FIX32, 8 | 0x8000u << 16)},
      {ICAP_PHYSICALHEIGHT, OneValue(TWTY_FIX32, 14)},
  };
}

mainjob::ScanOptions ScannerSource::Negotiated() const {
  mainjob::ScanOptions options;
  auto current = [this](TW_UINT16 cap, TW_UINT32 otherwise) { return engine_.Current(cap).value_or(otherwise); };
  options.source = current(CAP_DUPLEXENABLED, 0) != 0 ? mainjob::Source::kDuplex : mainjob::Source::kSimplex;
  if (std::optional<TW_UINT32> resolution = engine_.Current(ICAP_XRESOLUTION)) {
    options.resolution = static_cast<std::uint16_t>(*resolution & 0xFFFF);  // whole inches' dots
  }
  const TW_UINT32 pixel_type = current(ICAP_PIXELTYPE, TWPT_RGB);
  const TW_UINT32 reduction = current(ICAP_BITDEPTHREDUCTION, TWBR_THRESHOLD);
  switch (pixel_type) {
    case TWPT_GRAY: options.mode = mainjob::Mode::kGray; break;
    case TWPT_BW:
      options.mode = reduction == TWBR_HALFTONE    ? mainjob::Mode::kHalftone
                     : reduction == TWBR_DIFFUSION ? mainjob::Mode::kDiffusion
                                                   : mainjob::Mode::kLineart;
      break;
    default: options.mode = mainjob::Mode::kColor; break;
  }
  return options;
}

TW_UINT16 ScannerSource::Entry(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  bool announce = false;
  TW_UINT16 answer = TWRC_FAILURE;
  DSMENTRYPROC manager = nullptr;
  {
    std::lock_guard lock(mutex_);
    engine_.Begin(origin);
    if (dat == DAT_IDENTITY && msg == MSG_DS_IDENTITY) {
      engine_.ClearCondition();
      return *engine_.Control(group, dat, msg, data);
    }
    if (origin == nullptr) return Fail(TWCC_BADPROTOCOL);
    if (dat == DAT_STATUS) return engine_.Status(data);
    engine_.ClearCondition();
    if (dat == DAT_IDENTITY && msg == MSG_OPENDS) return Open(data);
    if (dat == DAT_IDENTITY && msg == MSG_CLOSEDS) return Close(data);
    if (dat == DAT_ENTRYPOINT) return *engine_.Control(group, dat, msg, data);
    if (!scanner_.open()) {
      // No pages without the scanner.
      std::optional<TW_UINT16> shared = engine_.Control(group, dat, msg, data);
      return shared ? *shared : Fail(TWCC_SEQERROR);
    }
    if (data == nullptr && dat != DAT_USERINTERFACE && dat != DAT_SETUPMEMXFER) return Fail(TWCC_BADVALUE);
    if (sheet_due_ && (dat == DAT_IMAGEINFO || dat == DAT_IMAGEMEMXFER || dat == DAT_DS_EXTIMAGEINFO ||
                       dat == DAT_SETUPMEMXFER)) {
      // The application asks for the next image: its sheet is fed now.
      if (const TW_UINT16 fed = FeedDueSheet(); fed != TWRC_SUCCESS) return fed;
    }
    switch (dat) {
      case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) {
          answer = Enable(data, announce);
        } else {
          if (msg == MSG_DISABLEDS) {
            ahead_.Drop();
            DropSides();
            sheet_due_ = false;
          }
          return *engine_.Control(group, dat, msg, data);
        }
        break;
      case DAT_IMAGEINFO: return ImageInfo(*static_cast<TW_IMAGEINFO*>(data));
      case DAT_IMAGEMEMXFER: return Transfer(*static_cast<TW_IMAGEMEMXFER*>(data));
      case DAT_DS_EXTIMAGEINFO: return ExtendedInfo(data);
      case DAT_PENDINGXFERS: return EndTransfer(msg, *static_cast<TW_PENDINGXFERS*>(data));
      case DAT_CAPABILITY:
        if (msg != MSG_SET && static_cast<TW_CAPABILITY*>(data)->Cap == CAP_FEEDERLOADED) RefreshFeederLoaded();
        return engine_.Control(group, dat, msg, data).value_or(TWRC_SUCCESS);
      case DAT_SETUPMEMXFER:
        if (data != nullptr) {
          const TW_UINT32 row = sides_.empty() ? 0 : sides_.front().row_bytes;
          *static_cast<TW_SETUPMEMXFER*>(data) = {row, 1u << 20, 64000};
        }
        return TWRC_SUCCESS;
      default:
        // Other triplets are taken as they come.
        return engine_.Control(group, dat, msg, data).value_or(TWRC_SUCCESS);
    }
    if (announce && engine_.has_entry()) manager = engine_.entry().DSM_Entry;
  }
  // The sheet is in hand: the application hears of it during the enable.
  if (manager != nullptr) {
    TW_IDENTITY self = self_;
    manager(&self, origin, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr);
  }
  return answer;
}

TW_UINT16 ScannerSource::Open(TW_MEMREF data) {
  if (data == nullptr) return Fail(TWCC_BADVALUE);
  if (!engine_.has_entry()) return Fail(TWCC_SEQERROR);
  if (scanner_.open()) return Fail(TWCC_MAXCONNECTIONS);
  // The caller names the unit it binds this source to by the identity's
  // product name; its own name, or none, leaves the choice to the source.
  const auto* asked = static_cast<const TW_IDENTITY*>(data);
  std::string unit(asked->ProductName, strnlen(asked->ProductName, sizeof asked->ProductName));
  if (unit == self_.ProductName) unit.clear();
  ahead_.Drop();
  if (std::optional<Sheet> refused = scanner_.Open(unit)) {
    std::fprintf(stderr, "DUNE9X data source: %s\n", refused->reason.c_str());
    return Fail(refused->end == Sheet::End::kGone ? TWCC_CHECKDEVICEONLINE : ConditionOf(refused->end));
  }
  // The engine starts afresh with the scanner's description, keeping the
  // manager's entry points it was handed.
  TW_ENTRYPOINT entry = engine_.entry();
  engine_.Reset(self_, Description());
  engine_.Control(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry);
  const TW_UINT16 answer = *engine_.Control(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, data);
  DropSides();
  if (answer != TWRC_SUCCESS) scanner_.Close();
  sheet_due_ = false;
  return answer;
}

TW_UINT16 ScannerSource::Close(TW_MEMREF data) {
  ahead_.Drop();
  grant_ = {};
  DropSides();
  sheet_due_ = false;
  scanner_.Close();
  return *engine_.Control(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, data);
}

TW_UINT16 ScannerSource::Enable(TW_MEMREF data, bool& announce) {
  const TW_UINT16 enabled = *engine_.Control(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, data);
  if (enabled != TWRC_SUCCESS) return enabled;
  ahead_.Drop();
  DropSides();
  sheet_due_ = false;
  // An application that claims its sheets ahead says so by this event of its
  // own; without it every sheet is fed when its image is asked for.
  platform::Created<platform::Event> grant = platform::Event::open(mainjob::NextSheetGrantName(::getpid()));
  grant_ = grant.ok() ? std::move(grant.object) : platform::Event{};
  // One an earlier batch left set grants nothing to this one.
  if (grant_.valid()) grant_.reset();
  delivered_ = 0;
  sheet_ = 0;
  if (std::optional<Sheet> refused = scanner_.Configure(Negotiated())) {
    std::fprintf(stderr, "DUNE9X data source: %s\n", refused->reason.c_str());
    return Fail(ConditionOf(refused->end));
  }
  Sheet sheet = scanner_.Next();
  if (sheet.end != Sheet::End::kSheet) return NoSheet(sheet, true);
  ++sheet_;
  TakeSides(sheet);
  ReadAhead();
  announce = true;
  return TWRC_SUCCESS;
}

TW_UINT16 ScannerSource::ImageInfo(TW_IMAGEINFO& info) {
  if (sides_.empty()) return Fail(TWCC_SEQERROR);
  const SideImage& side = sides_.front();
  info = TW_IMAGEINFO{};
  const TW_INT16 dpi = static_cast<TW_INT16>(side.resolution);
  info.XResolution = info.YResolution = {dpi, 0};
  info.ImageWidth = static_cast<TW_INT32>(side.width);
  info.ImageLength = static_cast<TW_INT32>(side.lines);
  info.SamplesPerPixel = side.bits == 24 ? 3 : 1;
  info.BitsPerSample[0] = static_cast<TW_INT16>(side.bits / info.SamplesPerPixel);
  info.BitsPerPixel = static_cast<TW_INT16>(side.bits);
  info.PixelType = side.bits == 24 ? TWPT_RGB : (side.bits == 1 ? TWPT_BW : TWPT_GRAY);
  info.Compression = TWCP_NONE;
  return TWRC_SUCCESS;
}

TW_UINT16 ScannerSource::Transfer(TW_IMAGEMEMXFER& block) {
  if (sides_.empty()) return Fail(TWCC_SEQERROR);
  const SideImage& side = sides_.front();
  auto* memory = static_cast<std::uint8_t*>(block.Memory.TheMem);
  if (memory == nullptr || side.row_bytes == 0 || block.Memory.Length < side.row_bytes) return Fail(TWCC_BADVALUE);
  const TW_UINT32 rows = std::min(block.Memory.Length / side.row_bytes, side.lines - delivered_);
  std::memcpy(memory, side.rows.data() + std::size_t{delivered_} * side.row_bytes, std::size_t{rows} * side.row_bytes);
  block.Compression = TWCP_NONE;
  block.BytesPerRow = side.row_bytes;
  block.Columns = side.width;
  block.Rows = rows;
  block.XOffset = 0;
  block.YOffset = delivered_;
  block.BytesWritten = rows * side.row_bytes;
  delivered_ += rows;
  return delivered_ >= side.lines ? TWRC_XFERDONE : TWRC_SUCCESS;
}

TW_UINT16 ScannerSource::ExtendedInfo(TW_MEMREF data) const {
  auto* record = static_cast<unsigned char*>(data);
  TW_UINT32 count = 0;
  std::memcpy(&count, record, sizeof count);
  const bool back = !sides_.empty() && sides_.front().back;
  const bool white_is_zero = !sides_.empty() && sides_.front().white_is_zero;
  for (TW_UINT32 i = 0; i < count; ++i) {
    unsigned char* entry = record + offsetof(TW_EXTIMAGEINFO, Info) + i * sizeof(TW_INFO);
    TW_INFO info;
    std::memcpy(&info, entry, sizeof info);
    info.ItemType = TWTY_UINT32;
    info.NumItems = 1;
    info.ReturnCode = TWRC_SUCCESS;
    switch (info.InfoID) {
      case TWEI_DOCUMENTNUMBER: info.Item = 1; break;
      case TWEI_PAPERCOUNT:
      case TWEI_PAGENUMBER: info.Item = sheet_; break;
      case TWEI_PAGESIDE: info.Item = back ? TWCS_BOTTOM : TWCS_TOP; break;
      case TWEI_FRAMENUMBER: info.Item = 1; break;
      case TWEI_PIXELFLAVOR: info.Item = white_is_zero ? TWPF_VANILLA : TWPF_CHOCOLATE; break;
      case TWEI_PATCHCODE: info.Item = 0; break;
      default: info.ReturnCode = TWRC_FAILURE; break;
    }
    std::memcpy(entry, &info, sizeof info);
  }
  return TWRC_SUCCESS;
}

TW_UINT16 ScannerSource::EndTransfer(TW_UINT16 msg, TW_PENDINGXFERS& pending) {
  pending.EOJ = 0;
  pending.Count = 0;
  delivered_ = 0;
  if (msg == MSG_RESET) {
    ahead_.Drop();
    DropSides();
    sheet_due_ = false;
    return TWRC_SUCCESS;
  }
  if (msg != MSG_ENDXFER) return Fail(TWCC_BADPROTOCOL);
  DropFrontSide();
  if (sides_.empty()) {
    // The sheet's sides are all out. A sheet granted is read ahead, or
    // being read: its image asked for next says what came of the pick.
    if (ahead_.Hold()) {
      sheet_due_ = true;
      pending.Count = kUnknownCount;
      return TWRC_SUCCESS;
    }
    // Otherwise the next sheet is fed only when the application asks for
    // its image: by then it has made room for its pages, and an
    // application that stops here leaves it in the tray. An empty feeder
    // ends the batch here, so the application makes no room for a sheet
    // that is not there (on a full disk it could not).
    if (scanner_.PaperPresent() == false) return TWRC_SUCCESS;
    sheet_due_ = true;
    pending.Count = kUnknownCount;
    return TWRC_SUCCESS;
  }
  pending.Count = static_cast<TW_UINT16>(sides_.size());
  return TWRC_SUCCESS;
}

TW_UINT16 ScannerSource::NoSheet(const Sheet& sheet, bool empty_said) {
  if (sheet.end != Sheet::End::kNoPaper || empty_said) {
    std::fprintf(stderr, "DUNE9X data source: %s\n", sheet.reason.c_str());
  }
  // A stop of the job that feeds: no sheet came, as its user asked.
  if (sheet.end == Sheet::End::kStopped) return TWRC_CANCEL;
  return Fail(ConditionOf(sheet.end));
}

TW_UINT16 ScannerSource::FeedDueSheet() {
  sheet_due_ = false;
  // The sheet after it is picked (once granted) while this one is copied
  // out of its payload: the scanner does not wait for the copy.
  std::optional<Sheet> ahead = ahead_.Take(grant_.valid() ? &grant_ : nullptr);
  Sheet sheet;
  if (ahead) {
    sheet = std::move(*ahead);
    // Unless it is picked already.
    if (sheet.end == Sheet::End::kSheet) ReadAhead();
  } else {
    PickedSheet picked = scanner_.Pick();
    if (picked.ended.end == Sheet::End::kSheet) ReadAhead();
    sheet = scanner_.CopyOut(std::move(picked));
  }
  if (sheet.end != Sheet::End::kSheet) return NoSheet(sheet);
  ++sheet_;
  TakeSides(sheet);
  return TWRC_SUCCESS;
}

void ScannerSource::ReadAhead() {
  if (grant_.valid()) ahead_.Begin(grant_);
}

void ScannerSource::RefreshFeederLoaded() {
  // The scanner is asked one thing at a time: a sheet being read ahead
  // is read first (a grant not yet given is then not waited for).
  ahead_.Settle();
  // A sensor that cannot be read leaves the feeder to be tried: the pick
  // then tells what is wrong.
  const bool loaded = scanner_.PaperPresent().value_or(true);
  engine_.Put(CAP_FEEDERLOADED, OneValue(TWTY_BOOL, loaded ? 1 : 0));
}

void ScannerSource::DropSides() {
  while (!sides_.empty()) DropFrontSide();
}

void ScannerSource::DropFrontSide() {
  if (sides_.empty()) return;
  scanner_.GiveBack(std::move(sides_.front()));
  sides_.pop_front();
}

void ScannerSource::TakeSides(Sheet& sheet) {
  DropSides();
  for (SideImage& side : sheet.sides) sides_.push_back(std::move(side));
}

}  // namespace twain::scannerds
