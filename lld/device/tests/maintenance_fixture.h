// Devices for the maintenance controls: short waits, a description with
// extra controls and sensors, and helpers for the calibration polls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lld/device/tests/device_fixture.h"

namespace lld::testing {

class MaintenanceDevice : public TestDevice {
 public:
  explicit MaintenanceDevice(ResourceModule resources = AdapterResources()) : TestDevice(resources) {
    // A thread's end is waited for 30 units: 6 s here. The unit also bounds
    // the run's own start, which a loaded sanitizer build can take 50 ms for.
    m_dwWaitUnit = 200;
    // Opening a scanner another device holds shares it after this wait.
    m_dwSemaphoreTimeout = 100;
    m_TargetPoll = std::chrono::milliseconds(5);
  }
  bool HasCalibrationThread() const { return m_pCalibration != nullptr; }
};

// The description with a lamp, a load and odd controls, and sensors that
// are no feeder's paper sensor.
ResourceModule TestDescriptionResources();

struct StatusPoll {
  LLDError result = LLD_ERR_GENERIC;
  std::uint32_t code = 0xFFFFFFFF;
  std::size_t size = 0;
  std::string xml;
};

class MaintenanceFixture : public DeviceFixture {
 protected:
  // Open and locked.
  static void OpenAndLock(MaintenanceDevice& device);
  static LLDError Start(MaintenanceDevice& device, std::string* xml = nullptr);
  static StatusPoll Poll(MaintenanceDevice& device, std::uint32_t cancel = 0);
  // Polls until the run reports an end (5, 6 or 7), at most 10 s; the
  // codes seen on the way are kept in `seen`.
  static StatusPoll PollUntilEnded(MaintenanceDevice& device, std::vector<std::uint32_t>* seen = nullptr);
  // Polls until the run reports `code`, at most 10 s.
  static bool PollUntil(MaintenanceDevice& device, std::uint32_t code);
  // A string-input control with a 32-bit value.
  static LLDError ValueControl(MaintenanceDevice& device, std::uint32_t code, const std::string& text,
                               std::uint32_t value, std::size_t size = 4);

  // The FIFOs that let the fake hold a call inside the library.
  void MakeGate();
  // Returns once a call is held inside.
  void WaitEntered();
  void OpenGate();
};

}  // namespace lld::testing
