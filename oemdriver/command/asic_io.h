// CAsicIO: the command layer over the USB bridge. It owns its transport,
// runs the three exchange forms (command, image, and the single exchange of
// enumeration and opening), and opens, checks and closes its device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "oemdriver/command/device_note.h"
#include "oemdriver/command/io_object.h"
#include "oemdriver/transport/nt96226.h"

namespace oem {

// Whether an enumerated device is one the library supports (by its record
// with vendor and product ids filled in).
using SupportedDevicePredicate = std::function<bool(const FullDeviceRecord&)>;
bool IsDune9xDevice(const FullDeviceRecord& record);

class CAsicIO : public IoObject {
 public:
  CAsicIO();
  ~CAsicIO() override;

  bool InitializeDevice(const FullDeviceRecord& record) override;
  void TerminateDevice() override;
  bool CheckDevice() override;

  bool DoIo(const CommandBlock& command, std::span<std::uint8_t> receive,
            std::span<const std::uint8_t> send) override;
  bool DoImage(const CommandBlock& command, std::span<std::uint8_t> receive,
               std::span<const std::uint8_t> send) override;
  bool GetButtonStatus(ButtonRecord& record) override;
  std::int32_t CallTransportHook(TransportHook hook, std::span<std::uint8_t> buffer) override;

  // One exchange without a command object: the block alone, then its data
  // in or out in a second transfer, then the status word. A nonzero status
  // word fetches the sense, which clears and logs the condition.
  static bool DoSimpleIo(CNT96226& transport, std::int32_t handle, const CommandBlock& command,
                         std::span<std::uint8_t> receive, std::span<const std::uint8_t> send = {});

  // Enumerates the attached devices with a transport of its own and probes
  // each under its lock event, side by side (a stalled device costs the list
  // one time-out, however many stall): full device records of the supported
  // ones that answered, in the order the bridge reported them.
  static std::vector<FullDeviceRecord> GetDeviceList(const IoTimings& timings = {},
                                                     const SupportedDevicePredicate& supported = IsDune9xDevice);

  // The handle of the device opened last in this process.
  static std::int32_t LastOpenedDeviceHandle() { return s_LastOpenedDeviceHandle.load(); }

  CNT96226& Transport() { return *m_Transport; }
  std::int32_t DeviceHandle() const { return m_DeviceHandle; }
  std::uint32_t StatusWord() const { return m_StatusWord; }

 private:
  bool InitializeDeviceOnce(const FullDeviceRecord& record, bool may_enumerate);
  // One vendor-library step, tried three times with a pause between tries;
  // throws IoFailure{2023} after the third failure.
  template <typename Step>
  bool Tries(Step step, const char* error_line, bool throw_on_failure);
  std::uint32_t ReadStatusWord(const char* error_line);
  void EvaluateStatusWord(const CommandBlock& command);

  std::unique_ptr<CNT96226> m_Transport;
  // What this process knows of the open device, for the others.
  DeviceNote m_Note;
  std::int32_t m_DeviceHandle = 0;
  std::uint32_t m_StatusWord = 0;
  std::vector<std::uint8_t> m_SendBuffer;

  static std::atomic<std::int32_t> s_LastOpenedDeviceHandle;
};

// The transport factory of the device list: a CAsicIO opened on the record,
// or none when opening fails or raises.
std::unique_ptr<IoObject> CreateAsicIO(const FullDeviceRecord& record, const IoTimings& timings = {});

}  // namespace oem
