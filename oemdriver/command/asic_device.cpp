// Opening a device (InitializeDevice) and enumerating the attached ones: the
// identity checks against the bridge's ids and the NVM serial, under the
// device's lock event, with one re-enumeration when the device moved. The
// enumeration asks its devices side by side, one thread each, all joined
// before it returns.
#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "oemdriver/command/asic_io.h"
#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

constexpr std::uint32_t kNvmSize = 128;
constexpr std::size_t kNvmSerialOffset = 46;
constexpr std::size_t kNvmSerialSize = 24;
constexpr std::uint32_t kEnumInquiryLength = 0xA5;

constexpr CommandBlock kNvmReadBlock{0x28, 0x00, 0x69, 0x00, 0x0A, 0x0D, 0x00, 0x00, 0x80, 0x00};
constexpr CommandBlock kEnumInquiryBlock{0x12, 0x00, 0x00, 0x00, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x00};

// A vendor or product id (vendor command 3 or 4): 2 bytes, big-endian.
bool ReadUsbId(CNT96226& transport, std::int32_t handle, std::uint8_t command, std::uint16_t& id) {
  std::array<std::uint8_t, 2> bytes{};
  if (!transport.VenderCmd_GetData(handle, command, bytes.data(), 2)) return false;
  id = ReadBigEndian16(bytes.data());
  return true;
}

// The NVM serial: bytes 46-69, empty unless they hold a NUL.
std::string NvmSerial(const std::array<std::uint8_t, kNvmSize>& nvm) {
  const auto* begin = nvm.data() + kNvmSerialOffset;
  const auto* end = begin + kNvmSerialSize;
  const auto* nul = std::find(begin, end, std::uint8_t{0});
  if (nul == end) return {};
  return std::string(begin, nul);
}

// An INQUIRY text field without its trailing spaces.
std::string InquiryText(const std::uint8_t* begin, std::size_t size) {
  std::string text(begin, std::find(begin, begin + size, std::uint8_t{0}));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool SameDevice(const FullDeviceRecord& wanted, const FullDeviceRecord& found) {
  if (wanted.Kind() != found.Kind() || wanted.VendorId() != found.VendorId() ||
      wanted.ProductId() != found.ProductId()) {
    return false;
  }
  return wanted.Serial().empty() || wanted.Serial() == found.Serial();
}

}  // namespace

bool IsDune9xDevice(const FullDeviceRecord& record) {
  return record.Kind() == kDeviceKindUsb && record.VendorId() == kDune9xVendorId &&
         record.ProductId() == kDune9xProductId;
}

bool CAsicIO::InitializeDevice(const FullDeviceRecord& record) {
  DebugPrint(kLogLevelCalls, "=> CAsicIO::InitializeDevice");
  const bool ok = InitializeDeviceOnce(record, true);
  DebugPrint(kLogLevelCalls, "<= CAsicIO::InitializeDevice ret = %d", ok ? 1 : 0);
  return ok;
}

