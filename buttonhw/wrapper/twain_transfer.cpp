// The wrapper's page transfer: enabling the source, waiting for a page,
// reading it in blocks of whole rows, and ending pages and batches.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "buttonhw/wrapper/config_helpers.h"
#include "buttonhw/wrapper/page_wait.h"
#include "buttonhw/wrapper/rgb_swap.h"
#include "buttonhw/records/scan_info_buffers.h"
#include "buttonhw/wrapper/source_rows.h"
#include "buttonhw/session/twain_session.h"
#include "buttonhw/wrapper/twain_wrap.h"

using namespace twain;

namespace {

constexpr std::array<TW_UINT16, 7> kLongForm{TWEI_DOCUMENTNUMBER, TWEI_PAPERCOUNT, TWEI_PAGENUMBER, TWEI_PAGESIDE,
                                             TWEI_FRAMENUMBER,    TWEI_PIXELFLAVOR, TWEI_PATCHCODE};
// Must hold every id that ReadExtendedInfo looks up outside its long-form block; looking up an
// absent id would read past the record.
constexpr std::array<TW_UINT16, 2> kShortForm{TWEI_PAGENUMBER, TWEI_PAGESIDE};
constexpr std::size_t kInfoOffset = offsetof(TW_EXTIMAGEINFO, Info);
constexpr std::size_t kItemOffset = offsetof(TW_INFO, Item);

// A page that ends only when the source says so may not grow without end:
// a source that never finishes would keep the caller reading forever. Its
// bound: four times its described size, or rows of paper longer than any
// feeder takes (2^18 rows is 437 inches at 600 dpi), or 64 MiB.
constexpr std::uint64_t kMinOpenEndedPage = std::uint64_t{64} << 20;
constexpr std::uint64_t kMaxOpenEndedRows = std::uint64_t{1} << 18;

std::int32_t ClampToInt32(std::uint64_t value) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Builds a request of a count followed by one TW_INFO per id, lets the source fill it in place and
// copies the answers into info. DescribePage calls it when a page begins, Read when it ends. If
// the request fails, PagesScanned and ActiveSide keep what they held.
void CTWAINwrap::ReadExtendedInfo(_JLSCANINFO& info) {
  auto session = Session();
  if (!session) return;
  const bool long_form = (info.SupportedDataTypes & JLSCANMODE_SUPPORT_DSDATA) != 0;
  const std::span<const TW_UINT16> ids = long_form ? std::span<const TW_UINT16>(kLongForm) : kShortForm;
  // Zero-filled, so an item the source leaves untouched reads as 0.
  std::vector<std::byte> record(kInfoOffset + ids.size() * sizeof(TW_INFO));
  const auto count = static_cast<TW_UINT32>(ids.size());
  std::memcpy(record.data(), &count, sizeof count);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::memcpy(record.data() + kInfoOffset + i * sizeof(TW_INFO), &ids[i], sizeof(TW_UINT16));
  }
  if (session->GetPrivateImageData(record) != kTwOk) return;
  auto item = [&](TW_UINT16 id) {
    std::size_t index = std::find(ids.begin(), ids.end(), id) - ids.begin();
    TW_UINT32 value = 0;
    std::memcpy(&value, record.data() + kInfoOffset + index * sizeof(TW_INFO) + kItemOffset, sizeof value);
    return value;
  };
  info.PagesScanned = static_cast<std::int32_t>(item(TWEI_PAGENUMBER));
  info.ActiveSide = item(TWEI_PAGESIDE) == TWCS_BOTTOM ? 1 : 0;
  if (long_form && info.Value != 0) {
    const std::array<std::uint32_t, 7> ext{item(TWEI_DOCUMENTNUMBER),
                                           item(TWEI_PAPERCOUNT),
                                           item(TWEI_PAGENUMBER),
                                           item(TWEI_PAGESIDE) == TWCS_BOTTOM ? 1u : 0u,
                                           item(TWEI_FRAMENUMBER),
                                           item(TWEI_PIXELFLAVOR) == TWPF_VANILLA ? 1u : 0u,
                                           item(TWEI_PATCHCODE)};
    // Bounded by the buffer the caller registered: a smaller one gets nothing.
    WriteValueRecord(info.Value, std::as_bytes(std::span(ext)));
  }
}

