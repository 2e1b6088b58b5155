// CNT96226: the USB bridge library "NvUSBScan.dll" loaded by name, its NvUSB_
// entry points bound, the device handles found by enumeration, and the seven
// primitives the command layer builds its exchanges from.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "oemdriver/transport/image_info.h"
#include "platform/modules/module_loader.h"
#include "platform/usb_bridge/nvusb_abi.h"

namespace oem {

// Which bridge entry point a call went to (for the call observer).
enum class BridgeEntry { kEnum, kConnect, kIsAvailable, kGetData, kSetData, kMemoryRead, kTimeOutSet };

// One finished call into the bridge library, as the observer sees it.
struct BridgeCall {
  BridgeEntry entry;
  std::int32_t handle = 0;
  std::uint8_t command = 0;   // vendor command byte (GetData / SetData)
  std::uint32_t length = 0;   // bytes asked or sent; the time-out value for kTimeOutSet
  std::uint32_t address = 0;  // MemoryRead
  bool ok = false;
};

class CNT96226 {
 public:
  static constexpr std::size_t kDeviceHandleTableSize = 26;
  static constexpr std::uint32_t kInitialTimeOut = 10;

  // Loads and binds the bridge library; a failure is logged and leaves an
  // object whose operations all fail without calling it.
  CNT96226();
  virtual ~CNT96226();
  CNT96226(const CNT96226&) = delete;
  CNT96226& operator=(const CNT96226&) = delete;

  bool Open();
  bool Initialize();
  bool EnumAvailableDevice();
  static int CountAvailableDeviceCallbackFunc(void* context, std::int32_t handle);
  bool ConnectToDevice(std::int32_t handle);
  bool ConnectIsAvailable(std::int32_t handle);
  bool VenderCmd_GetData(std::int32_t handle, std::uint8_t command, void* buffer, std::uint32_t length);
  bool VenderCmd_SetData(std::int32_t handle, std::uint8_t command, const void* data, std::uint32_t length);
  bool MemoryRead(std::int32_t handle, std::uint32_t address, std::uint32_t length, void* buffer);
  // The bridge passes the time-out on to the device, so setting it can stall
  // as any exchange can: for a silent device it is kept, and the probe that
  // finds the device answering puts it in place.
  bool DeviceTimeOutSet(std::int32_t handle, std::uint32_t value);
  bool DeviceTimeOutGet(std::int32_t handle, std::uint32_t& value);
  bool Close();

  // True while the vendor library is loaded.
  bool IsLoaded() const { return m_hLibNvUSB.has_value(); }
  // True when every required entry point was found.
  bool HasRequiredEntryPoints() const { return m_RequiredBound; }
  std::span<const std::int32_t> DeviceHandles() const { return {m_DeviceHandleTable.data(), m_DeviceCount}; }
  std::uint32_t TimeOut() const { return m_TimeOut; }
  // The error number the last failed call (load, free or bridge call) left.
  std::uint32_t LastSystemError() const { return m_LastSystemError; }

  // True while a device that let a call run into its time-out counts as
  // silent (for the whole process): calls on its handle then fail at once
  // with ETIMEDOUT instead of each waiting out the time-out again, unless
  // they are a probe's, until a probe finds the device answering.
  bool DeviceSilent(std::int32_t handle) const;

  // The last information record read through vendor command 2.
  ImageDataInformation& Information() { return m_Information; }

  // Sees every call made into the bridge library after it returned.
  void SetCallObserver(std::function<void(const BridgeCall&)> observer) { m_Observer = std::move(observer); }

 private:
  struct EntryPoints {
    NvUSB_EnumAvailableDevice_t EnumAvailableDevice = nullptr;
    NvUSB_GetFirstAvailableDevice_t GetFirstAvailableDevice = nullptr;
    NvUSB_ConnectToDevice_t ConnectToDevice = nullptr;
    NvUSB_DisconnectDevice_t DisconnectDevice = nullptr;
    NvUSB_ConnectIsAvailable_t ConnectIsAvailable = nullptr;
    NvUSB_VenderCmd_GetData_t VenderCmd_GetData = nullptr;
    NvUSB_VenderCmd_SetData_t VenderCmd_SetData = nullptr;
    NvUSB_MemoryWrite_t MemoryWrite = nullptr;
    NvUSB_MemoryRead_t MemoryRead = nullptr;
    NvUSB_GetProcAddress_t GetProcAddress = nullptr;
    NvUSB_Call_t Call = nullptr;
    NvUSB_Cfg_DeviceTimeOutGet_t DeviceTimeOutGet = nullptr;
    NvUSB_Cfg_DeviceTimeOutSet_t DeviceTimeOutSet = nullptr;
  };

  bool Usable(std::int32_t handle, const void* entry) const;
  // Usable, and the device not known to be silent; a silent device's call
  // fails here as its time-out would have.
  bool Answering(std::int32_t handle, const void* entry);
  bool Finish(int result, BridgeCall call);
  // The time-out set through the bridge, silent device or not.
  bool SetBridgeTimeOut(std::int32_t handle, std::uint32_t value);
  friend class SilentDeviceProbe;

  std::optional<platform::Library> m_hLibNvUSB;
  EntryPoints m_Api;
  bool m_RequiredBound = false;
  std::array<std::int32_t, kDeviceHandleTableSize> m_DeviceHandleTable{};
  std::uint32_t m_DeviceCount = 0;
  ImageDataInformation m_Information;
  std::uint32_t m_TimeOut = kInitialTimeOut;
  bool m_TimeOutAsked = false;  // m_TimeOut was asked for, not the initial one
  std::uint32_t m_LastSystemError = 0;
  // Set while a probe asks a silent device again; the time-out its end puts
  // back.
  std::atomic<bool> m_Probing{false};
  std::uint32_t m_ProbeRestoreTimeOut = 0;
  std::function<void(const BridgeCall&)> m_Observer;
};

// Asks a silent device again, once, with a short time-out, while it lives:
// a device that answers ends its silence; one that does not costs the short
// time-out, not a whole one, and stays silent. Putting the short time-out in
// place is itself an exchange a silent device stalls, so it is waited for no
// longer than the short time-out; one left under way does not keep a later
// probe from asking again (a few at most wait on the device at once). For a
// device that is not silent it does nothing. A new opening or search of the
// device asks through one, so a device that answers again after a time-out
// is used again at once, whatever an earlier ask still waits for.
class SilentDeviceProbe {
 public:
  // `fallback_time_out` is put back when the process never set one.
  SilentDeviceProbe(CNT96226& transport, std::int32_t handle, std::uint32_t probe_time_out,
                    std::uint32_t fallback_time_out);
  ~SilentDeviceProbe();
  SilentDeviceProbe(const SilentDeviceProbe&) = delete;
  SilentDeviceProbe& operator=(const SilentDeviceProbe&) = delete;
  bool active() const { return active_; }

 private:
  CNT96226& transport_;
  std::int32_t handle_;
  bool active_ = false;
  bool shortened_ = false;  // the short time-out is in place, to be put back
};

}  // namespace oem
