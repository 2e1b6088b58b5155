// CScanner: the model object of the current device. It says what the model
// can do (the feature bitmap), derives the working scan window from the
// caller's, builds the SET WINDOW descriptor and the image-process stage
// lists, and holds the model words the scan engine reads; CVireon,
// CVireonLite and CDuneskipper9X refine it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "oemdriver/command/io_object.h"
#include "oemdriver/model/feature_bitmap.h"
#include "oemdriver/model/inquiry_data.h"
#include "oemdriver/model/scan_geometry.h"
#include "oemdriver/model/scan_parameter.h"
#include "oemdriver/model/stage_blocks.h"
#include "oemdriver/model/window_descriptor.h"

namespace oem {

inline constexpr std::size_t kNvmRecordSize = 128;
using NvmRecord = std::array<std::uint8_t, kNvmRecordSize>;

// Feature bits by what they switch.
namespace feature {
inline constexpr std::uint32_t kYcc150 = 1, kYcc200 = 2, kYcc300 = 3, kYcc600 = 4, kYccAny = 5;
inline constexpr std::uint32_t kYccIdentityGamma = 6, kYccAbility = 7;
inline constexpr std::uint32_t kBackgroundLines = 9;
inline constexpr std::uint32_t kDeviceContinuous = 12;
inline constexpr std::uint32_t kRearBySimplexDuplex = 15;
inline constexpr std::uint32_t kBackgroundWindowWidth = 20;
inline constexpr std::uint32_t kDeviceContinuous2 = 21;
inline constexpr std::uint32_t kEopMarkShift = 23;
inline constexpr std::uint32_t kEopMarkShiftContinuous = 24;
inline constexpr std::uint32_t kDropoutAllChannels = 28;
inline constexpr std::uint32_t kTransferAlignment = 29;
inline constexpr std::uint32_t kHalftonePatternsDirect = 31;
inline constexpr std::uint32_t kBlockSizeFixed = 32;
inline constexpr std::uint32_t kWidenWindow = 33;
inline constexpr std::uint32_t kNoInversion = 34;
inline constexpr std::uint32_t kHalftoneGray = 39;
inline constexpr std::uint32_t kNoNvmRead = 40;
inline constexpr std::uint32_t kInquiryRetry = 42;
inline constexpr std::uint32_t kSoftwareGamma = 44;
inline constexpr std::uint32_t kExtendedInquiry = 46;
inline constexpr std::uint32_t kNoExtParam5 = 51;
inline constexpr std::uint32_t kNoDuplexDoubling = 52;
inline constexpr std::uint32_t kContinuousBatch = 53;
inline constexpr std::uint32_t kPreviewSpeedBit = 54;
inline constexpr std::uint32_t kNoAdfLengthCorrection = 55;
inline constexpr std::uint32_t kSendDateTime = 59;
inline constexpr std::uint32_t kModelBuildsConversion = 63;
inline constexpr std::uint32_t kNoNvm = 64;
}  // namespace feature

// Kinds of GetImageProcessList.
enum class ListKind : std::uint32_t { kFront = 0, kRear = 1, kBackgroundFront = 2, kBackgroundRear = 3 };

class CScanner : public TRObj {
 public:
  // Builds the bitmap from a zero-terminated list (none: no bitmap).
  explicit CScanner(std::span<const std::uint8_t> features = {});
  virtual ~CScanner();
  CScanner(const CScanner&) = delete;
  CScanner& operator=(const CScanner&) = delete;

  // The stage list of a kind: the count and the first entry, or 0 and null.
  // Entries point into the model and stay valid until the next SetScanWindow.
  virtual void GetImageProcessList(std::uint32_t kind, std::uint32_t& count, const ImageProcessEntry*& list) const;
  virtual void SetNVMData(const NvmRecord& record) { m_NVMData = record; }
  virtual void SetSpeedModeFlag(std::uint8_t flag) { m_SpeedModeFlag = flag; }
  virtual std::uint32_t GetTransferBlockSize() const;
  virtual bool IsFeatureSupported(std::uint32_t bit) const { return m_Features.Has(bit); }
  virtual std::uint8_t GetSpeedModeFlag() const { return m_SpeedModeFlag; }
  virtual bool UsesEOPMarkShift() const;
  virtual std::uint32_t GetLineAlignment() const;
  // 0 no forwarding, 1 a front multi-feed error goes to the rear page, 2 the
  // multi-feed message is forwarded.
  virtual std::uint32_t GetDuplexMultiFeedMode() const { return m_DuplexMultiFeedMode; }
  // With flag 1 the pipe unit is `lines` lines.
  virtual void GetPipeLineCount(std::uint32_t& flag, std::uint32_t& lines) const;
  virtual std::uint32_t GetDuplexTransferMode() const { return m_DuplexTransferMode; }
  virtual std::uint32_t GetFlashDataType() const { return 0; }
  virtual std::uint32_t GetEndorserCancelLevel() const { return 1; }
  // Reshapes one channel's gamma table for the window (colour dropout).
  virtual void AdjustToneCurve(GammaTable& table, std::uint32_t channel, const ScanParameter& window) const;
  // Copies the device's gamma tables into the software-gamma blocks.
  virtual void UpdateSWGammaTable(const GammaTables& tables);
  virtual void AdjustScanParameter();
  virtual void BuildImageProcessLists();
  virtual void BuildBackgroundProcessLists();

