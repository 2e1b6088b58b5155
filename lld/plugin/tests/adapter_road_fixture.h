// The shipped adapter module loaded by its Windows name, on the real OEM
// library and the emulated scanner: a caller of Control through the
// exports, as the HAL is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lld/interface/lld_adapter_abi.h"
#include "oemdriver/transport/tests/bridge_device_fixture.h"
#include "platform/modules/module_loader.h"
#include "platform/sync/kernel_objects.h"

namespace lld::testing {

class AdapterRoadTest : public oem::testing::BridgeDeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One Control call: its error code, and its output string in `out`.
  int Call(LldHandle handle, std::uint32_t code, const std::string* in = nullptr, std::string* out = nullptr,
           const void* buffer = nullptr, std::uint32_t size = 0, void* outBuffer = nullptr,
           std::uint32_t* outSize = nullptr);
  // A handle of the scanner (closed at the end of the test).
  LldHandle Open();
  int Lock(LldHandle handle, std::uint32_t timeout);
  std::uint32_t Status(LldHandle handle);
  // Replaces what an XPath selects in the current settings and sets them.
  void Edit(LldHandle handle, const std::string& xpath, const std::string& fragment);

  std::optional<platform::Library> adapter_;
  LldControlFunction* control_ = nullptr;
  LldReadFunction* read_ = nullptr;
  std::vector<LldHandle> handles_;
  platform::Event deviceOn_;
};

}  // namespace lld::testing
