// Device-interface notice records.
#include "platform/devices/device_broadcast.h"

#include <cstring>

#include "platform/base/little_endian.h"

namespace platform {

namespace {

void put_guid(std::uint8_t* at, const GUID& guid) {
  put_le32(at, guid.Data1);
  at[4] = static_cast<std::uint8_t>(guid.Data2);
  at[5] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  at[6] = static_cast<std::uint8_t>(guid.Data3);
  at[7] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  std::memcpy(at + 8, guid.Data4.data(), 8);
}

GUID get_guid(const std::uint8_t* at) {
  GUID guid;
  guid.Data1 = get_le32(at);
  guid.Data2 = static_cast<std::uint16_t>(at[4] | (at[5] << 8));
  guid.Data3 = static_cast<std::uint16_t>(at[6] | (at[7] << 8));
  std::memcpy(guid.Data4.data(), at + 8, 8);
  return guid;
}

}  // namespace

std::vector<std::uint8_t> encode_device_broadcast(const GUID& class_guid, const std::string& name) {
  std::vector<std::uint8_t> record(kDeviceBroadcastHeader + name.size() + 1, 0);
  put_le32(record.data(), static_cast<std::uint32_t>(record.size()));
  put_le32(record.data() + 4, kDbtDevtypDeviceInterface);
  put_guid(record.data() + 12, class_guid);
  std::memcpy(record.data() + kDeviceBroadcastHeader, name.data(), name.size());
  return record;
}

std::optional<DeviceBroadcast> decode_device_broadcast(std::span<const std::uint8_t> data) {
  if (data.size() < 12 || get_le32(data.data()) != data.size()) return std::nullopt;
  DeviceBroadcast broadcast;
  broadcast.device_type = get_le32(data.data() + 4);
  if (broadcast.device_type != kDbtDevtypDeviceInterface) return broadcast;
  if (data.size() <= kDeviceBroadcastHeader || data.back() != 0) return std::nullopt;
  broadcast.class_guid = get_guid(data.data() + 12);
  const char* name = reinterpret_cast<const char*>(data.data() + kDeviceBroadcastHeader);
  const std::size_t length = data.size() - kDeviceBroadcastHeader - 1;
  if (std::memchr(name, 0, length) != nullptr) return std::nullopt;
  broadcast.name.assign(name, length);
  return broadcast;
}

}  // namespace platform