// Takes the source from open to a page ready for transfer: private settings, enable, wait, memory
// set-up. When the wait brings no page it disables the source and clears m_bEnabled, so that the
// next Start repeats the whole sequence.
_JLSTATUS CTWAINwrap::EnableAndWait(CTWAINSession& session, _JLSCANINFO& info) {
  auto send = [&](TW_UINT16 message, std::int32_t value) {
    // Only kTwBummer gives up the session here; any other answer to a setting is let pass.
    if (session.SendPrivateUIMessage(message, static_cast<std::uint32_t>(value)) != kTwBummer) return true;
    session.CloseAndUnload();
    session.Reset();
    return false;
  };
  if (!send(MSG_DS_UI_SCANDIRECTION, info.ScanDirection)) return JLHARDWARE_STATUS_FAIL;
  if (info.RawDataFormat != 0 && !send(MSG_DS_UI_RAWFORMAT, info.RawDataFormat)) return JLHARDWARE_STATUS_FAIL;
  platform::Event event;
  _JLSTATUS enabled = MapTWAINStatus(session.Enable(&event));
  // A source that did not enable is back where it was: the next Start must
  // enable it again rather than read from a source that is not scanning.
  if (enabled != JLHARDWARE_STATUS_OK) return enabled;
  m_bEnabled = true;
  m_bJobEnded = false;
  TwStatus failure = kTwOk;
  PageWait waited = WaitForPage(session, event, m_idleLimitMs, failure);
  if (waited != PageWait::kReady) {
    _LogFmtWarn("Start: no page (wait ended %d, source status 0x%X)", static_cast<int>(waited), failure);
    session.Disable();
    m_bEnabled = false;
    if (waited != PageWait::kFailed) return JLHARDWARE_STATUS_USERCANCEL;
    _JLSTATUS mapped = MapTWAINStatus(failure);
    // A failed wait whose status maps to OK still brought no page, so OK must not leave here.
    return mapped == JLHARDWARE_STATUS_OK ? JLHARDWARE_STATUS_FAIL : mapped;
  }
  TW_SETUPMEMXFER setup{};
  session.GetSetupMemXfer(setup);
  return JLHARDWARE_STATUS_OK;
}

// Turns the source's image info into the caller's row layout and resets the counters that Read
// runs on. The resets happen even when the description failed, so the previous page's byte counts
// do not carry over. It must run before the first Read of each page.
_JLSTATUS CTWAINwrap::DescribePage(CTWAINSession& session, _JLSCANINFO& info) {
  TW_IMAGEINFO image{};
  _JLSTATUS status = MapTWAINStatus(session.GetImageInfo(image));
  m_bPageCompressed = false;
  m_bPageLengthKnown = true;
  if (status == JLHARDWARE_STATUS_OK) {
    // The source's numbers size the caller's rows: refuse what can't be a page
    // (a length of -1 is the standard's "not known before the end").
    std::optional<std::int32_t> row = AlignedRowBytes(image.BitsPerPixel, image.ImageWidth);
    if (!row || image.ImageLength < -1 || image.ImageLength == 0) {
      _LogFmtError("Start: the source describes %d x %d pixels of %d bits", image.ImageWidth, image.ImageLength,
                   image.BitsPerPixel);
      status = JLHARDWARE_STATUS_FAIL;
    } else {
      info.WidthPixels = image.ImageWidth;
      info.Lines = image.ImageLength;
      info.PixelBits = image.BitsPerPixel;
      info.WidthBytes = *row;
      switch (image.PixelType) {
        case TWPT_BW: info.DataType = JLSCANMODE_BITONAL; break;
        case TWPT_GRAY: info.DataType = image.BitsPerPixel <= 8 ? JLSCANMODE_GREY : JLSCANMODE_GREY16; break;
        case TWPT_RGB: info.DataType = image.BitsPerPixel <= 24 ? JLSCANMODE_COLOR : JLSCANMODE_COLOR48; break;
        default: break;
      }
      if (image.Compression == TWCP_JPEG) {
        info.Compression |= 1;
      } else {
        info.Compression = 0;
      }
      m_bPageCompressed = image.Compression != TWCP_NONE;
      // Compressed data has no byte count known beforehand, so only an uncompressed page with a
      // positive length ends by count; the others wait for TWRC_XFERDONE.
      m_bPageLengthKnown = image.ImageLength > 0 && !m_bPageCompressed;
    }
  }
  info.LinesScanned = 0;
  // Assumes that duplex sides alternate: after a page on side 0 comes side 1. It stands before
  // ReadExtendedInfo so that the source's own answer overrides it.
  if (info.PagesScanned != 0 && info.Duplex != 0) info.ActiveSide = info.ActiveSide != 0 ? 0 : 1;
  ReadExtendedInfo(info);
  ReadDuplexStateOf(*this, session, info);
  m_ulBytesRead = 0;
  // Widened before multiplying, and an unknown length of -1 counts as 0. For example, 3300 lines
  // of 2552 bytes make 8421600.
  m_ulPageBytes = std::uint64_t(std::max(info.Lines, 0)) * std::uint64_t(std::max(info.WidthBytes, 0));
  m_ulSourceRowBytes = 0;
  m_bPageDone = false;
  return status;
}