bool CAsicIO::InitializeDeviceOnce(const FullDeviceRecord& record, bool may_enumerate) {
  if (&record != &m_DeviceRecord) m_DeviceRecord = record;
  m_DeviceHandle = m_DeviceRecord.Handle();
  s_LastOpenedDeviceHandle.store(m_DeviceHandle);
  if (!m_Transport || !m_Transport->IsLoaded()) m_Transport = std::make_unique<CNT96226>();

  bool matches = false;
  // A device that went silent is asked again here, briefly.
  std::optional<SilentDeviceProbe> probe(std::in_place, *m_Transport, m_DeviceHandle,
                                         m_Timings.silent_probe_time_out, m_Timings.normal_time_out);
  if (m_Transport->ConnectToDevice(m_DeviceHandle)) {
    // Probe the device under its lock, so that no other process's exchange
    // runs in between.
    const std::string lock_name = LockNameForHandle(m_DeviceHandle);
    platform::Event probe_lock = CreateOrOpenLockEvent(lock_name);
    if (!probe_lock.valid()) {
      m_ErrorCode = kErrorSystem;
      TerminateDevice();
      return false;
    }
    if (probe_lock.wait(0) != platform::kWaitObject0) {
      // Held: a device whose holder's note names it is this device, and is
      // not sent a command in the middle of the holder's exchange; the
      // device lock then answers busy to the first operation.
      const std::optional<FullDeviceRecord> known = DeviceNote::Read(lock_name);
      if (known && known->Handle() == m_DeviceHandle && SameDevice(m_DeviceRecord, *known)) {
        DebugPrint(kLogLevelCalls, "Device handle %d is held; its identity is known", m_DeviceHandle);
        // Opened without a serial number, the device still goes by its own.
        if (m_DeviceRecord.Serial().empty()) m_DeviceRecord.SetSerial(known->Serial());
        m_Note = DeviceNote::Keep(lock_name);
        SetInterfaceText(0, "USB");
        return IoObject::InitializeDevice(m_DeviceRecord);
      }
      if (probe_lock.wait(m_Timings.lock_wait_ms) != platform::kWaitObject0) {
        m_ErrorCode = kErrorSystem;
        TerminateDevice();
        return false;
      }
    }
    std::array<std::uint8_t, kNvmSize> nvm{};
    const bool nvm_ok = DoSimpleIo(*m_Transport, m_DeviceHandle, kNvmReadBlock, nvm);
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial;
    if (nvm_ok) {
      // Ids that cannot be read stay 0 and so never match.
      ReadUsbId(*m_Transport, m_DeviceHandle, NVUSB_CMD_VENDOR_ID, vendor_id);
      ReadUsbId(*m_Transport, m_DeviceHandle, NVUSB_CMD_PRODUCT_ID, product_id);
      serial = NvmSerial(nvm);
    }
    probe.reset();
    probe_lock.set();
    probe_lock.close();
    if (!nvm_ok) {
      m_ErrorCode = kErrorSystem;
      TerminateDevice();
      return false;
    }
    DebugPrint(kLogLevelCalls, "Check device handle %d is USB: VID = %04X PID = %04X SN = %s", m_DeviceHandle,
               vendor_id, product_id, serial.c_str());
    const std::string wanted_serial = m_DeviceRecord.Serial();
    matches = m_DeviceRecord.Kind() == kDeviceKindUsb && m_DeviceRecord.VendorId() == vendor_id &&
              m_DeviceRecord.ProductId() == product_id && (wanted_serial.empty() || wanted_serial == serial);
    // Opened without a serial number (the first device), the device still
    // goes by its own: its feed stop is named by it.
    if (matches && wanted_serial.empty()) m_DeviceRecord.SetSerial(serial);
  }
  if (matches) {
    SetInterfaceText(0, "USB");
    if (!IoObject::InitializeDevice(m_DeviceRecord)) return false;
    // Published under no lock but the record's own: it is the same record
    // each time this device is opened.
    m_Note = DeviceNote::Publish(m_DeviceRecord);
    return true;
  }

  const bool silent = probe && probe->active() && m_Transport->DeviceSilent(m_DeviceHandle);
  probe.reset();
  if (silent) {
    // Still not answering is no other device: a search would ask it again.
    DebugPrint(kLogLevelCalls, "Device handle %d is not answering", m_DeviceHandle);
    m_ErrorCode = kErrorSystem;
    TerminateDevice();
    return false;
  }
  DebugPrint(kLogLevelCalls, "It does not match the traget USB ID. Reset is necessary.");
  // One re-enumeration per opening: a device found again that still does
  // not open ends the attempt.
  if (may_enumerate) {
    const FullDeviceRecord wanted = m_DeviceRecord;
    for (const FullDeviceRecord& found : GetDeviceList(m_Timings)) {
      if (SameDevice(wanted, found)) return InitializeDeviceOnce(found, false);
    }
  }
  m_ErrorCode = kErrorNotFindScanner;
  TerminateDevice();
  return false;
}

