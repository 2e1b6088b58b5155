// CScannerLLD: this model's device object, which only sets its constants.
#pragma once

#include "lld/device/oem_device.h"

namespace lld {

class CScannerLLD : public CMRVTavriumOEMLLD {
 public:
  explicit CScannerLLD(const std::string& strDevicePath, ResourceModule resources = AdapterResources());
  ~CScannerLLD() override = default;
};

}  // namespace lld
