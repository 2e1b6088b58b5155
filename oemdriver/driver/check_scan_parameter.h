// The check of a scan window against what the device and the model can do.
#pragma once

#include <optional>

#include "oemdriver/model/inquiry_data.h"
#include "oemdriver/model/scanner.h"

namespace oem {

// The reason the window is refused, or none when it may be scanned.
std::optional<const char*> CheckScanParameter(const ScanParameter& p, const InquiryData& inquiry, const CScanner& model);

}  // namespace oem
