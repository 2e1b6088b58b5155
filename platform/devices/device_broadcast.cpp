// Device-interface notice records.
#include "platform/devices/device_broadcast.h"

#include <cstring>

namespace platform {

namespace {

// Converts between a device notice and its flat byte record. Integers are written and read byte by
// byte, lowest first, so the result depends on neither host byte order nor alignment. Decoding
// checks the stored size against the real length before it trusts any other field.
void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void put_guid(std::uint8_t* at, const GUID& guid) {
  put32(at, guid.Data1);
  at[4] = static_cast<std::uint8_t>(guid.Data2);
  at[5] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  at[6] = static_cast<std::uint8_t>(guid.Data3);
  at[7] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  std::memcpy(at + 8, guid.Data4.data(), 8);
}

GUID get_guid(const std::uint8_t* at) {
  GUID guid;
  guid.Data1 = get32(at);
  guid.Data2 = static_cast<std::uint16_t>(at[4] | (at[5] << 8));
  guid.Data3 = static_cast<std::uint16_t>(at[6] | (at[7] << 8));
  std::memcpy(guid.Data4.data(), at + 8, 8);
  return guid;
}

}  // namespace

std::vector<std::uint8_t> encode_device_broadcast(const GUID& class_guid, const std::string& name) {
  // The extra byte is the name's terminator, already zero from the fill, as are the reserved bytes
  // at 8. A three-character name gives 28 + 3 + 1 = 32 bytes.
  std::vector<std::uint8_t> record(kDeviceBroadcastHeader + name.size() + 1, 0);
  put32(record.data(), static_cast<std::uint32_t>(record.size()));
  put32(record.data() + 4, kDbtDevtypDeviceInterface);
  put_guid(record.data() + 12, class_guid);
  std::memcpy(record.data() + kDeviceBroadcastHeader, name.data(), name.size());
  return record;
}

std::optional<DeviceBroadcast> decode_device_broadcast(std::span<const std::uint8_t> data) {
  // Twelve bytes cover the size, type and reserved fields, which is as much as a record of another
  // type needs.
  if (data.size() < 12 || get32(data.data()) != data.size()) return std::nullopt;
  DeviceBroadcast broadcast;
  broadcast.device_type = get32(data.data() + 4);
  if (broadcast.device_type != kDbtDevtypDeviceInterface) return broadcast;
  // At least 29 bytes are required: a record of exactly 29 ending in zero decodes to an empty
  // name.
  if (data.size() <= kDeviceBroadcastHeader || data.back() != 0) return std::nullopt;
  broadcast.class_guid = get_guid(data.data() + 12);
  const char* name = reinterpret_cast<const char*>(data.data() + kDeviceBroadcastHeader);
  const std::size_t length = data.size() - kDeviceBroadcastHeader - 1;
  if (std::memchr(name, 0, length) != nullptr) return std::nullopt;
  broadcast.name.assign(name, length);
  return broadcast;
}

}  // namespace platform
