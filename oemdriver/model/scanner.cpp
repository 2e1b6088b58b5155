// The model classes' construction, their small operations, the alignments
// and the transfer block size.
#include "oemdriver/model/scanner.h"

#include <algorithm>
#include <numeric>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/model/feature_lists.h"

namespace oem {

namespace {
// Carries a scan request into the state the rest of the model reads. SetScanWindow stores the
// request and gamma tables, has the working window derived from them and then has the stage lists
// built. The line alignment and block size are computed from that working window, so they follow
// the last window set. Stage lists hold the addresses of parameter blocks and not copies, which
// lets CVireon's gamma update reach the stages without a rebuild.
constexpr std::uint32_t kVireonLitePipeLines = 80;
constexpr std::uint32_t kDuneskipper9XBlockSize = 0x200000;
constexpr std::uint8_t kGammaFormatWordPacked = 8;
}  // namespace

GammaTable IdentityGammaTable() {
  GammaTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  return table;
}

GammaTables IdentityGammaTables() {
  GammaTables tables;
  tables.fill(IdentityGammaTable());
  return tables;
}

bool StageList::Append(std::uint32_t stage, const StageBlock& block) {
  // A full list drops the stage but remembers it, so SetScanWindow can report the loss once
  // everything is built.
  if (count_ == kMaxStageEntries) {
    DebugPrint(kLogLevelCalls, "Image process list full, stage %d dropped", static_cast<int>(stage));
    overflow_ = true;
    return false;
  }
  entries_[count_].StageId = stage;
  // Only the address is kept: the block must outlive the list entry and must not move.
  entries_[count_].Params = block.data();
  ++count_;
  return true;
}

std::vector<std::uint32_t> StageList::Ids() const {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < count_; ++i) ids.push_back(entries_[i].StageId);
  return ids;
}

CScanner::CScanner(std::span<const std::uint8_t> features) {
  // An empty span leaves the map without a bitmap, which HasBitmap tells apart from a list that
  // sets no bits.
  if (!features.empty()) m_Features = FeatureBitmap(features);
}

CScanner::~CScanner() {
  m_ErrorCode = 0;
  m_Reserved = 0;
}

// The base class has no separate rear lists to offer: kinds 0 and 1 both give the front list, 2
// and 3 both the front background list. Any other kind gives a count of 0 and a null list.
void CScanner::GetImageProcessList(std::uint32_t kind, std::uint32_t& count, const ImageProcessEntry*& list) const {
  const StageList* chosen = nullptr;
  if (kind <= 1) chosen = &m_Front;
  if (kind == 2 || kind == 3) chosen = &m_BackgroundFront;
  count = chosen != nullptr ? chosen->Count() : 0;
  list = chosen != nullptr ? chosen->Entries() : nullptr;
}

bool CScanner::UsesEOPMarkShift() const {
  return IsFeatureSupported(feature::kEopMarkShift) ||
         (IsFeatureSupported(feature::kEopMarkShiftContinuous) && ContinuousFeed());
}

void CScanner::GetPipeLineCount(std::uint32_t& flag, std::uint32_t& lines) const {
  flag = 0;
  lines = 0;
}

void CScanner::AdjustToneCurve(GammaTable&, std::uint32_t, const ScanParameter&) const {}

void CScanner::UpdateSWGammaTable(const GammaTables&) {}

bool CScanner::SetScanWindow(const ScanParameter& requested, const GammaTables& device_gamma) {
  // The request and tables are stored first because the steps below take no arguments and work
  // from members. The window must be adjusted before the lists are built from it.
  m_Requested = requested;
  m_DeviceGamma = device_gamma;
  AdjustScanParameter();
  BuildImageProcessLists();
  BuildBackgroundProcessLists();
  // One dropped stage in any of the four lists makes the call return false, though the new window
  // and the shortened lists stay in place.
  m_ListsComplete = !m_Front.Overflowed() && !m_Rear.Overflowed() && !m_BackgroundFront.Overflowed() &&
                    !m_BackgroundRear.Overflowed();
  return m_ListsComplete;
}

