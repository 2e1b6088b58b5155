// The scan settings the caller sets between jobs: the scan window with
// whether it passed the check, the device gamma tables, the scan-length
// tuning, the strip colour and the batch limits. A running job freezes them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "oemdriver/model/scan_parameter.h"

namespace oem {

inline constexpr std::size_t kTunePortions = 4;

struct ScanLengthTuning {
  std::array<std::uint16_t, kTunePortions> lines{};
  std::array<std::uint16_t, kTunePortions> direction{};
};

class ScanSettings {
 public:
  ScanSettings() { Reset(); }
  ScanSettings(const ScanSettings&) = delete;
  ScanSettings& operator=(const ScanSettings&) = delete;

  // What InitializeDriver leaves: no window, identity tables, no limits.
  void Reset();

  // The window as last given, and whether it passed the check.
  ScanParameter Parameter() const;
  void StoreParameter(const ScanParameter& parameter, bool accepted);
  // The window a job may scan: none when the last one given was refused.
  std::optional<ScanParameter> AcceptedParameter() const;

  GammaTables Gamma() const;
  // Stores a table; true when it differed (and the changed flag is set).
  bool StoreGamma(std::size_t index, const GammaTable& table);
  bool GammaDiffers(std::size_t index, const GammaTable& table) const;
  bool GammaChanged() const;
  void SetGammaChanged(bool changed);

  ScanLengthTuning Tuning() const;
  void StoreTuning(std::size_t portion, std::uint16_t direction, std::uint16_t lines);

  std::uint16_t StripColor() const;
  void StoreStripColor(std::uint16_t color);

  BatchScanParameter Batch() const;
  void StoreBatch(const BatchScanParameter& batch);

 private:
  mutable std::mutex mutex_;
  ScanParameter parameter_{};
  bool accepted_ = false;
  GammaTables gamma_{};
  bool gamma_changed_ = true;
  ScanLengthTuning tuning_;
  std::uint16_t strip_color_ = 0;
  BatchScanParameter batch_{};
};

}  // namespace oem