namespace {

// One reported device, probed under its lock event with a transport of its
// own: its record when it is supported and answered, nothing otherwise.
std::optional<FullDeviceRecord> ProbeListedDevice(std::int32_t handle, const IoTimings& timings,
                                                  const SupportedDevicePredicate& supported) {
  CNT96226 transport;
  const SilentDeviceProbe probe(transport, handle, timings.silent_probe_time_out, timings.normal_time_out);
  if (!transport.ConnectToDevice(handle)) {
    DebugPrint(kLogLevelCalls, "System return error code = %d", static_cast<int>(transport.LastSystemError()));
    return std::nullopt;
  }
  const std::string lock_name = LockNameForHandle(handle);
  platform::Event lock = CreateOrOpenLockEvent(lock_name);
  if (!lock.valid()) return std::nullopt;
  if (lock.wait(0) != platform::kWaitObject0) {
    // Someone holds the device, perhaps for a whole job: it is never
    // touched, but listed from what its holder published.
    const std::optional<FullDeviceRecord> known = DeviceNote::Read(lock_name);
    if (known && known->Handle() == handle) {
      DebugPrint(kLogLevelCalls, "Device handle %d is held; listed from its note", static_cast<int>(handle));
      if (supported(*known)) return known;
      return std::nullopt;
    }
    if (lock.wait(timings.lock_wait_ms) != platform::kWaitObject0) {
      DebugPrint(kLogLevelCalls, "Device handle %d stays busy and is not probed", static_cast<int>(handle));
      return std::nullopt;
    }
  }

  std::optional<FullDeviceRecord> listed;
  FullDeviceRecord record;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  // A device that lets one question run into its time-out is silent from
  // then on, and its other questions fail at once.
  if (ReadUsbId(transport, handle, NVUSB_CMD_VENDOR_ID, vendor_id) &&
      ReadUsbId(transport, handle, NVUSB_CMD_PRODUCT_ID, product_id)) {
    record.SetLockName(lock_name);
    record.SetHandle(handle);
    record.SetKind(kDeviceKindUsb);
    record.SetVendorId(vendor_id);
    record.SetProductId(product_id);
    DebugPrint(kLogLevelCalls, "Device handle %d USB ID = %04X : %04X", static_cast<int>(handle), vendor_id,
               product_id);
    if (supported(record)) {
      std::array<std::uint8_t, kEnumInquiryLength> inquiry{};
      std::array<std::uint8_t, kNvmSize> nvm{};
      if (CAsicIO::DoSimpleIo(transport, handle, kEnumInquiryBlock, inquiry) &&
          CAsicIO::DoSimpleIo(transport, handle, kNvmReadBlock, nvm)) {
        record.SetVendorText(InquiryText(inquiry.data() + 8, 8));
        record.SetProductText(InquiryText(inquiry.data() + 16, 16));
        record.SetInquiryByte62(inquiry[62]);
        record.SetSerial(NvmSerial(nvm));
        listed = record;
      }
    }
  }
  lock.set();
  return listed;
}

}  // namespace

std::vector<FullDeviceRecord> CAsicIO::GetDeviceList(const IoTimings& timings, const SupportedDevicePredicate& supported) {
  DebugPrint(kLogLevelCalls, "=> CAsicIO::GetDeviceList");
  // Kept while the devices are asked, so the bridge stays loaded.
  CNT96226 enumerator;
  std::vector<std::int32_t> handles;
  if (enumerator.EnumAvailableDevice()) handles.assign(enumerator.DeviceHandles().begin(), enumerator.DeviceHandles().end());
  // Side by side: devices that stall cost the list one time-out, not one each.
  std::vector<std::optional<FullDeviceRecord>> found(handles.size());
  {
    std::vector<std::jthread> askers;
    askers.reserve(handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
      auto ask = [&found, &handles, &timings, &supported, i] {
        found[i] = ProbeListedDevice(handles[i], timings, supported);
      };
      try {
        askers.emplace_back(ask);
      } catch (const std::system_error&) {
        ask();  // no thread to be had: asked here, in turn
      }
    }
  }  // every asker is joined here
  std::vector<FullDeviceRecord> records;
  for (auto& record : found) {
    if (record) records.push_back(std::move(*record));
  }
  DebugPrint(kLogLevelCalls, "<= CAsicIO::GetDeviceList");
  return records;
}

}  // namespace oem