// Only the first page of a batch enables the source; while Finish leaves m_bEnabled set, later
// calls go straight to describing the next page.
_JLSTATUS CTWAINwrap::Start(_JLSCANINFO& info) {
  auto session = Session();
  if (!session) return JLHARDWARE_STATUS_FAIL;
  if (m_bEnabled && session->last_message() == MSG_CLOSEDSREQ) {
    // Asked to close between two pages of the batch: it ends here.
    CancelScan();
    return JLHARDWARE_STATUS_USERCANCEL;
  }
  if (!m_bEnabled) {
    if (_JLSTATUS status = EnableAndWait(*session, info); status != JLHARDWARE_STATUS_OK) return status;
  }
  return DescribePage(*session, info);
}

// Moves a delivered block from the source's row stride to WidthBytes, then swaps the colours.
// WidthBytes must be positive, which Read checks first, because the byte count is divided by it.
// The result is empty if the rows cannot be placed.
std::optional<std::uint64_t> CTWAINwrap::PlaceRows(const _JLSCANINFO& info, std::uint8_t* buffer, std::size_t size,
                                                   std::uint32_t written, std::uint32_t source_row) {
  const std::size_t row = static_cast<std::size_t>(info.WidthBytes);
  if (source_row == 0) source_row = static_cast<std::uint32_t>(row);
  if (m_ulSourceRowBytes == 0) m_ulSourceRowBytes = source_row;
  // Bytes of a row that hold pixels, padding left out: 2550 pixels of 1 bit need (2550 + 7) / 8 =
  // 319.
  const std::size_t pixel_bytes =
      std::min<std::size_t>(row, (std::size_t(std::max(info.PixelBits, 0)) * std::max(info.WidthPixels, 0) + 7) / 8);
  std::optional<std::size_t> placed = PlaceSourceRows({buffer, size}, written, source_row, row, pixel_bytes);
  if (!placed) return std::nullopt;
  SwapRedBlue(buffer, *placed / row, row, row, info.PixelBits);
  return *placed;
}

