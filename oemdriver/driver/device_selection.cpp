// The device list exports and the choice of the current device: GetDeviceList,
// SelectDevice and FindScanner.
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/devices/supported_devices.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/export_frame.h"

namespace oem {

namespace {

constexpr std::uint32_t kModeAttached = 0;
constexpr std::uint32_t kModeSupported = 1;

// The record handed out: the first 1024 bytes with the device string at 0.
api::DeviceRecordBytes HandedOut(const FullDeviceRecord& record) {
  api::DeviceRecordBytes out{};
  std::memcpy(out.data(), record.bytes().data(), out.size());
  const std::string name = WriteDeviceString(record);
  std::memset(out.data(), 0, kDeviceStringSize);
  std::memcpy(out.data(), name.data(), std::min(name.size(), kDeviceStringSize - 1));
  return out;
}

api::DeviceRecordBytes SupportedRecord(const DeviceIdentity& row) {
  FullDeviceRecord record;
  record.SetKind(row.kind);
  record.SetVendorId(row.ids[0]);
  record.SetProductId(row.ids[1]);
  record_fields::SetWord(record, record_fields::kSecondVendorId, row.ids[2]);
  record_fields::SetWord(record, record_fields::kSecondProductId, row.ids[3]);
  if (row.kind != kDeviceKindUsb && row.kind != kDeviceKindDualUsb) {
    record_fields::SetText(record, record_fields::kText1, kIdentityText1Size, row.text1);
  }
  record_fields::SetText(record, record_fields::kText2, kIdentityText2Size - 1, row.text2);
  return HandedOut(record);
}

// Keeps the debug log open for one call when nothing else has opened it.
class LogForCall {
 public:
  LogForCall() : opened_(!IsDebugLogOpen()) {
    if (opened_) OpenDebugLog();
  }
  ~LogForCall() {
    if (opened_) CloseDebugLog();
  }
  LogForCall(const LogForCall&) = delete;
  LogForCall& operator=(const LogForCall&) = delete;

 private:
  bool opened_;
};

}  // namespace

bool FindScanner() {
  DriverState& state = Driver();
  DebugPrint(kLogLevelCalls, "=> FindScanner");
  bool result = true;
  if (state.CallStatus().error_code != 0) {
    DebugPrint(kLogLevelCalls, "0 < dwStatusLong");
    result = false;
  }
  DeviceNode* node = nullptr;
  if (state.device_list) {
    if (!state.target_name.empty()) {
      DebugPrint(kLogLevelCalls, " 0 < strlen( szTargetDeviceName ),(%s) ", state.target_name.c_str());
    } else {
      DebugPrint(kLogLevelCalls, " 0 < strlen( szTargetDeviceName ),else ");
    }
    node = state.device_list->FindByName(state.target_name);
  }
  state.SetCurrent(node);
  if (node == nullptr) {
    state.SetStatusFromCode(kErrorNotFindScanner);
    result = false;
  }
  DebugPrint(kLogLevelCalls, "<= FindScanner ret = %d", result ? 1 : 0);
  return result;
}

namespace api {

int GetDeviceList(std::vector<DeviceRecordBytes>& records, std::uint32_t mode) {
  LogForCall log;
  return GuardExport([&] {
    DebugPrint(kLogLevelCalls, "=> GetDeviceList");
    DriverState& state = Driver();
    records.clear();
    int result = 1;
    if (mode == kModeAttached) {
      if (state.device_list) {
        for (const auto& node : state.device_list->Nodes()) records.push_back(HandedOut(node->record));
      } else {
        // A list for this call only: the enumerated records themselves, so
        // that no device is opened (and locked a second time) just to be
        // closed again.
        for (const FullDeviceRecord& record : EnumerateSupportedDevices(state.io_timings)) {
          records.push_back(HandedOut(record));
        }
        if (records.empty()) result = 0;
      }
    } else if (mode == kModeSupported) {
      for (const DeviceIdentity& row : SupportedDeviceTable()) records.push_back(SupportedRecord(row));
    }
    DebugPrint(kLogLevelCalls, "<= GetDeviceList ret = %d", result);
    return result;
  });
}

int SelectDevice(const char* name) {
  return GuardExport([&] {
    DriverState& state = Driver();
    const std::size_t length = name != nullptr ? strnlen(name, kTargetNameSize) : 0;
    DebugPrint(kLogLevelCalls, "=> SelectDevice Name = %.*s", static_cast<int>(length), name != nullptr ? name : "");
    int result = 0;
    if (name == nullptr || length >= kTargetNameSize ||
        !ParseDeviceString(std::string_view(name, length)).well_formed) {
      // The target name has room for 255 characters, and its ids must be ids.
      state.SetStatusFromCode(kErrorParameterCheck);
    } else if (!state.device_list) {
      state.target_name.assign(name, length);
      result = 1;
    } else if (DeviceNode* node = state.device_list->FindByName(std::string_view(name, length)); node == nullptr) {
      state.SetStatusFromCode(kErrorNotFindScanner);
    } else if (node->io.get() == state.current_io && node->model.get() == state.current_model) {
      result = 1;
    } else {
      std::lock_guard lifecycle(state.lifecycle_mutex);
      if (JobRunning()) {
        // The running job's threads use the current objects.
        state.SetStatusFromCode(kErrorDriverBusy);
      } else {
        state.SetCurrent(node);
        state.target_name.assign(name, length);
        result = OpenSelectedDevice() ? 1 : 0;
      }
    }
    DebugPrint(kLogLevelCalls, "<= SelectDevice ret = %d", result);
    return result;
  });
}

}  // namespace api

}  // namespace oem
