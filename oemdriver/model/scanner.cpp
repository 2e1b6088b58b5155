// The model classes' construction and their small operations.
#include "oemdriver/model/scanner.h"

#include "oemdriver/model/feature_lists.h"

namespace oem {

namespace {
constexpr std::uint32_t kVireonLitePipeLines = 80;
constexpr std::uint32_t kDuneskipper9XBlockSize = 0x200000;
}  // namespace

CScanner::CScanner(std::span<const std::uint8_t> features) {
  if (!features.empty()) m_Features = FeatureBitmap(features);
}

CScanner::~CScanner() {
  m_ErrorCode = 0;
  m_Reserved = 0;
}

bool CScanner::UsesEOPMarkShift() const {
  return IsFeatureSupported(feature::kEopMarkShift) ||
         (IsFeatureSupported(feature::kEopMarkShiftContinuous) && ContinuousFeed());
}

void CScanner::GetPipeLineCount(std::uint32_t& flag, std::uint32_t& lines) const {
  flag = 0;
  lines = 0;
}

void CVireonLite::GetPipeLineCount(std::uint32_t& flag, std::uint32_t& lines) const {
  flag = 1;
  lines = kVireonLitePipeLines;
}

CDuneskipper9X::CDuneskipper9X() : CVireonLite(kDuneskipper9XFeatures) {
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
