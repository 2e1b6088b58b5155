// The bridge library binding and its primitives.
#include "oemdriver/transport/nt96226.h"

#include <cerrno>
#include <type_traits>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/transport/device_silence.h"

namespace oem {

namespace {

// How Initialize treats a missing entry point: kRequired makes it return false, kOptional only
// logs a line, and kNeither passes unnoticed.
enum class Binding { kRequired, kOptional, kNeither };

}  // namespace

CNT96226::CNT96226() {
  // A failure of either step is swallowed: the object's operations then fail.
  Open();
  // Needs the library that Open stored; without it this only clears the entry points and returns
  // false.
  Initialize();
}

CNT96226::~CNT96226() {
  DebugPrint(kLogLevelCalls, "=> CNT96226::~CNT96226,m_hLibNvUSB=%d", IsLoaded() ? 1 : 0);
  if (IsLoaded()) Close();
}

// Stores only the library; the entry points are bound by Initialize, which has to run after each
// Open.
bool CNT96226::Open() {
  DebugPrint(kLogLevelCalls, "=> CNT96226::Open");
  platform::ModuleError error;
  // By name through the platform's module search (the system folder), never
  // through the host's library path.
  m_hLibNvUSB = platform::Library::load(NVUSB_LIBRARY_NAME, &error);
  const bool ok = m_hLibNvUSB.has_value();
  if (!ok) {
    m_LastSystemError = error.code;
    DebugPrint(kLogLevelCalls, "System return error code = %d", static_cast<int>(error.code));
  }
  DebugPrint(kLogLevelCalls, "<= CNT96226::Open ret = %d", ok ? 1 : 0);
  return ok;
}

bool CNT96226::Initialize() {
  DebugPrint(kLogLevelCalls, "=> CNT96226::Initialize");
  // Cleared first, so a failed rebind leaves no pointer or flag from an earlier one.
  m_Api = EntryPoints{};
  m_RequiredBound = false;
  if (!IsLoaded()) {
    DebugPrint(kLogLevelCalls, "HINSTANCE is null.");
    DebugPrint(kLogLevelCalls, "<= CNT96226::Initialize ret = %d", 0);
    return false;
  }
  const platform::Library& library = *m_hLibNvUSB;
  bool required_missing = false;
  bool optional_missing = false;
  // Takes the function type from the slot itself, so each name is looked up with its own
  // signature. A missing name does not stop the remaining lookups.
  auto bind = [&](auto& slot, const char* name, Binding binding) {
    using Function = std::remove_pointer_t<std::remove_reference_t<decltype(slot)>>;
    slot = library.function<Function>(name);
    if (slot != nullptr) return;
    if (binding == Binding::kRequired) required_missing = true;
    if (binding == Binding::kOptional) optional_missing = true;
  };
  bind(m_Api.EnumAvailableDevice, "NvUSB_EnumAvailableDevice", Binding::kRequired);
  bind(m_Api.GetFirstAvailableDevice, "NvUSB_GetFirstAvailableDevice", Binding::kRequired);
  bind(m_Api.ConnectToDevice, "NvUSB_ConnectToDevice", Binding::kRequired);
  bind(m_Api.DisconnectDevice, "NvUSB_DisconnectDevice", Binding::kNeither);
  bind(m_Api.ConnectIsAvailable, "NvUSB_ConnectIsAvailable", Binding::kRequired);
  bind(m_Api.VenderCmd_GetData, "NvUSB_VenderCmd_GetData", Binding::kRequired);
  bind(m_Api.VenderCmd_SetData, "NvUSB_VenderCmd_SetData", Binding::kRequired);
  bind(m_Api.MemoryWrite, "NvUSB_MemoryWrite", Binding::kRequired);
  bind(m_Api.MemoryRead, "NvUSB_MemoryRead", Binding::kRequired);
  bind(m_Api.GetProcAddress, "NvUSB_GetProcAddress", Binding::kOptional);
  bind(m_Api.Call, "NvUSB_Call", Binding::kOptional);
  bind(m_Api.DeviceTimeOutGet, "NvUSB_Cfg_DeviceTimeOutGet", Binding::kOptional);
  bind(m_Api.DeviceTimeOutSet, "NvUSB_Cfg_DeviceTimeOutSet", Binding::kOptional);
  if (required_missing || optional_missing) DebugPrint(kLogLevelCalls, "Not all APIs which we needed are supported.");
  m_RequiredBound = !required_missing;
  DebugPrint(kLogLevelCalls, "<= CNT96226::Initialize ret = %d", m_RequiredBound ? 1 : 0);
  return m_RequiredBound;
}

// Entry points come in as plain pointers so that one check serves every signature. Handles of zero
// or below are refused, as they are by the silence records and the enumeration callback.
bool CNT96226::Usable(std::int32_t handle, const void* entry) const {
  return IsLoaded() && entry != nullptr && handle > 0;
}

bool CNT96226::DeviceSilent(std::int32_t handle) const { return device_silence::Silent(handle); }

bool CNT96226::Answering(std::int32_t handle, const void* entry) {
  if (!Usable(handle, entry)) return false;
  // m_Probing belongs to this object: while its probe runs, its own calls reach a silent device,
  // but calls through other objects are still refused.
  if (!DeviceSilent(handle) || m_Probing.load()) return true;
  // A device that did not answer for a whole time-out is not asked again
  // within the next one: a stalled scanner ends the job after one time-out,
  // not after one per command, retry and clean-up step.
  m_LastSystemError = ETIMEDOUT;
  DebugPrint(kLogLevelCalls, "Device %d is not answering", handle);
  return false;
}

// Shared last step of the calls that carry a BridgeCall record: it takes the error number, updates
// the device's silence, then tells the observer, which can therefore already read the new state.
// An enumeration carries handle 0, so it neither starts nor ends a silence.
bool CNT96226::Finish(int result, BridgeCall call) {
  call.ok = result != 0;
  if (!call.ok) m_LastSystemError = static_cast<std::uint32_t>(errno);
  if (!call.ok && m_LastSystemError == ETIMEDOUT && call.handle > 0) {
    // A probe asks once: its other calls fail at once. The device keeps the
    // time-out it has outside the probe.
    const bool probing = m_Probing.exchange(false);
    // A device already silent keeps its record, since Want may have stored a newer time-out there.
    // Otherwise the time-out to put back is noted: an object that asked for 30 notes 30, and one
    // that never asked notes 0, which makes the probe use its fallback. During a probe the short
    // time-out is in force, so the one to restore is noted instead.
    if (!DeviceSilent(call.handle)) {
      device_silence::Note(call.handle, probing ? m_ProbeRestoreTimeOut : m_TimeOutAsked ? m_TimeOut : 0);
    }
  } else if (call.ok && call.entry != BridgeEntry::kTimeOutSet) {
    // A time-out setting that succeeds does not get here: the probe's own short setting leaves the
    // device silent until another exchange succeeds. Failures other than a time-out leave the
    // silence as it is.
    device_silence::End(call.handle);
  }
  if (m_Observer) m_Observer(call);
  return call.ok;
}

bool CNT96226::EnumAvailableDevice() {
  DebugPrint(kLogLevelCalls, "=> CNT96226::EnumAvailableDevice");
  bool ok = false;
  if (IsLoaded() && m_Api.EnumAvailableDevice != nullptr) {
    // The table is not cleared: a second enumeration appends.
    ok = Finish(m_Api.EnumAvailableDevice(this, &CNT96226::CountAvailableDeviceCallbackFunc),
                {BridgeEntry::kEnum});
  }
  DebugPrint(kLogLevelCalls, "<= CNT96226::EnumAvailableDevice ret = %d", ok ? 1 : 0);
  return ok;
}

int CNT96226::CountAvailableDeviceCallbackFunc(void* context, std::int32_t handle) {
  auto* self = static_cast<CNT96226*>(context);
  // With 25 handles stored, the next goes to index 25 and the count becomes 26; a further one is
  // refused with 0, so the index stays inside the table.
  if (self == nullptr || handle <= 0 || self->m_DeviceCount >= kDeviceHandleTableSize) return 0;
  const std::uint32_t index = self->m_DeviceCount++;
  self->m_DeviceHandleTable[index] = handle;
  DebugPrint(kLogLevelCalls, "DeviceHandleTable[ %d ] = %d", static_cast<int>(index), handle);
  return 1;
}

bool CNT96226::ConnectToDevice(std::int32_t handle) {
  DebugPrint(kLogLevelCalls, "=> CNT96226::ConnectToDevice");
  bool ok = false;
  if (Answering(handle, reinterpret_cast<const void*>(m_Api.ConnectToDevice))) {
    ok = Finish(m_Api.ConnectToDevice(handle), {BridgeEntry::kConnect, handle});
  }
  DebugPrint(kLogLevelCalls, "<= CNT96226::ConnectToDevice ret = %d", ok ? 1 : 0);
  return ok;
}

bool CNT96226::ConnectIsAvailable(std::int32_t handle) {
  DebugPrint(kLogLevelCalls, "=> CNT96226::ConnectIsAvailable");
  bool ok = false;
  if (Answering(handle, reinterpret_cast<const void*>(m_Api.ConnectIsAvailable))) {
    ok = Finish(m_Api.ConnectIsAvailable(handle), {BridgeEntry::kIsAvailable, handle});
  }
  DebugPrint(kLogLevelCalls, "<= CNT96226::ConnectIsAvailable ret = %d", ok ? 1 : 0);
  return ok;
}

bool CNT96226::VenderCmd_GetData(std::int32_t handle, std::uint8_t command, void* buffer, std::uint32_t length) {
  DebugPrint(kLogLevelCalls, "=> CNT96226::VenderCmd_GetData");
  bool ok = false;
  // Answering is evaluated first, so a silent device leaves ETIMEDOUT even when the buffer is null
  // or the length zero. For an answering device such arguments return false without a bridge call,
  // and the last error stays as it was.
  if (Answering(handle, reinterpret_cast<const void*>(m_Api.VenderCmd_GetData)) && buffer != nullptr && length != 0) {
    ok = Finish(m_Api.VenderCmd_GetData(handle, command, buffer, length),
                {BridgeEntry::kGetData, handle, command, length});
  }
  DebugPrint(kLogLevelCalls, "<= CNT96226::VenderCmd_GetData ret = %d", ok ? 1 : 0);
  return ok;
}

bool CNT96226::VenderCmd_SetData(std::int32_t handle, std::uint8_t command, const void* data, std::uint32_t length) {
  DebugPrint(kLogLevelCalls, "=> CNT96226::VenderCmd_SetData");
  bool ok = false;
  if (Answering(handle, reinterpret_cast<const void*>(m_Api.VenderCmd_SetData)) && data != nullptr && length != 0) {
    ok = Finish(m_Api.VenderCmd_SetData(handle, command, data, length),
                {BridgeEntry::kSetData, handle, command, length});
  }
  DebugPrint(kLogLevelCalls, "<= CNT96226::VenderCmd_SetData ret = %d", ok ? 1 : 0);
  return ok;
}

bool CNT96226::MemoryRead(std::int32_t handle, std::uint32_t address, std::uint32_t length, void* buffer) {
  DebugPrint(kLogLevelCalls, "=> CNT96226::MemoryRead");
  bool ok = false;
  if (Answering(handle, reinterpret_cast<const void*>(m_Api.MemoryRead)) && buffer != nullptr && length != 0) {
    // The bridge takes address before length, while BridgeCall holds length before address; the 0
    // fills the unused command byte.
    ok = Finish(m_Api.MemoryRead(handle, address, length, buffer),
                {BridgeEntry::kMemoryRead, handle, 0, length, address});
  }
  DebugPrint(kLogLevelCalls, "<= CNT96226::MemoryRead ret = %d", ok ? 1 : 0);
  return ok;
}

bool CNT96226::DeviceTimeOutSet(std::int32_t handle, std::uint32_t value) {
  DebugPrint(kLogLevelCalls, "=> CNT96226::DeviceTimeOutSet");
  // Recorded before the bridge is asked, so TimeOut() gives this value even when the call returns
  // false, and Finish can note it if the device later goes silent.
  m_TimeOut = value;
  m_TimeOutAsked = true;
  bool ok = false;
  if (DeviceSilent(handle) && !m_Probing.load()) {
    // The setting goes through the bridge to the device and stalls with it:
    // a silent device gets it from the probe that finds it answering.
    device_silence::Want(handle, value);
  } else {
    ok = SetBridgeTimeOut(handle, value);
  }
  DebugPrint(kLogLevelCalls, "<= CNT96226::DeviceTimeOutSet ret = %d", ok ? 1 : 0);
  return ok;
}

bool CNT96226::SetBridgeTimeOut(std::int32_t handle, std::uint32_t value) {
  // Checks Usable rather than Answering, because a probe's end puts the time-out back after
  // clearing m_Probing, when the device may still count as silent.
  if (!Usable(handle, reinterpret_cast<const void*>(m_Api.DeviceTimeOutSet))) return false;
  return Finish(m_Api.DeviceTimeOutSet(handle, value), {BridgeEntry::kTimeOutSet, handle, 0, value});
}

bool CNT96226::DeviceTimeOutGet(std::int32_t handle, std::uint32_t& value) {
  if (!Usable(handle, reinterpret_cast<const void*>(m_Api.DeviceTimeOutGet))) return false;
  // `value` is written only on success. The result bypasses Finish, so this call neither starts
  // nor ends a silence.
  std::uint32_t seconds = 0;
  if (m_Api.DeviceTimeOutGet(handle, &seconds) == 0) {
    m_LastSystemError = static_cast<std::uint32_t>(errno);
    return false;
  }
  value = seconds;
  return true;
}

bool CNT96226::Close() {
  DebugPrint(kLogLevelCalls, "=> CNT96226::Close");
  // Dropping the reference frees the library; the bridge stays mapped while
  // any other object of the process holds it.
  const bool ok = IsLoaded();
  if (!ok) {
    m_LastSystemError = platform::kErrorInvalidHandle;
    DebugPrint(kLogLevelCalls, "System return error code = %d", static_cast<int>(m_LastSystemError));
  }
  m_hLibNvUSB.reset();
  // These pointers lead into the library just released; once null, they make Usable refuse. The
  // handle table and its count are kept.
  m_Api = EntryPoints{};
  m_RequiredBound = false;
  DebugPrint(kLogLevelCalls, "<= CNT96226::Close ret = %d", ok ? 1 : 0);
  return ok;
}

}  // namespace oem