// Asks the source for one block and, unless the page is compressed, lays its rows out in the
// caller's buffer, so the return value counts bytes in the caller's layout. A page of known length
// ends when its bytes are all in, or earlier on TWRC_XFERDONE; other pages end only on
// TWRC_XFERDONE. When the count ends the page, the following call reports end_of_page without
// another transfer.
std::uint32_t CTWAINwrap::Read(_JLSCANINFO& info, void* buffer, std::int32_t size, _JLSTATUS& status,
                               bool& end_of_page) {
  end_of_page = false;
  auto fail = [&](_JLSTATUS failed, const char* why) {
    _LogFmtError("Read: %s", why);
    // Finish reads m_lLastReadStatus: a failure in the last block keeps the batch from being
    // reported as complete.
    m_lLastReadStatus = status = failed;
    return 0u;
  };
  auto session = Session();
  if (!session) return fail(JLHARDWARE_STATUS_FAIL, "no source");
  const bool ends_by_length = m_bPageLengthKnown && !m_bPageCompressed;
  if (m_bPageDone || (ends_by_length && m_ulBytesRead >= m_ulPageBytes)) {
    end_of_page = true;
    return 0;
  }
  if (buffer == nullptr || size <= 0) return fail(JLHARDWARE_STATUS_FAIL, "no buffer");
  // A source that asked to be closed has given up the page: no more blocks.
  if (session->last_message() == MSG_CLOSEDSREQ) return fail(JLHARDWARE_STATUS_USERCANCEL, "the source asked to close");
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  const std::int64_t row = info.WidthBytes;
  std::uint32_t length = static_cast<std::uint32_t>(size);
  if (!m_bPageCompressed) {
    if (row <= 0) return fail(JLHARDWARE_STATUS_FAIL, "no row length");
    const std::uint64_t source_row = m_ulSourceRowBytes != 0 ? m_ulSourceRowBytes : std::uint64_t(row);
    // The buffer must hold the rows both as delivered and as placed, so the larger stride decides.
    // With 10000 bytes, WidthBytes 1000 and a source stride of 1024, 9 rows fit: 9216 bytes are
    // asked for and 9000 returned.
    std::uint64_t rows = std::uint64_t(size) / std::max<std::uint64_t>(std::uint64_t(row), source_row);
    // Never more rows than the page has left.
    if (ends_by_length) rows = std::min(rows, (m_ulPageBytes - m_ulBytesRead) / std::uint64_t(row));
    if (rows == 0) return fail(JLHARDWARE_STATUS_FAIL, "the buffer holds no whole row");
    length = static_cast<std::uint32_t>(rows * source_row);
  }
  TW_IMAGEMEMXFER block{};
  block.Memory = {TWMF_APPOWNS | TWMF_POINTER, length, buffer};
  const TwStatus answer = session->TransferMemory(block);
  if (_JLSTATUS mapped = MapTWAINStatus(answer); mapped != JLHARDWARE_STATUS_OK) return fail(mapped, "the source failed the block");
  // Tested on the raw answer, because the mapping has already folded done into OK.
  const bool done = answer == TWRC_XFERDONE;
  const TW_UINT32 written = block.BytesWritten;
  // A block that brings nothing and does not end the page is a stalled source.
  if (written == 0 && !done) return fail(JLHARDWARE_STATUS_FAIL, "the source delivered an empty block");
  std::uint64_t delivered = written;
  if (!m_bPageCompressed) {
    std::optional<std::uint64_t> placed = PlaceRows(info, bytes, std::size_t(size), written, block.BytesPerRow);
    if (!placed) return fail(JLHARDWARE_STATUS_FAIL, "the source's rows do not fit the page's");
    delivered = *placed;
  }
  m_ulBytesRead += delivered;
  // The largest bound wins. When the length is unknown m_ulPageBytes is 0 and the other two
  // decide: rows of 2552 bytes allow 638 MiB, while rows of 100 bytes would allow only 25 MiB, so
  // the 64 MiB floor applies.
  const std::uint64_t open_ended_limit =
      std::max({4 * m_ulPageBytes, kMaxOpenEndedRows * std::uint64_t(std::max<std::int64_t>(row, 0)), kMinOpenEndedPage});
  if (!ends_by_length && m_ulBytesRead > open_ended_limit) {
    return fail(JLHARDWARE_STATUS_FAIL, "the page never ends");
  }
  info.LinesScanned = row > 0 ? ClampToInt32(m_ulBytesRead / std::uint64_t(row)) : 0;
  if (done) {
    if (ends_by_length) m_ulBytesRead = m_ulPageBytes;
    m_bPageDone = true;
    end_of_page = true;
    ReadExtendedInfo(info);
  }
  m_lLastReadStatus = status = JLHARDWARE_STATUS_OK;
  return static_cast<std::uint32_t>(delivered);
}

