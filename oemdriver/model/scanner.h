// CScanner: the model object of the current device. It says what the model
// can do (the feature bitmap) and holds the model words the scan engine
// reads; CVireon, CVireonLite and CDuneskipper9X refine it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "oemdriver/command/io_object.h"
#include "oemdriver/model/feature_bitmap.h"

namespace oem {

inline constexpr std::size_t kNvmRecordSize = 128;
using NvmRecord = std::array<std::uint8_t, kNvmRecordSize>;

// Feature bits the library tests in the parts built so far.
namespace feature {
inline constexpr std::uint32_t kEopMarkShift = 23;
inline constexpr std::uint32_t kEopMarkShiftContinuous = 24;
inline constexpr std::uint32_t kInquiryRetry = 42;
inline constexpr std::uint32_t kExtendedInquiry = 46;
inline constexpr std::uint32_t kNoNvmRead = 40;
inline constexpr std::uint32_t kSendDateTime = 59;
inline constexpr std::uint32_t kNoNvm = 64;
}  // namespace feature

class CScanner : public TRObj {
 public:
  // Builds the bitmap from a zero-terminated list (none: no bitmap).
  explicit CScanner(std::span<const std::uint8_t> features = {});
  virtual ~CScanner();
  CScanner(const CScanner&) = delete;
  CScanner& operator=(const CScanner&) = delete;

  virtual void SetNVMData(const NvmRecord& record) { m_NVMData = record; }
  virtual void SetSpeedModeFlag(std::uint8_t flag) { m_SpeedModeFlag = flag; }
  virtual bool IsFeatureSupported(std::uint32_t bit) const { return m_Features.Has(bit); }
  virtual std::uint8_t GetSpeedModeFlag() const { return m_SpeedModeFlag; }
  virtual bool UsesEOPMarkShift() const;
  // 0 no forwarding, 1 a front multi-feed error goes to the rear page, 2 the
  // multi-feed message is forwarded.
  virtual std::uint32_t GetDuplexMultiFeedMode() const { return m_DuplexMultiFeedMode; }
  // With flag 1 the pipe unit is `lines` lines.
  virtual void GetPipeLineCount(std::uint32_t& flag, std::uint32_t& lines) const;
  virtual std::uint32_t GetDuplexTransferMode() const { return m_DuplexTransferMode; }
  virtual std::uint32_t GetFlashDataType() const { return 0; }
  virtual std::uint32_t GetEndorserCancelLevel() const { return 1; }

  std::uint32_t BaseBlockSize() const { return m_BaseBlockSize; }
  bool ContinuousFeed() const { return m_ContinuousFeed != 0; }
  const NvmRecord& NVMData() const { return m_NVMData; }

 protected:
  NvmRecord m_NVMData{};
  std::uint8_t m_SpeedModeFlag = 1;
  std::uint32_t m_BaseBlockSize = 65536;
  // Nothing in the library sets it; kept as a model default.
  std::uint8_t m_ContinuousFeed = 0;
  std::uint32_t m_DuplexTransferMode = 0;
  std::uint32_t m_DuplexMultiFeedMode = 0;

 private:
  FeatureBitmap m_Features;
};

// Models with separate front, rear and background lists and rear mirroring.
class CVireon : public CScanner {
 public:
  explicit CVireon(std::span<const std::uint8_t> features = {}) : CScanner(features) {}

  bool RearMirroringEnabled() const { return m_RearMirroringEnabled != 0; }
  bool FrontMirrorPending() const { return m_FrontMirrorPending != 0; }
  bool RearMirrorEnabled() const { return m_RearMirrorEnabled != 0; }
  double FrontToRearOffset() const { return m_FrontToRearOffset; }

 protected:
  std::uint8_t m_RearMirroringEnabled = 0;
  std::uint8_t m_FrontMirrorPending = 0;
  std::uint8_t m_RearMirrorEnabled = 0;
  // Front-to-rear offset in 1/300 inch.
  double m_FrontToRearOffset = 0.0;
};

class CVireonLite : public CVireon {
 public:
  explicit CVireonLite(std::span<const std::uint8_t> features = {}) : CVireon(features) {}
  void GetPipeLineCount(std::uint32_t& flag, std::uint32_t& lines) const override;
};

class CDuneskipper9X : public CVireonLite {
 public:
  CDuneskipper9X();
};

// The factory of the supported-device table; throws std::bad_alloc.
std::unique_ptr<CScanner> CreateDuneskipper9X();

}  // namespace oem