  // The INQUIRY record of the device this model drives, stored at opening.
  void SetInquiryData(const InquiryData& inquiry) { m_Inquiry = inquiry; }
  const InquiryData& Inquiry() const { return m_Inquiry; }

  // Takes the caller's window and the device gamma tables, then adjusts the
  // window and builds the stage lists. False when a list would overflow (the
  // lists are then incomplete and the job must not run).
  bool SetScanWindow(const ScanParameter& requested, const GammaTables& device_gamma);
  void GetWorkingScanParameter(ScanParameter& out) const { out = m_Working; }
  const ScanParameter& WorkingScanParameter() const { return m_Working; }
  const ScanParameter& RequestedScanParameter() const { return m_Requested; }
  const ScanGeometry& Geometry() const { return m_Geometry; }
  bool ListsComplete() const { return m_ListsComplete; }

  // The 71-byte descriptor of any window record, and of the working window.
  WindowDescriptor GetWindowDescriptor(const ScanParameter& window) const;
  WindowDescriptor BuildWindowDescriptor() const { return GetWindowDescriptor(m_Working); }

  // Pixel-count alignment of a window (1 where the device names none).
  std::uint32_t GetPixelAlignment(const ScanParameter& window) const;
  std::uint32_t GetTransferPixelAlignment(const ScanParameter& window) const;

  std::uint32_t BaseBlockSize() const { return m_BaseBlockSize; }
  bool ContinuousFeed() const { return m_ContinuousFeed != 0; }
  const NvmRecord& NVMData() const { return m_NVMData; }

 protected:
  const GammaTable& DeviceGamma(std::size_t table) const { return m_DeviceGamma[table]; }
  const GammaTables& DeviceGammaTables() const { return m_DeviceGamma; }
  // Writes a software-gamma block from the device tables for a mode and a
  // colour filter (front tables 1-3, rear tables 5-7).
  void FillSoftwareGamma(StageBlock& front, StageBlock& rear, std::uint8_t mode, std::uint8_t color_filter,
                         std::uint32_t pixels, bool base_tables) const;

  ScanParameter m_Requested{};
  ScanParameter m_Working{};
  NvmRecord m_NVMData{};
  std::uint8_t m_SpeedModeFlag = 1;
  std::uint32_t m_BaseBlockSize = 65536;
  // Nothing in the library sets it; kept as a model default.
  std::uint8_t m_ContinuousFeed = 0;
  std::uint32_t m_DuplexTransferMode = 0;
  std::uint32_t m_DuplexMultiFeedMode = 0;
  ScanGeometry m_Geometry{};
  StageList m_Front, m_Rear, m_BackgroundFront, m_BackgroundRear;
  StageBlocks m_Blocks;
  StageBlocks m_BackgroundBlocks;
  bool m_ListsComplete = true;

 private:
  FeatureBitmap m_Features;
  InquiryData m_Inquiry;
  GammaTables m_DeviceGamma = IdentityGammaTables();
};

// Models with separate front, rear and background lists, a full-width 300-dpi
// engine and rear mirroring.
class CVireon : public CScanner {
 public:
  explicit CVireon(std::span<const std::uint8_t> features = {});
  ~CVireon() override = default;

  void GetImageProcessList(std::uint32_t kind, std::uint32_t& count, const ImageProcessEntry*& list) const override;
  void UpdateSWGammaTable(const GammaTables& tables) override;
  void AdjustScanParameter() override;
  void BuildImageProcessLists() override;
  void BuildBackgroundProcessLists() override;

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
  void AdjustToneCurve(GammaTable& table, std::uint32_t channel, const ScanParameter& window) const override;
};

// The factory of the supported-device table; throws std::bad_alloc.
std::unique_ptr<CScanner> CreateDuneskipper9X();

}  // namespace oem
