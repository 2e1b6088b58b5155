// The model's device object on the fake OEM library, with its state settable
// for the states only scanning and calibration reach.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "lld/device/scanner_lld.h"
#include "lld/oem/tests/oem_fixture.h"

namespace lld::testing {

class TestDevice : public CScannerLLD {
 public:
  TestDevice() : CScannerLLD(kDevicePath) {}
  explicit TestDevice(ResourceModule resources) : CScannerLLD(kDevicePath, resources) {}
  void ForceStatus(std::uint32_t status) { m_ulStatus = status; }
};

class DeviceFixture : public OemFixture {
 protected:
  void SetUp() override;

 public:
  // A control code with DWORDs as input.
  static LLDError Control(TestDevice& device, std::uint32_t code, std::initializer_list<std::uint32_t> in = {});
  static LLDError Lock(TestDevice& device, std::initializer_list<std::uint32_t> in) {
    return Control(device, LLD_CC_LOCK_SCANNER, in);
  }
  // GET_STATUS's answer (the code's result must be 0).
  static std::uint32_t ReportedStatus(TestDevice& device);
  // A string control's result and text.
  static LLDError StringControl(TestDevice& device, std::uint32_t code, std::string& text);
  static LLDError SetCurrent(TestDevice& device, const std::string& text);
};

}  // namespace lld::testing