std::uint32_t CScanner::GetPixelAlignment(const ScanParameter& window) const {
  namespace ib = inquiry_byte;
  std::uint32_t value = 1;
  switch (window.ScanMode) {
    case scan_mode::kLineart: value = m_Inquiry.Byte(ib::kBoundaryLineart); break;
    case scan_mode::kHalftone:
      // The pattern boundary applies only when the window asks for the very pattern number that
      // the INQUIRY data names.
      value = m_Inquiry.Byte(window.HTPatternNo == m_Inquiry.Byte(ib::kBoundaryPatternNo) ? ib::kBoundaryPattern
                                                                                           : ib::kBoundaryHalftone);
      break;
    case scan_mode::kGray:
      value = m_Inquiry.Byte(window.BitPerPixel == 4 ? ib::kBoundaryGray4 : ib::kBoundaryGray);
      break;
    case scan_mode::kColor3:
    case scan_mode::kColor: value = m_Inquiry.Byte(ib::kBoundaryColor); break;
    case scan_mode::kYcc: value = 2; break;
    default: value = 1; break;
  }
  // A device that names no boundary (0) aligns to single pixels; callers divide by it.
  return std::max<std::uint32_t>(value, 1);
}

// With the feature present, the alignment is the fewest pixels that fill whole bytes, such as 8 at
// one bit or 2 at four bits, and the device's own boundaries are ignored.
std::uint32_t CScanner::GetTransferPixelAlignment(const ScanParameter& window) const {
  if (!IsFeatureSupported(feature::kTransferAlignment)) return GetPixelAlignment(window);
  switch (window.ScanMode) {
    case scan_mode::kLineart:
    case scan_mode::kHalftone: return 8;
    case scan_mode::kGray: return window.BitPerPixel == 4 ? 2 : 1;
    case scan_mode::kYcc: return 2;
    default: return 1;
  }
}

std::uint32_t CScanner::GetLineAlignment() const {
  std::uint32_t value = 1;
  if (m_Inquiry.Byte(inquiry_byte::kGammaFormat) == kGammaFormatWordPacked &&
      m_Working.ScanMethod == scan_method::kDuplex && m_Working.ScanMode <= scan_mode::kColor) {
    const std::uint32_t lines = m_Inquiry.Word(inquiry_byte::kDuplexLines);
    // A device that reports 0 lines keeps the alignment of 1, so the result is never 0.
    if (lines != 0) value = lines;
  }
  // YCC needs an even number of lines, and the least common multiple keeps the duplex rule as
  // well: 1 becomes 2, 3 becomes 6 and 4 stays 4. Both rules meet when YCC was requested but the
  // working mode is at most kColor, since a working mode of kYcc skips the duplex step.
  if (m_Requested.ScanMode == scan_mode::kYcc || m_Working.ScanMode == scan_mode::kYcc) return std::lcm(value, 2u);
  return value;
}

std::uint32_t CScanner::GetTransferBlockSize() const {
  const ScanParameter& w = m_Working;
  if (w.ScanMode >= scan_mode::kJpegColorFirst && w.ScanMode <= scan_mode::kJpegGray) return m_BaseBlockSize;
  if (!IsFeatureSupported(feature::kBlockSizeFixed) && scan_method::IsAdf(w.ScanMethod)) {
    const bool batch = w.EnableBatchScan != 0;
    // Unlike in UsesEOPMarkShift, continuous feed counts here only together with batch scanning.
    if (IsFeatureSupported(feature::kEopMarkShift) ||
        (IsFeatureSupported(feature::kEopMarkShiftContinuous) && ContinuousFeed() && batch) ||
        ((w.ExtScanParam & ext_scan::kContinuousScan) != 0 && batch &&
         !IsFeatureSupported(feature::kDeviceContinuous))) {
      // Caps the block at the bytes of YRes lines: 2400 pixels at 8 bits and 300 lines give
      // 720000, below a base of 0x200000, while 24 bits give 2160000 and the base is used.
      const std::uint64_t page = static_cast<std::uint64_t>(w.PixelNum) * w.BitPerPixel / 8 * w.YRes;
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(m_BaseBlockSize, page));
    }
  }
  // The base size is meant for 24 bits per pixel and shrinks with the depth: 0x200000 becomes
  // 699050 at 8 bits.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(w.BitPerPixel) * m_BaseBlockSize / 24);
}