// Closes the current page and decides whether the batch goes on. With more pages pending the
// source stays enabled for the next Start; otherwise it is disabled. info.Value becomes 1 only
// when the batch ran out with both the last Read and the end of the transfer in order.
_JLSTATUS CTWAINwrap::Finish(_JLSCANINFO& info) {
  info.Value = 0;
  auto session = Session();
  if (!session) return JLHARDWARE_STATUS_FAIL;
  if (info.ScanDirection > 100 &&
      session->SendPrivateUIMessage(MSG_DS_UI_SCANDIRECTION, static_cast<std::uint32_t>(info.ScanDirection)) ==
          kTwBummer) {
    session->CloseAndUnload();
    session->Reset();
    return JLHARDWARE_STATUS_FAIL;
  }
  if (session->last_message() == MSG_CLOSEDSREQ) {
    // The source asked to be closed during the page: the batch ends here,
    // its pending pages dropped, the source disabled and ready for the next.
    _LogFmtWarn("Finish: the source asked to close; the batch ends");
    CancelScan();
    info.Endorser = 0;
    return JLHARDWARE_STATUS_USERCANCEL;
  }
  bool more = false;
  std::uint32_t end_of_job = 0;
  TwStatus ended = session->EndTransfer(more, end_of_job);
  m_bMorePending = ended == kTwOk && more;
  info.Endorser = ended == kTwOk ? static_cast<std::int32_t>(end_of_job) : 0;
  _JLSTATUS status = MapTWAINStatus(ended);
  if (m_bMorePending && status == JLHARDWARE_STATUS_OK) return JLHARDWARE_STATUS_OK;
  m_bEnabled = false;
  if (status == JLHARDWARE_STATUS_OK && m_lLastReadStatus == JLHARDWARE_STATUS_OK) {
    m_bJobEnded = true;
    info.Value = 1;
  }
  session->Disable();
  return status;
}

// Steps the source down in TWAIN's order: end the current transfer, drop the pending ones,
// disable. The results of these calls are ignored and the flags are set even without a session, so
// the next Start enables afresh.
_JLSTATUS CTWAINwrap::CancelScan() {
  if (auto session = Session()) {
    bool more = false;
    std::uint32_t end_of_job = 0;
    session->EndTransfer(more, end_of_job);
    session->ResetTransfers();
    session->Disable();
  }
  m_bEnabled = false;
  m_bMorePending = false;
  m_bJobEnded = true;
  return JLHARDWARE_STATUS_OK;
}

// During a batch the pending flag answers, and after a completed or cancelled one the feeder
// counts as empty, both without asking the source. Otherwise the feeder capabilities are read.
_JLSTATUS CTWAINwrap::GetADFStatus() {
  if (m_bEnabled) return m_bMorePending ? JLHARDWARE_STATUS_ADF_PAGE : JLHARDWARE_STATUS_ADF_EMPTY;
  if (m_bJobEnded) return JLHARDWARE_STATUS_ADF_EMPTY;
  auto session = Session();
  if (!session) return JLHARDWARE_STATUS_FAIL;
  TwStatus status = kTwOk;
  std::optional<bool> enabled = ReadBool(*session, CAP_FEEDERENABLED, &status);
  if (status == kTwBummer) return MapTWAINStatus(status);
  // A feeder that is off or unreadable counts as having a page; below, too, only a definite false
  // means empty.
  if (enabled != true) return JLHARDWARE_STATUS_ADF_PAGE;
  std::optional<bool> loaded = ReadBool(*session, CAP_FEEDERLOADED, &status);
  if (status == kTwBummer) return MapTWAINStatus(status);
  return loaded == false ? JLHARDWARE_STATUS_ADF_EMPTY : JLHARDWARE_STATUS_ADF_PAGE;
}
