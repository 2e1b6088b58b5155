// The stored scan settings.
#include "oemdriver/driver/scan_settings.h"

namespace oem {

// Keeps the settings behind one mutex: each method locks it for a single read or write, and the
// getters return copies, so no caller holds a reference into the guarded data. Two calls in a row
// are not atomic together. Reset also marks the gamma tables changed, so they count as new
// afterwards even if they were identity tables before.
void ScanSettings::Reset() {
  std::lock_guard lock(mutex_);
  parameter_ = {};
  accepted_ = false;
  gamma_ = IdentityGammaTables();
  gamma_changed_ = true;
  tuning_ = {};
  strip_color_ = 0;
  batch_ = {};
}

ScanParameter ScanSettings::Parameter() const {
  std::lock_guard lock(mutex_);
  return parameter_;
}

void ScanSettings::StoreParameter(const ScanParameter& parameter, bool accepted) {
  std::lock_guard lock(mutex_);
  // Both members change under one lock, so AcceptedParameter cannot pair a new window with the old
  // verdict.
  parameter_ = parameter;
  accepted_ = accepted;
}

std::optional<ScanParameter> ScanSettings::AcceptedParameter() const {
  std::lock_guard lock(mutex_);
  if (!accepted_) return std::nullopt;
  return parameter_;
}

GammaTables ScanSettings::Gamma() const {
  std::lock_guard lock(mutex_);
  return gamma_;
}

bool ScanSettings::StoreGamma(std::size_t index, const GammaTable& table) {
  std::lock_guard lock(mutex_);
  // An equal table leaves the changed flag as it was; storing never clears it, only
  // SetGammaChanged can.
  if (gamma_[index] == table) return false;
  gamma_[index] = table;
  gamma_changed_ = true;
  return true;
}

bool ScanSettings::GammaDiffers(std::size_t index, const GammaTable& table) const {
  std::lock_guard lock(mutex_);
  return gamma_[index] != table;
}

bool ScanSettings::GammaChanged() const {
  std::lock_guard lock(mutex_);
  return gamma_changed_;
}

void ScanSettings::SetGammaChanged(bool changed) {
  std::lock_guard lock(mutex_);
  gamma_changed_ = changed;
}

ScanLengthTuning ScanSettings::Tuning() const {
  std::lock_guard lock(mutex_);
  return tuning_;
}

void ScanSettings::StoreTuning(std::size_t portion, std::uint16_t direction, std::uint16_t lines) {
  std::lock_guard lock(mutex_);
  // The portion must be below kTunePortions; TuneScanLength tests this before it calls.
  tuning_.direction[portion] = direction;
  tuning_.lines[portion] = lines;
}

std::uint16_t ScanSettings::StripColor() const {
  std::lock_guard lock(mutex_);
  return strip_color_;
}

void ScanSettings::StoreStripColor(std::uint16_t color) {
  std::lock_guard lock(mutex_);
  strip_color_ = color;
}

BatchScanParameter ScanSettings::Batch() const {
  std::lock_guard lock(mutex_);
  return batch_;
}

void ScanSettings::StoreBatch(const BatchScanParameter& batch) {
  std::lock_guard lock(mutex_);
  batch_ = batch;
}

}  // namespace oem