void CScanner::FillSoftwareGamma(StageBlock& front, StageBlock& rear, std::uint8_t mode, std::uint8_t color_filter,
                                 std::uint32_t pixels, bool base_tables) const {
  using oemdriver::imageproc::SoftwareGammaParams;
  SoftwareGammaParams f, r;
  f.BytesPerPixel = r.BytesPerPixel = mode == scan_mode::kColor ? 3 : 1;
  f.Pixel = r.Pixel = pixels;
  // A filter past blue names no table of its own: treated as none.
  const std::uint8_t c = color_filter <= 3 ? color_filter : 0;
  // Only a mode with one channel and a chosen filter uses a single table; without a filter even
  // gray takes all three.
  const bool single = (mode <= scan_mode::kGray || mode == 5 || mode >= scan_mode::kMode12) && c != 0;
  // The base model fills tables 0-2, the others the tables the stage reads (1-3).
  const std::size_t first = base_tables ? 0 : 1;
  if (single) {
    // Rear tables lie four places after the front ones, so filter 2 takes device table 2 for the
    // front and 6 for the rear.
    f.Tables[first] = DeviceGamma(c);
    r.Tables[first] = DeviceGamma(4 + c);
  } else {
    for (std::size_t k = 0; k < 3; ++k) {
      f.Tables[first + k] = DeviceGamma(1 + k);
      r.Tables[first + k] = DeviceGamma(5 + k);
    }
  }
  // Clearing first keeps values of an earlier window out of any bytes that Write leaves alone.
  front.Clear();
  rear.Clear();
  f.Write(front.data());
  r.Write(rear.data());
}

// The lists stay empty until the first window is set.
CVireon::CVireon(std::span<const std::uint8_t> features) : CScanner(features) {}

void CVireon::GetImageProcessList(std::uint32_t kind, std::uint32_t& count, const ImageProcessEntry*& list) const {
  // The order of this array is the meaning of kind, so it must not change. Rear kinds 1 and 3 get
  // their own lists here, where the base class answers with the front ones.
  const StageList* lists[] = {&m_Front, &m_Rear, &m_BackgroundFront, &m_BackgroundRear};
  const StageList* chosen = kind < 4 ? lists[kind] : nullptr;
  count = chosen != nullptr ? chosen->Count() : 0;
  list = chosen != nullptr ? chosen->Entries() : nullptr;
}

void CVireon::UpdateSWGammaTable(const GammaTables& tables) {
  using oemdriver::imageproc::SoftwareGammaParams;
  DebugPrint(kLogLevelCalls, "=> CVireon::UpdateSWGammaTable");
  // A filter past blue names no table of its own: treated as none.
  const std::uint8_t c = m_Working.ColorFilter <= 3 ? m_Working.ColorFilter : 0;
  // With a filter the table goes to slot 1, the slot FillSoftwareGamma uses for a single table
  // when base_tables is false.
  const std::size_t target = c != 0 ? 1 : 0;
  // Whichever software-gamma blocks the lists hold (the second set follows a
  // mode conversion) take the tables.
  for (StageBlock* block : {&m_Blocks.gamma_front, &m_Blocks.gamma_rear, &m_Blocks.gamma2_front, &m_Blocks.gamma2_rear}) {
    // Overwrites the table inside the existing block; list entries point at these bytes, so no
    // list has to be rebuilt.
    std::copy(tables[c].begin(), tables[c].end(), block->data() + SoftwareGammaParams::TableOffset(target));
  }
  DebugPrint(kLogLevelCalls, "<= CVireon::UpdateSWGammaTable");
}

void CVireonLite::GetPipeLineCount(std::uint32_t& flag, std::uint32_t& lines) const {
  flag = 1;
  lines = kVireonLitePipeLines;
}

CDuneskipper9X::CDuneskipper9X() : CVireonLite(kDuneskipper9XFeatures) {
  // The base constructors have already run, so these assignments replace whatever defaults they
  // set.
  m_BaseBlockSize = kDuneskipper9XBlockSize;
  m_SpeedModeFlag = 1;
  m_ContinuousFeed = 0;
  m_DuplexTransferMode = 0;
  m_RearMirroringEnabled = 1;
  m_FrontMirrorPending = 0;
  m_RearMirrorEnabled = 1;
}

std::unique_ptr<CScanner> CreateDuneskipper9X() { return std::make_unique<CDuneskipper9X>(); }

}  // namespace oem
