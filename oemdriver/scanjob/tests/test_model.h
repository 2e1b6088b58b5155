// A model of the same family as the shipped one with a feature list of the
// test's choosing, put in place of the current device's model, so that paths
// the shipped model never takes run against the emulated scanner.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "oemdriver/driver/driver_state.h"
#include "oemdriver/model/feature_lists.h"
#include "oemdriver/model/scanner.h"

namespace oem::testing {

class TestModel : public CVireonLite {
 public:
  TestModel(std::span<const std::uint8_t> features, const CScanner& shipped) : CVireonLite(features) {
    m_BaseBlockSize = shipped.BaseBlockSize();
    m_SpeedModeFlag = shipped.GetSpeedModeFlag();
    m_DuplexTransferMode = shipped.GetDuplexTransferMode();
    m_RearMirroringEnabled = 1;
    m_RearMirrorEnabled = 1;
    SetInquiryData(shipped.Inquiry());
    SetNVMData(shipped.NVMData());
  }
};

// The shipped model's features and `extra` ones, without `dropped` ones.
inline std::vector<std::uint8_t> ShippedFeaturesAnd(std::initializer_list<std::uint8_t> extra,
                                                    std::initializer_list<std::uint8_t> dropped = {}) {
  std::vector<std::uint8_t> list;
  for (const std::uint8_t bit : kDuneskipper9XFeatures) {
    if (bit != 0 && std::find(dropped.begin(), dropped.end(), bit) == dropped.end()) list.push_back(bit);
  }
  for (const std::uint8_t bit : extra) list.push_back(bit);
  list.push_back(0);
  return list;
}

// Replaces the current device's model; the list must outlive the model.
inline void UseTestModel(const std::vector<std::uint8_t>& features) {
  DriverState& driver = Driver();
  DeviceNode* node = driver.device_list->FindByName("");
  auto model = std::make_unique<TestModel>(features, *node->model);
  node->model = std::move(model);
  driver.SetCurrent(node);
}

}  // namespace oem::testing
